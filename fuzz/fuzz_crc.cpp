// The long-run CRC (fold_crc_long: the carry-less fold where the processor
// has it) against the tables alone (fold_crc) and the test kit's bitwise
// CRC, on arbitrary bytes written in arbitrary pieces.
//
// Input: byte 0 picks the start's alignment (its low four bits) and byte 1
// and 2 the size of the pieces (1 to 8192, low byte first); the rest is the
// data, folded from that start in pieces of that size, as windows and
// stored chunks are written, one member after another where byte 0's high
// bit is set (the register then starts afresh from the preset at the
// middle, with the fold left holding by the first half).
//
// What must hold: the settled register is the same by both ways and equals
// the bitwise CRC of the same bytes, whatever the alignment and the pieces.
#include <cstring>
#include <string>

#include "crc16.h"
#include "dos/host/host.h"
#include "harness.h"
#include "installer/archive.h"

namespace {

alignas(16) uint8_t data_copy[16 + 16384];

uint16_t fold_in_pieces(bool carryless, const uint8_t* bytes, size_t size, size_t piece) {
    host_crc16_carryless(carryless);
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        fold_crc_long(bytes + at, static_cast<uint16_t>(n));
    }
    return settle_crc();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 3 || size - 3 > 16384) return 0;
    size_t start = input[0] & 15;
    bool two_members = (input[0] & 0x80) != 0;
    size_t piece = static_cast<size_t>((input[1] | (input[2] << 8)) % 8192) + 1;
    size_t length = size - 3;
    memcpy(data_copy + start, input + 3, length);
    const uint8_t* bytes = data_copy + start;

    uint16_t expected = static_cast<uint16_t>(test_crc16(bytes, length) ^ 0xFFFF);
    std::string detail = "length " + std::to_string(length) + ", start " + std::to_string(start) + ", pieces of " +
                         std::to_string(piece);
    if (two_members) {
        // A first member whose fold is never settled, as one that ends in a
        // damage: the next member's start must not inherit it.
        host_crc16_carryless(true);
        fill_crc_table();
        current_member.running_crc = CRC_PRESET;
        fold_crc_long(bytes, static_cast<uint16_t>(length));
    }
    uint16_t by_fold = fold_in_pieces(true, bytes, length, piece);
    uint16_t by_tables = fold_in_pieces(false, bytes, length, piece);
    host_crc16_carryless(true);
    FUZZ_CHECK(by_tables == expected, detail);
    FUZZ_CHECK(by_fold == expected, detail);
    return 0;
}
