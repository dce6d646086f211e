// The 8.3 names of a folder's entries, as the folder tables keep them and
// searches show them (folder_names.cpp): a host-backend header of its own,
// used by folder_tables.cpp only.
#pragma once

#include "dos/host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace host_folder {

// The text in ASCII upper case.
std::string upper_case(const std::string& text);
// True, with the name in upper case, when `name` already is an 8.3 name.
bool fits_8_3(const std::string& name, std::string* dos_name);
// Every entry of the open folder except "." and "..", in the folder's order,
// with its DOS name. False when the folder cannot be read.
bool read_folder(int folder_fd, std::vector<HostFolderEntry>* entries);

// Calls `visit` with every name of the open folder except "." and "..", in
// the folder's order. False when the folder cannot be read.
template <typename Visit> bool each_name(int folder_fd, Visit visit) {
    int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            visit(entry->d_name);
        }
    }
    closedir(dir);
    return true;
}

}  // namespace host_folder
