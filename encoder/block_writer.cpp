// The block writer: each block's length, its three codes, then its symbols.
#include "encoder/block_writer.h"

#include "encoder/block_header.h"
#include "encoder/block_split.h"

#include <algorithm>
#include <cassert>

namespace encoder {

namespace {

void write_block(BitWriter* w, const Token* begin, const Token* end) {
    Histogram h = histogram_of(begin, end);
    Code ll = make_code(h.ll.data(), LITERAL_LENGTH_SYMBOLS);
    Code dist = make_code(h.dist.data(), DISTANCE_SLOT_SYMBOLS);
    Header header = plan_header(ll, dist, true);

    assert(h.symbols >= 1 && h.symbols <= BLOCK_MAX_SYMBOLS);
    w->put(h.symbols & (BLOCK_MAX_SYMBOLS - 1), BLOCK_LENGTH_BITS);
    put_codes(w, header, ll, dist);

    for (const Token* t = begin; t != end; ++t) {
        w->put(ll.codes[t->symbol], ll.lengths[t->symbol]);
        if (is_match(*t)) {
            int slot = distance_slot(t->distance);
            w->put(dist.codes[slot], dist.lengths[slot]);
            int extra = slot_extra_bits(slot);
            if (extra > 0) w->put(t->distance - (1u << extra), extra);
        }
    }
}

// The bits write_block sends for the same tokens, from the same codes and
// header plan, without writing a symbol.
uint64_t block_bits(const Token* begin, const Token* end) {
    Histogram h = histogram_of(begin, end);
    Code ll = make_code(h.ll.data(), LITERAL_LENGTH_SYMBOLS, MAX_CODE_LENGTH, false);
    Code dist = make_code(h.dist.data(), DISTANCE_SLOT_SYMBOLS, MAX_CODE_LENGTH, false);
    uint64_t bits = plan_header(ll, dist, true).bits + h.extra_bits;
    for (int s = 0; s < LITERAL_LENGTH_SYMBOLS; ++s) bits += uint64_t{h.ll[s]} * ll.lengths[s];
    for (int s = 0; s < DISTANCE_SLOT_SYMBOLS; ++s) bits += uint64_t{h.dist[s]} * dist.lengths[s];
    return bits;
}

// Calls block(begin, end) for every block as it is written: a block's
// length is a 16-bit count, so a longer one goes out in parts.
template <typename Block> void for_each_block(const Token* tokens, const std::vector<size_t>& block_ends, Block block) {
    size_t begin = 0;
    for (size_t end : block_ends) {
        while (begin < end) {
            size_t part = std::min<size_t>(end, begin + BLOCK_MAX_SYMBOLS);
            block(tokens + begin, tokens + part);
            begin = part;
        }
    }
}

// A parse's block ends, or the one block of a parse that has none.
std::vector<size_t> ends_of(const Parse& parse) {
    if (!parse.block_ends.empty()) return parse.block_ends;
    if (parse.tokens.empty()) return {};
    return {parse.tokens.size()};
}

}  // namespace

void write_blocks(BitWriter* w, const Token* tokens, const std::vector<size_t>& block_ends) {
    for_each_block(tokens, block_ends, [w](const Token* begin, const Token* end) { write_block(w, begin, end); });
}

std::vector<uint8_t> encode_parse(const Parse& parse) {
    BitWriter w;
    write_blocks(&w, parse.tokens.data(), ends_of(parse));
    return w.finish();
}

size_t packed_size(const Parse& parse) {
    uint64_t bits = 0;
    for_each_block(parse.tokens.data(), ends_of(parse),
                   [&bits](const Token* begin, const Token* end) { bits += block_bits(begin, end); });
    return static_cast<size_t>((bits + 7) / 8);
}

}  // namespace encoder
