// The decode-table builder: lookup tables and tree nodes for canonical codes,
// and the table errors it can raise.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "decoder_harness.h"
#include "installer/decoder/decoder.h"
#include "method1_writer.h"

namespace {

// Far above every value the tests expect from a build: the largest node number for 510 symbols is
// 2 * 510 - 2 = 1018, so an untouched slot can't pass for a symbol or a node.
constexpr uint16_t UNWRITTEN = 0xBEEF;
// Sized for the widest index used here, 12 bits. An 8-bit build should fill only the first 256
// entries, which leaves the rest free to show a write past its end.
uint16_t table[1u << 12];

// Must run before each build: the table and the decoder's node arrays outlive a single test, so
// values left by an earlier build could otherwise satisfy or break the checks of the next.
void mark_unwritten() {
    std::fill(std::begin(table), std::end(table), UNWRITTEN);
    std::fill(std::begin(decoder_state.tree_left), std::end(decoder_state.tree_left), UNWRITTEN);
    std::fill(std::begin(decoder_state.tree_right), std::end(decoder_state.tree_right), UNWRITTEN);
}

// The builder gets a bare pointer and a symbol count, so the list is padded to exactly that many
// lengths. Length 0 means the symbol has no code.
std::vector<uint8_t> lengths_of(int symbol_count, std::vector<uint8_t> first) {
    first.resize(static_cast<size_t>(symbol_count), 0);
    return first;
}

// Both ends are inclusive, so a range with first equal to last is one entry.
struct Range {
    int first, last, value;
};
// The left child follows a 0 bit and the right child a 1 bit. A child below the symbol count is a
// symbol; from the symbol count upwards it is another node.
struct Node {
    int node, left, right;
};

struct TableExample {
    const char* name;
    int symbol_count;
    int table_bits;
    std::vector<uint8_t> lengths;  // the rest of the symbols have length 0
    std::vector<Range> entries;    // together they cover the whole table
    std::vector<Node> nodes;       // every node the build makes
};

// Codes are handed out by length, then by symbol number. With lengths {2, 1, 2}, symbol 1 gets
// code 0 and half of the 256 entries (0 to 127), then symbols 0 and 2 get 10 and 11 and 64 entries
// each. When codes are longer than the index, the last entry holds a node instead: for 13 symbols
// entry 255 holds node 13, whose children 8 and 9 are told apart by the ninth bit.
std::vector<TableExample> table_examples() {
    return {
        {"TwoCodesOfOneBit", 19, 8, {0, 0, 1, 1}, {{0, 127, 2}, {128, 255, 3}}, {}},
        {"EqualLengthsInSymbolOrder", 19, 8, {2, 1, 2}, {{0, 127, 1}, {128, 191, 0}, {192, 255, 2}}, {}},
        // The code space is full after two symbols: the third gets no code.
        {"MoreLengthsThanTheSpaceHolds", 19, 8, {1, 1, 1}, {{0, 127, 0}, {128, 255, 1}}, {}},
        {"NineBitCodesBelowAnEightBitTable",
         13,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 9},
         {{0, 127, 0},
          {128, 191, 1},
          {192, 223, 2},
          {224, 239, 3},
          {240, 247, 4},
          {248, 251, 5},
          {252, 253, 6},
          {254, 254, 7},
          {255, 255, 13}},
         {{13, 8, 9}}},
        {"SixteenBitCodesBelowAnEightBitTable",
         19,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
         {{0, 127, 0},
          {128, 191, 1},
          {192, 223, 2},
          {224, 239, 3},
          {240, 247, 4},
          {248, 251, 5},
          {252, 253, 6},
          {254, 254, 7},
          {255, 255, 19}},
         {{19, 8, 20},
          {20, 9, 21},
          {21, 10, 22},
          {22, 11, 23},
          {23, 12, 24},
          {24, 13, 25},
          {25, 14, 26},
          {26, 15, 16}}},
        {"SixteenBitCodesBelowATwelveBitTable",
         510,
         12,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
         {{0, 2047, 0},
          {2048, 3071, 1},
          {3072, 3583, 2},
          {3584, 3839, 3},
          {3840, 3967, 4},
          {3968, 4031, 5},
          {4032, 4063, 6},
          {4064, 4079, 7},
          {4080, 4087, 8},
          {4088, 4091, 9},
          {4092, 4093, 10},
          {4094, 4094, 11},
          {4095, 4095, 510}},
         {{510, 12, 511}, {511, 13, 512}, {512, 14, 513}, {513, 15, 16}}},
        // Lengths above 16 are never handed out.
        {"LengthSeventeenGetsNoCode", 19, 8, {1, 1, 17}, {{0, 127, 0}, {128, 255, 1}}, {}},
    };
}

class TableExampleTest : public ::testing::TestWithParam<TableExample> {};

TEST_P(TableExampleTest, FillsTheStatedEntriesAndNodes) {
    const TableExample& example = GetParam();
    std::vector<uint8_t> lengths = lengths_of(example.symbol_count, example.lengths);
    mark_unwritten();
    Outcome outcome = run_catching([&] {
        build_code_table(static_cast<int16_t>(example.symbol_count), lengths.data(),
                         static_cast<uint16_t>(example.table_bits), table);
    });
    ASSERT_FALSE(outcome.exited) << outcome.err;
    for (const Range& range : example.entries) {
        for (int i = range.first; i <= range.last; ++i) {
            ASSERT_EQ(table[i], range.value) << "entry " << i;
        }
    }
    // Walks the whole node array, not just the listed nodes, so that a build which makes a node
    // too many fails as well.
    for (int k = 0; k < TREE_NODE_COUNT; ++k) {
        auto node =
            std::find_if(example.nodes.begin(), example.nodes.end(), [&](const Node& n) { return n.node == k; });
        if (node == example.nodes.end()) {
            ASSERT_EQ(decoder_state.tree_left[k], UNWRITTEN) << "node " << k;
            ASSERT_EQ(decoder_state.tree_right[k], UNWRITTEN) << "node " << k;
        } else {
            EXPECT_EQ(decoder_state.tree_left[k], node->left) << "node " << k;
            EXPECT_EQ(decoder_state.tree_right[k], node->right) << "node " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, TableExampleTest, ::testing::ValuesIn(table_examples()),
                         [](const ::testing::TestParamInfo<TableExample>& param_info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them to be unique within the suite, which the
                             // example names have to respect.
                             return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------------------
// Lengths that do not make a usable code
// ---------------------------------------------------------------------------
// Checks 1, 4 and 5 watch the walk's own bookkeeping and cannot fail with
// 8- or 12-bit tables; these are the checks that a list of lengths can fail.

struct BadTable {
    const char* name;
    int symbol_count;
    int table_bits;
    std::vector<uint8_t> lengths;
    // Compared with the whole captured error text, newlines included.
    const char* message;
};

// A usable code must fill the code space exactly. Lengths {1, 2, 17} take 1/2 + 1/4 and leave
// almost a quarter open. Lengths 1 to 16 plus two of 17 do add up to 1, but the last 1/65536
// belongs to the 17-bit codes.
std::vector<BadTable> bad_tables() {
    return {
        {"AllZeroCodeLengthCode", 19, 8, {}, "\nBad table (2)\n"},
        {"AllZeroLiteralLengthCode", 510, 12, {}, "\nBad table (2)\n"},
        {"AllZeroDistanceSlotCode", 13, 8, {}, "\nBad table (2)\n"},
        {"OneSymbolOfOneBit", 19, 8, {1}, "\nBad table (2)\n"},
        {"SpaceLeftWhereOnlySeventeenWouldFit", 19, 8, {1, 2, 17}, "\nBad table (2)\n"},
        // Complete, but only with 17-bit codes, which no table may hold.
        {"CompleteOnlyWithSeventeenBitCodes",
         19,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17},
         "\nBad table (2)\n"},
        {"ThirteenNineBitCodesRunOutOfNodes", 13, 8, std::vector<uint8_t>(13, 9), "\nBad table (3)\n"},
        {"NineteenNineBitCodesGoTooDeep", 19, 8, std::vector<uint8_t>(19, 9), "\nBad table (2)\n"},
        {"IncompleteLiteralLengthCodeBelowTheTable", 510, 12, std::vector<uint8_t>(300, 13), "\nBad table (2)\n"},
    };
}

class BadTableTest : public ::testing::TestWithParam<BadTable> {};

TEST_P(BadTableTest, EndsTheRunAndKeepsToItsNodeRange) {
    const BadTable& example = GetParam();
    std::vector<uint8_t> lengths = lengths_of(example.symbol_count, example.lengths);
    mark_unwritten();
    Outcome outcome = run_catching([&] {
        build_code_table(static_cast<int16_t>(example.symbol_count), lengths.data(),
                         static_cast<uint16_t>(example.table_bits), table);
    });
    EXPECT_TRUE(outcome.exited);
    // The exit status is the same for every bad table; only the number in the message tells which
    // check stopped the build.
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, example.message);
    // Nothing outside the code's own node numbers is touched, nor outside
    // its table.
    for (int k = 0; k < TREE_NODE_COUNT; ++k) {
        // A complete code of n symbols needs at most n - 1 nodes, numbered n to 2n - 2: 13 to 24
        // for 13 symbols. These are skipped because a failed build may have written some of them
        // before it stopped.
        if (k >= example.symbol_count && k <= 2 * example.symbol_count - 2) continue;
        ASSERT_EQ(decoder_state.tree_left[k], UNWRITTEN) << "node " << k;
        ASSERT_EQ(decoder_state.tree_right[k], UNWRITTEN) << "node " << k;
    }
    // For a 12-bit table the start equals the array size, so the loop has nothing to check.
    for (size_t i = 1u << example.table_bits; i < std::size(table); ++i) {
        ASSERT_EQ(table[i], UNWRITTEN) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, BadTableTest, ::testing::ValuesIn(bad_tables()),
                         [](const ::testing::TestParamInfo<BadTable>& param_info) {
                             return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------------------
// Random complete codes
// ---------------------------------------------------------------------------

// Lengths of a random complete code of `leaves` codes (at most 16 bits),
// given to randomly chosen symbols.
std::vector<uint8_t> random_complete_lengths(std::mt19937& random, int symbol_count, int leaves) {
    // Starts from one leaf at depth 0 and splits leaves until there are enough. A split replaces a
    // leaf of depth d with two of depth d + 1, which keeps the code complete: {0}, {1, 1}, {2, 1,
    // 2}. The caller must not ask for more leaves than symbols, since each leaf takes its own
    // symbol below.
    std::vector<int> depths = {0};
    while (static_cast<int>(depths.size()) < leaves) {
        size_t pick = random() % depths.size();
        // A leaf at the 16-bit limit can't be split, so another is drawn. With at most 510 leaves
        // a shallower one always exists.
        if (depths[pick] >= 16) continue;
        int depth = ++depths[pick];
        depths.push_back(depth);
    }
    std::vector<int> symbols(static_cast<size_t>(symbol_count));
    for (int s = 0; s < symbol_count; ++s) symbols[s] = s;
    std::shuffle(symbols.begin(), symbols.end(), random);
    std::vector<uint8_t> lengths(static_cast<size_t>(symbol_count), 0);
    for (size_t i = 0; i < depths.size(); ++i) lengths[symbols[i]] = static_cast<uint8_t>(depths[i]);
    return lengths;
}

// Every symbol's canonical code, looked up through the table (and the nodes
// for codes longer than the table's index), gives the symbol back.
TEST(CodeTable, RandomCompleteCodesDecodeEverySymbol) {
    // The fixed seed makes the generator give the same numbers on every run.
    std::mt19937 random(1220);
    struct Use {
        int symbol_count, table_bits;
    } uses[] = {{19, 8}, {13, 8}, {510, 12}};
    for (const Use& use : uses) {
        for (int round = 0; round < 100; ++round) {
            // Gives 2 to symbol_count leaves. A single leaf would stay at depth 0, which means no
            // code at all.
            int leaves = 2 + static_cast<int>(random() % (use.symbol_count - 1));
            std::vector<uint8_t> lengths = random_complete_lengths(random, use.symbol_count, leaves);
            TestCode code = canonical_code(lengths);
            mark_unwritten();
            Outcome outcome = run_catching([&] {
                build_code_table(static_cast<int16_t>(use.symbol_count), lengths.data(),
                                 static_cast<uint16_t>(use.table_bits), table);
            });
            ASSERT_FALSE(outcome.exited) << outcome.err;
            for (int s = 0; s < use.symbol_count; ++s) {
                int length = lengths[s];
                if (length == 0) continue;
                uint32_t bits = code.codes[s];
                if (length <= use.table_bits) {
                    // A short code owns every index that begins with its bits. Code 110 in an
                    // 8-bit table starts at 6 << 5 = 192 and covers 32 entries, up to 223.
                    uint32_t first = bits << (use.table_bits - length);
                    for (uint32_t i = first; i < first + (1u << (use.table_bits - length)); ++i) {
                        ASSERT_EQ(table[i], s) << "entry " << i;
                    }
                    continue;
                }
                // The code's top bits pick the entry; the bits left over, highest first, choose
                // the way through the nodes.
                uint16_t entry = table[bits >> (length - use.table_bits)];
                for (int i = length - use.table_bits - 1; i >= 0; --i) {
                    // While bits remain the entry must still be a node. The two bounds also
                    // protect the array access below: an unwritten entry stops the test here
                    // instead of being used as an index.
                    ASSERT_GE(entry, use.symbol_count) << "symbol " << s << " ends early";
                    ASSERT_LE(entry, 2 * use.symbol_count - 2);
                    entry = ((bits >> i) & 1) ? decoder_state.tree_right[entry] : decoder_state.tree_left[entry];
                }
                ASSERT_EQ(entry, s);
            }
        }
    }
}

}  // namespace
