// The block decoder: block headers in their two forms, symbols, matches, the
// window and its writes, and what it makes of damaged or hostile streams.
// Streams are written piece by piece with the test-side writer, which also
// keeps the bytes they stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include <sys/mman.h>
#include <unistd.h>

#include "archive_writer.h"
#include "decoder_harness.h"
#include "dos/host/host.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "method1_writer.h"
#include "noise.h"

namespace {

int dots_for(size_t size) {
    return static_cast<int>((size + 4095) / 4096);
}

class Decoder : public ::testing::Test {
protected:
    void SetUp() override { decoder_state.block_symbols_left = 0; }
};

// ===========================================================================
// Streams that decode: each must give exactly the bytes it stands for
// ===========================================================================

struct Scenario {
    const char* name;
    std::function<void(Method1Writer&)> write;
};

// The flat codes give every symbol a code of 8 or 9 bits.
void flat_block(Method1Writer& w, uint16_t symbols) {
    w.block(symbols, flat_literal_length_lengths(), flat_distance_lengths());
}

// A distance-slot count of 14 or 15 sends lengths for symbols 13 and 14
// (`extra`); they are read and take no part in the code (length 1 would
// break it).
std::function<void(Method1Writer&)> distance_slot_count_past_the_alphabet(std::vector<uint8_t> extra) {
    return [extra](Method1Writer& w) {
        w.out.bits(4, 16);
        w.form_a(flat_code_length_lengths(), 5, 0);
        w.form_b(flat_literal_length_lengths(), canonical_code(flat_code_length_lengths()));
        std::vector<uint8_t> distance = flat_distance_lengths();
        distance.insert(distance.end(), extra.begin(), extra.end());
        w.form_a(distance, 4);  // count 13 + extra
        w.literal_length = canonical_code(flat_literal_length_lengths());
        w.distance = canonical_code(flat_distance_lengths());
        w.literals("ab").match(7, 1).match(9, 4);
    };
}

std::vector<Scenario> scenarios() {
    return {
        {"LiteralsAndMatchesOfEveryDistanceSlot",
         [](Method1Writer& w) {
             const int distances[] = {0,  1,   2,   3,   4,   7,   8,   15,   16,   31,   32,   63,
                                      64, 127, 128, 255, 256, 511, 512, 1023, 1024, 2047, 2048, 4095};
             flat_block(w, 2 + 24);
             w.literals("ab");
             for (int d : distances) w.match(3 + d % 250, d);
         }},
        {"SeveralBlocksWithDifferentCodes",
         [](Method1Writer& w) {
             flat_block(w, 3);
             w.literals("xyz");
             // Only 'p', 'q' and a 4-byte match (symbol 257) have codes now.
             std::vector<uint8_t> ll(510, 0);
             ll['p'] = 1;
             ll['q'] = 2;
             ll[257] = 2;
             std::vector<uint8_t> distance(13, 0);
             distance[0] = 1;
             distance[2] = 1;
             w.block(4, ll, distance);
             w.literal('p').literal('q').match(4, 0).match(4, 3);
             flat_block(w, 1);
             w.match(256, 2);
         }},
        // Form A with a count of 3 still carries the zero-run field after the
        // third length; here it says 3, so the symbols 3 to 5 are zero too
        // (all beyond the count, which is allowed).
        {"CodeLengthCountThreeCarriesTheZeroRun",
         [](Method1Writer& w) {
             w.bits(5, 16);  // block length
             w.bits(3, 5);   // code-length count 3
             w.small_length(2).small_length(2).small_length(1);
             w.bits(3, 2);           // zero run 3
             w.form_b_single('k');   // every symbol is 'k'
             w.form_a_single(0, 4);  // distances: slot 0
             w.literal_length_single = w.distance_single = true;
             for (int i = 0; i < 5; ++i) w.plain_literal('k');
         }},
        // With a count of 2 there is no zero-run field.
        {"CodeLengthCountTwoHasNoZeroRun",
         [](Method1Writer& w) {
             w.bits(5, 16);  // block length
             w.bits(2, 5);   // code-length count 2
             w.small_length(1).small_length(1);
             w.form_b_single('k');  // count 0, value 'k'
             w.form_a_single(0, 4);
             w.literal_length_single = w.distance_single = true;
             for (int i = 0; i < 5; ++i) w.plain_literal('k');
         }},
        // The zero run counts towards the count: 6 = three lengths, a run of
        // two zeros (symbols 3 and 4), and the length of symbol 5. Form B then
        // uses symbols 0, 1, 2 and 5 (length 3).
        {"ZeroRunInsideTheCount",
         [](Method1Writer& w) {
             std::vector<uint8_t> code_lengths(19, 0);
             for (int symbol : {0, 1, 2, 5}) code_lengths[symbol] = 2;
             std::vector<uint8_t> ll(510, 0);
             for (int c = 'a'; c <= 'g'; ++c) ll[c] = 3;
             ll[256] = 3;
             w.bits(13, 16);  // block length
             w.bits(6, 5);    // code-length count 6
             w.small_length(2).small_length(2).small_length(2);
             w.bits(2, 2);       // zero run 2: symbols 3, 4
             w.small_length(2);  // symbol 5
             w.form_b(ll, canonical_code(code_lengths));
             w.form_a(flat_distance_lengths(), 4);
             w.literal_length = canonical_code(ll);
             w.distance = canonical_code(flat_distance_lengths());
             w.literals("abcdefg").match(3, 6).literal('a').match(3, 2).literals("gf").match(3, 0);
         }},
        {"DistanceSlotCountFourteen", distance_slot_count_past_the_alphabet({1})},
        {"DistanceSlotCountFifteen", distance_slot_count_past_the_alphabet({1, 9})},
        // Distance-slot lengths 1 to 9, 9: every length field form (0 to 6,
        // 1110, 11110, 111110), and the 9-bit codes of slots 8 and 9 go
        // through a tree node below the 8-bit table.
        {"DistanceCodesPastTheSmallTable",
         [](Method1Writer& w) {
             w.out.bits(11, 16);
             w.form_a(flat_code_length_lengths(), 5, 0);
             w.form_b(flat_literal_length_lengths(), canonical_code(flat_code_length_lengths()));
             std::vector<uint8_t> distance = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9};
             w.form_a(distance, 4);
             distance.resize(13, 0);
             w.literal_length = canonical_code(flat_literal_length_lengths());
             w.distance = canonical_code(distance);
             w.literal('s');
             for (int d : {0, 1, 3, 6, 13, 30, 60, 127, 128, 511}) w.match(3, d);
         }},
        // Literal/length lengths 1 to 16, 16: codes of 13 to 16 bits go
        // through the tree below the 12-bit table, the longest match symbol
        // among them.
        {"LiteralLengthCodesUpToSixteenBits",
         [](Method1Writer& w) {
             const int symbols[] = {'e', 't', 'a', 'o', 'i', 'n', 's', 'h', 'r',
                                    'd', 'l', 256, 'u', 'c', 300, 509, 'z'};
             std::vector<uint8_t> ll(510, 0);
             for (int i = 0; i < 17; ++i) ll[symbols[i]] = static_cast<uint8_t>(i < 16 ? i + 1 : 16);
             w.block(22, ll, flat_distance_lengths());
             w.literals("etaoinshrdluczz").match(3, 0).match(47, 5).match(256, 14).literal('e').match(256, 0);
             w.literals("zc");
         }},
        // The same code over a stream long enough for the symbol loop's fast
        // path, whose literals are tested before any tree walk: literals of
        // 13 to 16 bits found through the tree, beside matches that are.
        {"LongCodesInTheSymbolLoop",
         [](Method1Writer& w) {
             const int symbols[] = {'e', 't', 'a', 'o', 'i', 'n', 's', 'h', 'r',
                                    'd', 'l', 256, 'u', 'c', 300, 509, 'z'};
             std::vector<uint8_t> ll(510, 0);
             for (int i = 0; i < 17; ++i) ll[symbols[i]] = static_cast<uint8_t>(i < 16 ? i + 1 : 16);
             const int rounds = 200;
             w.block(static_cast<uint16_t>(rounds * 9), ll, flat_distance_lengths());
             for (int i = 0; i < rounds; ++i) {
                 w.literals("uczea").match(47, 5).literal('z').match(3, 2).match(256, 100 + i);
             }
         }},
        // Distance-slot codes of 1 to 12 bits: the slots from 8 on are
        // longer than the table's 8-bit index and are walked, the others
        // decoded with their extra bits; every slot, in the loop.
        {"LongDistanceCodesInTheSymbolLoop",
         [](Method1Writer& w) {
             std::vector<uint8_t> distance_lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12};
             const int distances[] = {0, 1, 2, 3, 6, 13, 40, 100, 130, 300, 900, 2000, 4095};
             const int rounds = 60;
             w.block(static_cast<uint16_t>(rounds * 2 * 13), flat_literal_length_lengths(), distance_lengths);
             for (int i = 0; i < rounds; ++i) {
                 for (int distance : distances) w.literal(static_cast<uint8_t>('a' + i % 26)).match(3 + i, distance);
             }
         }},
        // Distance-slot codes whose length and extra bits come to 14 to 19
        // bits: up to 16 the loop takes the two in one step, beyond it (slots
        // 10 to 12 here) one after the other, and the 9- and 10-bit codes
        // of slots 5 to 7 are walked.
        {"DistanceCodesAroundSixteenBitsWithTheirExtraBits",
         [](Method1Writer& w) {
             std::vector<uint8_t> distance_lengths = {1, 2, 3, 4, 5, 9, 10, 10, 8, 8, 7, 7, 8};
             const int distances[] = {0,   1,   2,    5,    12,   20,   40,   100,  200, 300,
                                      511, 600, 1023, 1500, 2047, 2048, 3000, 4094, 4095};
             const int rounds = 40;
             w.block(static_cast<uint16_t>(rounds * 2 * 19), flat_literal_length_lengths(), distance_lengths);
             for (int i = 0; i < rounds; ++i) {
                 for (int distance : distances)
                     w.literal(static_cast<uint8_t>('a' + i % 26)).match(3 + i % 7, distance);
             }
         }},
        {"DistanceZeroRepeatsTheLastByte",
         [](Method1Writer& w) {
             flat_block(w, 2);
             w.literal('x').match(256, 0);
         }},
        // 4095 reaches 4096 bytes back: the entry about to be overwritten,
        // read before it is.
        {"DistanceFourThousandNinetyFive",
         [](Method1Writer& w) {
             flat_block(w, 4096 + 2);
             w.literals(noise(4096, 7));
             w.match(3, 4095).match(200, 4095);
         }},
        // The window fills in the middle of a match (written, dot first),
        // and a later match's source wraps from the end to the start.
        {"MatchesAcrossTheWindowWrap",
         [](Method1Writer& w) {
             flat_block(w, 4090 + 3);
             w.literals(noise(4090, 7));
             w.match(20, 1000);  // crosses 4096
             w.match(30, 20);    // source 4089: wraps
             w.match(256, 4095);
         }},
        // Before the member's first byte the window holds zeros.
        {"MatchBeforeTheFirstByteCopiesZeros",
         [](Method1Writer& w) {
             flat_block(w, 3);
             w.literal('a').match(10, 4000).match(5, 7);
         }},
        // A block length of 0 is 65,536 symbols: then the next header.
        {"BlockLengthZeroIsSixtyFiveThousandFiveHundredThirtySix",
         [](Method1Writer& w) {
             w.single_value_block(0, 'A', 0);
             for (int i = 0; i < 65536; ++i) w.plain_literal('A');
             w.single_value_block(1, 'B', 0);
             w.plain_literal('B');
         }},
        // A single-value match code with a single-value distance: every
        // symbol is a 4-byte match at distance 0 and takes no bits.
        {"SingleValueMatchesTakeNoBits",
         [](Method1Writer& w) {
             flat_block(w, 1);
             w.literal('m');
             w.single_value_block(3, 257, 0);
             for (int i = 0; i < 3; ++i) w.plain_match(4, 0);
             flat_block(w, 1);
             w.literal('n');
         }},
        // A single-value distance code of slot 3 still has its 2 extra bits.
        {"SingleValueDistanceSlotKeepsItsExtraBits",
         [](Method1Writer& w) {
             w.out.bits(12, 16);
             w.form_a(flat_code_length_lengths(), 5, 0);
             w.form_b(flat_literal_length_lengths(), canonical_code(flat_code_length_lengths()));
             w.form_a_single(3, 4);  // every slot is 3: 4 to 7
             w.literal_length = canonical_code(flat_literal_length_lengths());
             w.distance_single = true;
             w.literals("abcdefgh").match(3, 4).match(5, 7).match(4, 5).match(3, 6);
         }},
    };
}

// The symbol loop reads ahead a word as wide as the target's registers: 64
// bits on the host, 32 on the 16-bit DOS build. Both loops run here.
struct Word {
    const char* name;
    void (*expand)();
};
const Word WORDS[] = {{"NativeWord", expand_member}, {"Word32", expand_member_32}};

class DecodesScenario : public ::testing::TestWithParam<std::tuple<Scenario, Word>> {
protected:
    void SetUp() override {
        decoder_state.block_symbols_left = 0;
        use_expander(std::get<1>(GetParam()).expand);
    }
    void TearDown() override { use_expander(expand_member); }
};

// The tests that the symbol loop's reading ahead and copying can get wrong,
// run with each word.
class EveryWord : public ::testing::TestWithParam<Word> {
protected:
    void SetUp() override {
        decoder_state.block_symbols_left = 0;
        use_expander(GetParam().expand);
    }
    void TearDown() override { use_expander(expand_member); }
};

TEST_P(DecodesScenario, GivesTheBytesTheStreamStandsFor) {
    Method1Writer w;
    std::get<0>(GetParam()).write(w);
    Expansion result = expand(w.bytes(), static_cast<uint32_t>(w.plain.size()));
    ASSERT_FALSE(result.exited) << result.err;
    EXPECT_EQ(result.output.size(), w.plain.size());
    EXPECT_TRUE(result.output == w.plain)
        << "first difference at "
        << std::mismatch(result.output.begin(), result.output.end(), w.plain.begin(), w.plain.end()).first -
               result.output.begin();
    EXPECT_EQ(result.crc, test_crc16(w.plain));
    EXPECT_EQ(result.err, dots(dots_for(w.plain.size())));
    EXPECT_EQ(decoder_state.block_symbols_left, 0) << "every block is used up exactly";
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodesScenario,
                         ::testing::Combine(::testing::ValuesIn(scenarios()), ::testing::ValuesIn(WORDS)),
                         [](const ::testing::TestParamInfo<std::tuple<Scenario, Word>>& param_info) {
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    std::get<1>(param_info.param).name;
                         });

// Every combination of short lengths and near or far distances, with the
// window filled first so that sources lie on both sides of the write
// position: however a copy is carried out, it must equal the byte-by-byte
// copy.
TEST_P(EveryWord, MatchesOfEveryShape) {
    std::vector<int> distances;
    for (int d = 0; d <= 24; ++d) distances.push_back(d);
    for (int d = 4070; d <= 4095; ++d) distances.push_back(d);
    Method1Writer w;
    size_t symbols = 4096 + distances.size() * 38;
    flat_block(w, static_cast<uint16_t>(symbols));
    w.literals(noise(4096, 11));
    for (int d : distances) {
        for (int length = 3; length <= 40; ++length) w.match(length, d);
    }
    Expansion result = expand(w.bytes(), static_cast<uint32_t>(w.plain.size()));
    ASSERT_FALSE(result.exited) << result.err;
    ASSERT_EQ(result.output.size(), w.plain.size());
    for (size_t i = 0; i < w.plain.size(); ++i) {
        ASSERT_EQ(result.output[i], w.plain[i]) << "byte " << i;
    }
}

// A count of 1 has no zero-run field either; such a code cannot be complete,
// so the build fails, but only after exactly the count and one length.
TEST_F(Decoder, CodeLengthCountOneHasNoZeroRun) {
    Method1Writer w;
    w.bits(1, 5);       // count 1
    w.small_length(1);  // symbol 0: length 1
    w.bits(0xB5, 8);    // what follows, untouched
    use_archive(w.bytes());
    start_bit_input();
    Outcome outcome = run_catching([] { read_small_code(19, 5, 3); });
    EXPECT_EQ(outcome.err, "\nBad table (2)\n");
    EXPECT_EQ(decoder_state.bit_buffer >> 8, 0xB5u);
    EXPECT_EQ(decoder_state.small_code_lengths[0], 1);
}

// After a member the bit input holds exactly what taking bytes only as bits
// are needed leaves: the 16 bits after the last symbol in bit_buffer, the
// rest of the last byte taken in spare_byte, and packed_left short by just
// the bytes taken. `used` is the number of bits the member's symbols take;
// the stream as the bit input must see it is the packed bytes, one bits where
// the file has ended, and zeros past packed_size.
void expect_bit_input_after(const std::string& file, uint32_t packed_size, size_t used) {
    auto bit_at = [&](size_t position) {
        size_t byte = position / 8;
        if (byte >= packed_size) return 0;
        if (byte >= file.size()) return 1;
        return (static_cast<uint8_t>(file[byte]) >> (7 - position % 8)) & 1;
    };
    size_t entered = used + 16;
    size_t taken = (entered + 7) / 8;
    uint32_t window = 0;
    for (size_t i = 0; i < 16; ++i) window = window << 1 | static_cast<uint32_t>(bit_at(used + i));
    int spare_bits = static_cast<int>(taken * 8 - entered);
    uint32_t spare = 0;
    for (int i = 0; i < 8; ++i) {
        spare = spare << 1 | (i < spare_bits ? static_cast<uint32_t>(bit_at(entered + i)) : 0);
    }
    EXPECT_EQ(decoder_state.bit_buffer, window);
    EXPECT_EQ(decoder_state.spare_count, spare_bits);
    EXPECT_EQ(decoder_state.spare_byte, spare);
    EXPECT_EQ(current_member.packed_left, taken < packed_size ? packed_size - taken : 0);
    EXPECT_EQ(archive_bytes_read(), std::min<size_t>({taken, packed_size, file.size()}));
}

// The member `w` holds, followed by 40 more bits and three bytes, decoded
// whole; then the bit input as expect_bit_input_after says. `variant` 0:
// the packed data runs on behind the last symbol; 1: it ends right behind
// it; 2: the file is cut off right behind it. With `check_crc`, the CRC of
// the output too.
void expect_member_then_bit_input(Method1Writer& w, int variant, bool check_crc) {
    const size_t used = w.out.bit_count();
    w.bits(0x9AC35E17u, 32).bits(0x6Bu, 8);
    std::string file = w.bytes() + std::string("\x11\x22\x33", 3);
    uint32_t packed_size = static_cast<uint32_t>(file.size());
    if (variant == 1) packed_size = static_cast<uint32_t>((used + 7) / 8);
    if (variant == 2) file.resize((used + 7) / 8 + 1);

    Expansion result = expand(file, packed_size, static_cast<uint32_t>(w.plain.size()));
    ASSERT_FALSE(result.exited) << result.err;
    ASSERT_TRUE(result.output == w.plain);
    if (check_crc) {
        EXPECT_EQ(result.crc, test_crc16(w.plain));
    }
    EXPECT_EQ(decoder_state.block_symbols_left, 0);
    expect_bit_input_after(file, packed_size, used);
}

// Members of several bit lengths, with the packed data running on behind the
// last symbol, ending right behind it (zeros), or cut off in the file (ones).
TEST_F(Decoder, BitInputStateAfterAMember) {
    for (int literals = 1; literals <= 40; ++literals) {
        for (int variant = 0; variant < 3; ++variant) {
            SCOPED_TRACE(testing::Message() << literals << " literals, variant " << variant);
            decoder_state.block_symbols_left = 0;
            Method1Writer w;
            std::string data = noise(static_cast<size_t>(literals), 5);
            flat_block(w, static_cast<uint16_t>(literals));
            w.literals(data);
            const size_t used = w.out.bit_count();
            w.bits(0x9AC35E17u, 32).bits(0x6Bu, 8);  // what follows the member
            std::string file = w.bytes() + std::string("\x11\x22\x33", 3);
            uint32_t packed_size = static_cast<uint32_t>(file.size());
            if (variant == 1) packed_size = static_cast<uint32_t>((used + 7) / 8);
            if (variant == 2) file.resize((used + 7) / 8 + 1);

            Expansion result = expand(file, packed_size, static_cast<uint32_t>(literals));
            ASSERT_FALSE(result.exited) << result.err;
            ASSERT_EQ(result.output, data);
            expect_bit_input_after(file, packed_size, used);
        }
    }
}

// The same after members long enough for the symbol loop to read the packed
// data a word at a time, ahead of need: whatever it read ahead goes back to
// the stream. Members ending in a literal, in a match with extra distance
// bits, and in a match of distance 0, each with the packed data running on,
// ending right behind the last symbol, or cut off in the file.
TEST_P(EveryWord, BitInputStateAfterALongMember) {
    for (int literals : {150, 151, 152, 153, 1000, 6000}) {
        for (int ending = 0; ending < 3; ++ending) {
            for (int variant = 0; variant < 3; ++variant) {
                SCOPED_TRACE(testing::Message()
                             << literals << " literals, ending " << ending << ", variant " << variant);
                decoder_state.block_symbols_left = 0;
                Method1Writer w;
                std::string data = noise(static_cast<size_t>(literals), 13);
                flat_block(w, static_cast<uint16_t>(literals + (ending != 0 ? 2 : 0)));
                w.literals(data);
                if (ending == 1) w.match(19, 100).match(3, 2047);
                if (ending == 2) w.match(256, 0).match(4, 0);
                expect_member_then_bit_input(w, variant, true);
            }
        }
    }
}

// The same where every literal takes 16 bits, the most a code takes (and
// so the most bits per byte of output, on which the 32-bit loop bounds its
// runs), and a match of 256 bytes 31: nothing is read past the packed data,
// however it ends.
TEST_P(EveryWord, BitInputStateAfterSixteenBitLiterals) {
    const int symbols[] = {'e', 't', 'a', 'o', 'i', 'n', 's', 'h', 'r', 'd', 'l', 256, 'u', 'c', 300, 509, 'z'};
    std::vector<uint8_t> ll(510, 0);
    for (int i = 0; i < 17; ++i) ll[symbols[i]] = static_cast<uint8_t>(i < 16 ? i + 1 : 16);
    for (int literals : {150, 151, 1000, 1023, 1024, 1025, 3000}) {
        for (int ending = 0; ending < 2; ++ending) {
            for (int variant = 0; variant < 3; ++variant) {
                SCOPED_TRACE(testing::Message()
                             << literals << " literals, ending " << ending << ", variant " << variant);
                decoder_state.block_symbols_left = 0;
                Method1Writer w;
                w.block(static_cast<uint16_t>(literals + (ending != 0 ? 2 : 0)), ll, flat_distance_lengths());
                for (int i = 0; i < literals; ++i) w.literal('z');
                if (ending == 1) w.match(256, 4095).match(256, 2048);
                expect_member_then_bit_input(w, variant, false);
            }
        }
    }
}

// The symbol loop runs up to the window's end: a literal may fill the
// window's last byte, a match may end exactly there or run past it (the
// loop then hands the match to the careful copy, which writes the window in
// the middle of it). Lead-ins that put each kind of symbol at the last
// positions of the first and second window, matches short and long, near
// and far.
TEST_P(EveryWord, SymbolsAtTheWindowsEnd) {
    // The last lead-ins reach the end of 32 KiB of output, where the host's
    // buffer moves its last window to the front.
    const int lead_ins[] = {4096 - 257, 4096 - 256, 4096 - 255, 4096 - 9, 4096 - 8,    4096 - 5,  4096 - 4,  4096 - 3,
                            4096 - 2,   4096 - 1,   8192 - 3,   8192 - 1, 32768 - 257, 32768 - 3, 32768 - 1, 65536 - 3};
    const int lengths[] = {3, 4, 5, 8, 9, 256};
    const int distances[] = {0, 1, 7, 8, 300, 4095};
    for (int lead_in : lead_ins) {
        for (int length : lengths) {
            for (int distance : distances) {
                SCOPED_TRACE(testing::Message()
                             << lead_in << " literals, then a match of " << length << " at distance " << distance);
                decoder_state.block_symbols_left = 0;
                Method1Writer w;
                flat_block(w, static_cast<uint16_t>(lead_in + 2));
                w.literals(noise(static_cast<size_t>(lead_in), 17));
                w.match(length, distance).literals("z");
                w.out.bits(0, 32);  // packed data behind the member: the loop reads ahead
                Expansion result = expand(w.bytes(), static_cast<uint32_t>(w.plain.size()));
                ASSERT_FALSE(result.exited) << result.err;
                ASSERT_TRUE(result.output == w.plain);
                EXPECT_EQ(result.err, dots(dots_for(w.plain.size())));
                EXPECT_EQ(decoder_state.block_symbols_left, 0);
            }
        }
    }
}

// A member of several times 32 KiB, in blocks of every size, with matches
// of every kind after every run of literals, many reaching back 4096 bytes
// across the windows already written: however the output is buffered and
// moved, each source must hold the bytes the format says.
TEST_P(EveryWord, FarMatchesThroughALongMember) {
    const int distances[] = {4095, 4094, 4000, 2048, 255, 16, 8, 7, 2, 1, 0};
    const int lengths[] = {3, 4, 9, 16, 17, 100, 255, 256};
    const int literal_runs[] = {0, 1, 5, 100, 999, 3000};
    Method1Writer w;
    uint32_t seed = 1;
    for (int i = 0; w.plain.size() < 3 * 32768 + 5000; ++i) {
        int run = literal_runs[i % 6];
        flat_block(w, static_cast<uint16_t>(run + 1));
        w.literals(noise(static_cast<size_t>(run), seed++));
        int distance = distances[i % 11];
        if (static_cast<size_t>(distance) >= w.plain.size()) distance = 0;
        w.match(lengths[i % 8], distance);
    }
    w.out.bits(0, 32);
    Expansion result = expand(w.bytes(), static_cast<uint32_t>(w.plain.size()));
    ASSERT_FALSE(result.exited) << result.err;
    ASSERT_EQ(result.output.size(), w.plain.size());
    EXPECT_TRUE(result.output == w.plain)
        << "first difference at "
        << std::mismatch(result.output.begin(), result.output.end(), w.plain.begin(), w.plain.end()).first -
               result.output.begin();
    EXPECT_EQ(result.err, dots(dots_for(w.plain.size())));
    EXPECT_EQ(decoder_state.block_symbols_left, 0);
}

// The packed data's last byte just before a page that may not be read: the
// symbol loop's word reads ahead stay within the bytes the stream holds,
// however the member ends. Members of long runs of literals, and of the
// longest symbols there are (a 16-bit match code, a 12-bit slot code and 11
// extra bits), each a symbol longer than the one before and with up to 11
// bytes of packed data behind its last symbol, so that the loop's last
// steps meet the end at every offset.
TEST_P(EveryWord, ReadsNothingPastThePackedData) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t room = 64 * page;
    void* mapped = mmap(nullptr, room + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    uint8_t* const guard = static_cast<uint8_t*>(mapped) + room;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);

    const int symbols[] = {'e', 't', 'a', 'o', 'i', 'n', 's', 'h', 'r', 'd', 'l', 256, 'u', 'c', 300, 509, 'z'};
    std::vector<uint8_t> long_codes(510, 0);
    for (int i = 0; i < 17; ++i) long_codes[symbols[i]] = static_cast<uint8_t>(i < 16 ? i + 1 : 16);
    const std::vector<uint8_t> long_slots = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12};
    for (int tail = 0; tail < 48; ++tail) {
        for (bool longest : {false, true}) {
            SCOPED_TRACE(testing::Message() << (longest ? "longest symbols" : "literals") << ", tail " << tail);
            decoder_state.block_symbols_left = 0;
            Method1Writer w;
            if (longest) {
                const int rounds = 700 + tail / 12;
                w.block(static_cast<uint16_t>(1 + rounds * 2), long_codes, long_slots);
                w.literal('z');
                for (int i = 0; i < rounds; ++i) {
                    int distance = static_cast<int>(std::min<size_t>(4095 - i % 3, w.plain.size() - 1));
                    w.match(256, distance).literal('z');
                }
            } else {
                flat_block(w, static_cast<uint16_t>(20000 + tail / 12));
                w.literals(noise(static_cast<size_t>(20000 + tail / 12), 23));
            }
            for (int i = 0; i < tail % 12; ++i) w.out.bits(0, 8);
            std::string packed = w.bytes();
            ASSERT_LE(packed.size(), room);
            uint8_t* at = guard - packed.size();
            std::copy(packed.begin(), packed.end(), at);
            Expansion result =
                expand_in_place(at, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(w.plain.size()));
            ASSERT_FALSE(result.exited) << result.err;
            ASSERT_TRUE(result.output == w.plain);
        }
    }
    munmap(mapped, room + page);
}

INSTANTIATE_TEST_SUITE_P(Words, EveryWord, ::testing::ValuesIn(WORDS),
                         [](const ::testing::TestParamInfo<Word>& param_info) {
                             return std::string(param_info.param.name);
                         });

// decode_literal_length and decode_distance, the decoder's operations one
// call at a time, against the member loop that runs the same steps inline:
// the same bytes, and the same bit input and block count after the member.
TEST_F(Decoder, OneCallOperationsAgreeWithTheMemberLoop) {
    for (const Scenario& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        Method1Writer w;
        scenario.write(w);
        w.out.bits(0x5A5A, 16);
        const std::string packed = w.bytes();

        decoder_state.block_symbols_left = 0;
        Expansion result = expand(packed, static_cast<uint32_t>(w.plain.size()));
        ASSERT_FALSE(result.exited) << result.err;
        const uint16_t loop_window = decoder_state.bit_buffer;
        const uint8_t loop_spare = decoder_state.spare_byte, loop_spare_count = decoder_state.spare_count;
        const uint32_t loop_left = current_member.packed_left;
        const uint16_t loop_symbols_left = decoder_state.block_symbols_left;

        decoder_state.block_symbols_left = 0;
        use_archive(packed);
        std::string out;
        Outcome outcome = run_catching([&] {
            start_bit_input();
            while (out.size() < w.plain.size()) {
                uint16_t symbol = decode_literal_length();
                if (symbol < 256) {
                    out += static_cast<char>(symbol);
                    continue;
                }
                uint16_t distance = decode_distance();
                for (int j = 0; j < symbol - 253; ++j) {
                    size_t back = static_cast<size_t>(distance) + 1;
                    out += back <= out.size() ? out[out.size() - back] : '\0';
                }
            }
        });
        ASSERT_FALSE(outcome.exited) << outcome.err;
        EXPECT_TRUE(out == result.output);
        EXPECT_EQ(decoder_state.bit_buffer, loop_window);
        EXPECT_EQ(decoder_state.spare_byte, loop_spare);
        EXPECT_EQ(decoder_state.spare_count, loop_spare_count);
        EXPECT_EQ(current_member.packed_left, loop_left);
        EXPECT_EQ(decoder_state.block_symbols_left, loop_symbols_left);
    }
}

// ===========================================================================
// Sizes, dots and writes
// ===========================================================================

TEST_F(Decoder, OneDotPerWindowAndOneForTheRest) {
    for (uint32_t size : {1u, 4095u, 4096u, 4097u, 8192u, 12289u}) {
        SCOPED_TRACE(size);
        decoder_state.block_symbols_left = 0;
        Method1Writer w;
        std::string data = noise(size, size);
        flat_block(w, static_cast<uint16_t>(size));
        w.literals(data);
        Expansion result = expand(w.bytes(), size);
        ASSERT_FALSE(result.exited) << result.err;
        EXPECT_EQ(result.output, data);
        EXPECT_EQ(result.err, dots(dots_for(size)));
    }
}

// Nothing to produce: no header is read and nothing written, but the bit
// input starts (two bytes taken) and the window is obtained all the same.
TEST_F(Decoder, EmptyMemberReadsNoHeader) {
    const std::string all_ones(8, '\xFF');  // as a header: count 31, refused
    Expansion result = expand(all_ones, 0);
    EXPECT_FALSE(result.exited) << result.err;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.crc, 0x0000);
    EXPECT_EQ(current_member.packed_left, 6u);
    EXPECT_EQ(decoder_state.block_symbols_left, 0);

    host_set_allocation_fails(true);
    Expansion starved = expand(all_ones, 0);
    EXPECT_TRUE(starved.exited);
    EXPECT_EQ(starved.status, 3);
    EXPECT_EQ(starved.err, "\nOut of memory.\n");
}

TEST_F(Decoder, NoMemoryForTheWindow) {
    Method1Writer w;
    flat_block(w, 1);
    w.literal('a');
    host_set_allocation_fails(true);
    Expansion result = expand(w.bytes(), 1);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "\nOut of memory.\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(current_member.packed_left, w.bytes().size()) << "nothing read before the window";
}

// The size is tested between symbols: a last match is written whole, and
// the CRC covers every byte written.
TEST_F(Decoder, LastMatchRunsPastTheSize) {
    Method1Writer w;
    flat_block(w, 3);
    w.literals("ab").match(10, 1);
    Expansion result = expand(w.bytes(), 5);
    ASSERT_FALSE(result.exited) << result.err;
    EXPECT_EQ(result.output, "abababababab");
    EXPECT_EQ(result.crc, test_crc16("abababababab"));
    EXPECT_EQ(result.err, ".");
}

// A full window's dot is out before its write is tried; the final part's
// dot follows its write.
TEST_F(Decoder, WriteThatFallsShort) {
    Method1Writer w;
    std::string data = noise(5000, 7);
    flat_block(w, 5000);
    w.literals(data);
    Expansion first_window = expand(w.bytes(), 5000, 5000, 100);
    EXPECT_TRUE(first_window.exited);
    EXPECT_EQ(first_window.err, ".\nUnable to write\n");

    decoder_state.block_symbols_left = 0;
    Expansion last_part = expand(w.bytes(), 5000, 5000, 4096 + 10);
    EXPECT_TRUE(last_part.exited);
    EXPECT_EQ(last_part.err, ".\nUnable to write\n");
    EXPECT_EQ(last_part.output, data.substr(0, 4096 + 10));
}

// ===========================================================================
// Two members in one run
// ===========================================================================

TEST_F(Decoder, SecondMemberStartsWithItsOwnHeader) {
    Method1Writer first;
    flat_block(first, 3);
    first.literals("one");
    Expansion a = expand(first.bytes(), 3);
    ASSERT_FALSE(a.exited) << a.err;
    EXPECT_EQ(decoder_state.block_symbols_left, 0);

    Method1Writer second;
    std::vector<uint8_t> ll(510, 0);
    ll['t'] = ll['w'] = 1;
    second.block(3, ll, flat_distance_lengths());
    second.literals("twt");
    Expansion b = expand(second.bytes(), 3);
    ASSERT_FALSE(b.exited) << b.err;
    EXPECT_EQ(b.output, "twt");
    EXPECT_EQ(b.crc, test_crc16("twt"));
}

// The first member's last block promises 4 symbols more than it needs: the
// second member decodes 4 symbols with the first member's codes from its
// own packed data, then reads a header. Its window starts afresh: a match
// there cannot reach the first member's bytes.
TEST_F(Decoder, SymbolsLeftPendingCarryOverToTheNextMember) {
    Method1Writer first;
    flat_block(first, 3 + 4);
    first.literals("abc");
    Expansion a = expand(first.bytes(), 3);
    ASSERT_FALSE(a.exited) << a.err;
    EXPECT_EQ(a.output, "abc");
    EXPECT_EQ(decoder_state.block_symbols_left, 4);

    Method1Writer second;
    second.literal_length = first.literal_length;
    second.distance = first.distance;
    second.literals("xy").match(3, 0).match(4, 10);  // the last one reaches before the start
    std::vector<uint8_t> ll(510, 0);
    ll['q'] = ll['r'] = 1;
    second.block(2, ll, flat_distance_lengths());
    second.literals("qr");
    Expansion b = expand(second.bytes(), static_cast<uint32_t>(second.plain.size()));
    ASSERT_FALSE(b.exited) << b.err;
    EXPECT_EQ(b.output, std::string("xyyyy\0\0\0\0qr", 11));
    EXPECT_EQ(b.output, second.plain);
    EXPECT_EQ(decoder_state.block_symbols_left, 0);
}

// ===========================================================================
// Block headers that are refused
// ===========================================================================

struct Refused {
    const char* name;
    std::function<void(Method1Writer&)> write;
    const char* message;
};

void flat_code_length_code(Method1Writer& w) {
    w.form_a(flat_code_length_lengths(), 5, 0);
}

std::vector<Refused> refused() {
    const TestCode code_lengths = canonical_code(flat_code_length_lengths());
    return {
        // --- Codes that the table builder refuses -----------------------------
        {"CodeLengthCodeAllZero",
         [](Method1Writer& w) {
             w.bits(1, 16);  // block length
             w.bits(3, 5);   // count 3
             w.small_length(0).small_length(0).small_length(0);
             w.bits(0, 2);  // zero run 0
         },
         "\nBad table (2)\n"},
        {"LiteralLengthCodeAllZero",
         [code_lengths](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.bits(40, 9);                        // count 40
             w.code(code_lengths, 2).bits(20, 9);  // 40 zeros
         },
         "\nBad table (2)\n"},
        {"DistanceSlotCodeOfThirteenNineBitLengths",
         [code_lengths](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.form_b(flat_literal_length_lengths(), code_lengths);
             w.form_a(std::vector<uint8_t>(13, 9), 4);
         },
         "\nBad table (3)\n"},
        // --- Counts beyond the arrays -----------------------------------------
        {"CodeLengthCountTwenty",
         [](Method1Writer& w) {
             w.bits(1, 16);
             w.bits(20, 5);  // count 20 > 19
             for (int i = 0; i < 20; ++i) w.small_length(5);
         },
         "\nBad table (6)\n"},
        {"CodeLengthCountThirtyOne",
         [](Method1Writer& w) {
             w.bits(1, 16);
             w.bits(31, 5);  // count 31
         },
         "\nBad table (6)\n"},
        {"LiteralLengthCountFiveHundredEleven",
         [](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.bits(511, 9);  // count 511 > 510
         },
         "\nBad table (6)\n"},
        {"LiteralLengthZeroRunPastTheLastSymbol",
         [code_lengths](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.bits(505, 9);                        // count 505
             w.code(code_lengths, 2).bits(480, 9);  // 500 zeros
             w.code(code_lengths, 1).bits(8, 4);    // 11 zeros: up to 511
         },
         "\nBad table (6)\n"},
        // --- Single values outside their alphabets ----------------------------
        {"CodeLengthSingleValueNineteen",
         [](Method1Writer& w) {
             w.bits(1, 16);
             w.form_a_single(19, 5);
         },
         "\nBad table (7)\n"},
        {"LiteralLengthSingleValueFiveHundredTen",
         [](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.form_b_single(510);
         },
         "\nBad table (7)\n"},
        {"LiteralLengthSingleValueFiveHundredEleven",
         [](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.form_b_single(511);
         },
         "\nBad table (7)\n"},
        {"DistanceSlotSingleValueThirteen",
         [code_lengths](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.form_b(flat_literal_length_lengths(), code_lengths);
             w.form_a_single(13, 4);
         },
         "\nBad table (7)\n"},
        {"DistanceSlotSingleValueFifteen",
         [code_lengths](Method1Writer& w) {
             w.bits(1, 16);
             flat_code_length_code(w);
             w.form_b(flat_literal_length_lengths(), code_lengths);
             w.form_a_single(15, 4);
         },
         "\nBad table (7)\n"},
    };
}

class RefusesHeader : public ::testing::TestWithParam<Refused> {
protected:
    void SetUp() override { decoder_state.block_symbols_left = 0; }
};

TEST_P(RefusesHeader, EndsTheRunWithATableError) {
    Method1Writer w;
    GetParam().write(w);
    w.bits(0, 64);  // symbols, whatever they are
    Expansion result = expand(w.bytes(), 1);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, GetParam().message);
    EXPECT_EQ(result.output, "");
}

INSTANTIATE_TEST_SUITE_P(Headers, RefusesHeader, ::testing::ValuesIn(refused()),
                         [](const ::testing::TestParamInfo<Refused>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The limits themselves are accepted: 19 code-length lengths, 510 literal/
// length lengths ended by a zero run that stops exactly at symbol 509, and
// the last symbol of each alphabet as a single value.
TEST_F(Decoder, LimitsOfTheArraysAreAccepted) {
    const TestCode code_lengths = canonical_code(flat_code_length_lengths());
    Method1Writer w;
    w.bits(2, 16);                // block length
    flat_code_length_code(w);     // count 19
    w.bits(510, 9);               // count 510
    w.code(code_lengths, 3 + 2);  // symbol 0: length 3 ...
    for (int s = 1; s < 8; ++s) w.code(code_lengths, 3 + 2);
    w.code(code_lengths, 2).bits(502 - 20, 9);  // symbols 8 to 509: zeros
    w.form_a_single(12, 4);                     // distance slot 12
    std::vector<uint8_t> ll(510, 0);
    for (int s = 0; s < 8; ++s) ll[s] = 3;
    w.literal_length = canonical_code(ll);
    w.literal(5).literal(7);
    w.single_value_block(1, 509, 12);  // a 256-byte match, slot 12
    w.bits(4095 - 2048, 11);           // distance 4095
    w.plain_match(256, 4095);
    w.single_value_block(1, 'z', 12);
    w.plain_literal('z');
    // And a code-length single value of 18, the alphabet's last symbol.
    w.bits(1, 16).form_a_single(18, 5).form_b_single('!').form_a_single(0, 4);
    w.plain_literal('!');
    Expansion result = expand(w.bytes(), static_cast<uint32_t>(w.plain.size()));
    ASSERT_FALSE(result.exited) << result.err;
    EXPECT_EQ(result.output, w.plain);
}

// ===========================================================================
// Damaged streams never crash
// ===========================================================================

std::string sample_stream(Method1Writer& w) {
    flat_block(w, 300);
    std::string text = noise(150, 3);
    w.literals(text);
    for (int i = 0; i < 150; ++i) w.match(3 + i, i * 27 % 4096);
    std::vector<uint8_t> ll(510, 0);
    const int symbols[] = {'e', 't', 'a', 'o', 'i', 'n', 's', 'h', 'r', 'd', 'l', 256, 'u', 'c', 300, 509, 'z'};
    for (int i = 0; i < 17; ++i) ll[symbols[i]] = static_cast<uint8_t>(i < 16 ? i + 1 : 16);
    w.block(200, ll, flat_distance_lengths());
    for (int i = 0; i < 100; ++i) w.literal('z').match(300 - 253 + i % 2 * 209, i);
    return w.bytes();
}

// Dots for the windows written so far, then one of the table errors.
bool is_table_error(const std::string& err) {
    size_t start = err.find_first_not_of('.');
    if (start == std::string::npos) return false;
    std::string message = err.substr(start);
    return message.size() == 15 && message.compare(0, 12, "\nBad table (") == 0 && message[12] >= '1' &&
           message[12] <= '7' && message.compare(13, 2, ")\n") == 0;
}

// A file that ends inside the packed data supplies one bits from there on.
// Wherever it is cut, decoding ends with a table error, or with the full
// size produced and (since the bytes differ) a CRC that does not match.
TEST_F(Decoder, TruncatedArchiveEndsInACrcOrTableError) {
    Method1Writer w;
    const std::string full = sample_stream(w);
    const uint32_t size = static_cast<uint32_t>(w.plain.size());
    int crc_errors = 0, table_errors = 0;
    for (size_t cut = 0; cut < full.size(); ++cut) {
        decoder_state.block_symbols_left = 0;
        Expansion result = expand(full.substr(0, cut), static_cast<uint32_t>(full.size()), size);
        if (result.exited) {
            ASSERT_TRUE(is_table_error(result.err)) << "cut at " << cut << ": " << result.err;
            ++table_errors;
        } else {
            ASSERT_GE(result.output.size(), size) << "cut at " << cut;
            ASSERT_EQ(result.err, dots(dots_for(result.output.size())));
            // Only where the lost bits happened to be ones are the bytes right.
            ASSERT_TRUE(result.output == w.plain || result.crc != test_crc16(w.plain)) << "cut at " << cut;
            ++crc_errors;
        }
    }
    EXPECT_GT(crc_errors, 0);
    EXPECT_GT(table_errors, 0);
}

// Random damage anywhere: the outcome is the full output or a table error.
TEST_F(Decoder, DamagedStreamsEndCleanly) {
    Method1Writer w;
    const std::string full = sample_stream(w);
    const uint32_t size = static_cast<uint32_t>(w.plain.size());
    std::mt19937 random(99);
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = full;
        for (int flips = 1 + random() % 4; flips > 0; --flips) {
            damaged[random() % damaged.size()] ^= static_cast<char>(1 << (random() % 8));
        }
        decoder_state.block_symbols_left = 0;
        Expansion result = expand(damaged, size);
        if (result.exited) {
            ASSERT_TRUE(is_table_error(result.err)) << "round " << round << ": " << result.err;
        } else {
            ASSERT_GE(result.output.size(), size);
            ASSERT_LE(result.output.size(), size + 255);
        }
    }
}

}  // namespace
