// The method-1 decoder: bit input, decode-table builder, block decoder.
#pragma once

#include "dos/dos.h"

// ---------------------------------------------------------------------------
// Bit input
// ---------------------------------------------------------------------------

extern uint16_t bit_buffer;
extern uint8_t spare_byte;
extern uint8_t spare_count;

void start_bit_input();
void fill_bits(uint8_t n);
uint16_t take_bits(uint8_t n);

// ---------------------------------------------------------------------------
// Decode-table builder
// ---------------------------------------------------------------------------

enum : uint16_t { TREE_NODE_COUNT = 2 * 510 - 1 };
extern uint16_t tree_left[TREE_NODE_COUNT];
extern uint16_t tree_right[TREE_NODE_COUNT];

void build_code_table(int16_t symbol_count, const uint8_t* code_lengths, uint16_t table_bits,
                      uint16_t* lookup_table);

// ---------------------------------------------------------------------------
// Block decoder
// ---------------------------------------------------------------------------

extern uint16_t block_symbols_left;

// Unpacks the current member (archive_stream at its first packed byte,
// packed_left = packed_size) into output_stream through write_with_crc.
void expand_member();
