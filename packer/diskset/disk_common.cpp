/*
 * Finds folders, reads files and derives serials and names for the code that makes and checks disk
 * sets. Folders are reached through descriptors: find_folder opens the parent first and looks the
 * last component up below it, and read_file_at reads a file below such a folder descriptor.
 * Failures come back as text or false, so the caller decides what to report.
 */
#include "packer/diskset/disk_common.h"

#include "packer/cli.h"
#include "packer/diskset/install_batch.h"
#include "packer/diskset/output_tree.h"
#include "packer/host_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace packer {

std::string tag_name(size_t disk) {
    return batch_tag_name(disk);
}
std::string disk_folder(size_t disk) {
    return "DISK" + std::to_string(disk);
}

// The text is an argument, not the format, so a percent sign in a file name stays literal.
void report(const std::string& text) {
    say_error("%s", shown(text).c_str());
}

void step(const std::string& name) {
    test_hook(name.c_str());
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string find_folder(const std::string& path, bool missing_ok, NamedFolder* folder) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // "a/b/" gives parent "a" and name "b", "/x" gives "/" and "x", and a bare "x" gives "." and
    // "x".
    size_t slash = trimmed.find_last_of('/');
    std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    folder->name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (folder->name.empty() || folder->name == "." || folder->name == "..") {
        folder->fd.reset(open(trimmed.empty() ? "/" : trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return folder->fd.get() >= 0 ? "" : "cannot open: " + std::string(strerror(errno));
    }
    folder->parent.reset(open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder->parent.get() < 0) return "cannot open " + above + ": " + strerror(errno);
    struct stat info;
    if (fstatat(folder->parent.get(), folder->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Success here leaves fd at -1 with parent open, so callers passing missing_ok must test
        // fd.
        if (errno == ENOENT && missing_ok) return "";
        return strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return "a symbolic link, not followed: name the folder itself";
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    std::string why;
    folder->fd.reset(open_folder_at(folder->parent.get(), folder->name, &info, &why));
    return folder->fd.get() >= 0 ? "" : why;
}

uint32_t disk_serial(const std::string& label, size_t disk, int64_t date, const std::vector<DiskFile>& files) {
    uint32_t hash = 2166136261u;
    auto add = [&](const void* data, size_t size) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    };
    // The bar keeps neighbouring fields apart: disk 1 with date 23 hashes "1|23|", disk 12 with
    // date 3 hashes "12|3|".
    auto add_text = [&](const std::string& text) {
        add(text.data(), text.size());
        add("|", 1);
    };
    add_text(label);
    add_text(std::to_string(disk));
    add_text(std::to_string(date));
    for (const DiskFile& file : files) {
        add_text(file.name);
        add_text(std::to_string(file.size));
        // File bytes need no bar after them, as their size was hashed just before.
        add(file.data, file.size);
    }
    return hash;
}

bool is_set_name(const std::string& name) {
    // "DISK12.IMG" is cut to "DISK12", whose tail from index 4 must be digits; "DISK" alone and
    // "DISK1.ID" fail.
    std::string stem =
        name.size() > 4 && name.substr(name.size() - 4) == ".IMG" ? name.substr(0, name.size() - 4) : name;
    return stem.size() > 4 && stem.rfind("DISK", 0) == 0 &&
           stem.find_first_not_of("0123456789", 4) == std::string::npos;
}

bool read_file_at(int folder_fd, const std::string& name, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error, int64_t* mtime) {
    struct stat info;
    Descriptor fd(open_input_at(folder_fd, name, &info, error));
    // Set once the file is open, so *mtime may be filled even when the read then fails.
    if (fd.get() >= 0 && mtime != nullptr) *mtime = static_cast<int64_t>(info.st_mtim.tv_sec);
    return fd.get() >= 0 && read_input_fd(fd.get(), info, limit, data, error);
}

}  // namespace packer
