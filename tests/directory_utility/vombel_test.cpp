// Black-box tests of the directory utility: the real `vombel` run in a
// scratch folder that is drive C and its current directory, with the date
// fixed through DOS_DATE, comparing standard output byte for byte.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

// The banner comes first even when the run then stops for a missing list, and it is the whole
// output when the argument selects no mode. These strings are compared byte for byte, so their
// spelling must stay exactly as the program prints it.
const std::string BANNER = "VOMBEL: Directory Utility - counts, creates and lists directories\n\n";
const std::string NO_LIST = "ERROR: I can't found the file VOMBEL.LST\n";
const std::string SEP = "---------------------+-------------------------------------------------\n";

// The date is the text as the utility shows it, month/day/years since 1900, not the year-month-day
// form that DOS_DATE takes.
std::string heading(const std::string& date) {
    return SEP + " Directory Name      | Report of " + date + "\n" + SEP;
}

// The end of a report whose totals are `files` and `bytes`.
std::string report_end(const std::string& totals) {
    // The totals carry their own padding: the file count is right-aligned in 4 columns and the
    // byte count in 10. A wider number, such as 32767 or 2147,483,648, simply takes more room.
    return SEP + "                     | " + totals + "\n" + SEP;
}

// Resizing an empty file gives it the wanted length without writing any data, so on a file system
// with sparse files the gigabyte cases take almost no disk space.
void sparse(const fs::path& path, unsigned long long size) {
    write_file(path, "");
    fs::resize_file(path, size);
}

// The names of a host folder in the order the host lists them, which is the
// order the listing prints them in.
std::vector<std::string> host_order(const fs::path& folder) {
    // The names are deliberately left unsorted, because sorting would lose the order being tested.
    // Names that begin with a dot are kept; only the two directory entries "." and ".." are
    // dropped. The folder must exist and be readable.
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// The listing lines of `folder`'s files, one per host name that `lines`
// knows, in the host's order.
std::string in_host_order(const fs::path& folder, const std::map<std::string, std::string>& lines) {
    std::string text;
    for (const std::string& name : host_order(folder)) {
        // A host name without an entry in the map adds nothing, so a test can leave out the hidden
        // files, pipes and folders it expects the listing to skip.
        auto line = lines.find(name);
        if (line != lines.end()) text += line->second;
    }
    return text;
}

// Drive C is the current directory of the run (`here` moves it below the
// root); the date is fixed.
class Vombel : public ScratchDrive {
protected:
    // The base SetUp has to run first, because drive is read straight after it. A test that moves
    // here must do so before calling list or run, since both use it.
    void SetUp() override {
        ScratchDrive::SetUp();
        drive_c = drive;
        here = drive_c;
    }

    // The text is passed on as given, with no line feed added, so that a test can choose its own
    // line ends, a Ctrl-Z or a last line that just stops.
    void list(const std::string& text) { write_file(here / "VOMBEL.LST", text); }

    // The program path goes in front of the arguments. The test's own variables are appended after
    // the fixed ones, and a test that passes DOS_DATE or DOS_DRIVE_C again relies on the later
    // pair winning.
    ProcessResult run(std::vector<std::string> args, const Environment& env = {}) {
        args.insert(args.begin(), VOMBEL_PATH);
        ProcessOptions options = options_in(here, {{"DOS_DRIVE_C", drive_c.string()}, {"DOS_DATE", "2024-03-07"}});
        for (auto& pair : env) options.env.push_back(pair);
        return run_process(args, options);
    }

    fs::path drive_c, here;
};

// ---------------------------------------------------------------------------
// The worked example: a report, the listing, and the next report
// ---------------------------------------------------------------------------

TEST_F(Vombel, ReportThenListingThenReportAgain) {
    // The three files hold 0 + 12345 + 1234 = 13579 bytes, the total expected in both the report
    // and the listing. TEMP exists but is empty and NEW does not exist, so one report covers all
    // three kinds of row.
    fs::create_directories(drive_c / "DATA");
    fs::create_directories(drive_c / "TEMP");
    write_file(drive_c / "DATA" / "README", "");
    write_file(drive_c / "DATA" / "BAR.EXE", std::string(12345, 'b'));
    write_file(drive_c / "DATA" / "FOO.TXT", std::string(1234, 'f'));
    list("\\DATA\n\\NEW\n\\TEMP\n");

    ProcessResult report = run({"C"});
    // Status 1 is the normal end of a run that found its list file; 0 is what the missing list
    // gives.
    EXPECT_EQ(report.status, 1);
    EXPECT_EQ(report.err, "");
    EXPECT_EQ(report.out, BANNER + "---------------------+-------------------------------------------------\n"
                                   " Directory Name      | Report of 03/07/124\n"
                                   "---------------------+-------------------------------------------------\n"
                                   "C:\\DATA              |    3 file(s) with a total of     13,579 byte(s)\n"
                                   "C:\\NEW               | Creation of a NEW sub-directory\n"
                                   "C:\\TEMP              |    0 file(s) with a total of          0 byte(s)\n"
                                   "---------------------+-------------------------------------------------\n"
                                   "                     |    3 file(s) with a total of     13,579 byte(s)\n"
                                   "---------------------+-------------------------------------------------\n");
    EXPECT_TRUE(fs::is_directory(drive_c / "NEW"));

    // The files come in the host's order; on tmpfs, which lists newest
    // first, that is the order of the worked example.
    ProcessResult listing = run({"P"});
    EXPECT_EQ(listing.status, 1);
    // A listing line is five spaces, the name padded to 8, a space, the extension padded to 3, a
    // space and the size right-aligned in 10. README has no extension, so its column stays blank.
    const std::string data_lines = in_host_order(drive_c / "DATA", {
                                                                       {"FOO.TXT", "     FOO      TXT      1,234\n"},
                                                                       {"BAR.EXE", "     BAR      EXE     12,345\n"},
                                                                       {"README", "     README                0\n"},
                                                                   });
    EXPECT_EQ(listing.out, BANNER + "C:\\DATA\n" + data_lines +
                               "C:\\NEW\n"
                               "     No file!\n"
                               "C:\\TEMP\n"
                               "     No file!\n"
                               "\n"
                               "   3 File(s)     13,579 byte(s) used\n");

    // The directory the first report created is counted by the next one.
    ProcessResult again = run({"C"});
    EXPECT_EQ(again.out, BANNER + heading("03/07/124") +
                             "C:\\DATA              |    3 file(s) with a total of     13,579 byte(s)\n"
                             "C:\\NEW               |    0 file(s) with a total of          0 byte(s)\n"
                             "C:\\TEMP              |    0 file(s) with a total of          0 byte(s)\n" +
                             report_end("   3 file(s) with a total of     13,579 byte(s)"));
}

// A name that ends in a backslash is the folder before it, and the root "\"
// is the root: the existence test, the creation and the search get the name
// without its last backslash, the search never "\\*.*" (a network name to
// DOS), and the rows show the names as written. The host refuses a path
// that ends in a separator or begins with two, as the strictest DOS does.
TEST_F(Vombel, TrailingBackslashAndTheRoot) {
    fs::create_directories(drive_c / "APP");
    write_file(drive_c / "APP" / "X.TXT", "1234567");
    // The lines take 2 + 6 + 6 bytes with their line feeds. Together with the 7 bytes of X.TXT
    // that makes the total of 21 in each of the three runs, as APP and NEW themselves are not
    // counted as files.
    list("\\\n\\APP\\\n\\NEW\\\n");  // 14 bytes, the root's one file
    const struct {
        const char* what;
        const char* argument;
        std::string out;
    } runs[] = {
        {"the report", "C",
         heading("03/07/124") +
             "C:\\                  |    1 file(s) with a total of         14 byte(s)\n"
             "C:\\APP\\              |    1 file(s) with a total of          7 byte(s)\n"
             "C:\\NEW\\              | Creation of a NEW sub-directory\n" +
             report_end("   2 file(s) with a total of         21 byte(s)")},
        {"the listing", "P",
         "C:\\\n     VOMBEL   LST         14\n"
         "C:\\APP\\\n     X        TXT          7\n"
         "C:\\NEW\\\n     No file!\n"
         "\n   2 File(s)         21 byte(s) used\n"},
        {"the next report", "C",
         heading("03/07/124") +
             "C:\\                  |    1 file(s) with a total of         14 byte(s)\n"
             "C:\\APP\\              |    1 file(s) with a total of          7 byte(s)\n"
             "C:\\NEW\\              |    0 file(s) with a total of          0 byte(s)\n" +
             report_end("   2 file(s) with a total of         21 byte(s)")},
    };
    // The order of the runs matters: the first report creates \NEW, so the listing finds it empty
    // and the second report counts it instead of creating it.
    for (const auto& k : runs) {
        ProcessResult r = run({k.argument});
        EXPECT_EQ(r.status, 1) << k.what;
        EXPECT_EQ(r.out, BANNER + k.out) << k.what;
    }
    // Checks that the name written with a trailing backslash really produced the folder, not just
    // the row that announces it.
    EXPECT_TRUE(fs::is_directory(drive_c / "NEW"));
}

// The year is printed as year minus 1900 with at least two digits, not modulo 100: 1905 gives 05,
// 1999 gives 99, 2000 gives 100 and 2099 gives 199.
TEST_F(Vombel, TheHeadingShowsYearsSince1900Whole) {
    // An empty list leaves only the heading and a zero total, so nothing but the date differs
    // between the runs.
    list("");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1999-12-31", "12/31/99"}, {"2000-01-01", "01/01/100"}, {"1990-05-04", "05/04/90"},
        {"1905-01-02", "01/02/05"}, {"2024-03-07", "03/07/124"}, {"2099-11-30", "11/30/199"},
    };
    for (const auto& [date, shown] : cases) {
        ProcessResult r = run({"C"}, {{"DOS_DATE", date}});
        EXPECT_EQ(r.out, BANNER + heading(shown) + report_end("   0 file(s) with a total of          0 byte(s)"))
            << date;
    }
}

TEST_F(Vombel, WithoutAFixedDateTheHeadingIsTodays) {
    list("");
    auto today = [] {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char text[48];
        // tm_year already counts from 1900 and tm_mon from 0, so only the month needs adjusting to
        // match the heading.
        snprintf(text, sizeof text, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday, local.tm_year);
        return std::string(text);
    };
    // The date is taken before and after the run, and either one is accepted, so the test does not
    // fail when midnight passes while the program is running.
    std::string before = today();
    // A DOS_DATE that does not parse as a date must be ignored in favour of the clock. It also
    // replaces the fixed date that run would otherwise set.
    ProcessResult r = run({"C"}, {{"DOS_DATE", "not a date"}});
    std::string after = today();
    std::string expected_end = report_end("   0 file(s) with a total of          0 byte(s)");
    EXPECT_TRUE(r.out == BANNER + heading(before) + expected_end || r.out == BANNER + heading(after) + expected_end)
        << r.out;
}

// ---------------------------------------------------------------------------
// Arguments and the list file
// ---------------------------------------------------------------------------

TEST_F(Vombel, WithoutTheListFileNothingRunsWhateverTheArgument) {
    // This test never calls list. The missing file has to be noticed before the argument is acted
    // on, so an unknown letter, a report and a listing all give the same message on standard
    // output and status 0.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{}, {"C"}, {"P"}, {"x"}, {"H", "P"}}) {
        ProcessResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BANNER + NO_LIST);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(host_order(drive_c).empty());  // nothing created
}

// Letter case, the rest of the first argument and later arguments make no difference. Of the
// letters tried, C, E and H give a report on that drive and P gives the listing; A, B, I, Z, a
// digit or a dash selects nothing and leaves just the banner.
TEST_F(Vombel, TheFirstCharacterOfTheFirstArgumentChoosesTheMode) {
    fs::path drive_h = root / "h";
    fs::create_directories(drive_c / "D");
    fs::create_directories(drive_h / "D");
    // The same folder holds 1 byte on C and 2 bytes on H, so a report made on the wrong drive
    // shows up in its numbers as well as in its letter.
    write_file(drive_c / "D" / "ONE.TXT", "1");
    write_file(drive_h / "D" / "TWO.TXT", "22");
    list("\\D\n");
    const std::string report_c = BANNER + heading("03/07/124") +
                                 "C:\\D                 |    1 file(s) with a total of          1 byte(s)\n" +
                                 report_end("   1 file(s) with a total of          1 byte(s)");
    const std::string report_h = BANNER + heading("03/07/124") +
                                 "H:\\D                 |    1 file(s) with a total of          2 byte(s)\n" +
                                 report_end("   1 file(s) with a total of          2 byte(s)");
    // No folder is mapped to E, so the directory cannot be found or created there. The row says
    // so, and the report still runs to its end.
    const std::string report_e = BANNER + heading("03/07/124") +
                                 "E:\\D                 | impossible to create this sub-directory\n" +
                                 report_end("   0 file(s) with a total of          0 byte(s)");
    const std::string listing =
        BANNER + "C:\\D\n     ONE      TXT          1\n\n   1 File(s)          1 byte(s) used\n";
    struct Case {
        std::vector<std::string> args;
        const std::string* out;
    };
    // Each case points to one of the expected texts above. BANNER itself stands for an argument
    // that selects no mode.
    const std::vector<Case> cases = {
        {{}, &report_c},        {{"c"}, &report_c},      {{"C"}, &report_c}, {{"c:"}, &report_c},
        {{"Cxyz"}, &report_c},  {{"C", "P"}, &report_c}, {{"h"}, &report_h}, {{"H:"}, &report_h},
        {{"e"}, &report_e},     {{"p"}, &listing},       {{"P"}, &listing},  {{"print"}, &listing},
        {{"P", "C"}, &listing}, {{"a"}, &BANNER},        {{"B"}, &BANNER},   {{"I"}, &BANNER},
        {{"1"}, &BANNER},       {{"-P"}, &BANNER},       {{"z:"}, &BANNER},
    };
    for (const Case& c : cases) {
        // H is mapped in all the runs, also those for C and E, so the argument is the only thing
        // that changes.
        ProcessResult r = run(c.args, {{"DOS_DRIVE_H", drive_h.string()}});
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.out, *c.out) << shown;
    }
    // The failed creation on the unmapped drive must not leave a folder of that letter in the
    // scratch area either.
    EXPECT_FALSE(fs::exists(root / "E"));
}

TEST_F(Vombel, NoArgumentReportsTheCurrentDriveWhateverItsLetter) {
    fs::create_directories(drive_c / "D");
    list("\\D\n");
    // A is mapped to the folder the run starts in, so the current drive is A. As an argument that
    // letter gives only the banner, but without an argument it is reported like any other current
    // drive.
    ProcessResult r = run({}, {{"DOS_DRIVE_C", ""}, {"DOS_DRIVE_A", drive_c.string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER + heading("03/07/124") +
                         "A:\\D                 |    0 file(s) with a total of          0 byte(s)\n" +
                         report_end("   0 file(s) with a total of          0 byte(s)"));
}

TEST_F(Vombel, AnEmptyListIsNoError) {
    // The second text begins with Ctrl-Z, which ends a DOS text file. The names after it must not
    // be read, so both texts amount to an empty list.
    for (const std::string& text : {std::string(""), std::string("\x1a\\A\n\\B\n")}) {
        list(text);
        ProcessResult report = run({"C"});
        EXPECT_EQ(report.status, 1);
        EXPECT_EQ(report.out,
                  BANNER + heading("03/07/124") + report_end("   0 file(s) with a total of          0 byte(s)"));
        ProcessResult listing = run({"P"});
        EXPECT_EQ(listing.status, 1);
        // With no directories to show, the listing still prints its blank line and a footer of
        // zeros.
        EXPECT_EQ(listing.out, BANNER + "\n   0 File(s)          0 byte(s) used\n");
    }
    // Had the names after the Ctrl-Z been read, the report would have created this folder.
    EXPECT_FALSE(fs::exists(drive_c / "A"));
}

TEST_F(Vombel, CrLfLinesAndCtrlZ) {
    // The carriage returns must be dropped from the names; a name that kept one would show it in
    // its row. \C lies behind the Ctrl-Z and must never be reached.
    list("\\A\r\n\\B\r\n\x1a\\C\r\n");
    ProcessResult dos_lines = run({"C"});
    EXPECT_EQ(dos_lines.out, BANNER + heading("03/07/124") +
                                 "C:\\A                 | Creation of a NEW sub-directory\n"
                                 "C:\\B                 | Creation of a NEW sub-directory\n" +
                                 report_end("   0 file(s) with a total of          0 byte(s)"));
    EXPECT_FALSE(fs::exists(drive_c / "C"));
    // The folders now exist. The list is rewritten with plain line feeds for one listing, then
    // again in its DOS form, and both must print the same text.
    list("\\A\n\\B\n");
    EXPECT_EQ(run({"P"}).out,
              BANNER + "C:\\A\n     No file!\nC:\\B\n     No file!\n\n   0 File(s)          0 byte(s) used\n");
    list("\\A\r\n\\B\r\n\x1a\\C\r\n");
    EXPECT_EQ(run({"P"}).out,
              BANNER + "C:\\A\n     No file!\nC:\\B\n     No file!\n\n   0 File(s)          0 byte(s) used\n");
}

// The list has six names more than the 24 that are used. The surplus is dropped without a message,
// and the report ends normally.
TEST_F(Vombel, OnlyTheFirst24NamesCount) {
    std::string text;
    for (int i = 1; i <= 30; ++i) {
        char name[8];
        snprintf(name, sizeof name, "\\D%02d\n", i);
        text += name;
    }
    list(text);
    ProcessResult r = run({"C"});
    std::string rows;
    for (int i = 1; i <= 24; ++i) {
        char row[80];
        // "C:\D01" takes 6 characters, and 15 spaces fill the column of 21 up to the bar.
        snprintf(row, sizeof row, "C:\\D%02d               | Creation of a NEW sub-directory\n", i);
        rows += row;
    }
    EXPECT_EQ(r.out,
              BANNER + heading("03/07/124") + rows + report_end("   0 file(s) with a total of          0 byte(s)"));
    EXPECT_TRUE(fs::is_directory(drive_c / "D24"));
    // D25 is the first name past the limit. That it does not exist shows that the surplus names
    // are not acted on, rather than just left out of the printed rows.
    EXPECT_FALSE(fs::exists(drive_c / "D25"));
    EXPECT_FALSE(fs::exists(drive_c / "D30"));
}

TEST_F(Vombel, LinesTooLongForASlotArePassedOver) {
    // The two names sit on either side of the limit: 39 characters including the backslash are
    // kept, 40 are not.
    const std::string longest = std::string(1, '\\').append(38, 'L');   // 39 characters: fits
    const std::string too_long = std::string(1, '\\').append(39, 'X');  // 40
    // An overlong line has to be skipped up to its line feed. If the rest of the 71-character line
    // were taken as another name, an extra row would appear before \LAST, which must still be
    // found after it.
    list(longest + "\n" + too_long + "\n\\" + std::string(70, 'Y') + "\n\\LAST");
    ProcessResult r = run({"P"});
    EXPECT_EQ(r.out, BANNER + "C:" + longest +
                         "\n     No file!\nC:\\LAST\n     No file!\n\n   0 File(s)          0 byte(s) used\n");
}

TEST_F(Vombel, ALastLineWithoutLineFeedKeepsAllItsCharacters) {
    fs::create_directories(drive_c / "LASTDIR");
    write_file(drive_c / "LASTDIR" / "F", "abc");
    // The last name has no line feed to strip. If its final character were removed anyway, the
    // scan would look for \LASTDI and print "No file!" instead of the 3 bytes of F.
    list("\\NONE\n\\LASTDIR");
    ProcessResult r = run({"P"});
    EXPECT_EQ(r.out, BANNER + "C:\\NONE\n     No file!\nC:\\LASTDIR\n     F                     3\n\n   1 File(s)      "
                              "    3 byte(s) used\n");
}

// ---------------------------------------------------------------------------
// What a scan counts
// ---------------------------------------------------------------------------

TEST_F(Vombel, OrdinaryFilesCountHiddenSystemAndSubdirectoriesDoNot) {
    // Four of the entries made below count: 0 + 5 + 10 + 2000 = 2015 bytes. The hidden file would
    // add 100 and the file inside SUB 500, so a wrong inclusion changes the total too.
    fs::path data = drive_c / "DATA";
    fs::create_directories(data / "SUB");
    write_file(data / "SUB" / "DEEP.TXT", std::string(500, 'd'));
    // A leading dot is what makes a host file or folder hidden to the utility.
    write_file(data / ".secret", std::string(100, 's'));
    fs::create_directories(data / ".hiddendir");
    // The pipe and the symbolic link to nowhere are neither files nor folders to DOS, so they must
    // be passed over without stopping the scan.
    ASSERT_EQ(mkfifo((data / "PIPE").c_str(), 0644), 0);
    fs::create_symlink("NOWHERE", data / "DANGLING");
    write_file(data / "EMPTY.DAT", "");
    write_file(data / "NODOT", std::string(5, 'n'));
    write_file(data / "RO.TXT", std::string(10, 'r'));
    // Taking away write permission makes the file read-only, which, unlike hidden, does not keep
    // it out of the count.
    chmod((data / "RO.TXT").c_str(), 0444);
    // This name does not fit the 8.3 form, so the listing shows the short name ANNUAL~1 with the
    // extension cut to XLS. The map below is still keyed by the host's name.
    write_file(data / "Annual Figures.xlsx", std::string(2000, 'a'));
    list("\\DATA\n");

    ProcessResult report = run({"C"});
    EXPECT_EQ(report.out, BANNER + heading("03/07/124") +
                              "C:\\DATA              |    4 file(s) with a total of      2,015 byte(s)\n" +
                              report_end("   4 file(s) with a total of      2,015 byte(s)"));
    ProcessResult listing = run({"p"});
    EXPECT_EQ(listing.out, BANNER + "C:\\DATA\n" +
                               in_host_order(data,
                                             {
                                                 {"EMPTY.DAT", "     EMPTY    DAT          0\n"},
                                                 {"NODOT", "     NODOT                 5\n"},
                                                 {"RO.TXT", "     RO       TXT         10\n"},
                                                 {"Annual Figures.xlsx", "     ANNUAL~1 XLS      2,000\n"},
                                             }) +
                               "\n   4 File(s)      2,015 byte(s) used\n");
}

// Four different causes give the same "No file!": only subfolders, only hidden files, no such
// folder, and a file where a folder was named.
TEST_F(Vombel, FoldersWithoutOrdinaryFilesShowNoFile) {
    fs::create_directories(drive_c / "ONLYDIRS" / "A");
    fs::create_directories(drive_c / "ONLYHID");
    write_file(drive_c / "ONLYHID" / ".x", "hidden");
    write_file(drive_c / "AFILE", "12345");
    list("\\ONLYDIRS\n\\ONLYHID\n\\MISSING\n\\AFILE\n");
    // The listing has to come before the report, because the report creates \MISSING and the check
    // that nothing was created would then fail.
    EXPECT_EQ(run({"P"}).out, BANNER + "C:\\ONLYDIRS\n     No file!\n"
                                       "C:\\ONLYHID\n     No file!\n"
                                       "C:\\MISSING\n     No file!\n"
                                       "C:\\AFILE\n     No file!\n"
                                       "\n   0 File(s)          0 byte(s) used\n");
    EXPECT_FALSE(fs::exists(drive_c / "MISSING"));  // the listing creates nothing
    // The report: a file in place of the directory exists and holds nothing.
    EXPECT_EQ(run({"C"}).out, BANNER + heading("03/07/124") +
                                  "C:\\ONLYDIRS          |    0 file(s) with a total of          0 byte(s)\n"
                                  "C:\\ONLYHID           |    0 file(s) with a total of          0 byte(s)\n"
                                  "C:\\MISSING           | Creation of a NEW sub-directory\n"
                                  "C:\\AFILE             |    0 file(s) with a total of          0 byte(s)\n" +
                                  report_end("   0 file(s) with a total of          0 byte(s)"));
}

TEST_F(Vombel, ByteSumsWrapPast4GiBAndHugeFilesShowTheLargestDosSize) {
    fs::create_directories(drive_c / "BIG");
    fs::create_directories(drive_c / "MORE");
    fs::create_directories(drive_c / "HUGE");
    sparse(drive_c / "BIG" / "ONE", 3ull << 30);
    sparse(drive_c / "BIG" / "TWO", 3ull << 30);
    sparse(drive_c / "MORE" / "THREE", 3ull << 30);
    // A single size is held at the largest 32-bit value, while sums wrap. Had the size wrapped
    // too, this file would show as 1 GiB.
    sparse(drive_c / "HUGE" / "FIVE.GIB", 5ull << 30);
    list("\\BIG\n\\MORE\n\\HUGE\n");
    // 6 GiB wraps to 2 GiB; 9 GiB to 1 GiB; 5 GiB stops at 2^32 - 1, and the
    // whole 13 GiB of the report's total wraps to 1 GiB - 1.
    EXPECT_EQ(run({"C"}).out, BANNER + heading("03/07/124") +
                                  "C:\\BIG               |    2 file(s) with a total of 2147,483,648 byte(s)\n"
                                  "C:\\MORE              |    1 file(s) with a total of 3221,225,472 byte(s)\n"
                                  "C:\\HUGE              |    1 file(s) with a total of 4294,967,295 byte(s)\n" +
                                  report_end("   4 file(s) with a total of 1073,741,823 byte(s)"));
    // The listing adds (2^32 - 1) and 3 GiB, which wraps to 3 GiB - 1, the 3221,225,471 of the
    // footer. The sizes on the file lines are not affected.
    list("\\HUGE\n\\MORE\n");
    EXPECT_EQ(run({"P"}).out, BANNER + "C:\\HUGE\n     FIVE     GIB 4294,967,295\n"
                                       "C:\\MORE\n     THREE        3221,225,472\n"
                                       "\n   2 File(s) 3221,225,471 byte(s) used\n");
}

TEST_F(Vombel, FileCountsStopAt32767) {
    fs::path many = drive_c / "MANY";
    fs::create_directories(many);
    // That is three files more than the cap. Only the first one holds a byte, and since its place
    // in the host's order is not fixed, the byte must be added wherever the file turns up.
    for (int i = 0; i < 32770; ++i) {
        write_file(many / std::string("F").append(std::to_string(i)), i == 0 ? "x" : "");
    }
    // Naming the folder twice tests the cap on the grand total as well: 32767 + 32767 stays at
    // 32767, while the bytes go on adding up to 2.
    list("\\MANY\n\\MANY\n");
    EXPECT_EQ(run({"C"}).out, BANNER + heading("03/07/124") +
                                  "C:\\MANY              | 32767 file(s) with a total of          1 byte(s)\n"
                                  "C:\\MANY              | 32767 file(s) with a total of          1 byte(s)\n" +
                                  report_end("32767 file(s) with a total of          2 byte(s)"));
    std::string listing = run({"P"}).out;
    const std::string end = "\n32767 File(s)          2 byte(s) used\n";
    // The listing has a line for each file, so only its footer is compared. The size is checked
    // first because the subtraction below is unsigned and would wrap on a shorter text.
    ASSERT_GE(listing.size(), end.size());
    EXPECT_EQ(listing.substr(listing.size() - end.size()), end);
}

// ---------------------------------------------------------------------------
// Rows of the report
// ---------------------------------------------------------------------------

TEST_F(Vombel, CreationsThatFail) {
    fs::create_directories(drive_c / "OK");
    // The first name fails because its parent does not exist and only the last part of a path is
    // created, the second because DOS does not allow "+" in a name. The third must still succeed
    // after the two failures.
    list("\\NOPE\\SUB\n\\BAD+NAME\n\\OK\\NEW\n");
    EXPECT_EQ(run({"C"}).out, BANNER + heading("03/07/124") +
                                  "C:\\NOPE\\SUB          | impossible to create this sub-directory\n"
                                  "C:\\BAD+NAME          | impossible to create this sub-directory\n"
                                  "C:\\OK\\NEW            | Creation of a NEW sub-directory\n" +
                                  report_end("   0 file(s) with a total of          0 byte(s)"));
    // The missing parent must not have been created on the way to the failure.
    EXPECT_FALSE(fs::exists(drive_c / "NOPE"));
    EXPECT_TRUE(fs::is_directory(drive_c / "OK" / "NEW"));
}

TEST_F(Vombel, ADriveLetterWithoutADrive) {
    // \A exists on C but is asked for on G. If the utility fell back to the current drive, its row
    // would show a file count instead of the failure.
    fs::create_directories(drive_c / "A");
    // The final empty line counts as a name of its own, which is why a third row reads just "G:".
    // With no drive behind it there is no root to find, so it fails like the others.
    list("\\A\n\\B\n\n");
    EXPECT_EQ(run({"G"}).out, BANNER + heading("03/07/124") +
                                  "G:\\A                 | impossible to create this sub-directory\n"
                                  "G:\\B                 | impossible to create this sub-directory\n"
                                  "G:                   | impossible to create this sub-directory\n" +
                                  report_end("   0 file(s) with a total of          0 byte(s)"));
}

TEST_F(Vombel, APathLongerThan21CharactersPushesItsBarOnly) {
    // With the drive in front, the second path is 23 characters long and pushes its bar two
    // columns to the right without being cut. The third is exactly 21 and meets the bar with no
    // space between.
    list("\\SHORT\n\\A_RATHER_LONG_FOLDER\n\\EXACTLY_21_CHARS__\n");
    EXPECT_EQ(run({"C"}).out, BANNER + heading("03/07/124") +
                                  "C:\\SHORT             | Creation of a NEW sub-directory\n"
                                  "C:\\A_RATHER_LONG_FOLDER| Creation of a NEW sub-directory\n"
                                  "C:\\EXACTLY_21_CHARS__| Creation of a NEW sub-directory\n" +
                                  report_end("   0 file(s) with a total of          0 byte(s)"));
}

TEST_F(Vombel, AnEmptyNameIsTheRootInBothModes) {
    write_file(drive_c / "ROOT.TXT", std::string(20, 'r'));
    // The root then holds 20 + 1 = 21 bytes in two files, as the list file is counted along with
    // ROOT.TXT. The name is shown as "C:" alone, with no backslash added.
    list("\n");  // VOMBEL.LST is 1 byte
    EXPECT_EQ(run({"C"}).out, BANNER + heading("03/07/124") +
                                  "C:                   |    2 file(s) with a total of         21 byte(s)\n" +
                                  report_end("   2 file(s) with a total of         21 byte(s)"));
    EXPECT_EQ(run({"P"}).out, BANNER + "C:\n" +
                                  in_host_order(drive_c,
                                                {
                                                    {"ROOT.TXT", "     ROOT     TXT         20\n"},
                                                    {"VOMBEL.LST", "     VOMBEL   LST          1\n"},
                                                }) +
                                  "\n   2 File(s)         21 byte(s) used\n");
}

TEST_F(Vombel, NamesWithoutABackslashStartFromTheDrivesCurrentDirectory) {
    // C's current directory is \WORK (the host's), H's is its root.
    fs::path drive_h = root / "h";
    // Moving here before the list is written puts VOMBEL.LST in \WORK, where the run starts. The
    // drive's root stays at drive_c.
    here = drive_c / "WORK";
    fs::create_directories(here / "SUB");
    fs::create_directories(drive_h / "SUB");
    write_file(here / "SUB" / "F.TXT", "abc");
    write_file(drive_h / "SUB" / "G.TXT", "abcdefg");
    // Without a backslash the name is relative. On C it must lead to \WORK\SUB; there is no \SUB
    // in the root of C, so looking there would find nothing.
    list("SUB\n");
    std::vector<std::pair<std::string, std::string>> env = {{"DOS_DRIVE_H", drive_h.string()}};
    EXPECT_EQ(run({"P"}, env).out,
              BANNER + "C:SUB\n     F        TXT          3\n\n   1 File(s)          3 byte(s) used\n");
    EXPECT_EQ(run({"C"}, env).out, BANNER + heading("03/07/124") +
                                       "C:SUB                |    1 file(s) with a total of          3 byte(s)\n" +
                                       report_end("   1 file(s) with a total of          3 byte(s)"));
    // The list is still read from \WORK on C, but the name is now looked up on H, whose current
    // directory is its root. The 7 bytes of G.TXT tell it apart from the 3 bytes found on C.
    EXPECT_EQ(run({"H"}, env).out, BANNER + heading("03/07/124") +
                                       "H:SUB                |    1 file(s) with a total of          7 byte(s)\n" +
                                       report_end("   1 file(s) with a total of          7 byte(s)"));
}

}  // namespace
