// Drive letters and DOS paths on the host.
//
// DOS_DRIVE_X=/folder makes /folder the root of drive X. A DOS path is first
// taken apart logically (drive, then components, with "." and ".." applied)
// so that no path can climb above its drive's root; only then are the
// components looked up in the host folders, one by one and without regard to
// case. Symbolic links are followed, but the real location a path reaches
// must still lie inside the drive's root.
#include "dos/host/host.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

enum { DRIVE_COUNT = 26 };

// ---------------------------------------------------------------------------
// The drive table, read once from the environment
// ---------------------------------------------------------------------------

struct Drives {
    bool ready = false;
    std::string root[DRIVE_COUNT];            // real path, "" = no drive
    uint8_t current = 0;
    std::vector<std::string> current_directory;   // components below the root
};

Drives drives;

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return std::string();
    }
    return resolved;
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

void load_drives() {
    if (drives.ready) {
        return;
    }
    drives.ready = true;
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        std::string name = "DOS_DRIVE_";
        name += static_cast<char>('A' + d);
        const char* value = getenv(name.c_str());
        if (value != nullptr && *value != '\0') {
            std::string root = real_path(value);
            if (!root.empty() && is_directory(root)) {
                drives.root[d] = root;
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
            drives.root[d] = here;
            drives.current = static_cast<uint8_t>(d);
            return;
        }
    }
    drives.current = 0;   // all 26 mapped and none holds us: A, as DOS starts
}

// ---------------------------------------------------------------------------
// Taking a DOS path apart
// ---------------------------------------------------------------------------

struct LogicalPath {
    uint8_t drive;
    std::vector<std::string> components;      // below the drive's root
};

bool parse_dos_path(const char* dos_path, LogicalPath* logical) {
    load_drives();
    const char* rest = dos_path;
    uint8_t drive = drives.current;
    char first = dos_path[0];
    if (first != '\0' && dos_path[1] == ':') {
        char letter = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
        if (letter < 'A' || letter > 'Z') {
            return false;
        }
        drive = static_cast<uint8_t>(letter - 'A');
        rest = dos_path + 2;
    }
    if (drives.root[drive].empty()) {
        return false;
    }
    logical->drive = drive;
    logical->components.clear();
    bool from_root = (*rest == '\\' || *rest == '/');
    if (!from_root && drive == drives.current) {
        logical->components = drives.current_directory;
    }
    std::string part;
    for (const char* p = rest;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (part == "..") {
                if (logical->components.empty()) {
                    return false;              // above the root: no such path
                }
                logical->components.pop_back();
            } else if (!part.empty() && part != ".") {
                logical->components.push_back(part);
            }
            part.clear();
            if (*p == '\0') {
                break;
            }
        } else {
            part += *p;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Looking components up in host folders
// ---------------------------------------------------------------------------

// The entry of `folder` that the DOS component names, or "".
std::string find_entry(const std::string& folder, const std::string& component) {
    std::string without_case;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (component == name) {
                closedir(dir);
                return component;
            }
            if (without_case.empty() && strcasecmp(component.c_str(), name) == 0) {
                without_case = name;
            }
        }
        closedir(dir);
    }
    if (!without_case.empty()) {
        return without_case;
    }
    // DOS reads each component in its 8.3 form: a long component is cut, and
    // the cut name may be a short alias of a long host name.
    std::string dos_name;
    if (host_dos_form(component, &dos_name)) {
        return host_entry_for_short_name(folder, dos_name);
    }
    return std::string();
}

// Walks `count` components from the drive's root; all must exist.
bool walk(const LogicalPath& logical, size_t count, std::string* host_path) {
    std::string path = drives.root[logical.drive];
    for (size_t i = 0; i < count; ++i) {
        std::string entry = find_entry(path, logical.components[i]);
        if (entry.empty()) {
            return false;
        }
        path += (path == "/" ? "" : "/") + entry;
    }
    std::string real = real_path(path);
    if (real.empty() || !lies_within(real, drives.root[logical.drive])) {
        return false;
    }
    *host_path = path;
    return true;
}

bool forbidden_in_name(unsigned char c) {
    if (c < 0x20 || c == 0x7F) {
        return true;
    }
    const char* forbidden = " \"*+,/:;<=>?[\\]|";
    for (const char* f = forbidden; *f != '\0'; ++f) {
        if (c == static_cast<unsigned char>(*f)) {
            return true;
        }
    }
    return false;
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
        if (c != '.' && forbidden_in_name(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    std::string form;
    for (size_t i = 0; i < base.size() && i < 8; ++i) {
        char c = base[i];
        form += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (!extension.empty()) {
        form += '.';
        for (size_t i = 0; i < extension.size() && i < 3; ++i) {
            char c = extension[i];
            form += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    *dos_name = form;
    return true;
}

bool host_resolve_existing(const char* dos_path, std::string* host_path) {
    LogicalPath logical;
    return parse_dos_path(dos_path, &logical) && walk(logical, logical.components.size(), host_path);
}

bool host_resolve_for_create(const char* dos_path, std::string* host_path) {
    LogicalPath logical;
    if (!parse_dos_path(dos_path, &logical) || logical.components.empty()) {
        return false;                          // the root itself cannot be made
    }
    std::string parent;
    size_t count = logical.components.size();
    if (!walk(logical, count - 1, &parent) || !is_directory(parent)) {
        return false;
    }
    const std::string& last = logical.components.back();
    std::string entry = find_entry(parent, last);
    if (entry.empty()) {
        if (!host_dos_form(last, &entry)) {
            return false;
        }
    }
    std::string path = parent + (parent == "/" ? "" : "/") + entry;
    // An existing entry reached through a link must stay inside the drive.
    // An entry that exists but resolves nowhere is a link that dangles:
    // creating the file would create its target, wherever that lies.
    std::string real = real_path(path);
    struct stat entry_info;
    if (real.empty() ? lstat(path.c_str(), &entry_info) == 0 : !lies_within(real, drives.root[logical.drive])) {
        return false;
    }
    *host_path = path;
    return true;
}

bool host_resolve_search(const char* dos_pattern, std::string* host_folder, std::string* name_pattern) {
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
    if (!walk(logical, logical.components.size() - 1, host_folder) || !is_directory(*host_folder)) {
        return false;
    }
    *name_pattern = pattern;
    return true;
}
