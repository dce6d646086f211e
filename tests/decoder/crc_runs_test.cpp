// The CRC over the long runs the decoder writes (whole windows of 4096
// bytes), which fold_crc takes in two lanes at a time: against the
// independent test implementation around every lane boundary, whole and in
// pieces.
#include <gtest/gtest.h>

#include "archive_writer.h"
#include "installer/archive.h"

namespace {

std::string pseudo_random(size_t size) {
    std::string data(size, '\0');
    uint32_t seed = 12345;
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return data;
}

void fold(const std::string& bytes) {
    fold_crc(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
}

TEST(CrcRuns, LongRunsAgreeWithTheIndependentImplementation) {
    const std::string data = pseudo_random(65535);
    for (size_t length : {2040u, 2047u, 2048u, 2049u, 2056u, 3000u, 4095u, 4096u, 4097u, 4103u, 6144u, 8191u,
                          8192u, 12289u, 65535u}) {
        SCOPED_TRACE(length);
        std::string run = data.substr(0, length);
        fill_crc_table();
        running_crc = CRC_PRESET;
        fold(run);
        EXPECT_EQ(static_cast<uint16_t>(running_crc ^ 0xFFFF), test_crc16(run));
    }
}

// A register that is not the preset going into a long run, as after a
// first window: the carry of the first lane must start from it.
TEST(CrcRuns, WindowsFoldedOneAfterAnother) {
    const std::string data = pseudo_random(3 * 4096 + 5);
    for (size_t first : {1u, 7u, 4096u}) {
        SCOPED_TRACE(first);
        fill_crc_table();
        running_crc = CRC_PRESET;
        for (size_t at = 0; at < data.size(); at += (at == 0 ? first : 4096)) {
            fold(data.substr(at, at == 0 ? first : 4096));
        }
        EXPECT_EQ(static_cast<uint16_t>(running_crc ^ 0xFFFF), test_crc16(data));
    }
}

}  // namespace
