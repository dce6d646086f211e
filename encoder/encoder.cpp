// The method-1 encoder's entry points: a member is parsed segment by
// segment (parse.cpp, over match_finder.h, with blocks cut by
// block_split.cpp), then written block by block, each block's header
// planned and sent by block_header.cpp.
#include "encoder/encoder.h"

#include "encoder/bit_sink.h"
#include "encoder/block_header.h"
#include "encoder/block_split.h"
#include "encoder/levels.h"
#include "encoder/parse.h"
#include "encoder/tokens.h"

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

Parse parse_member(const uint8_t* data, size_t size, int level, const Progress& progress) {
    const LevelParameters& p = level_parameters(level);
    // Each segment has the window before it as history.
    Parse parse;
    for (size_t start = 0; start < size; start += p.segment) {
        size_t end = std::min(size, start + p.segment);
        size_t history = start >= WINDOW_SIZE ? start - WINDOW_SIZE : 0;
        Parse part = parse_segment(data + history, end - history, start - history, p);
        size_t offset = parse.tokens.size();
        parse.tokens.insert(parse.tokens.end(), part.tokens.begin(), part.tokens.end());
        for (size_t e : part.block_ends) parse.block_ends.push_back(offset + e);
        if (progress) progress(end);
    }
    return parse;
}

std::vector<uint8_t> encode_parse(const Parse& parse) {
    BitWriter w;
    std::vector<size_t> ends = parse.block_ends;
    if (ends.empty() && !parse.tokens.empty()) ends.push_back(parse.tokens.size());
    size_t begin = 0;
    for (size_t end : ends) {
        // A block holds at most 65,536 symbols: a longer one goes out in parts.
        while (begin < end) {
            size_t part = std::min<size_t>(end, begin + BLOCK_MAX_SYMBOLS);
            write_block(&w, parse.tokens.data() + begin, parse.tokens.data() + part);
            begin = part;
        }
    }
    return w.finish();
}

std::vector<uint8_t> compress(const uint8_t* data, size_t size, int level, const Progress& progress) {
    return encode_parse(parse_member(data, size, level, progress));
}

// ===========================================================================
// A member in parts
// ===========================================================================
// Each part is parsed as parse_member parses a segment, with the window
// before it as history, and its blocks are written at once: every segment's
// block ends close its last token, so the blocks are the same as those of
// the whole member.

struct MemberCompressor::State {
    const LevelParameters* parameters;
    std::vector<uint8_t> buffer;  // the history, then the part
    BitWriter writer;
    bool ended = false;
};

MemberCompressor::MemberCompressor(int level) : state_(new State) {
    state_->parameters = &level_parameters(level);
}

MemberCompressor::~MemberCompressor() {
    delete state_;
}

size_t MemberCompressor::part_size() const {
    return state_->parameters->segment;
}

void MemberCompressor::add(const uint8_t* data, size_t size, std::vector<uint8_t>* packed) {
    assert(!state_->ended && size <= part_size());
    if (size == 0) return;
    if (size < part_size()) state_->ended = true;
    std::vector<uint8_t>& buffer = state_->buffer;
    size_t history = buffer.size();
    buffer.insert(buffer.end(), data, data + size);
    Parse part = parse_segment(buffer.data(), buffer.size(), history, *state_->parameters);
    size_t begin = 0;
    for (size_t end : part.block_ends) {
        while (begin < end) {
            size_t piece = std::min<size_t>(end, begin + BLOCK_MAX_SYMBOLS);
            write_block(&state_->writer, part.tokens.data() + begin, part.tokens.data() + piece);
            begin = piece;
        }
    }
    assert(begin == part.tokens.size());
    // The window before the next part.
    size_t keep = std::min<size_t>(buffer.size(), WINDOW_SIZE);
    buffer.erase(buffer.begin(), buffer.end() - static_cast<ptrdiff_t>(keep));
    state_->writer.take_bytes(packed);
}

void MemberCompressor::finish(std::vector<uint8_t>* packed) {
    state_->ended = true;
    std::vector<uint8_t> rest = state_->writer.finish();
    packed->insert(packed->end(), rest.begin(), rest.end());
}

}  // namespace packer
