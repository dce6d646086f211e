// The bit input's state held in local variables, for the decoder's symbol
// loop. Inside expand_member the window stores are byte stores, which the
// compiler must assume may change any global, bit_buffer and the stream's
// cursor included; copies in locals stay in registers instead. The
// algorithm is fill_bits' own, byte by byte: the same bytes are taken at
// the same moments, and store() leaves exactly the state fill_bits would
// have left.
//
// Private to the decoder: bit_input.cpp uses it for fill_bits' slow path,
// block_decoder.cpp for the symbol loop.
#pragma once

#include "installer/archive.h"
#include "installer/decoder/decoder.h"

class HeldBits {
public:
    void load() {
        bits = static_cast<uint32_t>(bit_buffer) << 8 | spare_byte;
        count = spare_count;
        left = packed_left;
        cursor = archive_stream.cursor;
        limit = archive_stream.limit;
    }
    void store() const {
        bit_buffer = window();
        spare_byte = static_cast<uint8_t>(bits);
        spare_count = count;
        packed_left = left;
        archive_stream.cursor = cursor;
    }

    // bit_buffer.
    uint16_t window() const { return static_cast<uint16_t>(bits >> 8); }

    // fill_bits(n), n from 0 to 17.
    void fill(uint8_t n) {
        if (n > count) {
            do {
                // Move the waiting bits up into the window; the byte below
                // them is then all zeros and takes the next packed byte.
                bits <<= count;
                n = static_cast<uint8_t>(n - count);
                bits |= next_byte();
                count = 8;
            } while (n > count);
        }
        bits <<= n;
        count = static_cast<uint8_t>(count - n);
    }

    // take_bits(n), n from 0 to 16.
    uint16_t take(uint8_t n) {
        uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(window()) >> (16 - n));
        fill(n);
        return value;
    }

private:
    // Past the member's data: zeros, and the archive is left alone. A file
    // that ends (or fails) while packed bytes are still due: one bits.
    uint8_t next_byte() {
        if (left == 0) {
            return 0;
        }
        --left;
        if (cursor < limit) {
            return *cursor++;
        }
        archive_stream.cursor = cursor;
        int16_t byte = stream_refill(&archive_stream);
        cursor = archive_stream.cursor;
        limit = archive_stream.limit;
        return byte < 0 ? static_cast<uint8_t>(0xFF) : static_cast<uint8_t>(byte);
    }

    // Bits 23..8 are bit_buffer, bits 7..0 spare_byte (its top `count` bits
    // waiting, the rest zero); bits above 23 are stale and never read.
    uint32_t bits;
    uint8_t count;                 // spare_count
    uint32_t left;                 // packed_left
    const uint8_t* cursor;         // archive_stream's unread bytes
    const uint8_t* limit;
};
