// Writes the seed corpora of the fuzz targets, one folder per target under
// the folder given: archives and packed streams made with the test writers,
// list files in the forms the programs meet. Further sample files named on
// the command line are packed into the archive and decoder seeds too (the
// scripts pass the packer's archives and a few texts this way).
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "files.h"
#include "noise.h"
#include "packed_writer.h"

namespace {

// Has to be set before the first call of seed, which builds every path from it; main does so from
// its first argument.
std::string root;
int written = 0;

// Counts calls in `written`, not distinct files, so the total main prints relies on each name
// being used once per target.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    std::string folder = root + "/" + target;
    // Called again for every seed of the target; from the second call on the folder exists and
    // mkdir fails harmlessly, so its result is not used. It makes one level only, so root must
    // exist by then.
    mkdir(folder.c_str(), 0777);
    write_file(folder + "/" + name, bytes);
    ++written;
}

// Low byte first, as 3300 (0x0CE4) becomes E4 0C. Bits above the sixteenth are dropped, so callers
// keep their sizes below 65536.
std::string le16(uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// The decoder target's input: two unpacked sizes, options, the split, data.
std::string decoder_input(const std::string& first, const std::string& second, uint8_t options, size_t block = 65535) {
    // Seven bytes precede the packed data: two sizes of two bytes, one of options, two of split.
    // The split is the length of `a`; the length of `b` is stored nowhere, as it is whatever
    // remains. An empty member still goes through pack_method1.
    std::string a = pack_method1(first, block), b = pack_method1(second, block);
    return le16(static_cast<uint32_t>(first.size())) + le16(static_cast<uint32_t>(second.size())) +
           std::string(1, static_cast<char>(options)) + le16(static_cast<uint32_t>(a.size())) + a + b;
}

// The code lengths are chosen by their sum of 2^-length: exactly 1 is a complete code, more is
// over-full, less leaves codes unused.
void code_table_seeds() {
    auto lengths = [](uint8_t selector, uint16_t count, std::vector<uint8_t> values) {
        // The count is stored less one, in a single byte: 19 becomes 18, and 510 becomes 509, of
        // which only 0xFD (253) is kept. Bit 7 of the selector has to bring back the lost 256, so
        // a count above 256 needs it. Fewer values than the count may follow.
        std::string bytes{static_cast<char>(selector), static_cast<char>((count - 1) & 0xFF)};
        for (uint8_t v : values) bytes += static_cast<char>(v);
        return bytes;
    };
    // selector: table_bits = 1 + selector % 14 (bit 7 adds 256 symbols).
    const uint8_t bits8 = 7, bits12 = 11;
    seed("fuzz_code_table", "two_of_19", lengths(bits8, 19, {0, 0, 1, 1}));
    // 1/4 + 1/2 + 1/4 = 1, a complete code whose lengths are not in ascending order.
    seed("fuzz_code_table", "order_2_1_2", lengths(bits8, 19, {2, 1, 2}));
    seed("fuzz_code_table", "over_full", lengths(bits8, 19, {1, 1, 1}));
    // The lengths 1 to 8 leave 1/256, which the two codes of 9 bits fill. The code is complete,
    // yet 9 is one bit more than the 8 the selector asks for.
    seed("fuzz_code_table", "longer_than_table", lengths(bits8, 13, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));
    seed("fuzz_code_table", "sixteen_bits",
         lengths(bits8, 19, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}));
    // The two codes of 1 bit already fill the code, so the 17 is both too many and longer than the
    // 16 bits of the seed before.
    seed("fuzz_code_table", "length_17", lengths(bits8, 19, {1, 1, 17}));
    // 13 codes of 9 bits fill only 13/512, so this code is far from complete.
    seed("fuzz_code_table", "all_nine", lengths(bits8, 13, std::vector<uint8_t>(13, 9)));
    seed("fuzz_code_table", "single", lengths(bits8, 19, {1}));
    std::vector<uint8_t> literal(510, 9);
    // Two lengths of 8 are needed to complete the code: 508/512 from the nines and 2/256 from
    // these make exactly 1. With 510 nines it would stay incomplete.
    literal[508] = literal[509] = 8;
    seed("fuzz_code_table", "packer_literals", lengths(0x80 | bits12, 510, literal));
    std::vector<uint8_t> skewed(510, 0);
    for (int s = 0; s < 15; ++s) skewed[s] = static_cast<uint8_t>(s + 1);
    // Repeats the longest length, so that 1/2 + 1/4 + .. + 2^-15 + 2^-15 comes to 1. The other 494
    // symbols keep length 0.
    skewed[15] = 15;
    seed("fuzz_code_table", "deep_510", lengths(0x80 | bits12, 510, skewed));
}

void decoder_seeds(const std::vector<std::string>& samples) {
    const std::string text = "The installer copies files from an archive onto a drive. The installer copies files.";
    seed("fuzz_block_decoder", "text", decoder_input(text, "", 0));
    seed("fuzz_block_decoder", "two_members", decoder_input(text, text + text, 0));
    seed("fuzz_block_decoder", "runs", decoder_input(std::string(3000, 'a') + std::string(300, 'b'), "", 0));
    seed("fuzz_block_decoder", "window_wrap",
         decoder_input(noise(600, 1) + noise(600, 1) + noise(5000, 2) + noise(600, 1), "", 0));
    seed("fuzz_block_decoder", "small_blocks", decoder_input(text + text, text, 0, 7));
    // This seed and the next two differ from "text" in the options byte alone; their packed data
    // is whole.
    seed("fuzz_block_decoder", "file_ends_early", decoder_input(text, "", 1));
    seed("fuzz_block_decoder", "packed_size_short", decoder_input(text, "", 2));
    seed("fuzz_block_decoder", "no_memory", decoder_input(text, "", 0xFC));
    seed("fuzz_block_decoder", "from_file", decoder_input(noise(700, 5) + noise(700, 5) + text, text, 4));
    // Options 5 joins the bits of "from_file" (4) and "file_ends_early" (1).
    seed("fuzz_block_decoder", "from_file_ends_early", decoder_input(std::string(5000, 'x') + text, "", 5));
    seed("fuzz_block_decoder", "empty", decoder_input("", "", 0));
    int n = 0;
    for (const std::string& sample : samples) {
        // The cut keeps the unpacked size within the 16 bits le16 can hold. A shorter sample is
        // taken whole, and an empty one is allowed.
        std::string part = sample.substr(0, 12000);
        seed("fuzz_block_decoder", "sample" + std::to_string(n++), decoder_input(part, part.substr(0, 500), 0));
    }
}

void archive_seeds(const std::vector<std::string>& samples) {
    const std::string text = "contents of a stored member\n";
    seed("fuzz_archive", "terminator_only", archive_bytes({}));
    seed("fuzz_archive", "stored", archive_bytes({stored_member("A.TXT", text), stored_member("B.TXT", "")}));
    seed("fuzz_archive", "packed",
         archive_bytes({pack_member("A.TXT", text + text + text), stored_member("OLD.TXT", "new")}));
    seed("fuzz_archive", "mixed",
         archive_bytes({stored_member("A.TXT", text), pack_member("P.BIN", noise(5000, 3) + noise(300, 3)),
                        pack_member("Q.TXT", text, 3)}));
    TestMember records = stored_member("R.TXT", text);
    // read_member_header skips records until it meets a zero size, so two records of different
    // lengths take its loop round more than once.
    records.extensions = {std::string(3, 'x'), std::string(40, 'y')};
    TestMember method2 = stored_member("M.BIN", text);
    // Only the method changes; the data stays that of a stored member. For a method it does not
    // know, extract_member has already created the destination when it prints its message and
    // fails the entry.
    method2.method = 2;
    seed("fuzz_archive", "records_and_method2", archive_bytes({records, method2}));
    // extract_member builds the destination from the name the list gives and only compares it with
    // the member's, so these names matter when a list asks for the same text.
    seed("fuzz_archive", "traversal_names",
         archive_bytes({stored_member("..\\..\\EVIL.TXT", text), stored_member("\\ROOT.TXT", text),
                        stored_member("/tmp/EVIL", text), stored_member("A.TXT", text)}));
    // The lookup stops at the member it finds, so A.TXT can be extracted without the terminator.
    // Any other name reads on to the end of the file and ends the run with MEMBER_BAD_HEADER.
    seed("fuzz_archive", "no_terminator", archive_bytes({stored_member("A.TXT", text)}, false));
    TestMember bad = stored_member("BAD.TXT", text);
    // Concerns the data CRC, which extract_member compares after the destination is written and
    // closed: a mismatch fails the entry but the run goes on, whereas a wrong header CRC would end
    // it.
    bad.data_crc = 1;
    bad.data_crc_set = true;
    seed("fuzz_archive", "current_member.data_crc", archive_bytes({bad}));
    int n = 0;
    for (const std::string& sample : samples) {
        std::string part = sample.substr(0, 6000);
        seed("fuzz_archive", "sample" + std::to_string(n++),
             archive_bytes({pack_member("S.DAT", part), stored_member("T.DAT", part.substr(0, 100))}));
    }
}

void round_trip_seeds(const std::vector<std::string>& samples) {
    const std::string text = "The installer copies files from an archive onto a drive. The installer copies files.";
    std::vector<std::string> data = {text, std::string(4000, 'a'), noise(2000, 6) + noise(2000, 6), ""};
    for (const std::string& sample : samples) data.push_back(sample.substr(0, 4000));
    int n = 0;
    for (const std::string& d : data) {
        for (int level : {1, 5, 9}) {
            // The level is stored less one, so 1, 5 and 9 become the bytes 0, 4 and 8. The three
            // seeds of one text share its number, as in level1_0, level5_0 and level9_0.
            seed("fuzz_round_trip", "level" + std::to_string(level) + "_" + std::to_string(n),
                 std::string(1, static_cast<char>(level - 1)) + d);
        }
        ++n;
    }
}

// The layouts hold NUL bytes, so each is built with its length of 3; without it the first would be
// empty. Its size bytes FF 0F mean 0x0FFF, 4095.
void crc_seeds(const std::vector<std::string>& samples) {
    // Alignment byte (high bit: two members), piece size low and high.
    const std::string layouts[] = {std::string("\x00\xFF\x0F", 3), std::string("\x07\x00\x00", 3),
                                   std::string("\x8F\x10\x00", 3), std::string("\x01\x3F\x00", 3)};
    int n = 0;
    for (const std::string& layout : layouts) {
        // `n` moves on once per sample and once per layout, so names stay distinct but have gaps.
        // With two samples the noise seeds are 0, 3, 6 and 9, and the second argument of noise, n
        // + 1, is 1, 4, 7 and 10.
        seed("fuzz_crc", "noise" + std::to_string(n), layout + noise(5000, static_cast<uint32_t>(n + 1)));
        for (const std::string& sample : samples) {
            seed("fuzz_crc", "sample" + std::to_string(n), layout + sample.substr(0, 12000));
            ++n;
        }
        ++n;
    }
}

void list_seeds() {
    // Some lists carry on behind 0x1A, the DOS end-of-text mark. The escape must not be followed
    // directly by a hex digit, which the compiler would take as part of it; here a backslash
    // follows.
    const char* const hdr[] = {
        "\\APP\\ A.TXT\n\\APP\\ B.TXT\n",
        "\\ A.TXT\r\n\\APP\\SUB\\ B.TXT\r\n\x1a\\ A.TXT\n",
        "\\APP\\ A.TXT\n\n\\APP\\SUB\\\n",
        "..\\..\\ A.TXT\n\\..\\ A.TXT\n\\APP\\..\\..\\ A.TXT\n",
        "\\OUT\\ A.TXT\n\\TRAP\\ A.TXT\n\\ ..\\EVIL.TXT\n\\APP\\ \\ROOT.TXT\n",
        "/tmp/ A.TXT\n\\\\?\\ A.TXT\nC:\\ A.TXT\n\\APP\\ LONGNAME.TEXT\n",
        "\\APP\\ A.TXT                                                                   \\ B.TXT\n",
        "\\DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD\\ A.TXT\n\\ A.TXT B.TXT C.TXT\n",
        "\\APP \t A.TXT\n",
    };
    int n = 0;
    // The conversion to std::string stops at the first NUL, so a list in these arrays cannot
    // contain one.
    for (const char* list : hdr) seed("fuzz_tovra_hdr", "list" + std::to_string(n++), list);
    const char* const lst[] = {
        "\\DATA\n\\NEW\n\\DATA\\OLD\n",
        "\\DATA\r\n\\FILE.TXT\r\n\\FILE.TXT\\SUB\n\x1a\\LATER\n",
        "..\\..\\ESCAPE\n\\..\\UP\n\\DATA\\..\\..\\UP\n",
        "\\OUT\\NEW\n\\TRAP\\GONE\n\\TRAP\\GONE\\X\n/tmp/x\n",
        "\n\n \nDATA\n\\NODIR\\SUB\n\\A*B\n\\CON\n",
        "\\THIS-NAME-IS-MUCH-LONGER-THAN-THIRTY-NINE-CHARACTERS\n\\SHORT\n",
        // 26 names, more than a list holds: one literal in two pieces.
        ("\\A\n\\B\n\\C\n\\D\n\\E\n\\F\n\\G\n\\H\n\\I\n\\J\n\\K\n\\L\n\\M\n"
         "\\N\n\\O\n\\P\n\\Q\n\\R\n\\S\n\\T\n\\U\n\\V\n\\W\n\\X\n\\Y\n\\Z\n"),
    };
    // Starts again at 0, since these lists go to another target's folder.
    n = 0;
    for (const char* list : lst) seed("fuzz_vombel_lst", "list" + std::to_string(n++), list);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: fuzz_make_seeds FOLDER [SAMPLE...]\n");
        return 2;
    }
    root = argv[1];
    // Must come before the seed functions, as seed makes only the folder below this one. A folder
    // left from an earlier run is used again.
    mkdir(root.c_str(), 0777);
    std::vector<std::string> samples;
    // No seed takes more than the first 12000 bytes of a sample, so this limit only bounds what is
    // held in memory.
    for (int i = 2; i < argc; ++i) samples.push_back(read_file(argv[i]).substr(0, 65536));
    code_table_seeds();
    decoder_seeds(samples);
    archive_seeds(samples);
    round_trip_seeds(samples);
    crc_seeds(samples);
    list_seeds();
    // Without samples this is 61; each sample adds 9: one decoder seed, one archive seed, three
    // round trips and four for the CRC.
    printf("%d seeds in %s\n", written, root.c_str());
    return 0;
}
