// Black-box tests of tovrapak: the real program run as a process, judged by
// exit status and messages, and its archives installed by the real TOVRA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "corpus.h"
#include "files.h"
#include "noise.h"
#include "packer/archive/names.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// The awkward inputs, with 8.3 names: TOVRA writes the name as given.
std::vector<std::pair<std::string, std::string>> awkward_files() {
    std::string far = noise(4096, 1);
    far += far;
    std::string many;
    std::mt19937 gen(4);
    for (int i = 0; i < 150000; ++i) many += static_cast<char>('a' + gen() % 20);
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
    void SetUp() override {
        ScratchDrive::SetUp();
        src = root / "src";
        fs::create_directories(src);
    }

    ProcessResult pak(std::vector<std::string> args) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        return run_process(args, options_in(root));
    }
    // TOVRA reads TOVRA.HDR and the archive from the disk folder.
    ProcessResult install(const std::string& archive = "DISK.ARC") {
        return run_process({TOVRA_PATH, archive, "C"}, options());
    }
    // Packs `files` (written to src/) into disk/DISK.ARC with its TOVRA.HDR.
    ProcessResult create(const std::vector<std::pair<std::string, std::string>>& files,
                         std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"create"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--hdr", (disk / "TOVRA.HDR").string(), (disk / "DISK.ARC").string()});
        for (const auto& [name, data] : files) {
            write_file(src / name, data);
            args.push_back((src / name).string());
        }
        return pak(args);
    }
    void expect_installed(const std::vector<std::pair<std::string, std::string>>& files) {
        ProcessResult r = install();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("CRC error"), std::string::npos) << r.err;
        for (const auto& [name, data] : files) {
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
        fs::remove_all(drive);
        fs::create_directories(drive);
    }
}

TEST_F(Tovrapak, CorpusInstalls) {
    SKIP_WITHOUT_CORPUS();
    std::vector<std::pair<std::string, std::string>> files;
    int n = 0;
    for (const auto& entry : fs::directory_iterator(corpus_dir())) {
        if (entry.path().extension() == ".md") continue;
        files.push_back({"CORPUS" + std::to_string(++n) + ".DAT", read_file(entry.path())});
    }
    ASSERT_GE(files.size(), 10u);
    for (const char* level : {"-1", "-6"}) {
        SCOPED_TRACE(level);
        ProcessResult r = create(files, {level});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_installed(files);
    }
}

TEST_F(Tovrapak, DirectoriesAndTheListFile) {
    fs::create_directories(drive / "APP" / "DOC");
    std::vector<std::string> args = {"create", "--hdr", (disk / "TOVRA.HDR").string(), (disk / "DISK.ARC").string()};
    write_file(src / "A.TXT", text(3000, 1));
    write_file(src / "B.CFG", "key=value\r\n");
    write_file(src / "C.TXT", text(9000, 2));
    args.insert(args.end(), {(src / "A.TXT").string(), "--dir", "\\APP\\", (src / "B.CFG").string(), "--dir",
                             "\\APP\\DOC\\", (src / "C.TXT").string()});
    ProcessResult r = pak(args);
    ASSERT_EQ(r.status, 0) << r.err;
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
    ProcessResult r = create({{"TEXT.TXT", text(10000, 1)}, {"NOISE.BIN", noise(3000, 2)}, {"E", ""}});
    ASSERT_EQ(r.status, 0) << r.err;
    ProcessResult l = pak({"list", (disk / "DISK.ARC").string()});
    EXPECT_EQ(l.status, 0) << l.err;
    std::istringstream lines(l.out);
    std::string header, text_line, noise_line, empty_line, total_line;
    std::getline(lines, header);
    std::getline(lines, text_line);
    std::getline(lines, noise_line);
    std::getline(lines, empty_line);
    std::getline(lines, total_line);
    EXPECT_NE(text_line.find("TEXT.TXT"), std::string::npos);
    EXPECT_NE(text_line.find("packed"), std::string::npos);
    EXPECT_NE(text_line.find(" 10,000 "), std::string::npos);
    EXPECT_NE(noise_line.find("NOISE.BIN"), std::string::npos);
    EXPECT_NE(noise_line.find("stored"), std::string::npos);
    EXPECT_NE(noise_line.find(" 3,000 "), std::string::npos);
    // Stored saves nothing: the ratio is the space saved, not packed/unpacked.
    EXPECT_NE(noise_line.find(" 0.0%"), std::string::npos) << noise_line;
    // An empty member has the CRC 0000 and no ratio.
    EXPECT_NE(empty_line.find("0000"), std::string::npos);
    EXPECT_NE(total_line.find("3 members"), std::string::npos);
    EXPECT_NE(total_line.find(" 13,000 "), std::string::npos);
}

// Byte offsets into an archive of three members written by tovrapak.
struct Damage {
    const char* name;
    // Changes the archive; returns the text expected on standard error.
    std::string (*apply)(std::string* archive, size_t second_member_data);
    bool second_member_bad;  // reported as a bad member
    bool headers_readable;   // list still succeeds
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
    size_t a_body = le16(0);
    size_t b_start = 2 + a_body + 2 + 2 + le32(2 + 8);
    size_t b_data = b_start + 2 + le16(b_start) + 2 + 2;

    const Damage damages[] = {
        {"packed data",
         [](std::string* a, size_t at) {
             (*a)[at + 40] ^= 0x5A;
             return std::string("B.TXT");
         },
         true, true},
        {"header body",
         [](std::string* a, size_t at) {
             (*a)[at - 10] ^= 0x01;
             return std::string("Header CRC error");
         },
         false, false},
        {"terminating zero",
         [](std::string* a, size_t) {
             a->resize(a->size() - 2);
             return std::string("Bad header");
         },
         false, false},
        {"cut in packed data",
         [](std::string* a, size_t at) {
             a->resize(at + 10);
             return std::string("cut short");
         },
         true, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string archive = good;
        std::string expected = d.apply(&archive, b_data);
        write_file(disk / "BAD.ARC", archive);
        ProcessResult r = pak({"test", "-v", (disk / "BAD.ARC").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("BAD.ARC"), std::string::npos) << "names the archive: " << r.err;
        EXPECT_NE(r.out.find("A.TXT                ok"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("B.TXT                BAD") != std::string::npos, d.second_member_bad) << r.out;
        ProcessResult l = pak({"list", (disk / "BAD.ARC").string()});
        EXPECT_EQ(l.status, d.headers_readable ? 0 : 1) << "list reads headers only: " << l.err;
    }
}

TEST_F(Tovrapak, MissingOrForeignArchive) {
    ProcessResult r = pak({"test", (disk / "NONE.ARC").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("NONE.ARC"), std::string::npos);
    write_file(disk / "JUNK.ARC", std::string("\xff\xff junk", 7));
    r = pak({"list", (disk / "JUNK.ARC").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovrapak: " + (disk / "JUNK.ARC").string() + ": not an archive\n");
    EXPECT_EQ(r.out, "") << "no empty table";
}

// ---------------------------------------------------------------------------
// Refusals: nothing written
// ---------------------------------------------------------------------------

// The files of the source folder as the test leaves them: none temporary.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".tovrapak-") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

TEST_F(Tovrapak, RefusedInputsWriteNothing) {
    // Arguments: "src:NAME" is a file of src/ (written with its name as its
    // contents unless listed in `files`), "disk:NAME" a path in disk/.
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after "create --hdr disk:TOVRA.HDR disk:DISK.ARC"
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> messages;  // each on standard error
    };
    std::string long_dir = "\\";  // 55 characters, six 8.3 components
    for (int i = 0; i < 6; ++i) long_dir += "DDDDDDDD\\";
    fs::create_directories(src / "A");
    fs::create_directories(src / "B");
    const Case cases[] = {
        {"forbidden character", {"src:a+b.txt"}, {}, {"src:a+b.txt: cannot use the name 'a+b.txt'", "'+'"}},
        {"quote", {"src:x\"y.txt"}, {}, {"cannot use the name", "'\"'"}},
        {"two dots", {"src:two.dots.txt"}, {}, {"src:two.dots.txt", "more than one dot"}},
        {"leading dot", {"src:.hidden"}, {}, {"src:.hidden", "begins with a dot"}},
        {"trailing dot", {"src:TRAIL."}, {}, {"ends with a dot"}},
        {"blank", {"src:A B.TXT"}, {}, {"0x20"}},
        {"tab", {"src:TAB\tNAME"}, {}, {"0x09"}},
        {"carriage return", {"src:NAME\r"}, {}, {"0x0D"}},
        {"Ctrl-Z", {"src:CTRLZ\x1A"}, {}, {"0x1A"}},
        {"backslash", {"src:A\\B.TXT"}, {}, {"path separator"}},
        {"a DOS device", {"src:con.txt"}, {}, {"src:con.txt: cannot use the name 'con.txt'", "the DOS device CON"}},
        {"beyond ASCII", {"src:caf\xC3\xA9.txt"}, {}, {"0xC3, beyond printable ASCII"}},
        {"name over 63",
         {"src:N234567890123456789012345678901234567890123456789012345678901234"},
         {},
         {"longer than 63"}},
        {"path over 79", {"--dir", long_dir, "src:TWENTY-THREE-CHARS.TEXT"}, {}, {"longer than 79"}},
        {"cut to one 8.3 name",
         {"src:longname1.txt", "src:longname2.txt"},
         {},
         {"src:longname2.txt: installs as \\LONGNAME.TXT, as 'longname1.txt' does",
          "(the other file: src:longname1.txt)"}},
        {"case only", {"src:Readme.txt", "src:README.TXT"}, {}, {"src:README.TXT: installs as \\README.TXT"}},
        {"one name, two contents",
         {"--dir", "\\A\\", "src:A/HELLO.TXT", "--dir", "\\B\\", "src:B/HELLO.TXT"},
         {{"A/HELLO.TXT", "one"}, {"B/HELLO.TXT", "two"}},
         {"src:B/HELLO.TXT: the member name 'HELLO.TXT' is taken, for \\A\\, by other contents"}},
        {"the same file twice", {"src:GOOD.TXT"}, {}, {"src:GOOD.TXT: listed twice for \\"}},
        {"a file where a directory is needed",
         {"src:app", "--dir", "\\APP\\", "src:X.TXT"},
         {},
         {"src:X.TXT: needs the directory \\APP\\, where 'app' installs as a file"}},
        {"--dir with a drive", {"--dir", "C:\\APP\\", "src:X.TXT"}, {}, {"--dir 'C:\\APP\\'", "drive or colon"}},
        {"--dir with a forbidden character", {"--dir", "\\A+B\\", "src:X.TXT"}, {}, {"'+'"}},
        {"--dir not 8.3", {"--dir", "\\PROGRAMFILES\\", "src:X.TXT"}, {}, {"'PROGRAMFILES' is not an 8.3 name"}},
        // "\\APP" is "\\APP\\" (see DiskOptions.DirectoryFormsOfCreateAndDisk).
        {"--dir empty", {"--dir", "", "src:X.TXT"}, {}, {"--dir '': the directory is empty"}},
        {"--dir relative", {"--dir", "APP\\", "src:X.TXT"}, {}, {"must begin with a backslash"}},
        {"a folder", {"src:A"}, {}, {"src:A: cannot read: is a folder, not a regular file"}},
        {"a folder's trailing slash", {"src:A/"}, {}, {"is a folder"}},
        {"a device", {"/dev/zero"}, {}, {"/dev/zero: cannot read: is a device"}},
        {"missing", {"src:MISSING.TXT"}, {}, {"src:MISSING.TXT: cannot read: No such file"}},
        {"an input is the archive", {"disk:DISK.ARC"}, {}, {"disk:DISK.ARC: is the archive being written"}},
        {"an input is TOVRA.HDR", {"disk:TOVRA.HDR"}, {}, {"disk:TOVRA.HDR: is the TOVRA.HDR being written"}},
    };
    auto expand = [&](std::string arg) {
        if (arg.rfind("src:", 0) == 0) return (src / arg.substr(4)).string();
        if (arg.rfind("disk:", 0) == 0) return (disk / arg.substr(5)).string();
        return arg;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(disk / "DISK.ARC", "previous archive");
        write_file(disk / "TOVRA.HDR", "previous list");
        write_file(src / "GOOD.TXT", "good");
        std::vector<std::string> args = {"create", "--hdr", expand("disk:TOVRA.HDR"), expand("disk:DISK.ARC"),
                                         expand("src:GOOD.TXT")};
        std::vector<fs::path> made;
        for (const std::string& arg : c.args) {
            args.push_back(expand(arg));
            if (arg.rfind("src:", 0) == 0 && arg != "src:GOOD.TXT" && arg != "src:MISSING.TXT" && arg.back() != '/' &&
                !fs::is_directory(src / arg.substr(4))) {
                write_file(src / arg.substr(4), arg.substr(4));
                made.push_back(src / arg.substr(4));
            }
        }
        for (const auto& [name, data] : c.files) write_file(src / name, data);
        if (std::string(c.what) == "the same file twice") args.push_back(expand("src:GOOD.TXT"));
        ProcessResult r = pak(args);
        EXPECT_EQ(r.status, 1) << r.err;
        for (const std::string& m : c.messages) {
            std::string message = m;
            for (const char* tag : {"src:", "disk:"}) {
                size_t at;
                while ((at = message.find(tag)) != std::string::npos) {
                    size_t end = message.find_first_of(" :)", at + strlen(tag));
                    std::string word = message.substr(at, end - at);
                    message.replace(at, word.size(), expand(word));
                }
            }
            EXPECT_NE(r.err.find(message), std::string::npos) << "expected: " << message << "\n" << r.err;
        }
        EXPECT_NE(r.err.find("DISK.ARC: not written"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(disk / "DISK.ARC"), "previous archive");
        EXPECT_EQ(read_file(disk / "TOVRA.HDR"), "previous list");
        EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
        for (const fs::path& p : made) fs::remove(p);
    }
}

TEST_F(Tovrapak, ListFileMayNotBeTheArchive) {
    write_file(disk / "DISK.ARC", "previous archive");
    write_file(src / "A.TXT", "a");
    // The same file by another name, through a link.
    fs::create_symlink(disk / "DISK.ARC", disk / "LINK.HDR");
    for (const char* hdr : {"DISK.ARC", "LINK.HDR"}) {
        SCOPED_TRACE(hdr);
        ProcessResult r =
            pak({"create", "--hdr", (disk / hdr).string(), (disk / "DISK.ARC").string(), (src / "A.TXT").string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("--hdr " + (disk / hdr).string() + ": names the archive itself"), std::string::npos)
            << r.err;
        EXPECT_EQ(read_file(disk / "DISK.ARC"), "previous archive");
    }
    // Neither exists yet: the same name in the same folder, however spelled.
    ProcessResult r = pak({"create", "--hdr", (disk / "NEW.ARC").string(), (disk / ".." / "disk" / "NEW.ARC").string(),
                           (src / "A.TXT").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("names the archive itself"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(disk / "NEW.ARC"));
}

TEST_F(Tovrapak, EveryProblemIsReportedInOneRun) {
    write_file(src / "a+b.txt", "1");
    write_file(src / "two.dots.txt", "2");
    write_file(src / "OK.TXT", "3");
    ProcessResult r = pak({"create", (disk / "DISK.ARC").string(), "--dir", "C:\\", (src / "a+b.txt").string(),
                           (src / "OK.TXT").string(), (src / "two.dots.txt").string(), "/dev/null"});
    EXPECT_EQ(r.status, 1);
    for (const char* part : {"drive or colon", "'+'", "more than one dot", "/dev/null: cannot read: is a device"}) {
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(disk / "DISK.ARC"));
}

TEST_F(Tovrapak, FifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo((src / "PIPE").c_str(), 0600), 0);
    ProcessOptions options;
    options.timeout_seconds = 10;
    ProcessResult r =
        run_process({TOVRAPAK_PATH, "create", (disk / "DISK.ARC").string(), (src / "PIPE").string()}, options);
    EXPECT_EQ(r.status, 1) << "killed by the alarm when it waits for a writer";
    EXPECT_NE(r.err.find("PIPE: cannot read: is a FIFO"), std::string::npos) << r.err;
}

TEST_F(Tovrapak, OversizedInputIsRefusedFromItsSize) {
    // Sparse: 5 GiB of size, no blocks. Reading it would take seconds and,
    // held in memory, gigabytes; the size alone must refuse it.
    { std::ofstream big(src / "BIG.BIN", std::ios::binary); }
    fs::resize_file(src / "BIG.BIN", 5ull << 30);
    ProcessOptions options;
    options.timeout_seconds = 10;
    ProcessResult r =
        run_process({TOVRAPAK_PATH, "create", (disk / "DISK.ARC").string(), (src / "BIG.BIN").string()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("BIG.BIN: too large for an archive member (4 GiB at most)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(disk / "DISK.ARC"));
}

// ---------------------------------------------------------------------------
// Names that install
// ---------------------------------------------------------------------------

TEST_F(Tovrapak, CutNamesWarnWithTheNameTheyGet) {
    ProcessResult r = create({{"verylongname.text", "long"}, {"readme.txt", "lower"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + (src / "verylongname.text").string() +
                         ": 'verylongname.text' is not a DOS 8.3 name; it installs as VERYLONG.TEX"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("readme.txt"), std::string::npos) << "lower case is no warning: " << r.err;
    ProcessResult i = install();
    EXPECT_EQ(i.status, 1) << i.out << i.err;
    EXPECT_EQ(read_file(drive / "VERYLONG.TEX"), "long");
    EXPECT_EQ(read_file(drive / "README.TXT"), "lower");
}

// A run that fails reports its problems alone: no warning about a name it
// would have cut.
TEST_F(Tovrapak, NoCutNameWarningWhenTheRunFails) {
    write_file(src / "verylongname.text", "long");
    write_file(src / "A B.TXT", "refused");
    for (const std::string& bad : {(src / "A B.TXT").string(), (src / "MISSING.TXT").string()}) {
        SCOPED_TRACE(bad);
        ProcessResult r = pak({"create", (disk / "DISK.ARC").string(), (src / "verylongname.text").string(), bad});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("DISK.ARC: not written"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

TEST_F(Tovrapak, SameFileInTwoDirectoriesIsOneMember) {
    fs::create_directories(src / "one");
    fs::create_directories(src / "two");
    fs::create_directories(drive / "A");
    fs::create_directories(drive / "B");
    write_file(src / "one" / "HELLO.TXT", text(5000, 7));
    write_file(src / "two" / "HELLO.TXT", text(5000, 7));
    ProcessResult r =
        pak({"create", "--hdr", (disk / "TOVRA.HDR").string(), (disk / "DISK.ARC").string(), "--dir", "\\A\\",
             (src / "one" / "HELLO.TXT").string(), "--dir", "\\B\\", (src / "two" / "HELLO.TXT").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(disk / "TOVRA.HDR"), "\\A\\ HELLO.TXT\r\n\\B\\ HELLO.TXT\r\n");
    ProcessResult l = pak({"list", (disk / "DISK.ARC").string()});
    EXPECT_NE(l.out.find("1 member "), std::string::npos) << l.out;
    ProcessResult i = install();
    EXPECT_EQ(i.status, 1) << i.out << i.err;
    EXPECT_EQ(read_file(drive / "A" / "HELLO.TXT"), text(5000, 7));
    EXPECT_EQ(read_file(drive / "B" / "HELLO.TXT"), text(5000, 7));
}

// ---------------------------------------------------------------------------
// Both files or neither
// ---------------------------------------------------------------------------

TEST_F(Tovrapak, FailedListFileLeavesTheOldArchive) {
    write_file(disk / "DISK.ARC", "previous archive");
    write_file(src / "A.TXT", "a");
    ProcessResult r = pak({"create", "--force", "--hdr", (root / "missing" / "TOVRA.HDR").string(),
                           (disk / "DISK.ARC").string(), (src / "A.TXT").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing/TOVRA.HDR: cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(disk / "DISK.ARC"), "previous archive");
    EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
}

TEST_F(Tovrapak, FileSizeLimitIsAWriteError) {
    write_file(disk / "DISK.ARC", "previous archive");
    write_file(disk / "TOVRA.HDR", "previous list");
    write_file(src / "NOISE.BIN", noise(50000, 3));
    ProcessOptions options = options_in(root);
    options.file_size_limit = 20000;
    ProcessResult r = run_process({TOVRAPAK_PATH, "create", "--force", "--hdr", (disk / "TOVRA.HDR").string(),
                                   (disk / "DISK.ARC").string(), (src / "NOISE.BIN").string()},
                                  options);
    EXPECT_EQ(r.status, 1) << "not killed by SIGXFSZ";
    EXPECT_NE(r.err.find("DISK.ARC: cannot write: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(disk / "DISK.ARC"), "previous archive");
    EXPECT_EQ(read_file(disk / "TOVRA.HDR"), "previous list");
    EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
}

TEST_F(Tovrapak, SignalsLeaveTheOldFiles) {
    // Long enough at -9 that the signal comes while it is packing.
    write_file(src / "BIG.TXT", text(24 << 20, 9));
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        write_file(disk / "DISK.ARC", "previous archive");
        write_file(disk / "TOVRA.HDR", "previous list");
        pid_t child = fork();
        if (child == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            execl(TOVRAPAK_PATH, TOVRAPAK_PATH, "create", "-9", "--force", "--hdr", (disk / "TOVRA.HDR").c_str(),
                  (disk / "DISK.ARC").c_str(), (src / "BIG.TXT").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The temporary files exist once packing has begun.
        bool begun = false;
        for (int i = 0; i < 2000 && !begun; ++i) {
            begun = leftovers(disk).size() == 2;
            if (!begun) usleep(5000);
        }
        EXPECT_TRUE(begun);
        kill(child, signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "ends by the signal: " << status;
        EXPECT_EQ(read_file(disk / "DISK.ARC"), "previous archive");
        EXPECT_EQ(read_file(disk / "TOVRA.HDR"), "previous list");
        EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
    }
}

TEST_F(Tovrapak, ReplacedFilesKeepTheirPermissions) {
    write_file(src / "A.TXT", "a");
    write_file(disk / "DISK.ARC", "old");
    write_file(disk / "TOVRA.HDR", "old");
    fs::permissions(disk / "DISK.ARC", fs::perms(0640));
    fs::permissions(disk / "TOVRA.HDR", fs::perms(0604));
    ProcessResult r = pak({"create", "--force", "--hdr", (disk / "TOVRA.HDR").string(), (disk / "DISK.ARC").string(),
                           (src / "A.TXT").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status(disk / "DISK.ARC").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(disk / "TOVRA.HDR").permissions(), fs::perms(0604));
    // A new file gets the ordinary bits, not the temporary file's private ones.
    mode_t mask = umask(0);
    umask(mask);
    r = pak({"create", (disk / "NEW.ARC").string(), (src / "A.TXT").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(static_cast<mode_t>(fs::status(disk / "NEW.ARC").permissions()), 0666 & ~mask);
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

TEST_F(Tovrapak, UsageErrorsAreOneLine) {
    write_file(src / "F.TXT", "f");
    const std::string f = (src / "F.TXT").string();
    const std::string arc = (disk / "DISK.ARC").string();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "a command is needed"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"create", arc}, "at least one file"},
        {{"create"}, "an archive and at least one file"},
        {{"create", "-x", arc, f}, "create: unknown option '-x'"},
        {{"create", arc, "--dir"}, "--dir needs an argument"},
        {{"create", "--hdr", "A", "--hdr", "B", arc, f}, "--hdr given twice"},
        {{"list"}, "at least one archive is needed"},
        {{"test", "--hdr", f, arc, arc}, "--hdr goes with exactly one archive, not 2"},
        {{"list", "--all", arc}, "list: unknown option '--all'"},
        {{"extract"}, "an archive is needed"},
        {{"extract", "-d"}, "extract: -d needs a folder"},
        {{"extract", "-d", "a", "-d", "b", arc}, "-d given twice"},
        {{"extract", "--hdr"}, "--hdr needs an argument"},
        {{"extract", "--overwrite", arc}, "unknown option '--overwrite'"},
        {{"create", "", arc, f}, "create: an empty file name"},
        {{"test", ""}, "test: an empty file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProcessResult r = pak(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("tovrapak --help"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(disk / "DISK.ARC"));
    }
    // "--" ends the options: a file may begin with '-'.
    write_file(root / "-0.TXT", "dash");
    ProcessResult r = pak({"create", arc, "--", "-0.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A "--" at the very end ends the options and brings nothing.
    r = pak({"create", arc, f, "--"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 member,"), std::string::npos) << r.out;
}

TEST_F(Tovrapak, HelpAndVersion) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"create", "--help"}, {"verify", "--help"}, {"help"}}) {
        ProcessResult help = pak(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        for (const char* part : {"create [options] ARCHIVE FILE...",
                                 "list ARCHIVE...",
                                 "test [--hdr TOVRA.HDR] ARCHIVE...",
                                 "extract [--force] [--hdr TOVRA.HDR] ARCHIVE [DIR] [MEMBER...]",
                                 "-d DIR",
                                 "-q, --quiet",
                                 "-v, --verbose",
                                 "--help | -V | --version",
                                 "--dir DIR",
                                 "--hdr FILE",
                                 "--force",
                                 "8.3",
                                 "--size SIZE",
                                 "--extra FILE",
                                 "--extra1 FILE",
                                 "verify [--serial XXXX-XXXX] OUTPUT | IMAGE...",
                                 "exit status: 0",
                                 "1 something",
                                 "2 the command line",
                                 "man tovrapak"}) {
            EXPECT_NE(help.out.find(part), std::string::npos) << part;
        }
    }
    ProcessResult version = pak({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tovrapak ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
}

// Both streams into one file keep the order in which lines were written.
TEST_F(Tovrapak, StreamsKeepTheirOrderInOneFile) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"A.TXT", text(6000, 1)}, {"B.TXT", text(20000, 2)}, {"C.TXT", text(7000, 3)}};
    ASSERT_EQ(create(files).status, 0);
    std::string archive = read_file(disk / "DISK.ARC");
    archive[archive.size() / 2] ^= 0x55;  // in B's packed data
    write_file(disk / "BAD.ARC", archive);
    std::string all = (root / "all.txt").string();
    ProcessResult r =
        run_process({"/bin/sh", "-c",
                     std::string(TOVRAPAK_PATH) + " test -v " + (disk / "BAD.ARC").string() + " >" + all + " 2>&1"});
    EXPECT_EQ(r.status, 1);
    std::string both = read_file(all);
    size_t a = both.find("A.TXT                ok");
    size_t b_out = both.find("B.TXT                BAD");
    size_t b_err = both.find("tovrapak: ");
    size_t c = both.find("C.TXT                ok");
    size_t summary = both.find("1 of 3 members bad");
    EXPECT_TRUE(a < b_out && b_out < b_err && b_err < c && c < summary) << both;
}

}  // namespace
