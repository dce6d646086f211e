// Folder tables: each host name of a folder with the 8.3 name DOS is shown
// for it (the name itself, or a short alias), kept one per folder for the
// run. Paths look names up in them (a DOS path may name a file by another
// case or by its alias) and searches list them; this file uses neither.
#include "dos/dos.h"
#include "dos/host/folder_names.h"
#include "dos/host/host.h"

#include "dos/short_name.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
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

using FolderEntry = HostFolderEntry;
using host_folder::each_name;
using host_folder::fits_8_3;
using host_folder::read_folder;
using host_folder::upper_case;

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

// A test seam: DOS_HOST_WATCH=off has the run take no watch at all, as where
// inotify cannot be had, so that the tests also run every lookup under the
// stamp rule. Any other value, or none, leaves watching on.
bool watching_turned_off() {
    const char* setting = getenv("DOS_HOST_WATCH");
    return setting != nullptr && strcmp(setting, "off") == 0;
}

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
        notify_fd = watching_turned_off() ? -1 : inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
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

}  // namespace

int host_watch_folder(int folder_fd, const struct stat& folder) {
    return watch_folder(folder_fd, folder);
}

struct timespec host_read_time() {
    return read_time();
}

bool host_read_folder(int folder_fd, std::vector<HostFolderEntry>* entries) {
    return read_folder(folder_fd, entries);
}

void host_remember_folder_table(const struct stat& folder, const struct timespec& read_at, int watch,
                                std::vector<HostFolderEntry> entries) {
    remember_table(folder, read_at, watch, std::move(entries));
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
