// The block writer: a parse's tokens out as method-1 blocks, each with the
// header that block_header.h plans.
#pragma once

#include "encoder/bit_sink.h"
#include "encoder/tokens.h"

#include <cstdint>
#include <vector>

namespace encoder {

// Writes tokens[0, block_ends.back()) as blocks ending at `block_ends`; a
// block longer than the largest (BLOCK_MAX_SYMBOLS) goes out in parts of
// that size, the last part taking what is left.
void write_blocks(BitWriter* w, const Token* tokens, const std::vector<size_t>& block_ends);

// The packed data of a whole parse. `block_ends` may be empty: then one
// block, or several where one would exceed the largest block.
std::vector<uint8_t> encode_parse(const Parse& parse);

// encode_parse(parse).size(), counted rather than written: how the rounds
// of the near-optimal parse compare their parses.
size_t packed_size(const Parse& parse);

}  // namespace encoder
