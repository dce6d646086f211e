// Host files for the packer: see host_files.h.
#include "packer/host_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace packer {

namespace {

// ===========================================================================
// Cleanup on signals
// ===========================================================================
// The temporary files alive now, in a fixed table the signal handler can
// walk without taking locks or memory: a folder descriptor (or AT_FDCWD) and
// a name relative to it. A slot is filled before it is marked used, and
// marked free before it is reused.

enum : int { CLEANUP_SLOTS = 8 };

struct CleanupSlot {
    std::atomic<bool> used{false};
    int folder_fd = AT_FDCWD;
    char name[PATH_MAX];
};

CleanupSlot cleanup_slots[CLEANUP_SLOTS];

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temporaries_and_die(int signal_number) {
    for (CleanupSlot& slot : cleanup_slots) {
        if (slot.used.load()) unlinkat(slot.folder_fd, slot.name, 0);
    }
    // End the way the signal would have ended us, so the parent sees it.
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

int claim_slot(int folder_fd, const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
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

// Holds the cleanup signals back for the lifetime of the object.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : cleanup_signals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

std::string random_suffix() {
    static std::mt19937 generator(static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(time(nullptr)));
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += letters[generator() % (sizeof letters - 1)];
    return suffix;
}

// Creates a new file `prefix` + a random suffix in `folder_fd`, never
// following a link; the descriptor, with the name chosen in *name.
int create_temporary(int folder_fd, const std::string& prefix, std::string* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix + random_suffix();
        int fd = openat(folder_fd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

std::string folder_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string type_of(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

}  // namespace

// ===========================================================================
// Inputs
// ===========================================================================

int open_regular_file(const std::string& path, InputIdentity* identity, std::string* error) {
    // The type decides first, so that a FIFO or a device is never opened.
    struct stat before;
    if (stat(path.c_str(), &before) != 0) {
        *error = strerror(errno);
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        *error = type_of(before.st_mode) + ", not a regular file";
        return -1;
    }
    // O_NONBLOCK: should the entry have been swapped for a FIFO meanwhile,
    // opening it must not wait for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = strerror(errno);
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != before.st_dev ||
        info.st_ino != before.st_ino) {
        *error = "changed while being opened";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    identity->device = info.st_dev;
    identity->inode = info.st_ino;
    identity->size = static_cast<uint64_t>(info.st_size);
    identity->modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return fd;
}

int64_t read_fully(int fd, void* buffer, size_t size) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::open(const std::string& path, std::string* error) {
    InputIdentity identity;
    int fd = open_regular_file(path, &identity, error);
    if (fd < 0) return false;
    size_ = static_cast<size_t>(identity.size);
    if (size_ != 0) {
        void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *error = strerror(errno);
            size_ = 0;
            close(fd);
            return false;
        }
        data_ = static_cast<const uint8_t*>(map);
    }
    close(fd);
    return true;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool a_exists = stat(a.c_str(), &sa) == 0;
    bool b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_exists != b_exists) return false;
    // Neither exists yet: the same name in the same folder.
    char folder_a[PATH_MAX], folder_b[PATH_MAX];
    if (realpath(folder_of(a).c_str(), folder_a) == nullptr || realpath(folder_of(b).c_str(), folder_b) == nullptr) {
        return false;
    }
    auto last = [](const std::string& p) { return p.substr(p.find_last_of('/') + 1); };
    return strcmp(folder_a, folder_b) == 0 && last(a) == last(b);
}

// ===========================================================================
// Pending outputs
// ===========================================================================

void install_cleanup_handlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (int s : cleanup_signals) sigaddset(&action.sa_mask, s);
    for (int s : cleanup_signals) {
        struct sigaction old;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

PendingFile::~PendingFile() {
    abandon();
}

void PendingFile::abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_path_.empty()) unlink(temporary_path_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temporary_path_.clear();
}

bool PendingFile::open(const std::string& final_path, std::string* error) {
    final_path_ = final_path;
    struct stat existing;
    bool exists = stat(final_path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        *error = "is a folder";
        return false;
    }
    std::string prefix = final_path + ".tmp-";
    std::string name;
    {
        // The slot must be claimed before a signal could leave the file behind.
        SignalsHeld held;
        fd_ = create_temporary(AT_FDCWD, prefix, &name);
        if (fd_ < 0) {
            *error = strerror(errno);
            return false;
        }
        temporary_path_ = name;
        slot_ = claim_slot(AT_FDCWD, name);
    }
    if (slot_ < 0) {
        *error = "too many temporary files";
        abandon();
        return false;
    }
    // A replaced file keeps its permission bits; a new one gets the usual
    // ones for an ordinary file.
    mode_t mode;
    if (exists) {
        mode = existing.st_mode & 0777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
    size_ = 0;
    finished_ = false;
    return true;
}

bool PendingFile::write(const void* data, size_t size, std::string* error) {
    if (!write_all(fd_, data, size)) {
        *error = strerror(errno);
        return false;
    }
    size_ += size;
    return true;
}

bool PendingFile::rewrite(uint64_t offset, const void* data, size_t size, std::string* error) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size != 0) {
        ssize_t n = pwrite(fd_, bytes, size, static_cast<off_t>(offset));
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
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0 || lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
        *error = strerror(errno);
        return false;
    }
    size_ = size;
    return true;
}

bool PendingFile::finish(std::string* error) {
    // fsync: the rename must not make a file visible whose data could still
    // be lost, leaving neither the old file nor the new one.
    bool ok = fsync(fd_) == 0 || errno == EINVAL;
    if (!ok) *error = strerror(errno);
    if (close(fd_) != 0 && ok) {
        ok = false;
        *error = strerror(errno);
    }
    fd_ = -1;
    finished_ = ok;
    return ok;
}

bool commit_all(PendingFile* const* files, size_t count, std::string* failed_path, std::string* error) {
    SignalsHeld held;
    // What could make a rename fail is looked for before the first one.
    for (size_t i = 0; i < count; ++i) {
        struct stat existing;
        if (!files[i]->finished_) {
            *failed_path = files[i]->final_path_;
            *error = "not complete";
            return false;
        }
        if (stat(files[i]->final_path_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
            *failed_path = files[i]->final_path_;
            *error = "is a folder";
            return false;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        PendingFile* f = files[i];
        if (rename(f->temporary_path_.c_str(), f->final_path_.c_str()) != 0) {
            *failed_path = f->final_path_;
            *error = strerror(errno);
            return false;
        }
        release_slot(f->slot_);
        f->slot_ = -1;
        f->temporary_path_.clear();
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

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::abandon() {
    if (data_ != nullptr) munmap(data_, room_);
    data_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlinkat(folder_fd_, temporary_.c_str(), 0);
    temporary_.clear();
    release_slot(slot_);
    slot_ = -1;
}

bool OutputFile::create(int folder_fd, size_t room, std::string* error) {
    folder_fd_ = folder_fd;
    {
        SignalsHeld held;
        fd_ = create_temporary(folder_fd, ".tovrapak-", &temporary_);
        if (fd_ < 0) {
            temporary_.clear();
            *error = strerror(errno);
            return false;
        }
        slot_ = claim_slot(folder_fd, temporary_);
    }
    room_ = room;
    if (room == 0) return true;
    int e = posix_fallocate(fd_, 0, static_cast<off_t>(room));
    if (e != 0) {
        *error = strerror(e);
        abandon();
        return false;
    }
    void* map = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
        *error = strerror(errno);
        abandon();
        return false;
    }
    data_ = static_cast<uint8_t*>(map);
    return true;
}

bool OutputFile::commit(const std::string& name, size_t size, bool replace, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = why;
        abandon();
        return false;
    };
    if (data_ != nullptr && munmap(data_, room_) != 0) {
        data_ = nullptr;
        return fail(strerror(errno));
    }
    data_ = nullptr;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(strerror(errno));
    // Ordinary permission bits; the temporary name was made private.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) return fail(strerror(errno));

    if (replace) {
        struct stat info;
        if (fstatat(folder_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            return fail("a folder of that name is in the way");
        }
        // rename replaces a symbolic link itself, never what it points to.
        if (renameat(folder_fd_, temporary_.c_str(), folder_fd_, name.c_str()) != 0) return fail(strerror(errno));
    } else {
        // A hard link fails on any existing entry, a dangling link included.
        if (linkat(folder_fd_, temporary_.c_str(), folder_fd_, name.c_str(), 0) != 0) {
            return fail(errno == EEXIST ? "exists" : strerror(errno));
        }
        unlinkat(folder_fd_, temporary_.c_str(), 0);
    }
    temporary_.clear();
    release_slot(slot_);
    slot_ = -1;
    return true;
}

}  // namespace packer
