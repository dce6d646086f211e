// Parsing: which literals and matches code a segment of a member.
//
// Greedy and lazy parses walk the input once. The near-optimal parse finds
// every match at every position once, then in rounds prices literals,
// lengths and distance slots by the statistics of the block being parsed
// and takes the cheapest path through the block; each new parse gives new
// blocks and new prices.
#pragma once

#include "encoder/encoder.h"
#include "encoder/levels.h"

#include <cstddef>
#include <cstdint>

namespace packer {

// One segment of a member: data[begin, size) parsed, with data[0, begin) as
// the window's history. Block ends are token indices within the segment.
Parse parse_segment(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p);

}  // namespace packer
