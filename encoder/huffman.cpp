// Length-limited prefix codes by package-merge, and canonical code values.
#include "encoder/huffman.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace encoder {

// ===========================================================================
// Package-merge
// ===========================================================================
// The used symbols, sorted by frequency, are the "coins" of every level. The
// list of level 1 (the deepest, codes of `limit` bits) is the coins alone;
// the list of each shallower level merges the coins with the pairs
// ("packages") of the list below it, by weight. The cheapest 2n - 2 entries
// of the last list make the optimal code: every coin selected at a level adds
// one bit to its symbol's length, and every package selected at a level
// selects the first two entries per package of the level below. Because the
// coins of a list stay in frequency order, the coins selected at a level are
// always the k lightest, so a count per level is all the bookkeeping needed.

namespace {

// The unlimited Huffman code of the used symbols, `order` sorted by
// frequency (two queues over the sorted leaves), into *lengths; false, with
// *lengths untouched, when a code would pass `limit` bits.
bool unlimited_lengths(const std::vector<uint32_t>& frequencies, const std::vector<uint32_t>& order, int limit,
                       std::vector<uint8_t>* lengths) {
    const size_t n = order.size();
    std::vector<uint64_t> weight(2 * n - 1);
    std::vector<uint32_t> parent(2 * n - 1);
    for (size_t i = 0; i < n; ++i) weight[i] = frequencies[order[i]];
    size_t leaf = 0, node = n;
    for (size_t next = n; next < 2 * n - 1; ++next) {
        uint64_t sum = 0;
        for (int child = 0; child < 2; ++child) {
            size_t pick = (leaf < n && (node >= next || weight[leaf] <= weight[node])) ? leaf++ : node++;
            parent[pick] = static_cast<uint32_t>(next);
            sum += weight[pick];
        }
        weight[next] = sum;
    }
    std::vector<uint32_t> depth(2 * n - 1, 0);
    uint32_t deepest = 0;
    for (size_t k = 2 * n - 2; k-- > 0;) {
        depth[k] = depth[parent[k]] + 1;
        if (k < n) deepest = std::max(deepest, depth[k]);
    }
    if (deepest > static_cast<uint32_t>(limit)) return false;
    for (size_t i = 0; i < n; ++i) (*lengths)[order[i]] = static_cast<uint8_t>(depth[i]);
    return true;
}

// The optimal code within `limit` bits by package-merge, into *lengths.
void package_merge_lengths(const std::vector<uint32_t>& frequencies, const std::vector<uint32_t>& order, int limit,
                           std::vector<uint8_t>* lengths) {
    const size_t n = order.size();
    // For each level: the weights of its list and, per entry, whether it is
    // a package. Weights fit 64 bits: at most 2^32 symbols of weight < 2^32.
    std::vector<std::vector<uint64_t>> weights(limit);
    std::vector<std::vector<bool>> is_package(limit);
    for (int level = 0; level < limit; ++level) {
        std::vector<uint64_t> packages;
        if (level > 0) {
            const std::vector<uint64_t>& below = weights[level - 1];
            for (size_t i = 0; i + 1 < below.size(); i += 2) {
                packages.push_back(below[i] + below[i + 1]);
            }
        }
        std::vector<uint64_t>& list = weights[level];
        std::vector<bool>& flags = is_package[level];
        list.reserve(n + packages.size());
        size_t c = 0, p = 0;
        while (c < n || p < packages.size()) {
            // A coin goes first on equal weight: it keeps lengths shorter
            // for the symbol and changes no total.
            if (p == packages.size() || (c < n && frequencies[order[c]] <= packages[p])) {
                list.push_back(frequencies[order[c++]]);
                flags.push_back(false);
            } else {
                list.push_back(packages[p++]);
                flags.push_back(true);
            }
        }
    }

    size_t take = 2 * n - 2;
    std::vector<uint32_t> depth(n, 0);
    for (int level = limit - 1; level >= 0 && take != 0; --level) {
        size_t coins = 0, packages = 0;
        for (size_t i = 0; i < take; ++i) {
            if (is_package[level][i]) {
                ++packages;
            } else {
                ++coins;
            }
        }
        for (size_t i = 0; i < coins; ++i) {
            ++depth[i];
        }
        take = 2 * packages;
    }
    for (size_t i = 0; i < n; ++i) {
        (*lengths)[order[i]] = static_cast<uint8_t>(depth[i]);
    }
}

}  // namespace

std::vector<uint8_t> limited_code_lengths(const std::vector<uint32_t>& frequencies, int limit, int* used) {
    std::vector<uint8_t> lengths(frequencies.size(), 0);
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < frequencies.size(); ++s) {
        if (frequencies[s] != 0) {
            order.push_back(s);
        }
    }
    const size_t n = order.size();
    if (used != nullptr) {
        *used = static_cast<int>(n);
    }
    if (n < 2) {
        return lengths;
    }
    assert(limit < 32 && (size_t{1} << limit) >= n);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return frequencies[a] < frequencies[b]; });
    // The unlimited Huffman code is the answer when it keeps within the
    // limit, as it usually does.
    if (!unlimited_lengths(frequencies, order, limit, &lengths))
        package_merge_lengths(frequencies, order, limit, &lengths);
    return lengths;
}

// ===========================================================================
// Canonical codes
// ===========================================================================

std::vector<uint16_t> canonical_codes(const std::vector<uint8_t>& lengths) {
    // The first code of each length follows the last code of the length
    // before, shifted left by one: the same assignment, counted per length.
    uint32_t count[18] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[18] = {};
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = static_cast<uint16_t>(next[lengths[s]]++);
    }
    return codes;
}

}  // namespace encoder
