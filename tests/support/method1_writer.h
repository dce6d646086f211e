// Writes method-1 packed streams for tests, piece by piece, independently of
// the installer: canonical codes are computed here the textbook way, and the
// bytes the stream stands for are kept alongside (`plain`), so a test can
// compare the installer's output with them.
//
// Hand-built damaged streams use the low-level pieces (bits, small_length)
// with a comment per field; valid streams use the block and symbol helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bit_writer.h"

// A canonical prefix code: symbols ordered by length, then by number; the
// first gets the all-zero code, each next one the previous plus one, shifted
// left where the length grows. codes[s] is valid where lengths[s] != 0.
struct TestCode {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
};
TestCode canonical_code(const std::vector<uint8_t>& lengths);

// Complete codes that give every symbol a code.
std::vector<uint8_t> flat_code_length_lengths();     // 19 symbols: 13 of 4 bits, 6 of 5
std::vector<uint8_t> flat_literal_length_lengths();  // 510 symbols: 2 of 8 bits, 508 of 9
std::vector<uint8_t> flat_distance_lengths();        // 13 symbols: 3 of 3 bits, 10 of 4

class Method1Writer {
public:
    BitWriter out;
    std::string plain;  // what the symbols written so far stand for

    // --- Pieces of a block header -----------------------------------------
    Method1Writer& bits(uint32_t value, int width) {
        out.bits(value, width);
        return *this;
    }
    // A length in form A: a 3-bit field, and for 7 and more the unary tail.
    Method1Writer& small_length(int length);
    // Form A: the count, then `lengths`; with `zero_run` >= 0 the 2-bit zero
    // run follows the third length (the caller leaves those zeros out of
    // `lengths` but counts them in `count`). count < 0: lengths.size().
    Method1Writer& form_a(const std::vector<uint8_t>& lengths, int count_width, int zero_run = -1, int count = -1);
    Method1Writer& form_a_single(uint32_t value, int count_width);
    // Form B: the lengths up to the last nonzero one, zeros as runs, written
    // with the code-length code `code_lengths` (which must give codes to the
    // symbols it needs).
    Method1Writer& form_b(const std::vector<uint8_t>& lengths, const TestCode& code_lengths);
    Method1Writer& form_b_single(uint32_t value);

    // --- Whole block headers ----------------------------------------------
    // Block length, the flat code-length code, then the two codes from their
    // lengths. The codes become the ones in force for the symbols below.
    Method1Writer& block(uint16_t symbols, const std::vector<uint8_t>& literal_length_lengths,
                         const std::vector<uint8_t>& distance_lengths);
    // Both codes in the single-value form (the code-length code too).
    Method1Writer& single_value_block(uint16_t symbols, uint16_t literal_length_value, uint16_t distance_value);

    // --- Symbols with the codes in force ------------------------------------
    Method1Writer& literal(uint8_t byte);
    Method1Writer& literals(const std::string& bytes);
    Method1Writer& match(int length, int distance);
    // The code of one symbol (nothing for a single-value code).
    Method1Writer& code(const TestCode& code, int symbol);

    // Records in `plain` what symbols of a single-value code stand for, since
    // they take no bits: `count` of literal_length_value, or of matches.
    void plain_literal(uint8_t byte) { plain += static_cast<char>(byte); }
    void plain_match(int length, int distance);

    std::string bytes() const { return out.bytes(); }

    TestCode literal_length;
    TestCode distance;
    bool literal_length_single = false;
    bool distance_single = false;
};
