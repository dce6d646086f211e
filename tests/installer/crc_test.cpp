// The installer's CRC-16 against the catalogue's check value and against the
// independent test implementation: short pieces at every length and
// alignment, the long runs the decoder writes (whole windows of 4096 bytes,
// which fold_crc takes in two lanes at a time) around every lane boundary,
// and streams folded in pieces.
#include <gtest/gtest.h>

#include "crc16.h"
#include "installer/archive.h"
#include "noise.h"

namespace {

void fold(const std::string& bytes) {
    fold_crc(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
}

uint16_t installer_crc(const std::string& bytes) {
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    fold(bytes);
    return static_cast<uint16_t>(current_member.running_crc ^ 0xFFFF);
}

// The CRC of `data` folded in pieces: `first` bytes, then `step` at a time.
uint16_t installer_crc_in_pieces(const std::string& data, size_t first, size_t step) {
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    for (size_t at = 0; at < data.size(); at += (at == 0 ? first : step)) {
        fold(data.substr(at, at == 0 ? first : step));
    }
    return static_cast<uint16_t>(current_member.running_crc ^ 0xFFFF);
}

TEST(Crc16, CatalogueValues) {
    EXPECT_EQ(installer_crc("123456789"), 0x906E);
    EXPECT_EQ(installer_crc(""), 0x0000);
    EXPECT_EQ(test_crc16("123456789"), 0x906E);
}

TEST(Crc16, TableEntriesUseTheReflectedPolynomial) {
    fill_crc_table();
    EXPECT_EQ(current_member.crc_table[0], 0x0000);
    EXPECT_EQ(current_member.crc_table[1], 0x1189);
    EXPECT_EQ(current_member.crc_table[128], 0x8408);
    EXPECT_EQ(current_member.crc_table[255], 0x0F78);
}

TEST(Crc16, AgreesWithTheIndependentImplementationAtEveryLengthAndAlignment) {
    std::string data;
    for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 7919) >> 3);
    EXPECT_EQ(installer_crc(data), test_crc16(data));
    // Eight bytes per step and a byte-wise tail: every length and start.
    for (size_t start = 0; start < 9; ++start) {
        for (size_t length = 0; length <= 40; ++length) {
            std::string piece = data.substr(start, length);
            EXPECT_EQ(installer_crc(piece), test_crc16(piece)) << start << " " << length;
        }
    }
}

TEST(Crc16, LongRunsAgreeWithTheIndependentImplementation) {
    const std::string data = noise(65535, 12345);
    for (size_t length :
         {2040u, 2047u, 2048u, 2049u, 2056u, 3000u, 4095u, 4096u, 4097u, 4103u, 6144u, 8191u, 8192u, 12289u, 65535u}) {
        SCOPED_TRACE(length);
        std::string run = data.substr(0, length);
        EXPECT_EQ(installer_crc(run), test_crc16(run));
    }
}

TEST(Crc16, FoldsAcrossCallsAsOneStream) {
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 37);
    EXPECT_EQ(installer_crc_in_pieces(data, 13, 13), test_crc16(data));
}

// A register that is not the preset going into a long run, as after a
// first window: the carry of the first lane must start from it.
TEST(Crc16, WindowsFoldedOneAfterAnother) {
    const std::string data = noise(3 * 4096 + 5, 12345);
    for (size_t first : {1u, 7u, 4096u}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(installer_crc_in_pieces(data, first, 4096), test_crc16(data));
    }
}

}  // namespace
