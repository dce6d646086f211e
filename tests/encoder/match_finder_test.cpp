// The match finder's one chain walk, against a search of the whole window:
// with a chain long enough to see every candidate, the longest match must be
// the longest there is (the nearest among equals), and the list of every
// match must hold each match longer than all nearer ones, nearest first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/match_finder.h"
#include "format/method1.h"
#include "noise.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Matches at `position` by trying every distance, nearest first: each one
// longer than all nearer ones, and at least `shortest` bytes long.
std::vector<encoder::Match> matches_by_search(const Bytes& data, size_t position, size_t shortest = MIN_MATCH_LENGTH) {
    std::vector<encoder::Match> found;
    const size_t limit = std::min<size_t>(MAX_MATCH_LENGTH, data.size() - position);
    size_t best = shortest - 1;
    for (size_t back = 1; back <= WINDOW_SIZE && back <= position; ++back) {
        size_t n = 0;
        while (n < limit && data[position - back + n] == data[position + n]) ++n;
        if (n > best) {
            best = n;
            found.push_back(encoder::Match{static_cast<uint16_t>(n), static_cast<uint16_t>(back - 1)});
        }
    }
    return found;
}

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> inputs() {
    std::string words = text(12000, 14);
    // Runs longer than the longest match, so matches overlap their source
    // (distance 0) and reach the length limit.
    Bytes runs;
    for (int k = 0; k < 12; ++k) runs.insert(runs.end(), 100 + 60 * k, static_cast<uint8_t>(k % 2 ? 'x' : 'y'));
    // Random bytes, then a piece of them again 4096 bytes later, at the far
    // end of the window, then another piece 4097 bytes later, just beyond.
    std::string block = noise(4096 + 1000, 14);
    std::string far = block.substr(0, 4096) + block.substr(0, 500) + block.substr(499, 500);
    return {{"words", Bytes(words.begin(), words.end())}, {"runs", runs}, {"far", Bytes(far.begin(), far.end())}};
}

TEST(MatchFinder, OneWalkFindsWhatASearchOfTheWholeWindowFinds) {
    const int every_candidate = 1 << 30;
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const Bytes& data = input.data;
        encoder::MatchFinder for_longest(data.data(), data.size());
        encoder::MatchFinder for_all(data.data(), data.size());
        encoder::Match all[encoder::MAX_MATCHES_AT_POSITION];
        size_t positions_with_matches = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            std::vector<encoder::Match> expected = matches_by_search(data, i);
            int distance = -1;
            int length = for_longest.longest(i, every_candidate, MAX_MATCH_LENGTH, &distance);
            int count = for_all.all_matches(i, every_candidate, MAX_MATCH_LENGTH, 0, all);
            ASSERT_EQ(count, static_cast<int>(expected.size())) << "at " << i;
            for (int k = 0; k < count; ++k) {
                ASSERT_EQ(all[k].length, expected[k].length) << "at " << i << ", match " << k;
                ASSERT_EQ(all[k].distance, expected[k].distance) << "at " << i << ", match " << k;
            }
            if (expected.empty()) {
                ASSERT_EQ(length, 0) << "at " << i;
                ASSERT_EQ(distance, -1) << "at " << i;
                continue;
            }
            ++positions_with_matches;
            ASSERT_EQ(length, expected.back().length) << "at " << i;
            ASSERT_EQ(distance, expected.back().distance) << "at " << i;
        }
        // Each input has matches at hundreds of positions at least.
        EXPECT_GT(positions_with_matches, 400u);
    }
}

// Chains of 4-byte hashes hold every match of 4 bytes or more; what shares
// only 3 bytes with a position is there only by a collision of hashes, and
// comes first (the shortest), so it is set aside here.
TEST(MatchFinder, FourByteChainsFindEveryMatchOfFourBytes) {
    const int every_candidate = 1 << 30;
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const Bytes& data = input.data;
        encoder::MatchFinder finder(data.data(), data.size(), 4);
        encoder::Match all[encoder::MAX_MATCHES_AT_POSITION];
        for (size_t i = 0; i < data.size(); ++i) {
            std::vector<encoder::Match> expected = matches_by_search(data, i, 4);
            int count = finder.all_matches(i, every_candidate, MAX_MATCH_LENGTH, 0, all);
            int first = count > 0 && all[0].length == MIN_MATCH_LENGTH ? 1 : 0;
            ASSERT_EQ(count - first, static_cast<int>(expected.size())) << "at " << i;
            for (int k = first; k < count; ++k) {
                ASSERT_EQ(all[k].length, expected[k - first].length) << "at " << i << ", match " << k;
                ASSERT_EQ(all[k].distance, expected[k - first].distance) << "at " << i << ", match " << k;
            }
        }
    }
}

// A short chain or a low `nice` cuts the walk short, nearest candidates
// first: the finder then reports the best of those it looked at.
TEST(MatchFinder, ChainAndNiceLengthEndTheWalk) {
    // Copies of the start of "abcdefgh", each farther one a byte longer.
    std::string text = "abcdefgh.abcdefg..abcdef...abcde....abcdefgh";
    Bytes data(text.begin(), text.end());
    const size_t at = text.size() - 8;  // the last "abcdefgh"
    struct Case {
        int chain, nice, good, length, distance;
    } cases[] = {
        {1, 256, 0, 5, 8},     // only the nearest: "abcde", 9 bytes back
        {2, 256, 0, 6, 17},    // "abcdef", 18 bytes back
        {100, 256, 0, 8, 35},  // the whole word, 36 bytes back
        {100, 6, 0, 6, 17},    // 6 bytes are enough
        // Every match, a quarter of the chain left once one is `good`:
        {4, 256, 0, 8, 35},   // four candidates, all seen
        {4, 256, 5, 5, 8},    // "abcde" is good: 3 left, quartered to none
        {4, 256, 7, 7, 26},   // "abcdefg" is good, one candidate left, none
        {13, 256, 5, 8, 35},  // 12 left, quartered to 3: enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chain " << c.chain << ", nice " << c.nice << ", good " << c.good);
        encoder::MatchFinder finder(data.data(), data.size());
        if (c.good == 0) {
            int distance = -1;
            EXPECT_EQ(finder.longest(at, c.chain, c.nice, &distance), c.length);
            EXPECT_EQ(distance, c.distance);
        }
        encoder::MatchFinder for_all(data.data(), data.size());
        encoder::Match all[encoder::MAX_MATCHES_AT_POSITION];
        int count = for_all.all_matches(at, c.chain, c.nice, c.good, all);
        ASSERT_GT(count, 0);
        EXPECT_EQ(all[count - 1].length, c.length);
        EXPECT_EQ(all[count - 1].distance, c.distance);
    }
}

}  // namespace
