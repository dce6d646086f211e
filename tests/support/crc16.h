// The archive's CRC-16 (X-25: reflected polynomial 0x8408, preset and final
// complement 0xFFFF), written independently of the installer's tables so
// that the two check each other. The archive writer fills member headers
// with it; the tests and the fuzz targets check what was written with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

uint16_t test_crc16(const void* bytes, size_t count);
uint16_t test_crc16(const std::string& bytes);
