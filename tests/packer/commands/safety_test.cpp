// tovrapak against what shares its folders: outputs that are not its own
// files, signals at every step, what a killed run leaves, an archive cut
// while it is read, and a header that claims more than the archive holds.
//
// Steps are reached through the packer's test seam (packer/host_files.h):
// tovrapak_hooked runs a shell hook at every step, and the hook of a run
// started with a step stops it there the first time, waiting on a FIFO while
// the test signals it, changes its files or starts another run, so no case
// depends on timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "noise.h"
#include "packer/archive/archive_io.h"

namespace fs = std::filesystem;

namespace {

// A tovrapak run started in the background, its output kept in files.
struct Started {
    pid_t pid = -1;
    fs::path out, err;
};

// How a run ended: an exit status, or the signal that ended it.
struct Ending {
    bool signalled = false;
    int code = -1;  // exit status, or signal number
    std::string out, err;
};

class Safety : public ::testing::Test {
protected:
    void SetUp() override {
        // On a disk-backed folder: a reservation the old code made (4 GiB)
        // then costs no memory.
        char name[] = "/tmp/tovrapak-safety-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        src = root / "src";
        disk = root / "disk";
        out = root / "out";
        fs::create_directories(src);
        fs::create_directories(disk);
        fifo = root / "hook.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        write_file(src / "A.TXT", text_of(3000, 'a'));
        write_file(src / "B.TXT", text_of(5000, 'b'));
        write_file(src / "C.BIN", noise(70000, 3));
    }
    void TearDown() override {
        // A case that failed may leave a run stopped at its step; only runs
        // not yet reaped are listed.
        for (pid_t pid : started_) {
            if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    static std::string text_of(size_t size, char seed) {
        std::string t;
        for (size_t i = 0; t.size() < size; ++i) t += std::string("line ") + seed + std::to_string(i) + "\n";
        t.resize(size);
        return t;
    }

    // Starts tovrapak; with `step`, tovrapak_hooked, which stops there the
    // first time: the hook says the step on the FIFO and then waits for the
    // FIFO's end, as cat, so that it dies with the run.
    Started start(const std::vector<std::string>& args, const std::string& step = "") {
        static int serial = 0;
        Started run;
        run.out = root / ("out-" + std::to_string(++serial) + ".txt");
        run.err = root / ("err-" + std::to_string(serial) + ".txt");
        const std::string once = (root / ("hook-" + std::to_string(serial) + ".done")).string();
        const std::string hook = "[ \"$1\" = '" + step + "' ] && mkdir '" + once +
                                 "' 2>/dev/null || exit 0; echo \"$1\" > '" + fifo.string() + "'; exec cat '" +
                                 fifo.string() + "' > /dev/null";
        const char* program = step.empty() ? TOVRAPAK_PATH : TOVRAPAK_HOOKED_PATH;
        pid_t pid = fork();
        if (pid == 0) {
            // Every signal as a fresh process has it; no core files.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int s = 1; s <= SIGRTMAX; ++s) signal(s, SIG_DFL);
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            int o = open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            if (chdir(root.c_str()) != 0) _exit(126);
            if (step.empty()) {
                unsetenv("TOVRAPAK_HOOK");
            } else {
                setenv("TOVRAPAK_HOOK", hook.c_str(), 1);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(127);
        }
        run.pid = pid;
        started_.push_back(pid);
        return run;
    }

    // Waits until the run reports the step on the FIFO; false when it ended
    // (or 30 seconds passed) without reaching it.
    bool reached(const Started& run, const std::string& step) {
        int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        std::string said;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            char buffer[64];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                said.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (!alive(run)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
        return said == step + "\n";
    }

    // Lets a stopped run go on; returns once it has been told, or has ended.
    void release(const Started& run) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (alive(run) && std::chrono::steady_clock::now() < deadline) {
            int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool alive(const Started& run) {
        // Not reaped here: a zombie still answers kill(pid, 0), so look at
        // its state instead.
        std::string stat = read_file("/proc/" + std::to_string(run.pid) + "/stat");
        size_t close_paren = stat.rfind(')');
        return close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] != 'Z';
    }

    Ending finish(const Started& run) {
        Ending ending;
        int status = 0;
        waitpid(run.pid, &status, 0);
        // Reaped: the number may now be another process's.
        started_.erase(std::remove(started_.begin(), started_.end(), run.pid), started_.end());
        ending.signalled = WIFSIGNALED(status);
        ending.code = ending.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        ending.out = read_file(run.out);
        ending.err = read_file(run.err);
        return ending;
    }

    Ending pak(const std::vector<std::string>& args) { return finish(start(args)); }

    // The packer's temporary files (and the old code's) in a folder.
    static std::vector<std::string> temporaries(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.find(".tovrapak-") != std::string::npos || name.find(".tmp-") != std::string::npos) {
                found.push_back(name);
            }
        }
        return found;
    }

    std::vector<std::string> create_args(const std::string& archive = "disk/DISK.ARC",
                                         const std::string& hdr = "disk/TOVRA.HDR") {
        return {"create", "--hdr", hdr, archive, "--dir", "\\APP\\", "src/A.TXT", "src/B.TXT", "src/C.BIN"};
    }

    // A good pair from an earlier run, with one member only, so that a mix
    // of old and new is told apart.
    void old_pair() {
        Ending e = pak({"create", "--hdr", "disk/TOVRA.HDR", "disk/DISK.ARC", "src/A.TXT"});
        ASSERT_EQ(e.code, 0) << e.err;
        old_archive = read_file(disk / "DISK.ARC");
        old_list = read_file(disk / "TOVRA.HDR");
    }

    fs::path root, src, disk, out, fifo;
    std::string old_archive, old_list;

private:
    std::vector<pid_t> started_;
};

// ---------------------------------------------------------------------------
// What create replaces
// ---------------------------------------------------------------------------

TEST_F(Safety, CreateReplacesOnlyItsOwnRegularFiles) {
    // Each case plants one existing entry as ARCHIVE (disk/DISK.ARC) or as
    // --hdr (disk/TOVRA.HDR); `refused` names the message, or is null when
    // the entry is replaced by a regular file, never written through.
    struct Case {
        const char* what;
        const char* entry;  // DISK.ARC or TOVRA.HDR
        std::function<void(const fs::path&)> plant;
        const char* refused;
        bool force = false;
    };
    const fs::path elsewhere = root / "elsewhere.txt";
    auto fifo_at = [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); };
    auto socket_at = [](const fs::path& p) {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(p.string().size(), sizeof address.sun_path);
        strcpy(address.sun_path, p.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(s);
    };
    // A device node of /dev/null's numbers, here rather than /dev/null
    // itself, so that a faulty packer cannot replace the system's.
    auto null_device_at = [](const fs::path& p) { ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); };
    auto text_at = [](const fs::path& p) { write_file(p, "my own notes, not an archive\n"); };
    const Case cases[] = {
        {"FIFO as the archive", "DISK.ARC", fifo_at, "is a FIFO, not a regular file"},
        {"FIFO as the list", "TOVRA.HDR", fifo_at, "is a FIFO, not a regular file"},
        {"socket as the archive", "DISK.ARC", socket_at, "is a socket, not a regular file"},
        {"device as the list (as root)", "TOVRA.HDR", null_device_at, "is a device, not a regular file"},
        {"device as the archive, even with --force", "DISK.ARC", null_device_at, "is a device", true},
        {"link to a FIFO", "DISK.ARC",
         [&](const fs::path& p) {
             fifo_at(root / "a.fifo");
             fs::create_symlink(root / "a.fifo", p);
         },
         "is a symbolic link to what is a FIFO"},
        {"dangling link", "TOVRA.HDR", [&](const fs::path& p) { fs::create_symlink(root / "nowhere", p); },
         "is a symbolic link that leads nowhere"},
        {"a text file as the archive", "DISK.ARC", text_at, "is not an archive of this format"},
        {"an empty file as the archive", "DISK.ARC", [](const fs::path& p) { write_file(p, ""); },
         "is not an archive of this format"},
        {"a text file as the list", "TOVRA.HDR", text_at, "its entries do not name members of"},
        {"another archive's list", "TOVRA.HDR", [](const fs::path& p) { write_file(p, "\\ OTHER.TXT\r\n"); },
         "its entries do not name members of"},
        {"a text file as the archive, with --force", "DISK.ARC", text_at, nullptr, true},
        {"a text file as the list, with --force", "TOVRA.HDR", text_at, nullptr, true},
        {"link to a regular file", "DISK.ARC",
         [&](const fs::path& p) {
             write_file(elsewhere, old_archive);
             fs::create_symlink(elsewhere, p);
         },
         nullptr},
        {"hard link", "TOVRA.HDR",
         [&](const fs::path& p) {
             write_file(elsewhere, old_list);
             fs::create_hard_link(elsewhere, p);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(disk);
        fs::create_directories(disk);
        std::error_code ignored;
        fs::remove(elsewhere, ignored);
        fs::remove(root / "a.fifo", ignored);
        old_pair();
        const fs::path entry = disk / c.entry;
        fs::remove(entry);
        c.plant(entry);
        struct stat before;
        ASSERT_EQ(lstat(entry.c_str(), &before), 0);
        const std::string elsewhere_before = fs::exists(elsewhere) ? read_file(elsewhere) : "";

        std::vector<std::string> args = create_args();
        if (c.force) args.insert(args.begin() + 1, "--force");
        Ending e = pak(args);
        EXPECT_FALSE(e.signalled);
        struct stat after;
        ASSERT_EQ(lstat(entry.c_str(), &after), 0);
        if (c.refused != nullptr) {
            EXPECT_EQ(e.code, 1) << e.err;
            EXPECT_NE(e.err.find(c.refused), std::string::npos) << e.err;
            EXPECT_NE(e.err.find("DISK.ARC: not written"), std::string::npos) << e.err;
            EXPECT_EQ(after.st_ino, before.st_ino) << "the entry was replaced";
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_EQ(e.code, 0) << e.err;
            EXPECT_TRUE(S_ISREG(after.st_mode)) << "replaced by a regular file";
            EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
            Ending t = pak({"test", "--hdr", "disk/TOVRA.HDR", "disk/DISK.ARC"});
            EXPECT_EQ(t.code, 0) << t.err;
        }
        // A link's target and a hard link's other name keep their bytes.
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(read_file(elsewhere), elsewhere_before);
        }
        EXPECT_EQ(temporaries(disk), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Signals
// ---------------------------------------------------------------------------

// One signal of each kind at each step of create and extract: the run ends
// by that signal, leaves no temporary file, and create leaves the old pair
// or the new one whole.
TEST_F(Safety, SignalsAtEveryStepCleanUp) {
    const int kinds[] = {SIGTERM, SIGQUIT, SIGSEGV, SIGBUS, SIGRTMIN};
    struct Step {
        const char* name;
        bool extract;
        bool new_pair;  // create: the signal is held back until both are in place
    };
    const Step steps[] = {
        {"create-opened", false, false}, {"create-written", false, false},  {"create-finished", false, false},
        {"create-renamed", false, true}, {"extract-reserved", true, false}, {"extract-decoded", true, false},
    };
    for (const Step& step : steps) {
        for (int signal_number : kinds) {
            SCOPED_TRACE(std::string(step.name) + " " + strsignal(signal_number));
            fs::remove_all(disk);
            fs::create_directories(disk);
            fs::remove_all(out);
            old_pair();
            std::string new_archive;
            if (step.extract) {
                Ending e = pak(create_args("disk/NEW.ARC", "disk/NEW.HDR"));
                ASSERT_EQ(e.code, 0) << e.err;
            }
            Started run = start(
                step.extract ? std::vector<std::string>{"extract", "disk/NEW.ARC", "out"} : create_args(), step.name);
            ASSERT_TRUE(reached(run, step.name)) << read_file(run.err);
            kill(run.pid, signal_number);
            release(run);  // held back at create-renamed: the run goes on to the end
            Ending e = finish(run);
            EXPECT_TRUE(e.signalled && e.code == signal_number) << "ended by " << e.code << ": " << e.err;
            EXPECT_EQ(temporaries(disk), std::vector<std::string>{});
            if (step.extract) {
                EXPECT_EQ(temporaries(out), std::vector<std::string>{});
                EXPECT_FALSE(fs::exists(out / "A.TXT")) << "the member being written when the signal came";
            } else if (step.new_pair) {
                Ending t = pak({"test", "--hdr", "disk/TOVRA.HDR", "disk/DISK.ARC"});
                EXPECT_EQ(t.code, 0) << t.err;
                EXPECT_NE(read_file(disk / "DISK.ARC"), old_archive);
            } else {
                EXPECT_EQ(read_file(disk / "DISK.ARC"), old_archive);
                EXPECT_EQ(read_file(disk / "TOVRA.HDR"), old_list);
            }
        }
    }
}

// Every signal whose default action ends a process, found by letting a
// child take each with its default action: the packer handles it (removes
// its temporary files and ends by it), or, SIGXFSZ alone, ignores it (a
// write past the file-size limit is an error it reports).
TEST_F(Safety, EverySignalThatWouldEndTheRunIsHandled) {
    std::vector<int> ending;
    for (int s = 1; s <= SIGRTMAX; ++s) {
        if (s == SIGKILL || (s > 31 && s < SIGRTMIN)) continue;  // uncatchable; the C library's own
        pid_t child = fork();
        if (child == 0) {
            signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            raise(s);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else if (WIFSIGNALED(status)) {
            ending.push_back(s);
        }
    }
    ASSERT_FALSE(ending.empty());
    old_pair();
    for (int s : ending) {
        SCOPED_TRACE(strsignal(s));
        Started run = start(create_args(), "create-written");
        ASSERT_TRUE(reached(run, "create-written")) << read_file(run.err);
        kill(run.pid, s);
        release(run);
        Ending e = finish(run);
        if (s == SIGXFSZ) {
            EXPECT_FALSE(e.signalled) << e.err;
            EXPECT_EQ(e.code, 0) << e.err;
            old_pair();
        } else {
            EXPECT_TRUE(e.signalled && e.code == s) << "ended by " << e.code << ": " << e.err;
            EXPECT_EQ(read_file(disk / "DISK.ARC"), old_archive);
        }
        EXPECT_EQ(temporaries(disk), std::vector<std::string>{});
    }
}

// SIGKILL cannot be caught: the next run in the folder removes what it left,
// but never the temporary file of a run still alive.
TEST_F(Safety, KilledRunsLeftoversGoLiveRunsStay) {
    old_pair();
    Ending e = pak(create_args("disk/NEW.ARC", "disk/NEW.HDR"));
    ASSERT_EQ(e.code, 0) << e.err;
    struct Case {
        const char* step;
        std::vector<std::string> killed, next;
        fs::path folder;
    };
    const Case cases[] = {
        {"create-written", create_args(), create_args("disk/OTHER.ARC", "disk/OTHER.HDR"), disk},
        {"extract-reserved", {"extract", "disk/NEW.ARC", "out"}, {"extract", "--force", "disk/NEW.ARC", "out"}, out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        Started run = start(c.killed, c.step);
        ASSERT_TRUE(reached(run, c.step)) << read_file(run.err);
        kill(run.pid, SIGKILL);
        finish(run);
        ASSERT_NE(temporaries(c.folder), std::vector<std::string>{}) << "SIGKILL leaves them";
        Ending next = pak(c.next);
        EXPECT_EQ(next.code, 0) << next.err;
        EXPECT_EQ(temporaries(c.folder), std::vector<std::string>{});
    }

    // A run stopped while it holds its temporary files, and another run in
    // the same folder meanwhile.
    Started live = start(create_args(), "create-opened");
    ASSERT_TRUE(reached(live, "create-opened")) << read_file(live.err);
    std::vector<std::string> held = temporaries(disk);
    ASSERT_EQ(held.size(), 2u);
    Ending other = pak(create_args("disk/OTHER.ARC", "disk/OTHER.HDR"));
    EXPECT_EQ(other.code, 0) << other.err;
    EXPECT_EQ(temporaries(disk), held) << "a live run's files were removed";
    release(live);
    Ending done = finish(live);
    EXPECT_EQ(done.code, 0) << done.err;
    Ending t = pak({"test", "--hdr", "disk/TOVRA.HDR", "disk/DISK.ARC"});
    EXPECT_EQ(t.code, 0) << t.err;
}

// ---------------------------------------------------------------------------
// The pair: a list and an archive of one run
// ---------------------------------------------------------------------------

TEST_F(Safety, TestHdrReportsAMixedPair) {
    ASSERT_EQ(pak(create_args()).code, 0);
    ASSERT_EQ(pak({"create", "--hdr", "disk/ONE.HDR", "disk/ONE.ARC", "src/A.TXT"}).code, 0);
    struct Case {
        const char* list;
        const char* archive;
        const char* message;  // null: a good pair
    };
    const Case cases[] = {
        {"disk/TOVRA.HDR", "disk/DISK.ARC", nullptr},
        {"disk/ONE.HDR", "disk/ONE.ARC", nullptr},
        // A new list beside the old archive: entries with no member.
        {"disk/TOVRA.HDR", "disk/ONE.ARC", "disk/TOVRA.HDR: entry 2: no member 'B.TXT' in disk/ONE.ARC"},
        // An old list beside the new archive: members no entry names.
        {"disk/ONE.HDR", "disk/DISK.ARC", "disk/DISK.ARC: member 'C.BIN': no entry of disk/ONE.HDR names it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + c.archive);
        Ending e = pak({"test", "--hdr", c.list, c.archive});
        if (c.message == nullptr) {
            EXPECT_EQ(e.code, 0) << e.err;
            EXPECT_EQ(e.err, "");
        } else {
            EXPECT_EQ(e.code, 1) << e.err;
            EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
            EXPECT_NE(e.out.find("list and archive do not match"), std::string::npos) << e.out;
        }
    }
}

// ---------------------------------------------------------------------------
// Reading an archive that changes, or claims more than it holds
// ---------------------------------------------------------------------------

TEST_F(Safety, ArchiveCutWhileReadIsReported) {
    // Large enough that most of it lies beyond the cut.
    write_file(src / "BIG.BIN", noise(3 << 20, 9));
    ASSERT_EQ(pak({"create", "-0", "disk/BIG.ARC", "src/BIG.BIN"}).code, 0);
    struct Case {
        std::vector<std::string> args;
        const char* step;
    };
    const Case cases[] = {
        {{"test", "disk/BIG.ARC"}, "test-listed"},
        {{"extract", "disk/BIG.ARC", "out"}, "extract-reserved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string whole = read_file(disk / "BIG.ARC");
        Started run = start(c.args, c.step);
        ASSERT_TRUE(reached(run, c.step)) << read_file(run.err);
        ASSERT_EQ(truncate((disk / "BIG.ARC").c_str(), 4096), 0);
        release(run);
        Ending e = finish(run);
        EXPECT_FALSE(e.signalled) << "ended by signal " << e.code;
        EXPECT_EQ(e.code, 1) << e.err;
        EXPECT_NE(e.err.find("the archive changed while it was read"), std::string::npos) << e.err;
        if (fs::exists(out)) {
            EXPECT_EQ(temporaries(out), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(out / "BIG.BIN"));
        }
        write_file(disk / "BIG.ARC", whole);
    }
}

TEST_F(Safety, ReservationIsBoundedByTheArchive) {
    // 42 bytes: one member whose header claims nearly 4 GiB, 15 bytes of
    // data and the closing zero.
    const std::string data = std::string(15, '\xFF');
    struct Case {
        const char* what;
        uint16_t method;
        uint32_t packed, unpacked;
    };
    const Case cases[] = {
        {"compressed", 1, 15, 0xFFFFFFFFu},
        {"stored, its data cut short", 0, 0xFFFFFFF0u, 0xFFFFFFF0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = packer::member_header("A.BIN", c.method, c.packed, c.unpacked, 0);
        bytes.insert(bytes.end(), data.begin(), data.end());
        packer::append_end(&bytes);
        write_file(disk / "TINY.ARC", std::string(bytes.begin(), bytes.end()));
        const uint64_t archive_size = fs::file_size(disk / "TINY.ARC");
        fs::remove_all(out);
        Started run = start({"extract", "disk/TINY.ARC", "out"}, "extract-reserved");
        ASSERT_TRUE(reached(run, "extract-reserved")) << read_file(run.err);
        std::vector<std::string> made = temporaries(out);
        ASSERT_EQ(made.size(), 1u);
        struct stat info;
        ASSERT_EQ(stat((out / made[0]).c_str(), &info), 0);
        EXPECT_LE(static_cast<uint64_t>(info.st_size), archive_size);
        EXPECT_LE(static_cast<uint64_t>(info.st_blocks) * 512, archive_size + 65536) << "blocks reserved";
        release(run);
        Ending e = finish(run);
        EXPECT_EQ(e.code, 1) << e.err;
        EXPECT_NE(e.err.find("A.BIN"), std::string::npos) << e.err;
        EXPECT_EQ(temporaries(out), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Names that would drive the terminal
// ---------------------------------------------------------------------------

TEST_F(Safety, NamesAreShownEscaped) {
    // ESC [ 2 J (clear the screen), the C1 control CSI (0x9B), UTF-8 bytes.
    const std::string hostile[] = {"\x1B[2JX.TXT",
                                   "\x9B"
                                   "2JY.TXT",
                                   "caf\xC3\xA9.TXT"};
    const char* escaped[] = {"\\x1B[2JX.TXT",
                             "\\x9B"
                             "2JY.TXT",
                             "caf\\xC3\\xA9.TXT"};
    std::vector<uint8_t> bytes;
    for (const std::string& name : hostile) {
        packer::MemberData member = packer::pack_member(name, reinterpret_cast<const uint8_t*>("hi"), 2, 0);
        packer::append_member(&bytes, member);
    }
    packer::append_end(&bytes);
    write_file(disk / "NAMES.ARC", std::string(bytes.begin(), bytes.end()));
    write_file(disk / "NAMES.HDR", "\\ \x9B"
                                   "2JZ.TXT\r\n");
    const std::vector<std::string> commands[] = {
        {"list", "disk/NAMES.ARC"},
        {"test", "-v", "disk/NAMES.ARC"},
        {"test", "-v", "--hdr", "disk/NAMES.HDR", "disk/NAMES.ARC"},
        {"extract", "-v", "disk/NAMES.ARC", "out"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Ending e = pak(args);
        std::string printed = e.out + e.err;
        for (unsigned char c : printed) {
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F))
                << "raw byte " << static_cast<int>(c) << " in " << printed;
        }
        for (const char* name : escaped) EXPECT_NE(printed.find(name), std::string::npos) << name << ": " << printed;
    }
}

}  // namespace
