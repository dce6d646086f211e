// Parsing: which literals and matches code a member.
//
// Greedy and lazy parses walk the input once. The near-optimal parse finds
// every match at every position once, then in rounds prices literals,
// lengths and distance slots by the statistics of the block being parsed
// and takes the cheapest path through the block; each new parse gives new
// blocks and new prices.
#pragma once

#include "encoder/levels.h"
#include "encoder/tokens.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace encoder {

// One segment of a member: data[begin, size) parsed, with data[0, begin) as
// the window's history. Block ends are token indices within the segment, the
// last one closing its last token.
Parse parse_segment(const uint8_t* data, size_t size, size_t begin, const LevelParameters& p);

// The parse that `compress` codes at `level`: the member segment by
// segment, each with the window before it as history. `progress`, when
// given, is told how many input bytes are done after every segment.
Parse parse_member(const uint8_t* data, size_t size, int level,
                   const std::function<void(size_t bytes_done)>& progress = {});

}  // namespace encoder
