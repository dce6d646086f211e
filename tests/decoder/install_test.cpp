// Compressed members installed by the real `tovra`, run in a scratch folder
// with archives written piece by piece.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_writer.h"
#include "files.h"
#include "method1_writer.h"
#include "noise.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

std::string dots(size_t bytes) {
    return std::string((bytes + 4095) / 4096, '.');
}

std::string writing(const std::string& name) {
    std::string padded = name;
    if (padded.size() < 12) padded.resize(12, ' ');
    return "Writing " + padded + " in C:\\APP\\ ";
}

class InstallCompressed : public ScratchDrive {
protected:
    void SetUp() override {
        ScratchDrive::SetUp();
        fs::create_directories(drive / "APP");
    }

    ProcessResult install(const std::string& archive, const std::string& list) {
        write_file(disk / "DISK.ARC", archive);
        write_file(disk / "TOVRA.HDR", list);
        return run_process({TOVRA_PATH, "DISK.ARC", "C"}, options());
    }

    static std::string header() { return "Installation of DISK.ARC in drive C:\n"; }
};

// Several blocks, matches across window writes, more than one stream buffer
// of packed data.
void write_sample(Method1Writer& w, uint32_t seed) {
    w.block(3000, flat_literal_length_lengths(), flat_distance_lengths());
    w.literals(noise(2000, seed));
    for (int i = 0; i < 1000; ++i) w.match(3 + (i * 7) % 254, (i * 131) % 4096);
    std::vector<uint8_t> ll(510, 0);
    const int symbols[] = {'e', 't', 'a', 'o', 'i', 'n', 's', 'h', 'r', 'd', 'l', 256, 'u', 'c', 300, 509, 'z'};
    for (int i = 0; i < 17; ++i) ll[symbols[i]] = static_cast<uint8_t>(i < 16 ? i + 1 : 16);
    w.block(400, ll, flat_distance_lengths());
    for (int i = 0; i < 200; ++i) w.literal(static_cast<uint8_t>("etaoinshrdlucz"[i % 14])).match(47, i * 17 % 4096);
}

TEST_F(InstallCompressed, MemberIsUnpackedAndChecked) {
    Method1Writer w;
    write_sample(w, 1);
    ASSERT_GT(w.bytes().size(), 4096u);
    ProcessResult r =
        install(archive_bytes({stored_member("OTHER.TXT", "x"), packed_member("DATA.BIN", w.bytes(), w.plain)}),
                "\\APP\\ DATA.BIN\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header() + writing("DATA.BIN") + "\n");
    EXPECT_EQ(r.err, dots(w.plain.size()));
    EXPECT_TRUE(read_file(drive / "APP" / "DATA.BIN") == w.plain);
}

// Packed data over three of the host cache's 64 KiB blocks: the decoder's
// view of the archive grows in place inside a block (dos_extend_view) and
// starts afresh at each block's end, with symbols, matches and window writes
// running across both. The lookup skips the stored member before it, longer
// than a stream buffer and of odd size, so the views no longer line up with
// the blocks and a block's end cuts one short. The member after it is found
// and copied as well.
TEST_F(InstallCompressed, MemberAcrossCacheBlocks) {
    Method1Writer w;
    for (uint32_t b = 0; b < 4; ++b) {
        w.block(60000, flat_literal_length_lengths(), flat_distance_lengths());
        w.literals(noise(40000, 20 + b));
        for (int i = 0; i < 20000; ++i) w.match(3 + (i * 13) % 254, (i * 257) % 4096);
    }
    ASSERT_GT(w.bytes().size(), 3 * 65536u);
    ProcessResult r =
        install(archive_bytes({stored_member("FIRST.TXT", std::string(5001, 'f')),
                               packed_member("DATA.BIN", w.bytes(), w.plain), stored_member("LAST.TXT", "last")}),
                "\\APP\\ DATA.BIN\n\\APP\\ LAST.TXT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header() + writing("DATA.BIN") + "\n" + writing("LAST.TXT") + "\n");
    EXPECT_EQ(r.err, dots(w.plain.size()) + ".");
    EXPECT_TRUE(read_file(drive / "APP" / "DATA.BIN") == w.plain);
    EXPECT_EQ(read_file(drive / "APP" / "LAST.TXT"), "last");
}

// The first member's last block promises three symbols more than it needs;
// the second compressed member begins with them, and a stored member
// extracted in between leaves them alone.
TEST_F(InstallCompressed, PendingSymbolsCarryOverToTheNextCompressedMember) {
    Method1Writer first;
    first.block(5 + 3, flat_literal_length_lengths(), flat_distance_lengths());
    first.literals("first");
    Method1Writer second;
    second.literal_length = first.literal_length;
    second.distance = first.distance;
    second.literals("se").match(3, 1);
    std::vector<uint8_t> ll(510, 0);
    ll['o'] = ll['n'] = ll['d'] = ll[257] = 2;
    second.block(4, ll, flat_distance_lengths());
    second.literals("ond").match(4, 2);

    std::string archive =
        archive_bytes({packed_member("FIRST.TXT", first.bytes(), first.plain), stored_member("MIDDLE.TXT", "stored"),
                       packed_member("SECOND.TXT", second.bytes(), second.plain)});
    ProcessResult r = install(archive, "\\APP\\ FIRST.TXT\n\\APP\\ MIDDLE.TXT\n\\APP\\ SECOND.TXT\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              header() + writing("FIRST.TXT") + "\n" + writing("MIDDLE.TXT") + "\n" + writing("SECOND.TXT") + "\n");
    EXPECT_EQ(r.err, "...");
    EXPECT_EQ(read_file(drive / "APP" / "FIRST.TXT"), "first");
    EXPECT_EQ(second.plain, "sesesondondo");
    EXPECT_EQ(read_file(drive / "APP" / "SECOND.TXT"), second.plain);
}

// The archive file ends inside the packed data: from there on the bits read
// as ones, decoding still produces the member's size, and the CRC test
// catches it.
TEST_F(InstallCompressed, TruncatedArchiveEndsInACrcError) {
    Method1Writer w;
    write_sample(w, 2);
    std::string archive = archive_bytes({packed_member("DATA.BIN", w.bytes(), w.plain)}, false);
    archive.resize(archive.size() - w.bytes().size() / 2);
    ProcessResult r = install(archive, "\\APP\\ DATA.BIN\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, header() + writing("DATA.BIN") + "\n");
    std::string written = read_file(drive / "APP" / "DATA.BIN");
    EXPECT_GE(written.size(), w.plain.size());
    EXPECT_EQ(written.substr(0, 1000), w.plain.substr(0, 1000));
    EXPECT_EQ(r.err, dots(written.size()) + "CRC error\n");
}

// A block header whose lengths make no code ends the run at once; the file
// stays with what was written, here nothing.
TEST_F(InstallCompressed, BadTableEndsTheRun) {
    Method1Writer w;
    w.bits(1, 16);  // block length
    w.bits(3, 5);   // code-length count 3
    w.small_length(0).small_length(0).small_length(0);
    w.bits(0, 2);  // zero run 0
    // It claims ten bytes; the run ends before their CRC counts.
    TestMember member = packed_member("BAD.BIN", w.bytes(), std::string(10, '\0'));
    ProcessResult r =
        install(archive_bytes({member, stored_member("NEXT.TXT", "n")}), "\\APP\\ BAD.BIN\n\\APP\\ NEXT.TXT\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, header() + writing("BAD.BIN"));
    EXPECT_EQ(r.err, "\nBad table (2)\n");
    EXPECT_TRUE(fs::exists(drive / "APP" / "BAD.BIN"));
    EXPECT_EQ(read_file(drive / "APP" / "BAD.BIN"), "");
    EXPECT_FALSE(fs::exists(drive / "APP" / "NEXT.TXT"));
}

}  // namespace
