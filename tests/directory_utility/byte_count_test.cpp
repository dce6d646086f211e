// Byte-count text and the capped file count, in process.
#include <gtest/gtest.h>

#include <string>

#include "directory_utility/utility.h"

namespace {

// Only the last two groups are split off, so the leading part can reach four digits. The largest
// value, 4294967295, gives "4294,967,295": 12 characters and the NUL.
TEST(ByteCount, GroupsOfThreeWithAFourDigitLeadFromABillion) {
    struct Case {
        uint32_t n;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},
        {7, "7"},
        {999, "999"},
        {1000, "1,000"},
        {1005, "1,005"},
        {12345, "12,345"},
        {100010, "100,010"},
        {999999, "999,999"},
        {1000000, "1,000,000"},
        {1000001, "1,000,001"},
        {1234567, "1,234,567"},
        {10020300, "10,020,300"},
        {999999999, "999,999,999"},
        {1000000000, "1000,000,000"},
        {2147483648u, "2147,483,648"},
        {4294967295u, "4294,967,295"},
    };
    for (const Case& c : cases) {
        char text[16];
        // The marker fill makes an overrun visible, since the last three of the 16 bytes must
        // still read '#' after the call.
        memory_fill(text, '#', sizeof text);
        EXPECT_EQ(format_byte_count(text, c.n), text) << c.n;
        EXPECT_STREQ(text, c.text) << c.n;
        // The text and its NUL stay within the 13 characters promised.
        EXPECT_EQ(std::string(text + BYTE_TEXT_SIZE, 3), "###") << c.n;
    }
}

// 32000 + 767 reaches the int16_t maximum exactly, while 32000 + 768 would be 32768 and has to
// come back as 32767. Two full counts give the same cap.
TEST(ByteCount, FileCountsStopAt32767InsteadOfTurningNegative) {
    struct Case {
        int16_t total;
        int16_t count;
        int16_t sum;
    };
    const Case cases[] = {
        {0, 0, 0},           {0, 5, 5},           {32766, 1, 32767},   {32767, 1, 32767},
        {32000, 767, 32767}, {32000, 768, 32767}, {100, 32767, 32767}, {32767, 32767, 32767},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(add_file_count(c.total, c.count), c.sum) << c.total << " + " << c.count;
    }
}

}  // namespace
