// The method-1 encoder's entry points: a member is parsed segment by
// segment (parse.cpp, over match_finder.h, with blocks cut by
// block_split.cpp), then written block by block (block_writer.cpp), each
// block's header planned and sent by block_header.cpp.
#include "encoder/encoder.h"

#include "encoder/bit_sink.h"
#include "encoder/block_writer.h"
#include "encoder/levels.h"
#include "encoder/parse.h"

#include <algorithm>
#include <cassert>

namespace encoder {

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
    assert(!part.block_ends.empty() && part.block_ends.back() == part.tokens.size());
    write_blocks(&state_->writer, part.tokens.data(), part.block_ends);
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

}  // namespace encoder
