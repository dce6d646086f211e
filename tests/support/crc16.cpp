#include "crc16.h"

namespace {

// The register after one byte value, worked out bit by bit; the table
// keeps long fuzz inputs quick.
struct Table {
    uint16_t entry[256];
    Table() {
        for (uint32_t b = 0; b < 256; ++b) {
            uint16_t crc = static_cast<uint16_t>(b);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
            }
            entry[b] = crc;
        }
    }
};

}  // namespace

uint16_t test_crc16(const void* bytes, size_t count) {
    static const Table table;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(table.entry[(crc ^ p[i]) & 0xFF] ^ (crc >> 8));
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

uint16_t test_crc16(const std::string& bytes) {
    return test_crc16(bytes.data(), bytes.size());
}
