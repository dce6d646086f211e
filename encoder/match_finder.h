// Match finder: hash chains over the whole input of a segment.
//
// head_[] holds the latest position of every hash of the first 3 bytes (or
// 4, for a finder that looks for longer matches only), prev_[] links each
// position to the one before it with the same hash. Only positions at most
// WINDOW_SIZE bytes back can be reached; a chain walk stops at the first
// one beyond, so prev_ is a ring of WINDOW_SIZE links: a position's link is
// overwritten only once the walk can no longer reach it. The finder lives in this header so that the parsers'
// inner loops inline it.
#pragma once

#include "format/method1.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace encoder {

struct Match {
    uint16_t length;
    uint16_t distance;  // 0 .. WINDOW_SIZE - 1, as sent: distance + 1 bytes back
};

// Matches at one position that each beat all nearer ones: at most one per
// length from the shortest to the longest.
enum : int { MAX_MATCHES_AT_POSITION = MAX_MATCH_LENGTH - MIN_MATCH_LENGTH + 1 };

class MatchFinder {
public:
    // Positions are 32-bit: a segment holds less than 2 GiB. `hash_bytes`
    // is 3, or 4 for chains without the positions that share only 3 bytes.
    MatchFinder(const uint8_t* data, size_t size, int hash_bytes = MIN_MATCH_LENGTH)
        : data_(data), size_(size), hash_bytes_(hash_bytes), head_(size_t{1} << HASH_BITS, -1), prev_(WINDOW_SIZE, -1) {
    }

    // Makes every position below `position` findable.
    void insert_up_to(size_t position) {
        // A hash needs hash_bytes_ bytes.
        size_t need = static_cast<size_t>(hash_bytes_);
        size_t last = size_ >= need ? size_ - need + 1 : 0;
        size_t end = std::min(position, last);
        for (; inserted_ < end; ++inserted_) {
            uint32_t h = cached_hash(inserted_);
            prev_[inserted_ & RING_MASK] = head_[h];
            head_[h] = static_cast<int32_t>(inserted_);
        }
        if (inserted_ < position) inserted_ = position;
    }

    // The longest match at `position` (0 if none of MIN_MATCH_LENGTH), the
    // nearest among equals, looking at `chain` candidates at most; a match
    // of `nice` bytes ends the search.
    int longest(size_t position, int chain, int nice, int* distance) {
        Match best;
        if (walk<false>(position, chain, nice, 0, &best) == 0) return 0;
        *distance = best.distance;
        return best.length;
    }

    // Every match at `position` that is longer than all nearer ones, nearest
    // first, so lengths and distances both increase: at most
    // MAX_MATCHES_AT_POSITION of them into `out`. Returns the count. Once a
    // match of `good` bytes is found (0: never), only a quarter of the
    // candidates left are looked at.
    int all_matches(size_t position, int chain, int nice, int good, Match* out) {
        return walk<true>(position, chain, nice, good, out);
    }

private:
    enum : int { HASH_BITS = 15 };
    static constexpr size_t RING_MASK = size_t{WINDOW_SIZE} - 1;
    static_assert(MIN_MATCH_LENGTH == 3, "the hash covers the 3 bytes of the shortest match");
    static_assert((WINDOW_SIZE & RING_MASK) == 0, "the ring of links is indexed by the low bits of a position");

    // One chain walk serves both searches: each candidate longer than the
    // best so far becomes out[0] (KEEP_ALL false) or is appended (KEEP_ALL
    // true). Returns how many were written. A candidate can beat the best
    // only if it agrees at the byte just past the best length, and a hash
    // collision usually differs at the first byte: both are tested before
    // the full comparison, which would reject them too, only more slowly.
    template <bool KEEP_ALL> int walk(size_t position, int chain, int nice, int good, Match* out) {
        insert_up_to(position);
        int limit = max_length(position);
        if (limit < hash_bytes_) return 0;
        // The next position's head is most often the next one read or
        // written, and the heads are too many to stay in the first cache.
        if (limit > hash_bytes_) __builtin_prefetch(&head_[cached_hash(position + 1)], 1);
        enum : int { NEVER = MAX_MATCH_LENGTH + 1 };
        if (good == 0) good = NEVER;
        int count = 0;
        int best = MIN_MATCH_LENGTH - 1;
        const uint8_t* here = data_ + position;
        for (int32_t candidate = head_[cached_hash(position)]; candidate >= 0 && chain-- > 0;
             candidate = prev_[candidate & RING_MASK]) {
            size_t back = position - static_cast<size_t>(candidate);
            if (back > WINDOW_SIZE) break;
            const uint8_t* there = data_ + candidate;
            if (there[best] != here[best] || there[0] != here[0]) continue;
            int length = common_length(there, here, limit);
            if (length > best) {
                best = length;
                out[KEEP_ALL ? count : 0] = Match{static_cast<uint16_t>(length), static_cast<uint16_t>(back - 1)};
                count = KEEP_ALL ? count + 1 : 1;
                if (length >= nice || length == limit) break;
                if (length >= good) {
                    chain /= 4;
                    good = NEVER;
                }
            }
        }
        return count;
    }

    uint32_t hash(size_t p) const {
        uint32_t v = static_cast<uint32_t>(data_[p]) << 16 | static_cast<uint32_t>(data_[p + 1]) << 8 | data_[p + 2];
        if (hash_bytes_ == 4) v = v << 8 | data_[p + 3];
        return (v * 2654435761u) >> (32 - HASH_BITS);
    }
    // Each position's hash is asked for up to three times in a row (the
    // prefetch, the search, the insertion): the last two are remembered,
    // by the position's parity.
    uint32_t cached_hash(size_t p) {
        size_t slot = p & 1;
        if (cached_position_[slot] != p) {
            cached_position_[slot] = p;
            cached_value_[slot] = hash(p);
        }
        return cached_value_[slot];
    }
    int max_length(size_t position) const {
        size_t left = size_ - position;
        return left < MAX_MATCH_LENGTH ? static_cast<int>(left) : int{MAX_MATCH_LENGTH};
    }
    // How many bytes a and b have in common, at most `limit`; 8 at a time.
    static int common_length(const uint8_t* a, const uint8_t* b, int limit) {
        int n = 0;
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }

    const uint8_t* data_;
    size_t size_;
    int hash_bytes_;
    std::vector<int32_t> head_;
    std::vector<int32_t> prev_;
    size_t inserted_ = 0;
    size_t cached_position_[2] = {SIZE_MAX, SIZE_MAX};
    uint32_t cached_value_[2] = {};
};

}  // namespace encoder
