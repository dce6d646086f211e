// tovrapak disk and verify against a hostile file system: links planted in
// OUTPUT between the steps of a run, SOURCE entries swapped between listing
// and reading, --force aimed at SOURCE, sets that hold links and huge sparse
// files, the user's mtools settings, signals at every step, and names that
// would drive the terminal.
//
// Changes in the middle of a run are made by tovrapak_hooked, the same
// program with its step seam wired to the shell command in TOVRAPAK_HOOK:
// the command runs at each step with the step's name as $1 and tovrapak's
// process id as $2, and the run waits for it. Nothing depends on timing.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_fixture.h"
#include "files.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// True under AddressSanitizer, whose shadow memory no address-space limit
// leaves room for: there the limits are not set.
constexpr bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// A limit of 2 GB of address space, as a user's ulimit -v would set.
const long MEMORY_LIMIT = sanitized() ? -1 : 2000L * 1000 * 1000;

// The disk tests' scratch tree, with a file of the user's (`victim`) and a
// secret outside SOURCE that nothing may write or copy.
class DiskSafety : public DiskFixture {
public:
    fs::path victim, secret;

    DiskSafety() : DiskFixture("/tmp/tovrapak-safety-test-XXXXXX") {}
    void SetUp() override {
        DiskFixture::SetUp();
        victim = root / "victim.conf";
        secret = root / "secret.txt";
        write_file(victim, "precious settings\n");
        write_file(secret, "SECRET-LINE-ONE\r\nSECRET-LINE-TWO\r\n");
    }

    // Two 200,000-byte files: two disks of 360 KB.
    void two_disks() {
        put("ONE.BIN", random_bytes(200000, 1));
        put("TWO.BIN", random_bytes(200000, 2));
    }

    // tovrapak_hooked, running `hook` at every step.
    ProcessResult hooked(std::vector<std::string> args, const std::string& hook, const Environment& env = {}) {
        args.insert(args.begin(), TOVRAPAK_HOOKED_PATH);
        ProcessOptions options;
        options.env = env;
        options.env.push_back({"TOVRAPAK_HOOK", hook});
        return run_process(args, options);
    }
    // A hook that runs `command` at the step `step` only.
    static std::string at(const std::string& step, const std::string& command) {
        return "if [ \"$1\" = '" + step + "' ]; then " + command + "; fi";
    }

    std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        if (!fs::exists(fs::symlink_status(folder))) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether any file below `folder` holds `text`.
    bool anything_holds(const fs::path& folder, const std::string& text) {
        if (!fs::exists(folder)) return false;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// A link or a folder planted in OUTPUT while the set is made is never
// written through, and the run reports it instead of leaving half a set.
TEST_F(DiskSafety, LinksPlantedInOutputBetweenSteps) {
    two_disks();
    fs::create_directories(root / "elsewhere");
    std::string out = output.string(), target = victim.string(), elsewhere = (root / "elsewhere").string();
    struct Case {
        const char* what;
        std::string hook;
        std::vector<std::string> left;  // OUTPUT afterwards
    };
    std::vector<Case> cases = {
        {"a link as DISK2, made after disk 1",
         at("disk 1 image", "ln -s " + elsewhere + " " + out + "/DISK2"),
         {"DISK2"}},
        {"DISK2 with INSTALL.BAT a link to a system file, made after disk 1",
         at("disk 1 image", "mkdir " + out + "/DISK2 && ln -s " + target + " " + out + "/DISK2/INSTALL.BAT"),
         {"DISK2"}},
        {"DISK1.IMG a link to a system file, made before the image",
         at("disk 1 files", "ln -s " + target + " " + out + "/DISK1.IMG"),
         {"DISK1.IMG"}},
        {"DISK2.IMG a link to a system file, made at the end",
         at("commit", "ln -s " + target + " " + out + "/DISK2.IMG"),
         {"DISK2.IMG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        ProcessResult run = hooked(disk_args(), c.hook);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("appeared meanwhile"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(victim), "precious settings\n");
        EXPECT_TRUE(entries(root / "elsewhere").empty());
        // Nothing of the set is left: not disk 1, not the staging folder.
        EXPECT_EQ(entries(output), c.left);
    }
}

TEST_F(DiskSafety, OutputThatIsALinkIsRefused) {
    put("A.TXT", "a");
    fs::create_directories(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", output);
    ProcessResult run = pak(disk_args());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a symbolic link, not followed"), std::string::npos) << run.err;
    EXPECT_TRUE(entries(root / "elsewhere").empty());
}

// An entry of SOURCE swapped after the listing is refused, never read: no
// byte of a file outside SOURCE reaches the set, and a FIFO does not block.
TEST_F(DiskSafety, SourceEntrySwappedBetweenListingAndReading) {
    std::string src = source.string(), hidden = secret.string();
    fs::create_directories(root / "secrets");
    write_file(root / "secrets" / "KEY.TXT", "SECRET-LINE-KEY\r\n");
    struct Case {
        const char* what;
        std::string hook;
        const char* message;
    };
    std::vector<Case> cases = {
        {"a file swapped for a link to a secret",
         at("listed \\APP\\", "rm " + src + "/A.TXT && ln -s " + hidden + " " + src + "/A.TXT"),
         "A.TXT: cannot read: "},
        {"a file swapped for a FIFO", at("listed \\APP\\", "rm " + src + "/A.TXT && mkfifo " + src + "/A.TXT"),
         "A.TXT: cannot read: is a FIFO"},
        {"a folder swapped for a link to a secret folder",
         at("listed \\APP\\", "rm -r " + src + "/DOC && ln -s " + (root / "secrets").string() + " " + src + "/DOC"),
         "DOC: cannot read: is a symbolic link, not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        fs::remove_all(source);
        put("A.TXT", "plain");
        put("DOC/B.TXT", "plain too");
        ProcessResult run = hooked(disk_args(), c.hook);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(anything_holds(output, "SECRET-LINE"));
    }
}

// --force never removes SOURCE, and OUTPUT may not lie inside SOURCE, however
// the paths are spelt: folders are compared by device and inode.
TEST_F(DiskSafety, ForceNeverReachesSource) {
    struct Case {
        const char* what;
        std::function<void(DiskSafety*)> make;  // sets source and output
        std::vector<std::string> extra;
        const char* message;
    };
    std::vector<Case> cases = {
        {"SOURCE is an earlier set's DISK2",
         [](DiskSafety* t) {
             fs::create_directories(t->root / "out" / "DISK2");
             t->source = t->root / "out" / "DISK2";
         },
         {"--force"},
         "which --force would remove"},
        {"SOURCE lies deep inside DISK1",
         [](DiskSafety* t) {
             fs::create_directories(t->root / "out" / "DISK1" / "work" / "APP");
             t->source = t->root / "out" / "DISK1" / "work" / "APP";
         },
         {"--force"},
         "which --force would remove"},
        {"SOURCE reached through a link into DISK1",
         [](DiskSafety* t) {
             fs::create_directories(t->root / "out" / "DISK1" / "APP");
             fs::create_directory_symlink(t->root / "out" / "DISK1" / "APP", t->root / "alias");
             t->source = t->root / "alias";
         },
         {"--force"},
         "which --force would remove"},
        {"OUTPUT is SOURCE",
         [](DiskSafety* t) { t->output = t->source; },
         {"--force"},
         "OUTPUT must lie outside SOURCE"},
        {"OUTPUT inside SOURCE through a link",
         [](DiskSafety* t) {
             fs::create_directory_symlink(t->source, t->root / "alias");
             t->output = t->root / "alias" / "sub" / "out";
             fs::create_directories(t->source / "sub");
         },
         {},
         "OUTPUT must lie outside SOURCE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "out");
        fs::remove_all(root / "alias");
        source = root / "APP";
        output = root / "out";
        c.make(this);
        put("KEEP.TXT", "the author's only copy");
        ProcessResult run = pak(disk_args(c.extra));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(read_file(source / "KEEP.TXT"), "the author's only copy");
    }
}

// verify reads no link, nothing but regular files, and nothing larger than a
// floppy: a hostile set is a list of problems and status 1, never another
// file's lines or an abort.
TEST_F(DiskSafety, VerifyOnAHostileSet) {
    put("BIG.BIN", random_bytes(200000, 3));
    put("DOC/README.TXT", "readme");
    put("TWO.BIN", random_bytes(200000, 4));
    ASSERT_EQ(pak(disk_args()).status, 0);
    fs::path pristine = root / "pristine";
    fs::copy(output, pristine, fs::copy_options::recursive);
    struct Case {
        const char* what;
        std::function<void(DiskSafety*)> tamper;
        const char* message;
    };
    std::vector<Case> cases = {
        {"TOVRA.HDR a link to a secret",
         [](DiskSafety* t) {
             fs::remove(t->output / "DISK1" / "TOVRA.HDR");
             fs::create_symlink(t->secret, t->output / "DISK1" / "TOVRA.HDR");
         },
         "DISK1: TOVRA.HDR: a symbolic link, not followed"},
        {"a 20 GiB sparse file in a disk",
         [](DiskSafety* t) {
             int fd = open((t->output / "DISK1" / "HUGE.DAT").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, off_t{20} << 30), 0);
             close(fd);
         },
         "DISK1: HUGE.DAT: cannot read: 21474836480 bytes"},
        {"a 20 GiB sparse image", [](DiskSafety* t) { fs::resize_file(t->output / "DISK2.IMG", uintmax_t{20} << 30); },
         "DISK2: DISK2.IMG: 21474836480 bytes, no floppy's size"},
        {"the image a link to the other disk's",
         [](DiskSafety* t) {
             fs::remove(t->output / "DISK2.IMG");
             fs::create_symlink(t->output / "DISK1.IMG", t->output / "DISK2.IMG");
         },
         "DISK2: DISK2.IMG: is a symbolic link, not followed"},
        {"DISK2 a link to DISK1",
         [](DiskSafety* t) {
             fs::remove_all(t->output / "DISK2");
             fs::create_directory_symlink(t->output / "DISK1", t->output / "DISK2");
         },
         "DISK2: a symbolic link, not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        fs::copy(pristine, output, fs::copy_options::recursive);
        c.tamper(this);
        ProcessOptions limited;
        limited.memory_limit = MEMORY_LIMIT;
        ProcessResult checked = pak({"verify", output.string()}, limited);
        EXPECT_EQ(checked.status, 1) << checked.err;
        EXPECT_NE(checked.err.find(c.message), std::string::npos) << checked.err;
        EXPECT_EQ((checked.out + checked.err).find("SECRET-LINE"), std::string::npos);
    }
}

// Inputs are never held whole in memory. Stored, an input far larger than
// any disk is refused from its size; packed, a large input is read in parts
// (zeros pack to almost nothing, so this one fits a disk).
TEST_F(DiskSafety, LargeSparseInputsUnderAMemoryLimit) {
    put("A.TXT", "a");
    struct Case {
        const char* level;
        off_t size;
        long limit;
        int status;
        const char* message;
    };
    const long mb = 1000L * 1000;
    std::vector<Case> cases = {
        {"-0", off_t{3} << 30, 2000 * mb, 1, "HUGE.DAT: too large for a 360 KB disk"},
        {"-1", off_t{640} << 20, 512 * mb, 0, "DISK1: 2 files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        fs::remove_all(output);
        int fd = open((source / "HUGE.DAT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        close(fd);
        std::vector<std::string> args = disk_args();
        args[1] = c.level;
        ProcessOptions limited;
        limited.memory_limit = sanitized() ? -1 : c.limit;
        ProcessResult run = pak(args, limited);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
        EXPECT_EQ(fs::exists(output), c.status == 0);
        if (c.status == 0) {
            EXPECT_EQ(pak({"verify", output.string()}, limited).status, 0);
        }
    }
}

// The user's mtools settings change neither what disk writes nor what verify
// reads.
TEST_F(DiskSafety, UserMtoolsSettingsIgnored) {
    put("A.TXT", "a");
    put("DOC/B.TXT", "b");
    fs::path home = root / "home";
    fs::create_directories(home);
    const std::string lower = "MTOOLS_LOWER_CASE=1\nMTOOLS_NO_VFAT=1\nMTOOLS_SKIP_CHECK=1\n";
    write_file(root / "settings", lower);
    struct Case {
        const char* what;
        Environment env;
        std::string home_settings;  // ~/.mtoolsrc
    };
    std::vector<Case> cases = {
        {"MTOOLS_LOWER_CASE=1 in the environment", {{"MTOOLS_LOWER_CASE", "1"}}, ""},
        {"a hostile ~/.mtoolsrc", {}, lower},
        {"MTOOLSRC naming a hostile file", {{"MTOOLSRC", (root / "settings").string()}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        fs::remove(home / ".mtoolsrc");
        if (!c.home_settings.empty()) write_file(home / ".mtoolsrc", c.home_settings);
        ProcessOptions options;
        options.env = c.env;
        options.env.push_back({"HOME", home.string()});
        ProcessResult made = pak(disk_args(), options);
        ASSERT_EQ(made.status, 0) << made.err;
        ProcessResult checked = pak({"verify", output.string()}, options);
        EXPECT_EQ(checked.status, 0) << checked.err;
        // Read with no settings at all, the image holds the names as made.
        ProcessOptions clean;
        clean.env = {{"HOME", (root / "nowhere").string()}};
        clean.unset = {"MTOOLSRC", "MTOOLS_LOWER_CASE"};
        ProcessResult listing =
            run_process({"/usr/bin/mdir", "-i", (output / "DISK1.IMG").string(), "-b", "::"}, clean);
        EXPECT_NE(listing.out.find("::/INSTALL.BAT"), std::string::npos) << listing.out;
    }
}

// The signals of each kind (one that ends a terminal session, a fault, a
// real-time one) at each step of disk: the run ends by that signal and
// leaves nothing behind, or, once the set is in place, the whole set.
TEST_F(DiskSafety, SignalAtEveryStep) {
    two_disks();
    const std::vector<std::string> steps = {"listed \\APP\\", "disk 1 folder", "disk 1 files", "disk 1 image",
                                            "disk 2 folder",  "disk 2 image",  "commit"};
    for (int signal_number : {SIGHUP, SIGSEGV, SIGRTMIN + 1}) {
        for (const std::string& step : steps) {
            SCOPED_TRACE(step + ", signal " + std::to_string(signal_number));
            fs::remove_all(output);
            ProcessResult run = hooked(disk_args(), at(step, "kill -" + std::to_string(signal_number) + " $2"));
            EXPECT_EQ(run.signal, signal_number) << run.out << run.err;
            EXPECT_FALSE(fs::exists(output)) << testing::PrintToString(entries(output));
        }
        SCOPED_TRACE("committed, signal " + std::to_string(signal_number));
        fs::remove_all(output);
        ProcessResult run = hooked(disk_args(), at("committed", "kill -" + std::to_string(signal_number) + " $2"));
        EXPECT_EQ(run.signal, signal_number);
        EXPECT_EQ(entries(output), (std::vector<std::string>{"DISK1", "DISK1.IMG", "DISK2", "DISK2.IMG"}));
        EXPECT_EQ(pak({"verify", output.string()}).status, 0);
    }
}

// The author's files are removed with the rest of a disk when a signal
// ends the run, up to the most a set may carry; one more is refused.
TEST_F(DiskSafety, SignalWithTheMostExtraFiles) {
    two_disks();
    std::vector<std::string> extras;
    for (int i = 1; i <= 16; ++i) {
        fs::path file = root / "own" / ("NOTE" + std::to_string(i) + ".TXT");
        fs::create_directories(file.parent_path());
        write_file(file, "note " + std::to_string(i));
        extras.push_back(i % 2 ? "--extra" : "--extra1");
        extras.push_back(file.string());
    }
    for (const char* step : {"disk 1 files", "disk 2 files", "disk 2 image"}) {
        SCOPED_TRACE(step);
        fs::remove_all(output);
        ProcessResult run = hooked(disk_args(extras), at(step, "kill -TERM $2"));
        EXPECT_EQ(run.signal, SIGTERM) << run.out << run.err;
        EXPECT_FALSE(fs::exists(output)) << testing::PrintToString(entries(output));
    }
    ASSERT_EQ(pak(disk_args(extras)).status, 0);
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);
    fs::remove_all(output);
    write_file(root / "own" / "NOTE17.TXT", "one too many");
    extras.push_back("--extra");
    extras.push_back((root / "own" / "NOTE17.TXT").string());
    ProcessResult refused = pak(disk_args(extras));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("at most 16 files"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(output));
}

// Every signal whose default action ends the process is handled: the staging
// folder goes, and so does the OUTPUT the run made. An earlier set in an
// OUTPUT that was there stays whole.
TEST_F(DiskSafety, EveryEndingSignalCleansUp) {
    two_disks();
    std::vector<int> ending = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                               SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                               SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) ending.push_back(s);
    for (int signal_number : ending) {
        SCOPED_TRACE(signal_number);
        fs::remove_all(output);
        ProcessResult run = hooked(disk_args(), at("disk 2 folder", "kill -" + std::to_string(signal_number) + " $2"));
        EXPECT_EQ(run.signal, signal_number);
        EXPECT_FALSE(fs::exists(output)) << testing::PrintToString(entries(output));
    }
    // Into an OUTPUT holding an earlier set, with --force.
    ASSERT_EQ(pak(disk_args()).status, 0);
    ProcessResult run = hooked(disk_args({"--force"}), at("disk 2 image", "kill -TERM $2"));
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(entries(output), (std::vector<std::string>{"DISK1", "DISK1.IMG", "DISK2", "DISK2.IMG"}));
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);
}

// verify copies each image's files into a scratch folder in $TMPDIR: a
// signal of each kind while it holds them removes the folder, files and
// all. The hook finds the folder among the run's open descriptors.
TEST_F(DiskSafety, SignalDuringVerifyRemovesItsScratchFolder) {
    two_disks();
    ASSERT_EQ(pak(disk_args()).status, 0);
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    const fs::path found = root / "scratch.txt";
    for (int signal_number : {SIGHUP, SIGSEGV, SIGRTMIN + 1}) {
        SCOPED_TRACE(signal_number);
        fs::remove(found);
        ProcessResult run = hooked({"verify", output.string()},
                                   at("verify 2 image", "for f in /proc/$2/fd/*; do readlink $f; done | grep '^" +
                                                            tmp.string() + "/.tovrapak-verify-' > " + found.string() +
                                                            "; kill -" + std::to_string(signal_number) + " $2"),
                                   {{"TMPDIR", tmp.string()}});
        EXPECT_EQ(run.signal, signal_number) << run.out << run.err;
        EXPECT_NE(read_file(found).find(tmp.string() + "/.tovrapak-verify-"), std::string::npos)
            << "no scratch folder open: " << read_file(found);
        EXPECT_EQ(entries(tmp), std::vector<std::string>{}) << "left in $TMPDIR";
    }
}

// A verify killed by SIGKILL leaves its scratch folder, the image's files
// in it; the next verify removes it, but not one a live run holds the lock
// of, nor one of another name. A $TMPDIR that is no path from the root is
// not used: the folder goes to /tmp then.
TEST_F(DiskSafety, ScratchFolderOfAKilledVerify) {
    two_disks();
    ASSERT_EQ(pak(disk_args()).status, 0);
    const fs::path tmp = root / "tmp";
    fs::create_directories(tmp);
    const Environment in_tmp = {{"TMPDIR", tmp.string()}};
    // The hook's own child outlives the run, holding every descriptor the
    // run let it inherit (mtools is given the scratch folder's): the lock
    // must not be among them.
    fs::path survivor = root / "survivor.pid";
    ProcessResult killed = hooked({"verify", output.string()},
                                  at("verify 1 image", "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " +
                                                           survivor.string() + "; kill -KILL $2"),
                                  in_tmp);
    ASSERT_EQ(killed.signal, SIGKILL);
    struct Survivor {
        pid_t pid;
        ~Survivor() {
            if (pid > 0) kill(pid, SIGKILL);
        }
    } still_alive{static_cast<pid_t>(std::stol("0" + read_file(survivor)))};
    ASSERT_GT(still_alive.pid, 0);
    std::vector<std::string> left = entries(tmp);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".tovrapak-verify-", 0), 0u) << left[0];
    EXPECT_TRUE(fs::exists(tmp / left[0] / "files" / "INSTALL.BAT"));

    fs::path live = tmp / ".tovrapak-verify-LiveRun1";
    fs::path other = tmp / ".tovrapak-verify-notours";  // nine characters after the prefix
    fs::create_directories(live);
    fs::create_directories(other);
    int lock = open(live.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ProcessOptions options;
    options.env = in_tmp;
    ProcessResult next = pak({"verify", output.string()}, options);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(entries(tmp), (std::vector<std::string>{".tovrapak-verify-LiveRun1", ".tovrapak-verify-notours"}));
    close(lock);

    // Unlocked now, it goes with the next run; a relative $TMPDIR is not
    // looked at.
    options.env = {{"TMPDIR", "tmp"}};
    options.directory = root.string();
    EXPECT_EQ(pak({"verify", output.string()}, options).status, 0);
    EXPECT_EQ(entries(tmp), (std::vector<std::string>{".tovrapak-verify-LiveRun1", ".tovrapak-verify-notours"}));
    options.env = in_tmp;
    EXPECT_EQ(pak({"verify", output.string()}, options).status, 0);
    EXPECT_EQ(entries(tmp), (std::vector<std::string>{".tovrapak-verify-notours"}));
}

// A set of several pairs: a signal while its pair folders are written, or
// while verify holds the image's pair folder in its scratch folder, leaves
// neither behind.
TEST_F(DiskSafety, SignalsWithPairFolders) {
    put("A/README.TXT", "first");
    put("B/README.TXT", "second");
    for (const char* step : {"disk 1 files", "disk 1 image"}) {
        SCOPED_TRACE(step);
        fs::remove_all(output);
        ProcessResult run = hooked(disk_args(), at(step, "kill -TERM $2"));
        EXPECT_EQ(run.signal, SIGTERM) << run.out << run.err;
        EXPECT_FALSE(fs::exists(output)) << testing::PrintToString(entries(output));
    }
    ASSERT_EQ(pak(disk_args()).status, 0);
    ASSERT_TRUE(fs::exists(output / "DISK1" / "PAIR2" / "APP.ARC"));
    const fs::path found = root / "scratch.txt", held = root / "held.txt";
    ProcessResult run =
        hooked({"verify", output.string()},
               at("verify 1 image", "s=$(for f in /proc/$2/fd/*; do readlink $f; done | grep "
                                    "'/\\.tovrapak-verify-[^/]*$' | head -n 1); echo $s > " +
                                        found.string() + "; ls $s/files/PAIR2 > " + held.string() + "; kill -TERM $2"));
    EXPECT_EQ(run.signal, SIGTERM) << run.out << run.err;
    EXPECT_EQ(read_file(held), "APP.ARC\nTOVRA.HDR\nVOMBEL.LST\n");
    std::string scratch = read_file(found);
    while (!scratch.empty() && scratch.back() == '\n') scratch.pop_back();
    ASSERT_NE(scratch.find("/.tovrapak-verify-"), std::string::npos) << "no scratch folder open: " << scratch;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch))) << scratch << " was left";
}

// SIGKILL cannot be caught: what it leaves is removed by the next run in
// that OUTPUT, unless a live run holds its lock.
TEST_F(DiskSafety, LeftoversOfAKilledRun) {
    two_disks();
    // The hook's own child outlives the run, holding every descriptor the
    // run let it inherit: the lock must not be among them.
    fs::path survivor = root / "survivor.pid";
    ProcessResult killed = hooked(disk_args(), at("disk 2 files", "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > " +
                                                                      survivor.string() + "; kill -KILL $2"));
    ASSERT_EQ(killed.signal, SIGKILL);
    std::vector<std::string> left = entries(output);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".tovrapak-disk-", 0), 0u) << left[0];
    struct Survivor {
        pid_t pid;
        ~Survivor() {
            if (pid > 0) kill(pid, SIGKILL);
        }
    } still_alive{static_cast<pid_t>(std::stol("0" + read_file(survivor)))};
    ASSERT_GT(still_alive.pid, 0);

    // A staging folder another live run holds the lock of stays.
    fs::path live = output / ".tovrapak-disk-LiveRun1";
    fs::create_directories(live);
    int lock = open(live.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ProcessResult next = pak(disk_args());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(entries(output),
              (std::vector<std::string>{".tovrapak-disk-LiveRun1", "DISK1", "DISK1.IMG", "DISK2", "DISK2.IMG"}));
    close(lock);
}

// Control bytes and bytes beyond ASCII in names reach the terminal escaped.
TEST_F(DiskSafety, NamesPrintedEscaped) {
    struct Case {
        const char* what;
        std::function<void(DiskSafety*)> make;
        std::vector<std::string> args;  // "" stands for the usual disk command
        const char* shown;
    };
    std::vector<Case> cases = {
        {"an escape sequence in a SOURCE name", [](DiskSafety* t) { t->put("\x1b[2J.TXT", "x"); }, {}, "\\x1B[2J.TXT"},
        {"a C1 byte in a SOURCE folder's name",
         [](DiskSafety* t) {
             t->put("D\xc2\x9b"
                    "31m/A.TXT",
                    "x");
         },
         {},
         "D\\xC2\\x9B31m"},
        {"an escape sequence in a file of a set",
         [](DiskSafety* t) {
             t->put("A.TXT", "a");
             ASSERT_EQ(t->pak(t->disk_args()).status, 0);
             write_file(t->output / "DISK1" / "\x1b]0;owned\x07", "x");
         },
         {"verify"},
         "\\x1B]0;owned\\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        fs::remove_all(source);
        fs::create_directories(source);
        c.make(this);
        std::vector<std::string> args =
            c.args.empty() ? disk_args() : std::vector<std::string>{"verify", output.string()};
        ProcessResult run = pak(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
        for (unsigned char byte : run.out + run.err) {
            ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << "raw byte " << int{byte} << " in " << run.err;
        }
    }
}

}  // namespace
