// The method-1 stream format: the constants that the installer's decoder
// and the packer's encoder both follow. Only the format lives here; how the
// decoder lays out its tables is in installer/decoder/decoder.h.
//
// A member is a run of blocks, bits most significant first, with no byte
// alignment. A block:
//   16 bits   block length, the number of literal/length symbols (0 = 65536)
//   form A    code-length code      (5-bit count, 2-bit zero run after the
//                                     third length)
//   form B    literal/length code   (lengths written with the code above)
//   form A    distance-slot code    (4-bit count, no zero run)
//   symbols   0..255 a literal byte; 256..509 a match of symbol - 253 bytes
//             (3..256), followed by a distance-slot code k and, for k >= 2,
//             k - 1 extra bits: distance 0, 1, 2..3, 4..7, ... 2048..4095.
//             A match copies from distance + 1 bytes back.
#pragma once

#include <stdint.h>

// One enumeration, so that the sizes can be combined in static_asserts.
enum : uint16_t {
    // Alphabets and codes.
    CODE_LENGTH_SYMBOLS = 19,      // code-length alphabet
    LITERAL_LENGTH_SYMBOLS = 510,  // 256 literals, 254 match lengths (3..256)
    DISTANCE_SLOT_SYMBOLS = 13,    // slots 0..12, distances 0..4095
    MAX_CODE_LENGTH = 16,

    // Matches.
    WINDOW_SIZE = 4096,
    WINDOW_MASK = WINDOW_SIZE - 1,
    MATCH_SYMBOL_BASE = 256,    // first match symbol
    MATCH_LENGTH_OFFSET = 253,  // symbol - 253 = match length
    MIN_MATCH_LENGTH = MATCH_SYMBOL_BASE - MATCH_LENGTH_OFFSET,
    MAX_MATCH_LENGTH = LITERAL_LENGTH_SYMBOLS - 1 - MATCH_LENGTH_OFFSET,

    // Block header.
    BLOCK_LENGTH_BITS = 16,  // the symbol count, 0 standing for 65536
    LITERAL_LENGTH_COUNT_BITS = 9,
    CODE_LENGTH_COUNT_BITS = 5,
    DISTANCE_SLOT_COUNT_BITS = 4,
    // Form A: a 3-bit field per length; 7 is followed by a 1 bit for every
    // step above 7 and a closing 0 bit.
    FORM_A_LENGTH_BITS = 3,
    FORM_A_LENGTH_ESCAPE = 7,
    CODE_LENGTH_ZERO_RUN_AT = 3,  // the 2-bit zero run follows the third length
    CODE_LENGTH_ZERO_RUN_BITS = 2,
    // Form B: the symbols of the code-length code.
    CODE_LENGTH_ONE_ZERO = 0,        // one length 0
    CODE_LENGTH_SHORT_ZERO_RUN = 1,  // then 4 bits: 3 to 18 lengths 0
    CODE_LENGTH_LONG_ZERO_RUN = 2,   // then 9 bits: 20 to 531 lengths 0
    CODE_LENGTH_LENGTH_BASE = 2,     // symbols 3..18: one length, the symbol - 2
    SHORT_ZERO_RUN_MIN = 3,
    SHORT_ZERO_RUN_BITS = 4,
    SHORT_ZERO_RUN_MAX = SHORT_ZERO_RUN_MIN + (1 << SHORT_ZERO_RUN_BITS) - 1,
    LONG_ZERO_RUN_MIN = 20,
    LONG_ZERO_RUN_BITS = 9,
    LONG_ZERO_RUN_MAX = LONG_ZERO_RUN_MIN + (1 << LONG_ZERO_RUN_BITS) - 1,
};

static_assert(MIN_MATCH_LENGTH == 3 && MAX_MATCH_LENGTH == 256, "matches of 3 to 256 bytes");
static_assert(LITERAL_LENGTH_SYMBOLS - MATCH_SYMBOL_BASE == MAX_MATCH_LENGTH - MIN_MATCH_LENGTH + 1,
              "one symbol per match length");
static_assert((1u << (DISTANCE_SLOT_SYMBOLS - 2)) * 2 == WINDOW_SIZE,
              "slot 12 reaches 4095, the far end of the window");
static_assert(SHORT_ZERO_RUN_MAX == 18 && LONG_ZERO_RUN_MAX == 531, "zero runs of 3 to 18 and 20 to 531");
static_assert(CODE_LENGTH_LENGTH_BASE + MAX_CODE_LENGTH == CODE_LENGTH_SYMBOLS - 1,
              "code-length symbols 3..18 are the lengths 1..16");
static_assert(CODE_LENGTH_LONG_ZERO_RUN == CODE_LENGTH_LENGTH_BASE, "symbol 2 is the last run symbol");
