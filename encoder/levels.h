// Compression levels: what each of levels 1 to 9 spends its time on.
#pragma once

#include <cstddef>

namespace packer {

// The levels a member is packed at: 0 stores it, 1 to 9 compress it faster
// (1) or smaller (9).
enum : int {
    LEVEL_STORE = 0,
    LEVEL_FASTEST = 1,
    LEVEL_DEFAULT = 9,
    LEVEL_SMALLEST = 9,
};

enum class Strategy {
    GREEDY,   // the longest match at every position, taken
    LAZY,     // ... unless the next position holds a longer one
    OPTIMAL,  // rounds of cheapest paths priced by the block's statistics
};

struct LevelParameters {
    Strategy strategy;
    int chain;        // candidates examined per search
    int nice;         // a match this long ends the search
    int lazy_until;   // lazy: a match this long is taken without looking ahead
    int passes;       // optimal: parse-and-recode rounds
    int polish;       // optimal: further rounds priced by whole-bit code lengths
    int chunk;        // block splitting: tokens per initial piece
    int short_reach;  // greedy and lazy (and the lazy parse that seeds the
                      // optimal one): 3-byte matches only nearer than this
    size_t segment;   // bytes parsed at a time (match tables stay bounded)
};

// The parameters of `level`, clamped to LEVEL_FASTEST .. LEVEL_SMALLEST.
const LevelParameters& level_parameters(int level);

}  // namespace packer
