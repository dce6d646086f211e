/*
 * Writes method-1 streams bit by bit into `out` and keeps in `plain` the bytes they stand for. A
 * block header call, block or single_value_block, comes first: it sends the code lengths or single
 * values and sets how literal and match write until the next header. The header's symbol count
 * comes from the caller and is not compared with what follows. Asking for a symbol without a code
 * throws std::logic_error.
 */
#include "method1_writer.h"

#include <stdexcept>

// Lengths {2, 1, 3, 3} give symbol 1 the code 0, symbol 0 the code 10, and symbols 2 and 3 the
// codes 110 and 111. Length 0 leaves a symbol without a code.
TestCode canonical_code(const std::vector<uint8_t>& lengths) {
    TestCode code;
    code.lengths = lengths;
    code.codes.assign(lengths.size(), 0);
    uint32_t next = 0;
    int previous_length = 0;
    for (int length = 1; length <= 32; ++length) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != length) continue;
            // The shift takes effect at the first symbol of a new length and spans the whole gap:
            // from length 1 to 3 it is 2. Later symbols of that length shift by 0.
            next <<= (length - previous_length);
            previous_length = length;
            code.codes[s] = next++;
        }
    }
    return code;
}

std::vector<uint8_t> flat_code_length_lengths() {
    // 13/16 + 6/32 = 1, so the code space is filled exactly and no bit pattern is left without a
    // symbol.
    std::vector<uint8_t> lengths(19, 4);
    for (int s = 13; s < 19; ++s) lengths[s] = 5;
    return lengths;
}

std::vector<uint8_t> flat_literal_length_lengths() {
    std::vector<uint8_t> lengths(510, 9);
    lengths[0] = lengths[1] = 8;
    return lengths;
}

std::vector<uint8_t> flat_distance_lengths() {
    std::vector<uint8_t> lengths(13, 4);
    lengths[0] = lengths[1] = lengths[2] = 3;
    return lengths;
}

Method1Writer& Method1Writer::small_length(int length) {
    if (length < 7) {
        out.bits(static_cast<uint32_t>(length), 3);
    } else {
        // Length 9 becomes 111, then 11, then the closing 0.
        out.bits(7, 3).repeat(1, length - 7).bits(0, 1);
    }
    return *this;
}

Method1Writer& Method1Writer::form_a(const std::vector<uint8_t>& lengths, int count_width, int zero_run, int count) {
    out.bits(static_cast<uint32_t>(count < 0 ? static_cast<int>(lengths.size()) : count), count_width);
    for (size_t i = 0; i < lengths.size(); ++i) {
        small_length(lengths[i]);
        if (i == 2 && zero_run >= 0) {
            out.bits(static_cast<uint32_t>(zero_run), 2);
        }
    }
    return *this;
}

Method1Writer& Method1Writer::form_a_single(uint32_t value, int count_width) {
    out.bits(0, count_width).bits(value, count_width);
    return *this;
}

Method1Writer& Method1Writer::form_b(const std::vector<uint8_t>& lengths, const TestCode& code_lengths) {
    int count = static_cast<int>(lengths.size());
    while (count > 0 && lengths[count - 1] == 0) --count;
    // A count of 0 is how the single-value form begins, so an all-zero list cannot be sent here.
    if (count == 0) throw std::logic_error("form_b: no length to send; use form_b_single");
    out.bits(static_cast<uint32_t>(count), 9);
    for (int i = 0; i < count;) {
        if (lengths[i] != 0) {
            // Symbols 0 to 2 stand for zeros, so length L goes out as symbol L + 2.
            code(code_lengths, lengths[i] + 2);
            ++i;
            continue;
        }
        int run = 0;
        while (i + run < count && lengths[i + run] == 0) ++run;
        i += run;
        while (run > 0) {
            if (run >= 20) {
                int take = run > 531 ? 531 : run;
                code(code_lengths, 2);
                out.bits(static_cast<uint32_t>(take - 20), 9);
                run -= take;
            } else if (run >= 3) {
                // A run of 19 fits neither run symbol: 18 zeros go out here and the last one as
                // symbol 0.
                int take = run > 18 ? 18 : run;
                code(code_lengths, 1);
                out.bits(static_cast<uint32_t>(take - 3), 4);
                run -= take;
            } else {
                code(code_lengths, 0);
                run -= 1;
            }
        }
    }
    return *this;
}

Method1Writer& Method1Writer::form_b_single(uint32_t value) {
    out.bits(0, 9).bits(value, 9);
    return *this;
}

Method1Writer& Method1Writer::block(uint16_t symbols, const std::vector<uint8_t>& literal_length_lengths,
                                    const std::vector<uint8_t>& distance_lengths) {
    out.bits(symbols, 16);
    std::vector<uint8_t> code_length_lengths = flat_code_length_lengths();
    // A zero run of 0 still writes the 2-bit field, which this list carries even when nothing is
    // skipped; the distance list below is written without it.
    form_a(code_length_lengths, 5, 0);
    form_b(literal_length_lengths, canonical_code(code_length_lengths));
    int count = static_cast<int>(distance_lengths.size());
    while (count > 0 && distance_lengths[count - 1] == 0) --count;
    if (count == 0) throw std::logic_error("block: no distance length to send");
    form_a(std::vector<uint8_t>(distance_lengths.begin(), distance_lengths.begin() + count), 4);
    literal_length = canonical_code(literal_length_lengths);
    distance = canonical_code(distance_lengths);
    literal_length_single = distance_single = false;
    return *this;
}

Method1Writer& Method1Writer::single_value_block(uint16_t symbols, uint16_t literal_length_value,
                                                 uint16_t distance_value) {
    out.bits(symbols, 16);
    form_a_single(0, 5);
    form_b_single(literal_length_value);
    form_a_single(distance_value, 4);
    // From here literal and match send no code bits, so the caller must pass values that agree
    // with the ones declared above; nothing compares them.
    literal_length_single = distance_single = true;
    return *this;
}

Method1Writer& Method1Writer::code(const TestCode& c, int symbol) {
    if (symbol < 0 || static_cast<size_t>(symbol) >= c.lengths.size() || c.lengths[symbol] == 0) {
        throw std::logic_error("code: symbol without a code");
    }
    out.bits(c.codes[symbol], c.lengths[symbol]);
    return *this;
}

Method1Writer& Method1Writer::literal(uint8_t byte) {
    if (!literal_length_single) code(literal_length, byte);
    plain_literal(byte);
    return *this;
}

Method1Writer& Method1Writer::literals(const std::string& bytes) {
    for (unsigned char c : bytes) literal(c);
    return *this;
}

Method1Writer& Method1Writer::match(int length, int distance_value) {
    if (length < 3 || length > 256 || distance_value < 0 || distance_value > 4095) {
        throw std::logic_error("match: length or distance out of range");
    }
    if (!literal_length_single) code(literal_length, length + 253);
    // The slot is the bit length of the distance: 5 gives slot 3, then 5 - 4 = 1 in 2 bits. These
    // extra bits are sent for a single-value distance code too.
    int slot = 0;
    while (slot < 13 && (1 << slot) <= distance_value) ++slot;
    if (!distance_single) {
        code(distance, slot);
    }
    if (slot >= 2) {
        out.bits(static_cast<uint32_t>(distance_value - (1 << (slot - 1))), slot - 1);
    }
    plain_match(length, distance_value);
    return *this;
}

void Method1Writer::plain_match(int length, int distance_value) {
    // Before the member's first byte the window holds zeros.
    for (int j = 0; j < length; ++j) {
        // Copying byte by byte lets a match read what it has just written: after "ab", distance 1
        // and length 5 add "ababa".
        long from = static_cast<long>(plain.size()) - distance_value - 1;
        plain += from < 0 ? '\0' : plain[static_cast<size_t>(from)];
    }
}
