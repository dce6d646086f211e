// The method-1 decoder: bit input, decode-table builder, block decoder.
//
// One static set of state serves the whole run; only the output window
// belongs to a single member. The three parts, in the order the data flows:
//   bit_input.cpp      archive bytes -> a 16-bit window onto the bit stream
//   code_table.cpp     code lengths  -> lookup table + tree nodes
//   block_header.cpp   block headers -> the codes in force
//   block_decoder.cpp  symbols, matches -> output window
#pragma once

#include "dos/dos.h"
#include "format/method1.h"
#include "installer/archive.h"

// ===========================================================================
// Table sizes
// ===========================================================================
// The format's own constants are in format/method1.h.

enum : uint16_t {
    // A code of n symbols needs at most n - 1 nodes; node numbers start at n.
    TREE_NODE_COUNT = 2 * LITERAL_LENGTH_SYMBOLS - 1,
    // The host indexes its literal/length table by 10 bits: its wide entries
    // then take 4 KiB of the level-1 cache rather than 16, beside the flat
    // buffer, and the few codes longer than that walk the tree. The 16-bit
    // build's table is indexed by 12.
    LITERAL_LENGTH_TABLE_BITS = sizeof(uintptr_t) >= 8 ? 10 : 12,
    SMALL_CODE_TABLE_BITS = 8,
};

// ===========================================================================
// Wide table entries
// ===========================================================================
// Where the word is 64 bits wide (the host), the symbol loop reads one
// 32-bit entry per symbol that holds all it needs, and its careful path the
// same literal/length entries; the 16-bit tables serve the block headers,
// the careful path's distances and the 32-bit loop. The
// 16-bit DOS build has no room for them and keeps the two tables
// (WIDE_ENTRIES is 0 there, and the arrays shrink to one entry).
//
// Literal/length entry:
//   bits 0-7    the code length (0 in a node's entry)
//   bit 8       ENTRY_MATCH: a match; bits 16-31 its length (3 to 256)
//   bit 9       ENTRY_NODE: a code longer than the index; bits 16-31 the node
//   else        a literal; bits 16-31 the byte
// Distance entry:
//   bits 0-7    n, the slot's code length plus its extra bits: consumed in one
//   bits 8-31   (signed) the distance plus one, less the value of the n bits
//               where its extra bits are 0: base + 1 - (code << extra),
//               with base = slot for slots 0 and 1, else 2^(slot - 1);
//               the node where bit 7 (DISTANCE_ENTRY_NODE) is set
// so that the distance plus one is the entry's offset plus the stream's
// next n bits read as one number: the slot code and its extra bits in one
// shift and one add. The offset depends on the code, not on the index's
// bits below it, so the entry is the same in every index the code fills.
enum : uint32_t {
    WIDE_ENTRIES = sizeof(uintptr_t) >= 8 ? 1 : 0,
    ENTRY_MATCH = 0x100,
    ENTRY_NODE = 0x200,
    ENTRY_VALUE_SHIFT = 16,
    DISTANCE_ENTRY_NODE = 0x80,
    DISTANCE_OFFSET_SHIFT = 8,
};

// Which wide table a build fills, if any.
enum WideTable : uint8_t { WIDE_NONE, WIDE_LITERAL_LENGTH, WIDE_DISTANCE };

inline uint32_t wide_literal_length_entry(uint16_t symbol, uint8_t length) {
    return symbol < MATCH_SYMBOL_BASE
               ? static_cast<uint32_t>(symbol) << ENTRY_VALUE_SHIFT | length
               : static_cast<uint32_t>(symbol - MATCH_LENGTH_OFFSET) << ENTRY_VALUE_SHIFT | ENTRY_MATCH | length;
}

// `code`: the slot's code of `length` bits as a number (0 for a code of one
// value, which takes no bits).
inline uint32_t wide_distance_entry(uint16_t slot, uint8_t length, uint16_t code) {
    uint32_t extra = slot < 2 ? 0u : slot - 1u;
    uint32_t base = slot < 2 ? slot : 1u << extra;
    int32_t offset = static_cast<int32_t>(base + 1) - static_cast<int32_t>(static_cast<uint32_t>(code) << extra);
    return static_cast<uint32_t>(offset) << DISTANCE_OFFSET_SHIFT | (length + extra);
}

// ===========================================================================
// The decoder record
// ===========================================================================
// One static record holds the decoder's whole state; the member it reads
// from and writes to is current_member (installer/archive.h).

// The working state of one build_code_table, shared by every level of its
// recursion rather than passed along: set afresh by each build, meaning
// nothing between builds.
struct CodeTableBuild {
    int16_t symbol_count;
    const uint8_t* lengths;
    uint16_t* table;
    uint8_t* entry_lengths;  // or nullptr
    uint32_t* wide;          // the wide table it fills, or nullptr
    WideTable wide_kind;
    uint16_t table_size;       // 2^table_bits
    int16_t first_tree_depth;  // table_bits + 1: positions this deep hang off nodes
    int16_t scan_length;       // the length whose symbols are being handed out
    int16_t scan_symbol;       // last symbol examined for scan_length, -1 before the first
    uint16_t entry_step;       // table entries per code of scan_length; 0 below the table
    int16_t position_depth;    // depth of the position being filled = its code length
    uint16_t next_entry;       // next lookup table entry to write
    int16_t next_node;         // next free node number
    // For each length, how many of its symbols have not been handed out
    // yet: the search for the next symbol of a length stops at once where
    // none is left, rather than running on to the end of the alphabet.
    uint16_t symbols_to_hand_out[MAX_CODE_LENGTH + 1];
};

struct DecoderRecord {
    // Bit input: what the three always hold, between any two calls:
    //   bit_buffer   the next 16 bits of the stream, the next bit in bit 15
    //   spare_byte   the bits of the byte last taken that have not yet entered
    //                bit_buffer, in its top spare_count bits; the rest are zero
    //   spare_count  0 to 8, how many bits of spare_byte are waiting
    // After them come the member's packed bytes not yet taken (packed_left of
    // them), each from bit 7 down, and then zero bits without end. A byte is
    // taken only when one of its bits has to enter bit_buffer.
    //
    // Inside expand_member's symbol loop the same state is held in locals
    // (and read ahead; see held_bits.h); it is handed back here around every
    // block header and when the member is done.
    uint16_t bit_buffer;
    uint8_t spare_byte;
    uint8_t spare_count;

    // Carried from one member to the next: a member whose last block
    // promised more symbols than it needed leaves the rest to the next
    // method-1 member.
    uint16_t block_symbols_left;

    // The window exists only inside expand_member; after a fatal error
    // inside it (which a caller's exit hook may come back from) it is still
    // held here. The window position lives in expand_member's locals alone.
    uint8_t* output_window;
    uint32_t produced_count;  // left behind for the fuzzers' checks

    // The codes in force. small_code_* holds first the code-length code,
    // then (its first 13 entries) the distance-slot code: the code-length
    // code is finished with once the literal/length lengths have been read.
    uint8_t literal_length_lengths[LITERAL_LENGTH_SYMBOLS];
    uint16_t literal_length_table[1u << LITERAL_LENGTH_TABLE_BITS];
    uint8_t small_code_lengths[CODE_LENGTH_SYMBOLS];
    uint16_t small_code_table[1u << SMALL_CODE_TABLE_BITS];
    // Beside every table entry the code length of the symbol in it, 0 where
    // the entry is a node, written by the table builder with the tables. The
    // distance-slot code's entries carry the slot's extra bits as well
    // (symbols.h, distance_from).
    uint8_t literal_length_entry_lengths[1u << LITERAL_LENGTH_TABLE_BITS];
    uint8_t distance_entry_lengths[1u << SMALL_CODE_TABLE_BITS];
    // The same codes as wide entries (see above), filled with them.
    uint32_t literal_length_wide[WIDE_ENTRIES != 0 ? 1u << LITERAL_LENGTH_TABLE_BITS : 1];
    uint32_t distance_wide[WIDE_ENTRIES != 0 ? 1u << SMALL_CODE_TABLE_BITS : 1];

    // Children of node k: tree_left[k] after a 0 bit, tree_right[k] after a
    // 1 bit. A child below the code's symbol count is a symbol, else a node.
    uint16_t tree_left[TREE_NODE_COUNT];
    uint16_t tree_right[TREE_NODE_COUNT];

    CodeTableBuild build;
};

extern DecoderRecord decoder_state;

// ===========================================================================
// Bit input
// ===========================================================================
// The state is decoder_state's bit_buffer, spare_byte and spare_count.

// Resets the state and loads the first 16 bits of the member's packed data.
void start_bit_input();

// Takes whole bytes as fill_bits needs them; out of line, reached at most
// once per fill_bits call.
void fill_bits_refill(uint8_t n);

// Consumes n bits (0 to 17): the top n bits leave bit_buffer and the next n
// bits of the stream enter at its bottom.
inline void fill_bits(uint8_t n) {
    if (n <= decoder_state.spare_count) {
        // All n bits are already waiting in spare_byte. The shifts are of
        // values promoted to int, so n = 0 and n = 8 need no special case.
        decoder_state.spare_count = static_cast<uint8_t>(decoder_state.spare_count - n);
        decoder_state.bit_buffer =
            static_cast<uint16_t>((decoder_state.bit_buffer << n) + (decoder_state.spare_byte >> (8 - n)));
        decoder_state.spare_byte = static_cast<uint8_t>(decoder_state.spare_byte << n);
        return;
    }
    fill_bits_refill(n);
}

// The next n bits (0 to 16) as a number, the first of them the most
// significant; consumes them.
inline uint16_t take_bits(uint8_t n) {
    // Shifting the promoted value by 16 gives 0 for n = 0, as it should.
    uint16_t value = static_cast<uint16_t>(static_cast<uint32_t>(decoder_state.bit_buffer) >> (16 - n));
    fill_bits(n);
    return value;
}

// ===========================================================================
// Decode-table builder
// ===========================================================================

// Fills lookup_table (2^table_bits entries) and the node entries from
// symbol_count to 2 * symbol_count - 2, or ends the run with "Bad table (n)"
// (report_fatal of MEMBER_BAD_TABLE + n - 1).
// Where entry_lengths is given, it receives beside every table entry the
// code length of the symbol in it, 0 where the entry is a node; where
// `wide` names a wide table (and the build has them), it is filled too.
void build_code_table(int16_t symbol_count, const uint8_t* code_lengths, uint16_t table_bits, uint16_t* lookup_table,
                      uint8_t* entry_lengths = nullptr, WideTable wide = WIDE_NONE);
// Where the build has wide entries: whether a literal/length build fills the
// 16-bit table and its entry lengths too. Only the 32-bit word's loop (the
// ring, expand_member_32) reads them; the host's own loop, its careful path
// and decode_literal_length read the wide entries. Each member loop sets it
// for the blocks it reads, so a block begun by one loop is not to be
// continued by the other.
extern bool narrow_literal_length_wanted;

// ===========================================================================
// Block decoder
// ===========================================================================

// Unpacks the current member (current_member.archive at its first packed
// byte, packed_left = packed_size) into current_member.output through
// write_with_crc.
void expand_member();
// The same with the symbol loop's word fixed at 32 bits, the width of the
// 16-bit DOS build's registers, so that the host's tests run that loop too
// (expand_member takes the width of the target's pointers).
void expand_member_32();

// One literal/length symbol (0 to 509), reading a block header first when
// the block is used up.
uint16_t decode_literal_length();
// The distance of a match, 0 to 4095.
uint16_t decode_distance();
// Form A: (19, 5, 3) for the code-length code, (13, 4, -1) for the
// distance-slot code. Builds small_code_table.
void read_small_code(int16_t alphabet_size, int16_t count_width, int16_t zero_run_position,
                     uint8_t* entry_lengths = nullptr, WideTable wide = WIDE_NONE);
// Form B. Builds literal_length_table.
void read_literal_length_code();
// A block's length and its three codes.
void read_block_header();
