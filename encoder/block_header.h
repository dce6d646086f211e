// Block headers: the codes of a block and how they are sent.
//
// After its 16-bit length a block sends three codes: the code-length code
// (form A), the literal/length code (form B, its lengths coded with the
// code-length code) and the distance-slot code (form A). A code with fewer
// than two used symbols goes in the single-value form.
#pragma once

#include "format/method1.h"

#include <cstdint>
#include <vector>

namespace encoder {

// One code as it is sent: either lengths (complete) or a single value.
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;  // canonical codes, unless made without
    bool single = false;
    uint16_t value = 0;
};

// The length-limited code for `frequencies`, or the single-value form.
Code make_code(const uint32_t* frequencies, int size, int limit = MAX_CODE_LENGTH, bool with_codes = true);

// One form B entry: a code-length symbol, and for a zero run its extra bits.
struct ClEntry {
    uint8_t symbol;
    uint16_t extra;  // run length - minimum, for runs
};

struct Header {
    Code cl;                       // the code-length code
    std::vector<ClEntry> entries;  // form B entries (empty for a single value)
    uint64_t bits = 0;             // whole header, block length included
};

// The cheapest header for a block with codes `ll` and `dist`. `thorough`
// also tries zero-run cuts priced by the code-length code in a few rounds.
Header plan_header(const Code& ll, const Code& dist, bool thorough);

// Sends the three codes of a block (all of the header but its length) to
// `sink`, a BitWriter or a BitCounter.
template <typename Sink> void put_codes(Sink* sink, const Header& header, const Code& ll, const Code& dist);

}  // namespace encoder
