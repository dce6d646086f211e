// INSTALL.BAT as tovrapak disk writes it, run by a model of COMMAND.COM's
// batch reading: a line at a time, reopened by offset from the disk in the
// drive, so that a disk swap at a PAUSE goes on at the old offset in the new
// disk's file. The batch file is reopened by the path it was found at (the
// root), whatever directory a CD made current. The programs are stand-ins
// that record which disk and pair folder they ran in and end with a chosen
// status. The emulator groups (tests/dos16) run
// the same sets on DOSBox and FreeDOS; this runs in every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "files.h"
#include "packer/diskset/install_batch.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line + " ") {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// COMMAND.COM's batch reading, as far as INSTALL.BAT uses it.
class BatchRun {
public:
    fs::path drive;                  // the current directory: the disk in the drive
    fs::path batch_folder;           // where INSTALL.BAT is read; "" = drive
    std::function<void()> at_pause;  // swaps the disk, or not
    std::map<std::string, int>
        exit;  // "TOVRA", or "TOVRA DISK1.ID PAIR2" as `ran` names a run -> its status (1 by default)
    std::vector<std::string> shown;  // ECHO lines and programs' runs
    std::vector<std::string> ran;    // "TOVRA DISK2.ID" ...: a program and the tag of the disk it ran on
    int pauses = 0;

    void start(const std::string& command_line) {
        args_ = words_of(command_line);
        offset_ = 0;
        for (int steps = 0; steps < 5000; ++steps) {
            std::string line;
            if (!next_line(&line)) return;
            // COMMAND.COM reads no more of a line.
            EXPECT_LE(substitute(line).size(), 127u) << line;
            execute(substitute(line));
        }
        ADD_FAILURE() << "the batch did not end";
    }

    // The batch ended in the root, where it began.
    const std::string& folder() const { return folder_; }

private:
    std::vector<std::string> args_;
    size_t offset_ = 0;
    int errorlevel_ = 0;
    std::string folder_;  // the current directory below the drive's root, "" for the root

    std::string batch() const { return read_file((batch_folder.empty() ? drive : batch_folder) / "INSTALL.BAT"); }

    bool next_line(std::string* line) {
        std::string text = batch();
        if (offset_ >= text.size()) {
            EXPECT_EQ(folder_, "") << "the batch ended away from the root";
            return false;
        }
        size_t end = text.find('\n', offset_);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(offset_, end - offset_);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        offset_ = end + 1;
        return true;
    }

    std::string substitute(const std::string& line) const {
        std::string out;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') {
                out += '%';
                ++i;
            } else if (line[i] == '%' && i + 1 < line.size() && isdigit(static_cast<unsigned char>(line[i + 1]))) {
                size_t n = static_cast<size_t>(line[++i] - '0');
                if (n < args_.size()) out += args_[n];
            } else {
                out += line[i];
            }
        }
        return out;
    }

    std::string tag() const {
        for (int k = 1; k < 10; ++k) {
            if (fs::exists(drive / packer::batch_tag_name(static_cast<size_t>(k)))) {
                return packer::batch_tag_name(static_cast<size_t>(k));
            }
        }
        return "no tag";
    }

    void execute(const std::string& line) {
        std::vector<std::string> words = words_of(line);
        if (words.empty() || line[0] == ':') return;
        std::string verb = upper(words[0]);
        std::string rest = line.substr(line.find(words[0]) + words[0].size());
        if (!rest.empty()) rest.erase(0, 1);
        if (verb == "ECHO") {
            if (upper(rest) != "OFF") shown.push_back(rest);
        } else if (verb == "REM") {
        } else if (verb == "GOTO") {
            // From a named string: g++ 12 at -O3 takes ":" + a temporary
            // for an overlapping copy (-Wrestrict).
            const std::string label = upper(words.at(1));
            std::string text = batch(), wanted = ":" + label;
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find('\n', at);
                std::string candidate = text.substr(at, end - at);
                if (!candidate.empty() && candidate.back() == '\r') candidate.pop_back();
                at = end + 1;
                if (upper(candidate) == wanted) {
                    offset_ = at;
                    return;
                }
            }
            ADD_FAILURE() << "no label " << wanted;
            offset_ = text.size();
        } else if (verb == "IF") {
            size_t at = 1;
            bool negate = upper(words.at(at)) == "NOT";
            at += negate;
            bool holds;
            if (upper(words.at(at)) == "EXIST") {
                holds = fs::exists(drive / folder_ / upper(words.at(at + 1)));
                at += 2;
            } else if (upper(words.at(at)) == "ERRORLEVEL") {
                holds = errorlevel_ >= std::stoi(words.at(at + 1));
                at += 2;
            } else {
                const std::string& test = words.at(at);
                size_t equals = test.find("==");
                holds = test.substr(0, equals) == test.substr(equals + 2);
                at += 1;
            }
            if (holds != negate) {
                std::string command;
                for (size_t i = at; i < words.size(); ++i) command += (command.empty() ? "" : " ") + words[i];
                execute(command);
            }
        } else if (verb == "PAUSE") {
            // The next disk's folders are not this one's.
            EXPECT_EQ(folder_, "") << "a PAUSE away from the root";
            ++pauses;
            if (at_pause) at_pause();
        } else if (verb == "CD") {
            std::string to = upper(words.at(1));
            ASSERT_EQ(to[0], '\\') << line;
            if (to != "\\" && !fs::is_directory(drive / to.substr(1))) {
                ADD_FAILURE() << "Invalid directory: " << line;
                return;
            }
            folder_ = to.substr(1);
        } else if (verb == "VOMBEL" || verb == "TOVRA" || verb == "\\VOMBEL" || verb == "\\TOVRA") {
            // From the current directory, or from the root; each reads its
            // list from the current directory.
            bool from_root = verb[0] == '\\';
            std::string program = from_root ? verb.substr(1) : verb;
            EXPECT_TRUE(fs::exists(drive / (from_root ? "" : folder_) / (program + ".COM"))) << "Bad command: " << line;
            const char* list = program == "TOVRA" ? "TOVRA.HDR" : "VOMBEL.LST";
            EXPECT_TRUE(fs::exists(drive / folder_ / list)) << line << " finds no " << list << " in \\" << folder_;
            std::string where = tag() + (folder_.empty() ? "" : " " + folder_);
            ran.push_back(program + " " + where);
            shown.push_back("(" + line + " on " + where + ")");
            std::string key = program + " " + where;
            errorlevel_ = exit.count(key) ? exit[key] : exit.count(program) ? exit[program] : 1;
        } else if (verb.substr(verb.find_last_of(":\\") + 1) == "INSTALL") {
            // A batch file started from a batch file: a chain, found in the
            // current directory.
            EXPECT_EQ(folder_, "") << "a chain away from the root: " << line;
            args_ = words;
            offset_ = 0;
        } else {
            ADD_FAILURE() << "a command the batch should not run: " << line;
        }
    }
};

class InstallBatch : public ::testing::Test {
public:
    fs::path root, source, programs;

    void SetUp() override {
        char name[] = "/tmp/tovrapak-batch-test-XXXXXX";
        root = mkdtemp(name);
        source = root / "APP";
        programs = root / "programs";
        fs::create_directories(programs);
        write_file(programs / "TOVRA.COM", std::string(1000, 'T'));
        write_file(programs / "VOMBEL.COM", std::string(1000, 'V'));
        // Three 360 KB disks of files that do not compress.
        std::mt19937 gen(7);
        for (const char* file : {"A.BIN", "B.BIN", "C.BIN"}) {
            std::string data(300000, '\0');
            for (char& c : data) c = static_cast<char>(gen());
            fs::create_directories(source);
            write_file(source / file, data);
        }
    }
    void TearDown() override { fs::remove_all(root); }

    // A tree that one pair per disk spreads over four 360 KB disks: two
    // large files, and four README.TXT of other bytes, two of which fit
    // beside each large file. Several pairs make it two disks of two pairs.
    void make_pairs_tree() {
        fs::remove_all(source);
        std::mt19937 gen(11);
        auto random = [&](size_t size) {
            std::string data(size, '\0');
            for (char& c : data) c = static_cast<char>(gen());
            return data;
        };
        fs::create_directories(source);
        write_file(source / "BIG1.BIN", random(200000));
        write_file(source / "BIG2.BIN", random(200000));
        for (const char* folder : {"W", "X", "Y", "Z"}) {
            fs::create_directories(source / folder);
            write_file(source / folder / "README.TXT", random(60000));
        }
    }

    // A set of the tree in root/NAME, 360 KB disks.
    fs::path make_set(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {TOVRAPAK_PATH, "disk", "--size", "360", "--programs", programs.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source.string());
        args.push_back((root / name).string());
        ProcessResult made = run_process(args);
        EXPECT_EQ(made.status, 0) << made.err;
        return root / name;
    }
    static std::string shown_text(const BatchRun& run) {
        std::string text;
        for (const std::string& line : run.shown) text += line + "\n";
        return text;
    }

    // An edit of every disk's INSTALL.BAT that verify must refuse with
    // `message`: `from` replaced by `to`, in a copy of `set`.
    struct BatchEdit {
        const char* what;
        std::string from, to;
        const char* message;
    };
    void expect_edits_refused(const fs::path& set, int disks, const std::vector<BatchEdit>& edits) {
        for (const BatchEdit& c : edits) {
            SCOPED_TRACE(c.what);
            fs::path copy = root / "copy";
            fs::remove_all(copy);
            fs::copy(set, copy, fs::copy_options::recursive);
            for (int k = 1; k <= disks; ++k) {
                fs::path file = copy / ("DISK" + std::to_string(k)) / "INSTALL.BAT";
                std::string text = read_file(file);
                size_t at = text.find(c.from);
                ASSERT_NE(at, std::string::npos) << c.from;
                text.replace(at, c.from.size(), c.to);
                write_file(file, text);
            }
            ProcessResult checked = run_process({TOVRAPAK_PATH, "verify", copy.string()});
            EXPECT_EQ(checked.status, 1);
            EXPECT_NE(checked.err.find(c.message), std::string::npos) << checked.err;
        }
    }
};

// The prompted install with disks offered in many orders, disks of another
// set among them: every disk is installed once, in order, and each wrong
// one is named.
TEST_F(InstallBatch, DiskOrderAcrossSwaps) {
    fs::path set = make_set("set"), other = make_set("other", {"-1"});
    ASSERT_TRUE(fs::exists(set / "DISK3") && !fs::exists(set / "DISK4"));
    auto disk = [&](const fs::path& of, int k) { return of / ("DISK" + std::to_string(k)); };
    struct Case {
        const char* what;
        int first;
        std::vector<std::pair<bool, int>> swaps;  // (of the other set, disk)
        std::vector<std::string> messages;
    };
    std::vector<Case> cases = {
        {"in order", 1, {{false, 2}, {false, 3}}, {"Insert disk 2 of 3 in this drive.", "Disk 3 of 3 is installed"}},
        {"started on disk 2",
         2,
         {{false, 1}, {false, 2}, {false, 3}},
         {"The disk in the drive is disk 2 of 3, not disk 1.", "Insert disk 1 of 3 in this drive."}},
        {"1, 3, 1 again, the other set's 2, then 2 and 3",
         1,
         {{false, 3}, {false, 2}, {false, 2}, {true, 3}, {false, 3}},
         {"The disk in the drive is disk 3 of 3, not disk 2.", "The disk in the drive is disk 2 of 3, not disk 3.",
          "The disk in the drive is disk 3 of 3 of another set, not disk 3 of 3."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRun run;
        run.drive = disk(set, c.first);
        size_t next = 0;
        run.at_pause = [&] {
            ASSERT_LT(next, c.swaps.size()) << "a prompt too many";
            run.drive = disk(c.swaps[next].first ? other : set, c.swaps[next].second);
            ++next;
        };
        run.start("INSTALL C");
        std::string text = shown_text(run);
        EXPECT_EQ(next, c.swaps.size()) << text;
        EXPECT_EQ(run.ran, (std::vector<std::string>{"VOMBEL DISK1.ID", "TOVRA DISK1.ID", "VOMBEL DISK2.ID",
                                                     "TOVRA DISK2.ID", "VOMBEL DISK3.ID", "TOVRA DISK3.ID"}))
            << text;
        for (const std::string& message : c.messages) EXPECT_NE(text.find(message), std::string::npos) << text;
        EXPECT_EQ(text.find("stopped"), std::string::npos) << text;
    }
}

// Each status that stops the install, on disk 2 of a prompted run: one
// "stopped" line naming the disk, no "installed" for it or a later disk,
// and no program run after it.
TEST_F(InstallBatch, StatusesThatStop) {
    fs::path set = make_set("set");
    for (auto [program, status] : std::vector<std::pair<std::string, int>>{
             {"TOVRA", 0}, {"TOVRA", 2}, {"TOVRA", 3}, {"TOVRA", 255}, {"VOMBEL", 0}}) {
        SCOPED_TRACE(program + " " + std::to_string(status));
        BatchRun run;
        run.drive = set / "DISK1";
        run.at_pause = [&] {
            run.drive = set / "DISK2";
            run.exit[program] = status;
        };
        run.start("INSTALL d:");
        std::string text = shown_text(run);
        EXPECT_NE(text.find("Disk 1 of 3 is installed on drive D."), std::string::npos) << text;
        EXPECT_NE(text.find("Installation stopped: disk 2 of 3 is incomplete on drive D."), std::string::npos) << text;
        EXPECT_EQ(text.find("Disk 2 of 3 is installed"), std::string::npos) << text;
        EXPECT_EQ(run.ran.back(), program + " DISK2.ID") << text;
        EXPECT_EQ(run.pauses, 1);
    }
}

// The runs that install one disk or nothing, and never wait.
TEST_F(InstallBatch, OneDiskOrNothing) {
    fs::path set = make_set("set");
    fs::path elsewhere = root / "drive_c";
    fs::create_directories(elsewhere);
    struct Case {
        const char* what;
        fs::path drive;
        const char* command;
        std::vector<std::string> ran;
        const char* message;
    };
    std::vector<Case> cases = {
        {"/B on disk 2",
         set / "DISK2",
         "INSTALL C /B",
         {"VOMBEL DISK2.ID", "TOVRA DISK2.ID"},
         "Disk 2 of 3 is installed on drive C."},
        {"/b on the last disk",
         set / "DISK3",
         "INSTALL h /b",
         {"VOMBEL DISK3.ID", "TOVRA DISK3.ID"},
         "Disk 3 of 3 is installed on drive H."},
        {"no drive", set / "DISK1", "INSTALL", {}, "Usage: INSTALL DRIVE [/B]"},
        {"drive P", set / "DISK1", "INSTALL P", {}, "Usage: INSTALL DRIVE [/B]"},
        {"a second word not /B", set / "DISK1", "INSTALL C /X", {}, "Usage: INSTALL DRIVE [/B]"},
        {"from another drive", elsewhere, "A:\\INSTALL C", {}, "change to the drive that holds the disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRun run;
        run.drive = c.drive;
        if (c.drive == elsewhere) run.batch_folder = set / "DISK1";
        run.start(c.command);
        std::string text = shown_text(run);
        EXPECT_EQ(run.ran, c.ran) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        EXPECT_EQ(run.pauses, 0);
    }
}

// The mark: the same for the same tree and options (the batch and the
// archives the same bytes), another for another level or a changed file;
// the prefix that a swap reads on in is the same bytes in every set.
TEST_F(InstallBatch, SetMarks) {
    auto batch = [](const fs::path& set) { return read_file(set / "DISK1" / "INSTALL.BAT"); };
    auto mark = [&](const fs::path& set) {
        std::string text = batch(set);
        size_t at = text.find("IF NOT \"%5\"==\"");
        return at == std::string::npos ? std::string("none") : text.substr(at + 14, 8);
    };
    fs::path first = make_set("first"), again = make_set("again"), level = make_set("level", {"-1"});
    write_file(source / "C.BIN", read_file(source / "C.BIN") + "x");
    fs::path changed = make_set("changed");
    EXPECT_EQ(batch(first), batch(again));
    EXPECT_EQ(read_file(first / "DISK2" / "APP.ARC"), read_file(again / "DISK2" / "APP.ARC"));
    EXPECT_NE(mark(first), mark(level));
    EXPECT_NE(mark(first), mark(changed));
    EXPECT_NE(mark(level), mark(changed));
    size_t prefix = batch(first).find("\r\n:START\r\n") + 10;
    ASSERT_GT(prefix, 10u);
    for (const fs::path& set : {level, changed})
        EXPECT_EQ(batch(set).substr(0, prefix), batch(first).substr(0, prefix));
}

// A percent sign in the target, and so in the archive's name, written in
// the batch's escape; verify reads the batch through it, and reports one
// written without it.
TEST_F(InstallBatch, PercentInNames) {
    fs::path set = make_set("set", {"--target", "\\50%OFF\\"});
    std::string text = read_file(set / "DISK1" / "INSTALL.BAT");
    EXPECT_NE(text.find("\r\nTOVRA 50%%OFF.ARC %1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nIF NOT EXIST 50%%OFF.ARC GOTO WHERE\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(set / "DISK1" / "50%OFF.ARC"));
    EXPECT_EQ(run_process({TOVRAPAK_PATH, "verify", set.string()}).status, 0);

    BatchRun run;
    run.drive = set / "DISK1";
    run.start("INSTALL C /B");
    EXPECT_NE(shown_text(run).find("(TOVRA 50%OFF.ARC C on DISK1.ID)"), std::string::npos) << shown_text(run);
}

// verify's checks of a batch, on batches edited one way each; the same
// edit on every disk, so that only the batch check can see it.
TEST_F(InstallBatch, VerifyChecksTheBatch) {
    fs::path set = make_set("set");
    const std::vector<BatchEdit> cases = {
        {"another archive", "TOVRA APP.ARC %1", "TOVRA OTHER.ARC %1",
         "runs TOVRA on 'OTHER.ARC', not on the archive APP.ARC"},
        {"a lone percent", "TOVRA APP.ARC %1", "TOVRA 50%OFF.ARC %1", "a % that COMMAND.COM does not read as written"},
        {"no TOVRA", "TOVRA APP.ARC %1", "REM", "does not run TOVRA once"},
        {"the prefix changed", "ECHO Insert disk %3", "ECHO Now insert disk %3", "does not begin as every set's does"},
        {"no mark", "GOTO OTHER", "GOTO WRONG", "does not carry one set mark"},
        {"the set ended early", "IF \"%3\"==\"3\" GOTO END", "IF \"%3\"==\"2\" GOTO END",
         "does not end the set at DISK3"},
    };
    expect_edits_refused(set, 3, cases);
}

// A set of two disks of two pairs each: every pair runs in its folder, in
// order, and the batch is back in the root before each PAUSE, stop, chain
// and end (the model checks that); a stop in a second pair stops the set
// there, and the checks of disk order hold as for one pair.
TEST_F(InstallBatch, SeveralPairsPerDisk) {
    make_pairs_tree();
    fs::path set = make_set("set");
    ASSERT_TRUE(fs::exists(set / "DISK2" / "PAIR2" / "APP.ARC") && !fs::exists(set / "DISK3"));
    ASSERT_TRUE(fs::exists(set / "DISK1" / "PAIR2") && !fs::exists(set / "DISK1" / "PAIR3"));
    auto disk = [&](int k) { return set / ("DISK" + std::to_string(k)); };
    const std::vector<std::string> all = {"VOMBEL DISK1.ID",       "TOVRA DISK1.ID",      "VOMBEL DISK1.ID PAIR2",
                                          "TOVRA DISK1.ID PAIR2",  "VOMBEL DISK2.ID",     "TOVRA DISK2.ID",
                                          "VOMBEL DISK2.ID PAIR2", "TOVRA DISK2.ID PAIR2"};
    struct Case {
        const char* what;
        int first;
        const char* command;
        std::vector<int> swaps;
        std::map<std::string, int> exit;
        std::vector<std::string> ran;
        std::vector<std::string> messages, absent;
    };
    const std::vector<Case> cases = {
        {"in order",
         1,
         "INSTALL C",
         {2},
         {},
         all,
         {"Disk 1 of 2 is installed on drive C.", "Insert disk 2 of 2", "Disk 2 of 2 is installed on drive C."},
         {"stopped"}},
        {"disk 2 first",
         2,
         "INSTALL C",
         {1, 2},
         {},
         all,
         {"The disk in the drive is disk 2 of 2, not disk 1.", "Disk 2 of 2 is installed"},
         {"stopped"}},
        {"TOVRA fails in disk 1's second pair",
         1,
         "INSTALL C",
         {},
         {{"TOVRA DISK1.ID PAIR2", 2}},
         {all.begin(), all.begin() + 4},
         {"Installation stopped: disk 1 of 2 is incomplete on drive C."},
         {"is installed", "Insert disk"}},
        {"VOMBEL cannot start in disk 2's second pair",
         1,
         "INSTALL C",
         {2},
         {{"VOMBEL DISK2.ID PAIR2", 0}},
         {all.begin(), all.begin() + 7},
         {"Disk 1 of 2 is installed", "Installation stopped: disk 2 of 2 is incomplete on drive C."},
         {"Disk 2 of 2 is installed"}},
        {"/B on disk 2",
         2,
         "INSTALL C /B",
         {},
         {},
         {all.begin() + 4, all.end()},
         {"Disk 2 of 2 is installed on drive C."},
         {"Insert disk", "stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRun run;
        run.drive = disk(c.first);
        run.exit = c.exit;
        size_t next = 0;
        run.at_pause = [&] {
            ASSERT_LT(next, c.swaps.size()) << "a prompt too many";
            run.drive = disk(c.swaps[next++]);
        };
        run.start(c.command);
        std::string text = shown_text(run);
        EXPECT_EQ(next, c.swaps.size()) << text;
        EXPECT_EQ(run.ran, c.ran) << text;
        for (const std::string& message : c.messages) EXPECT_NE(text.find(message), std::string::npos) << text;
        for (const std::string& message : c.absent) EXPECT_EQ(text.find(message), std::string::npos) << text;
    }
}

// verify's checks of the pair sections, on batches edited one way each.
TEST_F(InstallBatch, VerifyChecksThePairSections) {
    make_pairs_tree();
    fs::path set = make_set("set");
    const std::vector<BatchEdit> cases = {
        {"disk 2 not sent to its second pair", "IF EXIST DISK2.ID GOTO PAIR2\r\n", "",
         "DISK2: INSTALL.BAT does not install PAIR2\\ of this disk"},
        {"another archive in the pair", "\\TOVRA APP.ARC %1", "\\TOVRA OTHER.ARC %1",
         "runs TOVRA in PAIR2\\ on 'OTHER.ARC', not on the archive APP.ARC"},
        {"no status check after the pair's VOMBEL", "\\VOMBEL %1\r\nIF NOT ERRORLEVEL 1 GOTO STOPPED\r\n",
         "\\VOMBEL %1\r\n", "does not run VOMBEL and TOVRA in PAIR2\\ with the status checks"},
        {"not back in the root after the pair", "GOTO STOPPED\r\nCD \\\r\n", "GOTO STOPPED\r\n",
         "does not run VOMBEL and TOVRA in PAIR2\\"},
        {"a stop said away from the root", ":STOPPED\r\nCD \\\r\n", ":STOPPED\r\n",
         "does not come back to the root before it says an install stopped"},
        {"disk 1 sent into a folder it lacks", "IF EXIST DISK1.ID GOTO PAIR2\r\n",
         "IF EXIST DISK1.ID GOTO PAIR2\r\nIF EXIST DISK1.ID GOTO PAIR3\r\n",
         "DISK1: INSTALL.BAT goes into PAIR3\\, which this disk lacks"},
    };
    expect_edits_refused(set, 2, cases);
    EXPECT_EQ(run_process({TOVRAPAK_PATH, "verify", set.string()}).status, 0);
}

}  // namespace
