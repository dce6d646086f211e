// tovrapak disk and tovrapak verify, run as processes: the plan's edge cases
// (an exact fit, a file too large, more than 24 directories, members of one
// name), the names refused, and verify on good and tampered sets. The sets
// are installed with the host TOVRA and VOMBEL, disk by disk, as INSTALL.BAT
// runs them; tests/dos16/run_disk_tests.sh installs them in DOSBox.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "files.h"
#include "format/lists.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    return data;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            result.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return result;
}

class DiskSet : public ::testing::Test {
public:
    fs::path root, source, output, programs;

    void SetUp() override {
        char name[] = "/tmp/tovrapak-disk-test-XXXXXX";
        root = mkdtemp(name);
        source = root / "APP";
        output = root / "out";
        programs = root / "programs";
        fs::create_directories(source);
        // Programs of known sizes, so that the space counts are exact.
        fs::create_directories(programs);
        write_file(programs / "TOVRA.COM", std::string(1000, 'T'));
        write_file(programs / "VOMBEL.COM", std::string(1000, 'V'));
    }
    void TearDown() override { fs::remove_all(root); }

    void put(const std::string& path, const std::string& data) {
        fs::create_directories((source / path).parent_path());
        write_file(source / path, data);
    }

    ProcessResult pak(std::vector<std::string> args) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        return run_process(args);
    }
    // A 360 KB set of `source` with the small programs, stored.
    ProcessResult disk(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"disk", "-0", "--size", "360", "--programs", programs.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source.string());
        args.push_back(output.string());
        return pak(args);
    }
    size_t disk_count() {
        size_t n = 0;
        while (fs::exists(output / ("DISK" + std::to_string(n + 1)))) ++n;
        return n;
    }
    std::string disk_file(size_t k, const std::string& name) {
        return read_file(output / ("DISK" + std::to_string(k)) / name);
    }

    // The pairs of disk k: its root, then PAIR2, PAIR3, ... while they exist.
    std::vector<fs::path> pairs_of(size_t k) {
        fs::path disk = output / ("DISK" + std::to_string(k));
        std::vector<fs::path> pairs = {disk};
        while (fs::exists(disk / ("PAIR" + std::to_string(pairs.size() + 1)))) {
            pairs.push_back(disk / ("PAIR" + std::to_string(pairs.size() + 1)));
        }
        return pairs;
    }

    // Installs every disk onto a fresh drive C with the host programs, as
    // INSTALL.BAT does (VOMBEL C, then TOVRA ARCHIVE C, in the disk's
    // root and then in each of its pair folders), and returns the drive's
    // folder.
    fs::path install_all(const std::string& archive) {
        fs::path drive = root / "drive_c";
        fs::remove_all(drive);
        fs::create_directories(drive);
        for (size_t k = 1; k <= disk_count(); ++k) {
            for (const fs::path& pair : pairs_of(k)) {
                ProcessOptions options;
                clear_dos_environment(&options);
                options.env = {{"DOS_DRIVE_C", drive.string()}};
                options.directory = pair.string();
                EXPECT_EQ(run_process({VOMBEL_PATH, "C"}, options).status, 1);
                ProcessResult installed = run_process({TOVRA_PATH, archive, "C"}, options);
                EXPECT_EQ(installed.status, 1) << installed.out << installed.err;
                EXPECT_EQ(installed.err.find("ERROR"), std::string::npos) << installed.err;
            }
        }
        return drive;
    }

    // Every file of the source, at its DOS path below `target`.
    void expect_installed(const fs::path& drive, const std::string& target) {
        std::set<std::string> expected, found;
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            std::string relative;
            for (const fs::path& part : fs::relative(entry.path(), source)) {
                if (!relative.empty()) relative += '/';
                relative += packer::installed_name(part.string());
            }
            expected.insert(relative);
            if (entry.is_regular_file()) {
                EXPECT_EQ(read_file(drive / target / relative), read_file(entry.path())) << relative;
            }
        }
        for (const auto& entry : fs::recursive_directory_iterator(drive / target)) {
            found.insert(fs::relative(entry.path(), drive / target).string());
        }
        EXPECT_EQ(found, expected);
    }
};

TEST_F(DiskSet, NestedTreeSpreadOverDisksInstallsDiskByDisk) {
    put("PROGRAM.EXE", random_bytes(200000, 1));
    put("DATA/LEVELS/L1.DAT", random_bytes(150000, 2));
    put("DATA/LEVELS/deep/L2.DAT", random_bytes(150000, 3));
    put("DATA/readme.txt", "read me\r\n");
    put("DATA/LEVELS/longname.data", "cut to 8.3");
    put("DOC/EMPTY.TXT", "");
    fs::create_directories(source / "SAVES");
    ProcessResult made = disk();
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(disk_count(), 2u);
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);

    // First fit in the order of directories then names: PROGRAM.EXE and
    // L1.DAT fill disk 1, L2.DAT opens disk 2, and the small files after it
    // still fit on disk 1.
    EXPECT_EQ(
        lines(disk_file(1, "TOVRA.HDR")),
        (std::vector<std::string>{"\\APP\\ PROGRAM.EXE", "\\APP\\DATA\\ README.TXT", "\\APP\\DATA\\LEVELS\\ L1.DAT",
                                  "\\APP\\DATA\\LEVELS\\ LONGNAME.DAT", "\\APP\\DOC\\ EMPTY.TXT"}));
    EXPECT_EQ(lines(disk_file(2, "TOVRA.HDR")), (std::vector<std::string>{"\\APP\\DATA\\LEVELS\\DEEP\\ L2.DAT"}));
    EXPECT_EQ(lines(disk_file(1, "VOMBEL.LST")),
              (std::vector<std::string>{"\\APP", "\\APP\\DATA", "\\APP\\DATA\\LEVELS", "\\APP\\DOC", "\\APP\\SAVES"}));
    EXPECT_EQ(lines(disk_file(2, "VOMBEL.LST")),
              (std::vector<std::string>{"\\APP", "\\APP\\DATA", "\\APP\\DATA\\LEVELS", "\\APP\\DATA\\LEVELS\\DEEP"}));
    // A disk swap in the middle of the batch file reads on in the same text.
    EXPECT_EQ(disk_file(1, "INSTALL.BAT"), disk_file(2, "INSTALL.BAT"));
    EXPECT_EQ(disk_file(1, "TOVRA.COM"), std::string(1000, 'T'));
    for (size_t k : {1u, 2u}) {
        EXPECT_TRUE(fs::exists(output / ("DISK" + std::to_string(k)) / ("DISK" + std::to_string(k) + ".ID")));
        fs::path image = output / ("DISK" + std::to_string(k) + ".IMG");
        EXPECT_EQ(fs::file_size(image), 368640u);
        ProcessResult label = run_process({"/usr/bin/mdir", "-i", image.string(), "::"});
        EXPECT_NE(label.out.find("Volume in drive : is APP " + std::to_string(k)), std::string::npos) << label.out;
    }
    expect_installed(install_all("APP.ARC"), "APP");
}

// The same name in two directories: one member for the same bytes, two
// pairs for different bytes, since TOVRA takes the first member of a name;
// the second pair goes into a folder of the same disk.
TEST_F(DiskSet, MembersOfOneName) {
    put("A/SAME.TXT", "same");
    put("B/SAME.TXT", "same");
    put("A/OTHER.TXT", "first");
    put("B/OTHER.TXT", "second");
    ProcessResult made = disk();
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(disk_count(), 1u);
    EXPECT_EQ(lines(disk_file(1, "TOVRA.HDR")),
              (std::vector<std::string>{"\\APP\\A\\ OTHER.TXT", "\\APP\\A\\ SAME.TXT", "\\APP\\B\\ SAME.TXT"}));
    EXPECT_EQ(lines(disk_file(1, "PAIR2/TOVRA.HDR")), (std::vector<std::string>{"\\APP\\B\\ OTHER.TXT"}));
    EXPECT_EQ(lines(disk_file(1, "PAIR2/VOMBEL.LST")), (std::vector<std::string>{"\\APP", "\\APP\\B"}));
    EXPECT_NE(made.out.find("several pairs on a disk: 1 disk, where one pair per disk takes 2"), std::string::npos)
        << made.out;
    ProcessResult listed = pak({"list", (output / "DISK1" / "APP.ARC").string()});
    EXPECT_NE(listed.out.find("2 members"), std::string::npos) << listed.out;
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);
    expect_installed(install_all("APP.ARC"), "APP");
}

// The trees that one pair per disk spreads over more disks: five folders,
// each with its own README.TXT of 14 bytes (five disks), and sixty folders of
// one file each (three disks, 23 folders a list). Several pairs make one
// disk of each; it verifies, installs every file, and says why it ends,
// with each file's pair under -v. The image's free bytes are the plan's.
TEST_F(DiskSet, SeveralPairsOnOneDisk) {
    struct Case {
        const char* what;
        std::function<void(DiskSet*)> make;
        size_t pairs, one_pair_disks;
        const char* shown;  // a line of -v
    };
    const std::vector<Case> cases = {
        {"five README.TXT",
         [](DiskSet* t) {
             for (char folder = 'A'; folder <= 'E'; ++folder) {
                 t->put(std::string(1, folder) + "/README.TXT", std::string("Read me, ") + folder + "..\r\n");
             }
         },
         5, 5, "  DISK1\\PAIR5: \\APP\\E\\ README.TXT\n"},
        {"sixty folders",
         [](DiskSet* t) {
             for (int i = 1; i <= 60; ++i) {
                 char name[16];
                 snprintf(name, sizeof name, "D%02d/F%02d.TXT", i, i);
                 t->put(name, name);
             }
         },
         3, 3, "  DISK1\\PAIR2: \\APP\\D24\\ F24.TXT\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(source);
        fs::remove_all(output);
        c.make(this);
        ASSERT_EQ(read_file(source / (c.pairs == 5 ? "A/README.TXT" : "D01/F01.TXT")).size(), c.pairs == 5 ? 14u : 11u);
        ProcessResult made = disk({"-v"});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(disk_count(), 1u);
        EXPECT_EQ(pairs_of(1).size(), c.pairs);
        EXPECT_NE(made.out.find(", in " + std::to_string(c.pairs) + " pairs, "), std::string::npos) << made.out;
        EXPECT_NE(made.out.find("\nDISK1 ends: end of the files\n"), std::string::npos) << made.out;
        EXPECT_NE(made.out.find(c.shown), std::string::npos) << made.out;
        EXPECT_NE(made.out.find("several pairs on a disk: 1 disk, where one pair per disk takes " +
                                std::to_string(c.one_pair_disks)),
                  std::string::npos)
            << made.out;
        ProcessResult verified = pak({"verify", output.string()});
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_NE(verified.out.find("in " + std::to_string(c.pairs) + " pairs"), std::string::npos) << verified.out;
        expect_installed(install_all("APP.ARC"), "APP");

        size_t used_at = made.out.find(" pairs, ") + 8;
        std::string used = made.out.substr(used_at, made.out.find(' ', used_at) - used_at);
        used.erase(std::remove(used.begin(), used.end(), ','), used.end());
        ProcessResult listed = run_process({"/usr/bin/mdir", "-i", (output / "DISK1.IMG").string(), "::"});
        size_t free_bytes = 354 * 1024 - std::stoul(used);
        std::string free_text = std::to_string(free_bytes);
        // Cut and joined, not inserted into: g++ 12 at -O3 takes the insert
        // for an overlapping copy (-Wrestrict).
        if (free_text.size() > 3) {
            free_text = free_text.substr(0, free_text.size() - 3) + " " + free_text.substr(free_text.size() - 3);
        }
        EXPECT_NE(listed.out.find(free_text + " bytes free"), std::string::npos) << listed.out << used;
    }
}

// verify on a set of several pairs, tampered with one way each: every
// pair's list and archive are one pair, and its folder holds its files.
TEST_F(DiskSet, VerifyChecksEveryPair) {
    // The root's pair: A's files and C's Y.DAT; PAIR2: B's; PAIR3: C's
    // README.TXT.
    for (char folder = 'A'; folder <= 'C'; ++folder) {
        put(std::string(1, folder) + "/README.TXT", std::string("Read me, ") + folder);
        put(std::string(1, folder) + (folder == 'C' ? "/Y.DAT" : "/X.DAT"), std::string(1, folder));
    }
    ASSERT_EQ(disk().status, 0);
    ASSERT_EQ(pairs_of(1).size(), 3u);
    ASSERT_EQ(lines(disk_file(1, "PAIR3/TOVRA.HDR")), std::vector<std::string>{"\\APP\\C\\ README.TXT"});
    struct Case {
        const char* what;
        std::function<void(const fs::path& disk)> tamper;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"two pairs' archives swapped",
         [](const fs::path& d) {
             fs::rename(d / "PAIR2" / "APP.ARC", d / "swap");
             fs::rename(d / "PAIR3" / "APP.ARC", d / "PAIR2" / "APP.ARC");
             fs::rename(d / "swap", d / "PAIR3" / "APP.ARC");
         },
         "PAIR2/TOVRA.HDR: '\\APP\\B\\ X.DAT': no member X.DAT in PAIR2/APP.ARC"},
        {"a pair's list emptied", [](const fs::path& d) { write_file(d / "PAIR3" / "VOMBEL.LST", ""); },
         "PAIR3/TOVRA.HDR: '\\APP\\C\\ README.TXT': VOMBEL.LST does not create \\APP"},
        {"the last pair gone", [](const fs::path& d) { fs::remove_all(d / "PAIR3"); },
         "INSTALL.BAT goes into PAIR3\\, which this disk lacks"},
        {"a pair between gone", [](const fs::path& d) { fs::remove_all(d / "PAIR2"); },
         "PAIR3: a pair folder after a missing one"},
        {"a file too many in a pair", [](const fs::path& d) { write_file(d / "PAIR2" / "NOTE.TXT", "x"); },
         "PAIR2/NOTE.TXT: a pair folder holds TOVRA.HDR, VOMBEL.LST and APP.ARC only"},
        {"a pair's archive damaged",
         [](const fs::path& d) {
             std::string bytes = read_file(d / "PAIR2" / "APP.ARC");
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             write_file(d / "PAIR2" / "APP.ARC", bytes);
         },
         "DISK1: PAIR2/APP.ARC: "},
        {"the image's pair file other than the folder's",
         [](const fs::path& d) {
             write_file(d / "PAIR3" / "TOVRA.HDR", read_file(d / "PAIR3" / "TOVRA.HDR") + "\r\n");
         },
         "DISK1.IMG: PAIR3/TOVRA.HDR differs from the folder's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path copy = root / "copy";
        fs::remove_all(copy);
        fs::copy(output, copy, fs::copy_options::recursive);
        c.tamper(copy / "DISK1");
        ProcessResult checked = pak({"verify", copy.string()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_NE(checked.err.find(c.message), std::string::npos) << checked.err;
    }
}

std::string with_commas(uint64_t value) {
    std::string digits = std::to_string(value), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// On every floppy format, a file that fills disk 1 to its last cluster, as
// the image shows it, and one byte more, which no disk can hold.
TEST_F(DiskSet, ExactFitAndOneByteTooMany) {
    struct Format {
        int kilobytes;
        size_t clusters, cluster_bytes;
    };
    for (const Format& format : {Format{360, 354, 1024}, Format{720, 713, 1024}, Format{1200, 2371, 512},
                                 Format{1440, 2847, 512}, Format{2880, 2863, 1024}}) {
        std::string size = std::to_string(format.kilobytes);
        SCOPED_TRACE(size + " KB");
        fs::remove_all(source);
        fs::remove_all(output);
        put("S.BIN", "x");
        ASSERT_EQ(disk({"--size", size}).status, 0);
        size_t batch = fs::file_size(output / "DISK1" / "INSTALL.BAT");
        fs::remove_all(output);
        fs::remove(source / "S.BIN");
        // INSTALL.BAT, the two programs of 1000 bytes, TOVRA.HDR and
        // VOMBEL.LST (one cluster each), the archive the rest: the member
        // (2 + 18 fixed bytes, the name, 2 + 2) and the closing 2 bytes.
        size_t unit = format.cluster_bytes;
        size_t fixed = (batch + unit - 1) / unit + 2 * ((1000 + unit - 1) / unit) + 2;
        size_t exact = (format.clusters - fixed) * unit - (2 + 18 + 5 + 2 + 2) - 2;
        std::string room = with_commas(format.clusters * unit);
        put("F.BIN", random_bytes(exact, 7));
        ProcessResult made = disk({"--size", size});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_NE(made.out.find(room + " of " + room + " bytes used"), std::string::npos) << made.out;
        EXPECT_EQ(disk_count(), 1u);
        ProcessResult free = run_process({"/usr/bin/mdir", "-i", (output / "DISK1.IMG").string(), "::"});
        EXPECT_NE(free.out.find(" 0 bytes free"), std::string::npos) << free.out;
        EXPECT_EQ(pak({"verify", output.string()}).status, 0);

        fs::remove_all(output);
        put("F.BIN", random_bytes(exact + 1, 7));
        ProcessResult refused = disk({"--size", size});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("F.BIN: too large for a " + size + " KB disk"), std::string::npos) << refused.err;
        EXPECT_NE(
            refused.err.find("it needs " + with_commas((format.clusters + 1) * unit) + " bytes, the disk has " + room),
            std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

// VOMBEL.LST holds 24 names: 30 directories that would fit one disk by
// space take two, each list within the limit and parents first.
TEST_F(DiskSet, MoreThan24Directories) {
    for (int i = 1; i <= 30; ++i) {
        char name[16];
        snprintf(name, sizeof name, "D%02d/F%02d.TXT", i, i);
        put(name, std::string("file ") + name);
    }
    ProcessResult made = disk({"--target", "\\GAMES\\APP"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(disk_count(), 1u);
    std::vector<std::string> first = lines(disk_file(1, "VOMBEL.LST"));
    std::vector<std::string> second = lines(disk_file(1, "PAIR2/VOMBEL.LST"));
    ASSERT_EQ(first.size(), 24u);
    EXPECT_EQ(first[0], "\\GAMES");
    EXPECT_EQ(first[1], "\\GAMES\\APP");
    EXPECT_EQ(first[23], "\\GAMES\\APP\\D22");
    EXPECT_EQ(second, (std::vector<std::string>{"\\GAMES", "\\GAMES\\APP", "\\GAMES\\APP\\D23", "\\GAMES\\APP\\D24",
                                                "\\GAMES\\APP\\D25", "\\GAMES\\APP\\D26", "\\GAMES\\APP\\D27",
                                                "\\GAMES\\APP\\D28", "\\GAMES\\APP\\D29", "\\GAMES\\APP\\D30"}));
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);
    expect_installed(install_all("APP.ARC"), "GAMES/APP");
}

// What the installer could not install, or would install wrongly: refused,
// naming the file, and nothing written.
TEST_F(DiskSet, RefusedTrees) {
    struct Case {
        const char* what;
        std::function<void(DiskSet*)> make;
        const char* message;
    };
    std::vector<Case> cases = {
        {"folder name not 8.3", [](DiskSet* t) { t->put("longfoldername/A.TXT", "a"); },
         "longfoldername: cannot use the name 'longfoldername': the component 'longfoldername' is not an 8.3 name"},
        {"blank in a name", [](DiskSet* t) { t->put("A B.TXT", "a"); }, "A B.TXT: cannot use the name 'A B.TXT'"},
        {"two names, one DOS name",
         [](DiskSet* t) {
             t->put("a.txt", "1");
             t->put("A.TXT", "2");
         },
         "installs as \\APP\\A.TXT, as 'A.TXT' does"},
        {"two long names cut to one",
         [](DiskSet* t) {
             t->put("longname1.txt", "1");
             t->put("longname2.txt", "2");
         },
         "longname2.txt: installs as \\APP\\LONGNAME.TXT, as 'longname1.txt' does"},
        {"a folder and a file of one DOS name",
         [](DiskSet* t) {
             t->put("DOC/A.TXT", "1");
             t->put("doc", "2");
         },
         "installs as \\APP\\DOC, as "},
        {"a list name over 39 characters", [](DiskSet* t) { t->put("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/X.TXT", "x"); },
         "cannot install into \\APP\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\: VOMBEL.LST cannot name"},
        {"a symbolic link",
         [](DiskSet* t) {
             t->put("REAL.TXT", "r");
             fs::create_symlink("REAL.TXT", t->source / "LINK.TXT");
         },
         "LINK.TXT: a symbolic link"},
        {"nothing in it", [](DiskSet*) {}, "holds nothing to install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(source);
        fs::create_directories(source);
        c.make(this);
        ProcessResult refused = disk();
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(DiskSet, CommandLine) {
    put("A.TXT", "a");
    // Values that are wrong (status 1), and lines that cannot be read (2).
    EXPECT_EQ(disk({"--size", "400"}).status, 1);
    EXPECT_EQ(disk({"--target", "APP"}).status, 1);
    EXPECT_EQ(disk({"--target", "\\my folder\\"}).status, 1);
    EXPECT_EQ(disk({"--label", "TWELVE CHARS"}).status, 1);
    EXPECT_EQ(disk({"--sizes", "360"}).status, 2);
    EXPECT_EQ(pak({"disk", "--label"}).status, 2);
    EXPECT_EQ(pak({"disk", source.string()}).status, 2);
    ProcessResult inside = pak({"disk", "--programs", programs.string(), source.string(), (source / "OUT").string()});
    EXPECT_EQ(inside.status, 1);
    EXPECT_NE(inside.err.find("OUTPUT must lie outside SOURCE"), std::string::npos) << inside.err;
    EXPECT_FALSE(fs::exists(source / "OUT"));
    EXPECT_FALSE(fs::exists(output));

    // OUTPUT must be new or empty; --force replaces an earlier set whole.
    fs::create_directories(output / "DISK3");
    write_file(output / "NOTES.TXT", "mine");
    ProcessResult refused = disk();
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not empty"), std::string::npos) << refused.err;
    ProcessResult forced = disk({"--force", "--label", "my disk"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_FALSE(fs::exists(output / "DISK3"));
    EXPECT_EQ(read_file(output / "NOTES.TXT"), "mine");
    ProcessResult label = run_process({"/usr/bin/mdir", "-i", (output / "DISK1.IMG").string(), "::"});
    EXPECT_NE(label.out.find("Volume in drive : is MY DISK"), std::string::npos) << label.out;
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);
}

// With no --programs, the disks carry the programs of this build.
TEST_F(DiskSet, BuiltInPrograms) {
    put("A.TXT", "a");
    ASSERT_EQ(pak({"disk", source.string(), output.string()}).status, 0);
    EXPECT_EQ(disk_file(1, "TOVRA.COM"), read_file(DOS16_BUILD_DIR "/TOVRA.COM"));
    EXPECT_EQ(disk_file(1, "VOMBEL.COM"), read_file(DOS16_BUILD_DIR "/VOMBEL.COM"));
    EXPECT_EQ(fs::file_size(output / "DISK1.IMG"), 1474560u);
}

// verify on a good set, then on copies each damaged in one way.
TEST_F(DiskSet, VerifyFindsTampering) {
    // BIG.BIN and README.TXT fill disk 1; MANUAL.TXT goes to disk 2.
    put("BIG.BIN", random_bytes(352000, 9));
    put("DOC/DEEP/MANUAL.TXT", std::string(5000, 'm'));
    put("DOC/README.TXT", "readme");
    ProcessResult made = disk();
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(disk_count(), 2u);
    ProcessResult good = pak({"verify", output.string()});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("2 disks ok"), std::string::npos) << good.out;

    fs::path pristine = root / "pristine";
    fs::copy(output, pristine, fs::copy_options::recursive);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> tamper;
        const char* message;
    };
    auto edit = [](const fs::path& file, const std::string& from, const std::string& to) {
        std::string text = read_file(file);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << file << " lacks " << from;
        text.replace(at, from.size(), to);
        write_file(file, text);
    };
    std::vector<Case> cases = {
        {"a byte of packed data",
         [](const fs::path& set) {
             std::string archive = read_file(set / "DISK1" / "APP.ARC");
             archive[1000] = static_cast<char>(archive[1000] ^ 1);
             write_file(set / "DISK1" / "APP.ARC", archive);
         },
         "APP.ARC: member 'BIG.BIN' is bad"},
        {"an entry without its member",
         [&](const fs::path& set) { edit(set / "DISK1" / "TOVRA.HDR", "README.TXT", "READ.TXT"); },
         "DISK1: TOVRA.HDR: '\\APP\\DOC\\ READ.TXT': no member READ.TXT in APP.ARC"},
        // A list and an archive of two disks (or two runs) are no pair:
        // every member no entry names is reported too.
        {"DISK1's archive swapped for DISK2's",
         [](const fs::path& set) {
             fs::copy_file(set / "DISK2" / "APP.ARC", set / "DISK1" / "APP.ARC", fs::copy_options::overwrite_existing);
         },
         "DISK1: APP.ARC: member 'MANUAL.TXT': no entry of TOVRA.HDR names it"},
        {"a member the list never names",
         [](const fs::path& set) {
             std::string archive = read_file(set / "DISK2" / "APP.ARC");
             std::vector<uint8_t> bytes(archive.begin(), archive.end() - 2);
             packer::append_member(&bytes,
                                   packer::pack_member("EXTRA.TXT", reinterpret_cast<const uint8_t*>("x"), 1, 0));
             packer::append_end(&bytes);
             write_file(set / "DISK2" / "APP.ARC", std::string(bytes.begin(), bytes.end()));
         },
         "DISK2: APP.ARC: member 'EXTRA.TXT': no entry of TOVRA.HDR names it"},
        // TOVRA.HDR read as the installer reads it: an entry ends after 79
        // characters, so the rest of a longer line is an entry of its own,
        // whose directory word is X.TXT.
        {"a line longer than an entry",
         [&](const fs::path& set) {
             const std::string entry = "\\APP\\DOC\\ README.TXT";
             edit(set / "DISK1" / "TOVRA.HDR", entry,
                  entry + std::string(size_t{HDR_ENTRY_MAX} - entry.size(), ' ') + "X.TXT");
         },
         "DISK1: TOVRA.HDR: 'X.TXT README.TXT': "},
        {"a directory the list does not create",
         [&](const fs::path& set) { edit(set / "DISK2" / "VOMBEL.LST", "\\APP\\DOC\\DEEP\r\n", ""); },
         "VOMBEL.LST does not create \\APP\\DOC\\DEEP"},
        {"a child before its parent",
         [&](const fs::path& set) {
             fs::path list = set / "DISK2" / "VOMBEL.LST";
             edit(list, "\\APP\\DOC\r\n", "");
             write_file(list, read_file(list) + "\\APP\\DOC\r\n");
         },
         "VOMBEL.LST creates \\APP\\DOC\\DEEP before its parent"},
        {"batch files that differ", [&](const fs::path& set) { edit(set / "DISK2" / "INSTALL.BAT", "PAUSE", "REM"); },
         "DISK2: INSTALL.BAT differs from DISK1's"},
        {"an image that is not its folder", [](const fs::path& set) { write_file(set / "DISK2" / "DISK2.ID", "x"); },
         "DISK2.IMG: DISK2.ID differs from the folder's"},
        {"an image missing", [](const fs::path& set) { fs::remove(set / "DISK1.IMG"); }, "DISK1: DISK1.IMG:"},
        {"a tag file missing", [](const fs::path& set) { fs::remove(set / "DISK2" / "DISK2.ID"); },
         "DISK2: lacks its tag file DISK2.ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        fs::copy(pristine, output, fs::copy_options::recursive);
        c.tamper(output);
        ProcessResult checked = pak({"verify", output.string()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_NE(checked.err.find(c.message), std::string::npos) << checked.err;
    }
}

}  // namespace
