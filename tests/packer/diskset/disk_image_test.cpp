// The bytes of disk's images: one date in every entry (SOURCE_DATE_EPOCH,
// else the newest input), in UTC and clamped to FAT's range, and a serial
// from the contents or --serial, so that the same input gives the same
// images whatever the clock and time zone of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "files.h"
#include "noise.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// 2003-04-05 06:07:09 UTC: an odd second, which FAT cannot keep.
const int64_t APRIL_2003 = 1049522829;

class DiskImage : public ::testing::Test {
public:
    fs::path root, source, programs;

    void SetUp() override {
        char name[] = "/tmp/tovrapak-image-test-XXXXXX";
        root = mkdtemp(name);
        source = root / "APP";
        programs = root / "programs";
        fs::create_directories(source / "SUB");
        fs::create_directories(programs);
        write_file(programs / "TOVRA.COM", std::string(1000, 'T'));
        write_file(programs / "VOMBEL.COM", std::string(1000, 'V'));
        write_file(source / "A.TXT", "a file\r\n");
        write_file(source / "SUB" / "B.BIN", random_bytes(3000, 1));
        // The programs are the oldest inputs unless a case says otherwise.
        set_mtime(programs / "TOVRA.COM", 400000000);
        set_mtime(programs / "VOMBEL.COM", 400000000);
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string random_bytes(size_t size, uint32_t seed) { return noise(size, seed); }
    static void set_mtime(const fs::path& path, int64_t seconds) {
        struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
    // Sets every input's modification time.
    void touch_inputs(int64_t seconds) {
        for (const auto& entry : fs::recursive_directory_iterator(source)) set_mtime(entry.path(), seconds);
        set_mtime(programs / "TOVRA.COM", seconds);
        set_mtime(programs / "VOMBEL.COM", seconds);
    }

    // A 360 KB set of SOURCE in `output`, with `env` added to (and
    // SOURCE_DATE_EPOCH removed from) tovrapak's environment unless `env`
    // sets it.
    ProcessResult disk(const fs::path& output, const Environment& env = {}, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {TOVRAPAK_PATH, "disk", "-0", "--size", "360", "--programs", programs.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source.string());
        args.push_back(output.string());
        ProcessOptions options;
        options.env = env;
        for (const char* name : {"SOURCE_DATE_EPOCH", "TZ"}) {
            bool given = false;
            for (const auto& variable : env) given = given || variable.first == name;
            if (!given) options.unset.push_back(name);
        }
        return run_process(args, options);
    }

    // What mdir lists of the image.
    static std::string listing(const fs::path& image) {
        ProcessOptions options;
        options.env = {{"TZ", "UTC0"}};
        ProcessResult listed = run_process({"/usr/bin/mdir", "-i", image.string(), "::"}, options);
        EXPECT_EQ(listed.status, 0) << listed.err;
        return listed.out;
    }

    // The 32-byte entries of the image's root directory, the label's first.
    static std::vector<std::string> root_entries(const fs::path& image) {
        std::string bytes = read_file(image);
        auto word = [&](size_t at) {
            return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
        };
        size_t at = (word(14) + static_cast<uint8_t>(bytes[16]) * word(22)) * word(11);
        std::vector<std::string> entries;
        for (size_t i = 0; i < word(17) && bytes[at + 32 * i] != '\0'; ++i)
            entries.push_back(bytes.substr(at + 32 * i, 32));
        return entries;
    }
};

// The date DIR shows for every file, and the label's entry dated alike.
TEST_F(DiskImage, EveryEntryCarriesTheSetDate) {
    struct Case {
        const char* what;
        const char* source_date_epoch;  // null: unset
        int64_t files, newest_program;  // inputs' modification times
        const char* shown;              // as mdir lists each file
    };
    const Case cases[] = {
        {"the newest file", nullptr, APRIL_2003, 400000000, "2003-04-05   6:07"},
        {"a program newer than the files", nullptr, 400000000, APRIL_2003, "2003-04-05   6:07"},
        {"SOURCE_DATE_EPOCH over the inputs", "1049522829", 1500000000, 1500000000, "2003-04-05   6:07"},
        {"inputs from before 1980", nullptr, 86400, 86400, "1980-01-01   0:00"},
        {"SOURCE_DATE_EPOCH 0", "0", APRIL_2003, APRIL_2003, "1980-01-01   0:00"},
        {"SOURCE_DATE_EPOCH after 2107", "5000000000", APRIL_2003, APRIL_2003, "2107-12-31  23:59"},
        {"SOURCE_DATE_EPOCH beyond 64 bits", "99999999999999999999999", APRIL_2003, APRIL_2003, "2107-12-31  23:59"},
        {"inputs after 2107", nullptr, 5000000000, 5000000000, "2107-12-31  23:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        touch_inputs(c.files);
        set_mtime(programs / "TOVRA.COM", c.newest_program);
        fs::path output = root / "out";
        fs::remove_all(output);
        Environment env = {{"TZ", "EST5EDT"}};
        if (c.source_date_epoch != nullptr) env.push_back({"SOURCE_DATE_EPOCH", c.source_date_epoch});
        ProcessResult made = disk(output, env);
        ASSERT_EQ(made.status, 0) << made.err;
        std::string listed = listing(output / "DISK1.IMG");
        for (const char* name : {"INSTALL  BAT", "TOVRA    COM", "VOMBEL   COM", "TOVRA    HDR", "VOMBEL   LST",
                                 "APP      ARC", "DISK1    ID"}) {
            size_t line = listed.find(name);
            ASSERT_NE(line, std::string::npos) << name << "\n" << listed;
            EXPECT_NE(listed.substr(line, listed.find('\n', line) - line).find(c.shown), std::string::npos)
                << name << "\n"
                << listed;
        }
        // Creation, access and modification fields of every entry, the
        // label's included, equal the label's.
        std::vector<std::string> entries = root_entries(output / "DISK1.IMG");
        ASSERT_EQ(entries.size(), 8u);
        for (const std::string& entry : entries) {
            EXPECT_EQ(entry.substr(13, 7), entries[0].substr(13, 7)) << entry.substr(0, 11);
            EXPECT_EQ(entry.substr(22, 4), entries[0].substr(22, 4)) << entry.substr(0, 11);
        }
    }
    // An odd second is rounded down, in the image and on the folder's
    // copies: 06:07:08 is time word 0x30E4, 2003-04-05 date word 0x2E85.
    touch_inputs(APRIL_2003);
    fs::path output = root / "odd";
    ASSERT_EQ(disk(output).status, 0);
    std::string entry = root_entries(output / "DISK1.IMG")[1];
    EXPECT_EQ(entry.substr(22, 4), std::string("\xE4\x30\x85\x2E", 4));
    struct stat info;
    ASSERT_EQ(stat((output / "DISK1" / "INSTALL.BAT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, APRIL_2003 - 1);
}

// The same input and options give the same image bytes, whatever the clock
// and the time zone of the run; other contents get another serial.
TEST_F(DiskImage, SameInputSameBytes) {
    // Two disks, so that every disk's serial is seen.
    write_file(source / "BIG1.BIN", random_bytes(200000, 2));
    write_file(source / "BIG2.BIN", random_bytes(200000, 3));
    touch_inputs(APRIL_2003);
    // Where two sets' images first differ, as "DISKk.IMG at OFFSET"; ""
    // when every image is the same bytes.
    auto difference = [](const fs::path& one, const fs::path& other) {
        for (const char* image : {"DISK1.IMG", "DISK2.IMG"}) {
            std::string a = read_file(one / image), b = read_file(other / image);
            if (a.size() != b.size()) return std::string(image) + ": sizes differ";
            auto at = std::mismatch(a.begin(), a.end(), b.begin());
            if (at.first != a.end()) return std::string(image) + " at " + std::to_string(at.first - a.begin());
        }
        return std::string();
    };
    ProcessResult first = disk(root / "one", {{"TZ", "EST5EDT"}});
    ASSERT_EQ(first.status, 0) << first.err;
    // A FAT time counts 2 seconds: the second run is a step of it later.
    sleep(2);
    ProcessResult second = disk(root / "two", {{"TZ", "JST-9"}});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(difference(root / "one", root / "two"), "");
    EXPECT_NE(read_file(root / "one" / "DISK1.IMG"), read_file(root / "one" / "DISK2.IMG"));

    // With SOURCE_DATE_EPOCH, inputs touched differently change nothing.
    touch_inputs(1200000000);
    ASSERT_EQ(disk(root / "three", {{"SOURCE_DATE_EPOCH", "1049522829"}, {"TZ", "UTC0"}}).status, 0);
    touch_inputs(1300000001);
    ASSERT_EQ(disk(root / "four", {{"SOURCE_DATE_EPOCH", "1049522829"}, {"TZ", "America/New_York"}}).status, 0);
    EXPECT_EQ(difference(root / "three", root / "four"), "");
    // The date is the set's only time: the newest input's run above gives
    // those bytes too.
    EXPECT_EQ(difference(root / "one", root / "three"), "");
    for (const char* set : {"one", "two", "three", "four"}) {
        ProcessResult checked = run_process({TOVRAPAK_PATH, "verify", (root / set).string()});
        EXPECT_EQ(checked.status, 0) << set << ": " << checked.err;
    }

    // One byte more in one file: other images, other serials on both disks.
    write_file(source / "A.TXT", "a file!\r\n");
    touch_inputs(APRIL_2003);
    ASSERT_EQ(disk(root / "five").status, 0);
    for (size_t k : {1u, 2u}) {
        std::string disk_k = "DISK" + std::to_string(k) + ".IMG";
        std::string before = listing(root / "one" / disk_k), after = listing(root / "five" / disk_k);
        std::string serial = "Volume Serial Number is ";
        ASSERT_NE(before.find(serial), std::string::npos) << before;
        EXPECT_NE(before.substr(before.find(serial), serial.size() + 9),
                  after.substr(after.find(serial), serial.size() + 9));
    }
}

// --serial gives disk 1's serial and each next disk the next; a wrong form
// or SOURCE_DATE_EPOCH is refused before anything is written.
TEST_F(DiskImage, SerialOptionAndRefusals) {
    write_file(source / "BIG1.BIN", random_bytes(200000, 2));
    write_file(source / "BIG2.BIN", random_bytes(200000, 3));
    fs::path output = root / "out";
    ProcessResult made = disk(output, {}, {"--serial", "12ab-FFFF"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(listing(output / "DISK1.IMG").find("Volume Serial Number is 12AB-FFFF"), std::string::npos);
    EXPECT_NE(listing(output / "DISK2.IMG").find("Volume Serial Number is 12AC-0000"), std::string::npos);

    struct Case {
        Environment env;
        std::vector<std::string> options;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{}, {"--serial", "12AB12AB"}, 1, "--serial '12AB12AB': eight hexadecimal digits"},
        {{}, {"--serial", "12AB-12AG"}, 1, "--serial '12AB-12AG'"},
        {{}, {"--serial", "12AB-12AB0"}, 1, "--serial '12AB-12AB0'"},
        {{{"SOURCE_DATE_EPOCH", "2003-04-05"}}, {}, 1, "SOURCE_DATE_EPOCH '2003-04-05': not a number"},
        {{{"SOURCE_DATE_EPOCH", "-1"}}, {}, 1, "SOURCE_DATE_EPOCH '-1': not a number"},
        {{{"SOURCE_DATE_EPOCH", ""}}, {}, 1, "SOURCE_DATE_EPOCH is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::path refused_output = root / "refused";
        ProcessResult refused = disk(refused_output, c.env, c.options);
        EXPECT_EQ(refused.status, c.status);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(refused_output));
    }
}

// An mformat that takes the clock for the label's entry (as one that
// ignores SOURCE_DATE_EPOCH does) makes the run fail, not an image that
// differs from run to run.
TEST_F(DiskImage, LabelDatedByTheClockFailsTheRun) {
    fs::path tools = root / "tools";
    fs::create_directories(tools);
    write_file(tools / "mformat", "#!/bin/sh\nunset SOURCE_DATE_EPOCH\nexec /usr/bin/mformat \"$@\"\n");
    fs::permissions(tools / "mformat", fs::perms::owner_all);
    touch_inputs(APRIL_2003);
    std::string path = tools.string() + ":" + getenv("PATH");
    ProcessResult made = disk(root / "out", {{"PATH", path}});
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("DISK1.IMG: mtools dated APP 1"), std::string::npos) << made.err;
    EXPECT_NE(made.err.find("the image would not be reproducible"), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(root / "out" / "DISK1.IMG"));
}

}  // namespace
