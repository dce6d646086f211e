// Decoding one symbol of a code, shared by the block headers
// (block_header.cpp) and the symbol loop (block_decoder.cpp).
//
// Private to the decoder.
#pragma once

#include "installer/archive.h"
#include "installer/decoder/decoder.h"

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

// A literal/length symbol (0 to 509) from the wide entries (decoder.h), the
// careful way (fill), where the build has them.
template <class Bits> [[gnu::always_inline]] static inline uint16_t decode_wide_literal_length(Bits& in) {
    uint32_t entry = decoder_state.literal_length_wide[in.peek(LITERAL_LENGTH_TABLE_BITS)];
    uint16_t symbol = static_cast<uint16_t>(entry >> ENTRY_VALUE_SHIFT);
    uint8_t length = static_cast<uint8_t>(entry);
    if ((entry & ENTRY_NODE) != 0) {
        symbol = walk_tree<LITERAL_LENGTH_TABLE_BITS>(in.window(), symbol, LITERAL_LENGTH_SYMBOLS);
        length = decoder_state.literal_length_lengths[symbol];
    } else if ((entry & ENTRY_MATCH) != 0) {
        symbol = static_cast<uint16_t>(symbol + MATCH_LENGTH_OFFSET);
    }
    in.fill(length);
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
// 256 bytes of static memory. The distance-slot code's entries hold more:
// see distance_from.

// decoder_state.literal_length_entry_lengths and distance_entry_lengths.

// A distance: a slot code, then for slot k >= 2 the k - 1 low bits of the
// distance: slot 0 is 0, slot 1 is 1, slot k is 2^(k-1) + extra.
//
// The distance-slot table's entries come in two kinds, told apart by
// distance_entry_lengths (the table builder writes both, code_table.cpp):
// - n from 1 to 16, the slot code's length plus its extra bits: then, with
//   those n bits read as one number b (the code above the extra bits), the
//   distance is b - entry - 1, modulo 2^16, and a match's source, distance
//   + 1 bytes back, lies at entry - b from the match. Code v of slot k >= 2
//   reads as v * 2^(k-1) + extra, so the entry is (v - 1) * 2^(k-1) - 1;
//   for slots 0 and 1 it is v - k - 1. Slot code and extra bits are then one
//   take of n bits and one subtraction, with no test on the slot.
// - 0, where n would exceed 16 (the bits a take may consume) or the code has
//   no bits: the entry holds the slot or a tree node, and the slot's code
//   and its extra bits are taken one after the other.

// The second kind: from the entry (a slot or a node) on.
template <class Bits, bool HELD = false>
[[gnu::always_inline]] static inline uint16_t distance_in_two_steps(Bits& in, uint16_t entry) {
    uint16_t slot = entry;
    if (slot >= DISTANCE_SLOT_SYMBOLS) {
        slot = walk_tree<SMALL_CODE_TABLE_BITS>(in.window(), slot, DISTANCE_SLOT_SYMBOLS);
    }
    uint8_t length = decoder_state.small_code_lengths[slot];
    if constexpr (HELD) {
        in.template consume<false>(length);
    } else {
        in.fill(length);
    }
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

template <class Bits> [[gnu::always_inline]] static inline uint16_t distance_from(Bits& in) {
    uint16_t index = in.peek(SMALL_CODE_TABLE_BITS);
    uint16_t entry = decoder_state.small_code_table[index];
    uint8_t folded = decoder_state.distance_entry_lengths[index];
    if (folded != 0) {
        return static_cast<uint16_t>(in.take(folded) - entry - 1);
    }
    return distance_in_two_steps(in, entry);
}
