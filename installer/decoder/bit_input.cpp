// Bit input: the packed bytes of one member as a stream of bits, most
// significant bit first, seen through the 16-bit window bit_buffer.
//
// The fast path of fill_bits (all bits already waiting in spare_byte) is
// inline in decoder.h; this file holds the rest. Bytes come one at a time
// straight out of archive_stream's buffer, so the file layer is reached only
// when that buffer runs empty (stream_refill).
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "installer/decoder/held_bits.h"

uint16_t bit_buffer;
uint8_t spare_byte;
uint8_t spare_count;

// ===========================================================================
// fill_bits, slow path: n > spare_count
// ===========================================================================
// The waiting bits move into bit_buffer, then whole bytes are taken one at a
// time until n bits have entered it. Past the member's packed data the
// stream supplies zero bits and the archive is left alone, so the bytes
// behind the member are never consumed. A file that ends (or fails) while
// packed bytes are still due supplies one bits; packed_left counts such
// bytes all the same, and the damage shows later as a CRC or table error.
//
// Example, after the start on 12 34 56 78 9A: bit_buffer = 1234, nothing
// waiting. fill_bits(17) moves in the bytes 56 and 78 whole (the bits of 12
// 34 and the top bit of 56 fall off the top), then takes 9A and moves in one
// bit of it: bit_buffer = ACF1, spare_byte = 34 (9A shifted left by one),
// spare_count = 7, five bytes taken in all.
//
// The loop itself is HeldBits::fill, shared with the decoder's symbol loop
// so that there is one implementation of it.

void fill_bits_refill(uint8_t n) {
    HeldBits bits;
    bits.load();
    bits.fill(n);
    bits.store();
}

// ===========================================================================
// Start of a member
// ===========================================================================

void start_bit_input() {
    bit_buffer = 0;
    spare_byte = 0;
    spare_count = 0;
    fill_bits(16);
}
