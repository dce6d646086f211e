// The final entries of DOS paths on the host: a file opened or created, a
// folder made, an entry looked at. Each path is walked (walk.h, paths.cpp)
// from its drive root's descriptor to the folder that holds the entry; the
// entry is then opened, created, made or looked at relative to the
// descriptor of that folder, without following links except in the walk's
// checked way.
//
// A name to be created is looked up once more just before it is made, in
// the folder as it is then, and a destination is locked from its opening to
// its close.
#include "dos/dos.h"
#include "dos/host/host.h"
#include "dos/host/walk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using host_paths::Final;
using host_paths::LogicalPath;
using host_paths::parse_dos_path;
using host_paths::Walk;
using host_paths::walk_to_final;

namespace {

bool is_regular(int fd, struct stat* info) {
    return fstat(fd, info) == 0 && S_ISREG(info->st_mode);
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
