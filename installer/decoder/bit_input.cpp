// Bit input: the packed bytes of one member as a stream of bits, most
// significant bit first, seen through the 16-bit window bit_buffer.
//
// The fast path of fill_bits (all bits already waiting in spare_byte) is
// inline in decoder.h; this file holds the rest. Bytes come one at a time
// out of archive_stream's buffer through the inline stream_getc, so the file
// layer is reached only when that buffer runs empty. The decoder's symbol
// loop reads ahead a word at a time where it safely can (held_bits.h) and
// comes back here for everything else.
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

// ===========================================================================
// Taking bytes
// ===========================================================================

// The next byte of the member. Past the member's packed data the stream
// supplies zero bits and the archive is left alone, so the bytes behind the
// member are never consumed. A file that ends (or fails) while packed bytes
// are still due supplies one bits; packed_left counts such bytes all the
// same, and the damage shows later as a CRC or table error.
static inline uint8_t next_packed_byte() {
    if (current_member.packed_left == 0) {
        return 0;
    }
    --current_member.packed_left;
    int16_t byte = stream_getc(&current_member.archive);
    return byte < 0 ? static_cast<uint8_t>(0xFF) : static_cast<uint8_t>(byte);
}

// ===========================================================================
// fill_bits, slow path: n > spare_count
// ===========================================================================
// Example, after the start on 12 34 56 78 9A: bit_buffer = 1234, nothing
// waiting. fill_bits(17) moves in the bytes 56 and 78 whole (the bits of 12
// 34 and the top bit of 56 fall off the top), then takes 9A and moves in one
// bit of it: bit_buffer = ACF1, spare_byte = 34 (9A shifted left by one),
// spare_count = 7, five bytes taken in all.

void fill_bits_refill(uint8_t n) {
    while (n > decoder_state.spare_count) {
        n = static_cast<uint8_t>(n - decoder_state.spare_count);
        // With spare_count = 0 this moves nothing: spare_byte >> 8 is 0.
        decoder_state.bit_buffer = static_cast<uint16_t>((decoder_state.bit_buffer << decoder_state.spare_count) +
                                                         (decoder_state.spare_byte >> (8 - decoder_state.spare_count)));
        decoder_state.spare_byte = next_packed_byte();
        decoder_state.spare_count = 8;
    }
    decoder_state.spare_count = static_cast<uint8_t>(decoder_state.spare_count - n);
    decoder_state.bit_buffer =
        static_cast<uint16_t>((decoder_state.bit_buffer << n) + (decoder_state.spare_byte >> (8 - n)));
    decoder_state.spare_byte = static_cast<uint8_t>(decoder_state.spare_byte << n);
}

// ===========================================================================
// Start of a member
// ===========================================================================

void start_bit_input() {
    decoder_state.bit_buffer = 0;
    decoder_state.spare_byte = 0;
    decoder_state.spare_count = 0;
    fill_bits(16);
}
