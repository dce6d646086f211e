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
#include <string>

// ---------------------------------------------------------------------------
// Drives and paths (paths.cpp)
// ---------------------------------------------------------------------------

// Host folder of a drive (0 = A), or "" when the drive does not exist.
std::string host_drive_root(uint8_t drive);
uint8_t host_current_drive();

// A DOS path cut into its drive and host-side components.
struct HostResolved {
    std::string host_path;      // the host file or folder the path names
    std::string last_name;      // for create: the name the new entry gets
};

// Every component must exist. Fails for a missing component, for a path that
// climbs above its drive's root, and for one whose real location (symbolic
// links followed) lies outside the drive's root.
bool host_resolve_existing(const char* dos_path, std::string* host_path);
// The parent must exist and be a folder; the last component is matched
// against the existing entries without regard to case and, failing that,
// becomes its upper-case 8.3 form. Fails for a name DOS forbids.
bool host_resolve_for_create(const char* dos_path, std::string* host_path);
// Splits a search pattern into its folder (resolved, must exist) and its last
// component, the wildcard pattern, as typed.
bool host_resolve_search(const char* dos_pattern, std::string* host_folder, std::string* name_pattern);

// The DOS 8.3 form of a name as DOS cuts it (name to 8, extension to 3, upper
// case); false when the name holds a character DOS forbids, is empty, or has
// more than one dot.
bool host_dos_form(const std::string& name, std::string* dos_name);

// ---------------------------------------------------------------------------
// Directory search (search.cpp)
// ---------------------------------------------------------------------------

// The entry of `host_folder` that the 8.3 name `dos_name` stands for: a host
// name that fits 8.3 and equals it without regard to case, or a longer name
// whose short alias it is. Empty when none.
std::string host_entry_for_short_name(const std::string& host_folder, const std::string& dos_name);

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

// Writes pending standard output now.
void host_flush_output();
