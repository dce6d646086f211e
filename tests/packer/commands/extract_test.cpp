// Black-box tests of tovrapak extract: round trips through the real packer,
// hostile archives and list files built byte by byte, existing files, and
// damaged members.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "archive_writer.h"
#include "files.h"
#include "noise.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// The packer's inputs in src/, extract's output in out/; `outside` (from the
// fixture) must stay empty whatever an archive holds.
class Extract : public ScratchDrive {
protected:
    void SetUp() override {
        ScratchDrive::SetUp();
        src = root / "src";
        out = root / "out";
        fs::create_directories(src);
    }

    ProcessResult pak(std::vector<std::string> args) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        return run_process(args, options_in(root));
    }
    // Everything below `folder`, as "path" or "path/" for a folder, sorted.
    static std::vector<std::string> tree(const fs::path& folder) {
        std::vector<std::string> found;
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            std::string path = fs::relative(entry.path(), folder).string();
            if (entry.is_directory() && !entry.is_symlink()) path += "/";
            found.push_back(path);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string archive() const { return (root / "DISK.ARC").string(); }

    fs::path src, out;
};

TEST_F(Extract, RoundTripAtEveryLevel) {
    const std::vector<std::pair<std::string, std::string>> files = {{"EMPTY.BIN", ""},
                                                                    {"T4097.TXT", text(4097, 3)},
                                                                    {"RUN.BIN", std::string(70000, '\0')},
                                                                    {"BIG.TXT", text(300000, 4)}};
    for (const auto& [name, data] : files) write_file(src / name, data);
    for (const char* level : {"-0", "-1", "-9"}) {
        SCOPED_TRACE(level);
        std::vector<std::string> args = {"create", level, archive()};
        for (const auto& file : files) args.push_back((src / file.first).string());
        ASSERT_EQ(pak(args).status, 0);
        fs::remove_all(out);
        ProcessResult r = pak({"extract", "-v", archive(), out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const auto& [name, data] : files) {
            EXPECT_TRUE(read_file(out / name) == data) << name;
            EXPECT_NE(r.out.find(name), std::string::npos) << "says what it wrote: " << r.out;
        }
        EXPECT_EQ(tree(out).size(), files.size());
        EXPECT_NE(r.out.find("4 files extracted"), std::string::npos) << r.out;
    }
}

TEST_F(Extract, IntoTheCurrentFolderByDefault) {
    write_file(src / "A.TXT", "a");
    ASSERT_EQ(pak({"create", archive(), (src / "A.TXT").string()}).status, 0);
    fs::create_directories(out);
    ProcessResult r = run_process({TOVRAPAK_PATH, "extract", archive()}, options_in(out));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out / "A.TXT"), "a");
}

TEST_F(Extract, ListFileSendsEachMemberToItsFolder) {
    fs::create_directories(src / "one");
    fs::create_directories(src / "two");
    write_file(src / "one" / "HELLO.TXT", "hello");
    write_file(src / "two" / "HELLO.TXT", "hello");
    write_file(src / "MANUAL.TXT", text(9000, 1));
    write_file(src / "README.TXT", "root");
    std::string hdr = (root / "TOVRA.HDR").string();
    ProcessResult c = pak({"create", "--hdr", hdr, archive(), (src / "README.TXT").string(), "--dir", "\\A\\",
                           (src / "one" / "HELLO.TXT").string(), "--dir", "\\B\\", (src / "two" / "HELLO.TXT").string(),
                           "--dir", "\\APP\\DOC\\", (src / "MANUAL.TXT").string()});
    ASSERT_EQ(c.status, 0) << c.err;
    ProcessResult r = pak({"extract", "--hdr", hdr, archive(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(out), (std::vector<std::string>{"A/", "A/HELLO.TXT", "APP/", "APP/DOC/", "APP/DOC/MANUAL.TXT", "B/",
                                                   "B/HELLO.TXT", "README.TXT"}));
    EXPECT_EQ(read_file(out / "A" / "HELLO.TXT"), "hello");
    EXPECT_EQ(read_file(out / "B" / "HELLO.TXT"), "hello");
    EXPECT_EQ(read_file(out / "APP" / "DOC" / "MANUAL.TXT"), text(9000, 1));
}

TEST_F(Extract, ListFileReadAsTheInstallerReadsIt) {
    write_file(root / "DISK.ARC",
               archive_bytes({stored_member("A.TXT", "a"), stored_member("B.TXT", "b"), stored_member("UNUSED", "u")}));
    // CR LF ends, a one-word entry (new folder, the last name again), three
    // words, and a Ctrl-Z after which nothing counts.
    std::string hdr = "\\X\\ A.TXT\r\n\\Y\\\r\n\\Z\\ B.TXT extra\r\n\x1A\\W\\ B.TXT\r\n";
    write_file(root / "TOVRA.HDR", hdr);
    ProcessResult r = pak({"extract", "--hdr", (root / "TOVRA.HDR").string(), archive(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tree(out), (std::vector<std::string>{"X/", "X/A.TXT", "Y/", "Y/A.TXT", "Z/", "Z/B.TXT"}));
    EXPECT_NE(r.err.find("warning: " + archive() + ": member 'UNUSED': no TOVRA.HDR entry installs it"),
              std::string::npos)
        << r.err;
}

TEST_F(Extract, ExistingFilesNeedForce) {
    write_file(src / "A.TXT", "new a");
    write_file(src / "B.TXT", "new b");
    ASSERT_EQ(pak({"create", archive(), (src / "A.TXT").string(), (src / "B.TXT").string()}).status, 0);
    fs::create_directories(out);
    write_file(out / "A.TXT", "old a");
    write_file(outside / "TARGET", "outside");
    fs::create_symlink(outside / "TARGET", out / "B.TXT");

    ProcessResult r = pak({"extract", archive(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("A.TXT: exists; not overwritten (--force replaces it)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("B.TXT: exists"), std::string::npos) << "a link counts as existing: " << r.err;
    EXPECT_EQ(read_file(out / "A.TXT"), "old a");
    EXPECT_EQ(read_file(outside / "TARGET"), "outside");

    r = pak({"extract", "--force", archive(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out / "A.TXT"), "new a");
    // The link itself is replaced; what it pointed to is untouched.
    EXPECT_FALSE(fs::is_symlink(out / "B.TXT"));
    EXPECT_EQ(read_file(out / "B.TXT"), "new b");
    EXPECT_EQ(read_file(outside / "TARGET"), "outside");
    EXPECT_EQ(tree(out), (std::vector<std::string>{"A.TXT", "B.TXT"})) << "no temporary file left";
}

TEST_F(Extract, DamagedMemberLeavesNothing) {
    write_file(src / "A.TXT", text(5000, 1));
    write_file(src / "B.TXT", text(30000, 2));
    write_file(src / "C.TXT", text(5000, 3));
    ASSERT_EQ(
        pak({"create", archive(), (src / "A.TXT").string(), (src / "B.TXT").string(), (src / "C.TXT").string()}).status,
        0);
    std::string bytes = read_file(archive());
    bytes[bytes.size() / 2] ^= 0x20;  // inside B's packed data
    write_file(archive(), bytes);
    for (const char* force : {"", "--force"}) {
        SCOPED_TRACE(force);
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> args = {"extract", archive(), out.string()};
        if (*force) {
            args.insert(args.begin() + 1, force);
            write_file(out / "B.TXT", "old b");
        }
        ProcessResult r = pak(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("member 'B.TXT' is bad"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(out / "A.TXT"), text(5000, 1));
        EXPECT_EQ(read_file(out / "C.TXT"), text(5000, 3)) << "goes on after the bad member";
        if (*force) {
            EXPECT_EQ(read_file(out / "B.TXT"), "old b") << "a bad member replaces nothing";
            EXPECT_EQ(tree(out), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
        } else {
            EXPECT_EQ(tree(out), (std::vector<std::string>{"A.TXT", "C.TXT"})) << "no partial output";
        }
    }
    // A stored member whose data CRC is wrong.
    TestMember wrong = stored_member("W.TXT", "data");
    wrong.data_crc = static_cast<uint16_t>(wrong.data_crc ^ 1);
    wrong.data_crc_set = true;
    write_file(root / "W.ARC", archive_bytes({wrong}));
    fs::remove_all(out);
    ProcessResult r = pak({"extract", (root / "W.ARC").string(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("member 'W.TXT' is bad: CRC error"), std::string::npos) << r.err;
    EXPECT_EQ(tree(out), std::vector<std::string>{});
}

TEST_F(Extract, HostileMemberNamesAreRefused) {
    const std::pair<const char*, const char*> hostile[] = {
        {"../ESCAPE.TXT", "path separator"},
        {"..", "climbs out"},
        {".", "climbs out"},
        {"/tmp/ABS.TXT", "path separator"},
        {"..\\UP.TXT", "path separator"},
        {"C:X.TXT", "a drive"},
        {"SUB/X.TXT", "path separator"},
        {"BELL\x07", "control"},
        {"", "empty"},
    };
    std::vector<TestMember> members = {stored_member("GOOD.TXT", "good")};
    for (const auto& [name, reason] : hostile) members.push_back(stored_member(name, "evil"));
    write_file(root / "EVIL.ARC", archive_bytes(members));
    fs::create_directories(out / "SUB");
    ProcessResult r = pak({"extract", (root / "EVIL.ARC").string(), (out / "SUB").string()});
    EXPECT_EQ(r.status, 1);
    for (const auto& [name, reason] : hostile) {
        // A control character is shown, never sent to the terminal.
        std::string shown = std::string(name) == "BELL\x07" ? "BELL\\x07" : name;
        EXPECT_NE(r.err.find("member '" + shown + "': refused: its name holds"), std::string::npos) << name << "\n"
                                                                                                    << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << reason;
    }
    EXPECT_EQ(r.err.find('\x07'), std::string::npos);
    EXPECT_EQ(tree(out), (std::vector<std::string>{"SUB/", "SUB/GOOD.TXT"}));
    EXPECT_FALSE(fs::exists("/tmp/ABS.TXT"));
    EXPECT_EQ(tree(root / "src"), std::vector<std::string>{});
}

TEST_F(Extract, HostileListEntriesAreRefused) {
    write_file(archive(), archive_bytes({stored_member("X.TXT", "x"), stored_member("Y.TXT", "y")}));
    struct Case {
        std::string entry;
        const char* reason;
    } cases[] = {
        {"\\..\\ X.TXT", "'\\..\\X.TXT' holds '..' climbs out"},
        {"\\A\\..\\..\\ X.TXT", "climbs out"},
        {"C:\\ X.TXT", "does not begin at the drive's root"},
        {"\\C:\\ X.TXT", "a drive"},
        {"APP\\ X.TXT", "does not begin at the drive's root"},
        {"\\A\\\\ X.TXT", "an empty name"},
        {"\\A/..\\ X.TXT", "path separator"},
        {"\\ Z.TXT", "no member 'Z.TXT'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        write_file(root / "TOVRA.HDR", c.entry + "\r\n\\OK\\ Y.TXT\r\n");
        fs::remove_all(out);
        ProcessResult r = pak({"extract", "--hdr", (root / "TOVRA.HDR").string(), archive(), out.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("entry 1"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(tree(out), (std::vector<std::string>{"OK/", "OK/Y.TXT"}));
        EXPECT_EQ(tree(outside), std::vector<std::string>{});
    }
}

TEST_F(Extract, SymbolicLinksBelowTheFolderAreNotFollowed) {
    write_file(archive(), archive_bytes({stored_member("X.TXT", "x")}));
    write_file(root / "TOVRA.HDR", "\\APP\\DOC\\ X.TXT\r\n\\LINK\\ X.TXT\r\n");
    fs::create_directories(out / "APP");
    fs::create_directory_symlink(outside, out / "APP" / "DOC");
    fs::create_directory_symlink(outside, out / "LINK");
    for (const char* force : {"--force", "--hdr"}) {
        SCOPED_TRACE(force);
        std::vector<std::string> args = {"extract", "--hdr", (root / "TOVRA.HDR").string(), archive(), out.string()};
        if (std::string(force) == "--force") args.insert(args.begin() + 1, force);
        ProcessResult r = pak(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("APP/DOC/X.TXT: 'DOC' is a symbolic link, not followed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("LINK/X.TXT: 'LINK' is a symbolic link"), std::string::npos) << r.err;
        EXPECT_EQ(tree(outside), std::vector<std::string>{});
    }
}

TEST_F(Extract, SecondMemberOfANameIsSkipped) {
    write_file(archive(), archive_bytes({stored_member("X.TXT", "first"), stored_member("X.TXT", "second")}));
    ProcessResult r = pak({"extract", archive(), out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out / "X.TXT"), "first");
    EXPECT_NE(r.err.find("warning: " + archive() + ": member 'X.TXT': a second member of that name"), std::string::npos)
        << r.err;
}

TEST_F(Extract, DamagedArchiveKeepsWhatCameBefore) {
    std::string bytes = archive_bytes({stored_member("A.TXT", "a"), stored_member("B.TXT", "b")}, false);
    write_file(archive(), bytes);
    ProcessResult r = pak({"extract", archive(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged archive: Bad header"), std::string::npos) << r.err;
    EXPECT_EQ(tree(out), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(Extract, FullDiskIsAWriteError) {
    write_file(src / "SMALL.TXT", "small");
    write_file(src / "LARGE.BIN", noise(60000, 1));
    ASSERT_EQ(pak({"create", archive(), (src / "LARGE.BIN").string(), (src / "SMALL.TXT").string()}).status, 0);
    ProcessOptions options = options_in(root);
    options.file_size_limit = 40000;
    ProcessResult r = run_process({TOVRAPAK_PATH, "extract", archive(), out.string()}, options);
    EXPECT_EQ(r.status, 1) << "not killed by SIGXFSZ";
    EXPECT_NE(r.err.find("LARGE.BIN: cannot write: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(tree(out), std::vector<std::string>{"SMALL.TXT"}) << "goes on, and leaves no temporary file";
}

TEST_F(Extract, ArchiveMustBeARegularFile) {
    ProcessResult r = pak({"extract", "/dev/zero", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/dev/zero: cannot read: is a device"), std::string::npos) << r.err;
    r = pak({"extract", (root / "NONE.ARC").string(), out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NONE.ARC: cannot read"), std::string::npos) << r.err;
}

// Per-member lines on standard output and problems on standard error come
// out in the order they happened when both go to one file.
TEST_F(Extract, StreamsKeepTheirOrderInOneFile) {
    write_file(archive(),
               archive_bytes({stored_member("A.TXT", "a"), stored_member("B.TXT", "b"), stored_member("C.TXT", "c")}));
    fs::create_directories(out);
    write_file(out / "B.TXT", "old");
    std::string all = (root / "all.txt").string();
    ProcessResult r = run_process(
        {"/bin/sh", "-c",
         std::string(TOVRAPAK_PATH) + " extract -v " + archive() + " " + out.string() + " >" + all + " 2>&1"});
    EXPECT_EQ(r.status, 1);
    std::string both = read_file(all);
    size_t a = both.find("-> A.TXT");
    size_t b = both.find("B.TXT: exists");
    size_t c = both.find("-> C.TXT");
    size_t summary = both.find("2 files extracted, with errors");
    EXPECT_TRUE(a < b && b < c && c < summary && summary != std::string::npos) << both;
}

}  // namespace
