// Folder tables: each host name of a folder with the 8.3 name DOS is shown
// for it (the name itself, or a short alias), kept one per folder for the
// run. Paths look names up in them (a DOS path may name a file by another
// case or by its alias) and searches list them; this file uses neither.
#include "dos/dos.h"
#include "dos/host/host.h"

#include "dos/short_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// ===========================================================================
// 8.3 names
// ===========================================================================
// A host name that already is a DOS name (short_name.h: bytes of 0x80 and
// above included, as DOS takes them) keeps it, in upper case:
//   readme.txt  -> README.TXT      Makefile -> MAKEFILE    café.txt -> CAFé.TXT
// Any other name gets a short alias: the first letters of its name, a tilde
// and a number, and the first three letters of what follows its last dot:
//   Very Long Name.html -> VERYLO~1.HTM      .profile    -> PROFIL~1
//   archive.tar.gz      -> ARCHIV~1.GZ       a+b.c       -> A_B~1.C
// Blanks and dots are dropped from an alias, leading dots first; a character
// DOS forbids, and every character beyond ASCII, becomes an underscore (an
// alias cuts names, and a cut must not split a UTF-8 character).
//
// Numbers are handed out so that the same folder gives the same aliases on
// every run, whatever order the host lists it in: the names that fit keep
// theirs first (of two that differ only in case, the one that sorts first by
// byte), then the other names, sorted by byte, take the lowest free number
// of their alias, ~1, ~2, ... With ~10 and above the name part gives up
// another letter, so that the alias still has at most 8:
//   LONGNA~9, LONGN~10
// Adding a long name to a folder may shift the numbers of the long names
// with the same first letters that sort after it; nothing else moves.

std::string upper_case(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = text_upper(c);
    return result;
}

// The name in upper case when it already is an 8.3 name (short_name.h).
bool fits_8_3(const std::string& name, std::string* dos_name) {
    if (!short_name_fits(name.data(), name.size())) {
        return false;
    }
    *dos_name = upper_case(name);
    return true;
}

// One character of an alias, appended to `out`; blanks and dots are dropped,
// a UTF-8 sequence becomes one underscore (its continuation bytes add none).
void append_alias_character(unsigned char c, std::string* out) {
    if (c == ' ' || c == '.' || (c & 0xC0) == 0x80) {
        return;
    }
    if (c >= 0x80 || !short_name_character_allowed(c)) {
        *out += '_';
        return;
    }
    *out += text_upper(static_cast<char>(c));
}

struct AliasParts {
    std::string base;       // all of it; the number decides how much is used
    std::string extension;  // at most 3 characters
};

AliasParts alias_parts(const std::string& name) {
    size_t start = name.find_first_not_of('.');
    std::string rest = start == std::string::npos ? std::string() : name.substr(start);
    size_t dot = rest.rfind('.');
    AliasParts parts;
    for (size_t i = 0; i < rest.size() && i < dot; ++i) {
        append_alias_character(static_cast<unsigned char>(rest[i]), &parts.base);
    }
    if (dot != std::string::npos) {
        for (size_t i = dot + 1; i < rest.size() && parts.extension.size() < 3; ++i) {
            append_alias_character(static_cast<unsigned char>(rest[i]), &parts.extension);
        }
    }
    if (parts.base.empty()) {
        parts.base = "_";
    }
    return parts;
}

// The alias with number n, or "" when the number alone is too long.
std::string make_alias(const AliasParts& parts, unsigned long n) {
    // Appended to, not made by `"~" + string`: g++ 12 at -O2 warns falsely of
    // an overlapping copy inside that operator (-Wrestrict).
    std::string tail(1, '~');
    tail += std::to_string(n);
    if (tail.size() >= 8) {
        return std::string();
    }
    std::string alias = parts.base.substr(0, 8 - tail.size()) + tail;
    if (!parts.extension.empty()) {
        alias += '.' + parts.extension;
    }
    return alias;
}

using FolderEntry = HostFolderEntry;

// Calls `visit` with every name of the open folder except "." and "..", in
// the folder's order. False when the folder cannot be read.
template <typename Visit> bool each_name(int folder_fd, Visit visit) {
    int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            visit(entry->d_name);
        }
    }
    closedir(dir);
    return true;
}

// Every entry of the open folder except "." and "..", in the folder's order,
// with its DOS name. False when the folder cannot be read.
bool read_folder(int folder_fd, std::vector<FolderEntry>* entries) {
    entries->clear();
    if (!each_name(folder_fd, [entries](const char* name) { entries->push_back({name, std::string()}); })) {
        return false;
    }

    // Names that fit keep them; of a group that differs only in case, the
    // first by byte order.
    std::map<std::string, size_t> owner;  // DOS name -> entry
    std::vector<std::string> fitting(entries->size());
    for (size_t i = 0; i < entries->size(); ++i) {
        if (!fits_8_3((*entries)[i].host_name, &fitting[i])) {
            continue;
        }
        auto found = owner.find(fitting[i]);
        if (found == owner.end() || (*entries)[i].host_name < (*entries)[found->second].host_name) {
            owner[fitting[i]] = i;
        }
    }
    std::set<std::string> taken;
    for (const auto& [dos_name, index] : owner) {
        (*entries)[index].dos_name = dos_name;
        taken.insert(dos_name);
    }

    // The rest, in byte order, take the lowest free number of their alias.
    // An alias with a number of d digits is the first 7 - d letters of the
    // name part, the number and the extension, so names that agree in those
    // compete for the same aliases. `next_free` remembers, per such prefix,
    // extension and d, the first number not yet known to be taken, so that a
    // folder of thousands of similar names (photo_000001.jpg, ...) is not
    // searched from ~1 again for each of them.
    std::vector<size_t> waiting;
    for (size_t i = 0; i < entries->size(); ++i) {
        if ((*entries)[i].dos_name.empty()) {
            waiting.push_back(i);
        }
    }
    std::sort(waiting.begin(), waiting.end(),
              [entries](size_t a, size_t b) { return (*entries)[a].host_name < (*entries)[b].host_name; });
    std::unordered_map<std::string, unsigned long> next_free;
    for (size_t index : waiting) {
        AliasParts parts = alias_parts((*entries)[index].host_name);
        unsigned long n = 1;
        for (;;) {
            std::string alias = make_alias(parts, n);
            if (alias.empty()) {
                break;  // ten million alike: give up
            }
            size_t digits = std::to_string(n).size();
            std::string key = parts.base.substr(0, 7 - digits) + '.' + parts.extension + '#' + std::to_string(digits);
            unsigned long& known = next_free.emplace(key, 1).first->second;
            if (known > n) {
                n = known;  // every number below is taken
                continue;
            }
            known = n + 1;
            if (taken.insert(alias).second) {
                (*entries)[index].dos_name = alias;
                break;
            }
            ++n;
        }
    }
    return true;
}

// ===========================================================================
// Folder tables
// ===========================================================================
// The table of a folder is kept by the folder's device and inode, with the
// folder's change stamp (modification and status-change times, size) taken
// just before the folder was read. It stands for the folder only while the
// stamp is unchanged, and only if the stamp was older than the read by more
// than the file system's time resolution: a change made in the same tick as
// the last one before the read leaves the stamp as it was, so a table read
// within that tick is read again at its next use. The programs' own
// creations change the stamp like anyone's, so the table is read again after
// them too. Tables serve only the lookups that need aliases; a name without
// a tilde is looked up by one pass over the folder as it is (lookup_by_scan).

struct FolderStamp {
    struct timespec modified;
    struct timespec changed;
    off_t size;
};

bool same_stamp(const FolderStamp& a, const FolderStamp& b) {
    return a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec && a.size == b.size;
}

FolderStamp stamp_of(const struct stat& info) {
    return {info.st_mtim, info.st_ctim, info.st_size};
}

// The finest difference in time that the file system can show in a stamp:
// the kernel's coarse clock, which file times come from, or two seconds
// where the stamp has no fraction of a second (FAT keeps two-second times).
long long resolution_ns(const FolderStamp& stamp) {
    if (stamp.modified.tv_nsec == 0 && stamp.changed.tv_nsec == 0) {
        return 2000000000ll;
    }
    struct timespec coarse;
    long long tick = clock_getres(CLOCK_REALTIME_COARSE, &coarse) == 0
                         ? static_cast<long long>(coarse.tv_sec) * 1000000000ll + coarse.tv_nsec
                         : 0;
    return std::max(tick, 10000000ll);  // at least 10 ms (exFAT's step)
}

long long nanoseconds(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000ll + t.tv_nsec;
}

// The clock as file times read it, taken before the stamp and the read.
struct timespec read_time() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// True when a change after `read_at` could not leave `stamp` as it is.
bool stamp_settled(const FolderStamp& stamp, const struct timespec& read_at) {
    long long resolution = resolution_ns(stamp);
    long long at = nanoseconds(read_at);
    return at - nanoseconds(stamp.modified) > resolution && at - nanoseconds(stamp.changed) > resolution;
}

struct FolderTable {
    FolderStamp stamp;
    bool settled = false;  // stamp_settled when it was read
    std::vector<FolderEntry> entries;
    std::unordered_map<std::string, size_t> by_upper;  // upper-case host name -> first by byte order
    std::unordered_map<std::string, size_t> by_dos;    // 8.3 name shown -> entry
};

std::map<std::pair<dev_t, ino_t>, FolderTable> tables;

void index_entry(FolderTable* table, size_t index) {
    const FolderEntry& entry = table->entries[index];
    auto [place, added] = table->by_upper.emplace(upper_case(entry.host_name), index);
    if (!added && entry.host_name < table->entries[place->second].host_name) {
        place->second = index;
    }
    if (!entry.dos_name.empty()) {
        table->by_dos[entry.dos_name] = index;
    }
}

// A run touches a few folders; a process that runs the programs' code over
// and over (a fuzzer) meets new ones without end, so the tables are let go
// all at once when there are this many.
enum : size_t { TABLES_KEPT = 1024 };

void remember_table(const struct stat& folder, const struct timespec& read_at, std::vector<FolderEntry> entries) {
    if (tables.size() >= TABLES_KEPT && tables.count({folder.st_dev, folder.st_ino}) == 0) {
        tables.clear();
    }
    FolderTable& table = tables[{folder.st_dev, folder.st_ino}];
    table.stamp = stamp_of(folder);
    table.settled = stamp_settled(table.stamp, read_at);
    table.entries = std::move(entries);
    table.by_upper.clear();
    table.by_dos.clear();
    for (size_t i = 0; i < table.entries.size(); ++i) {
        index_entry(&table, i);
    }
}

// The folder's table, made afresh when it has none, the folder changed, or
// its stamp was too recent to vouch for it.
const FolderTable* table_of(int folder_fd) {
    struct timespec read_at = read_time();
    struct stat info;
    if (fstat(folder_fd, &info) != 0) {
        return nullptr;
    }
    auto found = tables.find({info.st_dev, info.st_ino});
    if (found != tables.end() && found->second.settled && same_stamp(found->second.stamp, stamp_of(info))) {
        return &found->second;
    }
    std::vector<FolderEntry> entries;
    if (!read_folder(folder_fd, &entries)) {
        return nullptr;
    }
    remember_table(info, read_at, std::move(entries));
    return &tables[{info.st_dev, info.st_ino}];
}

// The host name of the open folder, as it is now, that a DOS component
// stands for when neither its alias nor its cut form can be an alias (no
// tilde): of the names equal to it without regard to case, the first in
// byte order; else of the names that fit 8.3 and equal its cut form `dos`,
// the first. One pass over the folder, nothing kept: an alias needs every
// name of the folder, these do not.
std::string lookup_by_scan(int folder_fd, const std::string& upper_component, const std::string& dos) {
    std::string by_case, by_form;
    // Compared in place: the pass runs for every name a run creates, over
    // every name of the folder.
    auto same_upper = [](const char* name, size_t length, const std::string& upper_text) {
        if (length != upper_text.size()) return false;
        for (size_t i = 0; i < length; ++i) {
            if (text_upper(name[i]) != upper_text[i]) return false;
        }
        return true;
    };
    bool read = each_name(folder_fd, [&](const char* name) {
        size_t length = strlen(name);
        if (same_upper(name, length, upper_component)) {
            if (by_case.empty() || name < by_case) by_case = name;
        } else if (!dos.empty() && same_upper(name, length, dos) && short_name_fits(name, length)) {
            if (by_form.empty() || name < by_form) by_form = name;
        }
    });
    if (!read) {
        return std::string();
    }
    return by_case.empty() ? by_form : by_case;
}

}  // namespace

bool host_read_folder(int folder_fd, std::vector<HostFolderEntry>* entries) {
    return read_folder(folder_fd, entries);
}

struct timespec host_read_time() {
    return read_time();
}

void host_remember_folder_table(const struct stat& folder, const struct timespec& read_at,
                                std::vector<HostFolderEntry> entries) {
    remember_table(folder, read_at, std::move(entries));
}

bool host_dos_form(const std::string& name, std::string* dos_name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string::npos) {
        return false;
    }
    for (char c : name) {
        if (c != '.' && !short_name_character_allowed(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    char cut[SHORT_NAME_MAX + 1];
    *dos_name = std::string(cut, short_name_cut(name.data(), name.size(), cut));
    return true;
}

std::string host_folder_lookup(int folder_fd, const std::string& component) {
    std::string upper_component = upper_case(component);
    std::string dos_name;
    if (!host_dos_form(component, &dos_name)) {
        dos_name.clear();
    }
    if (upper_component.find('~') == std::string::npos && dos_name.find('~') == std::string::npos) {
        return lookup_by_scan(folder_fd, upper_component, dos_name);
    }
    const FolderTable* table = table_of(folder_fd);
    if (table == nullptr) {
        return std::string();
    }
    auto by_case = table->by_upper.find(upper_component);
    if (by_case != table->by_upper.end()) {
        return table->entries[by_case->second].host_name;
    }
    if (!dos_name.empty()) {
        auto by_alias = table->by_dos.find(dos_name);
        if (by_alias != table->by_dos.end()) {
            return table->entries[by_alias->second].host_name;
        }
    }
    return std::string();
}

void host_forget_folder_tables() {
    tables.clear();
}

std::string host_entry_for_short_name(const std::string& host_folder, const std::string& dos_name) {
    std::vector<FolderEntry> entries;
    int fd = open(host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool read = fd >= 0 && read_folder(fd, &entries);
    if (fd >= 0) close(fd);
    if (!read) {
        return std::string();
    }
    for (const FolderEntry& entry : entries) {
        if (entry.dos_name.size() == dos_name.size() &&
            std::equal(entry.dos_name.begin(), entry.dos_name.end(), dos_name.begin(),
                       [](char a, char b) { return text_upper(a) == text_upper(b); })) {
            return entry.host_name;
        }
    }
    return std::string();
}
