// The host directory search, in process: DOS wildcards, 8.3 names and their
// aliases, attributes, sizes, and the find record's life.
//
// All tests share drive Q, a scratch folder mapped before the services first
// read the drive table (they read it once per process); each test works in a
// folder of its own below it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/host/host.h"
#include "files.h"
#include "scratch_drive.h"

namespace fs = std::filesystem;

namespace {

const fs::path& drive_q() {
    static fs::path root = [] {
        std::string name = (scratch_base() / "vombel-search-XXXXXX").string();
        fs::path made = mkdtemp(name.data());
        setenv("DOS_DRIVE_Q", made.c_str(), 1);
        std::atexit([] { fs::remove_all(drive_q()); });
        return made;
    }();
    return root;
}

// An empty file.
void touch(const fs::path& path) {
    write_file(path, "");
}

void sparse(const fs::path& path, unsigned long long size) {
    touch(path);
    fs::resize_file(path, size);
}

struct Found {
    std::string name;
    uint8_t attributes;
    uint32_t size;
};

std::vector<Found> find_all(const std::string& pattern, uint8_t mask) {
    std::vector<Found> found;
    DosFind find;
    for (bool more = dos_find_first(&find, pattern.c_str(), mask); more; more = dos_find_next(&find)) {
        found.push_back({find.name, find.attributes, find.size});
    }
    return found;
}

std::vector<std::string> names_of(const std::vector<Found>& found) {
    std::vector<std::string> names;
    for (const Found& f : found) names.push_back(f.name);
    return names;
}

std::set<std::string> name_set(const std::vector<Found>& found) {
    std::vector<std::string> names = names_of(found);
    return {names.begin(), names.end()};
}

// A folder of its own on drive Q; `dos` is its DOS path with a backslash.
struct Folder {
    explicit Folder(const std::string& name) : host(drive_q() / name), dos("Q:\\" + name + "\\") {
        fs::create_directories(host);
    }
    fs::path host;
    std::string dos;
};

const uint8_t ALL = DOS_ATTR_READ_ONLY | DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY | DOS_ATTR_ARCHIVE;

// ---------------------------------------------------------------------------
// Wildcards
// ---------------------------------------------------------------------------

TEST(HostSearch, WildcardsMatchPerNamePartAsOnDos) {
    Folder folder("wild");
    for (const char* name :
         {"FOO.TXT", "FOO", "FOOBAR.TXT", "A.TXT", "AB.TXT", "ABC.TXT", "README", "X.T", "X.TX", "BAR.EXE"}) {
        touch(folder.host / name);
    }
    const std::set<std::string> every = {"FOO.TXT", "FOO",    "FOOBAR.TXT", "A.TXT", "AB.TXT",
                                         "ABC.TXT", "README", "X.T",        "X.TX",  "BAR.EXE"};
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    };
    const std::vector<Case> cases = {
        {"*.*", every},
        {"*", {"FOO", "README"}},  // no extension only
        {"*.", {"FOO", "README"}},
        {"A?.TXT", {"A.TXT", "AB.TXT"}},  // "?" also matches the padding
        {"?.*", {"A.TXT", "X.T", "X.TX"}},
        {"*.T*", {"FOO.TXT", "FOOBAR.TXT", "A.TXT", "AB.TXT", "ABC.TXT", "X.T", "X.TX"}},
        {"*.T?", {"X.T", "X.TX"}},
        {"foo*.txt", {"FOO.TXT", "FOOBAR.TXT"}},    // no regard to case
        {"FO*XYZ.TXT", {"FOO.TXT", "FOOBAR.TXT"}},  // what follows "*" is ignored
        {"???.???", {"FOO.TXT", "FOO", "A.TXT", "AB.TXT", "ABC.TXT", "X.T", "X.TX", "BAR.EXE"}},
        {"README", {"README"}},
        {"README.*", {"README"}},
        {"README.TXT", {}},
        {"FOOBAR.TXTX", {"FOOBAR.TXT"}},  // extension cut to 3
        {"FOOBARXYZ", {}},                // FOOBARXY
        {"*.EXE", {"BAR.EXE"}},
        {"A.B.C", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(name_set(find_all(folder.dos + c.pattern, DOS_ATTR_ARCHIVE)), c.names) << c.pattern;
    }
}

TEST(HostSearch, EntriesComeInTheHostFoldersOrder) {
    Folder folder("order");
    for (const char* name : {"ONE", "TWO", "THREE", "FOUR", "FIVE", "SIX"}) {
        touch(folder.host / name);
    }
    std::vector<std::string> host_order;
    DIR* dir = opendir(folder.host.c_str());
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') host_order.push_back(entry->d_name);
    }
    closedir(dir);
    EXPECT_EQ(names_of(find_all(folder.dos + "*.*", DOS_ATTR_ARCHIVE)), host_order);
}

// ---------------------------------------------------------------------------
// 8.3 names and aliases
// ---------------------------------------------------------------------------

TEST(HostSearch, NamesThatFitKeepThemOthersGetAliases) {
    Folder folder("alias");
    struct Case {
        const char* host;
        const char* dos;
    };
    const std::vector<Case> cases = {
        {"readme.txt", "README.TXT"},
        {"Makefile", "MAKEFILE"},
        {"x~1", "X~1"},
        {"Very Long Name.html", "VERYLO~1.HTM"},
        {".profile", "PROFIL~1"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"a+b.c", "A_B~1.C"},
        {"caf\xc3\xa9.txt", "CAF\xc3\xa9.TXT"},       // bytes of 0x80 and above fit as they are
        {"caf\xc3\xa9 au lait.txt", "CAF_AU~1.TXT"},  // in an alias: one underscore per character
        {"FOO.", "FOO~1"},
        {"x.toolong", "X~1.TOO"},
        {"DUP.TXT", "DUP.TXT"},  // sorts before "Dup.txt"
        {"Dup.txt", "DUP~1.TXT"},
        {"NINECHARS", "NINECH~1"},
        {" ", "_~1"},
    };
    for (const Case& c : cases) {
        touch(folder.host / c.host);
    }
    std::vector<Found> found = find_all(folder.dos + "*.*", DOS_ATTR_HIDDEN);
    ASSERT_EQ(found.size(), cases.size());
    EXPECT_EQ(name_set(found).size(), cases.size()) << "names not unique";
    for (const Case& c : cases) {
        EXPECT_EQ(host_entry_for_short_name(folder.host.string(), c.dos), c.host) << c.dos;
        EXPECT_EQ(name_set(found).count(c.dos), 1u) << c.host;
    }
}

TEST(HostSearch, AliasNumbersAreUniqueAndDoNotDependOnCreationOrder) {
    // The same twelve long names, created in opposite orders in two folders,
    // with a real LONGNA~2.TXT that the aliases must step round.
    std::vector<std::string> names = {"LONGNA~2.TXT"};
    for (int i = 10; i < 22; ++i) {
        names.push_back("longname " + std::to_string(i) + ".txt");
    }
    Folder forward("numbers-forward");
    Folder backward("numbers-backward");
    for (size_t i = 0; i < names.size(); ++i) {
        touch(forward.host / names[i]);
        touch(backward.host / names[names.size() - 1 - i]);
    }
    for (const Folder* folder : {&forward, &backward}) {
        std::vector<Found> found = find_all(folder->dos + "*.*", DOS_ATTR_ARCHIVE);
        EXPECT_EQ(found.size(), names.size());
        EXPECT_EQ(name_set(found).size(), names.size()) << "aliases not unique";
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"LONGNA~1.TXT", "longname 10.txt"}, {"LONGNA~2.TXT", "LONGNA~2.TXT"},
            {"LONGNA~3.TXT", "longname 11.txt"}, {"LONGNA~9.TXT", "longname 17.txt"},
            {"LONGN~10.TXT", "longname 18.txt"}, {"LONGN~13.TXT", "longname 21.txt"},
        };
        for (const auto& [dos, host] : expected) {
            EXPECT_EQ(host_entry_for_short_name(folder->host.string(), dos), host) << dos;
        }
    }
    // And a second search of the same folder hands out the same names.
    EXPECT_EQ(names_of(find_all(forward.dos + "*.*", DOS_ATTR_ARCHIVE)),
              names_of(find_all(forward.dos + "*.*", DOS_ATTR_ARCHIVE)));
}

TEST(HostSearch, PathsReachLongHostNamesThroughTheirAliasesAndCutNames) {
    Folder folder("reach");
    write_file(folder.host / "Quarterly Report.docx", "figures");
    fs::create_directories(folder.host / "LONGDIRE");
    touch(folder.host / "LONGDIRE" / "INSIDE.TXT");

    EXPECT_TRUE(dos_exists((folder.dos + "QUARTE~1.DOC").c_str()));
    EXPECT_FALSE(dos_exists((folder.dos + "QUARTE~2.DOC").c_str()));
    dos_handle handle = dos_open_read((folder.dos + "quarte~1.doc").c_str());
    ASSERT_NE(handle, DOS_NO_HANDLE);
    char bytes[16] = {};
    bool failed = true;
    EXPECT_EQ(dos_read(handle, bytes, sizeof bytes, &failed), 7);
    EXPECT_FALSE(failed);
    EXPECT_STREQ(bytes, "figures");
    dos_close(handle);
    // DOS reads a component of more than 8 characters as its first 8.
    EXPECT_EQ(names_of(find_all(folder.dos + "LONGDIRECTORY\\*.*", DOS_ATTR_ARCHIVE)),
              std::vector<std::string>{"INSIDE.TXT"});
}

// The folder's table, once made for a lookup by alias, takes in what the
// program creates afterwards: a file created under a long name (cut to 8.3)
// is found again by that long name, in any case, and the search shows the
// created name and the old alias side by side.
TEST(HostSearch, CreationsJoinTheFoldersTable) {
    Folder folder("table");
    write_file(folder.host / "Alpha Beta.txt", "old");
    EXPECT_TRUE(dos_exists((folder.dos + "ALPHAB~1.TXT").c_str()));  // the table is made here
    for (const char* name : {"verylongname.text", "VeryLongName.Text"}) {
        dos_handle handle = dos_create((folder.dos + name).c_str());
        ASSERT_NE(handle, DOS_NO_HANDLE) << name;
        EXPECT_EQ(dos_write(handle, name, 4), 4);
        dos_close(handle);
    }
    dos_handle handle = dos_open_read((folder.dos + "VERYLONGNAME.TEXT").c_str());
    ASSERT_NE(handle, DOS_NO_HANDLE);
    char bytes[8] = {};
    bool failed = true;
    EXPECT_EQ(dos_read(handle, bytes, sizeof bytes, &failed), 4);
    EXPECT_FALSE(failed);
    EXPECT_STREQ(bytes, "Very");  // the second creation emptied the first
    dos_close(handle);
    EXPECT_EQ(name_set(find_all(folder.dos + "*.*", DOS_ATTR_ARCHIVE)),
              (std::set<std::string>{"ALPHAB~1.TXT", "VERYLONG.TEX"}));
}

// The bytes of the file a DOS path opens, or "-" when it opens none.
std::string contents_of(const std::string& path) {
    dos_handle handle = dos_open_read(path.c_str());
    if (handle == DOS_NO_HANDLE) return "-";
    char bytes[64];
    bool failed = true;
    uint16_t got = dos_read(handle, bytes, sizeof bytes, &failed);
    dos_close(handle);
    return failed ? "read failed" : std::string(bytes, got);
}

// Another process changes a folder whose table the program already holds
// (made by a lookup by alias, or left by a search), and every lookup by
// alias after it must see the folder as it is now. Watched, the change's
// event has the table read again. Unwatched (DOS_HOST_WATCH=off, the second
// run of this suite), the stamp rule does: a table read well after the
// folder's last change stands only until the stamp changes, and one read
// right after a change never stands. A rename inside the folder keeps its
// size, so only the times tell it.
TEST(HostSearch, AliasesFollowChangesMadeByOthers) {
    struct Change {
        const char* what;
        void (*make)(const fs::path& folder, const fs::path& elsewhere);
        const char* after[3];  // what ALPHAB~1.TXT to ALPHAB~3.TXT then open
    };
    const Change changes[] = {
        {"renamed inside the folder",
         [](const fs::path& folder, const fs::path&) {
             fs::rename(folder / "Alpha Beta c.txt", folder / "Alpha Beta a.txt");
         },
         {"c", "b", "-"}},
        {"a name moved in that takes the first number",
         [](const fs::path& folder, const fs::path& elsewhere) {
             write_file(elsewhere / "Alpha Beta a.txt", "a");
             fs::rename(elsewhere / "Alpha Beta a.txt", folder / "Alpha Beta a.txt");
         },
         {"a", "b", "c"}},
        {"the first name moved out",
         [](const fs::path& folder, const fs::path& elsewhere) {
             fs::rename(folder / "Alpha Beta b.txt", elsewhere / "Alpha Beta b.txt");
         },
         {"c", "-", "-"}},
    };
    Folder elsewhere("changes-elsewhere");
    int round = 0;
    for (const Change& change : changes) {
        for (bool by_search : {false, true}) {
            for (bool settled : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << change.what << (by_search ? ", table from a search" : ", table from a lookup")
                             << (settled ? ", read after the folder had settled" : ", read at once"));
                Folder folder("changes-" + std::to_string(round++));
                write_file(folder.host / "Alpha Beta b.txt", "b");
                write_file(folder.host / "Alpha Beta c.txt", "c");
                // Well past the file system's time resolution (10 ms at the
                // least), so that the stamp alone vouches for the table.
                if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (by_search) {
                    EXPECT_EQ(name_set(find_all(folder.dos + "*.*", DOS_ATTR_ARCHIVE)),
                              (std::set<std::string>{"ALPHAB~1.TXT", "ALPHAB~2.TXT"}));
                } else {
                    EXPECT_EQ(contents_of(folder.dos + "ALPHAB~2.TXT"), "c");
                }
                change.make(folder.host, elsewhere.host);
                for (int n = 0; n < 3; ++n) {
                    std::string alias = "ALPHAB~" + std::to_string(n + 1) + ".TXT";
                    EXPECT_EQ(contents_of(folder.dos + alias), change.after[n]) << alias;
                }
                fs::remove_all(elsewhere.host / "Alpha Beta b.txt");
            }
        }
    }
}

// The run's inotify descriptors.
int inotify_descriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // the iterator's own descriptor, closed by now
        fs::path target = fs::read_symlink(entry.path(), gone);
        if (!gone && target == "anon_inode:inotify") ++count;
    }
    return count;
}

// A folder's table is watched unless the backend's test seam turns watching
// off (DOS_HOST_WATCH=off, this suite's second run): so that run does take
// the stamp rule, and the first does not.
TEST(HostSearch, TablesAreWatchedUnlessTheTestSeamTurnsWatchingOff) {
    int probe = inotify_init1(IN_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "no inotify here: every table is on the stamp rule";
    close(probe);
    Folder folder("seam");
    touch(folder.host / "Long name.txt");
    EXPECT_TRUE(dos_exists((folder.dos + "LONGNA~1.TXT").c_str()));  // the table is made here
    const char* setting = getenv("DOS_HOST_WATCH");
    bool off = setting != nullptr && std::string(setting) == "off";
    EXPECT_EQ(inotify_descriptors() > 0, !off) << (setting == nullptr ? "DOS_HOST_WATCH unset" : setting);
}

// ---------------------------------------------------------------------------
// Attributes and sizes
// ---------------------------------------------------------------------------

TEST(HostSearch, AttributesFollowTheKindOfEntry) {
    Folder folder("kinds");
    write_file(folder.host / "PLAIN.TXT", "12345");
    write_file(folder.host / "LOCKED.TXT", "ab");
    chmod((folder.host / "LOCKED.TXT").c_str(), 0444);
    write_file(folder.host / ".hidden", "x");
    fs::create_directories(folder.host / "SUB");
    fs::create_directories(folder.host / ".git");
    ASSERT_EQ(mkfifo((folder.host / "PIPE").c_str(), 0644), 0);
    fs::create_symlink("PLAIN.TXT", folder.host / "LINK.TXT");
    fs::create_symlink("SUB", folder.host / "DIRLINK");
    fs::create_symlink("NOWHERE", folder.host / "DANGLING");

    std::vector<Found> found = find_all(folder.dos + "*.*", ALL);
    std::vector<std::tuple<std::string, int, uint32_t>> got;
    for (const Found& f : found) got.emplace_back(f.name, f.attributes, f.size);
    std::sort(got.begin(), got.end());
    const std::vector<std::tuple<std::string, int, uint32_t>> expected = {
        {".", 0x10, 0},          {"..", 0x10, 0},        {"DIRLINK", 0x10, 0},
        {"GIT~1", 0x12, 0},      {"HIDDEN~1", 0x22, 1},  {"LINK.TXT", 0x20, 5},
        {"LOCKED.TXT", 0x21, 2}, {"PLAIN.TXT", 0x20, 5}, {"SUB", 0x10, 0},
    };
    EXPECT_EQ(got, expected);

    const std::set<std::string> ordinary = {"LINK.TXT", "LOCKED.TXT", "PLAIN.TXT"};
    EXPECT_EQ(name_set(find_all(folder.dos + "*.*", DOS_ATTR_ARCHIVE)), ordinary);
    EXPECT_EQ(name_set(find_all(folder.dos + "*.*", 0)), ordinary);
    std::set<std::string> with_hidden = ordinary;
    with_hidden.insert("HIDDEN~1");
    EXPECT_EQ(name_set(find_all(folder.dos + "*.*", DOS_ATTR_HIDDEN)), with_hidden);
    // A FIFO is not shown, whatever the mask: the programs could not open it.
    EXPECT_EQ(name_set(find_all(folder.dos + "*.*", DOS_ATTR_SYSTEM)), ordinary);
}

// Links are shown as what they lead to only while that lies inside the
// drive: a link out, even to a file the search could read, is not shown, nor
// is one to a FIFO, nor a chain that leaves on its second step. Links that
// stay inside count, by a relative or an absolute target.
TEST(HostSearch, LinksOutOfTheDriveAreNotShown) {
    Folder folder("links");
    std::string outside_name = (scratch_base() / "vombel-outside-XXXXXX").string();
    fs::path outside = mkdtemp(outside_name.data());
    write_file(outside / "SECRET.TXT", "secret bytes");
    write_file(folder.host / "INSIDE.TXT", "inside");
    fs::create_directories(folder.host / "SUB");
    write_file(folder.host / "SUB" / "DEEP.TXT", "deep!!");
    ASSERT_EQ(mkfifo((folder.host / "PIPE").c_str(), 0644), 0);
    fs::create_symlink(outside / "SECRET.TXT", folder.host / "OUT.TXT");
    fs::create_symlink("../../" + outside.filename().string() + "/SECRET.TXT", folder.host / "UP.TXT");
    fs::create_symlink(outside, folder.host / "OUTDIR");
    fs::create_symlink("/etc/passwd", folder.host / "PASSWD");
    fs::create_symlink("OUT.TXT", folder.host / "CHAIN.TXT");
    fs::create_symlink("PIPE", folder.host / "TOPIPE");
    fs::create_symlink(folder.host / "INSIDE.TXT", folder.host / "ABS.TXT");
    fs::create_symlink("SUB/../SUB/DEEP.TXT", folder.host / "REL.TXT");
    fs::create_symlink(".", folder.host / "HERE");

    std::vector<Found> found = find_all(folder.dos + "*.*", ALL);
    std::vector<std::tuple<std::string, int, uint32_t>> got;
    for (const Found& f : found) got.emplace_back(f.name, f.attributes, f.size);
    std::sort(got.begin(), got.end());
    const std::vector<std::tuple<std::string, int, uint32_t>> expected = {
        {".", 0x10, 0},          {"..", 0x10, 0},      {"ABS.TXT", 0x20, 6}, {"HERE", 0x10, 0},
        {"INSIDE.TXT", 0x20, 6}, {"REL.TXT", 0x20, 6}, {"SUB", 0x10, 0},
    };
    EXPECT_EQ(got, expected);
    // Nor can a path reach what the search does not show.
    EXPECT_FALSE(dos_exists((folder.dos + "OUT.TXT").c_str()));
    EXPECT_FALSE(dos_exists((folder.dos + "OUTDIR").c_str()));
    EXPECT_EQ(dos_open_read((folder.dos + "PASSWD").c_str()), DOS_NO_HANDLE);
    EXPECT_TRUE(find_all(folder.dos + "OUTDIR\\*.*", ALL).empty());
    fs::remove_all(outside);
}

TEST(HostSearch, TheDriveRootHasNoDotEntries) {
    Folder folder("rootless");  // makes sure drive Q holds something
    std::set<std::string> names = name_set(find_all("Q:\\*.*", DOS_ATTR_DIRECTORY));
    EXPECT_EQ(names.count("."), 0u);
    EXPECT_EQ(names.count(".."), 0u);
    EXPECT_EQ(names.count("ROOTLESS"), 1u);
}

TEST(HostSearch, SizesBeyondFourGibibytesStopAtTheLargestDosSize) {
    Folder folder("sizes");
    struct Case {
        const char* name;
        unsigned long long host_size;
        uint32_t dos_size;
    };
    const std::vector<Case> cases = {
        {"G3", 3ull << 30, 3221225472u},
        {"MAX", 4294967295ull, 4294967295u},
        {"JUST.OVR", 4294967296ull, 4294967295u},
        {"G5", 5ull << 30, 4294967295u},
    };
    for (const Case& c : cases) sparse(folder.host / c.name, c.host_size);
    std::vector<Found> found = find_all(folder.dos + "*.*", DOS_ATTR_ARCHIVE);
    ASSERT_EQ(found.size(), cases.size());
    for (const Case& c : cases) {
        auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.name == c.name; });
        ASSERT_NE(it, found.end()) << c.name;
        EXPECT_EQ(it->size, c.dos_size) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The find record
// ---------------------------------------------------------------------------

TEST(HostSearch, SearchesThatFindNothing) {
    Folder folder("nothing");
    touch(folder.host / "ONLY.TXT");
    DosFind find;
    EXPECT_FALSE(dos_find_first(&find, (folder.dos + "*.EXE").c_str(), DOS_ATTR_ARCHIVE));
    EXPECT_FALSE(dos_find_first(&find, (folder.dos + "MISSING\\*.*").c_str(), DOS_ATTR_ARCHIVE));
    EXPECT_FALSE(dos_find_first(&find, (folder.dos + "ONLY.TXT\\*.*").c_str(), DOS_ATTR_ARCHIVE));
    EXPECT_FALSE(dos_find_first(&find, "R:\\*.*", DOS_ATTR_ARCHIVE));  // no drive R
    // A record that never held a search, or whose search has ended.
    DosFind blank = {};
    EXPECT_FALSE(dos_find_next(&blank));
    ASSERT_TRUE(dos_find_first(&find, (folder.dos + "*.*").c_str(), DOS_ATTR_ARCHIVE));
    EXPECT_FALSE(dos_find_next(&find));
    EXPECT_FALSE(dos_find_next(&find));
}

TEST(HostSearch, SearchesInterleaveAndCloseOnTheirOwn) {
    Folder first("interleave-1");
    Folder second("interleave-2");
    for (const char* name : {"A1", "A2", "A3"}) touch(first.host / name);
    for (const char* name : {"B1", "B2", "B3"}) touch(second.host / name);

    DosFind a;
    DosFind b;
    std::set<std::string> from_a;
    std::set<std::string> from_b;
    bool more_a = dos_find_first(&a, (first.dos + "*.*").c_str(), DOS_ATTR_ARCHIVE);
    bool more_b = dos_find_first(&b, (second.dos + "*.*").c_str(), DOS_ATTR_ARCHIVE);
    while (more_a || more_b) {
        if (more_a) {
            from_a.insert(a.name);
            more_a = dos_find_next(&a);
        }
        if (more_b) {
            from_b.insert(b.name);
            more_b = dos_find_next(&b);
        }
    }
    EXPECT_EQ(from_a, (std::set<std::string>{"A1", "A2", "A3"}));
    EXPECT_EQ(from_b, (std::set<std::string>{"B1", "B2", "B3"}));

    // Closed half way: the record is dead, and a copy of it too, even once
    // its slot serves a new search.
    ASSERT_TRUE(dos_find_first(&a, (first.dos + "*.*").c_str(), DOS_ATTR_ARCHIVE));
    DosFind copy = a;
    dos_find_close(&a);
    EXPECT_FALSE(dos_find_next(&a));
    ASSERT_TRUE(dos_find_first(&b, (second.dos + "*.*").c_str(), DOS_ATTR_ARCHIVE));
    EXPECT_FALSE(dos_find_next(&copy));
    EXPECT_TRUE(dos_find_next(&b));
    dos_find_close(&b);

    // A search started afresh in a record that still holds one replaces it.
    ASSERT_TRUE(dos_find_first(&a, (first.dos + "A1").c_str(), DOS_ATTR_ARCHIVE));
    ASSERT_TRUE(dos_find_first(&a, (second.dos + "*.*").c_str(), DOS_ATTR_ARCHIVE));
    std::set<std::string> restarted = {a.name};
    while (dos_find_next(&a)) restarted.insert(a.name);
    EXPECT_EQ(restarted, (std::set<std::string>{"B1", "B2", "B3"}));
}

}  // namespace
