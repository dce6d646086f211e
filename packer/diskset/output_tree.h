// Folder trees read and written through descriptors, for `tovrapak disk` and
// `tovrapak verify`: every name is resolved relative to an open descriptor
// of its folder, symbolic links are never followed, and a file is used only
// once fstat on its own open descriptor shows it to be a regular file. So a
// link or a special file swapped in between listing and use is refused,
// never read or written through.
//
// `disk` builds a set in a staging folder it creates inside OUTPUT (mode
// 0700, so no other user can plant anything in it), locked with flock for as
// long as the run lives, and moves the finished folders and images into
// OUTPUT at the end, never over an existing entry. A signal whose default
// would end the process removes the staging folder first; what a run killed
// by SIGKILL left is removed by the next run in that OUTPUT, once it can take
// the lock.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace packer {

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

struct FolderEntry {
    std::string name;
    struct stat info;  // of the entry itself, a link not followed
};

// The entries of the folder `folder_fd` (not "." and ".."), in no order;
// false with *error when it cannot be read.
bool list_folder(int folder_fd, std::vector<FolderEntry>* entries, std::string* error);

// Opens the folder `name` inside `folder_fd`, refusing a symbolic link; -1
// with *error. When `expected` is given, the folder must be that inode
// still (the one listed).
int open_folder_at(int folder_fd, const std::string& name, const struct stat* expected, std::string* error);

// Opens `name` inside `folder_fd` for reading when it is a regular file: its
// type is taken without following a link before it is opened (so a FIFO is
// never opened and a device never touched), it is opened with O_NOFOLLOW,
// and fstat on the descriptor must show the same regular file. -1 with
// *error otherwise; *info is the descriptor's fstat.
int open_input_at(int folder_fd, const std::string& name, struct stat* info, std::string* error);

// Reads a whole input of at most `limit` bytes from `fd` into *data; false
// with *error when it is larger (nothing is read then), cannot be read, or
// changed size while it was read.
bool read_input_fd(int fd, const struct stat& info, uint64_t limit, std::vector<uint8_t>* data, std::string* error);

// True when the folder `folder_fd`, or one above it, is the inode
// (`device`, `inode`): the chain of ".." is walked up to the root.
bool folder_lies_in(int folder_fd, dev_t device, ino_t inode);

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Creates the new file `name` in `folder_fd` (never an existing entry, never
// through a link) holding `size` bytes; false with *error.
bool write_new_file(int folder_fd, const std::string& name, const void* data, size_t size, std::string* error);

// Removes the entry `name` of `folder_fd`: a folder with everything below it,
// anything else (a symbolic link included) by unlinking the entry itself.
bool remove_entry(int folder_fd, const std::string& name, std::string* error);

// "/proc/self/fd/N" and the path below it: a name mtools can open that
// resolves through the descriptor, wherever the folder is and whatever
// happens to the names above it. The descriptor is left open across exec.
std::string descriptor_path(int fd, const std::string& below = "");

// The staging folder of one `disk` run, created in OUTPUT.
class DiskStaging {
public:
    DiskStaging() = default;
    ~DiskStaging();
    DiskStaging(const DiskStaging&) = delete;
    DiskStaging& operator=(const DiskStaging&) = delete;

    // Removes what earlier runs killed without cleaning up left in
    // `output_fd` (only folders no live run holds the lock of), creates and
    // locks this run's folder, and sets up the signal handling. When
    // `output_created` the run made OUTPUT itself (`parent_fd`, `name`), and
    // a signal removes it too when it is empty. False with *error.
    bool create(int output_fd, bool output_created, int parent_fd, const std::string& output_name, std::string* error);
    int fd() const { return fd_; }

    // What the signal handler must remove: disk folders 1 .. `disks` (each
    // holding at most the names given and its tag DISKk.ID) and their
    // images. A name may be a folder's ("PAIR2"), after the names of the
    // files in it ("PAIR2/TOVRA.HDR").
    void expect(size_t disks, const std::vector<std::string>& names_in_disk);

    // The child process (mtools) running now, ended with the run; 0 for none.
    static void set_child(pid_t child);

    // Moves DISK1 .. DISKn and DISK1.IMG .. DISKn.IMG into OUTPUT, none over
    // an existing entry, after `remove` (the earlier set under --force)
    // have been removed from OUTPUT; signals are held back meanwhile. On
    // failure *error names what failed; what was moved stays.
    bool commit(size_t disks, const std::vector<std::string>& remove, std::string* error);

private:
    void remove_all_staged();
    int output_fd_ = -1;
    int fd_ = -1;       // the folder, as mtools' paths name it
    int lock_fd_ = -1;  // holds the lock
    std::string name_;
};

// verify's private folder, mode 0700, in $TMPDIR (when it names a folder
// from the root, else /tmp): mtools copies an image's files into its
// subfolder files_fd(), rebuilds the image in it, and it is mtools' HOME.
// It is removed when destroyed, and by the signal handler of host_files.h
// when a signal ends the run meanwhile (the mtools program at work ended
// first), so that no run leaves a copy of a set's files behind. SIGKILL
// cannot be caught: the folder is named .tovrapak-verify-XXXXXXXX and locked
// (flock) for as long as the run lives, and each run first removes the
// folders of that name it owns whose lock is free.
class ScratchFolder {
public:
    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // Removes what killed runs left, makes the folder and sets up the
    // signal handling; false with *error.
    bool create(std::string* error);
    int fd() const { return fd_; }
    int files_fd() const { return files_fd_; }

private:
    int tmp_fd_ = -1;
    int fd_ = -1;        // the folder, as mtools' paths name it
    int lock_fd_ = -1;   // holds the lock
    int files_fd_ = -1;  // the image's files
    std::string name_;
};

// Whether `name` is what a staging folder of `disk` is called.
bool is_staging_name(const std::string& name);

}  // namespace packer
