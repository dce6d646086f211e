// Code lengths for the packer: length-limited optimal prefix codes and the
// canonical codes the installer's table builder assigns to them.
#pragma once

#include <cstdint>
#include <vector>

namespace encoder {

// Optimal code lengths for `frequencies` with no length above `limit`
// (package-merge). Symbols of frequency 0 get length 0. With two or more
// used symbols the code is complete (its Kraft sum is exactly 1); with one
// used symbol that symbol gets length 0 too, since such a code is sent in the
// single-value form; `used` tells how many symbols have a nonzero frequency.
// `limit` must allow every used symbol a code: 2^limit >= used.
std::vector<uint8_t> limited_code_lengths(const std::vector<uint32_t>& frequencies, int limit, int* used = nullptr);

// The canonical codes for `lengths`, as the table builder hands them out:
// by increasing length, and by symbol number within a length; the first code
// is all zeros. Entry s is the code of symbol s, its `lengths[s]` bits
// right-aligned.
std::vector<uint16_t> canonical_codes(const std::vector<uint8_t>& lengths);

}  // namespace encoder
