// The host backend's wall, tried from outside with the real programs: links
// swapped in while the programs run, hard links, FIFOs and devices in every
// role, read-only files, closed standard handles, a blank in the program's
// own path, and an entry that overwrites the archive being read. Nothing may
// change outside the drive, nothing may hang, and the programs say what they
// say for a missing or unwritable file.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "archive_writer.h"
#include "files.h"
#include "process.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

const std::string NOT_FOUND = "\x07"
                              "ERROR: file not found!\n";

// Every entry below `root` with its bytes (folders and links by their kind
// and target), so that a comparison sees any change at all.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[name] = "folder";
        } else {
            entries[name] = read_file(it->path());
        }
    }
    return entries;
}

// The shared scratch drive, with \APP on drive C and a file outside that
// must keep its bytes.
class HostWall : public ScratchDrive {
protected:
    void SetUp() override {
        ScratchDrive::SetUp();
        fs::create_directories(drive / "APP");
        write_file(outside / "A.TXT", "outside, untouched");
    }

    ProcessOptions options(const fs::path& directory) const {
        ProcessOptions o = options_in(directory, {{"DOS_DRIVE_C", drive.string()}, {"DOS_DATE", "2024-03-07"}});
        o.timeout_seconds = 20;
        return o;
    }
    ProcessResult install(const std::string& program = TOVRA_PATH) const {
        return run_process({program, "DISK.ARC", "C"}, options(disk));
    }
    ProcessResult report(const std::vector<std::string>& args = {"C"}) const {
        std::vector<std::string> argv = {VOMBEL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, options(disk));
    }
    void archive(const std::vector<TestMember>& members) const {
        write_file(disk / "DISK.ARC", archive_bytes(members));
    }
    void list(const std::string& text) const { write_file(disk / "TOVRA.HDR", text); }

    static std::string writing(const std::string& name, const std::string& directory) {
        std::string padded = name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ');
        return "Writing " + padded + " in C:" + directory + " ";
    }
    static std::string announcement() { return "Installation of DISK.ARC in drive C:\n"; }
};

// ---------------------------------------------------------------------------
// Links swapped in during a run
// ---------------------------------------------------------------------------

// A thread swaps, atomically and over and over, the drive folder \APP with a
// link to the outside folder, and inside the real \APP the file A.TXT with a
// link to the outside A.TXT, while the installer writes \APP\A.TXT and the
// directory utility makes \APP\NEW, run after run for a few seconds each. A
// run may write the real file, fail, or meet the folder at the other name;
// nothing outside may appear or change.
TEST_F(HostWall, LinksSwappedInDuringRunsNeverLeadOut) {
    fs::create_directory_symlink(outside, drive / "APP.ALT");
    fs::create_symlink(outside / "A.TXT", drive / "APP" / "A.ALT");
    write_file(drive / "APP" / "A.TXT", "inside");
    std::string entries;
    for (int i = 0; i < 20; ++i) entries += "\\APP\\ A.TXT\n";
    archive({stored_member("A.TXT", "written by the installer")});
    list(entries);
    write_file(disk / "VOMBEL.LST", "\\APP\\NEW\n\\APP\\NEW\\SUB\n");
    const std::map<std::string, std::string> before = snapshot(outside);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // The thread allocates nothing: a fork for a run while it held the
    // allocator's lock would leave the child stuck before its exec.
    const std::string names[] = {
        (drive / "APP").string(),
        (drive / "APP.ALT").string(),
        (drive / "APP" / "A.TXT").string(),
        (drive / "APP" / "A.ALT").string(),
        (drive / "APP.ALT" / "A.TXT").string(),
        (drive / "APP.ALT" / "A.ALT").string(),
    };
    std::thread flipper([&] {
        while (!stop) {
            // The folder first; then its file, at whichever name the real
            // folder now has.
            for (int pair = 0; pair < 3; ++pair) {
                if (renameat2(AT_FDCWD, names[2 * pair].c_str(), AT_FDCWD, names[2 * pair + 1].c_str(),
                              RENAME_EXCHANGE) == 0) {
                    ++swaps;
                }
            }
        }
    });
    int installs = 0, reports = 0;
    for (bool installer : {true, false}) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            ProcessResult r = installer ? install() : report();
            // The installer's 2 is an entry refused ("Can't open").
            const bool refused = installer && r.err.find("Can't open") != std::string::npos;
            EXPECT_EQ(r.status, refused ? 2 : 1) << r.out << r.err;
            installer ? ++installs : ++reports;
            // Let the next report try to make the folder again: removed
            // through descriptors, so that the removal itself never follows
            // the link out (and hides what a run did there).
            for (const char* at : {"APP", "APP.ALT"}) {
                int folder = open((drive / at).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (folder < 0) continue;
                int made = openat(folder, "NEW", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (made >= 0) {
                    unlinkat(made, "SUB", AT_REMOVEDIR);
                    close(made);
                    unlinkat(folder, "NEW", AT_REMOVEDIR);
                }
                close(folder);
            }
        }
    }
    stop = true;
    flipper.join();
    EXPECT_GT(swaps.load(), 1000);
    EXPECT_EQ(snapshot(outside), before) << installs << " installer runs, " << reports << " reports";
}

// ---------------------------------------------------------------------------
// Special files in every role
// ---------------------------------------------------------------------------

// Anything that is not a regular file is a file that is not there: the
// archive and the list files "Can't find", a destination "Can't open". None
// of them may block or swallow data. A hard-linked destination gets a file
// of its own; a read-only one is refused, even to root.
TEST_F(HostWall, SpecialFilesAreMissingFiles) {
    const std::string member = std::string(100000, 'm');  // more than a pipe holds
    enum Role { ARCHIVE, INSTALL_LIST, REPORT_LIST, DESTINATION };
    struct Case {
        const char* what;
        Role role;
        bool needs_root;
        std::function<bool(const fs::path&)> make;  // makes the entry; false when it cannot
    };
    auto fifo = [](const fs::path& at) { return mkfifo(at.c_str(), 0666) == 0; };
    auto device = [](const fs::path& at) { return mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; };
    const std::vector<Case> cases = {
        {"a FIFO as the archive", ARCHIVE, false, fifo},          {"a FIFO as TOVRA.HDR", INSTALL_LIST, false, fifo},
        {"a FIFO as VOMBEL.LST", REPORT_LIST, false, fifo},       {"a FIFO as a destination", DESTINATION, false, fifo},
        {"a device as a destination", DESTINATION, true, device}, {"a device as the archive", ARCHIVE, true, device},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"DISK.ARC", "TOVRA.HDR", "VOMBEL.LST"}) fs::remove(disk / name);
        fs::remove(drive / "APP" / "A.TXT");
        archive({stored_member("A.TXT", member)});
        list("\\APP\\ A.TXT\n");
        write_file(disk / "VOMBEL.LST", "\\APP\n");
        const char* role_name[] = {"DISK.ARC", "TOVRA.HDR", "VOMBEL.LST", nullptr};
        fs::path at = c.role == DESTINATION ? drive / "APP" / "A.TXT" : disk / role_name[c.role];
        fs::remove(at);
        if (!c.make(at)) {
            ASSERT_TRUE(c.needs_root && errno == EPERM) << "could not make " << at;
            GTEST_SKIP() << "making a device node needs the right to (root, outside a container that forbids it)";
        }
        ProcessResult r = c.role == REPORT_LIST ? report() : install();
        switch (c.role) {
        case ARCHIVE:
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, announcement() + "ERROR: Can't find the file DISK.ARC\n");
            break;
        case INSTALL_LIST:
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, announcement() + "\nERROR: Can't find 'TOVRA.HDR'\n");
            break;
        case REPORT_LIST:
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.out.find("ERROR: I can't found the file VOMBEL.LST\n"), std::string::npos) << r.out;
            break;
        case DESTINATION:
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, announcement() + writing("A.TXT", "\\APP\\") + NOT_FOUND);
            EXPECT_EQ(r.err, "Can't open 'C:\\APP\\A.TXT'\n");
            break;
        }
    }
}

// A destination that is a hard link to a file outside the drive (as a copy
// made with cp -al leaves it) gets a file of its own; the outside file keeps
// its bytes. A read-only destination is refused and kept, whoever runs.
TEST_F(HostWall, HardLinkedAndReadOnlyDestinations) {
    archive({stored_member("A.TXT", "new"), stored_member("B.TXT", "new")});
    list("\\APP\\ A.TXT\n\\APP\\ B.TXT\n");
    fs::create_hard_link(outside / "A.TXT", drive / "APP" / "A.TXT");
    write_file(drive / "APP" / "B.TXT", "read-only");
    fs::permissions(drive / "APP" / "B.TXT", fs::perms::owner_read | fs::perms::group_read);
    ProcessResult r = install();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, announcement() + writing("A.TXT", "\\APP\\") + "\n" + writing("B.TXT", "\\APP\\") + NOT_FOUND);
    EXPECT_EQ(r.err, ".Can't open 'C:\\APP\\B.TXT'\n");
    EXPECT_EQ(read_file(outside / "A.TXT"), "outside, untouched");
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "new");
    EXPECT_EQ(fs::hard_link_count(drive / "APP" / "A.TXT"), 1u);
    // Run as root (as in CI), the host would let the write through: the
    // refusal is the program's. Otherwise the host refuses as well.
    EXPECT_EQ(read_file(drive / "APP" / "B.TXT"), "read-only");
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

// Started with standard input, output and error closed, the installer must
// not hand out those numbers for its files: the member lands whole, without
// progress dots in it.
TEST_F(HostWall, ClosedStandardHandles) {
    const std::string member = std::string(10000, 'x');
    archive({stored_member("A.TXT", member)});
    list("\\APP\\ A.TXT\n");
    std::string drive_setting = "DOS_DRIVE_C=" + drive.string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(disk.c_str()) != 0) _exit(120);
        for (int fd = 0; fd <= 2; ++fd) close(fd);
        char* const argv[] = {const_cast<char*>(TOVRA_PATH), const_cast<char*>("DISK.ARC"), const_cast<char*>("C"),
                              nullptr};
        char* const envp[] = {drive_setting.data(), nullptr};
        execve(TOVRA_PATH, argv, envp);
        _exit(121);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), member);
}

// The program's own path is one word even with a blank in it; only the
// arguments are split.
TEST_F(HostWall, BlankInTheProgramsPath) {
    fs::create_directories(root / "my tools");
    fs::copy_file(TOVRA_PATH, root / "my tools" / "tovra");
    fs::permissions(root / "my tools" / "tovra", fs::perms::owner_all);
    archive({stored_member("A.TXT", "alpha")});
    list("\\APP\\ A.TXT\n");
    ProcessResult r = install((root / "my tools" / "tovra").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announcement() + writing("A.TXT", "\\APP\\") + "\n");
    EXPECT_EQ(read_file(drive / "APP" / "A.TXT"), "alpha");
}

// ---------------------------------------------------------------------------
// An entry that overwrites the archive
// ---------------------------------------------------------------------------

// The archive is read through a cache; an entry whose destination is the
// archive itself (by its name or through a link) must see what the file
// holds from then on, as it did before there was a cache:
//   - a member that is itself an archive replaces the archive, and the next
//     entry finds its member in the new one;
//   - a member longer than what the archive stream had read: the emptied
//     archive ends under the copy ("Can't read"), leaving it empty;
//   - the archive reached through a link inside the drive.
// A hard link to the archive is replaced instead, and the archive stays.
TEST_F(HostWall, EntryThatOverwritesTheArchive) {
    drive = disk;  // the archive lies on drive C
    const std::string inner = archive_bytes({stored_member("B.TXT", "inner")});
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919) >> 3);
    struct Case {
        const char* what;
        std::vector<TestMember> members;
        const char* entry_name;
        const char* link_to_archive;  // "" or "symlink" or "hard"
        std::string out, err;
        int status;
        bool archive_kept;  // the archive as it was, or:
        std::string archive_after;
        std::string b_after;  // "" for no B.TXT
    };
    const std::string outer_b = "outer";
    const std::vector<Case> cases = {
        {"the archive by its name",
         {stored_member("DISK.ARC", inner), stored_member("B.TXT", outer_b)},
         "DISK.ARC",
         "",
         announcement() + writing("DISK.ARC", "\\") + "\n" + writing("B.TXT", "\\") + "\n",
         "..",
         1,
         false,
         inner,
         "inner"},
        {"a member longer than the stream had read",
         {stored_member("DISK.ARC", noise), stored_member("B.TXT", outer_b)},
         "DISK.ARC",
         "",
         announcement() + writing("DISK.ARC", "\\"),
         "\nCan't read\n",
         3,
         false,
         "",
         ""},
        {"the archive through a link",
         {stored_member("LINK.ARC", inner), stored_member("B.TXT", outer_b)},
         "LINK.ARC",
         "symlink",
         announcement() + writing("LINK.ARC", "\\") + "\n" + writing("B.TXT", "\\") + "\n",
         "..",
         1,
         false,
         inner,
         "inner"},
        {"a hard link to the archive",
         {stored_member("LINK.ARC", inner), stored_member("B.TXT", outer_b)},
         "LINK.ARC",
         "hard",
         announcement() + writing("LINK.ARC", "\\") + "\n" + writing("B.TXT", "\\") + "\n",
         "..",
         1,
         true,
         "",
         outer_b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"B.TXT", "LINK.ARC"}) fs::remove(disk / name);
        archive(c.members);
        const std::string outer = read_file(disk / "DISK.ARC");
        if (std::string(c.link_to_archive) == "symlink") fs::create_symlink("DISK.ARC", disk / "LINK.ARC");
        if (std::string(c.link_to_archive) == "hard") fs::create_hard_link(disk / "DISK.ARC", disk / "LINK.ARC");
        list(std::string("\\ ") + c.entry_name + "\n\\ B.TXT\n");
        ProcessResult r = run_process({TOVRA_PATH, "DISK.ARC", "C"}, options(disk));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(disk / "DISK.ARC"), c.archive_kept ? outer : c.archive_after);
        EXPECT_EQ(fs::exists(disk / "B.TXT") ? read_file(disk / "B.TXT") : "", c.b_after);
    }
}

// ---------------------------------------------------------------------------
// The directory utility's names
// ---------------------------------------------------------------------------

// A list line that names a drive of its own ("C:\..\ESC5" becomes
// "C:C:\..\ESC5" behind the report's drive prefix) is no path: the ".."
// must not eat the bogus component and make \ESC5 at the root.
TEST_F(HostWall, ListLineWithADriveOfItsOwn) {
    write_file(disk / "VOMBEL.LST", "C:\\..\\ESC5\n\\OK\n");
    ProcessResult r = report();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("C:C:\\..\\ESC5         | impossible to create this sub-directory\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("C:\\OK                | Creation of a NEW sub-directory\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(drive / "ESC5"));
    EXPECT_TRUE(fs::is_directory(drive / "OK"));
}

// ---------------------------------------------------------------------------
// Races, held at one step by the backend's test seam (DOS_HOST_HOLD)
// ---------------------------------------------------------------------------

// One program run on a thread of its own, held at `step` for `name` until
// the test lets it go. Everything the test does while it is held happens
// between that step and the next, whatever the machine's speed.
class HeldRun {
public:
    HeldRun(const fs::path& fifo, std::vector<std::string> argv, ProcessOptions options, const std::string& step,
            const std::string& name)
        : fifo_(fifo) {
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        options.env.push_back({"DOS_HOST_HOLD", step + ":" + name + ":" + fifo.string()});
        thread_ = std::thread([this, argv, options] {
            result_ = run_process(argv, options);
            finished_ = true;
        });
    }
    ~HeldRun() {
        release();
        if (thread_.joinable()) thread_.join();
    }
    // True once the run waits at its step; false when it ended first.
    bool reached() {
        while (!finished_) {
            writer_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer_ >= 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void release() {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }
    const ProcessResult& result() {
        release();
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    bool finished() const { return finished_; }

private:
    fs::path fifo_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    ProcessResult result_;
    int writer_ = -1;
};

// True when /proc/locks shows a process waiting for a lock on the inode.
bool someone_waits_for_lock_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string at = ":" + std::to_string(inode) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(at) != std::string::npos) return true;
    }
    return false;
}

// The names of a folder, each in upper case, with how often each occurs.
std::map<std::string, int> names_without_case(const fs::path& folder) {
    std::map<std::string, int> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        ++names[name];
    }
    return names;
}

// Another process renames the user's victim.txt (or folder victim) into
// \APP while a program runs, either while it makes another name there (so
// its table of the folder, read before, is out of date) or between its
// lookup of VICTIM itself and the creation. The installer must replace the
// user's file, and the utility must not make VICTIM beside victim.
TEST_F(HostWall, NameRenamedInDuringARunIsNeverMadeTwice) {
    struct Case {
        const char* what;
        bool installer;
        const char* held_at;  // the name whose creation the rename interrupts
    };
    const Case cases[] = {
        {"installer, while another file is made", true, "A.TXT"},
        {"installer, between the lookup and the creation", true, "VICTIM.TXT"},
        {"utility, while another folder is made", false, "A"},
        {"utility, between the lookup and the creation", false, "VICTIM"},
    };
    archive({stored_member("A.TXT", "new a"), stored_member("VICTIM.TXT", "new victim")});
    list("\\APP\\ A.TXT\n\\APP\\ VICTIM.TXT\n");
    write_file(disk / "VOMBEL.LST", "\\APP\\A\n\\APP\\VICTIM\n");
    fs::path staging = root / "staging";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(drive / "APP");
        fs::remove_all(staging);
        fs::create_directories(drive / "APP");
        fs::create_directories(staging);
        if (c.installer) {
            write_file(staging / "victim.txt", "the user's");
        } else {
            fs::create_directory(staging / "victim");
        }
        const char* victim = c.installer ? "victim.txt" : "victim";
        std::vector<std::string> argv = c.installer ? std::vector<std::string>{TOVRA_PATH, "DISK.ARC", "C"}
                                                    : std::vector<std::string>{VOMBEL_PATH, "C"};
        HeldRun run(root / "hold", argv, options(disk), "walked", c.held_at);
        ASSERT_TRUE(run.reached()) << run.result().out << run.result().err;
        fs::rename(staging / victim, drive / "APP" / victim);
        const ProcessResult& r = run.result();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::map<std::string, int> names = names_without_case(drive / "APP");
        EXPECT_EQ(names, (std::map<std::string, int>{{c.installer ? "A.TXT" : "A", 1},
                                                     {c.installer ? "VICTIM.TXT" : "VICTIM", 1}}));
        if (c.installer) {
            EXPECT_EQ(r.err, "..");
            EXPECT_EQ(read_file(drive / "APP" / "victim.txt"), "new victim");
        }
        fs::remove(root / "hold");
    }
}

// The folder's table is read before the installer makes A.TXT, and another
// process moves the user's victim.txt in or out just after that creation, in
// the same clock tick: the table must not take the move for the run's own
// creation. Moved in, it is the file the installer replaces; moved out, the
// installer makes VICTIM.TXT afresh and leaves the moved file alone.
TEST_F(HostWall, NameMovedJustAfterTheRunsOwnCreationIsSeen) {
    struct Case {
        const char* what;
        bool moved_in;  // else out of \APP
    };
    const Case cases[] = {
        {"moved in", true},
        {"moved out", false},
    };
    archive({stored_member("A.TXT", "new a"), stored_member("VICTIM.TXT", "new victim")});
    list("\\APP\\ A.TXT\n\\APP\\ VICTIM.TXT\n");
    fs::path staging = root / "staging";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(drive / "APP");
        fs::remove_all(staging);
        fs::create_directories(drive / "APP");
        fs::create_directories(staging);
        fs::path from = c.moved_in ? staging : drive / "APP";
        fs::path to = c.moved_in ? drive / "APP" : staging;
        write_file(from / "victim.txt", "the user's");
        HeldRun run(root / "hold", {TOVRA_PATH, "DISK.ARC", "C"}, options(disk), "locked", "A.TXT");
        ASSERT_TRUE(run.reached()) << run.result().out << run.result().err;
        fs::rename(from / "victim.txt", to / "victim.txt");
        const ProcessResult& r = run.result();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "..");
        EXPECT_EQ(names_without_case(drive / "APP"), (std::map<std::string, int>{{"A.TXT", 1}, {"VICTIM.TXT", 1}}));
        if (c.moved_in) {
            EXPECT_EQ(read_file(drive / "APP" / "victim.txt"), "new victim");
        } else {
            EXPECT_EQ(read_file(drive / "APP" / "VICTIM.TXT"), "new victim");
            EXPECT_EQ(read_file(staging / "victim.txt"), "the user's");
        }
        fs::remove(root / "hold");
    }
}

// The installer's table of \APP is made when it looks up OTHERL~1.TXT, a
// while after the folder last changed; once that file is open, another
// process changes which long name the alias ALPHAB~1.TXT stands for. The
// next entry, that alias, must land in the file that has it now: by the
// watch's event, or without a watch (the unwatched run of this suite) by the
// folder's stamp. A rename inside the folder leaves its size as it was.
TEST_F(HostWall, AliasRenumberedDuringARunIsFollowed) {
    const std::string a = "Alpha Beta a.txt", b = "Alpha Beta b.txt", c = "Alpha Beta c.txt",
                      other = "Other long name.txt";
    struct Case {
        const char* what;
        void (*change)(const fs::path& app, const fs::path& staging);
        std::map<std::string, std::string> app_after;
    };
    const Case cases[] = {
        {"renamed inside the folder",
         [](const fs::path& app, const fs::path&) { fs::rename(app / "Alpha Beta c.txt", app / "Alpha Beta a.txt"); },
         {{a, "new first"}, {b, "the user's b"}, {other, "new other"}}},
        {"moved in, taking the first number",
         [](const fs::path& app, const fs::path& staging) {
             fs::rename(staging / "Alpha Beta a.txt", app / "Alpha Beta a.txt");
         },
         {{a, "new first"}, {b, "the user's b"}, {c, "the user's c"}, {other, "new other"}}},
        {"the first name moved out",
         [](const fs::path& app, const fs::path& staging) {
             fs::rename(app / "Alpha Beta b.txt", staging / "Alpha Beta b.txt");
         },
         {{c, "new first"}, {other, "new other"}}},
    };
    archive({stored_member("OTHERL~1.TXT", "new other"), stored_member("ALPHAB~1.TXT", "new first")});
    list("\\APP\\ OTHERL~1.TXT\n\\APP\\ ALPHAB~1.TXT\n");
    fs::path staging = root / "staging";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(drive / "APP");
        fs::remove_all(staging);
        fs::create_directories(drive / "APP");
        fs::create_directories(staging);
        write_file(drive / "APP" / b, "the user's b");
        write_file(drive / "APP" / c, "the user's c");
        write_file(drive / "APP" / other, "other");
        write_file(staging / a, "the user's a");
        // Well past the file system's time resolution, so that the stamp
        // alone vouches for the table read at the first entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        HeldRun run(root / "hold", {TOVRA_PATH, "DISK.ARC", "C"}, options(disk), "locked", "OTHERL~1.TXT");
        ASSERT_TRUE(run.reached()) << run.result().out << run.result().err;
        k.change(drive / "APP", staging);
        const ProcessResult& r = run.result();
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "..");
        EXPECT_EQ(snapshot(drive / "APP"), k.app_after);
        fs::remove(root / "hold");
    }
}

// Two installs of the same file at once, from two archives: the first is
// held once its destination is open, locked and emptied, and the second
// runs meanwhile. The second must wait for the first to close the file and
// then write the whole file itself, so that the file is wholly one version
// (the second's), never the first's bytes over the second's tail.
TEST_F(HostWall, ConcurrentInstallsSerialisePerFile) {
    const std::string first = std::string(100000, 'a'), second = std::string(200000, 'b');
    fs::path other_disk = root / "disk2";
    fs::create_directories(other_disk);
    write_file(other_disk / "DISK.ARC", archive_bytes({stored_member("A.TXT", second)}));
    write_file(other_disk / "TOVRA.HDR", "\\APP\\ A.TXT\n");
    archive({stored_member("A.TXT", first)});
    list("\\APP\\ A.TXT\n");
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing destination" : "a new destination");
        fs::remove(drive / "APP" / "A.TXT");
        if (existing) write_file(drive / "APP" / "A.TXT", "old");
        HeldRun held(root / "hold", {TOVRA_PATH, "DISK.ARC", "C"}, options(disk), "locked", "A.TXT");
        ASSERT_TRUE(held.reached()) << held.result().out << held.result().err;
        const ino_t inode = fs::exists(drive / "APP" / "A.TXT") ? [&] {
            struct stat info;
            stat((drive / "APP" / "A.TXT").c_str(), &info);
            return info.st_ino;
        }()
                                                                  : 0;
        ProcessResult second_result;
        std::atomic<bool> second_done{false};
        std::thread other([&] {
            second_result = run_process({TOVRA_PATH, "DISK.ARC", "C"}, options(other_disk));
            second_done = true;
        });
        // The second run either waits for the lock or, without one, ends.
        while (!second_done && !someone_waits_for_lock_on(inode)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(second_done.load()) << "the second run did not wait for the first";
        const ProcessResult& r = held.result();
        other.join();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(second_result.status, 1) << second_result.err;
        EXPECT_EQ(r.err, std::string(25, '.'));
        EXPECT_EQ(second_result.err, std::string(49, '.'));
        std::string written = read_file(drive / "APP" / "A.TXT");
        EXPECT_TRUE(written == second) << written.size() << " bytes, " << written.substr(0, 1) << " to "
                                       << written.substr(written.size() - 1);
        fs::remove(root / "hold");
    }
}

// A folder moved out of the drive after the program walked to it, and
// before it made or opened its file there: nothing may be made, emptied or
// written outside, and the file is reported as not creatable.
TEST_F(HostWall, FolderMovedOutDuringAWalkReceivesNothing) {
    struct Case {
        const char* what;
        bool installer;
        bool existing;  // the destination file exists already
    };
    const Case cases[] = {
        {"installer, a new file", true, false},
        {"installer, an existing file", true, true},
        {"utility, a new folder", false, false},
    };
    archive({stored_member("A.TXT", "new")});
    list("\\APP\\ A.TXT\n");
    write_file(disk / "VOMBEL.LST", "\\APP\\NEW\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(outside / "APP");
        fs::create_directories(drive / "APP");
        if (c.existing) write_file(drive / "APP" / "A.TXT", "the user's");
        std::vector<std::string> argv = c.installer ? std::vector<std::string>{TOVRA_PATH, "DISK.ARC", "C"}
                                                    : std::vector<std::string>{VOMBEL_PATH, "C"};
        HeldRun run(root / "hold", argv, options(disk), "walked", c.installer ? "A.TXT" : "NEW");
        ASSERT_TRUE(run.reached()) << run.result().out << run.result().err;
        fs::rename(drive / "APP", outside / "APP");
        const ProcessResult& r = run.result();
        // The installer's run ends with 2 after an entry it could not open.
        EXPECT_EQ(r.status, c.installer ? 2 : 1);
        if (c.installer) {
            EXPECT_EQ(r.out, announcement() + writing("A.TXT", "\\APP\\") + NOT_FOUND);
            EXPECT_EQ(r.err, "Can't open 'C:\\APP\\A.TXT'\n");
            if (c.existing) {
                EXPECT_EQ(read_file(outside / "APP" / "A.TXT"), "the user's");
            } else {
                EXPECT_FALSE(fs::exists(outside / "APP" / "A.TXT"));
            }
        } else {
            EXPECT_NE(r.out.find("C:\\APP\\NEW           | impossible to create this sub-directory\n"),
                      std::string::npos)
                << r.out;
            EXPECT_FALSE(fs::exists(outside / "APP" / "NEW"));
        }
        fs::remove(root / "hold");
    }
}

}  // namespace
