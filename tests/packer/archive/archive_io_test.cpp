// The packer's members: packed, or stored when packing does not make them
// smaller, and their CRC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/archive.h"
#include "noise.h"
#include "packer/archive/archive_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& data) {
    return Bytes(data.begin(), data.end());
}

TEST(Members, StoredWhenCompressingDoesNotPay) {
    Bytes random = bytes(noise(5000, 3));
    packer::MemberData m = packer::pack_member("R.BIN", random.data(), random.size(), 9);
    EXPECT_EQ(m.method, METHOD_STORED);
    // A stored member holds the input itself, byte for byte, and not a failed attempt at packing
    // it.
    EXPECT_EQ(m.packed, random);

    Bytes empty;
    // With no bytes there is nothing to gain, so the member is stored. The CRC of no data is 0.
    m = packer::pack_member("E", empty.data(), 0, 9);
    EXPECT_EQ(m.method, METHOD_STORED);
    EXPECT_EQ(m.data_crc, 0x0000);

    Bytes t = bytes(text(5000, 3));
    // The text packs to less than half at level 1, so storing it here can only be due to the
    // level.
    m = packer::pack_member("T.TXT", t.data(), t.size(), 0);
    EXPECT_EQ(m.method, METHOD_STORED) << "level 0 stores";
    m = packer::pack_member("T.TXT", t.data(), t.size(), 1);
    EXPECT_EQ(m.method, METHOD_COMPRESSED);
    EXPECT_LT(m.packed.size(), t.size() / 2);
}

TEST(Members, CrcIsTheX25Check) {
    const char* check = "123456789";
    // 0x906E is the published check value of CRC-16/X-25 for these nine digits, so a wrong
    // polynomial, bit order or final inversion would show.
    EXPECT_EQ(packer::data_crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x906E);
}

}  // namespace
