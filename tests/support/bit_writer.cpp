#include "bit_writer.h"

BitWriter& BitWriter::bits(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        if (bit_count_ % 8 == 0) {
            bytes_ += '\0';
        }
        // Past bit 31 a 32-bit value has only zeros (and shifting by 32 or
        // more would be undefined).
        if (i < 32 && ((value >> i) & 1)) {
            bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bit_count_ % 8)));
        }
        ++bit_count_;
    }
    return *this;
}

BitWriter& BitWriter::repeat(int bit, int count) {
    for (int i = 0; i < count; ++i) {
        bits(static_cast<uint32_t>(bit), 1);
    }
    return *this;
}

std::string BitWriter::bytes() const {
    return bytes_;
}
