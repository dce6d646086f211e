// The block writer: each block's length, its three codes, then its symbols.
#include "encoder/block_writer.h"

#include "encoder/block_header.h"
#include "encoder/block_split.h"

#include <algorithm>
#include <cassert>

namespace packer {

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

}  // namespace

void write_blocks(BitWriter* w, const Token* tokens, const std::vector<size_t>& block_ends) {
    size_t begin = 0;
    for (size_t end : block_ends) {
        // A block's length is a 16-bit count: a longer one goes out in parts.
        while (begin < end) {
            size_t part = std::min<size_t>(end, begin + BLOCK_MAX_SYMBOLS);
            write_block(w, tokens + begin, tokens + part);
            begin = part;
        }
    }
}

std::vector<uint8_t> encode_parse(const Parse& parse) {
    BitWriter w;
    if (parse.block_ends.empty()) {
        if (!parse.tokens.empty()) write_blocks(&w, parse.tokens.data(), {parse.tokens.size()});
    } else {
        write_blocks(&w, parse.tokens.data(), parse.block_ends);
    }
    return w.finish();
}

}  // namespace packer
