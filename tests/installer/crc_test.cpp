// The installer's CRC-16 against the catalogue's check value and against the
// independent test implementation.
#include <gtest/gtest.h>

#include "archive_writer.h"
#include "installer/archive.h"

namespace {

uint16_t installer_crc(const std::string& bytes) {
    fill_crc_table();
    running_crc = CRC_PRESET;
    fold_crc(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
    return static_cast<uint16_t>(running_crc ^ 0xFFFF);
}

TEST(Crc16, CatalogueValues) {
    EXPECT_EQ(installer_crc("123456789"), 0x906E);
    EXPECT_EQ(installer_crc(""), 0x0000);
    EXPECT_EQ(test_crc16("123456789"), 0x906E);
}

TEST(Crc16, TableEntriesUseTheReflectedPolynomial) {
    fill_crc_table();
    EXPECT_EQ(crc_table[0], 0x0000);
    EXPECT_EQ(crc_table[1], 0x1189);
    EXPECT_EQ(crc_table[128], 0x8408);
    EXPECT_EQ(crc_table[255], 0x0F78);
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

TEST(Crc16, FoldsAcrossCallsAsOneStream) {
    std::string data;
    for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 37);
    fill_crc_table();
    running_crc = CRC_PRESET;
    for (size_t at = 0; at < data.size(); at += 13) {
        std::string piece = data.substr(at, 13);
        fold_crc(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint16_t>(piece.size()));
    }
    EXPECT_EQ(static_cast<uint16_t>(running_crc ^ 0xFFFF), test_crc16(data));
}

}  // namespace
