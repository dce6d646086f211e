// Host files for the packer, the reading side: inputs opened only when
// they are regular files, read whole or by parts (see host_files.h).
#include "packer/host_files.h"

#include "packer/cli.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace packer {

int open_regular_file(const std::string& path, InputIdentity* identity, std::string* error) {
    // The type decides first, so that a FIFO or a device is never opened.
    struct stat before;
    if (stat(path.c_str(), &before) != 0) {
        *error = strerror(errno);
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        *error = file_type_of(before.st_mode) + ", not a regular file";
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

bool read_small_file(const std::string& path, size_t limit, std::string* text, std::string* error) {
    InputIdentity identity;
    int fd = open_regular_file(path, &identity, error);
    if (fd < 0) return false;
    if (identity.size > limit) {
        close(fd);
        *error = "larger than " + with_commas(limit) + " bytes";
        return false;
    }
    // One byte more than expected shows a file that grew meanwhile.
    text->resize(static_cast<size_t>(identity.size) + 1);
    int64_t n = read_fully(fd, text->data(), text->size());
    int e = errno;
    close(fd);
    if (n < 0 || static_cast<uint64_t>(n) > identity.size) {
        *error = n < 0 ? strerror(e) : "changed while it was read";
        return false;
    }
    text->resize(static_cast<size_t>(n));
    return true;
}

ReadFile::~ReadFile() {
    if (fd_ >= 0) close(fd_);
}

bool ReadFile::open(const std::string& path, std::string* error) {
    int fd = open_regular_file(path, &identity_, error);
    if (fd < 0) return false;
    // Kept clear of the standard streams, which the installer's stream code
    // treats as the console.
    if (fd <= STDERR_FILENO) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        if (moved < 0) {
            *error = strerror(errno);
            return false;
        }
        fd = moved;
    }
    fd_ = fd;
    return true;
}

bool ReadFile::changed() const {
    struct stat info;
    if (fstat(fd_, &info) != 0) return true;
    int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return static_cast<uint64_t>(info.st_size) != identity_.size || modified != identity_.modified_ns;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    bool a_exists = stat(a.c_str(), &sa) == 0;
    bool b_exists = stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_exists != b_exists) return false;
    // Neither exists yet: the same name in the same folder.
    char folder_a[PATH_MAX], folder_b[PATH_MAX];
    auto [parent_a, name_a] = split_host_path(a);
    auto [parent_b, name_b] = split_host_path(b);
    if (realpath(parent_a.c_str(), folder_a) == nullptr || realpath(parent_b.c_str(), folder_b) == nullptr) {
        return false;
    }
    return strcmp(folder_a, folder_b) == 0 && name_a == name_b;
}

}  // namespace packer
