// build_code_table on arbitrary length arrays, checked against the canonical
// code worked out independently here.
//
// Input: byte 0 picks the symbol count's high bit and table_bits, byte 1 the
// rest of the symbol count (1 to 510); every following byte is one code
// length (0 to 31, so lengths past 16 occur too).
//
// What must hold:
//   - lengths that fill the code space (or more than fill it) build without
//     error, and every symbol that the canonical order reaches before the
//     space is full decodes through the table and the trees to itself, in
//     exactly its code length;
//   - lengths that leave part of the space empty end with "Bad table (2)"
//     or "Bad table (3)", never any other message;
//   - the build writes no node outside symbol_count .. 2 * symbol_count - 2;
//   - asked for them (inputs of even length), the entry lengths beside the
//     table give each entry's symbol's code length, 0 for a node, and
//     nothing past the table.
#include <cstring>

#include "harness.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

namespace {

enum { MAX_TABLE_BITS = 14, GUARD = 0xEEEE };

struct Build {
    int16_t symbol_count;
    uint16_t table_bits;
    bool with_entry_lengths;
    uint8_t lengths[LITERAL_LENGTH_SYMBOLS];
    uint16_t table[1u << MAX_TABLE_BITS];
    uint8_t entry_lengths[1u << MAX_TABLE_BITS];
};

Build build;

void run_build(void*) {
    build_code_table(build.symbol_count, build.lengths, build.table_bits, build.table,
                     build.with_entry_lengths ? build.entry_lengths : nullptr);
}

struct Code {
    uint16_t symbol;
    uint8_t length;
    uint32_t value;
};

// The canonical code: by length, then symbol; stops when the space is full.
// Returns the fill of the space in units of 2^-16.
uint32_t canonical_codes(std::vector<Code>* codes) {
    uint32_t next = 0;  // next code value at the current length
    uint32_t used = 0;  // space handed out, in units of 2^-16
    for (uint8_t length = 1; length <= MAX_CODE_LENGTH; ++length) {
        for (int16_t s = 0; s < build.symbol_count; ++s) {
            if (build.lengths[s] != length) continue;
            if (used >= (1u << 16)) return used;
            codes->push_back({static_cast<uint16_t>(s), length, next});
            ++next;
            used += 1u << (16 - length);
        }
        next <<= 1;
    }
    return used;
}

std::string describe() {
    std::string text = "symbol_count " + std::to_string(build.symbol_count) + ", table_bits " +
                       std::to_string(build.table_bits) + ", lengths:";
    for (int16_t s = 0; s < build.symbol_count; ++s) {
        if (build.lengths[s] != 0) text += " " + std::to_string(s) + "=" + std::to_string(build.lengths[s]);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    build.table_bits = static_cast<uint16_t>(1 + (data[0] & 0x7F) % MAX_TABLE_BITS);
    build.symbol_count = static_cast<int16_t>(1 + (((data[0] & 0x80) << 1) | data[1]) % LITERAL_LENGTH_SYMBOLS);
    memset(build.lengths, 0, sizeof build.lengths);
    for (size_t i = 2; i < size && i - 2 < static_cast<size_t>(build.symbol_count); ++i) {
        build.lengths[i - 2] = static_cast<uint8_t>(data[i] & 0x1F);
    }
    const uint32_t table_size = 1u << build.table_bits;
    build.with_entry_lengths = size % 2 == 0;
    for (uint32_t i = 0; i < (1u << MAX_TABLE_BITS); ++i) build.table[i] = GUARD;
    memset(build.entry_lengths, 0xEE, sizeof build.entry_lengths);
    // Nodes outside the build's own range must come through untouched.
    for (uint16_t k = 0; k < TREE_NODE_COUNT; ++k) decoder_state.tree_left[k] = decoder_state.tree_right[k] = GUARD;

    std::vector<Code> codes;
    uint32_t fill = canonical_codes(&codes);

    std::string out, err;
    uint8_t status = 0;
    capture_begin();
    bool returned = run_catching_exit(run_build, nullptr, &status);
    capture_end(&out, &err);

    FUZZ_CHECK(out.empty(), describe());
    if (fill < (1u << 16)) {
        FUZZ_CHECK(!returned && status == STATUS_FATAL, describe());
        FUZZ_CHECK(err == "\nBad table (2)\n" || err == "\nBad table (3)\n",
                   describe() + "\nmessage: " + printable(err));
        return 0;
    }
    FUZZ_CHECK(returned, describe() + "\nmessage: " + printable(err));
    FUZZ_CHECK(err.empty(), describe());

    const uint16_t first_node = static_cast<uint16_t>(build.symbol_count);
    const uint16_t last_node = static_cast<uint16_t>(2 * build.symbol_count - 2);
    for (uint16_t k = 0; k < TREE_NODE_COUNT; ++k) {
        if (k >= first_node && k <= last_node) continue;
        FUZZ_CHECK(decoder_state.tree_left[k] == GUARD && decoder_state.tree_right[k] == GUARD,
                   describe() + "\nnode " + std::to_string(k));
    }
    for (uint32_t i = table_size; i < (1u << MAX_TABLE_BITS); ++i) {
        FUZZ_CHECK(build.table[i] == GUARD && build.entry_lengths[i] == 0xEE,
                   describe() + "\nentry past the table " + std::to_string(i));
    }
    for (uint32_t e = 0; e < table_size && build.with_entry_lengths; ++e) {
        uint16_t held = build.table[e];
        uint8_t expected = held < first_node ? build.lengths[held] : 0;
        FUZZ_CHECK(build.entry_lengths[e] == expected, describe() + "\nentry length " + std::to_string(e));
    }
    for (uint32_t e = 0; e < table_size && !build.with_entry_lengths; ++e) {
        FUZZ_CHECK(build.entry_lengths[e] == 0xEE, describe() + "\nentry lengths written though not asked for");
    }
    // Every code decodes to its symbol in exactly its length; together the
    // codes cover every table entry, so none is left unwritten.
    std::vector<bool> covered(table_size, false);
    for (const Code& code : codes) {
#define what (describe() + "\nsymbol " + std::to_string(code.symbol))
        if (code.length <= build.table_bits) {
            uint32_t span = 1u << (build.table_bits - code.length);
            for (uint32_t e = code.value * span; e < (code.value + 1) * span; ++e) {
                FUZZ_CHECK(build.table[e] == code.symbol, what + " entry " + std::to_string(e));
                covered[e] = true;
            }
            continue;
        }
        uint32_t entry = code.value >> (code.length - build.table_bits);
        uint16_t held = build.table[entry];
        covered[entry] = true;
        for (int bit = code.length - build.table_bits - 1; bit >= 0; --bit) {
            FUZZ_CHECK(held >= first_node && held <= last_node, what + " walk reaches " + std::to_string(held));
            held = ((code.value >> bit) & 1) != 0 ? decoder_state.tree_right[held] : decoder_state.tree_left[held];
        }
        FUZZ_CHECK(held == code.symbol, what + " walk ends at " + std::to_string(held));
#undef what
    }
    for (uint32_t e = 0; e < table_size; ++e) {
        FUZZ_CHECK(covered[e], describe() + "\nentry " + std::to_string(e) + " belongs to no code");
    }
    return 0;
}
