// Decode-table builder: canonical prefix codes from code lengths into a
// direct lookup table plus binary tree nodes for the codes that are longer
// than the table's index.
//
// The lengths alone fix the code: symbols take codes in order of length
// and, within one length, of symbol number; the first code is all zeros and
// each next one is the previous plus one, with zeros appended when the
// length grows. A code of length L <= table_bits with value v fills the
// 2^(table_bits - L) entries from v * 2^(table_bits - L) on.
//
// Example, 8-bit table, lengths 2, 1, 2 for symbols 0, 1, 2:
//   symbol 1: code 0    entries   0..127
//   symbol 0: code 10   entries 128..191
//   symbol 2: code 11   entries 192..255
//
// A longer code is reached through the entry of its first table_bits bits,
// which holds a node number (symbol_count or above); its remaining bits are
// followed through tree_left (0) and tree_right (1) down to the symbol.
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

static_assert(TREE_NODE_COUNT == 1019, "510 symbols need at most 509 nodes, numbered from 510");

uint16_t tree_left[TREE_NODE_COUNT];
uint16_t tree_right[TREE_NODE_COUNT];

// ===========================================================================
// Working state of one build
// ===========================================================================
// Shared by every level of the recursion rather than passed along; it is set
// afresh by each build and means nothing between builds.

static int16_t build_symbol_count;
static const uint8_t* build_lengths;
static uint16_t* build_table;
static uint8_t* build_entry_lengths;  // or nullptr

static uint16_t table_size;       // 2^table_bits
static int16_t first_tree_depth;  // table_bits + 1: positions this deep hang off nodes
static int16_t scan_length;       // the length whose symbols are being handed out
static int16_t scan_symbol;       // last symbol examined for scan_length, -1 before the first
static uint16_t entry_step;       // table entries per code of scan_length; 0 below the table
static int16_t position_depth;    // depth of the position being filled = its code length
static uint16_t next_entry;       // next lookup table entry to write
static int16_t next_node;         // next free node number
// For each length, how many of its symbols have not been handed out yet.
// The search for the next symbol of a length then stops at once where none
// is left, rather than running on to the end of the alphabet, and needs no
// test for that end where one is, instead of 510 symbols looked at for
// each of up to 16 lengths (what that cost: docs/performance.md).
static uint16_t symbols_to_hand_out[MAX_CODE_LENGTH + 1];

[[noreturn]] static void bad_table(int check) {
    report_fatal("Bad table (%d)", check);
}

// ===========================================================================
// The walk
// ===========================================================================
// Positions are visited depth first, the 0-half before the 1-half, so in
// increasing order of their bit strings: exactly the order in which the
// canonical code hands out its codes. Each position either receives the next
// symbol of length position_depth or is split into its two halves. Returns
// the symbol or node the position holds; for a split position above the
// table the value is not used.

static uint16_t fill_position() {
    if (scan_length == position_depth) {
        // position_depth, and so scan_length, is at most MAX_CODE_LENGTH here.
        if (symbols_to_hand_out[scan_length] != 0) {
            --symbols_to_hand_out[scan_length];
            do {
                ++scan_symbol;
            } while (build_lengths[scan_symbol] != scan_length);
            uint16_t first = next_entry;
            next_entry = static_cast<uint16_t>(next_entry + entry_step);
            if (next_entry > table_size) {
                bad_table(1);
            }
            // The entry once, then doubled by block copies, and the lengths
            // by one block fill: on DOS a string instruction each, where a
            // loop took six instructions an entry (docs/performance.md). A
            // code longer than the table's index (entry_step 0) has no entry
            // of its own: its symbol goes into a node.
            if (entry_step != 0) {
                build_table[first] = static_cast<uint16_t>(scan_symbol);
                for (uint16_t filled = 1; filled < entry_step; filled = static_cast<uint16_t>(filled * 2)) {
                    __builtin_memcpy(build_table + first + filled, build_table + first, filled * sizeof *build_table);
                }
                if (build_entry_lengths != nullptr) {
                    __builtin_memset(build_entry_lengths + first, scan_length, entry_step);
                }
            }
            return static_cast<uint16_t>(scan_symbol);
        }
        // No symbol of this length is left: this and every later position of
        // this depth is split, and the search moves on to the next length.
        scan_symbol = -1;
        ++scan_length;
        entry_step = static_cast<uint16_t>(entry_step >> 1);
    }

    ++position_depth;
    uint16_t held = 0;
    if (position_depth < first_tree_depth) {
        fill_position();
        fill_position();
    } else {
        if (position_depth > MAX_CODE_LENGTH) {
            bad_table(2);
        }
        int16_t node = next_node++;
        if (!(node < 2 * build_symbol_count - 1)) {
            bad_table(3);
        }
        tree_left[node] = fill_position();
        tree_right[node] = fill_position();
        if (!(next_entry < table_size)) {
            bad_table(4);
        }
        // Split right at the table's depth: the position was one entry.
        if (position_depth == first_tree_depth) {
            build_table[next_entry] = static_cast<uint16_t>(node);
            if (build_entry_lengths != nullptr) {
                build_entry_lengths[next_entry] = 0;
            }
            ++next_entry;
        }
        held = static_cast<uint16_t>(node);
    }
    --position_depth;
    return held;
}

// ===========================================================================
// Entry point
// ===========================================================================

void build_code_table(int16_t symbol_count, const uint8_t* code_lengths, uint16_t table_bits, uint16_t* lookup_table,
                      uint8_t* entry_lengths) {
    build_symbol_count = symbol_count;
    build_lengths = code_lengths;
    build_table = lookup_table;
    build_entry_lengths = entry_lengths;

    table_size = static_cast<uint16_t>(1u << table_bits);
    first_tree_depth = static_cast<int16_t>(table_bits + 1);
    scan_length = 1;
    scan_symbol = -1;
    entry_step = static_cast<uint16_t>(table_size >> 1);
    position_depth = 1;
    next_entry = 0;
    next_node = symbol_count;
    for (uint16_t length = 0; length <= MAX_CODE_LENGTH; ++length) {
        symbols_to_hand_out[length] = 0;
    }
    for (int16_t symbol = 0; symbol < symbol_count; ++symbol) {
        if (code_lengths[symbol] <= MAX_CODE_LENGTH) {
            ++symbols_to_hand_out[code_lengths[symbol]];
        }
    }

    fill_position();  // position 0 of depth 1
    fill_position();  // position 1 of depth 1
    if (next_entry != table_size) {
        bad_table(5);
    }
}
