// The habits of tovrapak's command line, black box: the real program run as
// a process and judged by its exit status and what it prints. -q and -v on
// every command, -V, list and test of several archives, extract of named
// members, the progress line on a terminal only, one number format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "files.h"
#include "noise.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// In root: A.ARC (A.TXT, B.TXT, E.TXT, packed), B.ARC (B.TXT), J.TXT (not
// an archive), EMPTY (no bytes), BAD.ARC (A.ARC with a member damaged), and
// A.HDR installing A.TXT into \X\ and B.TXT into \.
class CommandLine : public ScratchDrive {
protected:
    void SetUp() override {
        ScratchDrive::SetUp();
        src = root / "src";
        fs::create_directories(src);
        write_file(src / "A.TXT", text(12000, 1));
        write_file(src / "B.TXT", text(5000, 2));
        write_file(src / "E.TXT", "");
        ASSERT_EQ(pak({"create", "A.ARC", "src/A.TXT", "src/B.TXT", "src/E.TXT"}).status, 0);
        ASSERT_EQ(pak({"create", "B.ARC", "src/B.TXT"}).status, 0);
        write_file(root / "J.TXT", "just some text, no archive\n");
        write_file(root / "EMPTY", "");
        std::string bad = read_file(root / "A.ARC");
        bad[bad.size() / 3] ^= 0x55;
        write_file(root / "BAD.ARC", bad);
        write_file(root / "A.HDR", "\\X\\ A.TXT\r\n\\ B.TXT\r\n");
        std::string cut = read_file(root / "A.ARC");
        write_file(root / "CUT.ARC", cut.substr(0, cut.size() - 8));
    }

    ProcessResult pak(std::vector<std::string> args,
                      ProcessOptions::ErrorDevice error = ProcessOptions::ERROR_TO_FILE) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        ProcessOptions options = options_in(root);
        options.error_device = error;
        return run_process(args, options);
    }

    fs::path src;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One run: its arguments, exit status, what standard output must and must
// not hold, and what standard error must hold ("" = nothing at all).
struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out_has;
    std::vector<std::string> out_lacks;
    std::string err;  // a part of standard error; "" means it is empty
};

void check(const Case& c, const ProcessResult& r) {
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    for (const std::string& part : c.out_has) EXPECT_TRUE(has(r.out, part)) << "lacks '" << part << "':\n" << r.out;
    for (const std::string& part : c.out_lacks) EXPECT_FALSE(has(r.out, part)) << "holds '" << part << "':\n" << r.out;
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
    }
}

std::string trace(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += arg + " ";
    return text;
}

TEST_F(CommandLine, ListAndTestOfSeveralArchives) {
    const Case cases[] = {
        // One archive: heading, rows, total; the ratio is the space saved
        // and numbers have thousands separators.
        {{"list", "A.ARC"},
         0,
         {"name ", "saved", "A.TXT", "12,000", "3 members", "17,000"},
         {"A.ARC:", "archives"},
         ""},
        // Several: each named, then the sum of all.
        {{"list", "A.ARC", "B.ARC"}, 0, {"A.ARC:\n", "B.ARC:\n", "2 archives, 4 members", "22,000"}, {}, ""},
        // One that is no archive is one line on standard error, no table,
        // and the run goes on; the status is the worst.
        {{"list", "A.ARC", "J.TXT", "B.ARC"},
         1,
         {"A.ARC:\n", "B.ARC:\n", "2 archives, 4 members"},
         {"J.TXT"},
         "tovrapak: J.TXT: not an archive\n"},
        {{"list", "EMPTY"}, 1, {}, {"name"}, "tovrapak: EMPTY: not an archive\n"},
        {{"list", "NONE.ARC", "B.ARC"}, 1, {"B.ARC:\n", "1 archive, 1 member"}, {}, "NONE.ARC: cannot read"},
        // -q: the rows alone, as gzip -lq.
        {{"list", "-q", "A.ARC", "B.ARC"}, 0, {"A.TXT", "B.TXT"}, {"name", "members", "archives", "A.ARC:"}, ""},
        // -v: each member's offset too.
        {{"list", "--verbose", "A.ARC"}, 0, {"offset"}, {}, ""},
        // test: a summary per archive; -v a line per member; -q nothing.
        {{"test", "A.ARC", "B.ARC"},
         0,
         {"A.ARC: 3 members ok\n", "B.ARC: 1 member ok\n"},
         {"A.TXT                ok"},
         ""},
        {{"test", "-v", "A.ARC"},
         0,
         {"A.TXT                ok\n", "E.TXT                ok\n", "3 members ok"},
         {},
         ""},
        {{"test", "BAD.ARC", "B.ARC"}, 1, {"BAD.ARC: 1 of 3 members bad", "B.ARC: 1 member ok"}, {}, "is bad"},
        {{"test", "J.TXT", "B.ARC"}, 1, {"B.ARC: 1 member ok"}, {"J.TXT"}, "tovrapak: J.TXT: not an archive\n"},
        {{"test", "--quiet", "A.ARC", "B.ARC"}, 0, {}, {"ok"}, ""},
        {{"test", "-q", "BAD.ARC"}, 1, {}, {"BAD"}, "is bad"},
        // The last of -q and -v wins.
        {{"test", "-q", "-v", "B.ARC"}, 0, {"B.TXT                ok"}, {}, ""},
        {{"test", "--hdr", "A.HDR", "A.ARC"}, 1, {}, {}, "member 'E.TXT': no entry"},
        // Usage errors: status 2.
        {{"test", "--hdr", "A.HDR", "A.ARC", "B.ARC"}, 2, {}, {}, "--hdr goes with exactly one archive, not 2"},
        {{"list"}, 2, {}, {}, "list: at least one archive is needed"},
        {{"list", "-x", "A.ARC"}, 2, {}, {}, "list: unknown option '-x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(trace(c.args));
        check(c, pak(c.args));
    }
    // The sum over several archives is one line at the end.
    ProcessResult both = pak({"list", "A.ARC", "B.ARC"});
    size_t sum = both.out.find("\n\n2 archives, 4 members ");
    ASSERT_NE(sum, std::string::npos) << both.out;
    EXPECT_EQ(both.out.find('\n', sum + 2), both.out.size() - 1) << both.out;
}

// The ratio column is 1 - packed/unpacked: a member that packs to a tenth
// saves 90%, one stored saves 0.0%, one larger than its input saves less
// than nothing.
TEST_F(CommandLine, ListRatioIsSpaceSaved) {
    write_file(root / "R.ARC", archive_bytes({stored_member("S.BIN", std::string(1000, 's'))}));
    ProcessResult r = pak({"list", "R.ARC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "1,000         1,000    0.0%")) << r.out;
    // A.TXT: read its sizes from its row and check the printed figure.
    r = pak({"list", "-q", "A.ARC"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(r.out);
    std::string name, method, packed, unpacked, saved;
    rows >> name >> method >> packed >> unpacked >> saved;
    ASSERT_EQ(name, "A.TXT");
    auto number = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ','), text.end());
        return std::stod(text);
    };
    char expected[16];
    snprintf(expected, sizeof expected, "%.1f%%", 100.0 * (1 - number(packed) / number(unpacked)));
    EXPECT_EQ(saved, expected);
    EXPECT_GT(number(saved), 50.0) << "text packs to less than half: " << r.out;
}

TEST_F(CommandLine, ExtractNamedMembers) {
    fs::create_directories(root / "have");
    struct ExtractCase {
        Case run;
        std::vector<std::string> written;  // below root, every file written
    } cases[] = {
        // Today's form: the folder, made when missing.
        {{{"extract", "A.ARC", "new"}, 0, {"A.ARC: 3 files extracted"}, {"->"}, ""},
         {"new/A.TXT", "new/B.TXT", "new/E.TXT"}},
        // A folder, then members.
        {{{"extract", "A.ARC", "new", "B.TXT"}, 0, {"1 file extracted"}, {}, ""}, {"new/B.TXT"}},
        // A member where the folder would be: into the current folder.
        {{{"extract", "A.ARC", "B.TXT", "E.TXT"}, 0, {"2 files extracted"}, {}, ""}, {"B.TXT", "E.TXT"}},
        // A member's name that is an existing folder, or ends in '/', is
        // the folder.
        {{{"extract", "A.ARC", "have", "A.TXT"}, 0, {}, {}, ""}, {"have/A.TXT"}},
        {{{"extract", "A.ARC", "B.TXT/"}, 0, {"3 files extracted"}, {}, ""},
         {"B.TXT/A.TXT", "B.TXT/B.TXT", "B.TXT/E.TXT"}},
        // -d: every operand is a member.
        {{{"extract", "-d", "out", "A.ARC", "A.TXT", "B.TXT"}, 0, {"2 files extracted"}, {}, ""},
         {"out/A.TXT", "out/B.TXT"}},
        // A member not in the archive: an error once the others are out.
        {{{"extract", "-v", "A.ARC", "new", "NOPE.TXT", "A.TXT"},
          1,
          {"-> A.TXT", "1 file extracted, with errors"},
          {},
          "tovrapak: A.ARC: no member 'NOPE.TXT'\n"},
         {"new/A.TXT"}},
        // Names match byte for byte, as TOVRA matches them; a case slip is
        // named, and makes no folder.
        {{{"extract", "A.ARC", "a.txt"}, 1, {"0 files extracted"}, {}, "no member 'a.txt'"}, {}},
        {{{"extract", "A.ARC", "new", "b.txt"}, 1, {}, {}, "'B.TXT'?"}, {}},
        // With --hdr, only the named member's entries, where they install.
        {{{"extract", "--hdr", "A.HDR", "A.ARC", "new", "A.TXT"}, 0, {"1 file extracted"}, {}, ""}, {"new/X/A.TXT"}},
        // A named member no entry installs is a failure, not a warning.
        {{{"extract", "--hdr", "A.HDR", "A.ARC", "new", "E.TXT"}, 1, {}, {}, "no entry of A.HDR installs it"}, {}},
        // -q: errors only; -v: a line per file.
        {{{"extract", "-q", "A.ARC", "new"}, 0, {}, {"extracted"}, ""}, {"new/A.TXT", "new/B.TXT", "new/E.TXT"}},
        {{{"extract", "-v", "A.ARC", "new", "A.TXT"}, 0, {"12,000 bytes -> A.TXT"}, {}, ""}, {"new/A.TXT"}},
        {{{"extract", "-d"}, 2, {}, {}, "extract: -d needs a folder"}, {}},
        {{{"extract", "J.TXT", "new"}, 1, {}, {"extracted"}, "tovrapak: J.TXT: not an archive\n"}, {}},
        // Cut inside E.TXT's header: the members before it are written, and
        // E.TXT is not said to be absent, only not found before the damage.
        {{{"extract", "-d", "new", "CUT.ARC", "A.TXT", "E.TXT"},
          1,
          {"1 file extracted"},
          {},
          "no member 'E.TXT' before the damage"},
         {"new/A.TXT"}},
    };
    const std::vector<std::string> fixture = {"A.ARC", "A.HDR", "B.ARC", "BAD.ARC", "CUT.ARC", "EMPTY", "J.TXT"};
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(trace(c.run.args));
        check(c.run, pak(c.run.args));
        std::vector<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string path = fs::relative(entry.path(), root).string();
            if (!entry.is_regular_file() || path.rfind("src/", 0) == 0 || path.rfind("disk/", 0) == 0 ||
                std::find(fixture.begin(), fixture.end(), path) != fixture.end()) {
                continue;
            }
            written.push_back(path);
        }
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written);
        for (const std::string& path : written) {
            EXPECT_EQ(read_file(root / path), read_file(src / fs::path(path).filename())) << path;
            fs::remove(root / path);
        }
        for (const char* folder : {"new", "out", "B.TXT"}) fs::remove_all(root / folder);
    }
}

TEST_F(CommandLine, QuietAndVerboseOnCreate) {
    write_file(src / "longname.text", "long");
    const Case cases[] = {
        {{"create", "C.ARC", "src/A.TXT", "src/longname.text"},
         0,
         {"C.ARC: 2 members, 12,004 bytes packed into"},
         {"->"},
         "installs as LONGNAM"},
        // -q: no warning, no summary; an error still shows.
        {{"create", "-q", "C.ARC", "src/A.TXT", "src/longname.text"}, 0, {}, {"C.ARC"}, ""},
        {{"create", "-q", "C.ARC", "src/NONE.TXT"}, 1, {}, {}, "NONE.TXT: cannot read"},
        // -v: a line per member as it is packed, with the space saved.
        {{"create", "-v", "C.ARC", "src/A.TXT", "src/E.TXT"},
         0,
         {"A.TXT                      12,000 -> ", "E.TXT                           0 ->            0  -\n",
          "2 members"},
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(trace(c.args));
        check(c, pak(c.args));
    }
}

TEST_F(CommandLine, VersionAndOptionsEverywhere) {
    for (const char* flag : {"-V", "--version"}) {
        ProcessResult r = pak({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_TRUE(r.out.starts_with("tovrapak ")) << r.out;
        EXPECT_EQ(lines(r.out), 1u);
    }
    // -q and -v are options of every command, and like any option may
    // stand among the operands; after "--" they are operands.
    EXPECT_EQ(pak({"list", "A.ARC", "-q"}).status, 0);
    ProcessResult r = pak({"test", "--", "-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "-v: cannot read")) << r.err;
    r = pak({"verify", "-q", "nowhere"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "nowhere")) << r.err;
    EXPECT_EQ(r.out, "");
}

// The progress line goes to a terminal only, never to a file or with -q.
TEST_F(CommandLine, ProgressOnATerminalOnly) {
    write_file(src / "BIG.BIN", noise(1200000, 7));
    fs::create_directories(root / "programs");
    write_file(root / "programs" / "TOVRA.COM", std::string(1000, 'T'));
    write_file(root / "programs" / "VOMBEL.COM", std::string(1000, 'V'));
    fs::create_directories(root / "tree");
    fs::copy_file(src / "BIG.BIN", root / "tree" / "BIG.BIN");
    struct Run {
        std::vector<std::string> args;
        const char* shown;  // what the line holds
    } runs[] = {
        {{"create", "-1", "C.ARC", "src/BIG.BIN"}, "100%"},
        {{"disk", "-0", "--programs", "programs", "tree", "set"}, "bytes  writing DISK1.IMG"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(trace(run.args));
        for (auto device : {ProcessOptions::ERROR_TO_TERMINAL, ProcessOptions::ERROR_TO_FILE}) {
            for (bool quiet : {false, true}) {
                fs::remove_all(root / "set");
                fs::remove(root / "C.ARC");
                std::vector<std::string> args = run.args;
                if (quiet) args.insert(args.begin() + 1, "-q");
                ProcessResult r = pak(args, device);
                ASSERT_EQ(r.status, 0) << r.err;
                bool wanted = device == ProcessOptions::ERROR_TO_TERMINAL && !quiet;
                EXPECT_EQ(has(r.err, run.shown), wanted) << r.err;
                EXPECT_EQ(has(r.err, "\r"), wanted) << r.err;
                EXPECT_EQ(r.out.empty(), quiet) << r.out;
            }
        }
    }
    // verify of that set: a line per disk, or with -q nothing but problems.
    ProcessResult r = pak({"verify", "set"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "DISK1: ok")) << r.out;
    r = pak({"verify", "set", "--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    fs::remove(root / "set" / "DISK1" / "VOMBEL.LST");
    r = pak({"verify", "-q", "set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "VOMBEL.LST")) << r.err;
}

}  // namespace
