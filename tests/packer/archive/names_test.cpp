// The name rules shared by every command that writes archives or lists.
#include <gtest/gtest.h>

#include "packer/archive/names.h"

namespace {

using packer::directory_problem;
using packer::installed_name;
using packer::name_clashes;
using packer::name_problem;
using packer::PlannedFile;

// The reasons are compared as parts of the message, so the wording around them may change. Device
// names are refused in either case and with any extension, as "con" and "NUL.TXT" show, but only
// when the whole stem matches: CONFIG.SYS is fine.
TEST(Names, NamesDosCannotCreate) {
    struct Case {
        const char* name;
        const char* reason;  // "" when the name is fine
    } cases[] = {
        {"README.TXT", ""},
        {"readme.txt", ""},
        {"verylongname.text", ""},  // cut, with a warning from the caller
        {"NOEXT", ""},
        {"A-B_C!.~$~", ""},
        {"a+b.txt", "'+'"},
        {"x\"y.txt", "'\"'"},
        {"A*.TXT", "'*'"},
        {"A,B", "','"},
        {"A;B", "';'"},
        {"A<B", "'<'"},
        {"A=B", "'='"},
        {"A?B", "'?'"},
        {"A[B]", "'['"},
        {"A|B", "'|'"},
        {"DEL\x7F", "0x7F"},
        {"BELL\x07", "0x07"},
        {"A B", "0x20"},
        {"TAB\tX", "0x09"},
        {"two.dots.txt", "more than one dot"},
        {".hidden", "begins with a dot"},
        {".TXT", "begins with a dot"},
        {"..", "not a name"},
        {"TRAIL.", "ends with a dot"},
        {"CAF\xC3\x89.TXT", "0xC3, beyond printable ASCII"},
        {"A\\B", "path separator"},
        {"C:NAME", "path separator"},
        {"", "empty"},
        {"con", "the DOS device CON"},
        {"NUL.TXT", "the DOS device NUL"},
        {"Lpt1.prn", "the DOS device LPT1"},
        {"CLOCK$", "the DOS device CLOCK$"},
        {"COM5", ""},
        {"CONFIG.SYS", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The root is the shortest directory, so the length of the full path plays no part in
        // these cases.
        std::string problem = name_problem(c.name, "\\");
        if (*c.reason == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        }
    }
}

TEST(Names, TheInstallersLimits) {
    // Reached only through names no host file can have.
    EXPECT_NE(name_problem(std::string(1025, 'N'), "\\").find("1024"), std::string::npos);
    // 63 characters are the most a name may have. In the root the path is 2 + 1 + 63 = 66, well
    // below 79, so only the limit on the name itself is tested here and in the next line.
    EXPECT_EQ(name_problem(std::string(63, 'N'), "\\"), "");
    EXPECT_NE(name_problem(std::string(64, 'N'), "\\").find("longer than 63"), std::string::npos);
    // Drive and colon, 61 + 16 characters: 79 fits, 80 does not.
    std::string dir = "\\" + std::string(59, 'D') + "\\";
    // Drive and colon, directory and name make 2 + 61 + 16 = 79. One more letter in the name
    // breaks the limit on the path although the name alone is far from its own.
    EXPECT_EQ(name_problem(std::string(16, 'N'), dir), "");
    EXPECT_NE(name_problem(std::string(17, 'N'), dir), "");
}

// A directory word must begin and end with a backslash, because the installer joins it directly to
// the name. Each part between the backslashes must also be a valid 8.3 name. The six-level case
// has 6 * 9 + 1 = 55 characters and stays under the limit of 61. The last case has 62 and also
// lacks its closing backslash, but the reason expected is the length.
TEST(Names, DirectoryWords) {
    struct Case {
        // A std::string and not a literal, because the last case is put together at run time.
        std::string directory;
        const char* reason;
    } cases[] = {
        {"\\", ""},
        {"\\APP\\", ""},
        {"\\app\\doc\\", ""},
        {"\\APP.V2\\DATA\\", ""},
        {"\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\", ""},
        {"", "empty"},
        {"\\APP", "end with a backslash"},
        {"APP\\", "begin with a backslash"},
        {"C:\\APP\\", "drive or colon"},
        {"\\A:B\\", "drive or colon"},
        {"/APP/", "'/'"},
        {"\\A B\\", "0x20"},
        {"\\A+B\\", "'A+B' holds the character '+'"},
        {"\\LONGDIRNAME\\", "'LONGDIRNAME' is not an 8.3 name"},
        {"\\APP.TEXT\\", "not an 8.3 name"},
        {"\\A.B.C\\", "more than one dot"},
        {"\\..\\", "'..' is not a name"},
        {"\\.\\", "not a name"},
        {"\\APP\\\\DOC\\", "two backslashes"},
        {"\\CAF\xC9\\", "beyond printable ASCII"},
        {"\\AUX\\", "'AUX' is that of the DOS device AUX"},
        {"\\" + std::string(61, 'D'), "longer than 61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        std::string problem = directory_problem(c.directory);
        if (*c.reason == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        }
    }
}

// At most eight characters, one dot and three more, in either case. A character DOS refuses, such
// as '+', fails the test even when the lengths fit.
TEST(Names, ShortNames) {
    EXPECT_TRUE(packer::is_dos_short_name("README.TXT"));
    EXPECT_TRUE(packer::is_dos_short_name("readme"));
    EXPECT_FALSE(packer::is_dos_short_name("LONGERNAME.TXT"));
    EXPECT_FALSE(packer::is_dos_short_name("A.B.C"));
    EXPECT_FALSE(packer::is_dos_short_name("NAME.TEXT"));
    EXPECT_FALSE(packer::is_dos_short_name("A+B.TXT"));
}

// The stem is cut to eight characters, the extension to three, and the result is put in capitals:
// "longname1.txt" loses its ninth character and becomes LONGNAME.TXT.
TEST(Names, InstalledName) {
    const std::pair<const char*, const char*> cases[] = {
        {"README.TXT", "README.TXT"},      {"readme.txt", "README.TXT"}, {"verylongname.text", "VERYLONG.TEX"},
        {"longname1.txt", "LONGNAME.TXT"}, {"Makefile", "MAKEFILE"},     {"a", "A"},
        {"ABCDEFGHIJ", "ABCDEFGH"},        {"x.jpeg", "X.JPE"},          {"mIxEd~1.c", "MIXED~1.C"},
    };
    for (const auto& [name, dos] : cases) EXPECT_EQ(installed_name(name), dos) << name;
}

// Each case: the files in order, and the clashes expected as
// (first, second, part of the reason).
struct ClashCase {
    const char* what;
    // Each file is a directory, a name and a text standing for its contents; equal texts mean
    // equal contents.
    std::vector<PlannedFile> files;
    // `first` and `second` are positions in `files`, the earlier entry and the one refused because
    // of it.
    std::vector<std::tuple<size_t, size_t, const char*>> clashes;
};

TEST(Names, Clashes) {
    const ClashCase cases[] = {
        {"distinct names", {{"\\", "A.TXT", "1"}, {"\\", "B.TXT", "2"}}, {}},
        {"cut to one name",
         {{"\\", "longname1.txt", "1"}, {"\\", "longname2.txt", "2"}},
         {{0, 1, "installs as \\LONGNAME.TXT, as 'longname1.txt' does"}}},
        {"case", {{"\\APP\\", "Readme.txt", "1"}, {"\\APP\\", "README.TXT", "2"}}, {{0, 1, "\\APP\\README.TXT"}}},
        {"directories differ in case only",
         {{"\\app\\", "A.TXT", "1"}, {"\\APP\\", "a.txt", "2"}},
         {{0, 1, "overwrite"}}},
        {"cut names in two directories", {{"\\A\\", "longname1.txt", "1"}, {"\\B\\", "longname2.txt", "2"}}, {}},
        {"one name, other contents",
         {{"\\A\\", "HELLO.TXT", "1"}, {"\\B\\", "HELLO.TXT", "2"}},
         {{0, 1, "'HELLO.TXT' is taken, for \\A\\, by other contents"}}},
        {"one name, same contents", {{"\\A\\", "HELLO.TXT", "1"}, {"\\B\\", "HELLO.TXT", "1"}}, {}},
        {"the same file twice into one directory",
         {{"\\A\\", "X", "1"}, {"\\A\\", "X", "1"}},
         {{0, 1, "listed twice"}}},
        {"a file where a directory is needed",
         {{"\\", "app", "1"}, {"\\APP\\DOC\\", "A.TXT", "2"}},
         {{0, 1, "needs the directory \\APP\\, where 'app' installs as a file"}}},
        {"a directory where a file is wanted",
         {{"\\APP\\DOC\\", "A.TXT", "1"}, {"\\APP\\", "doc", "2"}},
         {{0, 1, "installs as the file \\APP\\DOC, where 'A.TXT' needs the directory \\APP\\DOC\\"}}},
        {"a directory and a longer file name", {{"\\APP\\", "A.TXT", "1"}, {"\\", "APPS", "2"}}, {}},
        {"each refused entry once, against the first",
         {{"\\", "A.TXT", "1"}, {"\\", "a.txt", "2"}, {"\\", "A.txt", "3"}, {"\\D\\", "A.TXT", "4"}},
         {{0, 1, "overwrite"}, {0, 2, "overwrite"}, {0, 3, "other contents"}}},
    };
    for (const ClashCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<packer::NameClash> found = name_clashes(c.files);
        // Ends the case on a wrong count, because the loop below indexes both lists together.
        ASSERT_EQ(found.size(), c.clashes.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].first, std::get<0>(c.clashes[i]));
            EXPECT_EQ(found[i].second, std::get<1>(c.clashes[i]));
            EXPECT_NE(found[i].reason.find(std::get<2>(c.clashes[i])), std::string::npos) << found[i].reason;
        }
    }
}

TEST(Names, SharedMembers) {
    std::vector<PlannedFile> files = {
        {"\\A\\", "HELLO.TXT", "1"}, {"\\", "OTHER", "2"}, {"\\B\\", "HELLO.TXT", "1"}, {"\\C\\", "HELLO.TXT", "1"}};
    // Each file receives the position of the first one with the same name and contents. Entries 2
    // and 3 repeat entry 0 in other directories and point to it, so one archive member can serve
    // all three; OTHER points to itself.
    EXPECT_EQ(packer::shared_members(files), (std::vector<size_t>{0, 1, 0, 0}));
}

}  // namespace
