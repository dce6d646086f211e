// tovrapak disk's options as an author uses them, run as processes: files of
// the author's own on the disks (--extra, --extra1), the forms --size takes,
// long folder names cut to 8.3, the forms of a directory that create --dir
// and disk --target share, and the messages of a run that cannot go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "files.h"
#include "noise.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

std::string random_bytes(size_t size, uint32_t seed) {
    return noise(size, seed);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DiskOptions : public ::testing::Test {
public:
    fs::path root, source, output, programs;

    void SetUp() override {
        char name[] = "/tmp/tovrapak-options-test-XXXXXX";
        root = mkdtemp(name);
        source = root / "APP";
        output = root / "out";
        programs = root / "programs";
        fs::create_directories(source);
        fs::create_directories(programs);
        write_file(programs / "TOVRA.COM", std::string(1000, 'T'));
        write_file(programs / "VOMBEL.COM", std::string(1000, 'V'));
    }
    void TearDown() override { fs::remove_all(root); }

    void put(const std::string& path, const std::string& data) {
        fs::create_directories((source / path).parent_path());
        write_file(source / path, data);
    }
    // A file outside the tree, for --extra.
    fs::path own(const std::string& path, const std::string& data) {
        fs::create_directories((root / "own" / path).parent_path());
        write_file(root / "own" / path, data);
        return root / "own" / path;
    }
    ProcessResult pak(std::vector<std::string> args, const Environment& env = {}) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        ProcessOptions options;
        options.env = env;
        return run_process(args, options);
    }
    // A 360 KB set of `source` with the small programs, stored.
    ProcessResult disk(std::vector<std::string> extra = {}, const Environment& env = {}) {
        std::vector<std::string> args = {"disk", "-0", "--size", "360", "--programs", programs.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source.string());
        args.push_back(output.string());
        return pak(args, env);
    }
    size_t disk_count() {
        size_t n = 0;
        while (fs::exists(output / ("DISK" + std::to_string(n + 1)))) ++n;
        return n;
    }
    fs::path disk_path(size_t k) { return output / ("DISK" + std::to_string(k)); }
    // The names in the root of disk k's image, as mdir lists them.
    std::set<std::string> image_names(size_t k) {
        ProcessResult listed =
            run_process({"/usr/bin/mdir", "-i", (output / ("DISK" + std::to_string(k) + ".IMG")).string(), "-b", "::"});
        std::set<std::string> names;
        size_t start = 0;
        while (start < listed.out.size()) {
            size_t end = listed.out.find('\n', start);
            if (end == std::string::npos) end = listed.out.size();
            std::string line = listed.out.substr(start, end - start);
            if (line.rfind("::/", 0) == 0) names.insert(line.substr(3));
            start = end + 1;
        }
        return names;
    }
};

// The author's files land in the root of every disk (--extra) or of disk 1
// (--extra1), in the folders and the images alike, verify takes them for
// what they are, and the plan counts their clusters: a set that just filled
// one disk needs a second.
TEST_F(DiskOptions, ExtraFilesAreCountedAndCopied) {
    // The size of INSTALL.BAT of a one-disk set, to fill disk 1 exactly.
    put("S.BIN", "x");
    ASSERT_EQ(disk().status, 0);
    const size_t unit = 1024, clusters = 354;
    size_t batch = fs::file_size(disk_path(1) / "INSTALL.BAT");
    fs::remove_all(output);
    fs::remove(source / "S.BIN");
    // Each stored member is its data, 24 bytes and its name; the archive
    // ends with 2 bytes. The batch, the two programs, TOVRA.HDR and
    // VOMBEL.LST take a cluster each at least.
    size_t room = (clusters - ((batch + unit - 1) / unit + 4)) * unit;
    const size_t b = 3000;
    put("A.BIN", random_bytes(room - 2 - (24 + 5) * 2 - b, 1));
    put("B.BIN", random_bytes(b, 2));
    fs::path readme = own("README.TXT", "read me first\r\n");
    fs::path order = own("forms/order.frm", "ORDER FORM\r\n");

    ProcessResult full = disk();
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(disk_count(), 1u);
    EXPECT_TRUE(has(full.out, "362,496 of 362,496 bytes used")) << full.out;
    std::string archive_alone = read_file(disk_path(1) / "APP.ARC");

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::set<std::string> on_disk1, on_disk2;
    };
    const std::set<std::string> own_files = {"INSTALL.BAT", "TOVRA.COM",  "VOMBEL.COM",
                                             "TOVRA.HDR",   "VOMBEL.LST", "APP.ARC"};
    auto with = [&](std::set<std::string> names, std::initializer_list<const char*> more) {
        for (const char* name : more) names.insert(name);
        return names;
    };
    const std::vector<Case> cases = {
        {"--extra", {"--extra", readme.string()}, {"README.TXT"}, {"README.TXT"}},
        {"--extra1", {"--extra1", order.string()}, {"ORDER.FRM"}, {}},
        {"both", {"--extra1", order.string(), "--extra", readme.string()}, {"ORDER.FRM", "README.TXT"}, {"README.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        ProcessResult made = disk(c.options);
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(disk_count(), 2u) << made.out;
        EXPECT_TRUE(
            has(made.out, "DISK1: 1 file, 1 member, 1 directory, " + std::to_string(c.on_disk1.size()) + " extra file"))
            << made.out;
        for (size_t k : {1u, 2u}) {
            std::set<std::string> expected = with(own_files, {k == 1 ? "DISK1.ID" : "DISK2.ID"});
            for (const std::string& name : k == 1 ? c.on_disk1 : c.on_disk2) expected.insert(name);
            std::set<std::string> in_folder;
            for (const auto& entry : fs::directory_iterator(disk_path(k))) {
                in_folder.insert(entry.path().filename().string());
            }
            EXPECT_EQ(in_folder, expected) << k;
            EXPECT_EQ(image_names(k), expected) << k;
        }
        EXPECT_EQ(read_file(disk_path(1) / (c.on_disk1.count("README.TXT") ? "README.TXT" : "ORDER.FRM")),
                  read_file(c.on_disk1.count("README.TXT") ? readme : order));
        ProcessResult verified = pak({"verify", output.string()});
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_TRUE(has(verified.out, "extra file")) << verified.out;
    }

    // One disk again with no extra file: the same archive as before.
    fs::remove_all(output);
    ASSERT_EQ(disk().status, 0);
    EXPECT_EQ(read_file(disk_path(1) / "APP.ARC"), archive_alone);
}

// What cannot go on a disk as the author's file: refused, naming it, before
// the tree is read (so no warning about its names), and nothing written.
TEST_F(DiskOptions, ExtraFilesRefused) {
    put("A.TXT", "a");
    put("longname.text", "cut, with a warning when the run goes on");
    fs::create_directories(root / "own" / "FOLDER");
    own("INSTALL.BAT", "@echo mine");
    own("tovra.hdr", "x");
    own("APP.ARC", "x");
    own("disk2.id", "");
    own("pair2", "");
    own("one/README.TXT", "1");
    own("two/readme.txt", "2");
    own("longreadme.txt", "long");
    own("BIG.BIN", std::string(400000, 'b'));
    fs::create_symlink("APP.ARC", root / "own" / "LINK.TXT");
    const std::string at = (root / "own").string() + "/";
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"--extra", at + "INSTALL.BAT"}, "INSTALL.BAT is the name of a file of the set"},
        {{"--extra1", at + "tovra.hdr"}, "TOVRA.HDR is the name of a file of the set"},
        {{"--extra", at + "APP.ARC"}, "APP.ARC is the name of a file of the set"},
        {{"--extra", at + "disk2.id"}, "DISK2.ID is the name of a file of the set"},
        {{"--extra", at + "one/README.TXT", "--extra1", at + "two/readme.txt"},
         "readme.txt': goes on the disk as README.TXT, as '"},
        {{"--extra", at + "longreadme.txt"}, "'longreadme.txt' is not a DOS 8.3 name"},
        {{"--extra", at + "LINK.TXT"}, "LINK.TXT': cannot read: is a symbolic link, not followed"},
        {{"--extra", at + "FOLDER"}, "FOLDER': cannot read: is a folder, not a regular file"},
        {{"--extra", at + "MISSING.TXT"}, "MISSING.TXT': cannot read: No such file"},
        {{"--extra", at + "BIG.BIN"}, "BIG.BIN': cannot read: 400000 bytes, more than"},
        {{"--extra", at}, "names no file"},
        {{"--extra", at + "pair2"}, "PAIR2 is the name of a file of the set itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProcessResult refused = disk(c.options);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(has(refused.err, c.message)) << refused.err;
        EXPECT_FALSE(has(refused.err, "warning")) << refused.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

// Disk 1 whose own files leave no room for the first file of the tree
// holds them with empty lists, and installs as such; a disk of several
// pairs keeps the author's files in its root.
TEST_F(DiskOptions, ExtraFilesBesideAFullDisk1AndPairs) {
    const size_t unit = 1024, clusters = 354;
    put("S.BIN", "x");
    ASSERT_EQ(disk().status, 0);
    size_t batch = fs::file_size(disk_path(1) / "INSTALL.BAT");
    fs::remove_all(output);
    fs::remove(source / "S.BIN");
    // F.BIN fills an empty disk of a set of one disk, and so of two.
    put("F.BIN", random_bytes((clusters - ((batch + unit - 1) / unit + 4)) * unit - (24 + 5) - 2, 3));
    fs::path order = own("ORDER.FRM", "order");
    ProcessResult made = disk({"--extra1", order.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(disk_count(), 2u);
    EXPECT_EQ(read_file(disk_path(1) / "TOVRA.HDR"), "");
    EXPECT_EQ(read_file(disk_path(2) / "TOVRA.HDR"), "\\APP\\ F.BIN\r\n");
    EXPECT_TRUE(fs::exists(disk_path(1) / "ORDER.FRM"));
    EXPECT_FALSE(fs::exists(disk_path(2) / "ORDER.FRM"));
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);
    fs::path drive = root / "drive_c";
    fs::create_directories(drive);
    for (size_t k : {1u, 2u}) {
        ProcessOptions options;
        clear_dos_environment(&options);
        options.env = {{"DOS_DRIVE_C", drive.string()}};
        options.directory = disk_path(k).string();
        EXPECT_EQ(run_process({VOMBEL_PATH, "C"}, options).status, 1) << k;
        ProcessResult installed = run_process({TOVRA_PATH, "APP.ARC", "C"}, options);
        EXPECT_EQ(installed.status, 1) << k << installed.out << installed.err;
    }
    EXPECT_EQ(read_file(drive / "APP" / "F.BIN"), read_file(source / "F.BIN"));

    // Five folders, each with a README.TXT of its own: pairs on one disk.
    fs::remove_all(source);
    fs::remove_all(output);
    for (char folder = 'A'; folder <= 'E'; ++folder)
        put(std::string(1, folder) + "/README.TXT", std::string(14, folder));
    fs::path notes = own("NOTES.TXT", "notes");
    ProcessResult paired = disk({"--extra", notes.string(), "--extra1", order.string()});
    ASSERT_EQ(paired.status, 0) << paired.err;
    ASSERT_EQ(disk_count(), 1u);
    EXPECT_TRUE(fs::is_directory(disk_path(1) / "PAIR2")) << paired.out;
    std::set<std::string> names = image_names(1);
    EXPECT_TRUE(names.count("NOTES.TXT") && names.count("ORDER.FRM") && names.count("PAIR2/")) << paired.out;
    ProcessResult verified = pak({"verify", output.string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_TRUE(has(verified.out, "pairs, 2 extra files")) << verified.out;
}

// verify of a set with the author's files: those of a later disk are
// DISK1's, byte for byte, every later disk holds the same ones, and no
// disk holds another disk's tag.
TEST_F(DiskOptions, VerifyChecksExtraFiles) {
    put("A.BIN", random_bytes(300000, 3));
    put("B.BIN", random_bytes(300000, 4));
    put("C.BIN", random_bytes(300000, 5));
    fs::path readme = own("README.TXT", "read me\r\n");
    fs::path order = own("ORDER.FRM", "order\r\n");
    ASSERT_EQ(disk({"--extra", readme.string(), "--extra1", order.string()}).status, 0);
    ASSERT_EQ(disk_count(), 3u);
    fs::path pristine = root / "pristine";
    fs::copy(output, pristine, fs::copy_options::recursive);
    struct Case {
        const char* what;
        std::function<void()> tamper;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"changed on disk 2", [&] { write_file(disk_path(2) / "README.TXT", "other"); },
         "DISK2: README.TXT differs from DISK1's"},
        {"missing on disk 3", [&] { fs::remove(disk_path(3) / "README.TXT"); },
         "DISK3: lacks README.TXT, which DISK2 holds"},
        {"one DISK1 lacks", [&] { write_file(disk_path(2) / "MORE.TXT", "x"); },
         "DISK2: MORE.TXT: an extra file that DISK1 does not hold"},
        {"another disk's tag", [&] { write_file(disk_path(1) / "DISK3.ID", ""); },
         "DISK1: holds DISK3.ID, the tag file of another disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(output);
        fs::copy(pristine, output, fs::copy_options::recursive);
        c.tamper();
        ProcessResult checked = pak({"verify", output.string()});
        EXPECT_EQ(checked.status, 1);
        EXPECT_TRUE(has(checked.err, c.message)) << checked.err;
    }
}

// --size in the forms authors write, each one of the geometries; anything
// else is refused with the forms that are accepted.
TEST_F(DiskOptions, SizeForms) {
    put("A.TXT", "a");
    const std::vector<std::pair<const char*, uintmax_t>> accepted = {
        {"360", 368640},    {"360K", 368640},    {"360k", 368640},   {"360KB", 368640},
        {"720k", 737280},   {"720K", 737280},    {"1.2M", 1228800},  {"1200", 1228800},
        {"1440", 1474560},  {"1440K", 1474560},  {"1440k", 1474560}, {"1.44M", 1474560},
        {"1.44m", 1474560}, {"1.44MB", 1474560}, {"2.88M", 2949120}, {"2880K", 2949120},
    };
    for (const auto& [form, bytes] : accepted) {
        SCOPED_TRACE(form);
        fs::remove_all(output);
        ProcessResult made =
            pak({"disk", "--size", form, "--programs", programs.string(), source.string(), output.string()});
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(fs::file_size(output / "DISK1.IMG"), bytes);
    }
    fs::remove_all(output);
    for (const char* form : {"400", "1.4M", "1.44", "1440M", "1440KK", "", "K", "-360", "360 K", "0x168", "1,44M",
                             "1.440.M", "14400000000000"}) {
        SCOPED_TRACE(form);
        ProcessResult refused = disk({"--size", form});
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(has(refused.err, "one of 360K, 720K, 1.2M, 1.44M, 2.88M is needed")) << refused.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

// A long folder name is cut to 8.3 as a file's is, with a warning, and the
// tree installs below the cut names.
TEST_F(DiskOptions, LongFolderNamesAreCut) {
    put("screenshots/SHOT1.PNG", "png");
    put("documentation/manual/GUIDE.TXT", "guide");
    ProcessResult made = disk();
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(has(made.err, "warning: " + (source / "screenshots").string() +
                                  ": 'screenshots' is not a DOS 8.3 name; it installs as \\APP\\SCREENSH\\"))
        << made.err;
    EXPECT_TRUE(has(made.err, "'documentation' is not a DOS 8.3 name; it installs as \\APP\\DOCUMENT\\")) << made.err;
    EXPECT_EQ(read_file(disk_path(1) / "TOVRA.HDR"), "\\APP\\DOCUMENT\\MANUAL\\ GUIDE.TXT\r\n"
                                                     "\\APP\\SCREENSH\\ SHOT1.PNG\r\n");
    EXPECT_EQ(read_file(disk_path(1) / "VOMBEL.LST"),
              "\\APP\r\n\\APP\\DOCUMENT\r\n\\APP\\DOCUMENT\\MANUAL\r\n\\APP\\SCREENSH\r\n");
    EXPECT_EQ(pak({"verify", output.string()}).status, 0);

    fs::path drive = root / "drive_c";
    fs::create_directories(drive);
    ProcessOptions options;
    clear_dos_environment(&options);
    options.env = {{"DOS_DRIVE_C", drive.string()}};
    options.directory = disk_path(1).string();
    EXPECT_EQ(run_process({VOMBEL_PATH, "C"}, options).status, 1);
    EXPECT_EQ(run_process({TOVRA_PATH, "APP.ARC", "C"}, options).status, 1);
    EXPECT_EQ(read_file(drive / "APP" / "DOCUMENT" / "MANUAL" / "GUIDE.TXT"), "guide");
    EXPECT_EQ(read_file(drive / "APP" / "SCREENSH" / "SHOT1.PNG"), "png");
}

// create --dir and disk --target take the same forms of a DOS directory,
// with or without the last backslash, and refuse the same ones.
TEST_F(DiskOptions, DirectoryFormsOfCreateAndDisk) {
    put("A.TXT", "a");
    struct Case {
        const char* given;
        const char* word;  // as TOVRA.HDR carries it (disk upper-cases); nullptr: refused
    };
    const std::vector<Case> cases = {
        {"\\", "\\"},
        {"\\GAMES", "\\GAMES\\"},
        {"\\GAMES\\", "\\GAMES\\"},
        {"\\GAMES\\APP", "\\GAMES\\APP\\"},
        {"\\GAMES\\APP\\", "\\GAMES\\APP\\"},
        {"\\games\\app", "\\games\\app\\"},
        {"\\MY.DIR", "\\MY.DIR\\"},
        {"", nullptr},
        {"GAMES", nullptr},
        {"GAMES\\", nullptr},
        {"\\GAMES\\\\APP\\", nullptr},
        {"/GAMES/", nullptr},
        {"C:\\GAMES\\", nullptr},
        {"\\LONGFOLDER", nullptr},
        {"\\A B", nullptr},
        {"\\CON\\", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.given + "'");
        fs::remove_all(output);
        fs::path archive = root / "A.ARC", hdr = root / "TOVRA.HDR";
        fs::remove(archive);
        fs::remove(hdr);
        ProcessResult created =
            pak({"create", "--hdr", hdr.string(), "--dir", c.given, archive.string(), (source / "A.TXT").string()});
        ProcessResult made = disk({"--target", c.given});
        if (c.word == nullptr) {
            EXPECT_EQ(created.status, 1) << created.err;
            EXPECT_EQ(made.status, 1) << made.err;
            EXPECT_TRUE(has(created.err, "--dir '")) << created.err;
            EXPECT_TRUE(has(made.err, "--target '")) << made.err;
            continue;
        }
        ASSERT_EQ(created.status, 0) << created.err;
        ASSERT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(read_file(hdr), std::string(c.word) + " A.TXT\r\n");
        std::string upper = c.word;
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(read_file(disk_path(1) / "TOVRA.HDR"), upper + " A.TXT\r\n");
    }
}

// A run that cannot go on says why first, and prints no warning about
// names; a missing SOURCE is called missing; operands the wrong way round
// get a hint; a run that fails after making OUTPUT leaves no OUTPUT.
TEST_F(DiskOptions, MessagesOfARunThatFails) {
    put("A.TXT", "a");
    put("longname.text", "cut, with a warning when the run goes on");
    fs::path tools = root / "tools";
    fs::create_directories(tools);
    // mtools without mformat.
    fs::create_symlink("/usr/bin/mcopy", tools / "mcopy");
    fs::create_symlink("/usr/bin/mdir", tools / "mdir");
    fs::path failing = root / "failing";
    fs::create_directories(failing);
    write_file(failing / "mformat", "#!/bin/sh\necho 'mformat: cannot write' >&2\nexit 1\n");
    fs::permissions(failing / "mformat", fs::perms::owner_all);
    fs::path made_set = root / "set";
    ASSERT_EQ(pak({"disk", "--programs", programs.string(), source.string(), made_set.string()}).status, 0);

    struct Case {
        const char* what;
        std::vector<std::string> operands;
        Environment env;
        std::vector<std::string> messages;
        std::vector<std::string> not_said;
    };
    const std::string app = source.string(), out = output.string();
    const std::string nosuch = (root / "nosuch").string(), set = made_set.string();
    const std::vector<Case> cases = {
        {"a refused name and a cut one", {}, {}, {"A B.TXT: cannot use the name"}, {"warning"}},
        {"no mformat", {}, {{"PATH", tools.string()}}, {"mformat is not installed"}, {"warning", "A B.TXT"}},
        {"a missing SOURCE", {nosuch, out}, {}, {"nosuch: missing: no such folder"}, {"not a folder", "operands"}},
        {"a file as SOURCE", {(source / "A.TXT").string(), out}, {}, {"A.TXT: not a folder"}, {"missing"}},
        {"a set as SOURCE",
         {set, app},
         {},
         {"set: holds a set of install disks", "the operands are SOURCE, then OUTPUT: 'disk " + app + " " + set + "'"},
         {"warning"}},
        {"SOURCE missing, OUTPUT a tree",
         {nosuch, app},
         {},
         {"nosuch: missing", "the operands are SOURCE, then OUTPUT: 'disk " + app + " " + nosuch + "'"},
         {}},
    };
    // The first two cases with a name the tree cannot use: the one reports
    // it and no warning, the other reports the missing program before the
    // tree is read.
    put("A B.TXT", "refused");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c == &cases[2]) fs::remove(source / "A B.TXT");
        std::vector<std::string> args = {"disk", "--programs", programs.string()};
        if (c.operands.empty()) {
            args.push_back(app);
            args.push_back(out);
        } else {
            args.insert(args.end(), c.operands.begin(), c.operands.end());
        }
        ProcessResult refused = pak(args, c.env);
        EXPECT_EQ(refused.status, 1);
        for (const std::string& message : c.messages) EXPECT_TRUE(has(refused.err, message)) << refused.err;
        for (const std::string& message : c.not_said) EXPECT_FALSE(has(refused.err, message)) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(source / "DISK1"));
        EXPECT_TRUE(fs::exists(made_set / "DISK1" / "INSTALL.BAT"));
    }

    // An mformat that fails once OUTPUT is made: OUTPUT goes with the run,
    // so the same command succeeds next time, without --force.
    std::string path = failing.string() + ":" + getenv("PATH");
    ProcessResult failed = disk({}, {{"PATH", path}});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(has(failed.err, "mformat: cannot write")) << failed.err;
    EXPECT_FALSE(fs::exists(output));
    ProcessResult again = disk();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(has(again.err, "warning: " + (source / "longname.text").string())) << again.err;
}

}  // namespace
