// The packer's own host file handling: inputs that are regular files and
// nothing else, outputs that appear whole or not at all, and the files of
// `extract`, which never land outside the folder they are meant for.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace packer {

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

// What identifies an input between the time it is checked and the time it
// is read: a file that changed in between is refused rather than packed.
struct InputIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    uint64_t size = 0;
    int64_t modified_ns = 0;
    bool operator==(const InputIdentity&) const = default;
};

// Opens `path` for reading when it is a regular file (symbolic links
// followed), without ever blocking on a FIFO or reading a device: anything
// else is refused from its type alone. Returns the descriptor, or -1 with
// *error saying why.
int open_regular_file(const std::string& path, InputIdentity* identity, std::string* error);

// Reads exactly `size` bytes from `fd` unless the file ends or fails first;
// returns how many arrived, -1 on an error (errno set).
int64_t read_fully(int fd, void* buffer, size_t size);

// A regular file mapped for reading, so that an archive of any size is read
// without being copied into memory. A file cut short by someone else while
// it is mapped would end the process (SIGBUS); the packer's own writes
// never do that, since they replace a file by renaming a new one over it.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // False with *error when `path` is not a regular file or cannot be
    // mapped.
    bool open(const std::string& path, std::string* error);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// True when `a` and `b` name the same file: the same inode when both exist,
// or the same entry of the same folder when either does not exist yet.
bool same_file(const std::string& a, const std::string& b);

// ---------------------------------------------------------------------------
// Outputs: all or nothing
// ---------------------------------------------------------------------------
// A PendingFile is a temporary file beside its final path. The caller writes
// it; commit_all renames every pending file into place only once all of them
// are complete. Until then the old files stay as they were, and a pending
// file abandoned (destroyed, or the process ended by SIGINT, SIGTERM or
// SIGHUP) is removed. Writes beyond a file-size limit fail with EFBIG and are
// reported like a full disk: SIGXFSZ is ignored.

// Sets up the signal handling above; call once before the first PendingFile.
void install_cleanup_handlers();

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file; false with *error when that fails.
    bool open(const std::string& final_path, std::string* error);
    bool write(const void* data, size_t size, std::string* error);
    // The bytes written so far; the write position.
    uint64_t size() const { return size_; }
    // Rewrites bytes already written at `offset` (an archive header whose
    // sizes are known only after its data); the write position stays.
    bool rewrite(uint64_t offset, const void* data, size_t size, std::string* error);
    // Drops everything from `size` on; writing goes on from there.
    bool truncate(uint64_t size, std::string* error);
    // Flushes, closes and checks the file, ready for commit_all.
    bool finish(std::string* error);
    const std::string& final_path() const { return final_path_; }
    void abandon();

private:
    friend bool commit_all(PendingFile* const* files, size_t count, std::string* failed_path, std::string* error);
    int fd_ = -1;
    int slot_ = -1;  // in the table the signal handler cleans up
    uint64_t size_ = 0;
    bool finished_ = false;
    std::string final_path_;
    std::string temporary_path_;
};

// Renames every finished file into place, with the cleanup signals held back
// meanwhile, so that a signal cannot fall between two renames. An existing
// file keeps its permission bits. On failure, *failed_path names the file.
bool commit_all(PendingFile* const* files, size_t count, std::string* failed_path, std::string* error);

// ---------------------------------------------------------------------------
// extract's output
// ---------------------------------------------------------------------------
// Every path is resolved from an open descriptor of the output folder, one
// component at a time, with symbolic links refused at every step: nothing is
// ever created outside that folder.

// Opens (creating when asked) the folder `components` names below `base_fd`
// (a folder descriptor); -1 with *error on failure. The caller closes it.
int open_folder_below(int base_fd, const std::string* components, size_t count, bool create, std::string* error);

// A new file directly inside an output folder, written in place through a
// mapping of its room: a member of any size is decoded straight into it.
// It is a temporary file until commit() gives it its name, so a member that
// fails leaves nothing behind (the destructor removes it) and an existing
// file is replaced only whole. The room is reserved on the disk first, so a
// full disk is an error here rather than a fault while writing the mapping.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(int folder_fd, size_t room, std::string* error);
    uint8_t* data() { return data_; }
    // Cuts the file to `size` bytes and gives it `name`. Without `replace`,
    // an existing entry is left alone and *error is "exists". Symbolic
    // links are never followed: with `replace`, a link is itself replaced.
    bool commit(const std::string& name, size_t size, bool replace, std::string* error);

private:
    void abandon();
    int folder_fd_ = -1;
    int fd_ = -1;
    int slot_ = -1;
    uint8_t* data_ = nullptr;
    size_t room_ = 0;
    std::string temporary_;
};

// True when `name` exists in folder `folder_fd` (not following a link).
bool entry_exists(int folder_fd, const std::string& name);

}  // namespace packer
