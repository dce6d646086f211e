// Drive letters and DOS paths on the host: the drive table and the walk.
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
// it, ends the walk.
//
// Names are matched without regard to case: the exact name and its upper-case
// form are tried first (one fstatat each); only when both miss is the folder
// itself looked at (folder_tables.cpp): one pass over its names, or, for a name that
// may be an alias, its table of names and aliases.
//
// The final entries of paths (opened, created, made, locks) are in
// entries.cpp, built on the walk declared in walk.h.
#include "dos/dos.h"
#include "dos/host/host.h"
#include "dos/host/walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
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

std::string upper_case(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) c = text_upper(c);
    return upper;
}

}  // namespace

namespace host_paths {

// ---------------------------------------------------------------------------
// Taking a DOS path apart
// ---------------------------------------------------------------------------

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

Walk::Walk(uint8_t drive) : drive_(drive) {
    fds_.push_back(drives.root_fd[drive]);
}

int Walk::take_top() {
    if (fds_.size() == 1) {
        return fcntl(fds_[0], F_DUPFD_CLOEXEC, 0);
    }
    int fd = fds_.back();
    fds_.pop_back();
    return fd;
}

bool Walk::enter(const std::string& name) {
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

bool Walk::enter_component(const std::string& component) {
    std::string name = look_up(component);
    return !name.empty() && enter(name);
}

bool Walk::follow(std::string* name, int* followed) {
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

std::string Walk::look_up(const std::string& component, bool by_table) const {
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

bool Walk::still_reachable() const {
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

void Walk::back_to_root() {
    while (fds_.size() > 1) {
        close(fds_.back());
        fds_.pop_back();
    }
    chain_.clear();
}

bool Walk::read_link(const std::string& name, std::string* target) {
    char buffer[PATH_MAX];
    ssize_t length = readlinkat(top(), name.c_str(), buffer, sizeof buffer);
    if (length < 0 || length >= static_cast<ssize_t>(sizeof buffer)) {
        return false;
    }
    target->assign(buffer, static_cast<size_t>(length));
    return true;
}

bool Walk::start_target(const std::string& target, std::vector<std::string>* parts, bool* ends_in_folder) {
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

bool Walk::enter_all(const std::vector<std::string>& parts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!enter(parts[i])) {
            return false;
        }
    }
    return true;
}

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

bool walk_to_final(const LogicalPath& logical, Walk* walk, Final* final, bool by_table) {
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

}  // namespace host_paths

using host_paths::LogicalPath;
using host_paths::parse_dos_path;
using host_paths::Walk;
using host_paths::walk_to_parent;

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
