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
        count = 16u + spare_count;
        cursor = archive_stream.cursor;
        loaded_cursor = cursor;
        loaded_left = packed_left;
        uint32_t buffered = static_cast<uint32_t>(archive_stream.limit - cursor);
        stop = cursor + (loaded_left < buffered ? loaded_left : buffered);
    }

    [[gnu::always_inline]] void store() {
        give_back();
        bit_buffer = window();
        spare_byte = static_cast<uint8_t>(bits >> 40);
        spare_count = static_cast<uint8_t>(count - 16);
        packed_left = loaded_left - static_cast<uint32_t>(cursor - loaded_cursor);
        archive_stream.cursor = cursor;
    }

    // bit_buffer, and its top k bits (1 to 16).
    uint16_t window() const { return static_cast<uint16_t>(bits >> 48); }
    uint16_t peek(uint8_t k) const { return static_cast<uint16_t>(bits >> (64 - k)); }

    // fill_bits(n), n from 0 to 17. Kept inline by force: left to itself
    // the compiler makes it a call, and the whole state then lives in memory.
    [[gnu::always_inline]] void fill(uint8_t n) {
        if (count < n + 16u) {
            if (stop - cursor < WORD_BYTES) {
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
        count -= n;
    }

    // take_bits(n), n from 0 to 16.
    [[gnu::always_inline]] uint16_t take(uint8_t n) {
        uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(window()) >> (16 - n));
        fill(n);
        return value;
    }

    // ---------------------------------------------------------------------
    // Symbols within reach
    // ---------------------------------------------------------------------
    // A symbol takes at most MAX_SYMBOL_BITS: a literal/length code and a
    // distance-slot code of 16 bits each, and 11 extra bits. symbols_in_reach
    // says how many whole symbols, from here on, can be decoded with words
    // read ahead and no test on the bytes left at all; for them the loop
    // uses reach() / drop() / take_in_reach() instead of fill() and take().
    //
    // Why it holds: each word read adds 8 bits to count for every byte it
    // moves the cursor over, and every bit consumed takes one off, so after
    // k symbols the cursor is (consumed + count - count0) / 8 bytes on, with
    // consumed <= 43k + 32 at any read inside symbol k + 1, count <= 63 and
    // count0 >= 16: at most (43k + 79) / 8 bytes. The word read there needs
    // 8 more; with k below (avail - 16) * 8 / 43 the total stays below avail.
    enum : uint8_t { MAX_SYMBOL_BITS = 16 + 16 + 11 };

    [[gnu::always_inline]] uint16_t symbols_in_reach() const {
        uint32_t avail = static_cast<uint32_t>(stop - cursor);
        if (avail <= 16) {
            return 0;
        }
        uint32_t k = (avail - 16) * 8 / MAX_SYMBOL_BITS;
        return k > 0xFFFF ? static_cast<uint16_t>(0xFFFF) : static_cast<uint16_t>(k);
    }

    // 56 bits or more held afterwards: enough for a literal/length code and
    // a distance-slot code, each consumed by drop(), to leave the 16 bits of
    // bit_buffer valid. The word is read whether due or not: no branch.
    [[gnu::always_inline]] void reach() {
        read_word_ahead();
    }

    // fill(n) where n + 16 bits are known to be held.
    [[gnu::always_inline]] void drop(uint8_t n) {
        bits <<= n;
        count -= n;
    }

    // take(n), n from 0 to 16, within reach.
    [[gnu::always_inline]] uint16_t take_in_reach(uint8_t n) {
        if (count < n + 16u) {
            read_word_ahead();
        }
        uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(window()) >> (16 - n));
        drop(n);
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

    // Count is 16 to 63 when this is called (below 33 from fill(), below 27
    // from take_in_reach(), anything from reach()); with 56 or more no whole
    // byte fits and the cursor stays. The bits of the next, partly loaded
    // byte land below the valid ones; they are the same bits that the next
    // word read puts there.
    [[gnu::always_inline]] void read_word_ahead() {
        bits |= load_word(cursor) >> count;
        // As many whole bytes as fit: count becomes 56 to 63, its low three
        // bits unchanged.
        cursor += (63 - count) >> 3;
        count |= 56;
    }

    // Returns the whole bytes read ahead of the byte-by-byte state to the
    // stream, and clears every bit below the valid ones.
    [[gnu::always_inline]] void give_back() {
        uint32_t ahead = (count - 16) >> 3;
        cursor -= ahead;
        count -= ahead * 8;
        bits &= ~static_cast<uint64_t>(0) << (64 - count);
    }

    // The valid bits from the top down: bit_buffer, the waiting bits of
    // spare_byte, then any bytes read ahead; everything below them is zero
    // or (after a word read) the true bits of the next byte.
    uint64_t bits;
    uint32_t count;                // valid bits: 16 + spare_count, + 8 per byte read ahead
    const uint8_t* cursor;         // archive_stream's unread bytes
    // The end of the bytes that may be read ahead: the stream's buffer, or
    // the member's packed data where that ends first. packed_left is not
    // kept up to date in the loop; it follows from how far the cursor has
    // moved since load(). One pointer and no count per word read leaves
    // registers to the symbol loop: values that it keeps in the stack frame
    // made its speed on literals swing between about 190 and 290 MB/s with
    // where the stack happened to lie.
    const uint8_t* stop;
    const uint8_t* loaded_cursor;
    uint32_t loaded_left;
};
