// Directory searches on the host: find first, find next, find close over a
// host folder, with every entry shown the way DOS would show it: an 8.3 name,
// an attribute byte and a 32-bit size.
//
// A search reads the whole folder when it starts. It needs every name of the
// folder anyway to hand out short aliases that are unique, and it keeps the
// folder's own order for the entries it returns. Each entry is looked at
// (stat) only when the search reaches it, as DOS reads a directory entry by
// entry, relative to the descriptor of the folder the search opened.
//
// The names and aliases of a folder also serve the paths (a DOS path may name
// a file by another case or by its alias): those folder tables are kept here,
// one per folder for the run.
#include "dos/dos.h"
#include "dos/host/host.h"

#include "dos/short_name.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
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

struct FolderEntry {
    std::string host_name;
    std::string dos_name;  // "" when no alias could be found (never in practice)
};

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
// The table of a folder is kept by the folder's device and inode. Whether it
// still stands for the folder is known one of two ways.
//
// Exactly, by a watch: an inotify watch on the folder is added before the
// folder is read, and the kernel queues an event for every name made, moved
// in or out, or removed there before the call that did it returns. The queue
// is drained (without waiting) before each lookup: the table is exact while
// every event of its folder since the read is one of this run's own
// creations, which host_folder_created adds to the table and expects. Any
// other event, or a queue that overflowed, has the table read again at its
// next use. So a run that creates thousands of names in one folder reads it
// once, not once per name.
//
// By the folder's change stamp (modification and status-change times, size)
// taken just before the read, where no watch can be added (no inotify, no
// /proc, the user's limit of watches reached): the table stands only while
// the stamp is unchanged, and only if the stamp was older than the read by
// more than the file system's time resolution, since a change made in the
// same tick as the last one before the read leaves the stamp as it was. The
// programs' own creations change the stamp like anyone's, so without a watch
// the table is read again after them too, and a name without a tilde is
// looked up by one pass over the folder as it is (lookup_by_scan).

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

typedef std::pair<dev_t, ino_t> FolderKey;

struct FolderTable {
    FolderStamp stamp;
    bool settled = false;                           // stamp_settled when it was read
    int watch = -1;                                 // the inotify watch added before the read, or -1
    bool exact = false;                             // watched, and no event since the read but our own
    std::unordered_map<std::string, int> expected;  // own creations whose event is still to come
    std::vector<FolderEntry> entries;
    std::unordered_map<std::string, size_t> by_upper;  // upper-case host name -> first by byte order
    std::unordered_map<std::string, size_t> by_dos;    // 8.3 name shown -> entry
};

std::map<FolderKey, FolderTable> tables;

// The one inotify descriptor of the run (-1 until needed, or when inotify
// cannot be had) and the folder each of its watches is on.
int notify_fd = -1;
bool notify_failed = false;
std::unordered_map<int, FolderKey> watched;

// Lets go of every watch at once, with the tables.
void forget_tables() {
    tables.clear();
    watched.clear();
    if (notify_fd >= 0) {
        close(notify_fd);
        notify_fd = -1;
    }
}

// Every event of a folder that changes its names. The folder's own removal
// or move ends what the table can vouch for as well.
const uint32_t WATCHED_EVENTS =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

void apply_event(const struct inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        for (auto& [key, table] : tables) table.exact = false;
        return;
    }
    auto folder = watched.find(event.wd);
    if (folder == watched.end()) {
        return;
    }
    auto found = tables.find(folder->second);
    if ((event.mask & IN_IGNORED) != 0) {
        watched.erase(folder);
        if (found != tables.end()) {
            found->second.watch = -1;
            found->second.exact = false;
        }
        return;
    }
    if (found == tables.end() || !found->second.exact) {
        return;
    }
    FolderTable& table = found->second;
    if ((event.mask & IN_CREATE) != 0 && event.len > 0) {
        auto own = table.expected.find(event.name);
        if (own != table.expected.end()) {
            if (--own->second == 0) table.expected.erase(own);
            return;
        }
    }
    table.exact = false;
}

// Takes every event queued so far, without waiting for more. The kernel
// queues an event before the call that caused it returns, so after this each
// table marked exact shows its folder as it is now.
void drain_events() {
    if (notify_fd < 0) {
        return;
    }
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(notify_fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return;  // EAGAIN: the queue is empty
        }
        // The kernel pads each name so that the next record is aligned.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            apply_event(*event);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // A read that left room for the longest event took all there was.
        if (static_cast<size_t>(got) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer) {
            return;
        }
    }
}

// Adds a watch on the open folder, before it is read, and takes the events
// queued until then (they are older than the read). -1 when there can be no
// watch. The watch is added through the descriptor's entry in /proc, which
// names the open folder itself, not a path that could have changed.
int watch_folder(int folder_fd, const struct stat& folder) {
    if (notify_fd < 0 && !notify_failed) {
        notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        notify_failed = notify_fd < 0;
    }
    if (notify_fd < 0) {
        return -1;
    }
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", folder_fd);
    int watch = inotify_add_watch(notify_fd, path, WATCHED_EVENTS);
    drain_events();
    if (watch < 0) {
        return -1;
    }
    watched[watch] = {folder.st_dev, folder.st_ino};
    return watch;
}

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

// The folder's table from what was read at `read_at`, watched by `watch`
// (from watch_folder before the read, or -1).
FolderTable* remember_table(const struct stat& folder, const struct timespec& read_at, int watch,
                            std::vector<FolderEntry> entries) {
    if (tables.size() >= TABLES_KEPT && tables.count({folder.st_dev, folder.st_ino}) == 0) {
        forget_tables();
        watch = -1;  // its descriptor is closed
    }
    FolderTable& table = tables[{folder.st_dev, folder.st_ino}];
    table.stamp = stamp_of(folder);
    table.settled = stamp_settled(table.stamp, read_at);
    table.watch = watch;
    table.exact = watch >= 0;
    table.expected.clear();
    table.entries = std::move(entries);
    table.by_upper.clear();
    table.by_dos.clear();
    for (size_t i = 0; i < table.entries.size(); ++i) {
        index_entry(&table, i);
    }
    return &table;
}

// The open folder read afresh into its table, watched if it can be.
FolderTable* read_table(int folder_fd, const struct stat& folder) {
    int watch = watch_folder(folder_fd, folder);
    struct timespec read_at = read_time();
    struct stat info;
    std::vector<FolderEntry> entries;
    if (fstat(folder_fd, &info) != 0 || !read_folder(folder_fd, &entries)) {
        return nullptr;
    }
    return remember_table(info, read_at, watch, std::move(entries));
}

// The folder's table while it can be exact: read again (watched) when an
// event left it behind, nullptr when the folder cannot be watched.
FolderTable* exact_table(int folder_fd) {
    if (notify_failed) {
        return nullptr;
    }
    drain_events();
    struct stat info;
    if (fstat(folder_fd, &info) != 0) {
        return nullptr;
    }
    auto found = tables.find({info.st_dev, info.st_ino});
    if (found != tables.end() && (found->second.exact || found->second.watch < 0)) {
        return found->second.exact ? &found->second : nullptr;
    }
    FolderTable* table = read_table(folder_fd, info);
    return table != nullptr && table->exact ? table : nullptr;
}

// The folder's table, made afresh when it has none or may no longer be the
// folder's: by the events when it is watched, else by its stamp.
FolderTable* table_of(int folder_fd) {
    drain_events();
    struct stat info;
    if (fstat(folder_fd, &info) != 0) {
        return nullptr;
    }
    auto found = tables.find({info.st_dev, info.st_ino});
    if (found != tables.end()) {
        const FolderTable& table = found->second;
        if (table.exact || (table.watch < 0 && table.settled && same_stamp(table.stamp, stamp_of(info)))) {
            return &found->second;
        }
    }
    return read_table(folder_fd, info);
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

// ===========================================================================
// Wildcards
// ===========================================================================
// DOS compares names in their 11-character directory form: the name part
// padded with blanks to 8, the extension padded to 3. A pattern is brought
// into the same form, where "*" fills the rest of its part with "?" (and
// whatever follows the "*" in that part is ignored), and "?" matches any
// character, the padding blanks included:
//   "*.*"    -> "???????????"   every name, with or without an extension
//   "*"      -> "????????   "   names without an extension only
//   "A?.TXT" -> "A?      TXT"   A.TXT and AB.TXT, not ABC.TXT
//   "*.T*"   -> "????????T??"   every extension that begins with T
// A name part longer than 8, or an extension longer than 3, is cut, as DOS
// cuts it. A pattern with more than one dot matches nothing.

enum { FORM_SIZE = 11 };

bool pattern_form(const std::string& pattern, char form[FORM_SIZE]) {
    memset(form, ' ', FORM_SIZE);
    size_t dot = pattern.find('.');
    if (dot != std::string::npos && pattern.find('.', dot + 1) != std::string::npos) {
        return false;
    }
    std::string base = pattern.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
    auto fill = [](const std::string& part, char* field, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                memset(field + i, '?', width - i);
                return;
            }
            field[i] = text_upper(part[i]);
        }
    };
    fill(base, form, 8);
    fill(extension, form + 8, 3);
    return true;
}

// The directory form of an 8.3 name; "." and ".." are name parts of their own.
void name_form(const std::string& name, char form[FORM_SIZE]) {
    memset(form, ' ', FORM_SIZE);
    size_t dot = (name == "." || name == "..") ? std::string::npos : name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    memcpy(form, base.data(), std::min<size_t>(base.size(), 8));
    memcpy(form + 8, extension.data(), std::min<size_t>(extension.size(), 3));
}

bool forms_match(const char pattern[FORM_SIZE], const char name[FORM_SIZE]) {
    for (int i = 0; i < FORM_SIZE; ++i) {
        if (pattern[i] != '?' && pattern[i] != text_upper(name[i])) {
            return false;
        }
    }
    return true;
}

// ===========================================================================
// Open searches
// ===========================================================================
// DosFind.reserved holds a tag, the index of the search in `searches` and the
// serial number it was given, so that a record whose search has ended (or a
// record that never started one) is told apart from a live one:
//   bytes 0-3 "HFND", 4-5 index (little-endian), 6-9 serial (little-endian)

struct Candidate {
    std::string host_name;  // "" for the "." and ".." of a subdirectory
    std::string dos_name;
};

struct OpenSearch {
    bool in_use = false;
    uint32_t serial = 0;
    uint8_t mask = 0;
    HostSearchFolder folder;
    std::vector<Candidate> candidates;  // names that match, in folder order
    size_t next = 0;
};

std::vector<OpenSearch> searches;
uint32_t last_serial = 0;

const uint8_t TAG[4] = {'H', 'F', 'N', 'D'};

void store_state(DosFind* find, uint16_t index, uint32_t serial) {
    memset(find->reserved, 0, sizeof find->reserved);
    memcpy(find->reserved, TAG, sizeof TAG);
    find->reserved[4] = static_cast<uint8_t>(index);
    find->reserved[5] = static_cast<uint8_t>(index >> 8);
    for (int i = 0; i < 4; ++i) {
        find->reserved[6 + i] = static_cast<uint8_t>(serial >> (8 * i));
    }
}

OpenSearch* search_of(DosFind* find) {
    if (memcmp(find->reserved, TAG, sizeof TAG) != 0) {
        return nullptr;
    }
    size_t index = find->reserved[4] | (find->reserved[5] << 8);
    uint32_t serial = 0;
    for (int i = 0; i < 4; ++i) {
        serial |= static_cast<uint32_t>(find->reserved[6 + i]) << (8 * i);
    }
    if (index >= searches.size() || !searches[index].in_use || searches[index].serial != serial) {
        return nullptr;
    }
    return &searches[index];
}

void end_search(DosFind* find, OpenSearch* search) {
    search->in_use = false;
    if (search->folder.fd >= 0) {
        close(search->folder.fd);
    }
    search->folder = HostSearchFolder();
    search->candidates.clear();
    search->candidates.shrink_to_fit();
    memset(find->reserved, 0, sizeof find->reserved);
}

// Sizes are 32 bits on DOS. A host file of 4 GiB or more shows the largest
// size DOS can hold, 4,294,967,295 bytes, rather than the low 32 bits of its
// own: a wrapped size could show a 4 GiB file as empty.
uint32_t dos_size(off_t size) {
    if (size < 0) {
        return 0;
    }
    return static_cast<unsigned long long>(size) > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// The next candidate that exists and that the mask lets through, into the
// find record. A symbolic link is what it leads to, if that lies inside the
// drive; a link that dangles or leads out is left out, and so is anything
// that is neither a regular file nor a folder (FIFOs, devices, sockets: the
// programs could not open them), and anything that vanished since the
// search began.
bool advance(DosFind* find, OpenSearch* search) {
    const uint8_t excluding = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    while (search->next < search->candidates.size()) {
        const Candidate& candidate = search->candidates[search->next++];
        uint8_t attributes;
        uint32_t size = 0;
        if (candidate.host_name.empty()) {
            attributes = DOS_ATTR_DIRECTORY;
        } else {
            struct stat info;
            if (!host_search_entry_status(search->folder, candidate.host_name, &info)) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                attributes = DOS_ATTR_DIRECTORY;
            } else if (S_ISREG(info.st_mode)) {
                attributes = DOS_ATTR_ARCHIVE;
                size = dos_size(info.st_size);
            } else {
                continue;
            }
            if (candidate.host_name[0] == '.') {
                attributes |= DOS_ATTR_HIDDEN;
            }
            if ((info.st_mode & S_IWUSR) == 0) {
                attributes |= DOS_ATTR_READ_ONLY;
            }
        }
        if ((attributes & excluding & ~search->mask) != 0) {
            continue;
        }
        find->attributes = attributes;
        find->size = size;
        memset(find->name, 0, sizeof find->name);
        memcpy(find->name, candidate.dos_name.data(), std::min(candidate.dos_name.size(), sizeof find->name - 1));
        return true;
    }
    end_search(find, search);
    return false;
}

}  // namespace

// ===========================================================================
// Interface
// ===========================================================================

bool dos_find_first(DosFind* find, const char* pattern, uint8_t attribute_mask) {
    // A record that still carries a search gives it up, as a DOS search
    // started in the same transfer area does.
    if (OpenSearch* abandoned = search_of(find)) {
        end_search(find, abandoned);
    }
    memset(find->reserved, 0, sizeof find->reserved);
    HostSearchFolder folder;
    std::string name_pattern;
    char wanted[FORM_SIZE];
    std::vector<FolderEntry> entries;
    struct stat folder_info;
    if (!host_open_search(pattern, &folder, &name_pattern)) {
        return false;
    }
    if (!pattern_form(name_pattern, wanted) || fstat(folder.fd, &folder_info) != 0) {
        close(folder.fd);
        return false;
    }
    int watch = watch_folder(folder.fd, folder_info);
    struct timespec read_at = read_time();
    if (fstat(folder.fd, &folder_info) != 0 || !read_folder(folder.fd, &entries)) {
        close(folder.fd);
        return false;
    }

    size_t index = 0;
    while (index < searches.size() && searches[index].in_use) {
        ++index;
    }
    if (index > 0xFFFF) {
        close(folder.fd);
        return false;  // 65536 searches left open
    }
    if (index == searches.size()) {
        searches.emplace_back();
    }
    OpenSearch& search = searches[index];
    search.in_use = true;
    search.serial = ++last_serial;
    search.mask = attribute_mask;
    search.folder = folder;
    search.candidates.clear();
    search.next = 0;

    char form[FORM_SIZE];
    if ((attribute_mask & DOS_ATTR_DIRECTORY) != 0 && !folder.is_root) {
        for (const char* dots : {".", ".."}) {
            name_form(dots, form);
            if (forms_match(wanted, form)) {
                search.candidates.push_back({std::string(), dots});
            }
        }
    }
    for (const FolderEntry& entry : entries) {
        if (entry.dos_name.empty()) {
            continue;
        }
        name_form(entry.dos_name, form);
        if (forms_match(wanted, form)) {
            search.candidates.push_back({entry.host_name, entry.dos_name});
        }
    }
    // The names just read are the freshest table the folder can have.
    remember_table(folder_info, read_at, watch, std::move(entries));
    store_state(find, static_cast<uint16_t>(index), search.serial);
    return advance(find, &search);
}

bool dos_find_next(DosFind* find) {
    OpenSearch* search = search_of(find);
    return search != nullptr && advance(find, search);
}

void dos_find_close(DosFind* find) {
    if (OpenSearch* search = search_of(find)) {
        end_search(find, search);
    }
}

std::string host_folder_lookup(int folder_fd, const std::string& component) {
    std::string upper_component = upper_case(component);
    std::string dos_name;
    if (!host_dos_form(component, &dos_name)) {
        dos_name.clear();
    }
    const FolderTable* table;
    if (upper_component.find('~') == std::string::npos && dos_name.find('~') == std::string::npos) {
        // Not an alias: the folder's names are enough, from its table only
        // while that is exact, else from one pass over the folder.
        table = exact_table(folder_fd);
        if (table == nullptr) {
            return lookup_by_scan(folder_fd, upper_component, dos_name);
        }
    } else {
        table = table_of(folder_fd);
    }
    if (table == nullptr) {
        return std::string();
    }
    auto by_case = table->by_upper.find(upper_component);
    if (by_case != table->by_upper.end()) {
        return table->entries[by_case->second].host_name;
    }
    // Without a tilde, only a name that fits shows `dos_name`: an alias
    // always has one.
    if (!dos_name.empty()) {
        auto by_alias = table->by_dos.find(dos_name);
        if (by_alias != table->by_dos.end()) {
            return table->entries[by_alias->second].host_name;
        }
    }
    return std::string();
}

void host_folder_created(int folder_fd, const std::string& name) {
    struct stat info;
    if (notify_fd < 0 || fstat(folder_fd, &info) != 0) {
        return;
    }
    auto found = tables.find({info.st_dev, info.st_ino});
    if (found == tables.end() || !found->second.exact) {
        return;
    }
    FolderTable& table = found->second;
    // A name that fits 8.3, taken by no other name or alias, takes its own
    // upper-case form and moves no alias (the names that fit are served
    // first, and no alias tried so far was it). Anything else, which the
    // programs do not create, has the folder read again.
    std::string dos_name;
    if (!fits_8_3(name, &dos_name) || table.by_upper.count(dos_name) != 0 || table.by_dos.count(dos_name) != 0) {
        table.exact = false;
        return;
    }
    table.entries.push_back({name, dos_name});
    index_entry(&table, table.entries.size() - 1);
    ++table.expected[name];
}

void host_forget_folder_tables() {
    forget_tables();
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
