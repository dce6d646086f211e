// Tokens: the symbols of a parse as the block coder sees them, the distance
// slots of their matches, and the histogram of a run of them.
#pragma once

#include "format/method1.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace encoder {

// A literal (symbol 0..255) or a match (symbol 256..509, length symbol -
// 253) with its distance (0..4095, meaning distance + 1 bytes back).
struct Token {
    uint16_t symbol;
    uint16_t distance;
};

// The tokens of a member or a segment, and where its blocks end (token
// indices, the last one tokens.size()).
struct Parse {
    std::vector<Token> tokens;
    std::vector<size_t> block_ends;
};

// Slot k >= 2 holds the distances 2^(k-1) .. 2^k - 1 and sends k - 1 extra
// bits; slots 0 and 1 are the distances 0 and 1.
inline int distance_slot(int distance) {
    return distance == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(distance));
}
inline int slot_extra_bits(int slot) {
    return slot >= 2 ? slot - 1 : 0;
}
static_assert(DISTANCE_SLOT_SYMBOLS - 1 == 32 - __builtin_clz(WINDOW_SIZE - 1u), "the last slot holds distance 4095");

inline bool is_match(const Token& t) {
    return t.symbol >= MATCH_SYMBOL_BASE;
}
inline int token_length(const Token& t) {
    return is_match(t) ? t.symbol - MATCH_LENGTH_OFFSET : 1;
}

inline Token literal(uint8_t byte) {
    return Token{byte, 0};
}
inline Token match(int length, int distance) {
    return Token{static_cast<uint16_t>(length + MATCH_LENGTH_OFFSET), static_cast<uint16_t>(distance)};
}

struct Histogram {
    std::array<uint32_t, LITERAL_LENGTH_SYMBOLS> ll{};
    std::array<uint32_t, DISTANCE_SLOT_SYMBOLS> dist{};
    uint64_t extra_bits = 0;
    uint32_t symbols = 0;

    void add(const Token& t) {
        ++ll[t.symbol];
        ++symbols;
        if (is_match(t)) {
            int slot = distance_slot(t.distance);
            ++dist[slot];
            extra_bits += static_cast<uint64_t>(slot_extra_bits(slot));
        }
    }
    void add(const Histogram& other) {
        for (int s = 0; s < LITERAL_LENGTH_SYMBOLS; ++s) ll[s] += other.ll[s];
        for (int s = 0; s < DISTANCE_SLOT_SYMBOLS; ++s) dist[s] += other.dist[s];
        extra_bits += other.extra_bits;
        symbols += other.symbols;
    }
};

inline Histogram histogram_of(const Token* begin, const Token* end) {
    Histogram h;
    for (const Token* t = begin; t != end; ++t) h.add(*t);
    return h;
}

}  // namespace encoder
