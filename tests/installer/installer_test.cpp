// Black-box tests of the installer: the real `tovra` run in a scratch folder,
// with archives built byte by byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_writer.h"
#include "files.h"
#include "method1_writer.h"
#include "noise.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// The literal is split because a hex escape takes in every hex digit that follows it. Written in
// one piece, the E of ERROR would become part of the escape and the BEL would be lost.
const std::string BEL_NOT_FOUND = "\x07"
                                  "ERROR: file not found!\n";

// The disk (the current directory: archive and TOVRA.HDR) and drive C with
// its folder APP.
class Installer : public ScratchDrive {
protected:
    // The base class has to run first, since the folder is created under its `drive`. APP must
    // exist beforehand because the installer creates no folders, as the NODIR test shows.
    void SetUp() override {
        ScratchDrive::SetUp();
        fs::create_directories(drive / "APP");
    }

    // Writes the members as DISK.ARC in the order given, which matters because a lookup takes the
    // first match. `terminate` controls the closing zero word that marks the regular end of an
    // archive.
    void archive(const std::vector<TestMember>& members, bool terminate = true) {
        write_file(disk / "DISK.ARC", archive_bytes(members, terminate));
    }
    // The text goes to disk exactly as given, so each test controls its own line ends, Ctrl-Z and
    // missing final line feed.
    void list(const std::string& text) { write_file(disk / "TOVRA.HDR", text); }

    // Takes the arguments by value because the program's path is inserted in front of them. Tests
    // that need other process options call run_process directly.
    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), TOVRA_PATH);
        return run_process(args, options());
    }
    ProcessResult install() { return run({"DISK.ARC", "C"}); }

    // The first line of standard output in every run that gets past its arguments. The drive
    // letter is a capital here even when it was typed in lower case.
    static std::string header() { return "Installation of DISK.ARC in drive C:\n"; }
};

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

TEST_F(Installer, ArgumentsThatCannotStartTheRun) {
    // Archive and list are both present, so nothing but the arguments can stop these runs.
    archive({});
    list("");
    // In order: no words at all, an archive without a drive, a letter outside the accepted drives,
    // a digit, and another refused letter with a colon. All five end the same way, before the
    // announcement line is printed.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"DISK.ARC"}, {"DISK.ARC", "I"}, {"DISK.ARC", "1"}, {"DISK.ARC", "z:"},
    };
    for (const auto& args : cases) {
        ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\nERROR: No argument!\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Installer, DriveLetterIsTheFirstCharacterInEitherCase) {
    archive({stored_member("A.TXT", "abc")});
    list("\\ A.TXT\n");
    // Only the first character of the word counts, so "c:" and "Cxyz" both mean drive C. The two
    // extra words passed below must change nothing.
    for (const std::string drive_word : {"c", "C", "c:", "Cxyz"}) {
        // Removes the copy made by the previous round, so that the read below proves this round
        // wrote the file. On the first round there is nothing to remove, which is no error.
        fs::remove(drive / "A.TXT");
        ProcessResult r = run({"DISK.ARC", drive_word, "ignored", "too"});
        EXPECT_EQ(r.status, 1) << drive_word;
        // The name is padded to 12 columns: A.TXT takes 5, so 7 blanks fill the column and one
        // more separates it from "in".
        EXPECT_EQ(r.out, header() + "Writing A.TXT        in C:\\ \n") << drive_word;
        EXPECT_EQ(r.err, ".");
        EXPECT_EQ(read_file(drive / "A.TXT"), "abc");
    }
}

TEST_F(Installer, ArchiveNameIsShownAsTypedAndOpenedInUpperCase) {
    archive({});
    list("");
    // The file on disk is DISK.ARC, so on a host that tells case apart this run succeeds only if
    // the name is raised to upper case before opening.
    ProcessResult found = run({"disk.arc", "c"});
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.out, "Installation of disk.arc in drive C:\n");

    ProcessResult missing = run({"nothere.arc", "c"});
    EXPECT_EQ(missing.status, 0);
    // The announcement repeats the word as typed, while the error shows the name that was really
    // tried.
    EXPECT_EQ(missing.out, "Installation of nothere.arc in drive C:\nERROR: Can't find the file NOTHERE.ARC\n");
}

TEST_F(Installer, MissingListFile) {
    archive({});
    ProcessResult r = install();
    EXPECT_EQ(r.status, 0);
    // The announcement comes first, so a missing list is noticed only after the arguments have
    // been accepted. The status is still 0, because no entry was read.
    EXPECT_EQ(r.out, header() + "\nERROR: Can't find 'TOVRA.HDR'\n");
}

// ---------------------------------------------------------------------------
// The list file
// ---------------------------------------------------------------------------

TEST_F(Installer, ListReadingRules) {
    archive({stored_member("A.TXT", "a"), stored_member("B.TXT", "b")});
    fs::create_directories(drive / "X");
    const std::string seventy_nine = "\\APP\\ A.TXT" + std::string(79 - 11, ' ');
    struct Case {
        const char* what;
        std::string list;
        std::string out;  // after the announcement line
    };
    const std::string writing_a = "Writing A.TXT        in C:\\APP\\ \n";
    const std::string writing_b = "Writing B.TXT        in C:\\APP\\ \n";
    // Directory and name carry over from entry to entry. An empty line therefore installs the last
    // file again, and a lone word replaces the directory but keeps the name. In the 79-character
    // case the read stops just before the line feed, which is then read as an empty line of its
    // own and repeats A.TXT. Until a first name has been seen there is nothing to install, so such
    // entries pass without a message.
    const Case cases[] = {
        {"empty list", "", ""},
        {"Ctrl-Z first", "\x1a\\APP\\ A.TXT\n", ""},
        {"CR LF line ends", "\\APP\\ A.TXT\r\n\\APP\\ B.TXT\r\n", writing_a + writing_b},
        {"Ctrl-Z ends the list", "\\APP\\ A.TXT\n\x1a\\APP\\ B.TXT\n", writing_a},
        {"last line without line feed", "\\APP\\ A.TXT\n\\APP\\ B.TXT", writing_a + writing_b},
        {"three words use the first two", "\\APP\\ A.TXT B.TXT\n", writing_a},
        {"empty line repeats the entry", "\\APP\\ A.TXT\n\n", writing_a + writing_a},
        {"one word changes the directory only", "\\APP\\ A.TXT\n\\X\\\n",
         writing_a + "Writing A.TXT        in C:\\X\\ \n"},
        {"79 characters then an empty entry", seventy_nine + "\n", writing_a + writing_a},
        {"blanks and tabs around words", " \t\\APP\\\t\t A.TXT \n", writing_a},
        {"entries before any file name are skipped", "\n\\X\\\n\\APP\\ A.TXT\n", writing_a},
    };
    for (const Case& c : cases) {
        list(c.list);
        ProcessResult r = install();
        // Status 1 throughout: an empty list and entries skipped for want of a name do not count
        // as problems.
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, header() + c.out) << c.what;
    }
}

TEST_F(Installer, LongLinesAreCutIntoEntriesOf79Characters) {
    archive({stored_member("A.TXT", "a"), stored_member("B.TXT", "b")});
    // 79 characters of the first entry, then "\APP\ B.TXT" as the second.
    std::string first = "\\APP\\ A.TXT" + std::string(79 - 11, ' ');
    list(first + "\\APP\\ B.TXT\n");
    ProcessResult r = install();
    EXPECT_EQ(r.out, header() + "Writing A.TXT        in C:\\APP\\ \nWriting B.TXT        in C:\\APP\\ \n");
}

TEST_F(Installer, DirectoryWordWithoutBackslashRunsIntoTheName) {
    archive({stored_member("X.EXE", "x")});
    // Drive, directory and name are joined with nothing put between them: "C:", "\APP" and "X.EXE"
    // give C:\APPX.EXE, a file in the root and not in APP.
    list("\\APP X.EXE\n");
    ProcessResult r = install();
    EXPECT_EQ(r.out, header() + "Writing X.EXE        in C:\\APP \n");
    EXPECT_EQ(read_file(drive / "APPX.EXE"), "x");
}

TEST_F(Installer, WordsTooLongForTheirBuffersAreReportedAndSkipped) {
    archive({stored_member("A.TXT", "a")});
    // One backslash, 61 letters and another backslash make 63, too long for the directory buffer
    // although the whole line fits one read.
    const std::string long_directory = "\\" + std::string(61, 'D') + "\\";  // 63 characters
    const std::string long_name = std::string(64, 'N');
    // A directory of 61 and a name of 17 fit their buffers but not a path.
    const std::string tight = "\\" + std::string(59, 'D') + "\\ " + std::string(17, 'N');
    // The third entry is refused for its sum: 2 for the drive and colon, 61 and 17 make 80, one
    // more than a path may have. That line is also 61 + 1 + 17 = 79 characters long, so its line
    // feed is read as an empty entry, for which the expected output has no line. The last entry
    // shows that refusals do not stop the run.
    list(long_directory + " A.TXT\n" + "\\ " + long_name + "\n" + tight + "\n\\APP\\ A.TXT\n");
    ProcessResult r = install();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, header() + "ERROR: Entry too long: " + long_directory + " A.TXT\n" + "ERROR: Entry too long: \\ " +
                         long_name + "\n" + "ERROR: Entry too long: " + tight + "\n" +
                         "Writing A.TXT        in C:\\APP\\ \n");
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "a");
}

TEST_F(Installer, LongFileNameIsPrintedWhole) {
    // The name has 18 characters. Twelve is a minimum width for the column, not a limit, so
    // nothing is cut and a single blank follows.
    archive({stored_member("LONGER-THAN.TWELVE", "z")});
    list("\\APP\\ LONGER-THAN.TWELVE\n");
    ProcessResult r = install();
    EXPECT_EQ(r.out, header() + "Writing LONGER-THAN.TWELVE in C:\\APP\\ \n");
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

TEST_F(Installer, LookupByExactName) {
    TestMember second = stored_member("DUP.TXT", "second");
    // The list asks for LOWER.TXT while the archive holds it in lower case, so the comparison of
    // names must tell case apart. Of the two DUP.TXT members the first one wins.
    archive({stored_member("lower.txt", "l"), stored_member("DUP.TXT", "first"), second});
    list("\\APP\\ LOWER.TXT\n\\APP\\ DUP.TXT\n\\APP\\ NONE.TXT\n");
    ProcessResult r = install();
    EXPECT_EQ(r.status, 2);
    // The "Writing" line stays open until the outcome is known. Success closes it with a line
    // feed, while a failure puts the BEL and the error text on the same line.
    EXPECT_EQ(r.out, header() + "Writing LOWER.TXT    in C:\\APP\\ " + BEL_NOT_FOUND +
                         "Writing DUP.TXT      in C:\\APP\\ \n" + "Writing NONE.TXT     in C:\\APP\\ " + BEL_NOT_FOUND);
    EXPECT_EQ(read_file(drive / "APP" / "DUP.TXT"), "first");
    // The destination is created only after the member has been found, so a failed lookup leaves
    // no empty file behind.
    EXPECT_FALSE(fs::exists(drive / "APP" / "LOWER.TXT"));
}

TEST_F(Installer, ArchiveOfOnlyTheTerminator) {
    archive({});
    list("\\APP\\ A.TXT\n\\APP\\ B.TXT\n");
    ProcessResult r = install();
    // Reaching the terminator is a regular end of the search. Each entry fails on its own with
    // status 2, unlike an archive without a terminator, which ends the run with status 3.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, header() + "Writing A.TXT        in C:\\APP\\ " + BEL_NOT_FOUND +
                         "Writing B.TXT        in C:\\APP\\ " + BEL_NOT_FOUND);
    EXPECT_EQ(r.err, "");
}

TEST_F(Installer, DestinationThatCannotBeCreated) {
    archive({stored_member("A.TXT", "a")});
    // The same member is asked for twice, so the first failure can only come from the absent
    // folder. The second entry shows that the run goes on.
    list("\\NODIR\\ A.TXT\n\\APP\\ A.TXT\n");
    ProcessResult r = install();
    EXPECT_EQ(r.status, 2);
    // Standard output gives the same "file not found" text as for a missing member. The two causes
    // can be told apart only by the "Can't open" line on standard error.
    EXPECT_EQ(r.out, header() + "Writing A.TXT        in C:\\NODIR\\ " + BEL_NOT_FOUND +
                         "Writing A.TXT        in C:\\APP\\ \n");
    EXPECT_EQ(r.err, "Can't open 'C:\\NODIR\\A.TXT'\n.");
}

TEST_F(Installer, ExtensionRecordsAreSkipped) {
    TestMember one = stored_member("ONE.TXT", "one");
    one.extensions = {std::string("\x01\x02\x03", 3)};  // size 1: three bytes follow
    TestMember several = stored_member("TWO.TXT", "two");
    // Several records in one member, one of them 300 bytes long, so its size does not fit in a
    // single byte.
    several.extensions = {std::string(3, 'x'), std::string(300, 'y'), std::string(7, 'z')};
    archive({one, several});
    // The order is the reverse of the archive's. Finding TWO.TXT means stepping over ONE.TXT and
    // its record, and finding ONE.TXT afterwards means that the search starts again from the
    // beginning.
    list("\\APP\\ TWO.TXT\n\\APP\\ ONE.TXT\n");
    ProcessResult r = install();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(drive / "APP" / "TWO.TXT"), "two");
    EXPECT_EQ(read_file(drive / "APP" / "ONE.TXT"), "one");
    EXPECT_EQ(r.err, "..");
}

// ---------------------------------------------------------------------------
// Stored copies
// ---------------------------------------------------------------------------

TEST_F(Installer, StoredCopiesAndTheirDots) {
    const struct {
        size_t size;
        const char* dots;
    } cases[] = {{0, ""}, {1, "."}, {4095, "."}, {4096, "."}, {4097, ".."}, {8192, ".."}, {8193, "..."}};
    for (const auto& c : cases) {
        std::string data = noise(c.size, 1);
        archive({stored_member("F.BIN", data)});
        list("\\APP\\ F.BIN\n");
        ProcessResult r = install();
        EXPECT_EQ(r.status, 1) << c.size;
        EXPECT_EQ(r.out, header() + "Writing F.BIN        in C:\\APP\\ \n") << c.size;
        EXPECT_EQ(r.err, c.dots) << c.size;
        EXPECT_EQ(read_file(drive / "APP" / "F.BIN"), data) << c.size;
    }
}

TEST_F(Installer, ExistingFileIsOverwritten) {
    // The old content is longer than the new. If the file were opened without being emptied, the
    // tail of the old text would remain after "new".
    write_file(drive / "APP" / "A.TXT", "a much longer old content");
    archive({stored_member("A.TXT", "new")});
    list("\\APP\\ A.TXT\n");
    install();
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "new");
}

TEST_F(Installer, DataCrcMismatchKeepsTheFileAndGoesOn) {
    TestMember bad = stored_member("BAD.TXT", "damaged");
    // Flips a single bit in the high byte of the right CRC, so a comparison of low bytes alone
    // would miss the damage.
    bad.data_crc = static_cast<uint16_t>(test_crc16("damaged") ^ 0x0100);
    bad.data_crc_set = true;
    archive({bad, stored_member("GOOD.TXT", "good")});
    list("\\APP\\ BAD.TXT\n\\APP\\ GOOD.TXT\n");
    ProcessResult r = install();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, header() + "Writing BAD.TXT      in C:\\APP\\ \nWriting GOOD.TXT     in C:\\APP\\ \n");
    // The dot before "CRC error" shows that the data had already been written when the sums were
    // compared. That is why the damaged file stays on the drive. The last dot belongs to GOOD.TXT.
    EXPECT_EQ(r.err, ".CRC error\n.");
    EXPECT_EQ(read_file(drive / "APP" / "BAD.TXT"), "damaged");
    EXPECT_EQ(read_file(drive / "APP" / "GOOD.TXT"), "good");
}

TEST_F(Installer, UnknownMethodLeavesAnEmptyFile) {
    TestMember two = stored_member("M2.BIN", "payload");
    two.method = 2;
    // The copy is made after the method is set, so M2Z.BIN has method 2 as well and differs only
    // in its name and CRC.
    TestMember zero_crc = two;
    zero_crc.name = "M2Z.BIN";
    zero_crc.data_crc = 0;
    zero_crc.data_crc_set = true;
    archive({two, zero_crc, stored_member("AFTER.TXT", "after")});
    list("\\APP\\ M2.BIN\n\\APP\\ M2Z.BIN\n\\APP\\ AFTER.TXT\n");
    ProcessResult r = install();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, header() + "Writing M2.BIN       in C:\\APP\\ \nWriting M2Z.BIN      in C:\\APP\\ \n"
                                "Writing AFTER.TXT    in C:\\APP\\ \n");
    // With no data written, the running CRC is still 0. M2.BIN carries the CRC of its payload and
    // gets a "CRC error" as well, while M2Z.BIN carries 0 and matches. Only AFTER.TXT adds a dot.
    EXPECT_EQ(r.err, "Unknown method: 2\nCRC error\nUnknown method: 2\n.");
    EXPECT_EQ(read_file(drive / "APP" / "M2.BIN"), "");
    EXPECT_EQ(read_file(drive / "APP" / "AFTER.TXT"), "after");
}

// ---------------------------------------------------------------------------
// Damaged archives end the run
// ---------------------------------------------------------------------------

TEST_F(Installer, HeaderSizeLimits) {
    // A name of 1024 characters is the longest accepted. The member is never asked for, only
    // stepped over on the way to A.TXT, so the limit holds for every header that a search reads.
    TestMember longest = stored_member(std::string(1024, 'L'), "skipped over");
    archive({longest, stored_member("A.TXT", "a")});
    list("\\APP\\ A.TXT\n");
    ProcessResult accepted = install();
    EXPECT_EQ(accepted.status, 1);
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "a");

    // One character beyond the limit, and no name at all with the size word forced to 17. The list
    // written above is still in place, and the search for A.TXT fails on the very first header.
    for (size_t name_length : {1025, 0}) {
        TestMember member = stored_member(std::string(name_length, 'L'), "x");
        if (name_length == 0) member.header_size_override = 17;
        archive({member});
        ProcessResult r = install();
        EXPECT_EQ(r.status, 3) << name_length;
        // The line ends without a line feed because the run stops in the middle of the entry.
        EXPECT_EQ(r.out, header() + "Writing A.TXT        in C:\\APP\\ ") << name_length;
        EXPECT_EQ(r.err, "\nBad header\n") << name_length;
    }
}

TEST_F(Installer, FatalErrorsKeepWhatWasInstalled) {
    TestMember crc = stored_member("B.TXT", "b");
    crc.break_header_crc = true;
    struct Case {
        const char* what;
        std::string archive;
        std::string message;
    };
    // The members are joined by hand, without a terminator, so that each case can decide what
    // follows the intact A.TXT.
    const std::string good = member_bytes(stored_member("A.TXT", "a"));
    std::string cut_in_data = member_bytes(stored_member("B.TXT", noise(5000, 2)));
    // The header still announces all 5000 bytes, but the file ends 10 bytes before that.
    cut_in_data.resize(cut_in_data.size() - 10);
    TestMember with_record = stored_member("B.TXT", "b");
    with_record.extensions = {std::string(40, 'e')};
    std::string cut_in_records = member_bytes(with_record);
    // Counted from the end, the 20 bytes cover the one data byte, the zero word that closes the
    // records and the last 17 bytes of the 40-byte record.
    cut_in_records.resize(cut_in_records.size() - 20);
    std::string cut_in_header = member_bytes(stored_member("B.TXT", "b"));
    // The size word survives but the body is incomplete. This counts as a header CRC error,
    // whereas an archive that ends where a size word should begin is a bad header.
    cut_in_header.resize(12);
    const Case cases[] = {
        {"header CRC", good + member_bytes(crc) + std::string(2, '\0'), "\nHeader CRC error\n"},
        {"header cut short", good + cut_in_header, "\nHeader CRC error\n"},
        {"no terminator", good, "\nBad header\n"},
        {"stored data cut short", good + cut_in_data, "\nCan't read\n"},
        {"cut inside extension records", good + cut_in_records, "\nCan't read\n"},
    };
    for (const Case& c : cases) {
        // Without this, the A.TXT of the previous case could satisfy the last check even if this
        // run had installed nothing.
        fs::remove(drive / "APP" / "A.TXT");
        write_file(disk / "DISK.ARC", c.archive);
        // A.TXT is installed first because its search stops before it reaches the damage. B.TXT
        // then runs into it. The third entry must leave no trace in the output, which proves that
        // the run ended there.
        list("\\APP\\ A.TXT\n\\APP\\ B.TXT\n\\APP\\ A.TXT\n");
        ProcessResult r = install();
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(r.out, header() + "Writing A.TXT        in C:\\APP\\ \nWriting B.TXT        in C:\\APP\\ ") << c.what;
        // Only the end is compared, because the number of progress dots before the message depends
        // on the case.
        EXPECT_TRUE(r.err.ends_with(c.message)) << c.what << ": " << r.err;
        EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "a") << c.what;
    }
}

TEST_F(Installer, DiskFullEndsTheRunWithEarlierFilesIntact) {
    std::string big = noise(20000, 3);
    archive({stored_member("A.TXT", "a"), stored_member("BIG.BIN", big)});
    list("\\APP\\ A.TXT\n\\APP\\ BIG.BIN\n");
    ProcessOptions limited = options();
    // The limit applies to every file the process writes. Two blocks of BIG.BIN fit whole (8192
    // bytes), and the third gets only 1808 bytes in before the write fails. Those two dots and the
    // one for A.TXT are the three expected below.
    limited.file_size_limit = 10000;
    ProcessResult r = run_process({TOVRA_PATH, "DISK.ARC", "C"}, limited);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "...\nUnable to write\n");
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "a");
    // The partial file is neither removed nor cut back: what was written before the failure stays.
    EXPECT_EQ(read_file(drive / "APP" / "BIG.BIN"), big.substr(0, 10000));
}

// ---------------------------------------------------------------------------
// Exit statuses
// ---------------------------------------------------------------------------

// How the run ended, by its status alone: 0 it could not start, 1 the list
// read to its end with no entry's problem printed, 2 read to its end with
// one, 3 ended by a fatal error, whatever came before it.
TEST_F(Installer, ExitStatusTellsHowTheRunEnded) {
    const std::string a = member_bytes(stored_member("A.TXT", "a"));
    // A size word of zero, the archive's terminator.
    const std::string end(2, '\0');
    TestMember bad_crc = stored_member("A.TXT", "a");
    // Here the lowest bit is flipped, so together with the earlier CRC test both bytes of the sum
    // are covered.
    bad_crc.data_crc = static_cast<uint16_t>(test_crc16("a") ^ 1);
    bad_crc.data_crc_set = true;
    TestMember method_two = stored_member("A.TXT", "a");  // data CRC 0: no "CRC error" after it
    method_two.method = 2;
    method_two.data_crc = 0;
    method_two.data_crc_set = true;
    TestMember broken_header = stored_member("B.TXT", "b");
    broken_header.break_header_crc = true;
    std::string cut_data = member_bytes(stored_member("B.TXT", noise(5000, 4)));
    cut_data.resize(cut_data.size() - 10);
    Method1Writer no_code;  // a code-length code of three zero lengths
    // Block length 1, then a count of 3 and three lengths of zero. No symbol receives a code, so
    // building the table fails, which the case below expects as "Bad table (2)".
    no_code.bits(1, 16).bits(3, 5).small_length(0).small_length(0).small_length(0).bits(0, 2);
    const std::string no_code_member = member_bytes(packed_member("B.TXT", no_code.bytes(), std::string(10, 'x')));
    const std::string big = noise(20000, 5);
    const std::string too_long = "\\" + std::string(70, 'D') + "\\ A.TXT\n";

    struct Case {
        const char* what;
        std::vector<std::string> args;  // after the program's name
        std::string archive;            // "" for none
        std::string list;               // "" with no_list for none
        // Needed because an empty `list` is a case of its own: an empty file gives status 1, no
        // file gives 0.
        bool no_list;
        // Set to -1 in the cases that run without a limit.
        long file_size_limit;
        int status;
        const char* printed;  // on either stream: what marks the case
    };
    const std::vector<std::string> disk_c = {"DISK.ARC", "C"};
    // A later success does not lower a status of 2, as the NODIR case shows. A fatal error
    // outranks an earlier missing member: the search for NONE.TXT passes A.TXT, meets the broken
    // header and ends with 3.
    const Case cases[] = {
        {"no drive argument", {"DISK.ARC"}, a + end, "\\APP\\ A.TXT\n", false, -1, 0, "ERROR: No argument!"},
        {"no archive", disk_c, "", "\\APP\\ A.TXT\n", false, -1, 0, "Can't find the file"},
        {"no list", disk_c, a + end, "", true, -1, 0, "Can't find 'TOVRA.HDR'"},
        {"an empty list", disk_c, a + end, "", false, -1, 1, "Installation of"},
        {"every entry installed", disk_c, a + end, "\\APP\\ A.TXT\n\\ A.TXT\n", false, -1, 1, "Writing"},
        {"an entry skipped for want of a name", disk_c, a + end, "\\APP\\\n", false, -1, 1, "Installation of"},
        {"a member not in the archive", disk_c, a + end, "\\APP\\ NONE.TXT\n\\APP\\ A.TXT\n", false, -1, 2,
         "ERROR: file not found!"},
        {"a destination not created, the name installed by the next entry", disk_c, a + end,
         "\\NODIR\\ A.TXT\n\\APP\\ A.TXT\n", false, -1, 2, "Can't open"},
        {"a data CRC error", disk_c, member_bytes(bad_crc) + end, "\\APP\\ A.TXT\n", false, -1, 2, "CRC error"},
        {"an unknown method", disk_c, member_bytes(method_two) + end, "\\APP\\ A.TXT\n", false, -1, 2,
         "Unknown method: 2"},
        {"an entry too long", disk_c, a + end, too_long + "\\APP\\ A.TXT\n", false, -1, 2, "ERROR: Entry too long"},
        {"a header CRC error after a missing member", disk_c, a + member_bytes(broken_header) + end,
         "\\APP\\ NONE.TXT\n", false, -1, 3, "Header CRC error"},
        {"no terminator", disk_c, a, "\\APP\\ A.TXT\n\\APP\\ B.TXT\n", false, -1, 3, "Bad header"},
        {"stored data cut short", disk_c, a + cut_data, "\\APP\\ B.TXT\n", false, -1, 3, "Can't read"},
        {"a bad table", disk_c, no_code_member + end, "\\APP\\ B.TXT\n", false, -1, 3, "Bad table (2)"},
        {"a write that fails in the middle of a member", disk_c, member_bytes(stored_member("BIG.BIN", big)) + end,
         "\\APP\\ BIG.BIN\n", false, 10000, 3, "Unable to write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty APP and without archive or list. Otherwise the files of
        // the case before would stand in for those that "no archive" and "no list" need to be
        // absent.
        fs::remove_all(drive / "APP");
        fs::create_directories(drive / "APP");
        fs::remove(disk / "DISK.ARC");
        fs::remove(disk / "TOVRA.HDR");
        if (!c.archive.empty()) write_file(disk / "DISK.ARC", c.archive);
        if (!c.no_list) list(c.list);
        ProcessOptions o = options();
        o.file_size_limit = c.file_size_limit;
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), TOVRA_PATH);
        ProcessResult r = run_process(argv, o);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Some messages go to standard output and others to standard error, so both are searched
        // as one text.
        EXPECT_NE((r.out + r.err).find(c.printed), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
