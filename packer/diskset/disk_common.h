// What disk and verify share: the fixed names of a disk, the messages, the
// test seam's steps, and descriptors of folders found without following a
// link. Internal to diskset/.
#pragma once

#include "packer/diskset/disk.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace packer {

enum : size_t {
    COM_MAX = 0xFF00,  // a .COM image: 64 KiB less the PSP
    LABEL_MAX = 11,
    // The author's own files (--extra, --extra1) a set may add to a disk: a
    // few, so that the root directory's slots stay the set's and its pair
    // folders'.
    EXTRA_FILES_MAX = 16,
};

inline const char* const INSTALL_BAT = "INSTALL.BAT";
inline const char* const TOVRA_COM = "TOVRA.COM";
inline const char* const VOMBEL_COM = "VOMBEL.COM";
inline const char* const TOVRA_HDR = "TOVRA.HDR";
inline const char* const VOMBEL_LST = "VOMBEL.LST";

// DISKk.ID, the tag file of disk k, and DISKk, its folder.
std::string tag_name(size_t disk);
std::string disk_folder(size_t disk);

// Every message of disk and verify goes through here, escaped as shown()
// escapes a name: a name from SOURCE, from a set or from the command line
// cannot drive the terminal.
void report(const std::string& text);

// Tells the test seam (host_files.h) which step the run has reached.
void step(const std::string& name);

// An open descriptor, closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// `name` below `folder`, for messages.
std::string joined(const std::string& folder, const std::string& name);

// A named folder: `path` split into the folder above it and its own name, so
// that its last component is looked at without following a link. A path
// whose last component is "." or ".." (never a link) is opened as a whole.
struct NamedFolder {
    Descriptor parent;  // -1 when the path was opened as a whole
    std::string name;
    Descriptor fd;  // -1 while it does not exist
};

// Finds `path`; "" when it is a folder (or, with `missing_ok`, does not exist
// yet), else why not.
std::string find_folder(const std::string& path, bool missing_ok, NamedFolder* folder);

// A file of a disk's root directory, as a disk's serial counts it.
struct DiskFile {
    std::string name;
    const void* data;
    size_t size;
};

// The volume serial of disk `disk` when no --serial gives one: a hash
// (FNV-1a, 32 bits) of its label, number and date and of the names, sizes
// and bytes of its files in the order of its root directory. So a disk's
// serial checks its files: verify derives it again from what it reads, and
// any one byte changed in any file (INSTALL.BAT carries the set's mark)
// gives another serial.
uint32_t disk_serial(const std::string& label, size_t disk, int64_t date, const std::vector<DiskFile>& files);

// DISKn or DISKn.IMG: what an earlier set left, which --force removes.
bool is_set_name(const std::string& name);

// Reads `name` of `folder_fd` whole when it is a regular file of at most
// `limit` bytes; false with *error. *mtime, when asked for, gets its
// modification time (seconds since 1970).
bool read_file_at(int folder_fd, const std::string& name, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error, int64_t* mtime = nullptr);

}  // namespace packer
