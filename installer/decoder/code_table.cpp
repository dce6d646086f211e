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

// The working state of one build (decoder.h), shared by every level of the
// recursion.
static CodeTableBuild& build = decoder_state.build;

// On the host, the code's symbols in the order they take their codes (by
// length, then by number), sorted at the start of each build, and the next
// to hand out: the scan for the next symbol of a length ran over most of
// the alphabet once for every length in use. The 16-bit DOS build keeps the
// scan, which needs no memory of its own (the arrays shrink to one entry).
static uint16_t symbols_in_code_order[WIDE_ENTRIES != 0 ? LITERAL_LENGTH_SYMBOLS : 1];
static uint16_t next_in_code_order;

bool narrow_literal_length_wanted = true;

// Whether this build fills the 16-bit table and the entry lengths.
static bool fills_narrow() {
    return WIDE_ENTRIES == 0 || build.wide_kind != WIDE_LITERAL_LENGTH || narrow_literal_length_wanted;
}

[[noreturn]] static void bad_table(int check) {
    report_fatal(static_cast<MemberResult>(MEMBER_BAD_TABLE + check - 1));
}

// ===========================================================================
// Wide entries (decoder.h), on the host
// ===========================================================================

// `first`: the first table entry of the code, whose bits above the code's
// length are the code itself.
static uint32_t wide_entry(uint16_t symbol, uint8_t length, uint16_t first) {
    return build.wide_kind == WIDE_DISTANCE
               ? wide_distance_entry(symbol, length, static_cast<uint16_t>(first / build.entry_step))
               : wide_literal_length_entry(symbol, length);
}

// The entry once, then doubled by block copies, as for the 16-bit table.
static void fill_wide(uint16_t first, uint32_t entry) {
    build.wide[first] = entry;
    for (uint16_t filled = 1; filled < build.entry_step; filled = static_cast<uint16_t>(filled * 2)) {
        __builtin_memcpy(build.wide + first + filled, build.wide + first, filled * sizeof *build.wide);
    }
}

// ===========================================================================
// Distance-slot entries with their extra bits (symbols.h, distance_from)
// ===========================================================================

// The entries of a slot whose code, from `first` on, fits the table: the
// code's length plus the slot's extra bits, and the entry from which those
// bits, read as one number, give the distance; where they come to more than
// 16 bits, length 0 and the slot itself.
static void fold_extra_bits(uint16_t first, uint16_t& entry, uint8_t& entry_length) {
    uint16_t slot = entry;
    uint16_t extra = slot < 2 ? 0 : static_cast<uint16_t>(slot - 1);
    uint16_t bits = static_cast<uint16_t>(entry_length + extra);
    if (bits > 16) {
        entry_length = 0;
        return;
    }
    // The code's value: entry_step (2^(table bits - length)) entries each.
    uint16_t code = static_cast<uint16_t>(first >> __builtin_ctz(build.entry_step));
    entry = slot < 2 ? static_cast<uint16_t>(code - slot - 1) : static_cast<uint16_t>(((code - 1u) << extra) - 1);
    entry_length = static_cast<uint8_t>(bits);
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
    if (build.scan_length == build.position_depth) {
        // position_depth, and so scan_length, is at most MAX_CODE_LENGTH here.
        if (build.symbols_to_hand_out[build.scan_length] != 0) {
            --build.symbols_to_hand_out[build.scan_length];
            if constexpr (WIDE_ENTRIES != 0) {
                build.scan_symbol = static_cast<int16_t>(symbols_in_code_order[next_in_code_order++]);
            } else {
                do {
                    ++build.scan_symbol;
                } while (build.lengths[build.scan_symbol] != build.scan_length);
            }
            uint16_t first = build.next_entry;
            build.next_entry = static_cast<uint16_t>(build.next_entry + build.entry_step);
            if (build.next_entry > build.table_size) {
                bad_table(1);
            }
            // The entry once, then doubled by block copies, and the lengths
            // by one block fill: on DOS each is one string instruction
            // rather than a loop over the entries. A code longer than the table's index (entry_step 0) has no entry
            // of its own: its symbol goes into a node.
            if (build.entry_step != 0) {
                uint16_t entry = static_cast<uint16_t>(build.scan_symbol);
                uint8_t entry_length = static_cast<uint8_t>(build.scan_length);
                if (build.wide_kind == WIDE_DISTANCE) {
                    fold_extra_bits(first, entry, entry_length);
                }
                if (fills_narrow()) {
                    build.table[first] = entry;
                    for (uint16_t filled = 1; filled < build.entry_step; filled = static_cast<uint16_t>(filled * 2)) {
                        __builtin_memcpy(build.table + first + filled, build.table + first,
                                         filled * sizeof *build.table);
                    }
                    if (build.entry_lengths != nullptr) {
                        __builtin_memset(build.entry_lengths + first, entry_length, build.entry_step);
                    }
                }
                if (WIDE_ENTRIES != 0 && build.wide != nullptr) {
                    fill_wide(first, wide_entry(static_cast<uint16_t>(build.scan_symbol),
                                                static_cast<uint8_t>(build.scan_length), first));
                }
            }
            return static_cast<uint16_t>(build.scan_symbol);
        }
        // No symbol of this length is left: this and every later position of
        // this depth is split, and the search moves on to the next length.
        build.scan_symbol = -1;
        ++build.scan_length;
        build.entry_step = static_cast<uint16_t>(build.entry_step >> 1);
    }

    ++build.position_depth;
    uint16_t held = 0;
    if (build.position_depth < build.first_tree_depth) {
        fill_position();
        fill_position();
    } else {
        if (build.position_depth > MAX_CODE_LENGTH) {
            bad_table(2);
        }
        int16_t node = build.next_node++;
        if (!(node < 2 * build.symbol_count - 1)) {
            bad_table(3);
        }
        decoder_state.tree_left[node] = fill_position();
        decoder_state.tree_right[node] = fill_position();
        if (!(build.next_entry < build.table_size)) {
            bad_table(4);
        }
        // Split right at the table's depth: the position was one entry.
        if (build.position_depth == build.first_tree_depth) {
            if (fills_narrow()) {
                build.table[build.next_entry] = static_cast<uint16_t>(node);
                if (build.entry_lengths != nullptr) {
                    build.entry_lengths[build.next_entry] = 0;
                }
            }
            if (WIDE_ENTRIES != 0 && build.wide != nullptr) {
                build.wide[build.next_entry] =
                    build.wide_kind == WIDE_DISTANCE
                        ? static_cast<uint32_t>(node) << DISTANCE_OFFSET_SHIFT | DISTANCE_ENTRY_NODE
                        : static_cast<uint32_t>(node) << ENTRY_VALUE_SHIFT | ENTRY_NODE;
            }
            ++build.next_entry;
        }
        held = static_cast<uint16_t>(node);
    }
    --build.position_depth;
    return held;
}

// ===========================================================================
// Entry point
// ===========================================================================

void build_code_table(int16_t symbol_count, const uint8_t* code_lengths, uint16_t table_bits, uint16_t* lookup_table,
                      uint8_t* entry_lengths, WideTable wide) {
    build.symbol_count = symbol_count;
    build.wide_kind = wide;
    build.wide = WIDE_ENTRIES == 0 || wide == WIDE_NONE ? nullptr
                 : wide == WIDE_DISTANCE                ? decoder_state.distance_wide
                                                        : decoder_state.literal_length_wide;
    build.lengths = code_lengths;
    build.table = lookup_table;
    build.entry_lengths = entry_lengths;

    build.table_size = static_cast<uint16_t>(1u << table_bits);
    build.first_tree_depth = static_cast<int16_t>(table_bits + 1);
    build.scan_length = 1;
    build.scan_symbol = -1;
    build.entry_step = static_cast<uint16_t>(build.table_size >> 1);
    build.position_depth = 1;
    build.next_entry = 0;
    build.next_node = symbol_count;
    for (uint16_t length = 0; length <= MAX_CODE_LENGTH; ++length) {
        build.symbols_to_hand_out[length] = 0;
    }
    for (int16_t symbol = 0; symbol < symbol_count; ++symbol) {
        if (code_lengths[symbol] <= MAX_CODE_LENGTH) {
            ++build.symbols_to_hand_out[code_lengths[symbol]];
        }
    }

    if constexpr (WIDE_ENTRIES != 0) {
        // Where each length's symbols begin in the code's order.
        uint16_t first_of[MAX_CODE_LENGTH + 1];
        uint16_t next = 0;
        for (uint16_t length = 1; length <= MAX_CODE_LENGTH; ++length) {
            first_of[length] = next;
            next = static_cast<uint16_t>(next + build.symbols_to_hand_out[length]);
        }
        for (int16_t symbol = 0; symbol < symbol_count; ++symbol) {
            uint8_t length = code_lengths[symbol];
            if (length != 0 && length <= MAX_CODE_LENGTH) {
                symbols_in_code_order[first_of[length]++] = static_cast<uint16_t>(symbol);
            }
        }
        next_in_code_order = 0;
    }
    fill_position();  // position 0 of depth 1
    fill_position();  // position 1 of depth 1
    if (build.next_entry != build.table_size) {
        bad_table(5);
    }
}
