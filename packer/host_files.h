// The packer's own host file handling: inputs that are regular files and
// nothing else, outputs that appear whole or not at all, and the files of
// `extract`, which never land outside the folder they are meant for.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>

namespace packer {

// A host path split into its folder ("." when it names none) and its last
// component.
std::pair<std::string, std::string> split_host_path(const std::string& path);

// What an entry of `mode` is, as messages say why it is not used: "is a
// folder", "is a FIFO", ...
std::string file_type_of(mode_t mode);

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

// The largest TOVRA.HDR read: far more than the installer's entries fill.
enum : size_t { LIST_FILE_MAX = 1u << 20 };

// Reads the whole regular file `path` into *text when it holds at most
// `limit` bytes; false with *error otherwise.
bool read_small_file(const std::string& path, size_t limit, std::string* text, std::string* error);

// Reads exactly `size` bytes from `fd` unless the file ends or fails first;
// returns how many arrived, -1 on an error (errno set).
int64_t read_fully(int fd, void* buffer, size_t size);

// A regular file held open for reading, the archive of list, test and
// extract: read through its descriptor into bounded buffers, never mapped,
// so that a file cut short by someone else while it is read shows as a
// damaged archive (see changed()), never as a fault that ends the process.
class ReadFile {
public:
    ReadFile() = default;
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    // False with *error when `path` is not a regular file or cannot be
    // opened. The descriptor is never 0, 1 or 2.
    bool open(const std::string& path, std::string* error);
    int fd() const { return fd_; }
    // The size at the time it was opened.
    uint64_t size() const { return identity_.size; }
    // True when the file is no longer as it was opened: another size or
    // modification time (cut short, grown or rewritten meanwhile).
    bool changed() const;

private:
    int fd_ = -1;
    InputIdentity identity_;
};

// True when `a` and `b` name the same file: the same inode when both exist,
// or the same entry of the same folder when either does not exist yet.
bool same_file(const std::string& a, const std::string& b);

// ---------------------------------------------------------------------------
// Signals, temporary files and what a killed run left
// ---------------------------------------------------------------------------
// Every temporary file the packer makes (create's pending outputs, extract's
// members; disk builds its set in a staging folder of its own, see
// output_tree.h) is made by create_locked_temporary: it is named
// TEMPORARY_PREFIX and a random suffix, in the folder of its final name, and
// holds an exclusive lock (flock) from before it gets that name until it is
// renamed into place or removed. So:
//  - a signal whose default action ends the process (every one that can be
//    caught) removes the temporary files alive and then ends the process by
//    the same signal, so that whoever started it sees how it ended;
//  - a run ended by SIGKILL (or a power cut) leaves its temporary files, and
//    the next run that makes a temporary file in that folder removes them
//    (remove_leftovers): a file of that name is removed only when its lock
//    can be taken, so the temporary files of a run still alive stay.
// The one gap: a file is created as TEMPORARY_NEW_PREFIX + suffix, locked,
// then renamed to its locked name, all with the signals held back; a run
// killed by SIGKILL between the creation and the rename leaves an empty
// file of the new-prefix name, which no run removes, since it cannot be
// told from a live run's.

extern const char* const TEMPORARY_PREFIX;      // ".tovrapak-tmp-"
extern const char* const TEMPORARY_NEW_PREFIX;  // ".tovrapak-new-"

// Sets up the handling above for every signal whose default action ends the
// process, once per process (later calls do nothing). A signal ignored by
// whoever started tovrapak (nohup) stays ignored. SIGXFSZ is ignored, so that
// writing beyond a file-size limit fails with EFBIG and is reported like a
// full disk.
void install_cleanup_handlers();

// True when install_cleanup_handlers handles `signal_number` (for the check
// that none is left out).
bool cleanup_handles(int signal_number);

// Holds every handled signal back for the lifetime of the object: what it
// covers (two renames, a temporary being named) is never cut in the middle.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// Removes from folder `folder_fd` the temporary files a killed run left
// (regular files named TEMPORARY_PREFIX...) whose lock can be taken now.
// Each folder is swept once per run, however often this is called; returns
// how many files were removed.
size_t remove_leftovers(int folder_fd);

// A temporary file in a folder, locked and known to the signal handler for
// its whole life: removed when destroyed or abandoned, unless keep_as gave
// it its final name.
class Temporary {
public:
    Temporary() = default;
    ~Temporary();
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Sweeps the folder's leftovers, then makes the locked temporary file
    // (mode 0600 until keep_as sets the final bits). False with *error.
    bool create(int folder_fd, std::string* error);
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Gives the file `final_name` in the same folder and then closes it,
    // the lock held until the name is gone. With `replace`, an existing
    // entry is replaced by rename (a symbolic link itself, never what it
    // leads to); without, an existing entry makes it fail with EEXIST.
    // Signals are held back meanwhile. False with errno set.
    bool keep_as(const std::string& final_name, bool replace);
    // Closes and removes the file.
    void abandon();

private:
    int folder_fd_ = -1;
    int fd_ = -1;
    int slot_ = -1;  // in the table the signal handler cleans up
    std::string name_;
};

// ---------------------------------------------------------------------------
// Outputs: all or nothing
// ---------------------------------------------------------------------------
// A PendingFile is a temporary file beside its final path. The caller writes
// it; commit_all renames every pending file into place only once all of them
// are complete. Until then the old files stay as they were.

// Why `path` cannot be an output that create replaces, or "": an existing
// entry must be a regular file, or a symbolic link that leads to one (the
// link is replaced, never written through). A missing entry is fine.
std::string output_problem(const std::string& path);

class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Opens the folder of `final_path`, checks the entry (output_problem)
    // and creates the temporary file; false with *error when that fails.
    bool open(const std::string& final_path, std::string* error);
    bool write(const void* data, size_t size, std::string* error);
    // The bytes written so far; the write position.
    uint64_t size() const { return size_; }
    // Rewrites bytes already written at `offset` (an archive header whose
    // sizes are known only after its data); the write position stays.
    bool rewrite(uint64_t offset, const void* data, size_t size, std::string* error);
    // Drops everything from `size` on; writing goes on from there.
    bool truncate(uint64_t size, std::string* error);
    // Flushes the file to disk, ready for commit_all.
    bool finish(std::string* error);
    const std::string& final_path() const { return final_path_; }
    void abandon();

private:
    friend bool commit_all(PendingFile* const* files, size_t count, std::string* failed_path, std::string* error);
    int folder_fd_ = -1;
    Temporary temporary_;
    uint64_t size_ = 0;
    bool finished_ = false;
    std::string final_path_;
    std::string final_name_;
};

// Renames every finished file into place, with the signals held back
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

// A new file directly inside an output folder, written through its
// descriptor. It is a temporary file until commit() gives it its name, so a
// member that fails leaves nothing behind (the destructor removes it) and an
// existing file is replaced only whole. `reserve` bytes are reserved on the
// disk first (the caller's bound of what the member can yield), so that a
// full disk shows before the member is decoded.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(int folder_fd, uint64_t reserve, std::string* error);
    int fd() const { return temporary_.fd(); }
    // Cuts the file to `size` bytes and gives it `name`. Without `replace`,
    // an existing entry is left alone and *error is "exists". Symbolic
    // links are never followed: with `replace`, a link is itself replaced.
    bool commit(const std::string& name, uint64_t size, bool replace, std::string* error);

private:
    int folder_fd_ = -1;
    Temporary temporary_;
};

// True when `name` exists in folder `folder_fd` (not following a link).
bool entry_exists(int folder_fd, const std::string& name);

// ---------------------------------------------------------------------------
// Test seam
// ---------------------------------------------------------------------------
// test_hook(STEP) calls the hook set by set_step_hook with the step's name,
// so that a test can change the file system or send a signal exactly there;
// the run goes on once the hook returns. tovrapak itself never sets one: only
// its test build tovrapak_hooked does (packer/main.cpp), which runs a shell
// command at every step. Without a hook this does nothing.
//
// Steps: create-opened (both temporary files made, nothing written),
// create-written (the archive written, not yet flushed), create-finished
// (both complete, before the first rename), create-renamed (between the two
// renames, signals held back), extract-reserved (a member's temporary file
// made and reserved), extract-decoded (the member decoded, not yet named),
// test-listed (test has read the headers and decodes nothing yet); disk's
// "listed WORD" (a SOURCE folder listed, its files not yet read), "disk K
// folder", "disk K files", "disk K image", "commit", "committed"; verify's
// "verify K image" (disk K's image copied into the scratch folder, not yet
// compared).
using StepHook = void (*)(const char* step);
void set_step_hook(StepHook hook);
void test_hook(const char* step);

// ---------------------------------------------------------------------------
// What else the signal handler removes
// ---------------------------------------------------------------------------
// `cleanup`, when set, runs in the handler of install_cleanup_handlers after
// the temporary files are removed and before the process ends: what a
// command keeps beyond temporary files (disk's staging folder). It must be
// async-signal-safe. nullptr clears it.
void set_extra_cleanup(void (*cleanup)());

}  // namespace packer
