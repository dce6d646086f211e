// The encoder against the installer's own decoder: round trips at every
// level over awkward inputs, the block-length and single-value rules the
// decoder depends on, and the code-length builder.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "encoder/block_writer.h"
#include "encoder/encoder.h"
#include "encoder/huffman.h"
#include "encoder/parse.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "noise.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

// The test data of noise.h as the encoder takes it.
Bytes bytes(const std::string& data) {
    return Bytes(data.begin(), data.end());
}

// A block of 4096 random bytes and then the same block again: the second
// copy is reachable only at distance 4095, the far end of the window.
Bytes far_repeat() {
    Bytes block = bytes(noise(4096, 7));
    Bytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    data.insert(data.end(), block.begin(), block.begin() + 1000);
    return data;
}

Bytes read_corpus_file(const std::string& name) {
    std::string data = corpus_file(name);
    return Bytes(data.begin(), data.end());
}

// ---------------------------------------------------------------------------
// Decoding as the installer does
// ---------------------------------------------------------------------------

// Unpacks method-1 members one after another with expand_member, without
// resetting block_symbols_left between them, as one TOVRA run does. Each
// output is exactly what the decoder wrote (a match past the end shows as
// extra bytes).
std::vector<Bytes> expand_in_sequence(const std::vector<std::pair<Bytes, size_t>>& members) {
    std::vector<Bytes> outputs;
    fill_crc_table();
    decoder_state.block_symbols_left = 0;
    for (const auto& [packed, size] : members) {
        Bytes room(size + 512);
        stream_open_memory(&current_member.archive, packed.data(), static_cast<uint32_t>(packed.size()));
        current_member.packed_left = static_cast<uint32_t>(packed.size());
        current_member.unpacked_size = static_cast<uint32_t>(size);
        stream_create_memory(&current_member.output, room.data(), static_cast<uint32_t>(room.size()));
        current_member.running_crc = CRC_PRESET;
        ::testing::internal::CaptureStderr();  // the progress dots
        expand_member();
        ::testing::internal::GetCapturedStderr();
        room.resize(current_member.output.bytes_written);
        stream_close(&current_member.output);
        stream_close(&current_member.archive);
        outputs.push_back(room);
    }
    return outputs;
}

Bytes expand(const Bytes& packed, size_t size) {
    return expand_in_sequence({{packed, size}}).front();
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

struct Input {
    const char* name;
    Bytes data;
};

std::vector<Input> awkward_inputs() {
    Bytes one_byte_run(70000, 'A');
    Bytes zeros_then_text = Bytes(5000, 0);
    Bytes t = bytes(text(5000, 3));
    zeros_then_text.insert(zeros_then_text.end(), t.begin(), t.end());
    return {
        {"empty", {}},
        {"one_byte", {0x42}},
        {"two_bytes", {0x42, 0x42}},
        {"text_4095", bytes(text(4095, 1))},
        {"text_4096", bytes(text(4096, 1))},
        {"text_4097", bytes(text(4097, 1))},
        {"repeated_byte", one_byte_run},
        {"random", bytes(noise(10000, 2))},
        {"far_repeat", far_repeat()},
        {"zeros_then_text", zeros_then_text},
        {"all_byte_values",
         [] {
             Bytes b;
             for (int r = 0; r < 3; ++r)
                 for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i));
             return b;
         }()},
        // More than 65,536 symbols: mostly literals over a small alphabet.
        {"many_symbols",
         [] {
             std::mt19937 gen(5);
             Bytes b(150000);
             for (uint8_t& c : b) c = static_cast<uint8_t>('a' + gen() % 20);
             return b;
         }()},
    };
}

class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, AwkwardInputsDecodeExactly) {
    const int level = GetParam();
    for (const Input& input : awkward_inputs()) {
        SCOPED_TRACE(input.name);
        Bytes packed = encoder::compress(input.data.data(), input.data.size(), level);
        if (input.data.empty()) {
            EXPECT_TRUE(packed.empty());
        }
        Bytes out = expand(packed, input.data.size());
        EXPECT_EQ(out, input.data);
        // The last block ended with the member's last symbol.
        EXPECT_EQ(decoder_state.block_symbols_left, 0u);
    }
}

// The rounds of the near-optimal parse compare parses by their counted
// size: it must be the size the writer gives, to the byte, whatever the
// parse (literals only, single-value codes, blocks cut at 65,536 symbols).
TEST_P(RoundTrip, CountedSizeIsTheWrittenSize) {
    const int level = GetParam();
    for (const Input& input : awkward_inputs()) {
        SCOPED_TRACE(input.name);
        encoder::Parse parse = encoder::parse_member(input.data.data(), input.data.size(), level);
        EXPECT_EQ(encoder::packed_size(parse), encoder::encode_parse(parse).size());
        // Without block ends: one block, or parts of the largest.
        parse.block_ends.clear();
        EXPECT_EQ(encoder::packed_size(parse), encoder::encode_parse(parse).size());
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9));

TEST(RoundTrip, CorpusFilesAtEveryStrategy) {
    SKIP_WITHOUT_CORPUS();
    for (const char* name : {"alice29.txt", "kppkn.gtb", "geo.protodata", "fireworks.jpeg"}) {
        Bytes data = read_corpus_file(name);
        ASSERT_FALSE(data.empty()) << name;
        // Greedy, lazy, one near-optimal round over the cheaper match
        // table, and the full rounds; the corpus's first 64 KiB keeps level
        // 9 quick.
        for (int level : {1, 6, 7, 9}) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            Bytes part(data.begin(), data.begin() + std::min<size_t>(data.size(), level == 9 ? 65536 : data.size()));
            Bytes packed = encoder::compress(part.data(), part.size(), level);
            EXPECT_EQ(expand(packed, part.size()), part);
            EXPECT_EQ(decoder_state.block_symbols_left, 0u);
        }
    }
}

TEST(RoundTrip, LargeMembersAcrossParseSegments) {
    // The near-optimal parse works in 1 MiB segments, the others in 16 MiB
    // ones; matches reach back across each seam.
    struct Case {
        size_t size;
        int level;
    } cases[] = {{(1u << 20) + 300000, 8}, {(16u << 20) + 5000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Bytes data = bytes(text(c.size, 8));
        Bytes packed = encoder::compress(data.data(), data.size(), c.level);
        EXPECT_EQ(expand(packed, data.size()), data);
        EXPECT_EQ(decoder_state.block_symbols_left, 0u);
    }
}

TEST(RoundTrip, MembersDecodedInOneRunStartWithTheirOwnBlocks) {
    // The decoder carries block_symbols_left from one member to the next:
    // every member must use up its last block exactly.
    std::vector<std::pair<Bytes, size_t>> members;
    std::vector<Bytes> inputs = {
        bytes(text(5000, 1)), Bytes(300, 'z'), bytes(noise(3000, 9)), bytes(text(70000, 4)), {0x01}};
    for (size_t i = 0; i < inputs.size(); ++i) {
        int level = i % 2 ? 9 : 4;
        members.push_back({encoder::compress(inputs[i].data(), inputs[i].size(), level), inputs[i].size()});
    }
    std::vector<Bytes> outputs = expand_in_sequence(members);
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(outputs[i], inputs[i]) << "member " << i;
}

TEST(RoundTrip, KeptWorkingMemoryLeavesNoTrace) {
    // The near-optimal levels keep their match table and path on the thread
    // from one member to the next: a member must pack to the same bytes
    // after larger and smaller ones as on a thread that packed nothing.
    Bytes large = bytes(text(150000, 11) + noise(30000, 12));
    Bytes small = bytes(text(30000, 13));
    Bytes repeats(50000, 'q');
    for (int level : {7, 8, 9}) {
        SCOPED_TRACE(level);
        Bytes fresh_small, fresh_repeats;
        std::thread([&] {
            fresh_small = encoder::compress(small.data(), small.size(), level);
            fresh_repeats = encoder::compress(repeats.data(), repeats.size(), level);
        }).join();
        Bytes fresh_large;
        std::thread([&] { fresh_large = encoder::compress(large.data(), large.size(), level); }).join();
        EXPECT_TRUE(encoder::compress(large.data(), large.size(), level) == fresh_large);
        EXPECT_TRUE(encoder::compress(small.data(), small.size(), level) == fresh_small);
        EXPECT_TRUE(encoder::compress(repeats.data(), repeats.size(), level) == fresh_repeats);
        EXPECT_TRUE(encoder::compress(large.data(), large.size(), level) == fresh_large);
    }
}

// ---------------------------------------------------------------------------
// Stream rules
// ---------------------------------------------------------------------------

TEST(Stream, BlocksOfExactly65536SymbolsAndLongerOnes) {
    // A block of 65,536 symbols is sent with the count 0; a longer block is
    // cut into parts of at most that many.
    Bytes data = bytes(noise(140000, 11));
    for (size_t block : {size_t{65536}, size_t{140000}}) {
        SCOPED_TRACE(block);
        encoder::Parse parse;
        for (uint8_t b : data) parse.tokens.push_back(encoder::Token{b, 0});
        for (size_t end = block; end < data.size(); end += block) parse.block_ends.push_back(end);
        parse.block_ends.push_back(data.size());
        Bytes packed = encoder::encode_parse(parse);
        EXPECT_EQ(expand(packed, data.size()), data);
        EXPECT_EQ(decoder_state.block_symbols_left, 0u);
        // The first block's 16-bit count.
        EXPECT_EQ(packed[0] << 8 | packed[1], 0);
    }
}

TEST(Stream, SingleValueCodesTakeNoBitsPerSymbol) {
    // One repeated byte: a literal and matches at distance 0, each code with
    // one or two used symbols; a megabyte packs into very few bytes.
    Bytes data(1 << 20, 0x55);
    Bytes packed = encoder::compress(data.data(), data.size(), 6);
    EXPECT_LT(packed.size(), 1200u);
    EXPECT_EQ(expand(packed, data.size()), data);

    // A block made only of 256-byte matches at distance 0 sends both its
    // literal/length code and its distance-slot code as single values.
    encoder::Parse parse;
    parse.tokens.push_back(encoder::Token{0x55, 0});
    for (int i = 0; i < 10; ++i) parse.tokens.push_back(encoder::Token{509, 0});
    parse.block_ends = {1, parse.tokens.size()};
    Bytes small = encoder::encode_parse(parse);
    EXPECT_EQ(expand(small, 1 + 2560), Bytes(1 + 2560, 0x55));
}

TEST(Stream, FarMatchesReachTheWholeWindow) {
    Bytes data = far_repeat();
    encoder::Parse parse = encoder::parse_member(data.data(), data.size(), 9);
    bool far = false;
    for (const encoder::Token& t : parse.tokens) far = far || (t.symbol >= 256 && t.distance == 4095);
    EXPECT_TRUE(far) << "the repeat 4096 bytes back is found";
    // 4096 random bytes, then 5096 bytes copied from 4096 back.
    EXPECT_LT(encoder::compress(data.data(), data.size(), 9).size(), 4096u + 400u);
}

TEST(Stream, NearOptimalBlocksStayWithinTheLargestBlock) {
    // Level 9 cuts its last rounds into blocks by dynamic programming over
    // pieces of the parse: every block must still be at most 65,536 symbols,
    // the blocks must cover the parse exactly, and the cut must follow a
    // change of statistics. Random bytes: nearly all literals, more symbols
    // than three of the largest blocks hold.
    Bytes letters = bytes(noise(200000, 12));
    Bytes mixed = bytes(text(30000, 5) + noise(30000, 6) + text(30000, 7));
    for (const Bytes* data : {&letters, &mixed}) {
        SCOPED_TRACE(data->size());
        encoder::Parse parse = encoder::parse_member(data->data(), data->size(), 9);
        ASSERT_FALSE(parse.block_ends.empty());
        EXPECT_EQ(parse.block_ends.back(), parse.tokens.size());
        size_t begin = 0;
        for (size_t end : parse.block_ends) {
            EXPECT_GT(end, begin);
            EXPECT_LE(end - begin, 65536u);
            begin = end;
        }
        size_t bytes = 0;
        for (const encoder::Token& t : parse.tokens) bytes += t.symbol >= 256 ? t.symbol - 253u : 1u;
        EXPECT_EQ(bytes, data->size());
        Bytes packed = encoder::encode_parse(parse);
        EXPECT_EQ(packed, encoder::compress(data->data(), data->size(), 9));
        EXPECT_EQ(expand(packed, data->size()), *data);
        EXPECT_EQ(decoder_state.block_symbols_left, 0u);
    }
    EXPECT_GE(encoder::parse_member(mixed.data(), mixed.size(), 9).block_ends.size(), 3u)
        << "text, random bytes and text again each get blocks of their own";
}

// ---------------------------------------------------------------------------
// Code lengths
// ---------------------------------------------------------------------------

double kraft_sum(const std::vector<uint8_t>& lengths) {
    double sum = 0;
    for (uint8_t l : lengths)
        if (l) sum += std::ldexp(1.0, -l);
    return sum;
}

uint64_t cost(const std::vector<uint32_t>& f, const std::vector<uint8_t>& lengths) {
    uint64_t c = 0;
    for (size_t i = 0; i < f.size(); ++i) c += uint64_t{f[i]} * lengths[i];
    return c;
}

TEST(CodeLengths, LimitedCompleteAndOptimal) {
    // Fibonacci frequencies give an unlimited Huffman code 29 bits deep.
    std::vector<uint32_t> fib = {1, 1};
    while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    std::vector<uint8_t> lengths = encoder::limited_code_lengths(fib, 16);
    for (uint8_t l : lengths) {
        EXPECT_GE(l, 1);
        EXPECT_LE(l, 16);
    }
    EXPECT_DOUBLE_EQ(kraft_sum(lengths), 1.0);

    // With room to spare the limit changes nothing: the cost equals the
    // Huffman cost, which for these frequencies is known.
    std::vector<uint32_t> f = {5, 9, 12, 13, 16, 45};
    std::vector<uint8_t> l = encoder::limited_code_lengths(f, 16);
    EXPECT_EQ(cost(f, l), 224u);
    EXPECT_DOUBLE_EQ(kraft_sum(l), 1.0);
    // The tightest limit forces a flat code for 8 symbols.
    std::vector<uint32_t> eight = {1, 2, 4, 8, 16, 32, 64, 128};
    EXPECT_EQ(encoder::limited_code_lengths(eight, 3), std::vector<uint8_t>(8, 3));
}

TEST(CodeLengths, UnusedAndSingleSymbols) {
    int used = -1;
    std::vector<uint8_t> l = encoder::limited_code_lengths({0, 7, 0}, 16, &used);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(l, std::vector<uint8_t>(3, 0)) << "one used symbol goes in the single-value form";
    l = encoder::limited_code_lengths({0, 7, 0, 1}, 16, &used);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(l, (std::vector<uint8_t>{0, 1, 0, 1}));
}

TEST(CodeLengths, CanonicalCodesInTheBuildersOrder) {
    // By length, then by symbol number: lengths 2, 1, 2 give 10, 0, 11.
    EXPECT_EQ(encoder::canonical_codes({2, 1, 2, 0}), (std::vector<uint16_t>{2, 0, 3, 0}));
    EXPECT_EQ(encoder::canonical_codes({3, 3, 2, 2, 2}), (std::vector<uint16_t>{6, 7, 0, 1, 2}));
}

}  // namespace
