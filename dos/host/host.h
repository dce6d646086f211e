// Inside the host backend: how DOS drives and paths map onto host folders,
// and the few extras that host-only code (tests, fuzzers, benchmarks, the
// packer) may use. The core never includes this header.
//
// Drive mapping: DOS_DRIVE_X=/some/folder maps drive X onto that folder. The
// current drive is the mapped drive whose root holds the host's current
// directory (the deepest root wins); when none does, the host's current
// directory is the root of an implicit drive, the first unmapped letter.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Drives and paths (paths.cpp, entries.cpp)
// ---------------------------------------------------------------------------

// Host folder of a drive (0 = A), or "" when the drive does not exist.
std::string host_drive_root(uint8_t drive);
uint8_t host_current_drive();

// Every path is walked from a descriptor of its drive's root, opened at the
// first call, one component at a time, each step relative to the folder
// reached before and without following a symbolic link blindly: a link is
// read and its target walked the same way, and a target that climbs above
// the root or names a host path outside it ends the walk. A path that climbs
// above its root with "..", or holds a colon after its drive, fails.

// Opens an existing regular file for reading (the descriptor has O_NONBLOCK
// set, which changes nothing for a regular file). -1 when the path is
// missing or names anything else: a folder, a FIFO, a device.
int host_open_file(const char* dos_path);
// Opens the file for reading and writing, emptied, or creates it. The parent
// must exist; a new name is the upper-case 8.3 form of the last component.
// -1 for anything but a regular file, a read-only file (whoever runs us), a
// name DOS forbids, or a link that dangles. A file with other hard links is
// replaced by a new one, so that the other names keep their contents.
int host_create_file(const char* dos_path);
// True for an existing regular file or folder.
bool host_exists(const char* dos_path);
// Makes the one folder named (upper-case 8.3 form); false when anything of
// that name exists, the parent is missing, or the name is not allowed.
bool host_make_directory(const char* dos_path);

// The folder a search pattern names, open, and where it lies on its drive.
struct HostSearchFolder {
    int fd = -1;  // owned by the caller
    uint8_t drive = 0;
    std::vector<std::string> chain;  // host names from the root down to it
    bool is_root = false;
};
// Splits a search pattern into its folder (walked to and opened) and its
// last component, the wildcard pattern, as typed.
bool host_open_search(const char* dos_pattern, HostSearchFolder* folder, std::string* name_pattern);
// What the entry `name` of the folder is: its own status, or for a symbolic
// link the status of what it leads to. False when the entry is gone, or is
// a link that dangles, loops or leads out of the drive.
bool host_search_entry_status(const HostSearchFolder& folder, const std::string& name, struct stat* info);

// ---------------------------------------------------------------------------
// Folder tables (folder_tables.cpp): used by paths.cpp and search.cpp, using
// neither
// ---------------------------------------------------------------------------

// The DOS 8.3 form of a name as DOS cuts it (name to 8, extension to 3, upper
// case); false when the name holds a character DOS forbids, is empty, or has
// more than one dot. The characters allowed are those of short_name.h.
bool host_dos_form(const std::string& name, std::string* dos_name);

// A folder's table holds each host name with the 8.3 name the search shows
// for it. It is built when a lookup first needs it and kept for the run (one
// per folder). While an inotify watch on the folder shows no change but the
// run's own creations, the table is the folder as it is; without a watch it
// is read again whenever the folder's change stamp is not the one it was
// read at, or was too recent then to vouch for it.

// The host name in the open folder, as the folder is now, that the DOS
// component stands for when neither it nor its upper-case form is a host
// name: another case of it, or, in its cut 8.3 form, a name that fits or an
// alias. "" when none. Without a watch, a component with no tilde in it or
// its cut form (it cannot be an alias) is looked up by one pass over the
// folder.
std::string host_folder_lookup(int folder_fd, const std::string& component);
// Tells the folder's table that this run has just made `name` (a file or a
// folder, named as the programs name what they create) in the open folder,
// so that its event is not taken for another process's change.
void host_folder_created(int folder_fd, const std::string& name);
// One entry of a folder as a search shows it.
struct HostFolderEntry {
    std::string host_name;
    std::string dos_name;  // "" when no alias could be found (never in practice)
};
// Adds an inotify watch on the open folder whose status is `folder`, to be
// taken before its stamp and names are read; -1 when there can be no watch.
int host_watch_folder(int folder_fd, const struct stat& folder);
// The clock as file times read it, to be taken before a folder's stamp and
// its names are read.
struct timespec host_read_time();
// Every name of the open folder, in the folder's own order, with the 8.3
// name each is shown as; false when the folder cannot be read.
bool host_read_folder(int folder_fd, std::vector<HostFolderEntry>* entries);
// Keeps `entries`, read at `read_at` from the folder whose status is
// `folder` and watched by `watch` (from host_watch_folder, or -1), as its
// table: the freshest a search can give.
void host_remember_folder_table(const struct stat& folder, const struct timespec& read_at, int watch,
                                std::vector<HostFolderEntry> entries);
// Drops every folder table, as the end of a run does: for host-only code
// that runs the programs' code many times in one process (the fuzzers).
void host_forget_folder_tables();
// The entry of the host folder that the 8.3 name stands for, for tests: a
// host name that fits 8.3 and equals it without regard to case, or a longer
// name whose alias it is. Empty when none.
std::string host_entry_for_short_name(const std::string& host_folder, const std::string& dos_name);

// ---------------------------------------------------------------------------
// Test seam (hold.cpp)
// ---------------------------------------------------------------------------
// With DOS_HOST_HOLD=STEP:NAME:FIFO in the environment, the program waits at
// the first STEP it reaches for the DOS name NAME until a test has opened and
// closed FIFO for writing. The steps:
//   "walked"  a file or folder about to be created or opened for writing:
//             its folder walked to and its name looked up, nothing made yet
//   "locked"  a file opened for writing, locked and emptied, nothing written
void host_hold(const char* step, const std::string& dos_name);

// ---------------------------------------------------------------------------
// Extras for host-only code (services.cpp)
// ---------------------------------------------------------------------------

// Replaces what dos_exit does after flushing. The hook must not return (a
// test harness jumps back into itself with longjmp). nullptr restores the
// ordinary exit.
typedef void (*HostExitHook)(uint8_t status);
void host_set_exit_hook(HostExitHook hook);

// Makes dos_allocate fail (for the "Out of memory." path in tests).
void host_set_allocation_fails(bool fails);
// Whether dos_crc16_fold may use the carry-less multiply (the default) or
// must leave every byte to the caller's tables; returns whether it will.
// A fold already holding bytes goes on until it is settled.
bool host_crc16_carryless(bool wanted);

// Where the next read of an open file starts. A file opened for reading is
// read through a cache, so the descriptor's own position (lseek) is not
// where the program stands in it.
unsigned long long host_file_position(int handle);

// Writes pending standard output now.
void host_flush_output();
