// Descriptor-based trees for disk and verify: see output_tree.h.
#include "packer/diskset/output_tree.h"

#include "packer/host_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

namespace packer {

namespace {

const char STAGING_PREFIX[] = ".tovrapak-disk-";
const char SCRATCH_PREFIX[] = ".tovrapak-verify-";
const char SCRATCH_FILES[] = "files";

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ===========================================================================
// Cleanup on signals
// ===========================================================================
// What the handler removes lives in fixed storage, filled before `active` is
// set, so that it takes no lock and no memory: the staging folder's
// descriptor and name, the disks it may hold and the names inside each.

// The names in a disk: the fixed files and, for each pair folder, its
// three files and the folder itself (after what it holds).
enum : size_t { NAMES_MAX = 1024, NAME_BYTES = 64 };

struct StagingState {
    std::atomic<bool> active{false};
    int output_fd = -1;
    int staging_fd = -1;
    char staging_name[NAME_BYTES];
    std::atomic<size_t> disks{0};
    size_t name_count = 0;
    char names[NAMES_MAX][NAME_BYTES];
    bool output_created = false;
    int parent_fd = -1;
    char output_name[PATH_MAX];
    std::atomic<pid_t> child{0};
};

StagingState staging_state;

// "DISK" and `k` in decimal into `out`, followed by `tail`: no library call
// that could take a lock.
void disk_name_into(char* out, size_t room, size_t k, const char* tail) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + k % 10);
        k /= 10;
    } while (k != 0 && n < sizeof digits);
    size_t at = 0;
    for (const char* p = "DISK"; *p != '\0' && at + 1 < room; ++p) out[at++] = *p;
    while (n != 0 && at + 1 < room) out[at++] = digits[--n];
    for (const char* p = tail; *p != '\0' && at + 1 < room; ++p) out[at++] = *p;
    out[at] = '\0';
}

// Removes what the staging folder can hold. Async-signal-safe.
void remove_staged_now(StagingState& state) {
    char path[2 * NAME_BYTES + 32];
    size_t disks = state.disks.load();
    for (size_t k = 1; k <= disks; ++k) {
        for (size_t i = 0; i < state.name_count; ++i) {
            disk_name_into(path, sizeof path, k, "/");
            size_t at = strlen(path);
            size_t length = strlen(state.names[i]);
            if (at + length < sizeof path) {
                memcpy(path + at, state.names[i], length + 1);
                // A pair folder is named after its files, so it is empty
                // by then.
                if (unlinkat(state.staging_fd, path, 0) != 0) unlinkat(state.staging_fd, path, AT_REMOVEDIR);
            }
        }
        // The tag file DISKk.ID, named after its disk.
        disk_name_into(path, sizeof path, k, "/");
        size_t at = strlen(path);
        disk_name_into(path + at, sizeof path - at, k, ".ID");
        unlinkat(state.staging_fd, path, 0);
        disk_name_into(path, sizeof path, k, "");
        unlinkat(state.staging_fd, path, AT_REMOVEDIR);
        disk_name_into(path, sizeof path, k, ".IMG");
        unlinkat(state.staging_fd, path, 0);
    }
    unlinkat(state.staging_fd, ".mtoolsrc", 0);
    unlinkat(state.output_fd, state.staging_name, AT_REMOVEDIR);
    // OUTPUT made by this run goes too, when nothing else is in it.
    if (state.output_created) unlinkat(state.parent_fd, state.output_name, AT_REMOVEDIR);
}

// Run by the signal handler of host_files (set_extra_cleanup): the mtools
// program at work is ended first, so that it writes nothing more.
void clean_up_staging() {
    pid_t child = staging_state.child.load();
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (staging_state.active.load()) remove_staged_now(staging_state);
}

// verify's scratch folder, for the signal handler: the temporary folder's
// descriptor and the scratch folder's name there, and the descriptors of the
// folder and of its one subfolder (the image's files).
struct ScratchState {
    std::atomic<bool> active{false};
    int tmp_fd = -1;
    int fd = -1;
    int files_fd = -1;
    char name[NAME_BYTES];
};

ScratchState scratch_state;

// Removes the files of the folder `fd` and, at `depth` 0, the folders in it
// with their files (the scratch folder holds an image's root and its
// folders, one level). Async-signal-safe: the folder is read with
// getdents64 into a fixed buffer, and read again from its start while
// anything was removed, since removing entries moves the offsets of the
// rest.
void empty_folder_now(int fd, int depth) {
    alignas(struct dirent64) static char buffers[2][4096];
    char* buffer = buffers[depth];
    for (int pass = 0; pass < 64; ++pass) {
        bool removed = false;
        if (lseek(fd, 0, SEEK_SET) != 0) break;
        for (;;) {
            ssize_t got = getdents64(fd, buffer, sizeof buffers[0]);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
                if (entry->d_type == DT_DIR && depth == 0) {
                    int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (inner >= 0) {
                        empty_folder_now(inner, 1);
                        close(inner);
                    }
                    removed |= unlinkat(fd, name, AT_REMOVEDIR) == 0;
                } else {
                    removed |= unlinkat(fd, name, 0) == 0;
                }
            }
        }
        if (!removed) break;
    }
}

// Empties the scratch folder (mtools copies an image's files and folders into
// its subfolder) and removes it.
void clean_up_scratch() {
    pid_t child = staging_state.child.load();
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ScratchState& state = scratch_state;
    if (!state.active.load()) return;
    empty_folder_now(state.files_fd, 0);
    unlinkat(state.fd, SCRATCH_FILES, AT_REMOVEDIR);
    empty_folder_now(state.fd, 0);
    unlinkat(state.tmp_fd, state.name, AT_REMOVEDIR);
}

std::string random_suffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        uint64_t mix = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(time(nullptr));
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(mix);
            mix = mix * 6364136223846793005u + 1442695040888963407u;
        }
    }
    std::string suffix;
    for (uint8_t b : bytes) suffix += letters[b % (sizeof letters - 1)];
    return suffix;
}

bool copy_name(char* into, size_t room, const std::string& name) {
    if (name.size() >= room) return false;
    memcpy(into, name.c_str(), name.size() + 1);
    return true;
}

// Removes the folders named `prefix` and eight more characters in
// `parent_fd` that this user owns and no live run holds the lock of: what
// runs killed by SIGKILL left. A live run holds its lock from before it
// writes anything until it has removed its folder.
void remove_unlocked_leftovers(int parent_fd, const char* prefix) {
    std::vector<FolderEntry> entries;
    std::string why;
    if (!list_folder(parent_fd, &entries, &why)) return;
    size_t length = strlen(prefix) + 8;
    for (const FolderEntry& entry : entries) {
        if (entry.name.size() != length || entry.name.rfind(prefix, 0) != 0 || !S_ISDIR(entry.info.st_mode) ||
            entry.info.st_uid != geteuid()) {
            continue;
        }
        int fd = open_folder_at(parent_fd, entry.name, &entry.info, &why);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) remove_entry(parent_fd, entry.name, &why);
        close(fd);
    }
}

// A locked folder of this run's own: `prefix` and eight random characters,
// mode 0700, in `parent_fd`. `publish` runs with signals still held back,
// once the folder exists, so that a signal handler learns of it before any
// signal can fall. *lock_fd holds the lock and is closed on exec; *path_fd
// is a second descriptor of the folder for the paths mtools is given (an
// inherited lock would outlive the run in mtools otherwise). False with
// *error.
template <typename Publish>
bool make_locked_folder(int parent_fd, const char* prefix, const char* what, std::string* name, int* lock_fd,
                        int* path_fd, std::string* error, Publish publish) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        SignalsHeld held;
        std::string candidate = prefix + random_suffix();
        if (mkdirat(parent_fd, candidate.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            *error = std::string("cannot create a ") + what + ": " + strerror(errno);
            return false;
        }
        std::string why;
        int fd = open_folder_at(parent_fd, candidate, nullptr, &why);
        if (fd < 0) continue;
        struct stat mine, listed;
        // Another run may have taken the new folder for a leftover before
        // the lock was taken: then it is gone, and a new one is made.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &mine) != 0 ||
            fstatat(parent_fd, candidate.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 || !same_inode(mine, listed)) {
            close(fd);
            continue;
        }
        int second = open_folder_at(parent_fd, candidate, &mine, &why);
        if (second < 0) {
            close(fd);
            unlinkat(parent_fd, candidate.c_str(), AT_REMOVEDIR);
            *error = std::string("cannot open the ") + what + ": " + why;
            return false;
        }
        *lock_fd = fd;
        *path_fd = second;
        *name = candidate;
        if (!publish()) {
            std::string ignored;
            remove_entry(parent_fd, candidate, &ignored);
            *error = std::string("cannot set up the ") + what;
            return false;
        }
        return true;
    }
    *error = std::string("cannot create a ") + what;
    return false;
}

}  // namespace

// ===========================================================================
// Reading
// ===========================================================================

bool list_folder(int folder_fd, std::vector<FolderEntry>* entries, std::string* error) {
    entries->clear();
    int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = fd >= 0 ? fdopendir(fd) : nullptr;
    if (folder == nullptr) {
        *error = strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) {
                *error = strerror(errno);
                ok = false;
            }
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        FolderEntry found;
        found.name = entry->d_name;
        // An entry removed since it was listed is not there any more.
        if (fstatat(folder_fd, entry->d_name, &found.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries->push_back(std::move(found));
    }
    closedir(folder);
    return ok;
}

int open_folder_at(int folder_fd, const std::string& name, const struct stat* expected, std::string* error) {
    int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        struct stat info;
        if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode)) {
            *error = file_type_of(info.st_mode) + ", not a folder";
        } else {
            *error = strerror(e);
        }
        return -1;
    }
    struct stat info;
    if (expected != nullptr && (fstat(fd, &info) != 0 || !same_inode(info, *expected))) {
        *error = "changed while it was read";
        close(fd);
        return -1;
    }
    return fd;
}

int open_input_at(int folder_fd, const std::string& name, struct stat* info, std::string* error) {
    struct stat before;
    if (fstatat(folder_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = strerror(errno);
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        *error = file_type_of(before.st_mode) + (S_ISLNK(before.st_mode) ? "" : ", not a regular file");
        return -1;
    }
    // O_NONBLOCK: should the entry have been swapped for a FIFO meanwhile,
    // opening it must not wait for a writer. O_NOFOLLOW: nor for a link.
    int fd = openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? "became a symbolic link, not followed" : strerror(errno);
        return -1;
    }
    if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode) || !same_inode(*info, before)) {
        *error = "changed while it was opened";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool read_input_fd(int fd, const struct stat& info, uint64_t limit, std::vector<uint8_t>* data, std::string* error) {
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > limit) {
        *error = std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " expected at most";
        return false;
    }
    data->resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < data->size()) {
        ssize_t n = read(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = strerror(errno);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    uint8_t extra;
    ssize_t more;
    do {
        more = read(fd, &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (done != data->size() || more != 0) {
        *error = "it changed while it was read";
        return false;
    }
    return true;
}

bool folder_lies_in(int folder_fd, dev_t device, ino_t inode) {
    int fd = dup(folder_fd);
    // A chain of ".." ends at the root, whose ".." is itself; the bound only
    // guards against a file system that never says so.
    for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
        struct stat here, up;
        if (fstat(fd, &here) != 0) break;
        if (here.st_dev == device && here.st_ino == inode) {
            close(fd);
            return true;
        }
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0 || fstat(parent, &up) != 0 || same_inode(up, here)) {
            if (parent >= 0) close(parent);
            break;
        }
        close(fd);
        fd = parent;
    }
    if (fd >= 0) close(fd);
    return false;
}

// ===========================================================================
// Writing
// ===========================================================================

bool write_new_file(int folder_fd, const std::string& name, const void* data, size_t size, std::string* error) {
    int fd = openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = name + ": cannot create: " + strerror(errno);
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    bool ok = true;
    while (ok && size != 0) {
        ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    if (!ok) *error = name + ": cannot write: " + strerror(errno);
    if (close(fd) != 0 && ok) {
        *error = name + ": cannot write: " + strerror(errno);
        ok = false;
    }
    return ok;
}

bool remove_entry(int folder_fd, const std::string& name, std::string* error) {
    if (unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) {
        *error = name + ": cannot remove: " + strerror(errno);
        return false;
    }
    std::string why;
    int fd = open_folder_at(folder_fd, name, nullptr, &why);
    if (fd < 0) {
        *error = name + ": cannot remove: " + why;
        return false;
    }
    std::vector<FolderEntry> entries;
    bool ok = list_folder(fd, &entries, &why);
    if (!ok) *error = name + ": cannot read: " + why;
    for (const FolderEntry& entry : entries) {
        if (!ok) break;
        ok = remove_entry(fd, entry.name, error);
    }
    close(fd);
    if (ok && unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        *error = name + ": cannot remove: " + strerror(errno);
        ok = false;
    }
    return ok;
}

std::string descriptor_path(int fd, const std::string& below) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
    return "/proc/self/fd/" + std::to_string(fd) + (below.empty() ? "" : "/" + below);
}

bool is_staging_name(const std::string& name) {
    return name.size() == sizeof STAGING_PREFIX - 1 + 8 && name.rfind(STAGING_PREFIX, 0) == 0;
}

// ===========================================================================
// The staging folder
// ===========================================================================

DiskStaging::~DiskStaging() {
    if (fd_ < 0) return;
    remove_all_staged();
    staging_state.active.store(false);
    close(fd_);
    close(lock_fd_);
    if (staging_state.output_created) unlinkat(staging_state.parent_fd, staging_state.output_name, AT_REMOVEDIR);
}

void DiskStaging::remove_all_staged() {
    std::string error;
    remove_entry(output_fd_, name_, &error);
}

bool DiskStaging::create(int output_fd, bool output_created, int parent_fd, const std::string& output_name,
                         std::string* error) {
    output_fd_ = output_fd;
    remove_unlocked_leftovers(output_fd, STAGING_PREFIX);
    install_cleanup_handlers();
    set_extra_cleanup(clean_up_staging);
    return make_locked_folder(output_fd, STAGING_PREFIX, "staging folder", &name_, &lock_fd_, &fd_, error, [&] {
        StagingState& state = staging_state;
        state.output_fd = output_fd;
        state.staging_fd = fd_;
        if (!copy_name(state.staging_name, sizeof state.staging_name, name_)) return false;
        state.disks.store(0);
        state.name_count = 0;
        state.output_created = output_created && copy_name(state.output_name, sizeof state.output_name, output_name);
        state.parent_fd = parent_fd;
        state.active.store(true);
        return true;
    });
}

void DiskStaging::expect(size_t disks, const std::vector<std::string>& names_in_disk) {
    SignalsHeld held;
    StagingState& state = staging_state;
    state.name_count = 0;
    for (const std::string& name : names_in_disk) {
        if (state.name_count < NAMES_MAX && copy_name(state.names[state.name_count], NAME_BYTES, name)) {
            ++state.name_count;
        }
    }
    state.disks.store(disks);
}

void DiskStaging::set_child(pid_t child) {
    staging_state.child.store(child);
}

bool DiskStaging::commit(size_t disks, const std::vector<std::string>& remove, std::string* error) {
    SignalsHeld held;
    for (const std::string& name : remove) {
        if (!remove_entry(output_fd_, name, error)) return false;
    }
    std::vector<std::string> moved;
    for (size_t k = 1; k <= disks; ++k) {
        for (const char* tail : {"", ".IMG"}) {
            std::string name = "DISK" + std::to_string(k) + tail;
            if (renameat2(fd_, name.c_str(), output_fd_, name.c_str(), RENAME_NOREPLACE) == 0) {
                moved.push_back(name);
                continue;
            }
            *error = name + ": cannot put in place: " +
                     (errno == EEXIST ? std::string("something of that name appeared meanwhile") : strerror(errno));
            // What was moved goes back, to be removed with the staging
            // folder: a set is put in place whole or not at all.
            for (const std::string& back : moved) {
                renameat2(output_fd_, back.c_str(), fd_, back.c_str(), RENAME_NOREPLACE);
            }
            return false;
        }
    }
    // Nothing of this run's is left to remove but the staging folder.
    staging_state.output_created = false;
    return true;
}

// ===========================================================================
// verify's scratch folder
// ===========================================================================

std::string temporary_folder() {
    const char* tmpdir = getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

bool ScratchFolder::create(std::string* error) {
    install_cleanup_handlers();
    set_extra_cleanup(clean_up_scratch);
    std::string tmp = temporary_folder();
    tmp_fd_ = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmp_fd_ < 0) {
        *error = "cannot open " + tmp + ": " + strerror(errno);
        return false;
    }
    remove_unlocked_leftovers(tmp_fd_, SCRATCH_PREFIX);
    // The folder and its subfolder are made and known to the handler with
    // signals held back, so that no signal falls between the two. In a
    // sticky /tmp no other user can rename the folder away; it is mode 0700
    // and looked at through descriptors only.
    std::string why;
    bool made = make_locked_folder(tmp_fd_, SCRATCH_PREFIX, "scratch folder", &name_, &lock_fd_, &fd_, error, [&] {
        if (mkdirat(fd_, SCRATCH_FILES, 0700) != 0) return false;
        files_fd_ = open_folder_at(fd_, SCRATCH_FILES, nullptr, &why);
        if (files_fd_ < 0) return false;
        ScratchState& state = scratch_state;
        state.tmp_fd = tmp_fd_;
        state.fd = fd_;
        state.files_fd = files_fd_;
        if (!copy_name(state.name, sizeof state.name, name_)) return false;
        state.active.store(true);
        return true;
    });
    if (!made) {
        if (files_fd_ >= 0) close(files_fd_);
        files_fd_ = -1;
        if (!why.empty()) *error += ": " + why;
    }
    return made;
}

ScratchFolder::~ScratchFolder() {
    SignalsHeld held;
    if (fd_ >= 0) {
        scratch_state.active.store(false);
        std::string ignored;
        remove_entry(tmp_fd_, name_, &ignored);
        close(files_fd_);
        close(fd_);
        close(lock_fd_);
    }
    if (tmp_fd_ >= 0) close(tmp_fd_);
}

}  // namespace packer
