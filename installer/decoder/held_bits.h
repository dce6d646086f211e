// The bit input's state held in local variables, for the decoder's symbol
// loop.
//
// Inside expand_member the window stores are byte stores, which the compiler
// must assume may change any global, bit_buffer and the stream's cursor
// included; copies in locals stay in registers instead.
//
// Reading ahead. Where at least 8 packed bytes remain and the stream's
// buffer holds 8 more, the bytes are read a word at a time into a 64-bit
// accumulator, ahead of need, with no test per byte. The bit input's
// observable state is defined byte by byte (a byte is taken only when one of
// its bits has to enter bit_buffer), so store() gives the bytes read ahead
// back to the stream: they all came out of its current buffer, so moving
// the cursor back over them and adding them to packed_left again restores
// exactly what fill_bits would have left. Anywhere else (near the end of the
// packed data, the end of the file, the end of the stream's buffer) the held
// state is handed back and fill_bits itself takes the bits, byte by byte:
// zeros past packed_left, 0xFF where the file has ended.
//
// Measured on the test corpus, decoding alone (the CRC left out): the loop
// first took its bytes one at a time with a test per byte, as fill_bits
// does, at about 210 MB/s; word reads with these steps forced inline gave
// about 265 MB/s.
//
// Private to the decoder.
#pragma once

#include "installer/archive.h"
#include "installer/decoder/decoder.h"

class HeldBits {
public:
    [[gnu::always_inline]] void load() {
        bits = static_cast<uint64_t>(bit_buffer) << 48 | static_cast<uint64_t>(spare_byte) << 40;
        count = static_cast<uint8_t>(16 + spare_count);
        left = packed_left;
        cursor = archive_stream.cursor;
        limit = archive_stream.limit;
    }

    [[gnu::always_inline]] void store() {
        give_back();
        bit_buffer = window();
        spare_byte = static_cast<uint8_t>(bits >> 40);
        spare_count = static_cast<uint8_t>(count - 16);
        packed_left = left;
        archive_stream.cursor = cursor;
    }

    // bit_buffer, and its top k bits (1 to 16).
    uint16_t window() const { return static_cast<uint16_t>(bits >> 48); }
    uint16_t peek(uint8_t k) const { return static_cast<uint16_t>(bits >> (64 - k)); }

    // fill_bits(n), n from 0 to 17. Kept inline by force: left to itself
    // the compiler makes it a call, and the whole state then lives in memory.
    [[gnu::always_inline]] void fill(uint8_t n) {
        if (count < n + 16) {
            if (left < WORD_BYTES || limit - cursor < WORD_BYTES) {
                // Through the shared state, so that nothing of this object
                // has to live in memory for a call.
                store();
                fill_bits(n);
                load();
                return;
            }
            read_word_ahead();
        }
        bits <<= n;
        count = static_cast<uint8_t>(count - n);
    }

    // take_bits(n), n from 0 to 16.
    [[gnu::always_inline]] uint16_t take(uint8_t n) {
        uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(window()) >> (16 - n));
        fill(n);
        return value;
    }

private:
    enum : uint8_t { WORD_BYTES = 8 };

    // Eight bytes, the first of them the most significant. Written out so
    // that compilers see one big-endian load.
    static uint64_t load_word(const uint8_t* p) {
        return static_cast<uint64_t>(p[0]) << 56 | static_cast<uint64_t>(p[1]) << 48 |
               static_cast<uint64_t>(p[2]) << 40 | static_cast<uint64_t>(p[3]) << 32 |
               static_cast<uint64_t>(p[4]) << 24 | static_cast<uint64_t>(p[5]) << 16 |
               static_cast<uint64_t>(p[6]) << 8 | static_cast<uint64_t>(p[7]);
    }

    // Count is below 33 when this is called, so at least 3 whole bytes fit
    // below the valid bits. The bits of the next, partly loaded byte land
    // below them; they are the same bits that the next word read puts there.
    [[gnu::always_inline]] void read_word_ahead() {
        bits |= load_word(cursor) >> count;
        uint8_t whole = static_cast<uint8_t>((63 - count) >> 3);
        cursor += whole;
        left -= whole;
        count = static_cast<uint8_t>(count + whole * 8);
    }

    // Returns the whole bytes read ahead of the byte-by-byte state to the
    // stream, and clears every bit below the valid ones.
    [[gnu::always_inline]] void give_back() {
        uint8_t ahead = static_cast<uint8_t>((count - 16) >> 3);
        cursor -= ahead;
        left += ahead;
        count = static_cast<uint8_t>(count - ahead * 8);
        bits &= ~static_cast<uint64_t>(0) << (64 - count);
    }

    // The valid bits from the top down: bit_buffer, the waiting bits of
    // spare_byte, then any bytes read ahead; everything below them is zero
    // or (after a word read) the true bits of the next byte.
    uint64_t bits;
    uint8_t count;                 // valid bits: 16 + spare_count, + 8 per byte read ahead
    uint32_t left;                 // packed_left, less the bytes read ahead
    const uint8_t* cursor;         // archive_stream's unread bytes
    const uint8_t* limit;
};
