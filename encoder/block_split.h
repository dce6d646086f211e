// Block splitting: where a parse's blocks end. Every block sends its own
// codes, so a cut pays where the statistics on its two sides differ by more
// than a header costs.
#pragma once

#include "encoder/tokens.h"

#include <cstddef>
#include <vector>

namespace encoder {

// The largest block: its length is a 16-bit count, 0 standing for 65536.
constexpr size_t BLOCK_MAX_SYMBOLS = size_t{1} << BLOCK_LENGTH_BITS;

// How a block is priced: exactly (its length-limited codes and its planned
// header) or by the estimate (the entropy of its histogram, the header
// priced by its used symbols and zero runs).
struct CostModel {
    bool exact;
};

// The bits of a block with histogram `h`.
double block_cost(const Histogram& h, const CostModel& model);

// Cuts the tokens into pieces of `chunk` symbols, then merges the adjacent
// pair whose merge saves the most bits, again and again, until no merge
// saves anything or every merge would pass the largest block. Returns the
// block ends (token indices, the last one tokens.size()).
std::vector<size_t> split_blocks(const std::vector<Token>& tokens, size_t chunk, const CostModel& model);

// The cheapest cut into blocks of whole pieces of CHEAPEST_CUT_PIECE tokens,
// by dynamic programming over all cuts whose blocks stay within the largest
// block, every block priced by the estimate.
constexpr size_t CHEAPEST_CUT_PIECE = 1024;
std::vector<size_t> split_blocks_cheapest(const std::vector<Token>& tokens);

}  // namespace encoder
