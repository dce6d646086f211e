// Fault injection with real processes and real files: what the installer
// and the directory utility do when the archive is damaged, the disk is full
// or write-protected, the drive's folder is gone, or a list tries to reach
// outside the drive. Every run must end in one of the programs' messages and
// exit statuses, in bounded time, with nothing written outside the drive and
// every file installed before the fault intact.
//
// Full and write-protected devices are small tmpfs mounts, which need the
// right to mount (root in CI); without it those cases are skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "archive_writer.h"
#include "bit_writer.h"
#include "files.h"
#include "packed_writer.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// Data that packs to something: text-like runs with some noise.
std::string sample(size_t size, uint32_t seed = 7) {
    static const char* const words[] = {"archive ", "member ", "window ", "drive ", "TOVRA ", "\r\n", "0123456789 "};
    std::string data;
    while (data.size() < size) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 28) == 0) {
            data += static_cast<char>(seed >> 16);
        } else {
            data += words[(seed >> 16) % 7];
        }
    }
    data.resize(size);
    return data;
}

// Every entry below `root` (relative, folders with a trailing slash).
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> entries;
    if (!fs::exists(root)) return entries;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none);
         it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), root).string();
        entries.insert(it->is_directory() && !it->is_symlink() ? relative + "/" : relative);
        if (it->is_symlink()) it.disable_recursion_pending();
    }
    return entries;
}

// A tmpfs mounted for one test. `usable()` is false where mounting is not
// allowed.
class Mount {
public:
    Mount(const fs::path& where, const std::string& options) : where_(where) {
        fs::create_directories(where);
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Mount() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool usable() const { return mounted_; }
    // Makes the device write-protected.
    bool protect() { return mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    fs::path where_;
    bool mounted_ = false;
};

const std::string NOT_FOUND = "\x07"
                              "ERROR: file not found!\n";

// The disk (current directory: archive and list files), drive C with its
// folder APP, and the folder beside them that nothing may ever reach. The
// date is fixed.
class Faults : public ScratchDrive {
protected:
    void SetUp() override {
        ScratchDrive::SetUp();
        fs::create_directories(drive / "APP");
    }

    void archive(const std::vector<TestMember>& members) { write_file(disk / "DISK.ARC", archive_bytes(members)); }
    void list(const std::string& text) { write_file(disk / "TOVRA.HDR", text); }

    ProcessOptions options(const fs::path& drive_folder) const {
        ProcessOptions o = ScratchDrive::options(drive_folder);
        o.env.push_back({"DOS_DATE", "2024-03-07"});
        o.timeout_seconds = 30;
        return o;
    }
    ProcessResult install(const fs::path& drive_folder, long file_size_limit = -1) const {
        ProcessOptions o = options(drive_folder);
        o.file_size_limit = file_size_limit;
        return run_process({TOVRA_PATH, "DISK.ARC", "C"}, o);
    }
    ProcessResult install() const { return install(drive); }

    static std::string announcement() { return "Installation of DISK.ARC in drive C:\n"; }
    static std::string writing(const std::string& name, const std::string& directory) {
        std::string padded = name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ');
        return "Writing " + padded + " in C:" + directory + " ";
    }
};

// ---------------------------------------------------------------------------
// Disk full
// ---------------------------------------------------------------------------

// A stored and a packed member that do not fit, after one that does: each
// way of writing stops with "Unable to write" and leaves the earlier file
// whole. The file-size limit stands in for a full disk everywhere; the tiny
// tmpfs is a full device for real.
TEST_F(Faults, DiskFullWhileWritingAMember) {
    const std::string first = sample(3000, 1);
    const std::string big = sample(300000, 2);
    auto set_up_archive = [&](bool packed) {
        archive(
            {stored_member("FIRST.TXT", first), packed ? pack_member("BIG.BIN", big) : stored_member("BIG.BIN", big)});
        list("\\APP\\ FIRST.TXT\n\\APP\\ BIG.BIN\n\\APP\\ FIRST.TXT\n");
    };
    auto expect_stopped = [&](const ProcessResult& r, const fs::path& drive_folder) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, announcement() + writing("FIRST.TXT", "\\APP\\") + "\n" + writing("BIG.BIN", "\\APP\\"));
        EXPECT_TRUE(r.err.ends_with("\nUnable to write\n")) << r.err;
        EXPECT_EQ(read_file(drive_folder / "APP" / "FIRST.TXT"), first);
        // What was written before the disk filled is the member's beginning.
        std::string partial = read_file(drive_folder / "APP" / "BIG.BIN");
        EXPECT_LT(partial.size(), big.size());
        EXPECT_TRUE(partial == big.substr(0, partial.size()));
        return partial.size();
    };
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed member, file-size limit" : "stored member, file-size limit");
        set_up_archive(packed);
        fs::remove_all(drive / "APP");
        fs::create_directories(drive / "APP");
        EXPECT_EQ(expect_stopped(install(drive, 65536), drive), 65536u);
    }
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed member, full device" : "stored member, full device");
        fs::path small = root / (packed ? "full_packed" : "full_stored");
        Mount device(small, "size=64k");
        if (!device.usable()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: the full-device case needs the right to mount";
        }
        set_up_archive(packed);
        fs::create_directories(small / "APP");
        expect_stopped(install(small), small);
    }
}

// A member of seven bytes that claims 4 GiB (single-value codes: every
// symbol takes no bits at all) writes until the disk is full, then stops
// there like any other member that does not fit.
TEST_F(Faults, MemberClaimingMoreThanTheDiskHolds) {
    BitWriter bits;
    bits.bits(0, 16);              // block length 0: 65,536 symbols
    bits.bits(0, 5).bits(0, 5);    // code-length code: single value 0
    bits.bits(0, 9).bits('A', 9);  // literal/length code: single value 'A'
    bits.bits(0, 4).bits(0, 4);    // distance slots: single value 0
    TestMember claim = packed_member("CLAIM.BIN", bits.bytes(), "");
    claim.unpacked_size = 0xFFFFFFFF;
    archive({stored_member("FIRST.TXT", "first"), claim});
    list("\\APP\\ FIRST.TXT\n\\APP\\ CLAIM.BIN\n");
    ProcessResult r = install(drive, 1 << 20);
    EXPECT_EQ(r.status, 3);
    // The stored member's dot, one per window written, and one more for the
    // window that no longer fits (its dot goes out before the write).
    EXPECT_EQ(r.err, std::string(1 + 256 + 1, '.') + "\nUnable to write\n");
    EXPECT_EQ(read_file(drive / "APP" / "FIRST.TXT"), "first");
    // One block of 65,536 'A's; past the packed data the bits read as zeros,
    // which make a block of single-value code 0: NUL bytes from there on.
    std::string written = read_file(drive / "APP" / "CLAIM.BIN");
    ASSERT_EQ(written.size(), 1u << 20);
    EXPECT_TRUE(written == std::string(65536, 'A') + std::string((1 << 20) - 65536, '\0'));
}

// Standard error on a terminal: every window written as it comes and each
// dot shown with it. Otherwise the writes are held in large blocks and the
// dots with them. Whatever the disk takes, the two must print the same dots
// and messages in the same order, end with the same status and leave the
// same bytes: a limit on the first member, at and around window and block
// ends, and on the second; stored and packed members of many windows.
TEST_F(Faults, HeldWritesPrintWhatWritesOneWindowAtATimePrint) {
    const std::string first = sample(10000, 5);
    const std::string second = sample(150000, 6);
    const long limits[] = {-1,    0,     1,      4095,         4096,          4097,           40000, 65535,
                           65536, 65537, 131072, 10000 + 4096, 10000 + 65536, 10000 + 100000, 150000};
    for (bool packed : {false, true}) {
        auto member = [&](const std::string& name, const std::string& data) {
            return packed ? pack_member(name, data) : stored_member(name, data);
        };
        // The first member twice over: the second time it stands on the
        // limit written by the others.
        archive({member("FIRST.TXT", first), member("SECOND.BIN", second)});
        list("\\APP\\ FIRST.TXT\n\\APP\\ SECOND.BIN\n\\APP\\ FIRST.TXT\n");
        for (long limit : limits) {
            SCOPED_TRACE(testing::Message() << (packed ? "packed" : "stored") << ", file-size limit " << limit);
            ProcessResult by_mode[2];
            std::string files[2][2];
            for (bool terminal : {true, false}) {
                fs::remove_all(drive / "APP");
                fs::create_directories(drive / "APP");
                ProcessOptions o = options(drive);
                o.file_size_limit = limit;
                o.error_device = terminal ? ProcessOptions::ERROR_TO_TERMINAL : ProcessOptions::ERROR_TO_PIPE;
                by_mode[terminal] = run_process({TOVRA_PATH, "DISK.ARC", "C"}, o);
                files[terminal][0] = read_file(drive / "APP" / "FIRST.TXT");
                files[terminal][1] = read_file(drive / "APP" / "SECOND.BIN");
            }
            const ProcessResult& shown = by_mode[true];
            const ProcessResult& held = by_mode[false];
            EXPECT_EQ(held.err, shown.err);
            EXPECT_EQ(held.out, shown.out);
            EXPECT_EQ(held.status, shown.status);
            EXPECT_EQ(held.signal, shown.signal);
            EXPECT_TRUE(files[false][0] == files[true][0]);
            EXPECT_TRUE(files[false][1] == files[true][1]) << files[false][1].size() << " " << files[true][1].size();
            // The runs stopped where the limit says.
            if (limit < 0 || limit >= 150000) {
                EXPECT_EQ(shown.status, 1) << shown.err;
            } else {
                EXPECT_EQ(shown.status, 3);
                EXPECT_TRUE(shown.err.ends_with("\nUnable to write\n")) << shown.err;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Archives cut short inside packed data
// ---------------------------------------------------------------------------

// The file ends inside a packed member, at points from its first bytes to
// its last: the missing bytes read as one bits, and the member ends in a CRC
// error (the run goes on) or a table error (the run ends); never in a hang
// or a crash. The member before it is installed whole either way.
TEST_F(Faults, ArchiveCutInsidePackedData) {
    const std::string first = sample(2000, 3);
    const std::string data = sample(20000, 4);
    TestMember packed = pack_member("P.BIN", data);
    const std::string whole = archive_bytes({stored_member("FIRST.TXT", first), packed});
    const size_t packed_start = whole.size() - 2 - packed.packed.size();
    list("\\APP\\ FIRST.TXT\n\\APP\\ P.BIN\n\\APP\\ FIRST.TXT\n");

    // Uncut, the member unpacks to its data: the writer and the decoder agree.
    write_file(disk / "DISK.ARC", whole);
    ProcessResult intact = install();
    ASSERT_EQ(intact.status, 1);
    ASSERT_TRUE(read_file(drive / "APP" / "P.BIN") == data);

    std::set<std::string> outcomes;
    for (size_t kept : {size_t{0}, size_t{1}, size_t{2}, size_t{40}, packed.packed.size() / 4, packed.packed.size() / 2,
                        packed.packed.size() - 1}) {
        SCOPED_TRACE("packed bytes kept: " + std::to_string(kept));
        fs::remove(drive / "APP" / "FIRST.TXT");
        fs::remove(drive / "APP" / "P.BIN");
        write_file(disk / "DISK.ARC", whole.substr(0, packed_start + kept));
        ProcessResult r = install();
        ASSERT_NE(r.status, -1) << "killed: a hang or a crash";
        EXPECT_EQ(read_file(drive / "APP" / "FIRST.TXT"), first);
        const std::string head = announcement() + writing("FIRST.TXT", "\\APP\\") + "\n" + writing("P.BIN", "\\APP\\");
        ASSERT_TRUE(r.out.starts_with(head)) << r.out;
        size_t table_error = r.err.find("\nBad table (");
        if (table_error != std::string::npos) {
            // The run ends at the table: nothing follows the message.
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.out, head);
            EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
            EXPECT_EQ(r.err.find('\n', table_error + 1), r.err.size() - 1) << r.err;
            outcomes.insert("table error");
        } else {
            // A CRC error, then the next entry: FIRST.TXT again, found
            // before the damage.
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("CRC error\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, head + "\n" + writing("FIRST.TXT", "\\APP\\") + "\n");
            outcomes.insert("CRC error");
        }
        EXPECT_TRUE(tree(outside).empty());
    }
    // Both outcomes are reached by some cut.
    EXPECT_EQ(outcomes.size(), 2u);
}

// ---------------------------------------------------------------------------
// Write-protected, missing and vanished destinations
// ---------------------------------------------------------------------------

// Every member is reported as not creatable and the run goes on to its end.
TEST_F(Faults, DestinationThatCannotBeWritten) {
    archive({stored_member("A.TXT", "alpha"), stored_member("B.TXT", "beta")});
    list("\\APP\\ A.TXT\n\\ B.TXT\n");
    auto expect_refused = [&](const ProcessResult& r) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, announcement() + writing("A.TXT", "\\APP\\") + NOT_FOUND + writing("B.TXT", "\\") + NOT_FOUND);
        EXPECT_EQ(r.err, "Can't open 'C:\\APP\\A.TXT'\nCan't open 'C:\\B.TXT'\n");
    };
    {
        SCOPED_TRACE("the drive's folder vanished");
        fs::path gone = root / "gone";
        fs::create_directories(gone / "APP");
        fs::remove_all(gone);
        expect_refused(install(gone));
        EXPECT_FALSE(fs::exists(gone));
    }
    {
        SCOPED_TRACE("write-protected device");
        fs::path device_folder = root / "protected";
        Mount device(device_folder, "size=64k");
        if (!device.usable()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: the write-protected case needs the right to mount";
        }
        fs::create_directories(device_folder / "APP");
        write_file(device_folder / "APP" / "A.TXT", "installed before");
        ASSERT_TRUE(device.protect());
        expect_refused(install(device_folder));
        EXPECT_EQ(read_file(device_folder / "APP" / "A.TXT"), "installed before");
        EXPECT_FALSE(fs::exists(device_folder / "B.TXT"));
    }
}

// A stored member's header and extension-record end, without its data,
// claiming `packed_size` bytes.
std::string header_claiming(const std::string& name, uint32_t packed_size) {
    auto le = [](uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    std::string body = le(0, 2) + std::string(6, '\0') + le(packed_size, 4) + le(packed_size, 4) + le(0, 2) + name;
    return le(body.size(), 2) + body + le(test_crc16(body), 2) + le(0, 2);
}

// Members whose packed size is beyond 2 GiB are passed over by seeking, in
// more than one step: one that really is 3 GiB long (a sparse file) leads to
// the member behind it; one that claims 4 GiB with nothing behind it ends
// the lookup at the missing header.
TEST_F(Faults, PackedSizesBeyondTwoGigabytes) {
    const uint32_t three_gib = 3u << 30;
    {
        std::ofstream out(disk / "DISK.ARC", std::ios::binary);
        out << header_claiming("HUGE.BIN", three_gib);
        out.seekp(static_cast<std::streamoff>(three_gib), std::ios::cur);
        out << archive_bytes({stored_member("A.TXT", "alpha")});
    }
    list("\\APP\\ A.TXT\n");
    ProcessResult found = install();
    EXPECT_EQ(found.status, 1);
    EXPECT_EQ(found.out, announcement() + writing("A.TXT", "\\APP\\") + "\n");
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "alpha");

    write_file(disk / "DISK.ARC", header_claiming("HUGE.BIN", 0xFFFFFFFF) + "\x05");
    ProcessResult claimed = install();
    EXPECT_EQ(claimed.status, 3);
    EXPECT_EQ(claimed.out, announcement() + writing("A.TXT", "\\APP\\"));
    EXPECT_EQ(claimed.err, "\nBad header\n");
}

// The archive, TOVRA.HDR or VOMBEL.LST replaced by a folder of that name:
// the run cannot start and says which file it could not find.
TEST_F(Faults, ArchiveAndListFilesThatAreFolders) {
    archive({stored_member("A.TXT", "alpha")});
    list("\\APP\\ A.TXT\n");
    fs::create_directories(disk / "FOLDER.ARC");
    ProcessResult archive_folder = run_process({TOVRA_PATH, "FOLDER.ARC", "C"}, options(drive));
    EXPECT_EQ(archive_folder.status, 0);
    EXPECT_EQ(archive_folder.out, "Installation of FOLDER.ARC in drive C:\nERROR: Can't find the file FOLDER.ARC\n");

    fs::remove(disk / "TOVRA.HDR");
    fs::create_directories(disk / "TOVRA.HDR");
    ProcessResult list_folder = install();
    EXPECT_EQ(list_folder.status, 0);
    EXPECT_EQ(list_folder.out, announcement() + "\nERROR: Can't find 'TOVRA.HDR'\n");
    EXPECT_FALSE(fs::exists(drive / "APP" / "A.TXT"));
#ifdef VOMBEL_PATH
    fs::create_directories(disk / "VOMBEL.LST");
    ProcessResult lst_folder = run_process({VOMBEL_PATH, "C"}, options(drive));
    EXPECT_EQ(lst_folder.status, 0);
    EXPECT_TRUE(lst_folder.out.ends_with("\n\nERROR: I can't found the file VOMBEL.LST\n")) << lst_folder.out;
#endif
}

// TOVRA.HDR that fails to read (an I/O error, not the end of the file): the
// run ends with "Can't read" instead of passing for a complete list. The
// failing file is this process's /proc/PID/mem bound over the list's name:
// a regular file whose first page can never be read (EIO). Binding needs
// the right to mount; without it the case is skipped.
TEST_F(Faults, ListThatFailsToRead) {
    archive({stored_member("A.TXT", "alpha")});
    list("\\APP\\ A.TXT\n");
    const std::string memory = "/proc/" + std::to_string(getpid()) + "/mem";
    const fs::path hdr = disk / "TOVRA.HDR";
    if (mount(memory.c_str(), hdr.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind a file here: the failing list needs the right to mount";
    }
    ProcessResult r = install();
    umount2(hdr.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, announcement());
    EXPECT_EQ(r.err, "\nCan't read\n");
    EXPECT_FALSE(fs::exists(drive / "APP" / "A.TXT"));
}

// ---------------------------------------------------------------------------
// List entries that try to leave the drive
// ---------------------------------------------------------------------------

// Directory words and member names that climb above the root, go through a
// link that leads out, or name a host path: each is refused ("Can't open",
// then the BEL line) or stays inside the drive; nothing at all is written
// outside the drive's folder.
TEST_F(Faults, EntriesThatTryToLeaveTheDrive) {
    fs::create_directory_symlink("../outside", drive / "OUT");
    fs::create_directories(drive / "TRAP");
    fs::create_symlink("../../outside/A.TXT", drive / "TRAP" / "A.TXT");
    fs::create_directories(drive / "APP" / "SUB");
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += "..\\";
    const std::string host_path = outside.string() + "/";  // the real folder, spelt as a directory word
    archive({stored_member("A.TXT", "alpha"), stored_member("..\\UP.TXT", "up"),
             stored_member("..\\..\\..\\ESCAPE.TXT", "escape"), stored_member("/tmp/EVIL.TXT", "evil")});
    struct Case {
        std::string directory, name;
        bool refused;
        fs::path lands;  // where an accepted entry's file ends up
    };
    const Case cases[] = {
        {"..\\", "A.TXT", true, {}},
        {"..\\..\\", "A.TXT", true, {}},
        {"\\..\\", "A.TXT", true, {}},
        {"\\APP\\..\\..\\", "A.TXT", true, {}},
        {deep, "A.TXT", true, {}},
        {"\\APP\\SUB\\" + deep.substr(0, 6), "A.TXT", false, drive / "A.TXT"},
        {"\\OUT\\", "A.TXT", true, {}},
        {"\\TRAP\\", "A.TXT", true, {}},
        {"\\APP\\", "..\\UP.TXT", false, drive / "UP.TXT"},
        {"\\", "..\\..\\..\\ESCAPE.TXT", true, {}},
        {"\\APP\\", "..\\..\\..\\ESCAPE.TXT", true, {}},
        {host_path, "A.TXT", true, {}},
        {"\\", "/tmp/EVIL.TXT", true, {}},
        {"C:\\", "A.TXT", true, {}},
    };
    const std::set<std::string> outside_before = tree(outside);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory + " " + c.name);
        ASSERT_LE(2 + c.directory.size() + c.name.size(), 79u) << "the entry must fit a destination path";
        std::set<std::string> drive_before = tree(drive);
        list(c.directory + " " + c.name + "\n");
        ProcessResult r = install();
        EXPECT_EQ(r.status, c.refused ? 2 : 1);
        if (c.refused) {
            EXPECT_EQ(r.out, announcement() + writing(c.name, c.directory) + NOT_FOUND);
            EXPECT_EQ(r.err, "Can't open 'C:" + c.directory + c.name + "'\n");
            EXPECT_EQ(tree(drive), drive_before);
        } else {
            EXPECT_EQ(r.out, announcement() + writing(c.name, c.directory) + "\n");
            EXPECT_TRUE(fs::exists(c.lands));
            fs::remove(c.lands);
        }
        EXPECT_EQ(tree(outside), outside_before);
        EXPECT_FALSE(fs::exists("/tmp/EVIL.TXT"));
        EXPECT_EQ(tree(root / "disk"), (std::set<std::string>{"DISK.ARC", "TOVRA.HDR"}));
    }
}

// ---------------------------------------------------------------------------
// VOMBEL.LST: directories that cannot be created
// ---------------------------------------------------------------------------

#ifdef VOMBEL_PATH

class VombelFaults : public Faults {
protected:
    ProcessResult report(const fs::path& drive_folder, const std::string& names) {
        write_file(disk / "VOMBEL.LST", names);
        return run_process({VOMBEL_PATH, "C"}, options(drive_folder));
    }
    static std::string row(const std::string& name, const std::string& outcome) {
        std::string path = "C:" + name;
        return path + std::string(path.size() < 21 ? 21 - path.size() : 0, ' ') + "| " + outcome + "\n";
    }
    static constexpr const char* IMPOSSIBLE = "impossible to create this sub-directory";
    static constexpr const char* CREATED = "Creation of a NEW sub-directory";
};

// Names through a file, above the root, through links out of the drive, and
// under a file: each row says it cannot be created, the files stay files,
// nothing appears outside; a name beside them is still created.
TEST_F(VombelFaults, NamesThatCannotBeCreated) {
    write_file(drive / "FILE.TXT", "a file, not a folder");
    fs::create_directory_symlink("../outside", drive / "OUT");
    fs::create_directories(drive / "TRAP");
    fs::create_symlink("../../outside/GONE", drive / "TRAP" / "GONE");
    const std::vector<std::string> refused = {
        "\\FILE.TXT\\SUB", "..\\UP",       "\\..\\UP",          "\\APP\\..\\..\\UP", "..\\..\\..\\..\\..\\..\\..\\UP",
        "\\OUT\\NEW",      "\\TRAP\\GONE", "\\TRAP\\GONE\\SUB",
    };
    std::string names, expected;
    for (const std::string& name : refused) {
        names += name + "\n";
        expected += row(name, IMPOSSIBLE);
    }
    names += "\\NEW\n";
    expected += row("\\NEW", CREATED);
    ProcessResult r = report(drive, names);
    EXPECT_EQ(r.status, 1);
    size_t rows = r.out.find("C:\\FILE.TXT\\SUB");
    ASSERT_NE(rows, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(rows, expected.size()), expected);
    EXPECT_EQ(read_file(drive / "FILE.TXT"), "a file, not a folder");
    EXPECT_TRUE(fs::is_directory(drive / "NEW"));
    EXPECT_TRUE(tree(outside).empty());
    EXPECT_FALSE(fs::exists(root / "UP"));
}

// A drive whose folder is gone, one that is write-protected and one whose
// device is full: every missing directory is reported, the run ends as
// usual.
TEST_F(VombelFaults, DrivesThatCannotTakeADirectory) {
    const std::string names = "\\DATA\n\\NEW\n";
    const std::string rows = row("\\DATA", IMPOSSIBLE) + row("\\NEW", IMPOSSIBLE);
    {
        SCOPED_TRACE("the drive's folder vanished");
        fs::path gone = root / "gone";
        fs::create_directories(gone);
        fs::remove_all(gone);
        ProcessResult r = report(gone, names);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(rows), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(gone));
    }
    for (bool write_protected : {true, false}) {
        SCOPED_TRACE(write_protected ? "write-protected device" : "device without a free inode");
        fs::path folder = root / (write_protected ? "protected" : "full");
        Mount device(folder, write_protected ? "size=64k" : "size=64k,nr_inodes=4");
        if (!device.usable()) {
            GTEST_SKIP() << "cannot mount a tmpfs here: these cases need the right to mount";
        }
        if (write_protected) {
            ASSERT_TRUE(device.protect());
        } else {
            // Use up the inodes the device has left.
            for (int i = 0; i < 64; ++i) {
                std::error_code full;
                if (!fs::create_directory(folder / std::string("D").append(std::to_string(i)), full) || full) break;
            }
        }
        ProcessResult r = report(folder, names);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(rows), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(folder / "DATA"));
    }
}

#endif

}  // namespace
