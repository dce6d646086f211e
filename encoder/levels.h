// Compression levels: what each of levels 1 to 9 spends its time on.
#pragma once

#include <cstddef>

namespace encoder {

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
    // The near-optimal parse alone:
    int hash_bytes;    // bytes hashed by the match table's chains: 3, or 4
                       // (no chains of matches that share only 3 bytes)
    int good;          // a match this long quarters the chain left (0: never)
    int take_long;     // a match this long is taken as found, the bytes it
                       // covers not searched (0: never)
    int lengths;       // lengths tried below each match's own (0: all)
    bool whole_seed;   // the first prices from the seed's whole segment,
                       // not from each of its blocks
    bool exact_split;  // blocks merged by their exact price, not the estimate
    size_t segment;    // bytes parsed at a time (match tables stay bounded)
};

// The parameters of `level`, clamped to LEVEL_FASTEST .. LEVEL_SMALLEST.
const LevelParameters& level_parameters(int level);

}  // namespace encoder
