// Drive letters and DOS paths on the host.
//
// DOS_DRIVE_X=/folder makes /folder the root of drive X. A DOS path is first
// taken apart logically (drive, then components, with "." and ".." applied)
// so that no path can climb above its drive's root. Then it is walked from a
// descriptor of the drive's root, opened once, one component at a time:
// every step is an openat relative to the folder reached so far, with
// O_NOFOLLOW, so a name is never checked and then used again. A symbolic link
// is followed by reading it and walking its target the same way, from the
// folder that holds the link (or from the root, for a target that names the
// root's own host path); a step above the root, or an absolute target outside
// it, ends the walk. The final entry is then opened, created, made or looked
// at relative to the descriptor of its folder, again without following links
// except in that same checked way.
//
// Names are matched without regard to case: the exact name and its upper-case
// form are tried first (one fstatat each); only when both miss is the folder
// itself looked at (folder_tables.cpp): one pass over its names, or, for a name that
// may be an alias, its table of names and aliases. A name to be created is
// looked up so once more just before it is made, and a destination is locked
// from its opening to its close.
#include "dos/dos.h"
#include "dos/host/host.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum { DRIVE_COUNT = 26, MAX_LINKS = 40 };

// ---------------------------------------------------------------------------
// The drive table, read once from the environment
// ---------------------------------------------------------------------------

struct Drives {
    bool ready = false;
    std::string root[DRIVE_COUNT];  // real path, "" = no drive
    int root_fd[DRIVE_COUNT];       // the root, open for the run
    std::vector<std::string> root_parts[DRIVE_COUNT];
    uint8_t current = 0;
    std::vector<std::string> current_directory;  // components below the root
};

Drives drives;

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return std::string();
    }
    return resolved;
}

// True when `path` is `root` or lies below it (both real paths).
bool lies_within(const std::string& path, const std::string& root) {
    if (path.compare(0, root.size(), root) != 0) {
        return false;
    }
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::vector<std::string> split_host(const std::string& relative) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : relative) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Opens the root of drive d; a folder that cannot be opened is no drive.
void open_root(int d, const std::string& root) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    drives.root[d] = root;
    drives.root_fd[d] = fd;
    drives.root_parts[d] = split_host(root);
}

void load_drives() {
    if (drives.ready) {
        return;
    }
    drives.ready = true;
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        drives.root_fd[d] = -1;
        std::string name = "DOS_DRIVE_";
        name += static_cast<char>('A' + d);
        const char* value = getenv(name.c_str());
        if (value != nullptr && *value != '\0') {
            std::string root = real_path(value);
            if (!root.empty()) {
                open_root(d, root);
            }
        }
    }
    std::string here = real_path(".");
    int best = -1;
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        if (!drives.root[d].empty() && lies_within(here, drives.root[d]) &&
            (best < 0 || drives.root[d].size() > drives.root[best].size())) {
            best = d;
        }
    }
    if (best >= 0) {
        drives.current = static_cast<uint8_t>(best);
        drives.current_directory = split_host(here.substr(drives.root[best].size()));
        return;
    }
    // No mapped root holds the current folder: it becomes the root of the
    // first letter that has no drive.
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        if (drives.root[d].empty()) {
            drives.current = static_cast<uint8_t>(d);
            if (!here.empty()) {
                open_root(d, here);
            }
            return;
        }
    }
    drives.current = 0;  // all 26 mapped and none holds us: A, as DOS starts
}

// ---------------------------------------------------------------------------
// Taking a DOS path apart
// ---------------------------------------------------------------------------

struct LogicalPath {
    uint8_t drive;
    std::vector<std::string> components;  // below the drive's root
};

// A colon anywhere but after the drive letter makes the path invalid, as on
// DOS: "C:C:\..\X" (a list line "C:\..\X" behind the drive prefix) must not
// become "C:\X" by letting ".." eat the bogus "C:" component.
bool parse_dos_path(const char* dos_path, LogicalPath* logical) {
    load_drives();
    const char* rest = dos_path;
    uint8_t drive = drives.current;
    char first = dos_path[0];
    if (first != '\0' && dos_path[1] == ':') {
        char letter = text_upper(first);
        if (letter < 'A' || letter > 'Z') {
            return false;
        }
        drive = static_cast<uint8_t>(letter - 'A');
        rest = dos_path + 2;
    }
    if (drives.root_fd[drive] < 0) {
        return false;
    }
    logical->drive = drive;
    logical->components.clear();
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    bool from_root = separator(*rest);
    // Two separators in front are a network name (\\SERVER\SHARE) to DOS,
    // which no drive here has; a separator at the end names no file, and
    // DOS kernels disagree on whether it names the folder before it (some
    // test or search it, none makes it). Both fail here, so the host build
    // is as strict as the strictest kernel. The root itself ("\") stays.
    size_t length = strlen(rest);
    if ((from_root && separator(rest[1])) || (length > 1 && separator(rest[length - 1]))) {
        return false;
    }
    if (!from_root && drive == drives.current) {
        logical->components = drives.current_directory;
    }
    std::string part;
    for (const char* p = rest;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (part == "..") {
                if (logical->components.empty()) {
                    return false;  // above the root: no such path
                }
                logical->components.pop_back();
            } else if (!part.empty() && part != ".") {
                logical->components.push_back(part);
            }
            part.clear();
            if (*p == '\0') {
                break;
            }
        } else if (*p == ':') {
            return false;
        } else {
            part += *p;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Walking from the root descriptor
// ---------------------------------------------------------------------------

std::string upper_case(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) c = text_upper(c);
    return upper;
}

// The folders walked through, from the root down: fds[0] is the drive's root
// (not owned), the others are closed with the walk. `chain` holds the host
// names that lead from the root to the top folder.
class Walk {
public:
    explicit Walk(uint8_t drive) : drive_(drive) { fds_.push_back(drives.root_fd[drive]); }
    ~Walk() { back_to_root(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    int top() const { return fds_.back(); }
    const std::vector<std::string>& chain() const { return chain_; }
    // Hands the top folder's descriptor over to the caller. The root's stays
    // with the drive table; the caller gets a duplicate of it.
    int take_top() {
        if (fds_.size() == 1) {
            return fcntl(fds_[0], F_DUPFD_CLOEXEC, 0);
        }
        int fd = fds_.back();
        fds_.pop_back();
        return fd;
    }

    // Steps into the folder that the host name `name` is in the top folder,
    // following a symbolic link the checked way. "." stays, ".." goes back
    // to the folder walked through before (never above the root).
    bool enter(const std::string& name) {
        if (name.empty() || name == ".") {
            return true;
        }
        if (name == "..") {
            if (fds_.size() == 1) {
                return false;
            }
            close(fds_.back());
            fds_.pop_back();
            chain_.pop_back();
            return true;
        }
        int fd = openat(top(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            fds_.push_back(fd);
            chain_.push_back(name);
            return true;
        }
        if (errno != ELOOP && errno != ENOTDIR) {
            return false;
        }
        std::string target;
        if (!read_link(name, &target)) {
            return false;  // a file, not a folder
        }
        std::vector<std::string> parts;
        bool ends_in_folder;
        return start_target(target, &parts, &ends_in_folder) && enter_all(parts, parts.size());
    }

    // Steps through a DOS component: its host name is looked up first.
    bool enter_component(const std::string& component) {
        std::string name = look_up(component);
        return !name.empty() && enter(name);
    }

    // While the entry `name` of the top folder is a symbolic link, walks to
    // the folder that holds its target and makes `name` the target's name
    // there. Afterwards `name` is not a link, or does not exist; it is ""
    // when the target is a folder named by a path that ends in "." or "..",
    // which is then the top folder itself. `followed` counts the links.
    bool follow(std::string* name, int* followed) {
        *followed = 0;
        std::string target;
        while (!name->empty() && read_link(*name, &target)) {
            ++*followed;
            std::vector<std::string> parts;
            bool ends_in_folder;
            if (!start_target(target, &parts, &ends_in_folder)) {
                return false;
            }
            if (ends_in_folder || parts.empty()) {
                if (!enter_all(parts, parts.size())) return false;
                name->clear();
                break;
            }
            if (!enter_all(parts, parts.size() - 1)) {
                return false;
            }
            *name = parts.back();
        }
        return true;
    }

    // The host name that the DOS component stands for in the top folder, or
    // "" when none: the exact name, its upper-case form, then the folder's
    // table (other cases, cut names and aliases).
    // `by_table` false stops after the two exact tries, for a caller that
    // looks again, in the folder as it is then, just before it creates.
    std::string look_up(const std::string& component, bool by_table = true) const {
        struct stat info;
        if (fstatat(top(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return component;
        }
        std::string upper = upper_case(component);
        if (upper != component && fstatat(top(), upper.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return upper;
        }
        return by_table ? host_folder_lookup(top(), component) : std::string();
    }

    // True when the top folder is still the one reached from the drive's root
    // by the same host names, with no link on the way: checked by device and
    // inode, so a folder moved out of the drive (or replaced) after it was
    // walked to is told apart from the one walked to.
    bool still_reachable() const {
        struct stat top_info, info;
        if (fstat(top(), &top_info) != 0) {
            return false;
        }
        int fd = fcntl(fds_[0], F_DUPFD_CLOEXEC, 0);
        for (size_t i = 0; fd >= 0 && i < chain_.size(); ++i) {
            int next = openat(fd, chain_[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        if (fd < 0) {
            return false;
        }
        bool same = fstat(fd, &info) == 0 && info.st_dev == top_info.st_dev && info.st_ino == top_info.st_ino;
        close(fd);
        return same;
    }

private:
    void back_to_root() {
        while (fds_.size() > 1) {
            close(fds_.back());
            fds_.pop_back();
        }
        chain_.clear();
    }

    bool read_link(const std::string& name, std::string* target) {
        char buffer[PATH_MAX];
        ssize_t length = readlinkat(top(), name.c_str(), buffer, sizeof buffer);
        if (length < 0 || length >= static_cast<ssize_t>(sizeof buffer)) {
            return false;
        }
        target->assign(buffer, static_cast<size_t>(length));
        return true;
    }

    // Takes a link's target apart. A relative target is walked from the top
    // folder (the link's own); an absolute one must name the root's host
    // path, and is walked from the root. False when there were too many links,
    // or the target lies outside the drive.
    bool start_target(const std::string& target, std::vector<std::string>* parts, bool* ends_in_folder) {
        if (++links_ > MAX_LINKS || target.empty()) {
            return false;
        }
        *parts = split_host(target);
        *ends_in_folder = target.back() == '/' || (!parts->empty() && (parts->back() == "." || parts->back() == ".."));
        if (target[0] != '/') {
            return true;
        }
        // Leading "." parts of an absolute path change nothing; a ".." among
        // the root's own parts is not worth reasoning about: refused.
        std::vector<std::string> cleaned;
        for (const std::string& part : *parts) {
            if (part != "." || cleaned.size() >= drives.root_parts[drive_].size()) cleaned.push_back(part);
        }
        const std::vector<std::string>& root = drives.root_parts[drive_];
        if (cleaned.size() < root.size()) {
            return false;
        }
        for (size_t i = 0; i < root.size(); ++i) {
            if (cleaned[i] != root[i]) {
                return false;
            }
        }
        parts->assign(cleaned.begin() + static_cast<long>(root.size()), cleaned.end());
        back_to_root();
        return true;
    }

    bool enter_all(const std::vector<std::string>& parts, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (!enter(parts[i])) {
                return false;
            }
        }
        return true;
    }

    uint8_t drive_;
    std::vector<int> fds_;
    std::vector<std::string> chain_;
    int links_ = 0;
};

// Walks every component but the last. `last` receives the last one (DOS
// form as typed, "" for the root itself).
bool walk_to_parent(const LogicalPath& logical, Walk* walk, std::string* last) {
    size_t count = logical.components.size();
    for (size_t i = 0; i + 1 < count; ++i) {
        if (!walk->enter_component(logical.components[i])) {
            return false;
        }
    }
    *last = count == 0 ? std::string() : logical.components.back();
    return true;
}

bool is_regular(int fd, struct stat* info) {
    return fstat(fd, info) == 0 && S_ISREG(info->st_mode);
}

// The final entry of a path, walked to: `walk` stands in the folder that
// holds it, `name` is its host name there ("" when the path names a folder
// reached as such: the root, or a link to "."), `exists` says whether the
// name was found, `followed` how many links led to it.
struct Final {
    std::string name;
    bool exists = false;
    int followed = 0;
};

bool walk_to_final(const LogicalPath& logical, Walk* walk, Final* final, bool by_table = true) {
    std::string last;
    if (!walk_to_parent(logical, walk, &last)) {
        return false;
    }
    if (last.empty()) {
        final->exists = true;  // the root
        return true;
    }
    std::string name = walk->look_up(last, by_table);
    if (name.empty()) {
        final->name = last;  // as typed; the caller decides
        final->exists = false;
        return true;
    }
    if (!walk->follow(&name, &final->followed)) {
        return false;
    }
    final->name = name;
    struct stat info;
    final->exists = name.empty() || fstatat(walk->top(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    return true;
}

// The descriptor of an entry opened with `flags`, or -1. A FIFO or a device
// opens at once with O_NONBLOCK and is then turned away by the caller's
// fstat; O_NOCTTY keeps a terminal from becoming ours.
int open_entry(int folder, const std::string& name, int flags, mode_t mode = 0) {
    return openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

// Waits for the file's advisory lock (flock), held from here to its close,
// so that two runs that write one file take turns and the file is wholly one
// run's. A file system without locks is written without.
void lock_file(int fd) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// The destination, open and locked, made ready to be written: its folder
// must still be the one the walk reached from the root, and only then is it
// emptied. `created` says the name was made by this call, and is removed
// again when the folder has gone. -1 (the descriptor closed) on failure.
int ready_to_write(Walk* walk, int fd, const std::string& name, bool created, const std::string& typed) {
    lock_file(fd);
    if (!walk->still_reachable()) {
        if (created) unlinkat(walk->top(), name.c_str(), 0);
        close(fd);
        return -1;
    }
    // Emptied after the lock, never before: a run that waited for it must
    // not leave the other run's longer tail behind its own bytes.
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    host_hold("locked", typed);
    return fd;
}

// Creates the new name in the folder, ready to write; -1 when it exists
// (also as a link).
int create_entry(Walk* walk, const std::string& name, const std::string& typed) {
    int fd = open_entry(walk->top(), name, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        return -1;
    }
    host_folder_created(walk->top(), name);
    return ready_to_write(walk, fd, name, true, typed);
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------

std::string host_drive_root(uint8_t drive) {
    load_drives();
    return drive < DRIVE_COUNT ? drives.root[drive] : std::string();
}

uint8_t host_current_drive() {
    load_drives();
    return drives.current;
}

int host_open_file(const char* dos_path) {
    LogicalPath logical;
    if (!parse_dos_path(dos_path, &logical)) {
        return -1;
    }
    Walk walk(logical.drive);
    Final final;
    if (!walk_to_final(logical, &walk, &final) || !final.exists || final.name.empty()) {
        return -1;
    }
    int fd = open_entry(walk.top(), final.name, O_RDONLY);
    struct stat info;
    if (fd >= 0 && !is_regular(fd, &info)) {
        close(fd);
        return -1;
    }
    return fd;
}

int host_create_file(const char* dos_path) {
    LogicalPath logical;
    if (!parse_dos_path(dos_path, &logical)) {
        return -1;
    }
    Walk walk(logical.drive);
    Final final;
    // The other cases and aliases are looked up after the hold, once, in the
    // folder as it is just before the creation.
    if (!walk_to_final(logical, &walk, &final, false) || final.name.empty()) {
        return -1;
    }
    const std::string& typed = logical.components.back();
    host_hold("walked", typed);
    if (!final.exists) {
        // Nothing is created through a link that dangles: its target could
        // lie anywhere once the link is changed.
        std::string name;
        if (final.followed != 0 || !host_dos_form(final.name, &name)) {
            return -1;
        }
        // The folder as it is now, not as a table read earlier shows it: a
        // name that another process brought in, in another case, is the
        // file to write (DOS has one name where the host would get two).
        std::string now = host_folder_lookup(walk.top(), final.name);
        if (now.empty()) {
            return create_entry(&walk, name, typed);
        }
        int followed = 0;
        if (!walk.follow(&now, &followed) || now.empty()) {
            return -1;
        }
        final.name = now;
    }
    int fd = open_entry(walk.top(), final.name, O_RDWR);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    // Read-only is refused as DOS refuses it, even to a user whom the host
    // would let write (root).
    if (!is_regular(fd, &info) || (info.st_mode & S_IWUSR) == 0) {
        close(fd);
        return -1;
    }
    if (info.st_nlink > 1) {
        // DOS has no hard links: the name gets a file of its own, and the
        // other names keep the old one untouched.
        close(fd);
        if (unlinkat(walk.top(), final.name.c_str(), 0) != 0) {
            return -1;
        }
        return create_entry(&walk, final.name, typed);
    }
    return ready_to_write(&walk, fd, final.name, false, typed);
}

bool host_exists(const char* dos_path) {
    LogicalPath logical;
    if (!parse_dos_path(dos_path, &logical)) {
        return false;
    }
    Walk walk(logical.drive);
    Final final;
    if (!walk_to_final(logical, &walk, &final) || !final.exists) {
        return false;
    }
    if (final.name.empty()) {
        return true;
    }
    struct stat info;
    return fstatat(walk.top(), final.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

bool host_make_directory(const char* dos_path) {
    LogicalPath logical;
    if (!parse_dos_path(dos_path, &logical)) {
        return false;
    }
    Walk walk(logical.drive);
    Final final;
    if (!walk_to_final(logical, &walk, &final) || final.exists || final.followed != 0) {
        return false;
    }
    host_hold("walked", logical.components.back());
    std::string name;
    // As for a file: the folder as it is now, where a name brought in since
    // in another case is a name that exists.
    if (!host_dos_form(final.name, &name) || !host_folder_lookup(walk.top(), name).empty() ||
        mkdirat(walk.top(), name.c_str(), 0777) != 0) {
        return false;
    }
    host_folder_created(walk.top(), name);
    // Made in a folder that has left the drive since it was walked to: taken
    // back.
    if (!walk.still_reachable()) {
        unlinkat(walk.top(), name.c_str(), AT_REMOVEDIR);
        return false;
    }
    return true;
}

bool host_open_search(const char* dos_pattern, HostSearchFolder* folder, std::string* name_pattern) {
    LogicalPath logical;
    if (!parse_dos_path(dos_pattern, &logical) || logical.components.empty()) {
        return false;
    }
    // The last component is the pattern as typed, even "." or "..", which the
    // parse would otherwise have applied: take it from the text itself.
    std::string text = dos_pattern;
    size_t cut = text.find_last_of("\\/:");
    std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    if (pattern.empty() || pattern == "." || pattern == "..") {
        return false;
    }
    Walk walk(logical.drive);
    std::string last;
    if (!walk_to_parent(logical, &walk, &last)) {
        return false;
    }
    folder->drive = logical.drive;
    folder->chain = walk.chain();
    folder->is_root = walk.chain().empty();
    folder->fd = walk.take_top();
    *name_pattern = pattern;
    return folder->fd >= 0;
}

bool host_search_entry_status(const HostSearchFolder& folder, const std::string& name, struct stat* info) {
    if (fstatat(folder.fd, name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISLNK(info->st_mode)) {
        return true;
    }
    // A link is what it leads to, walked from the root along the folder's
    // own chain so that it is judged as a path would be.
    Walk walk(folder.drive);
    for (const std::string& step : folder.chain) {
        if (!walk.enter(step)) {
            return false;
        }
    }
    std::string target = name;
    int followed = 0;
    if (!walk.follow(&target, &followed)) {
        return false;
    }
    if (target.empty()) {
        return fstat(walk.top(), info) == 0;
    }
    return fstatat(walk.top(), target.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(info->st_mode);
}
