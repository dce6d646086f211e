// The bit input: the 16-bit window, the spare byte, packed_left, and what
// the stream supplies past the member's data or past the end of the file.
#include <gtest/gtest.h>

#include <random>

#include "decoder_harness.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

namespace {

// One step of a worked example and the state it must leave.
struct Step {
    enum Kind { START, TAKE, FILL } kind;
    uint8_t n;
    int value;            // TAKE: the number returned
    uint16_t window;      // bit_buffer afterwards
    int spare_bits = -1;  // spare_count afterwards (-1: not checked)
    int spare = -1;       // spare_byte afterwards (-1: not checked)
    long left = -1;       // packed_left afterwards (-1: not checked)
    long read = -1;       // archive bytes read so far (-1: not checked)
};

struct Example {
    const char* name;
    std::string file;  // the archive file from the member's data on
    uint32_t packed_size;
    std::vector<Step> steps;
};

std::vector<Example> examples() {
    using S = Step;
    return {
        // The spare byte carries the rest of the third byte; once packed_left
        // is spent the stream runs on in zeros and the byte behind the
        // member (0x77) is never read.
        {"ThreeBytesThenZeros",
         std::string("\xA5\x3C\xF0\x77", 4),
         3,
         {{S::START, 0, 0, 0xA53C, 0, 0x00, 1, 2},
          {S::TAKE, 3, 5, 0x29E7, 5, 0x80, 0, 3},
          {S::TAKE, 16, 0x29E7, 0x8000, -1, -1, 0, 3}}},
        {"SixteenBitsAreTheFirstTwoBytes",
         "\x12\x34",
         2,
         {{S::START, 0, 0, 0x1234, 0, 0, 0, 2}, {S::TAKE, 16, 0x1234, 0x0000, -1, -1, 0, 2}}},
        {"ZeroBitsConsumeNothing",
         "\x12\x34\x56",
         3,
         {{S::START, 0, 0, 0x1234, 0, 0, 1, 2},
          {S::TAKE, 0, 0, 0x1234, 0, 0, 1, 2},
          {S::FILL, 0, 0, 0x1234, 0, 0, 1, 2},
          {S::TAKE, 1, 0, 0x2468, 7, 0xAC, 0, 3},
          {S::TAKE, 0, 0, 0x2468, 7, 0xAC, 0, 3},
          {S::FILL, 0, 0, 0x2468, 7, 0xAC, 0, 3}}},
        {"NoPackedBytesReadsNothing",
         "\x55\x55",
         0,
         {{S::START, 0, 0, 0x0000, 0, 0, 0, 0}, {S::TAKE, 16, 0, 0x0000, -1, -1, 0, 0}}},
        {"OnePackedByte", "\x81\x55", 1, {{S::START, 0, 0, 0x8100, 0, 0, 0, 1}}},
        // Seventeen bits at once: two whole bytes and one bit of a third
        // pass through the window.
        {"SeventeenBitsAtOnce",
         "\x12\x34\x56\x78\x9A\xBC",
         6,
         {{S::START, 0, 0, 0x1234, 0, 0, 4, 2}, {S::FILL, 17, 0, 0xACF1, 7, 0x34, 1, 5}}},
        // The file ends while packed bytes are still due: one bits.
        {"FileShorterThanPackedSize",
         "\x12",
         3,
         {{S::START, 0, 0, 0x12FF, 0, 0, 1, 1},
          {S::FILL, 8, 0, 0xFFFF, 0, 0, 0, 1},
          {S::FILL, 8, 0, 0xFF00, 0, 0, 0, 1}}},
    };
}

class BitInputExample : public ::testing::TestWithParam<Example> {};

TEST_P(BitInputExample, LeavesTheStatedRegisters) {
    const Example& example = GetParam();
    use_archive(example.file, example.packed_size);
    // Stale state from an earlier member must not leak into the start.
    decoder_state.bit_buffer = 0xDEAD;
    decoder_state.spare_byte = 0xC0;
    decoder_state.spare_count = 3;
    int index = 0;
    for (const Step& step : example.steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.kind == Step::START) {
            start_bit_input();
        } else if (step.kind == Step::TAKE) {
            EXPECT_EQ(take_bits(step.n), step.value);
        } else {
            fill_bits(step.n);
        }
        EXPECT_EQ(decoder_state.bit_buffer, step.window);
        if (step.spare_bits >= 0) {
            EXPECT_EQ(decoder_state.spare_count, step.spare_bits);
        }
        if (step.spare >= 0) {
            EXPECT_EQ(decoder_state.spare_byte, step.spare);
        }
        if (step.left >= 0) {
            EXPECT_EQ(current_member.packed_left, static_cast<uint32_t>(step.left));
        }
        if (step.read >= 0) {
            EXPECT_EQ(archive_bytes_read(), static_cast<size_t>(step.read));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, BitInputExample, ::testing::ValuesIn(examples()),
                         [](const ::testing::TestParamInfo<Example>& param_info) {
                             return std::string(param_info.param.name);
                         });

// Random mixes of take_bits and fill_bits against a plain model of the
// stream: the packed bits, then zeros. After every call the window shows
// the next 16 bits, and exactly ceil(k / 8) bytes have been taken once k
// bits in all have entered the window.
TEST(BitInput, RandomCallsFollowTheStream) {
    std::mt19937 random(20261220);
    for (int round = 0; round < 200; ++round) {
        size_t size = random() % 40;
        std::string file(size + 3, '\0');
        for (char& c : file) c = static_cast<char>(random());
        use_archive(file, static_cast<uint32_t>(size));
        auto bit_at = [&](size_t position) {
            return position < size * 8 ? (static_cast<uint8_t>(file[position / 8]) >> (7 - position % 8)) & 1 : 0;
        };
        auto model = [&](size_t position, int width) {
            uint32_t value = 0;
            for (int i = 0; i < width; ++i) value = (value << 1) | static_cast<uint32_t>(bit_at(position + i));
            return value;
        };

        start_bit_input();
        size_t consumed = 0;
        for (int call = 0; call < 60; ++call) {
            ASSERT_EQ(decoder_state.bit_buffer, model(consumed, 16)) << "round " << round << " call " << call;
            size_t entered = consumed + 16;
            size_t taken = std::min(size, (entered + 7) / 8);
            ASSERT_EQ(current_member.packed_left, size - taken);
            ASSERT_EQ(archive_bytes_read(), taken);
            ASSERT_EQ(decoder_state.spare_count, (entered + 7) / 8 * 8 - entered);
            if (random() % 2) {
                uint8_t n = static_cast<uint8_t>(random() % 17);
                ASSERT_EQ(take_bits(n), model(consumed, n));
                consumed += n;
            } else {
                uint8_t n = static_cast<uint8_t>(random() % 18);
                fill_bits(n);
                consumed += n;
            }
        }
    }
}

}  // namespace
