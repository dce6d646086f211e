// Member names and install directories as the installer can use them.
#pragma once

#include <string>

namespace packer {

// The directory word of TOVRA.HDR when no --dir is given: the root.
extern const char* const DEFAULT_DIRECTORY;

// Why the installer could not use `directory` as a TOVRA.HDR directory
// word, or "" when it can.
std::string directory_problem(const std::string& directory);

// Why the installer could not use `name` as a member installed into
// `directory`, or "" when it can: the header and TOVRA.HDR limits, and the
// characters that would split or end a TOVRA.HDR line.
std::string name_problem(const std::string& name, const std::string& directory);

// True when `name` is a DOS 8.3 name: 1 to 8 characters, optionally a dot
// and 1 to 3 more, none of them one DOS forbids. Lower-case letters count as
// their upper-case forms, as DOS takes them.
bool is_dos_short_name(const std::string& name);

// The base name of a host path: what follows its last '/'.
std::string base_name(const std::string& path);

}  // namespace packer
