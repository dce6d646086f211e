// Block headers: the three codes of a block, read from the bit stream.
//
// The packed stream is one run of bits through all blocks, with no byte
// alignment. A block:
//   16 bits   block length, the number of literal/length symbols (0 = 65536)
//   form A    code-length code      (5-bit count, 2-bit zero run after the
//                                     third length)
//   form B    literal/length code   (lengths written with the code above)
//   form A    distance-slot code    (4-bit count, no zero run)
//   symbols   0..255 a literal byte; 256..509 a match of symbol - 253 bytes
//             (3..256), followed by a distance-slot code k and, for k >= 2,
//             k - 1 extra bits: distance 0, 1, 2..3, 4..7, ... 2048..4095.
//             A match copies from d + 1 bytes back.
// Nothing marks the end: decoding stops once unpacked_size bytes have been
// produced, between two symbols (block_decoder.cpp).
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "installer/decoder/symbols.h"

static_assert((1u << LITERAL_LENGTH_COUNT_BITS) - 1 >= LITERAL_LENGTH_SYMBOLS,
              "a 9-bit single value can name every symbol");
static_assert((1u << DISTANCE_SLOT_COUNT_BITS) - 1 <= CODE_LENGTH_SYMBOLS,
              "every distance-slot count fits the shared length array");

// ===========================================================================
// Refusing blocks that no correct encoder writes
// ===========================================================================
// The table builder reports "Bad table (1)" to "(5)". Two more of the same
// family guard the arrays themselves against damaged or hostile archives:
//   (6) more code lengths than the alphabet has symbols: a count above 19
//       (code-length code) or 510 (literal/length code), or a zero run that
//       carries past the last symbol;
//   (7) a single-value code naming a symbol outside its alphabet, which the
//       lookup table would otherwise hand on as a tree node.

enum : int {
    BAD_TABLE_TOO_MANY_LENGTHS = 6,
    BAD_TABLE_SINGLE_VALUE = 7,
};

[[noreturn]] static void refuse_block(int reason) {
    report_fatal(static_cast<MemberResult>(MEMBER_BAD_TABLE + reason - 1));
}

// ===========================================================================
// Block header
// ===========================================================================

// Form A. Each length is a 3-bit field; 7 is followed by one 1 bit for each
// further step and a closing 0 bit:
//   000 .. 110      lengths 0 to 6
//   111 0           length 7
//   111 10          length 8
//   111 110         length 9
// At most 13 continuation bits are looked at, so a length never exceeds 20
// (and the table builder never hands out one above 16).
void read_small_code(int16_t alphabet_size, int16_t count_width, int16_t zero_run_position, uint8_t* entry_lengths,
                     WideTable wide) {
    uint16_t count = take_bits(static_cast<uint8_t>(count_width));
    if (count == 0) {
        uint16_t value = take_bits(static_cast<uint8_t>(count_width));
        if (value >= static_cast<uint16_t>(alphabet_size)) {
            refuse_block(BAD_TABLE_SINGLE_VALUE);
        }
        memory_fill(decoder_state.small_code_lengths, 0, static_cast<uint16_t>(alphabet_size));
        for (uint16_t entry = 0; entry < (1u << SMALL_CODE_TABLE_BITS); ++entry) {
            decoder_state.small_code_table[entry] = value;
        }
        if (entry_lengths != nullptr) {
            memory_fill(entry_lengths, 0, 1u << SMALL_CODE_TABLE_BITS);
        }
        if (WIDE_ENTRIES != 0 && wide == WIDE_DISTANCE) {
            // No bits for the slot, only its extra bits.
            uint32_t entry = wide_distance_entry(value, 0, 0);
            for (uint16_t entry_number = 0; entry_number < (1u << SMALL_CODE_TABLE_BITS); ++entry_number) {
                decoder_state.distance_wide[entry_number] = entry;
            }
        }
        return;
    }
    // The distance-slot code may store up to 15 lengths for its 13 symbols;
    // the array has room for 19.
    if (count > sizeof decoder_state.small_code_lengths) {
        refuse_block(BAD_TABLE_TOO_MANY_LENGTHS);
    }
    uint16_t i = 0;
    while (i < count) {
        uint16_t length = static_cast<uint16_t>(decoder_state.bit_buffer >> 13);
        if (length == 7) {
            uint16_t mask = 0x1000;
            while (mask != 0 && (decoder_state.bit_buffer & mask) != 0) {
                ++length;
                mask = static_cast<uint16_t>(mask >> 1);
            }
        }
        fill_bits(static_cast<uint8_t>(length < 7 ? 3 : length - 3));
        decoder_state.small_code_lengths[i++] = static_cast<uint8_t>(length);
        if (i == static_cast<uint16_t>(zero_run_position)) {
            uint16_t zeros = take_bits(2);
            if (i + zeros > sizeof decoder_state.small_code_lengths) {
                refuse_block(BAD_TABLE_TOO_MANY_LENGTHS);
            }
            memory_fill(decoder_state.small_code_lengths + i, 0, zeros);
            i = static_cast<uint16_t>(i + zeros);
        }
    }
    if (i < static_cast<uint16_t>(alphabet_size)) {
        memory_fill(decoder_state.small_code_lengths + i, 0, static_cast<uint16_t>(alphabet_size - i));
    }
    build_code_table(alphabet_size, decoder_state.small_code_lengths, SMALL_CODE_TABLE_BITS,
                     decoder_state.small_code_table, entry_lengths, wide);
}

// Form B: the lengths as symbols of the code-length code.
//   0        one length 0
//   1 xxxx   3 to 18 lengths 0
//   2 x{9}   20 to 531 lengths 0
//   3..18    one length, the symbol - 2 (1 to 16)
void read_literal_length_code() {
    uint16_t count = take_bits(LITERAL_LENGTH_COUNT_BITS);
    if (count == 0) {
        uint16_t value = take_bits(LITERAL_LENGTH_COUNT_BITS);
        if (value >= LITERAL_LENGTH_SYMBOLS) {
            refuse_block(BAD_TABLE_SINGLE_VALUE);
        }
        memory_fill(decoder_state.literal_length_lengths, 0, LITERAL_LENGTH_SYMBOLS);
        for (uint16_t entry = 0; entry < (1u << LITERAL_LENGTH_TABLE_BITS); ++entry) {
            decoder_state.literal_length_table[entry] = value;
        }
        memory_fill(decoder_state.literal_length_entry_lengths, 0, 1u << LITERAL_LENGTH_TABLE_BITS);
        if (WIDE_ENTRIES != 0) {
            uint32_t wide = wide_literal_length_entry(value, 0);
            for (uint16_t entry = 0; entry < (1u << LITERAL_LENGTH_TABLE_BITS); ++entry) {
                decoder_state.literal_length_wide[entry] = wide;
            }
        }
        return;
    }
    if (count > LITERAL_LENGTH_SYMBOLS) {
        refuse_block(BAD_TABLE_TOO_MANY_LENGTHS);
    }
    uint16_t i = 0;
    while (i < count) {
        SharedBits in;
        uint16_t t = decode_symbol<SMALL_CODE_TABLE_BITS>(in, decoder_state.small_code_table,
                                                          decoder_state.small_code_lengths, CODE_LENGTH_SYMBOLS);
        if (t > 2) {
            decoder_state.literal_length_lengths[i++] = static_cast<uint8_t>(t - 2);
            continue;
        }
        uint16_t run = t == 0   ? 1
                       : t == 1 ? static_cast<uint16_t>(take_bits(4) + 3)
                                : static_cast<uint16_t>(take_bits(9) + 20);
        // A run may reach past the count, but not past the last symbol.
        if (run > LITERAL_LENGTH_SYMBOLS - i) {
            refuse_block(BAD_TABLE_TOO_MANY_LENGTHS);
        }
        memory_fill(decoder_state.literal_length_lengths + i, 0, run);
        i = static_cast<uint16_t>(i + run);
    }
    if (i < LITERAL_LENGTH_SYMBOLS) {
        memory_fill(decoder_state.literal_length_lengths + i, 0, static_cast<uint16_t>(LITERAL_LENGTH_SYMBOLS - i));
    }
    build_code_table(LITERAL_LENGTH_SYMBOLS, decoder_state.literal_length_lengths, LITERAL_LENGTH_TABLE_BITS,
                     decoder_state.literal_length_table, decoder_state.literal_length_entry_lengths,
                     WIDE_LITERAL_LENGTH);
}

void read_block_header() {
    decoder_state.block_symbols_left = take_bits(16);
    read_small_code(CODE_LENGTH_SYMBOLS, CODE_LENGTH_COUNT_BITS, CODE_LENGTH_ZERO_RUN_AT);
    read_literal_length_code();
    read_small_code(DISTANCE_SLOT_SYMBOLS, DISTANCE_SLOT_COUNT_BITS, -1, decoder_state.distance_entry_lengths,
                    WIDE_DISTANCE);
}

// ===========================================================================
// Symbols
// ===========================================================================
// These two are the decoder's operations one call at a time; expand_member
// runs the same steps inline on HeldBits.

uint16_t decode_literal_length() {
    if (decoder_state.block_symbols_left == 0) {
        read_block_header();
    }
    // A block length of 0 wraps to 65535 here: 65,536 symbols in all.
    --decoder_state.block_symbols_left;
    SharedBits in;
    if constexpr (WIDE_ENTRIES != 0) {
        return decode_wide_literal_length(in);
    }
    return decode_symbol<LITERAL_LENGTH_TABLE_BITS>(in, decoder_state.literal_length_table,
                                                    decoder_state.literal_length_lengths, LITERAL_LENGTH_SYMBOLS);
}

uint16_t decode_distance() {
    SharedBits in;
    return distance_from(in);
}
