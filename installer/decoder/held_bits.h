// The bit input's state held in local variables, for the decoder's symbol
// loop.
//
// Inside expand_member the window stores are byte stores, which the compiler
// must assume may change any global, bit_buffer and the stream's cursor
// included; copies in locals stay in registers instead.
//
// Reading ahead. Where enough packed bytes remain and the stream's buffer
// holds them, the bytes are read a word at a time into an accumulator of
// the same width, ahead of need, with no test per byte. The word is
// uintptr_t in the decoder, as wide as the target's registers: 64 bits on
// the host (HeldBits), 32 on the 16-bit DOS build (MarkedBits, at the end),
// where 64-bit shifts would be emulated with several instructions each.
// The bit input's observable state is defined byte by byte (a byte is taken
// only when one of its bits has to enter bit_buffer), so store() gives the
// bytes read ahead back to the stream: they all came out of its current
// buffer, so moving the cursor back over them and adding them to
// packed_left again restores exactly what fill_bits would have left.
// Anywhere else (near the end of the packed data, the end of the file, the
// end of the stream's buffer) the held state is handed back and fill_bits
// itself takes the bits, byte by byte: zeros past packed_left, 0xFF where
// the file has ended.
//
// The steps are forced inline: a call would put the held state in memory.
//
// Private to the decoder.
#pragma once

#include "installer/archive.h"
#include "installer/decoder/decoder.h"

// How many whole symbols can be decoded from words read ahead, with `avail`
// bytes left to read and words of `word_bytes`, and no test on the bytes
// left (the proof is at HeldBits::symbols_in_reach). A symbol takes at most
// MAX_SYMBOL_BITS: a literal/length code and a distance-slot code of 16 bits
// each, and 11 extra bits.
enum : uint8_t { MAX_SYMBOL_BITS = 16 + 16 + 11 };

[[gnu::always_inline]] inline uint16_t symbols_within(uint32_t avail, uint32_t word_bytes) {
    if (avail <= 2u * word_bytes) {
        return 0;
    }
    uint32_t k = (avail - 2u * word_bytes) * 8 / MAX_SYMBOL_BITS;
    return k > 0xFFFF ? static_cast<uint16_t>(0xFFFF) : static_cast<uint16_t>(k);
}

template <class Word> class HeldBits {
public:
    enum : uint8_t {
        WORD_BYTES = sizeof(Word),
        WORD_BITS = 8 * sizeof(Word),
        // After a word read: at least this many bits held.
        FULL_BITS = WORD_BITS - 8,
    };
    static_assert(WORD_BITS == 64, "a 64-bit word; a 32-bit one is held by MarkedBits below");
    static constexpr Word TOP_BIT = static_cast<Word>(1) << (WORD_BITS - 1);

    [[gnu::always_inline]] void load() {
        bits = static_cast<Word>(decoder_state.bit_buffer) << (WORD_BITS - 16) |
               static_cast<Word>(decoder_state.spare_byte) << (WORD_BITS - 24);
        count = 16u + decoder_state.spare_count;
        cursor = current_member.archive.cursor;
        loaded_cursor = cursor;
        loaded_left = current_member.packed_left;
        uint32_t buffered = static_cast<uint32_t>(current_member.archive.limit - cursor);
        stop = cursor + (loaded_left < buffered ? loaded_left : buffered);
    }

    [[gnu::always_inline]] void store() {
        give_back();
        decoder_state.bit_buffer = window();
        decoder_state.spare_byte = static_cast<uint8_t>(bits >> (WORD_BITS - 24));
        decoder_state.spare_count = static_cast<uint8_t>(count - 16);
        current_member.packed_left = loaded_left - static_cast<uint32_t>(cursor - loaded_cursor);
        current_member.archive.cursor = cursor;
    }

    // bit_buffer, and its top k bits (1 to 16).
    uint16_t window() const { return static_cast<uint16_t>(bits >> (WORD_BITS - 16)); }
    uint16_t peek(uint8_t k) const { return static_cast<uint16_t>(bits >> (WORD_BITS - k)); }

    // fill_bits(n), n from 0 to 17. Near the end of the bytes that may be
    // read, a byte at a time while they last (the careful path at the end
    // of every stream buffer takes its bits so); past them, through the
    // shared state, so that nothing of this object has to live in memory
    // for a call.
    [[gnu::always_inline]] void fill(uint8_t n) {
        if (count < n + 16u) {
            if (stop - cursor >= WORD_BYTES) {
                read_word_ahead();
            } else {
                while (count <= WORD_BITS - 8 && cursor != stop) {
                    bits |= static_cast<Word>(*cursor++) << (WORD_BITS - 8 - count);
                    count += 8;
                }
                if (count < n + 16u) {
                    store();
                    fill_bits(n);
                    load();
                    return;
                }
            }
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
    // symbols_in_reach says how many whole symbols, from here on, can be
    // decoded with words read ahead and no test on the bytes left at all;
    // for them the loop uses reach() / consume() / take_under_one() instead
    // of fill() and take().
    //
    // Why it holds: each word read adds 8 bits to count for every byte it
    // moves the cursor over, and every bit consumed takes one off, so after
    // k symbols the cursor is (consumed + count - count0) / 8 bytes on, with
    // count < WORD_BITS and count0 >= 16, and consumed <= 43 (k + 1) at any
    // read inside symbol k + 1: at most (43k + 27 + WORD_BITS) / 8 bytes. The
    // word read there needs WORD_BYTES more. The loop decodes at most
    // `symbols_in_reach` symbols, so k + 1 is at most that, and then
    // 43k <= 8 avail - 2 WORD_BITS - 43: the total stays below avail.
    [[gnu::always_inline]] uint16_t symbols_in_reach() const {
        return symbols_within(static_cast<uint32_t>(stop - cursor), WORD_BYTES);
    }

    // ---------------------------------------------------------------------
    // Steps within reach, tested as they go (the host's flat run)
    // ---------------------------------------------------------------------
    // The flat run tests the cursor before each step of up to two symbols
    // instead of counting symbols fixed in advance: a count of
    // symbols_in_reach shrinks with the bytes left, so a run over the last
    // part of the stream's buffer ended after a fraction of it, again and
    // again, some 40 runs per buffer. A step may begin while the cursor
    // lies STEP_MARGIN bytes or more before stop (step_limit(), only where
    // steps_in_reach()).
    //
    // Why it holds: a step consumes at most STEP_BITS, a literal's code and
    // a whole match. At a word read inside it the cursor has moved
    // (consumed + count - count0) / 8 bytes since the step began, with
    // consumed <= STEP_BITS, count < WORD_BITS before the read and count0
    // >= 16; the read needs WORD_BYTES from there.
    enum : uint8_t {
        STEP_BITS = 16 + MAX_SYMBOL_BITS,
        STEP_MARGIN = (STEP_BITS + WORD_BITS - 1 - 16) / 8 + WORD_BYTES,
    };
    [[gnu::always_inline]] bool steps_in_reach() const { return stop - cursor >= STEP_MARGIN; }
    // Where more of the member lies beyond the stream's limit and the
    // stream's view grows in place (stream_extend_view), moves stop on with
    // it: the held bits and the cursor stay as they are. False where nothing
    // was added. The view grows to where the stream's next view would have
    // ended, so the stream stands as it would have after the member.
    [[gnu::always_inline]] bool extend_in_place() {
        uint32_t buffered = static_cast<uint32_t>(current_member.archive.limit - loaded_cursor);
        if (loaded_left <= buffered || !stream_extend_view(&current_member.archive)) {
            return false;
        }
        buffered = static_cast<uint32_t>(current_member.archive.limit - loaded_cursor);
        stop = loaded_cursor + (loaded_left < buffered ? loaded_left : buffered);
        return true;
    }
    [[gnu::always_inline]] const uint8_t* step_limit() const { return stop - STEP_MARGIN; }
    [[gnu::always_inline]] bool may_step(const uint8_t* limit) const { return cursor <= limit; }

    // FULL_BITS or more held afterwards (56 for a 64-bit word: enough for a
    // literal/length code and a distance-slot code, each consumed by drop(),
    // to leave the 16 bits of bit_buffer valid). The word is read whether
    // due or not: no branch.
    [[gnu::always_inline]] void reach() { read_word_ahead(); }

    // fill(n) where n + 16 bits are known to be held.
    [[gnu::always_inline]] void drop(uint8_t n) {
        bits <<= n;
        count -= n;
    }

    // A code of n bits (0 to 16) consumed within reach. The word holds a
    // literal/length code and a distance-slot code after one reach(), read
    // per symbol, before the literal/length code's drop (REACH_FIRST).
    template <bool REACH_FIRST> [[gnu::always_inline]] void consume(uint8_t n) {
        if constexpr (REACH_FIRST) {
            reach();
        }
        drop(n);
    }

    // 2^n + take(n), n from 1 to 15, within reach, 16 bits held: the n
    // bits under a 1 bit put in above them, in one shift (a distance: its
    // slot's base and extra bits).
    [[gnu::always_inline]] uint16_t take_under_one(uint8_t n) {
        if (count < n + 16u) {
            read_word_ahead();
        }
        uint16_t value = static_cast<uint16_t>((bits >> 1 | TOP_BIT) >> (WORD_BITS - 1 - n));
        drop(n);
        return value;
    }

    // The next n bits (0 to 63) as a number, the first of them the most
    // significant; 0 for n = 0. Two shifts, with no case for n = 0.
    [[gnu::always_inline]] Word top(uint8_t n) const { return (bits >> 1) >> (WORD_BITS - 1 - n); }

private:
    // Eight bytes, the first of them the most significant. Written out so
    // that compilers see one big-endian load.
    [[gnu::always_inline]] static Word load_word(const uint8_t* p) {
        return static_cast<Word>(static_cast<uint64_t>(p[0]) << 56 | static_cast<uint64_t>(p[1]) << 48 |
                                 static_cast<uint64_t>(p[2]) << 40 | static_cast<uint64_t>(p[3]) << 32 |
                                 static_cast<uint64_t>(p[4]) << 24 | static_cast<uint64_t>(p[5]) << 16 |
                                 static_cast<uint64_t>(p[6]) << 8 | static_cast<uint64_t>(p[7]));
    }

    // Count is below WORD_BITS when this is called; with FULL_BITS or more
    // no whole byte fits and the cursor stays. The bits of the next, partly
    // loaded byte land below the valid ones; they are the same bits that the
    // next word read puts there.
    [[gnu::always_inline]] void read_word_ahead() {
        bits |= load_word(cursor) >> count;
        // As many whole bytes as fit: count becomes FULL_BITS to
        // WORD_BITS - 1, its low three bits unchanged.
        cursor += (WORD_BITS - 1 - count) >> 3;
        count |= FULL_BITS;
    }

    // Returns the whole bytes read ahead of the byte-by-byte state to the
    // stream, and clears every bit below the valid ones.
    [[gnu::always_inline]] void give_back() {
        uint32_t ahead = (count - 16) >> 3;
        cursor -= ahead;
        count -= ahead * 8;
        bits &= ~static_cast<Word>(0) << (WORD_BITS - count);
    }

    // The valid bits from the top down: bit_buffer, the waiting bits of
    // spare_byte, then any bytes read ahead; everything below them is zero
    // or (after a word read) the true bits of the next byte.
    Word bits;
    uint32_t count;         // valid bits: 16 + spare_count, + 8 per byte read ahead
    const uint8_t* cursor;  // archive_stream's unread bytes
    // The end of the bytes that may be read ahead: the stream's buffer, or
    // the member's packed data where that ends first. packed_left is not
    // kept up to date in the loop; it follows from how far the cursor has
    // moved since load(). One pointer and no count per word read leaves
    // registers to the symbol loop.
    const uint8_t* stop;
    const uint8_t* loaded_cursor;
    uint32_t loaded_left;
};

// ---------------------------------------------------------------------------
// The same for a word of 32 bits: a marker bit instead of a count
// ---------------------------------------------------------------------------
// On the 16-bit DOS build every instruction counts and the 386 has seven
// registers for the symbol loop. Here the valid bits are followed by a
// single 1 bit, the marker, and zeros below it, so that the number of valid
// bits is WORD_BITS - 1 - (the marker's position) and needs no register of
// its own: consuming bits is one shift, and "fewer than 16 valid" is "the
// low 16 bits are zero", one test. A refill then moves in the next two
// packed bytes whole, below the valid bits, and the marker below them.
// Same interface, same accounting of what may be read (two bytes a read
// rather than a word only narrows it).
template <class Word> class MarkedBits {
public:
    enum : uint8_t {
        WORD_BYTES = sizeof(Word),
        WORD_BITS = 8 * sizeof(Word),
    };
    static_assert(WORD_BITS == 32, "a 32-bit word: 16 valid bits, 15 more and the marker");
    static constexpr Word TOP_BIT = static_cast<Word>(1) << (WORD_BITS - 1);

    [[gnu::always_inline]] void load() {
        bits = static_cast<Word>(decoder_state.bit_buffer) << 16 | static_cast<Word>(decoder_state.spare_byte) << 8 |
               static_cast<Word>(1) << (15 - decoder_state.spare_count);
        cursor = current_member.archive.cursor;
        loaded_cursor = cursor;
        loaded_left = current_member.packed_left;
        uint32_t buffered = static_cast<uint32_t>(current_member.archive.limit - cursor);
        stop = cursor + (loaded_left < buffered ? loaded_left : buffered);
    }

    [[gnu::always_inline]] void store() {
        uint32_t count = valid();
        // Whole bytes held beyond bit_buffer and spare_byte go back.
        uint32_t ahead = (count - 16) >> 3;
        cursor -= ahead;
        count -= ahead * 8;
        Word kept = bits & (~static_cast<Word>(0) << (WORD_BITS - count));
        decoder_state.bit_buffer = static_cast<uint16_t>(kept >> 16);
        decoder_state.spare_byte = static_cast<uint8_t>(kept >> 8);
        decoder_state.spare_count = static_cast<uint8_t>(count - 16);
        current_member.packed_left = loaded_left - static_cast<uint32_t>(cursor - loaded_cursor);
        current_member.archive.cursor = cursor;
    }

    uint16_t window() const { return static_cast<uint16_t>(bits >> 16); }
    uint16_t peek(uint8_t k) const { return static_cast<uint16_t>(bits >> (WORD_BITS - k)); }

    // fill_bits(n), n from 0 to 17: where fewer than n + 16 bits are held,
    // through the shared state (the careful path only).
    [[gnu::always_inline]] void fill(uint8_t n) {
        if (valid() < n + 16u) {
            store();
            fill_bits(n);
            load();
            return;
        }
        bits <<= n;
    }

    [[gnu::always_inline]] uint16_t take(uint8_t n) {
        uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(window()) >> (16 - n));
        fill(n);
        return value;
    }

    // As HeldBits: output within reach of the bytes that may be read.
    [[gnu::always_inline]] uint16_t symbols_in_reach() const {
        return symbols_within(static_cast<uint32_t>(stop - cursor), WORD_BYTES);
    }

    // The same bound in bytes of output, for a loop that stops at the first
    // symbol to start at or past a bound: every symbol but the last takes at
    // most 16 bits a byte (a literal's code; a match takes 43 bits for 3
    // bytes or more), the last one MAX_SYMBOL_BITS, so that b bytes take at
    // most 16 (b - 1) + 43 bits, within the 8 avail - 2 WORD_BITS that
    // symbols_in_reach allows its symbols (HeldBits::symbols_in_reach). As
    // each symbol gives a byte or more, b bytes also bound the symbols.
    [[gnu::always_inline]] uint32_t bytes_in_reach() const {
        uint32_t avail = static_cast<uint32_t>(stop - cursor);
        uint32_t readable = avail * 8;
        if (readable <= 2u * WORD_BITS + (MAX_SYMBOL_BITS - 16)) {
            return 0;
        }
        return (readable - 2u * WORD_BITS - (MAX_SYMBOL_BITS - 16)) / 16;
    }

    // A code of n bits (0 to 16) consumed within reach, 16 or more held:
    // shifted out, and two bytes moved in where fewer than 16 are left.
    template <bool REACH_FIRST> [[gnu::always_inline]] void consume(uint8_t n) {
        bits <<= n;
        refill();
    }

    // take(n), n from 1 to 16, within reach, 16 or more held.
    [[gnu::always_inline]] uint16_t take_within_reach(uint8_t n) {
#if defined(__i386__) || defined(__x86_64__)
        // The top n bits shifted into a cleared register and out of the
        // word, one count for both: two instructions.
        Word value = 0;
        asm("shldl %%cl, %[bits], %[value]\n\tshll %%cl, %[bits]"
            : [value] "+r"(value), [bits] "+r"(bits)
            : "c"(n)
            : "cc");
#else
        Word value = bits >> (WORD_BITS - n);
        bits <<= n;
#endif
        refill();
        return static_cast<uint16_t>(value);
    }

    // As HeldBits: 2^n + take(n), n from 1 to 15, within reach.
    [[gnu::always_inline]] uint16_t take_under_one(uint8_t n) {
        uint16_t value = static_cast<uint16_t>((bits >> 1 | TOP_BIT) >> (WORD_BITS - 1 - n));
        bits <<= n;
        refill();
        return value;
    }

private:
    // Below 16 valid bits the marker lies in the top half (position 16 to
    // 31): the two bytes go right below the valid bits, the marker under
    // them, 16 positions lower.
    [[gnu::always_inline]] void refill() {
        if ((bits & 0xFFFF) == 0) {
            uint8_t marker = static_cast<uint8_t>(__builtin_ctz(bits));
            Word incoming = static_cast<Word>(cursor[0]) << 8 | cursor[1];
            cursor += 2;
            // The two bytes and the new marker, (incoming << 1 | 1), go in
            // 16 places below the marker, which they replace: adding them
            // less 2^16 at that place clears the marker in the same add
            // (the sum wraps), one step fewer than clearing it apart.
            bits += (incoming * 2 + 1 - 0x10000u) << (marker - 16);
        }
    }

    [[gnu::always_inline]] uint32_t valid() const {
        return WORD_BITS - 1 - static_cast<uint32_t>(__builtin_ctz(bits));
    }

    Word bits;  // the valid bits from the top, the marker, zeros
    const uint8_t* cursor;
    const uint8_t* stop;
    const uint8_t* loaded_cursor;
    uint32_t loaded_left;
};

// The held state for a word: counted where the word has 64 bits, marked
// where it has 32.
template <class Word, bool WIDE = (sizeof(Word) >= 8)> struct HeldBitsFor { typedef HeldBits<Word> Type; };

template <class Word> struct HeldBitsFor<Word, false> { typedef MarkedBits<Word> Type; };
