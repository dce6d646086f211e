// A member compressed in parts comes out byte for byte as the whole member
// compressed at once, across the segment boundaries where the parts meet.
#include <gtest/gtest.h>

#include "encoder/encoder.h"
#include "noise.h"

namespace {

std::vector<uint8_t> in_parts(const std::string& data, int level) {
    encoder::MemberCompressor compressor(level);
    std::vector<uint8_t> packed;
    const size_t part = compressor.part_size();
    for (size_t at = 0; at < data.size(); at += part) {
        size_t n = std::min(part, data.size() - at);
        compressor.add(reinterpret_cast<const uint8_t*>(data.data()) + at, n, &packed);
    }
    compressor.finish(&packed);
    return packed;
}

std::vector<uint8_t> whole(const std::string& data, int level) {
    return encoder::compress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), level);
}

TEST(MemberCompressor, PartsGiveTheWholeMembersBytes) {
    const size_t optimal_part = encoder::MemberCompressor(7).part_size();
    const size_t fast_part = encoder::MemberCompressor(1).part_size();
    struct Case {
        int level;
        std::string data;
        const char* what;
    } cases[] = {
        {9, "", "empty"},
        {9, text(5000, 1), "one short part"},
        // Text and noise mixed, so that blocks of both kinds meet at the
        // boundaries; two parts and a short third.
        {7, text(optimal_part, 2) + noise(300000, 3) + text(optimal_part, 4), "three parts"},
        {7, text(2 * optimal_part, 5), "parts that end exactly at the end"},
        {1, text(fast_part + 70000, 6), "a fast level's two parts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> expected = whole(c.data, c.level);
        std::vector<uint8_t> got = in_parts(c.data, c.level);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
    }
}

}  // namespace
