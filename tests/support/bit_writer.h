// Writes bit streams most significant bit first, the order in which the
// installer's bit input reads them: the first bit written is bit 7 of the
// first byte. The last byte is padded with zero bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class BitWriter {
public:
    // The low `width` bits of `value`, its highest bit first; a width above
    // 32 writes zeros in front.
    BitWriter& bits(uint32_t value, int width);
    // `count` copies of one bit.
    BitWriter& repeat(int bit, int count);

    size_t bit_count() const { return bit_count_; }
    // The stream so far, its last byte padded with zeros.
    std::string bytes() const;

private:
    std::string bytes_;
    size_t bit_count_ = 0;
};
