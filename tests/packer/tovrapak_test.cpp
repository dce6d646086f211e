// Black-box tests of tovrapak: the real program run as a process, judged by
// exit status and messages, and its archives installed by the real TOVRA.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "corpus.h"
#include "files.h"
#include "noise.h"
#include "packer/names.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// The awkward inputs, with 8.3 names: TOVRA writes the name as given.
std::vector<std::pair<std::string, std::string>> awkward_files() {
    // Noise that has no repeats of its own is doubled to 8192 bytes, so the second half can be
    // packed only by copies that reach back exactly 4096 bytes.
    std::string far = noise(4096, 1);
    far += far;
    std::string many;
    std::mt19937 gen(4);
    // The seed is fixed and the raw generator output is taken modulo 20, so the 150,000 letters,
    // 'a' to 't', are the same on each run and with any standard library; a distribution object
    // would not promise that.
    for (int i = 0; i < 150000; ++i) many += static_cast<char>('a' + gen() % 20);
    // The three text sizes stand one byte below, at and one byte above 4096, and the run is
    // 100,000 equal bytes. The order here is also the order of the operands, and so of the
    // members.
    return {
        {"EMPTY.BIN", ""},
        {"ONE.BIN", "x"},
        {"T4095.TXT", text(4095, 1)},
        {"T4096.TXT", text(4096, 2)},
        {"T4097.TXT", text(4097, 3)},
        {"RUN.BIN", std::string(100000, '\0')},
        {"RANDOM.BIN", noise(20000, 5)},
        {"FAR.BIN", far},
        {"MANY.TXT", many},
    };
}

// The packer's input files in src/ beside the disk and drive C.
class Tovrapak : public ScratchDrive {
protected:
    // The base class sets up first, since src/ is placed under its root.
    void SetUp() override {
        ScratchDrive::SetUp();
        src = root / "src";
        fs::create_directories(src);
    }

    // The vector is taken by value, so putting the program's path in front leaves the caller's
    // arguments as they were and they can be used for another run.
    ProcessResult pak(std::vector<std::string> args) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        return run_process(args, options_in(root));
    }
    // TOVRA reads TOVRA.HDR and the archive from the disk folder.
    ProcessResult install(const std::string& archive = "DISK.ARC") {
        // The archive is passed as a bare name, not a path, and is looked up in the disk folder,
        // which is where create() puts it. "C" is the target drive.
        return run_process({TOVRA_PATH, archive, "C"}, options());
    }
    // Packs `files` (written to src/) into disk/DISK.ARC with its TOVRA.HDR.
    ProcessResult create(const std::vector<std::pair<std::string, std::string>>& files,
                         std::vector<std::string> options = {}) {
        // Options go before the archive and the files after it, in the order given. A --dir passed
        // in `options` therefore holds for all of them; a test that changes directory between
        // files must build its own arguments.
        std::vector<std::string> args = {"create"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--hdr", (disk / "TOVRA.HDR").string(), (disk / "DISK.ARC").string()});
        for (const auto& [name, data] : files) {
            write_file(src / name, data);
            args.push_back((src / name).string());
        }
        // The status is not checked here, so that a test can also expect a failure. Callers that
        // go on to use the archive must assert status 0 first.
        return pak(args);
    }
    // Needs a create() of the same `files` before it, with the directory left at the root. TOVRA's
    // exit status after a good install is 1, not 0, so the status alone is not relied on: both
    // output streams are searched for error messages and the bytes of each file are compared.
    void expect_installed(const std::vector<std::pair<std::string, std::string>>& files) {
        ProcessResult r = install();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("CRC error"), std::string::npos) << r.err;
        for (const auto& [name, data] : files) {
            // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so that a mismatch prints
            // the name and not 100,000 bytes of binary data.
            EXPECT_TRUE(read_file(drive / name) == data) << name << " differs after installing";
        }
    }

    fs::path src;
};

// ---------------------------------------------------------------------------
// Archives that install
// ---------------------------------------------------------------------------

TEST_F(Tovrapak, AwkwardInputsInstallAtEveryLevel) {
    auto files = awkward_files();
    for (const char* level : {"-0", "-1", "-6", "-9"}) {
        SCOPED_TRACE(level);
        ProcessResult r = create(files, {level});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ProcessResult t = pak({"test", (disk / "DISK.ARC").string()});
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        expect_installed(files);
        // Drive C is emptied between levels. Otherwise the files left by the level before would
        // satisfy the compare even if this level had installed nothing.
        fs::remove_all(drive);
        fs::create_directories(drive);
    }
}

TEST_F(Tovrapak, CorpusInstalls) {
    SKIP_WITHOUT_CORPUS();
    std::vector<std::pair<std::string, std::string>> files;
    int n = 0;
    for (const auto& entry : fs::directory_iterator(corpus_dir())) {
        // The notes that lie beside the corpus are not part of it.
        if (entry.path().extension() == ".md") continue;
        // Members get made-up 8.3 names, which fit up to CORPUS99.DAT. The directory's order is
        // unspecified, but that does no harm: each name is paired with the bytes read here and
        // compared with those same bytes.
        files.push_back({"CORPUS" + std::to_string(++n) + ".DAT", read_file(entry.path())});
    }
    // Guards against a corpus folder that exists but is nearly empty, with which the loop below
    // would pass having shown little.
    ASSERT_GE(files.size(), 10u);
    for (const char* level : {"-1", "-6"}) {
        SCOPED_TRACE(level);
        ProcessResult r = create(files, {level});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_installed(files);
    }
}

TEST_F(Tovrapak, DirectoriesAndTheListFile) {
    // Both target folders are made before TOVRA runs, so this test does not depend on the
    // installer making them.
    fs::create_directories(drive / "APP" / "DOC");
    std::vector<std::string> args = {"create", "--hdr", (disk / "TOVRA.HDR").string(), (disk / "DISK.ARC").string()};
    write_file(src / "A.TXT", text(3000, 1));
    write_file(src / "B.CFG", "key=value\r\n");
    write_file(src / "C.TXT", text(9000, 2));
    // A --dir holds for the files after it until the next --dir. A.TXT comes before the first one
    // and so goes to the root, "\". create() cannot express this, since it writes its options
    // ahead of all the files.
    args.insert(args.end(), {(src / "A.TXT").string(), "--dir", "\\APP\\", (src / "B.CFG").string(), "--dir",
                             "\\APP\\DOC\\", (src / "C.TXT").string()});
    ProcessResult r = pak(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for each file, in operand order: directory, a space, the name, CR LF. The root
    // appears as a lone backslash.
    EXPECT_EQ(read_file(disk / "TOVRA.HDR"), "\\ A.TXT\r\n\\APP\\ B.CFG\r\n\\APP\\DOC\\ C.TXT\r\n");
    ProcessResult i = install();
    EXPECT_EQ(i.status, 1) << i.out << i.err;
    EXPECT_EQ(read_file(drive / "A.TXT"), text(3000, 1));
    EXPECT_EQ(read_file(drive / "APP" / "B.CFG"), "key=value\r\n");
    EXPECT_EQ(read_file(drive / "APP" / "DOC" / "C.TXT"), text(9000, 2));
}

TEST_F(Tovrapak, DemoDiskInstalls) {
    // The demo disk as tools/demo.sh packs it.
    fs::path demo = fs::path(TOVRA_SOURCE_DIR) / "demo";
    // As above, the folders named by --dir exist before the install. Here --dir comes before the
    // first file, so nothing is written to the root of the drive.
    fs::create_directories(drive / "APP" / "DOC");
    ProcessResult r = pak({"create", "--hdr", (disk / "TOVRA.HDR").string(), (disk / "DEMO.ARC").string(), "--dir",
                           "\\APP\\", (demo / "README.TXT").string(), (demo / "APP.CFG").string(), "--dir",
                           "\\APP\\DOC\\", (demo / "MANUAL.TXT").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult i = install("DEMO.ARC");
    EXPECT_EQ(i.status, 1) << i.out << i.err;
    EXPECT_EQ(read_file(drive / "APP" / "README.TXT"), read_file(demo / "README.TXT"));
    EXPECT_EQ(read_file(drive / "APP" / "APP.CFG"), read_file(demo / "APP.CFG"));
    EXPECT_EQ(read_file(drive / "APP" / "DOC" / "MANUAL.TXT"), read_file(demo / "MANUAL.TXT"));
}

// ---------------------------------------------------------------------------
// list and test
// ---------------------------------------------------------------------------

TEST_F(Tovrapak, ListShowsEveryMember) {
    // One member for each way of being listed: text that shrinks, noise that does not and is
    // stored, and an empty file. Sizes add up to 10000 + 3000 + 0 = 13000, the figure looked for
    // in the total.
    ProcessResult r = create({{"TEXT.TXT", text(10000, 1)}, {"NOISE.BIN", noise(3000, 2)}, {"E", ""}});
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult l = pak({"list", (disk / "DISK.ARC").string()});
    EXPECT_EQ(l.status, 0) << l.err;
    // Lines are taken by position: the header, the members in the order they were packed, then the
    // total. If one is missing its string stays empty and the find fails, so short output is a
    // test failure and not a crash.
    std::istringstream lines(l.out);
    std::string header, text_line, noise_line, empty_line, total_line;
    std::getline(lines, header);
    std::getline(lines, text_line);
    std::getline(lines, noise_line);
    std::getline(lines, empty_line);
    std::getline(lines, total_line);
    EXPECT_NE(text_line.find("TEXT.TXT"), std::string::npos);
    EXPECT_NE(text_line.find("packed"), std::string::npos);
    // The spaces on both sides keep the size from matching inside a longer number.
    EXPECT_NE(text_line.find(" 10000 "), std::string::npos);
    EXPECT_NE(noise_line.find("NOISE.BIN"), std::string::npos);
    EXPECT_NE(noise_line.find("stored"), std::string::npos);
    EXPECT_NE(noise_line.find(" 3000 "), std::string::npos);
    EXPECT_NE(noise_line.find("100.0%"), std::string::npos);
    // An empty member has the CRC 0000 and no ratio.
    EXPECT_NE(empty_line.find("0000"), std::string::npos);
    EXPECT_NE(total_line.find("3 members"), std::string::npos);
    EXPECT_NE(total_line.find(" 13000 "), std::string::npos);
}

// Byte offsets into an archive of three members written by tovrapak.
struct Damage {
    // Shown by SCOPED_TRACE, to tell which damage failed.
    const char* name;
    // Changes the archive; returns the text expected on standard error.
    std::string (*apply)(std::string* archive, size_t second_member_data);
    // When false, `test` must print no BAD line for B.TXT: the fault is reported against the
    // header or the archive instead.
    bool second_member_bad;        // reported as a bad member
    // False where the walk from header to header breaks, which makes `list` exit with 1.
    bool headers_readable;         // list still succeeds
};

TEST_F(Tovrapak, TestFindsDamage) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"A.TXT", text(6000, 1)}, {"B.TXT", text(20000, 2)}, {"C.TXT", text(7000, 3)}};
    ASSERT_EQ(create(files).status, 0);
    const std::string good = read_file(disk / "DISK.ARC");
    ProcessResult ok = pak({"test", (disk / "DISK.ARC").string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("3 members ok"), std::string::npos) << ok.out;

    // Where B.TXT's packed data begins: after A's header and data, B's
    // 2-byte size, 18 + 5 body bytes, 2-byte CRC and 2-byte record end.
    auto le16 = [&](size_t at) { return size_t(uint8_t(good[at])) | size_t(uint8_t(good[at + 1])) << 8; };
    auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
    // The archive opens with the size of A.TXT's header body, which the packed size is then found
    // inside, 8 bytes in.
    size_t a_body = le16(0);
    // With a 5-letter name a header takes 2 + 23 + 2 + 2 = 29 bytes. If A.TXT packs to P bytes,
    // B's header begins at 29 + P and its data at 58 + P. P is read from the archive, so the
    // offsets stay right when the compressor's output changes.
    size_t b_start = 2 + a_body + 2 + 2 + le32(2 + 8);
    size_t b_data = b_start + 2 + le16(b_start) + 2 + 2;

    // Offsets count from B's first packed byte. Going 40 forward lands in packed data, which
    // `list` skips, so it still succeeds. Going 10 back lands in the header body, which ends 4
    // bytes before the data, so the header's CRC no longer matches. Dropping the last 2 bytes
    // removes the end mark and leaves all three members whole. Cutting at 10 bytes of data spoils
    // B and leaves no header after it to find.
    const Damage damages[] = {
        {"packed data", [](std::string* a, size_t at) { (*a)[at + 40] ^= 0x5A; return std::string("B.TXT"); }, true,
         true},
        {"header body", [](std::string* a, size_t at) { (*a)[at - 10] ^= 0x01; return std::string("Header CRC error"); },
         false, false},
        {"terminating zero", [](std::string* a, size_t) { a->resize(a->size() - 2); return std::string("Bad header"); },
         false, false},
        {"cut in packed data", [](std::string* a, size_t at) { a->resize(at + 10); return std::string("cut short"); },
         true, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        // Each case starts from a fresh copy of the good archive, so the damages do not add up.
        std::string archive = good;
        std::string expected = d.apply(&archive, b_data);
        write_file(disk / "BAD.ARC", archive);
        ProcessResult r = pak({"test", (disk / "BAD.ARC").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("BAD.ARC"), std::string::npos) << "names the archive: " << r.err;
        // All four damages lie behind A.TXT, so it must still be reported as ok: `test` reports
        // members as it goes and does not give up in advance. The run of spaces is the padding of
        // the name column.
        EXPECT_NE(r.out.find("A.TXT                ok"), std::string::npos) << r.out;
        // Compares two booleans, so a BAD line that is there when it should not be fails just as a
        // missing one does.
        EXPECT_EQ(r.out.find("B.TXT                BAD") != std::string::npos, d.second_member_bad) << r.out;
        ProcessResult l = pak({"list", (disk / "BAD.ARC").string()});
        EXPECT_EQ(l.status, d.headers_readable ? 0 : 1) << "list reads headers only: " << l.err;
    }
}

TEST_F(Tovrapak, MissingOrForeignArchive) {
    ProcessResult r = pak({"test", (disk / "NONE.ARC").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NONE.ARC"), std::string::npos);
    // Read as a size, the first two bytes give 65535, far more than the 7 bytes of the file.
    write_file(disk / "JUNK.ARC", std::string("\xff\xff junk", 7));
    r = pak({"list", (disk / "JUNK.ARC").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Bad header"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

TEST_F(Tovrapak, RefusedNamesLeaveNoArchive) {
    // The host must accept these names as files: a backslash, a tab or a carriage return is an
    // ordinary character there, and only the packer refuses it.
    struct Case {
        const char* file;              // created in src/
        std::vector<std::string> options;
        const char* reason;
    };
    // With the drive and its colon, 2 + 61 + 17 = 80 characters, one too many for
    // SEVENTEEN-CHR.TXT. The name alone is well under 63, so only the length of the whole path can
    // refuse it.
    const std::string long_dir = "\\" + std::string(59, 'D') + "\\";     // 61 characters
    const Case cases[] = {
        {"A\\B.TXT", {}, "path separator"},
        {"A B.TXT", {}, "0x20"},
        {"TAB\tNAME", {}, "0x09"},
        {"NAME\r", {}, "0x0D"},
        {"CTRLZ\x1A", {}, "0x1A"},
        {"N234567890123456789012345678901234567890123456789012345678901234", {}, "longer than 63"},
        {"SEVENTEEN-CHR.TXT", {"--dir", long_dir}, "longer than 79"},
    };
    // Stands in for an archive from an earlier run. A refused create must leave it byte for byte
    // as it was.
    write_file(disk / "DISK.ARC", "previous archive");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(src / c.file, "data");
        write_file(src / "GOOD.TXT", "good");
        std::vector<std::string> args = {"create"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The good file comes first, so the refusal is met with a usable file already on the
        // command line, and still nothing may be written.
        args.insert(args.end(), {(disk / "DISK.ARC").string(), (src / "GOOD.TXT").string(), (src / c.file).string()});
        ProcessResult r = pak(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot use the name"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find((src / c.file).string()), std::string::npos) << "names the file: " << r.err;
        EXPECT_EQ(read_file(disk / "DISK.ARC"), "previous archive");
        // Removed so that the next case starts with only GOOD.TXT in src/.
        fs::remove(src / c.file);
    }
    // A directory has an empty base name when given with a trailing slash.
    ProcessResult r = pak({"create", (disk / "NEW.ARC").string(), (src.string() + "/")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the name is empty"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(disk / "NEW.ARC"));
    // Looks for names that go on after "ARC" with a dot, such as an archive name with a suffix
    // added. DISK.ARC itself does not match.
    for (const auto& entry : fs::directory_iterator(disk)) {
        EXPECT_EQ(entry.path().filename().string().find("ARC."), std::string::npos) << "temporary file left behind";
    }
}

TEST(Names, TheInstallersLimits) {
    // Reached only through names no host file can have.
    EXPECT_NE(packer::name_problem(std::string(1025, 'N'), "\\").find("1024"), std::string::npos);
    // In the root the path is only 2 + 1 + 63 = 66 characters, so this tests the limit on the name
    // by itself.
    EXPECT_EQ(packer::name_problem(std::string(63, 'N'), "\\"), "");
    // Drive and colon, 61 + 16 characters: 79 fits, 80 does not.
    std::string dir = "\\" + std::string(59, 'D') + "\\";
    EXPECT_EQ(packer::name_problem(std::string(16, 'N'), dir), "");
    EXPECT_NE(packer::name_problem(std::string(17, 'N'), dir), "");
    EXPECT_NE(packer::directory_problem("\\APP"), "") << "a directory word runs into the name without a backslash";
    EXPECT_NE(packer::directory_problem("\\" + std::string(61, 'D')), "");
    EXPECT_EQ(packer::directory_problem("\\APP\\"), "");
    // Lower case and a missing extension are both accepted. Refused are a base of 10 letters, a
    // second dot, an extension of 4 letters, and a character DOS does not allow.
    EXPECT_TRUE(packer::is_dos_short_name("README.TXT"));
    EXPECT_TRUE(packer::is_dos_short_name("readme"));
    EXPECT_FALSE(packer::is_dos_short_name("LONGERNAME.TXT"));
    EXPECT_FALSE(packer::is_dos_short_name("A.B.C"));
    EXPECT_FALSE(packer::is_dos_short_name("NAME.TEXT"));
    EXPECT_FALSE(packer::is_dos_short_name("A+B.TXT"));
}

TEST_F(Tovrapak, WarningsDoNotStopTheArchive) {
    // Two files called X.TXT from different host folders. With no --dir both go to the root under
    // one name, so they collide on the drive though their paths here differ.
    fs::create_directories(src / "other");
    write_file(src / "longer-name.text", "one");
    write_file(src / "X.TXT", "two");
    write_file(src / "other" / "X.TXT", "three");
    ProcessResult r = pak({"create", (disk / "DISK.ARC").string(), (src / "longer-name.text").string(),
                           (src / "X.TXT").string(), (src / "other" / "X.TXT").string()});
    // Both problems are only warnings: the status stays 0 and the archive is written, with the
    // messages on standard error.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + (src / "longer-name.text").string() + ": 'longer-name.text' is not a DOS 8.3 name"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("installs only the first"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(disk / "DISK.ARC"));
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

TEST_F(Tovrapak, CommandLineErrors) {
    write_file(src / "F.TXT", "f");
    const std::string f = (src / "F.TXT").string();
    const std::string arc = (disk / "DISK.ARC").string();
    // Status 2 is for a command line that cannot be understood, 1 for a well-formed one whose file
    // cannot be read.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{}, 2, "usage:"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"create", arc}, 2, "at least one file"},
        {{"create", "-x", arc, f}, 2, "unknown option '-x'"},
        {{"create", arc, "--dir"}, 2, "--dir needs an argument"},
        {{"create", "--dir", "APP", arc, f}, 2, "must end with a backslash"},
        {{"list"}, 2, "exactly one archive"},
        {{"create", arc, (src / "MISSING.TXT").string()}, 1, "MISSING.TXT: cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProcessResult r = pak(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Checked after each case, since several name a valid archive path and a readable file:
        // the mistake must be found before any output is created.
        EXPECT_FALSE(fs::exists(disk / "DISK.ARC"));
    }
    // Asked for, the usage goes to standard output with status 0; the first case above, with no
    // arguments, gets it on standard error with status 2.
    ProcessResult help = pak({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

}  // namespace
