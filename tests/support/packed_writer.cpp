/*
 * Turns data into literals and matches, then writes them with a fixed set of codes. pack_method1
 * builds the whole symbol list first and then cuts it into blocks, each a header from
 * put_block_header followed by its symbols. The code values in put_symbol rest on the lengths that
 * header sends, so the two must change together. Empty data gives an empty stream, without a
 * block.
 */
#include "packed_writer.h"

#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace {

struct Symbol {
    uint16_t value;     // 0..509
    uint16_t distance;  // for matches: d, the copy reaching d + 1 back
};

void put_block_header(BitWriter& out, size_t symbols) {
    out.bits(static_cast<uint32_t>(symbols & 0xFFFF), 16);
    // Code-length code: 12 lengths for symbols 0..11, the zero run of 3 after
    // the third; symbols 10 and 11 (lengths 8 and 9) get 1 bit each.
    out.bits(12, 5);
    for (int i = 0; i < 3; ++i) out.bits(0, 3);
    out.bits(3, 2);
    for (int i = 6; i < 10; ++i) out.bits(0, 3);
    out.bits(1, 3);
    out.bits(1, 3);
    // Literal/length lengths: 508 times 9 (code 1), twice 8 (code 0).
    out.bits(510, 9);
    for (int s = 0; s < 508; ++s) out.bits(1, 1);
    out.bits(0, 1);
    out.bits(0, 1);
    // Distance slots: 3, 3, 3, then ten times 4.
    out.bits(13, 4);
    for (int k = 0; k < 13; ++k) out.bits(k < 3 ? 3 : 4, 3);
}

void put_symbol(BitWriter& out, const Symbol& symbol) {
    if (symbol.value >= 508) {
        out.bits(symbol.value - 508, 8);
    } else {
        // The two 8-bit codes are 0 and 1, so the 9-bit ones start at 2 << 1 = 4: value 0 gets 4
        // and value 507 gets 511.
        out.bits(4u + symbol.value, 9);
    }
    if (symbol.value < 256) return;
    uint16_t d = symbol.distance;
    int slot = 0;
    while (slot < 13 && (1u << slot) <= d) ++slot;  // d in [2^(slot-1), 2^slot)
    if (d == 0) slot = 0;
    if (slot < 3) {
        out.bits(static_cast<uint32_t>(slot), 3);
    } else {
        // The three 3-bit codes come first, so the 4-bit ones start at 3 << 1 = 6: slot 3 gets 6
        // and slot 12 gets 15.
        out.bits(static_cast<uint32_t>(6 + slot - 3), 4);
    }
    if (slot >= 2) out.bits(d - (1u << (slot - 1)), slot - 1);
}

}  // namespace

std::string pack_method1(const std::string& data, size_t block_symbols) {
    std::vector<Symbol> symbols;
    size_t at = 0;
    while (at < data.size()) {
        size_t best_length = 0, best_back = 0;
        size_t farthest = at < 4096 ? at : 4096;
        for (size_t back = 1; back <= farthest; ++back) {
            size_t length = 0;
            while (length < 256 && at + length < data.size() && data[at + length] == data[at - back + length]) {
                ++length;
            }
            // Strictly longer, so among equal lengths the nearest copy wins.
            if (length > best_length) {
                best_length = length;
                best_back = back;
                if (length == 256) break;
            }
        }
        if (best_length >= 3) {
            symbols.push_back({static_cast<uint16_t>(best_length + 253), static_cast<uint16_t>(best_back - 1)});
            at += best_length;
        } else {
            symbols.push_back({static_cast<uint8_t>(data[at]), 0});
            ++at;
        }
    }
    BitWriter out;
    // block_symbols must be from 1 to 65535: with 0 this loop would not advance, and the header's
    // count field holds 16 bits.
    for (size_t first = 0; first < symbols.size(); first += block_symbols) {
        size_t count = symbols.size() - first < block_symbols ? symbols.size() - first : block_symbols;
        put_block_header(out, count);
        for (size_t i = first; i < first + count; ++i) put_symbol(out, symbols[i]);
    }
    return out.bytes();
}

TestMember pack_member(const std::string& name, const std::string& data, size_t block_symbols) {
    return packed_member(name, pack_method1(data, block_symbols), data);
}
