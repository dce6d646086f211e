// Block decoder and output window: unpacks a method-1 member.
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
// produced, between two symbols.
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "installer/decoder/held_bits.h"

static_assert(LITERAL_LENGTH_SYMBOLS - MATCH_SYMBOL_BASE == 254, "match symbols for lengths 3 to 256");
static_assert(LITERAL_LENGTH_SYMBOLS - 1 - MATCH_LENGTH_OFFSET == 256, "the longest match is 256 bytes");
static_assert(MATCH_SYMBOL_BASE - MATCH_LENGTH_OFFSET == 3, "the shortest match is 3 bytes");
static_assert(static_cast<uint32_t>(WINDOW_SIZE) == static_cast<uint32_t>(COPY_CHUNK),
              "the window is also the output buffer, written in whole chunks");
static_assert((1u << (DISTANCE_SLOT_SYMBOLS - 2)) * 2 == WINDOW_SIZE,
              "slot 12 reaches 4095, the far end of the window");
static_assert((1u << LITERAL_LENGTH_COUNT_BITS) - 1 >= LITERAL_LENGTH_SYMBOLS,
              "a 9-bit single value can name every symbol");
static_assert((1u << DISTANCE_SLOT_COUNT_BITS) - 1 <= CODE_LENGTH_SYMBOLS,
              "every distance-slot count fits the shared length array");

// ===========================================================================
// State
// ===========================================================================

DecoderRecord decoder_state;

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
// Decoding one symbol of a code
// ===========================================================================
// The top table_bits bits of bit_buffer index the table. An entry at or
// above the alphabet size is a node: the bits just below the index pick
// tree_right (1) or tree_left (0), one bit per step. A code is at most 16
// bits, so every bit a walk needs is already in bit_buffer. Then the whole
// code is consumed.
//
// `Bits` is the bit input seen either through its own variables
// (SharedBits, for the block headers) or through copies held in locals
// (HeldBits, for the symbol loop of expand_member).

struct SharedBits {
    uint16_t window() const { return decoder_state.bit_buffer; }
    uint16_t peek(uint8_t k) const { return static_cast<uint16_t>(decoder_state.bit_buffer >> (16 - k)); }
    void fill(uint8_t n) { fill_bits(n); }
    uint16_t take(uint8_t n) { return take_bits(n); }
};

// From the node in a table entry down to the symbol, by the bits of `window`
// below the table's index.
template <uint16_t TABLE_BITS>
[[gnu::always_inline]] static inline uint16_t walk_tree(uint16_t window, uint16_t node, uint16_t alphabet_size) {
    uint16_t mask = static_cast<uint16_t>(1u << (15 - TABLE_BITS));
    do {
        node = (window & mask) != 0 ? decoder_state.tree_right[node] : decoder_state.tree_left[node];
        mask = static_cast<uint16_t>(mask >> 1);
    } while (node >= alphabet_size);
    return node;
}

// Kept inline by force, as the bit input's own steps are (held_bits.h): a
// call would put the held state in memory.
//
// `entry_lengths`, where given, holds for every table entry the length of
// the symbol in it (see below), so that the length is read in the same step
// as the entry rather than after it.
//
// `HELD`: the symbol is within reach (HeldBits::symbols_in_reach, reach()),
// so the code is consumed with no test for more input. `REACH_FIRST`: the
// word is read ahead (reach()) between the lookup and the consumption, so
// that the read does not lie between one lookup and the next: the index of
// the next lookup then depends on the entry's length alone. The bits the
// read adds all lie below the 16 already held, which the lookup and any
// walk use. Read at the top of the loop instead, before the lookup, the
// word's bits pass through the OR into the next index: one step more on
// the path from one literal to the next.
//
// The test for a tree node comes before the test for a literal. The fast
// path of expand_member's symbol loop does not use this: it tests for a
// literal first, in a loop of its own.
template <uint16_t TABLE_BITS, class Bits, bool HELD = false, bool REACH_FIRST = false>
[[gnu::always_inline]] static inline uint16_t decode_symbol(Bits& in, const uint16_t* table, const uint8_t* lengths,
                                                            uint16_t alphabet_size,
                                                            const uint8_t* entry_lengths = nullptr) {
    uint16_t index = in.peek(TABLE_BITS);
    uint16_t symbol = table[index];
    uint8_t length = entry_lengths != nullptr ? entry_lengths[index] : 0;
    if (symbol >= alphabet_size) {
        symbol = walk_tree<TABLE_BITS>(in.window(), symbol, alphabet_size);
        length = lengths[symbol];
    } else if (entry_lengths == nullptr) {
        length = lengths[symbol];
    }
    if constexpr (HELD) {
        in.template consume<REACH_FIRST>(length);
    } else {
        in.fill(length);
    }
    return symbol;
}

// ---------------------------------------------------------------------------
// Code lengths by table entry, for the symbol loop
// ---------------------------------------------------------------------------
// Written by the table builder beside the lookup tables, once per block
// header (rather than in a pass of their own over the entries): the length
// of the symbol that each entry holds, 0 where the entry is a node (the
// walk then looks the length up by symbol). Reading the entry's length
// beside the entry takes one dependent load off every symbol, for 4 KB +
// 256 bytes of static memory.

// decoder_state.literal_length_entry_lengths and distance_entry_lengths.

// A slot code, then for slot k >= 2 the k - 1 low bits of the distance:
// slot 0 is 0, slot 1 is 1, slot k is 2^(k-1) + extra. Slots 0 and 1 take
// a branch of their own: they have no extra bits to take.
template <class Bits, bool HELD = false>
[[gnu::always_inline]] static inline uint16_t distance_from(Bits& in, const uint8_t* entry_lengths = nullptr) {
    uint16_t slot = decode_symbol<SMALL_CODE_TABLE_BITS, Bits, HELD>(
        in, decoder_state.small_code_table, decoder_state.small_code_lengths, DISTANCE_SLOT_SYMBOLS, entry_lengths);
    // Slots 0 and 1 are the distances 0 and 1, with no extra bits.
    if (slot < 2) {
        return slot;
    }
    if constexpr (HELD) {
        return in.take_under_one(static_cast<uint8_t>(slot - 1));
    } else {
        uint16_t base = static_cast<uint16_t>(1u << (slot - 1));
        return static_cast<uint16_t>(in.take(static_cast<uint8_t>(slot - 1)) + base);
    }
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
void read_small_code(int16_t alphabet_size, int16_t count_width, int16_t zero_run_position, uint8_t* entry_lengths) {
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
                     decoder_state.small_code_table, entry_lengths);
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
                     decoder_state.literal_length_table, decoder_state.literal_length_entry_lengths);
}

static void read_block_header() {
    decoder_state.block_symbols_left = take_bits(16);
    read_small_code(CODE_LENGTH_SYMBOLS, CODE_LENGTH_COUNT_BITS, CODE_LENGTH_ZERO_RUN_AT);
    read_literal_length_code();
    read_small_code(DISTANCE_SLOT_SYMBOLS, DISTANCE_SLOT_COUNT_BITS, -1, decoder_state.distance_entry_lengths);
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
    return decode_symbol<LITERAL_LENGTH_TABLE_BITS>(in, decoder_state.literal_length_table,
                                                    decoder_state.literal_length_lengths, LITERAL_LENGTH_SYMBOLS);
}

uint16_t decode_distance() {
    SharedBits in;
    return distance_from(in);
}

// ===========================================================================
// A member
// ===========================================================================
// The window is 4096 bytes, circular, and also the output buffer: each time
// it fills it is written whole (the dot first), and its bytes stay for later
// matches to copy from across the wrap.
//
// The loop keeps the bit input, the block count and the window position in
// locals and hands them back to the shared state around every block header
// and at the end, so between members the state is exactly what the one-call
// operations would have left.

// ---------------------------------------------------------------------------
// Match copies
// ---------------------------------------------------------------------------
// A match that neither wraps nor fills the window, copied so that the
// result is that of the byte-by-byte copy:
// - The two ends a group or more apart (the source behind, or ahead in the
//   part of the window not yet overwritten): groups, each read whole before
//   it is written, and everything a group reads is already final when it is
//   read. The last group ends at the end of the match and may overlap the
//   one before it, which rewrites bytes with the values they already hold.
//   A match shorter than a group (3 at the least) takes two overlapping
//   4-byte halves of an 8-byte group, or single bytes.
// - Distance 0: one byte repeated, filled in groups.
// - Other close sources repeat a short pattern: byte by byte.
// A group is a word of the target's width (8 bytes on the host, 4 on DOS),
// loaded whole and stored whole.
//
// Left out on purpose: copying whole groups past the end of the match and
// letting later output overwrite the excess. The bytes just past the match
// are the oldest in the window, which a distance of 4088 or more still
// reads.

// One group: `Group` bytes, read whole before they are written.
template <class Group> [[gnu::always_inline]] static inline void copy_group(uint8_t* to, const uint8_t* from) {
    Group group;
    __builtin_memcpy(&group, from, sizeof group);
    __builtin_memcpy(to, &group, sizeof group);
}

// Groups of a Word: 8 bytes on the host, 4 on the 16-bit DOS build.
template <class Word>
[[gnu::always_inline]] static inline void copy_within_window(uint8_t* to, const uint8_t* from, uint16_t length) {
    enum : uint16_t { GROUP = sizeof(Word) };
    uint16_t gap = static_cast<uint16_t>(from < to ? to - from : from - to);
    if constexpr (GROUP < 8) {
        // Where the two do not overlap, the target's own block copy: one
        // string instruction on DOS.
        if (gap >= length) {
            __builtin_memcpy(to, from, length);
            return;
        }
    }
    if (gap >= GROUP) {
        if (length >= GROUP) {
            uint16_t j = 0;
            for (; j + GROUP < length; j = static_cast<uint16_t>(j + GROUP)) {
                copy_group<Word>(to + j, from + j);
            }
            copy_group<Word>(to + length - GROUP, from + length - GROUP);
        } else if (GROUP > 4 && length >= 4) {
            // Shorter than the gap: source and destination do not overlap,
            // so two overlapping halves do.
            copy_group<uint32_t>(to, from);
            copy_group<uint32_t>(to + length - 4, from + length - 4);
        } else {
            for (uint16_t j = 0; j < length; ++j) {
                to[j] = from[j];
            }
        }
        return;
    }
    if (from + 1 == to && length >= GROUP) {
        // Distance 0: the byte in every byte of a word.
        Word group = static_cast<Word>(*from * (~static_cast<Word>(0) / 0xFF));
        uint16_t j = 0;
        for (; j + GROUP < length; j = static_cast<uint16_t>(j + GROUP)) {
            __builtin_memcpy(to + j, &group, sizeof group);
        }
        __builtin_memcpy(to + length - GROUP, &group, sizeof group);
        return;
    }
    for (uint16_t j = 0; j < length; ++j) {
        to[j] = from[j];
    }
}

// ---------------------------------------------------------------------------
// The symbol loop
// ---------------------------------------------------------------------------

static void write_full_window() {
    show_progress();
    write_with_crc(decoder_state.output_window, WINDOW_SIZE, &current_member.output);
}

// The copy as the format states it: front to back, one byte at a time, so a
// match whose distance is below its length repeats the bytes it has just
// written, and distance 4095 reads each entry just before overwriting it;
// the window is written out wherever it fills. Returns the new position.
static uint16_t copy_match_carefully(uint8_t* window, uint16_t position, uint16_t source, uint16_t length) {
    for (uint16_t j = 0; j < length; ++j) {
        window[position] = window[(source + j) & WINDOW_MASK];
        if (++position == WINDOW_SIZE) {
            write_full_window();
            position = 0;
        }
    }
    return position;
}

// One function of some 170 lines, on purpose: the bit input, the window
// position and the counts stay in registers from one symbol to the next
// only while the fast path, the careful path and the block headers share
// one frame; split into functions, they would pass through memory on every
// call (and on DOS, through the stack).
template <class Word> static void expand_member_with() {
    decoder_state.output_window = static_cast<uint8_t*>(dos_allocate(WINDOW_SIZE));
    if (decoder_state.output_window == nullptr) {
        report_fatal(MEMBER_OUT_OF_MEMORY);
    }
    // A match that reaches back before the member's first byte copies zeros,
    // not whatever the memory held before.
    memory_fill(decoder_state.output_window, 0, WINDOW_SIZE);
    start_bit_input();
    decoder_state.produced_count = 0;

    uint8_t* const window = decoder_state.output_window;
    const uint32_t size = current_member.unpacked_size;
    uint32_t produced = 0;
    uint16_t position = 0;
    // Carried over from the member before: nothing resets it.
    uint16_t symbols_left = decoder_state.block_symbols_left;
    typedef typename HeldBitsFor<Word>::Type Held;
    Held in;
    in.load();

    // The size is tested only between symbols, so a last match is copied and
    // written whole even where it runs past unpacked_size.
    while (produced < size) {
        // The common case first: symbols left in the block and within reach
        // of the bytes that may be read ahead. Then the one test per literal
        // is a bound on the window position, which stands for the window's
        // end, both counts and the size: each symbol moves the position on
        // by at least one, so a bound no further than `budget` bytes on also
        // bounds the number of symbols; and position and produced advance
        // together, so the bound stops the run while produced is still
        // below the size. A match tests the window's end itself: one that
        // would run past it ends the run and is copied the careful way.
        // Where no symbol is within reach (near the end of the packed data
        // or of the stream's buffer) the careful path below takes the bytes.
        if (symbols_left != 0) {
            uint16_t reach = in.symbols_in_reach();
            uint16_t budget = symbols_left < reach ? symbols_left : reach;
            if (budget == 0) {
                goto one_symbol;
            }
            uint32_t to_go = size - produced;
            uint32_t end = WINDOW_SIZE;
            if (to_go < end - position) {
                end = position + to_go;
            }
            if (budget < end - position) {
                end = static_cast<uint32_t>(position) + budget;
            }
            // The literal path needs nothing but the bit input and `to`, a
            // negative offset from the bound, so that GCC keeps the bound in
            // a register: a literal then needs no load from the frame.
            uint8_t* bound = window + end;
            // Hides from GCC that the bound is the window plus `end`, which
            // it would otherwise recompute from the two on every literal,
            // one of them out of the stack frame.
            asm("" : "+r"(bound));
            int32_t to = static_cast<int32_t>(position) - static_cast<int32_t>(end);
            // The symbols decoded follow from the bytes: one each, plus the
            // bytes of the matches beyond their first.
            uint32_t beyond_first = 0;
            uint32_t crossing_length = 0;
            uint32_t crossing_source = 0;
            do {
                // Literals in a loop of their own, tested before any tree
                // walk, ending where `to` reaches the bound: a literal then
                // has one compare and one loop branch, with no jump to the
                // test shared with the matches. `to` is below zero and grows
                // by one, so "reaches 0" is the bound.
                uint16_t symbol;
                uint8_t code_length;
                for (;;) {
                    uint16_t index = in.peek(LITERAL_LENGTH_TABLE_BITS);
                    symbol = decoder_state.literal_length_table[index];
                    code_length = decoder_state.literal_length_entry_lengths[index];
                    if (symbol >= MATCH_SYMBOL_BASE) {
                        if (symbol < LITERAL_LENGTH_SYMBOLS) {
                            break;
                        }
                        // A node: a code longer than the table's index, which
                        // may be a literal's as well as a match's.
                        symbol = walk_tree<LITERAL_LENGTH_TABLE_BITS>(in.window(), symbol, LITERAL_LENGTH_SYMBOLS);
                        code_length = decoder_state.literal_length_lengths[symbol];
                        if (symbol >= MATCH_SYMBOL_BASE) {
                            break;
                        }
                    }
                    in.template consume<true>(code_length);
                    bound[to] = static_cast<uint8_t>(symbol);
                    if (++to == 0) {
                        goto run_done;
                    }
                }
                in.template consume<true>(code_length);
                uint32_t at = end + static_cast<uint32_t>(to);
                uint32_t length = symbol - MATCH_LENGTH_OFFSET;
                uint32_t distance = distance_from<Held, true>(in, decoder_state.distance_entry_lengths);
                uint32_t source = (at - distance - 1) & WINDOW_MASK;
                if (at + length > WINDOW_SIZE) [[unlikely]] {
                    crossing_length = length;
                    crossing_source = source;
                    break;
                }
                if (source + length <= WINDOW_SIZE) {
                    copy_within_window<Word>(window + at, window + source, static_cast<uint16_t>(length));
                } else {
                    // The source wraps; the destination cannot.
                    for (uint32_t j = 0; j < length; ++j) {
                        window[at + j] = window[(source + j) & WINDOW_MASK];
                    }
                }
                to += static_cast<int32_t>(length);
                beyond_first += length - 1;
            } while (to < 0);
        run_done:
            uint32_t at = end + static_cast<uint32_t>(to);
            uint32_t bytes = at - position;
            symbols_left = static_cast<uint16_t>(symbols_left - (bytes - beyond_first));
            produced += bytes;
            if (crossing_length != 0) {
                --symbols_left;
                produced += crossing_length;
                position =
                    copy_match_carefully(window, static_cast<uint16_t>(at), static_cast<uint16_t>(crossing_source),
                                         static_cast<uint16_t>(crossing_length));
            } else if (at == WINDOW_SIZE) {
                write_full_window();
                position = 0;
            } else {
                position = static_cast<uint16_t>(at);
            }
            continue;
        }
    one_symbol:

        // One symbol the careful way: a block header first where one is due,
        // and the window written out wherever it fills.
        if (symbols_left == 0) {
            in.store();
            read_block_header();
            in.load();
            symbols_left = decoder_state.block_symbols_left;
        }
        // A block length of 0 wraps to 65535 here: 65,536 symbols in all.
        --symbols_left;
        uint16_t symbol = decode_symbol<LITERAL_LENGTH_TABLE_BITS>(
            in, decoder_state.literal_length_table, decoder_state.literal_length_lengths, LITERAL_LENGTH_SYMBOLS,
            decoder_state.literal_length_entry_lengths);
        if (symbol < MATCH_SYMBOL_BASE) {
            window[position] = static_cast<uint8_t>(symbol);
            ++produced;
            if (++position == WINDOW_SIZE) {
                write_full_window();
                position = 0;
            }
            continue;
        }

        uint16_t length = static_cast<uint16_t>(symbol - MATCH_LENGTH_OFFSET);
        produced += length;
        uint16_t distance = distance_from(in, decoder_state.distance_entry_lengths);
        uint16_t source = static_cast<uint16_t>((position - distance - 1) & WINDOW_MASK);
        position = copy_match_carefully(window, position, source, length);
    }
    in.store();
    decoder_state.block_symbols_left = symbols_left;
    decoder_state.produced_count = produced;

    if (position != 0) {
        write_with_crc(window, position, &current_member.output);
        show_progress();
    }
    dos_release(decoder_state.output_window);
    decoder_state.output_window = nullptr;
}

void expand_member() {
    expand_member_with<uintptr_t>();
}

void expand_member_32() {
    expand_member_with<uint32_t>();
}
