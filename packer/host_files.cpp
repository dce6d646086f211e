// Host files for the packer: see host_files.h.
#include "packer/host_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace packer {

const char* const TEMPORARY_PREFIX = ".tovrapak-tmp-";
const char* const TEMPORARY_NEW_PREFIX = ".tovrapak-new-";

namespace {

// ===========================================================================
// Cleanup on signals
// ===========================================================================
// The temporary files alive now, in a fixed table the signal handler can
// walk without taking locks or memory: a folder descriptor and a name
// relative to it. A slot is filled before it is marked used, and marked free
// before it is reused.

enum : int { CLEANUP_SLOTS = 8 };

struct CleanupSlot {
    std::atomic<bool> used{false};
    int folder_fd = AT_FDCWD;
    char name[NAME_MAX + 1];
};

CleanupSlot cleanup_slots[CLEANUP_SLOTS];

// The signals whose default action ends the process but which are not
// handled: the two no process can catch, and SIGXFSZ, which is ignored so
// that a write beyond the file-size limit fails with EFBIG instead.
bool default_ends_process(int s) {
    switch (s) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:  // ignored by default
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:  // stop, not end
        return false;
    default:
        return true;
    }
}

bool is_handled(int s) {
    if (s == SIGKILL || s == SIGSTOP || s == SIGXFSZ) return false;
    if (s >= 32 && s < SIGRTMIN) return false;  // kept by the C library for its threads
    return s >= 1 && s <= SIGRTMAX && default_ends_process(s);
}

sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s <= SIGRTMAX; ++s) {
        if (is_handled(s)) sigaddset(&set, s);
    }
    return set;
}

void run_extra_cleanup();  // see the end of the file

void remove_temporaries_and_die(int signal_number) {
    int saved_errno = errno;
    for (CleanupSlot& slot : cleanup_slots) {
        if (slot.used.load()) unlinkat(slot.folder_fd, slot.name, 0);
    }
    run_extra_cleanup();
    // End the way the signal would have ended us, so the parent sees it. The
    // signal stays blocked while the handler runs, so it arrives, with its
    // default action, once the handler returns; a fault that was real
    // happens again and ends the process the same way.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

int claim_slot(int folder_fd, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < CLEANUP_SLOTS; ++i) {
        CleanupSlot& slot = cleanup_slots[i];
        if (slot.used.load()) continue;
        slot.folder_fd = folder_fd;
        memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.used.store(true);
        return i;
    }
    return -1;
}

void release_slot(int slot) {
    if (slot >= 0) cleanup_slots[slot].used.store(false);
}

std::string random_suffix() {
    static std::mt19937 generator(std::random_device{}() ^ static_cast<uint32_t>(getpid()));
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 12; ++i) suffix += letters[generator() % (sizeof letters - 1)];
    return suffix;
}

bool write_all(int fd, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size != 0) {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Why the entry `name` of folder `folder_fd` cannot be replaced by a new
// regular file, or ""; *mode gets the permission bits a replacement keeps
// (unchanged when the entry is missing).
std::string entry_problem(int folder_fd, const std::string& name, mode_t* mode) {
    struct stat entry;
    if (fstatat(folder_fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? "" : strerror(errno);
    }
    if (S_ISLNK(entry.st_mode)) {
        struct stat target;
        if (fstatat(folder_fd, name.c_str(), &target, 0) != 0) {
            return "is a symbolic link that leads nowhere; not replaced";
        }
        if (!S_ISREG(target.st_mode))
            return "is a symbolic link to what " + file_type_of(target.st_mode) + "; not replaced";
        entry = target;
    } else if (!S_ISREG(entry.st_mode)) {
        return file_type_of(entry.st_mode) + ", not a regular file; not replaced";
    }
    if (mode != nullptr) *mode = entry.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return "";
}

mode_t ordinary_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::pair<std::string, std::string> split_host_path(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string file_type_of(mode_t mode) {
    if (S_ISLNK(mode)) return "is a symbolic link, not followed";
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

// ===========================================================================
// Signals, temporaries, leftovers
// ===========================================================================

void install_cleanup_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries_and_die;
    action.sa_mask = handled_set();
    for (int s = 1; s <= SIGRTMAX; ++s) {
        if (!is_handled(s)) continue;
        struct sigaction old;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

bool cleanup_handles(int signal_number) {
    return is_handled(signal_number);
}

SignalsHeld::SignalsHeld() {
    sigset_t set = handled_set();
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalsHeld::~SignalsHeld() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

size_t remove_leftovers(int folder_fd) {
    // Once per folder and run: extract makes many files in one folder.
    static std::set<std::pair<dev_t, ino_t>> swept;
    struct stat folder;
    if (fstat(folder_fd, &folder) != 0 || !swept.insert({folder.st_dev, folder.st_ino}).second) return 0;
    int listing_fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return 0;
    DIR* dir = fdopendir(listing_fd);
    if (dir == nullptr) {
        close(listing_fd);
        return 0;
    }
    const size_t prefix_length = strlen(TEMPORARY_PREFIX);
    size_t removed = 0;
    while (dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, TEMPORARY_PREFIX, prefix_length) != 0) continue;
        int fd = openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, named;
        // Only a regular file whose lock no live run holds, and only while
        // the name still leads to the file locked.
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino && unlinkat(folder_fd, entry->d_name, 0) == 0) {
            ++removed;
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

Temporary::~Temporary() {
    abandon();
}

void Temporary::abandon() {
    SignalsHeld held;
    if (!name_.empty()) unlinkat(folder_fd_, name_.c_str(), 0);
    name_.clear();
    release_slot(slot_);
    slot_ = -1;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool Temporary::create(int folder_fd, std::string* error) {
    abandon();
    remove_leftovers(folder_fd);
    folder_fd_ = folder_fd;
    // The file is locked before it has the name a sweep looks for, and the
    // signal handler knows it before a signal can end the run.
    SignalsHeld held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = random_suffix();
        std::string fresh = TEMPORARY_NEW_PREFIX + suffix;
        int fd = openat(folder_fd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            *error = strerror(errno);
            return false;
        }
        std::string locked = TEMPORARY_PREFIX + suffix;
        int failed = 0;
        if (flock(fd, LOCK_EX) != 0 ||
            renameat2(folder_fd, fresh.c_str(), folder_fd, locked.c_str(), RENAME_NOREPLACE) != 0) {
            failed = errno;
        }
        if (failed == EINVAL) {
            // A file system without RENAME_NOREPLACE: a hard link fails on
            // an existing name just the same.
            failed = linkat(folder_fd, fresh.c_str(), folder_fd, locked.c_str(), 0) == 0 ? 0 : errno;
            if (failed == 0) unlinkat(folder_fd, fresh.c_str(), 0);
        }
        if (failed != 0) {
            unlinkat(folder_fd, fresh.c_str(), 0);
            close(fd);
            if (failed == EEXIST) continue;
            *error = strerror(failed);
            return false;
        }
        if (fd <= STDERR_FILENO) {
            // Kept clear of the standard streams, which the installer's
            // stream code treats as the console.
            int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = moved;
        }
        slot_ = claim_slot(folder_fd, locked);
        if (fd < 0 || slot_ < 0) {
            int e = fd < 0 ? errno : EMFILE;
            unlinkat(folder_fd, locked.c_str(), 0);
            if (fd >= 0) close(fd);
            release_slot(slot_);
            slot_ = -1;
            *error = fd < 0 ? strerror(e) : "too many temporary files";
            return false;
        }
        fd_ = fd;
        name_ = locked;
        return true;
    }
    *error = "no free temporary name";
    return false;
}

bool Temporary::keep_as(const std::string& final_name, bool replace) {
    SignalsHeld held;
    int failed = 0;
    if (replace) {
        if (renameat(folder_fd_, name_.c_str(), folder_fd_, final_name.c_str()) != 0) failed = errno;
    } else if (linkat(folder_fd_, name_.c_str(), folder_fd_, final_name.c_str(), 0) != 0) {
        // A hard link fails on any existing entry, a dangling link included.
        failed = errno;
    } else {
        unlinkat(folder_fd_, name_.c_str(), 0);
    }
    if (failed != 0) {
        errno = failed;
        return false;
    }
    name_.clear();
    release_slot(slot_);
    slot_ = -1;
    close(fd_);
    fd_ = -1;
    return true;
}

// ===========================================================================
// Pending outputs
// ===========================================================================

std::string output_problem(const std::string& path) {
    auto [folder, name] = split_host_path(path);
    if (name.empty() || name == "." || name == "..") return "is a folder";
    int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return strerror(errno);
    std::string problem = entry_problem(folder_fd, name, nullptr);
    close(folder_fd);
    return problem;
}

PendingFile::~PendingFile() {
    abandon();
}

void PendingFile::abandon() {
    temporary_.abandon();
    if (folder_fd_ >= 0) close(folder_fd_);
    folder_fd_ = -1;
}

bool PendingFile::open(const std::string& final_path, std::string* error) {
    abandon();
    final_path_ = final_path;
    auto [folder, name] = split_host_path(final_path);
    if (name.empty() || name == "." || name == "..") {
        *error = "is a folder";
        return false;
    }
    final_name_ = name;
    // The folder is the user's choice and may be reached through links; the
    // entry in it is never followed.
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
        *error = strerror(errno);
        return false;
    }
    // A replaced file keeps its permission bits; a new one gets the usual
    // ones for an ordinary file.
    mode_t mode = ordinary_mode();
    std::string problem = entry_problem(folder_fd_, final_name_, &mode);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    if (!temporary_.create(folder_fd_, error)) return false;
    fchmod(temporary_.fd(), mode);
    size_ = 0;
    finished_ = false;
    return true;
}

bool PendingFile::write(const void* data, size_t size, std::string* error) {
    if (!write_all(temporary_.fd(), data, size)) {
        *error = strerror(errno);
        return false;
    }
    size_ += size;
    return true;
}

bool PendingFile::rewrite(uint64_t offset, const void* data, size_t size, std::string* error) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size != 0) {
        ssize_t n = pwrite(temporary_.fd(), bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? strerror(errno) : "short write";
            return false;
        }
        bytes += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PendingFile::truncate(uint64_t size, std::string* error) {
    int fd = temporary_.fd();
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
        *error = strerror(errno);
        return false;
    }
    size_ = size;
    return true;
}

bool PendingFile::finish(std::string* error) {
    // fsync: the rename must not make a file visible whose data could still
    // be lost, leaving neither the old file nor the new one. The file stays
    // open, and so locked, until it is renamed.
    bool ok = fsync(temporary_.fd()) == 0 || errno == EINVAL;
    if (!ok) *error = strerror(errno);
    finished_ = ok;
    return ok;
}

bool commit_all(PendingFile* const* files, size_t count, std::string* failed_path, std::string* error) {
    SignalsHeld held;
    // What could make a rename fail, or replace what must not be replaced,
    // is looked for before the first one.
    for (size_t i = 0; i < count; ++i) {
        PendingFile* f = files[i];
        *failed_path = f->final_path_;
        if (!f->finished_) {
            *error = "not complete";
            return false;
        }
        std::string problem = entry_problem(f->folder_fd_, f->final_name_, nullptr);
        if (!problem.empty()) {
            *error = problem;
            return false;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (i == 1) test_hook("create-renamed");
        PendingFile* f = files[i];
        if (!f->temporary_.keep_as(f->final_name_, true)) {
            *failed_path = f->final_path_;
            *error = strerror(errno);
            return false;
        }
    }
    return true;
}

// ===========================================================================
// extract's output
// ===========================================================================

int open_folder_below(int base_fd, const std::string* components, size_t count, bool create, std::string* error) {
    int fd = dup(base_fd);
    if (fd < 0) {
        *error = strerror(errno);
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = components[i];
        if (create && mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot create the folder '" + name + "': " + strerror(errno);
            close(fd);
            return -1;
        }
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int e = errno;
            struct stat info;
            bool link = fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            *error = "'" + name + "' " + (link ? std::string("is a symbolic link, not followed") : strerror(e));
            close(fd);
            return -1;
        }
        close(fd);
        fd = next;
    }
    return fd;
}

bool entry_exists(int folder_fd, const std::string& name) {
    struct stat info;
    return fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OutputFile::create(int folder_fd, uint64_t reserve, std::string* error) {
    folder_fd_ = folder_fd;
    if (!temporary_.create(folder_fd, error)) return false;
    if (reserve == 0) return true;
    int e = posix_fallocate(temporary_.fd(), 0, static_cast<off_t>(reserve));
    if (e != 0 && e != EOPNOTSUPP && e != EINVAL) {
        *error = strerror(e);
        temporary_.abandon();
        return false;
    }
    return true;
}

bool OutputFile::commit(const std::string& name, uint64_t size, bool replace, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = why;
        temporary_.abandon();
        return false;
    };
    int fd = temporary_.fd();
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(strerror(errno));
    // Ordinary permission bits; the temporary name was made private.
    fchmod(fd, ordinary_mode());
    if (replace) {
        struct stat info;
        if (fstatat(folder_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            return fail("a folder of that name is in the way");
        }
    }
    if (!temporary_.keep_as(name, replace)) return fail(errno == EEXIST && !replace ? "exists" : strerror(errno));
    return true;
}

// ===========================================================================
// Test seam
// ===========================================================================

namespace {
StepHook step_hook = nullptr;
}  // namespace

void set_step_hook(StepHook hook) {
    step_hook = hook;
}

void test_hook(const char* step) {
    if (step_hook != nullptr) step_hook(step);
}

// ===========================================================================
// What else the signal handler removes
// ===========================================================================

namespace {

std::atomic<void (*)()> extra_cleanup{nullptr};

void run_extra_cleanup() {
    void (*cleanup)() = extra_cleanup.load();
    if (cleanup != nullptr) cleanup();
}

}  // namespace

void set_extra_cleanup(void (*cleanup)()) {
    extra_cleanup.store(cleanup);
}

}  // namespace packer
