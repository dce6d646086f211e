// The method-1 encoder: LZ77 over the installer's 4096-byte window, coded
// with canonical Huffman codes sent at the head of every block. This header
// is its entry point, for the code outside encoder/; the parts below it
// include one another, never this one.
//
// Whatever the level, the stream it writes decodes with the installer's own
// decoder: every code sent as lengths is complete and at most 16 bits long,
// a code with one used symbol goes in the single-value form, every block
// length is the true number of symbols in the block, and the last symbol of
// the last block completes the member exactly.
//
// The encoder's parts, in the order the data flows:
//   levels.{h,cpp}        the levels, and what each spends its time on
//   match_finder.h        hash chains: the longest match, or every match
//   parse.{h,cpp}         greedy, lazy and near-optimal parses of a segment
//   block_split.{h,cpp}   block prices and where blocks end
//   block_header.{h,cpp}  the codes of a block, planned and sent
//   huffman.{h,cpp}       length-limited code lengths and canonical codes
//   block_writer.{h,cpp}  the blocks of a parse, written
//   tokens.h, bit_sink.h  symbols and histograms; bit writer and counter
//   encoder.cpp           these entry points: segments in, blocks out
// The format's constants come from format/method1.h, which the
// installer's decoder reads too. The encoder reads and writes memory only:
// no files, no processes, nothing of the host backend.
#pragma once

#include "encoder/levels.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace encoder {

// The packed data of a method-1 member holding `data`, at `level` 1 to 9.
// Empty input gives empty packed data (no block). `progress`, when given, is
// told how many input bytes are done after every segment of the parse.
using Progress = std::function<void(size_t bytes_done)>;
std::vector<uint8_t> compress(const uint8_t* data, size_t size, int level, const Progress& progress = {});

// Compresses one member brought in consecutive parts, so that memory stays
// bounded by one segment of the parse whatever the member's size: the packed
// bytes of each part come out as soon as it is parsed. What comes out, all
// parts together, is byte for byte what `compress` gives for the whole.
class MemberCompressor {
public:
    explicit MemberCompressor(int level);
    ~MemberCompressor();
    MemberCompressor(const MemberCompressor&) = delete;
    MemberCompressor& operator=(const MemberCompressor&) = delete;

    // The size every part but the last must have: the level's segment.
    size_t part_size() const;
    // Parses the next part and appends the packed bytes completed so far to
    // *packed. A part shorter than part_size() must be the last.
    void add(const uint8_t* data, size_t size, std::vector<uint8_t>* packed);
    // Appends the member's last packed bytes.
    void finish(std::vector<uint8_t>* packed);

private:
    struct State;
    State* state_;
};

// Whether a member of `size` bytes that packs into `packed_size` goes into
// the archive stored instead: whenever packing does not make it smaller, so
// that no member takes more room than its own bytes.
inline bool stored_instead(uint64_t packed_size, uint64_t size) {
    return packed_size >= size;
}

}  // namespace encoder
