// The installer's CRC-16 against the catalogue's check value and against the
// independent test implementation: short pieces at every length and
// alignment, the long runs the decoder writes (whole windows of 4096 bytes,
// which fold_crc takes in two lanes at a time) around every lane boundary,
// and streams folded in pieces.
#include <gtest/gtest.h>

#include "crc16.h"
#include "dos/host/host.h"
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

// ---------------------------------------------------------------------------
// The long-run fold: the carry-less multiply where the processor has it, and
// the tables where it has not, on the same data
// ---------------------------------------------------------------------------

namespace {

// The CRC of `data` folded by fold_crc_long from `start` on, `piece` bytes
// per call (as windows are written), settled at the end.
uint16_t long_crc(bool carryless, const std::string& data, size_t start, size_t length, size_t piece) {
    host_crc16_carryless(carryless);
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data()) + start;
    for (size_t at = 0; at < length; at += piece) {
        size_t n = length - at < piece ? length - at : piece;
        fold_crc_long(bytes + at, static_cast<uint16_t>(n));
    }
    uint16_t crc = static_cast<uint16_t>(settle_crc() ^ 0xFFFF);
    host_crc16_carryless(true);
    return crc;
}

TEST(Crc16, CarrylessAndTableFoldsAgreeAtEveryLengthAlignmentAndPiece) {
    const std::string data = noise(70000, 4242);
    struct Case {
        size_t length;
        size_t piece;
    };
    const Case cases[] = {
        {0, 4096},   {1, 4096},    {15, 4096},   {16, 4096},   {17, 4096},     {63, 4096},           {64, 4096},
        {65, 4096},  {4095, 4096}, {4096, 4096}, {4097, 4096}, {65535, 65535}, {69000, 4096},        {69000, 4095},
        {69000, 17}, {69000, 64},  {5000, 1},    {5000, 15},   {12288, 4096},  {3 * 4096 + 5, 4096},
    };
    for (const Case& c : cases) {
        for (size_t start : {0u, 1u, 7u, 8u, 15u}) {
            SCOPED_TRACE(testing::Message() << "length " << c.length << " piece " << c.piece << " start " << start);
            std::string expected_bytes = data.substr(start, c.length);
            uint16_t expected = test_crc16(expected_bytes);
            EXPECT_EQ(long_crc(true, data, start, c.length, c.piece), expected);
            EXPECT_EQ(long_crc(false, data, start, c.length, c.piece), expected);
        }
    }
}

// A first write shorter than the fold takes goes through the tables onto the
// register; the next, long, one starts the fold from that register.
TEST(Crc16, FoldStartsFromTheRegisterTheTablesLeft) {
    const std::string data = noise(9000, 99);
    host_crc16_carryless(true);
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    fold_crc_long(bytes, 10);
    uint16_t after_ten = current_member.running_crc;
    EXPECT_NE(after_ten, CRC_PRESET);  // the tables took those
    fold_crc_long(bytes + 10, 8990);
    // Where the processor has the multiply, the fold took the long write and
    // the register stands still until the settle.
    EXPECT_EQ(current_member.running_crc == after_ten, static_cast<bool>(__builtin_cpu_supports("pclmul")));
    EXPECT_EQ(static_cast<uint16_t>(settle_crc() ^ 0xFFFF), test_crc16(data));
    // Settled, the fold holds nothing: settling again changes nothing.
    EXPECT_EQ(static_cast<uint16_t>(settle_crc() ^ 0xFFFF), test_crc16(data));
}

TEST(Crc16, TableEmptiesAFoldLeftHoldingByAMemberThatEndedEarly) {
    const std::string data = noise(4096, 7);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    fold_crc_long(bytes, 4096);  // never settled, as after a damaged member
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    fold_crc_long(bytes, 100);
    EXPECT_EQ(static_cast<uint16_t>(settle_crc() ^ 0xFFFF), test_crc16(data.substr(0, 100)));
}

}  // namespace
