// The method-1 encoder: LZ77 over the installer's 4096-byte window, coded
// with canonical Huffman codes sent at the head of every block.
//
// Whatever the level, the stream it writes decodes with the installer's own
// decoder: every code sent as lengths is complete and at most 16 bits long,
// a code with one used symbol goes in the single-value form, every block
// length is the true number of symbols in the block, and the last symbol of
// the last block completes the member exactly.
//
// The encoder's parts, in the order the data flows:
//   levels.{h,cpp}        what each level spends its time on
//   match_finder.h        hash chains: the longest match, or every match
//   parse.{h,cpp}         greedy, lazy and near-optimal parses of a segment
//   block_split.{h,cpp}   block prices and where blocks end
//   block_header.{h,cpp}  the codes of a block, planned and sent
//   tokens.h, bit_sink.h  symbols and histograms; bit writer and counter
//   encoder.cpp           these entry points: segments in, blocks out
// The format's constants come from installer/decoder/format.h, which the
// installer's decoder reads too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace packer {

enum : int {
    LEVEL_STORE = 0,
    LEVEL_FASTEST = 1,
    LEVEL_DEFAULT = 9,
    LEVEL_SMALLEST = 9,
};

// Symbols of a parse: a literal (symbol 0..255) or a match (symbol 256..509,
// length symbol - 253) with its distance (0..4095, meaning distance + 1
// bytes back).
struct Token {
    uint16_t symbol;
    uint16_t distance;
};

// The packed data of a method-1 member holding `data`, at `level` 1 to 9.
// Empty input gives empty packed data (no block). `progress`, when given, is
// told how many input bytes are done after every segment of the parse.
using Progress = std::function<void(size_t bytes_done)>;
std::vector<uint8_t> compress(const uint8_t* data, size_t size, int level, const Progress& progress = {});

// The parse that `compress` codes at `level`, and where its blocks end
// (token indices, the last one tokens.size()). For tests and tuning.
struct Parse {
    std::vector<Token> tokens;
    std::vector<size_t> block_ends;
};
Parse parse_member(const uint8_t* data, size_t size, int level, const Progress& progress = {});

// Codes a parse into packed data. `block_ends` may be empty (one block, or
// several where one would exceed the largest block).
std::vector<uint8_t> encode_parse(const Parse& parse);

}  // namespace packer
