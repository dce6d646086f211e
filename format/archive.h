// The archive's container: member headers, their fields and limits, the
// storage methods and the CRC both sides compute. Freestanding: the
// installer (hosted and 16-bit) and the packer include it alike.
//
// Archive layout (all numbers unsigned, little-endian):
//   member*  then a 16-bit zero
//   member = header_size H (16 bits, 18..1042)
//            header body (H bytes):
//              +0  method (16)       +2..+7 not used by the installer
//              +8  packed_size (32)  +12 unpacked_size (32)
//              +16 data_crc (16)     +18 member_name (H - 18 bytes, no NUL)
//            header_crc (16): CRC-16/X-25 of the body
//            extension records: { size S != 0, S + 2 bytes }*, 16-bit zero
//            packed data (packed_size bytes)
#pragma once

#include <stdint.h>

enum : uint16_t {
    // Body offsets of the fixed fields; offsets 2 to 7 are written as zeros.
    BODY_METHOD = 0,
    BODY_PACKED_SIZE = 8,
    BODY_UNPACKED_SIZE = 12,
    BODY_DATA_CRC = 16,
    BODY_NAME = 18,

    HEADER_FIXED_SIZE = BODY_NAME,  // method .. data_crc
    HEADER_NAME_MAX = 1024,
    HEADER_BODY_MAX = HEADER_FIXED_SIZE + HEADER_NAME_MAX,  // 1042
};

enum : uint16_t {
    METHOD_STORED = 0,
    METHOD_COMPRESSED = 1,  // the stream of format/method1.h
};

// CRC-16/X-25 of the header body and of the unpacked data: reflected, preset
// all ones, stored complemented.
enum : uint16_t {
    CRC_PRESET = 0xFFFF,
    CRC_POLYNOMIAL = 0x8408,  // 0x1021 reflected
    CRC_FINAL_XOR = 0xFFFF,
};

static_assert(BODY_DATA_CRC + 2 == HEADER_FIXED_SIZE, "the data CRC is the last fixed field");
static_assert(HEADER_BODY_MAX == 1042, "a header body holds 18 fixed bytes and a 1024-byte name");
