// The host backend driven from outside through dos_probe: drive mapping, the
// current drive, case-insensitive lookup, upper-case 8.3 creation, text mode,
// and paths that try to leave their drive.
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// Drive C's folder `c` holds ReadMe.Txt and Sub/deeper; `outside` holds a
// secret no path may reach.
class HostServices : public ScratchDrive {
protected:
    void SetUp() override {
        ScratchDrive::SetUp();
        c = drive;
        d = c / "Sub" / "deeper";
        fs::create_directories(d);
        write_file(c / "ReadMe.Txt", "hello");
        write_file(outside / "SECRET.TXT", "secret");
    }

    // What dos_probe prints, run from `directory` with the host settings `env` only.
    std::string probe(std::vector<std::string> args, const fs::path& directory, const Environment& env = {}) {
        args.insert(args.begin(), DOS_PROBE_PATH);
        return run_process(args, options_in(directory, env)).out;
    }
    Environment drive_c() { return {{"DOS_DRIVE_C", c.string()}}; }

    fs::path c, d;
};

TEST_F(HostServices, CurrentDrive) {
    struct Case {
        const char* what;
        fs::path directory;
        Environment env;
        std::string letter;
    };
    const Case cases[] = {
        {"inside a mapped root", c, drive_c(), "C\n"},
        {"below a mapped root", c / "Sub", drive_c(), "C\n"},
        {"the deepest root wins", d, {{"DOS_DRIVE_C", c.string()}, {"DOS_DRIVE_E", d.string()}}, "E\n"},
        {"no root holds it: first free letter", outside, drive_c(), "A\n"},
        {"A mapped elsewhere: B", outside, {{"DOS_DRIVE_A", c.string()}}, "B\n"},
        {"a mapping to a missing folder is no drive", outside, {{"DOS_DRIVE_A", (root / "gone").string()}}, "A\n"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(probe({"drive"}, k.directory, k.env), k.letter) << k.what;
    }
}

TEST_F(HostServices, PathsResolveWithoutRegardToCase) {
    write_file(c / "Sub" / "Data.Bin", "sub data");
    const struct {
        const char* path;
        fs::path directory;
        const char* result;
    } cases[] = {
        {"C:\\README.TXT", outside, "hello"},
        {"c:\\readme.txt", outside, "hello"},
        {"C:/ReadMe.Txt", outside, "hello"},
        {"C:\\SUB\\DATA.BIN", outside, "sub data"},
        {"C:\\SUB\\DEEPER\\..\\.\\DATA.BIN", outside, "sub data"},
        {"DATA.BIN", c / "Sub", "sub data"},  // the current directory of C
        {"..\\README.TXT", c / "Sub", "hello"},
        {"\\README.TXT", c / "Sub", "hello"},
        {"C:DATA.BIN", c / "Sub", "sub data"},
        {"C:DATA.BIN", outside, "FAIL\n"},  // other drives start at their root
        {"C:\\NOPE.TXT", outside, "FAIL\n"},
        {"C:\\SUB", outside, "FAIL\n"},         // a folder is not a file
        {"Q:\\README.TXT", outside, "FAIL\n"},  // no such drive
    };
    for (const auto& k : cases) {
        EXPECT_EQ(probe({"read", k.path}, k.directory, drive_c()), k.result) << k.path;
    }
}

TEST_F(HostServices, PathsNeverLeaveTheirDrive) {
    fs::create_symlink(outside, c / "link");
    fs::create_symlink(outside / "SECRET.TXT", c / "SECRET.LNK");
    const char* attempts[] = {
        "C:\\..\\outside\\SECRET.TXT", "C:\\SUB\\..\\..\\outside\\SECRET.TXT",
        "C:..\\outside\\SECRET.TXT",   "C:\\SUB\\DEEPER\\..\\..\\..\\..\\..\\..\\outside\\SECRET.TXT",
        "C:\\LINK\\SECRET.TXT",        "C:\\SECRET.LNK",
    };
    for (const char* path : attempts) {
        EXPECT_EQ(probe({"read", path}, c, drive_c()), "FAIL\n") << path;
        EXPECT_EQ(probe({"exists", path}, c, drive_c()), "NO\n") << path;
        EXPECT_EQ(probe({"create", path, "x"}, c, drive_c()), "FAIL\n") << path;
    }
    EXPECT_EQ(probe({"mkdir", "C:\\LINK\\NEW"}, c, drive_c()), "FAIL\n");
    EXPECT_EQ(probe({"create", "..\\..\\..\\ESCAPE.TXT", "x"}, d, drive_c()), "FAIL\n");
    EXPECT_EQ(read_file(outside / "SECRET.TXT"), "secret");
    EXPECT_FALSE(fs::exists(outside / "NEW"));
    EXPECT_FALSE(fs::exists(root / "ESCAPE.TXT"));
}

TEST_F(HostServices, CreatedNamesAreUpperCase83) {
    const struct {
        const char* path;
        const char* host_name;  // "" = the creation must fail
    } cases[] = {
        {"C:\\new.txt", "NEW.TXT"}, {"C:\\verylongname.text", "VERYLONG.TEX"},
        {"C:\\noext", "NOEXT"},     {"C:\\readme.txt", "ReadMe.Txt"},  // an existing file keeps its name
        {"C:\\a+b.txt", ""},        {"C:\\two.dots.txt", ""},
        {"C:\\what?.txt", ""},      {"C:\\semi;colon", ""},
        {"C:\\.hidden", ""},        {"C:\\NODIR\\X.TXT", ""},
    };
    for (const auto& k : cases) {
        std::string result = probe({"create", k.path, "new"}, outside, drive_c());
        if (*k.host_name == '\0') {
            EXPECT_EQ(result, "FAIL\n") << k.path;
        } else {
            EXPECT_EQ(result, "OK\n") << k.path;
            EXPECT_EQ(read_file(c / k.host_name), "new") << k.path;
        }
    }
    EXPECT_FALSE(fs::exists(c / "a+b.txt"));
}

// Bytes of 0x80 and above are DOS code-page characters: a name made of them
// is created as it stands (only a-z change case) and the search lists it
// under that same name, not under an alias, so a report finds what the
// installer wrote.
TEST_F(HostServices, CreatedNamesWithHighBytesAreListedAsCreated) {
    const struct {
        const char* path;
        const char* host_name;
    } cases[] = {
        {"C:\\caf\xe9.txt", "CAF\xe9.TXT"},
        {"C:\\\x80\xff", "\x80\xff"},
        {"C:\\\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9.\xe0\xe0\xe0\xe0", "\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9.\xe0\xe0\xe0"},
    };
    fs::remove(c / "ReadMe.Txt");
    std::string listed;
    for (const auto& k : cases) {
        EXPECT_EQ(probe({"create", k.path, "abc"}, outside, drive_c()), "OK\n") << k.path;
        EXPECT_EQ(read_file(c / k.host_name), "abc") << k.path;
        listed += std::string(k.host_name) + " 32 3\n";
    }
    std::string found = probe({"find", "C:\\*.*", "20"}, outside, drive_c());
    for (const auto& k : cases) {
        EXPECT_NE(found.find(std::string(k.host_name) + " 32 3\n"), std::string::npos) << found;
        // And the path by that name reaches the same file.
        EXPECT_EQ(probe({"read", std::string("C:\\") + k.host_name}, outside, drive_c()), "abc");
    }
    EXPECT_EQ(found.size(), listed.size()) << found;
}

TEST_F(HostServices, DirectoriesAndExistence) {
    EXPECT_EQ(probe({"mkdir", "C:\\newdir"}, outside, drive_c()), "OK\n");
    EXPECT_TRUE(fs::is_directory(c / "NEWDIR"));
    EXPECT_EQ(probe({"mkdir", "C:\\NEWDIR"}, outside, drive_c()), "FAIL\n");  // exists already
    EXPECT_EQ(probe({"mkdir", "C:\\MISSING\\CHILD"}, outside, drive_c()), "FAIL\n");
    EXPECT_EQ(probe({"mkdir", "Q:\\X"}, outside, drive_c()), "FAIL\n");
    EXPECT_EQ(probe({"exists", "C:\\sub"}, outside, drive_c()), "YES\n");
    EXPECT_EQ(probe({"exists", "C:\\README.TXT"}, outside, drive_c()), "YES\n");
    EXPECT_EQ(probe({"exists", "C:\\NONE"}, outside, drive_c()), "NO\n");
    EXPECT_EQ(probe({"exists", "C:"}, outside, drive_c()), "YES\n");  // the root
}

TEST_F(HostServices, TextModeDropsCarriageReturnsAndEndsAtCtrlZ) {
    write_file(c / "T.TXT", std::string("one\r\ntwo\r\r\n\x1athree\n"));
    EXPECT_EQ(probe({"text", "C:\\T.TXT"}, outside, drive_c()), "one\ntwo\n");
    EXPECT_EQ(probe({"read", "C:\\T.TXT"}, outside, drive_c()), std::string("one\r\ntwo\r\r\n\x1athree\n"));
    // Carriage returns that straddle the stream's buffer are dropped too.
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "ab\r\n";
    write_file(c / "BIG.TXT", big);
    std::string expected;
    for (int i = 0; i < 3000; ++i) expected += "ab\n";
    EXPECT_EQ(probe({"text", "C:\\BIG.TXT"}, outside, drive_c()), expected);
}

TEST_F(HostServices, DateComesFromTheClockUnlessFixed) {
    EXPECT_EQ(probe({"date"}, outside, {{"DOS_DATE", "2024-03-07"}}), "03/07/124\n");
    EXPECT_EQ(probe({"date"}, outside, {{"DOS_DATE", "1999-12-31"}}), "12/31/99\n");
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char expected[32];
    snprintf(expected, sizeof expected, "%02d/%02d/%02d\n", local.tm_mon + 1, local.tm_mday, local.tm_year);
    EXPECT_EQ(probe({"date"}, outside), expected);
}

TEST_F(HostServices, CommandLineWordsAreSplitAtBlanks) {
    // "read" and the path arrive as one host argument; DOS would see two words.
    EXPECT_EQ(probe({"read C:\\README.TXT"}, outside, drive_c()), "hello");
}

}  // namespace
