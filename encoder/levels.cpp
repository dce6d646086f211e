// The level table.
#include "encoder/levels.h"

#include "format/method1.h"

#include <cstdint>

namespace encoder {

namespace {

// Large members are parsed in segments, each with the window before it as
// history, so that the match tables stay a bounded size and hash chain
// positions fit 32 bits.
constexpr size_t FAST_SEGMENT = size_t{16} << 20;
constexpr size_t OPTIMAL_SEGMENT = size_t{1} << 20;
static_assert(FAST_SEGMENT + WINDOW_SIZE <= INT32_MAX && OPTIMAL_SEGMENT + WINDOW_SIZE <= INT32_MAX,
              "a segment and its history are indexed by 32-bit chain positions");

// Greedy and lazy parses take no 3-byte match (short_reach 0): it rarely
// saves more than its literals would cost, a far one spending up to 11
// extra bits on its distance alone, and it often hides a longer match that
// starts a byte or two later. The optimal levels let the parse decide, and
// keep near ones in the lazy parse that gives their first prices.
// One row a level, its fields in a fixed order, so that levels read side by side.
// clang-format off
const LevelParameters LEVELS[LEVEL_SMALLEST - LEVEL_FASTEST + 1] = {
    // 1: the fastest.
    {.strategy = Strategy::GREEDY, .chain = 4, .nice = 16, .lazy_until = 0, .passes = 0, .polish = 0,
     .chunk = 8192, .short_reach = 0,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = false,
     .segment = FAST_SEGMENT},
    {.strategy = Strategy::GREEDY, .chain = 8, .nice = 32, .lazy_until = 0, .passes = 0, .polish = 0,
     .chunk = 8192, .short_reach = 0,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = false,
     .segment = FAST_SEGMENT},
    {.strategy = Strategy::GREEDY, .chain = 16, .nice = 64, .lazy_until = 0, .passes = 0, .polish = 0,
     .chunk = 4096, .short_reach = 0,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = false,
     .segment = FAST_SEGMENT},
    {.strategy = Strategy::LAZY, .chain = 16, .nice = 64, .lazy_until = 16, .passes = 0, .polish = 0,
     .chunk = 4096, .short_reach = 0,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = false,
     .segment = FAST_SEGMENT},
    {.strategy = Strategy::LAZY, .chain = 32, .nice = 128, .lazy_until = 32, .passes = 0, .polish = 0,
     .chunk = 4096, .short_reach = 0,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = false,
     .segment = FAST_SEGMENT},
    {.strategy = Strategy::LAZY, .chain = 64, .nice = 256, .lazy_until = 64, .passes = 0, .polish = 0,
     .chunk = 4096, .short_reach = 0,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = false,
     .segment = FAST_SEGMENT},
    // 7: one round over a cheaper table: chains of 4-byte hashes, a
    // quarter of the chain once a match of 16 is found, matches of 48 or
    // more taken as found, 17 lengths a match, prices from the seed's whole
    // segment and blocks merged by the estimate.
    {.strategy = Strategy::OPTIMAL, .chain = 24, .nice = 48, .lazy_until = 0, .passes = 1, .polish = 0,
     .chunk = 2048, .short_reach = 256,
     .hash_bytes = 4, .good = 16, .take_long = 48, .lengths = 16, .whole_seed = true, .exact_split = false,
     .segment = OPTIMAL_SEGMENT},
    {.strategy = Strategy::OPTIMAL, .chain = 1024, .nice = 256, .lazy_until = 0, .passes = 2, .polish = 0,
     .chunk = 1024, .short_reach = 256,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = true,
     .segment = OPTIMAL_SEGMENT},
    // 9: the smallest: 8 rounds on 512-token pieces, then 3 polishing
    // rounds.
    {.strategy = Strategy::OPTIMAL, .chain = 4096, .nice = 256, .lazy_until = 0, .passes = 8, .polish = 3,
     .chunk = 512, .short_reach = 256,
     .hash_bytes = 3, .good = 0, .take_long = 0, .lengths = 0, .whole_seed = false, .exact_split = true,
     .segment = OPTIMAL_SEGMENT},
};
// clang-format on

}  // namespace

const LevelParameters& level_parameters(int level) {
    if (level < LEVEL_FASTEST) level = LEVEL_FASTEST;
    if (level > LEVEL_SMALLEST) level = LEVEL_SMALLEST;
    return LEVELS[level - LEVEL_FASTEST];
}

}  // namespace encoder
