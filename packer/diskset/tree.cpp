#include "packer/diskset/tree.h"

#include "encoder/encoder.h"
#include "format/archive.h"
#include "format/lists.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/cli.h"
#include "packer/diskset/disk_common.h"
#include "packer/diskset/output_tree.h"
#include "packer/host_files.h"
#include "packer/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

namespace packer {

namespace {

enum class Packed { OK, TOO_LARGE, FAILED };

// The member of the input `fd` (header and data, as append_member writes
// them), read in parts so that memory stays bounded by one part of the
// parse and by `limit`, the most a disk can hold: a member that would come
// out larger is given up as soon as that is sure. The input must hold
// exactly `info`'s size. The bytes are those of pack_member. `read` is told
// how many bytes are read so far after each part.
Packed pack_input(int fd, const struct stat& info, const std::string& name, int level, uint64_t limit,
                  std::vector<uint8_t>* member, std::string* why, const std::function<void(uint64_t)>& read) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t header = member_header(name, METHOD_STORED, 0, 0, 0).size();
    const bool stored_fits = header + size <= limit;
    const bool compress = level != encoder::LEVEL_STORE && size != 0;
    if (!compress && !stored_fits) return Packed::TOO_LARGE;
    std::unique_ptr<encoder::MemberCompressor> compressor;
    if (compress) compressor = std::make_unique<encoder::MemberCompressor>(level);
    enum : size_t { STORED_PART = 1 << 20 };
    std::vector<uint8_t> part(
        static_cast<size_t>(std::min<uint64_t>(compress ? compressor->part_size() : STORED_PART, size)));
    std::vector<uint8_t> data;  // kept while the stored form could still fit
    std::vector<uint8_t> packed;
    DataCrc crc;
    for (uint64_t done = 0; done < size;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, part.size()));
        int64_t n = read_fully(fd, part.data(), want);
        if (n != static_cast<int64_t>(want)) {
            *why = n < 0 ? strerror(errno) : "it changed while it was read";
            return Packed::FAILED;
        }
        crc.add(part.data(), want);
        if (stored_fits) data.insert(data.end(), part.begin(), part.begin() + static_cast<ptrdiff_t>(want));
        if (compress) {
            compressor->add(part.data(), want, &packed);
            if (!stored_fits && header + packed.size() > limit) return Packed::TOO_LARGE;
        }
        done += want;
        read(done);
    }
    uint8_t extra;
    if (read_fully(fd, &extra, 1) != 0) {
        *why = "it changed while it was read";
        return Packed::FAILED;
    }
    uint16_t method = METHOD_COMPRESSED;
    if (compress) compressor->finish(&packed);
    if (!compress || packed.size() >= size) {
        if (!stored_fits) return Packed::TOO_LARGE;
        method = METHOD_STORED;
        packed = std::move(data);
    } else if (header + packed.size() > limit) {
        return Packed::TOO_LARGE;
    }
    *member =
        member_header(name, method, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(size), crc.value());
    member->insert(member->end(), packed.begin(), packed.end());
    return Packed::OK;
}

}  // namespace

std::vector<std::string> list_lines_of(const std::string& word) {
    std::vector<std::string> lines;
    for (size_t i = 1; i < word.size(); ++i) {
        if (word[i] == '\\') lines.push_back(word.substr(0, i));
    }
    return lines;
}

size_t TreeReader::read(int folder_fd, const std::string& where, const std::string& word) {
    std::vector<FolderEntry> entries;
    std::string why;
    if (!list_folder(folder_fd, &entries, &why)) {
        problems.push_back(where + ": cannot read: " + why);
        return 1;
    }
    // In byte order of the host names, so that of two names that clash
    // the same one is refused on every run.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    step("listed " + word);
    Sorted sorted = sort_entries(where, word, entries);
    for (const auto& [name, entry] : sorted.files) read_file(folder_fd, where, word, name, *entry);
    return sorted.not_folders + read_directories(folder_fd, where, word, sorted);
}

// Checks each entry's type and name; files and folders share one directory
// on the drive, so an installed name is taken once.
TreeReader::Sorted TreeReader::sort_entries(const std::string& where, const std::string& word,
                                            const std::vector<FolderEntry>& entries) {
    Sorted sorted;
    std::map<std::string, std::pair<std::string, bool>> taken;  // installed name -> host name, a folder
    std::vector<PlannedFile> planned;
    std::vector<const FolderEntry*> planned_entries;
    for (const FolderEntry& entry : entries) {
        const std::string& host_name = entry.name;
        std::string path = joined(where, host_name);
        bool directory = S_ISDIR(entry.info.st_mode);
        sorted.not_folders += !directory;
        if (S_ISLNK(entry.info.st_mode)) {
            problems.push_back(path + ": a symbolic link; a disk set holds only files and folders");
            continue;
        }
        if (!directory && !S_ISREG(entry.info.st_mode)) {
            problems.push_back(path + ": neither a file nor a folder");
            continue;
        }
        // A folder is named as a file is, and cut to 8.3 as a file is; the
        // directory word it makes must then hold as any other.
        std::string problem = name_problem(host_name, word);
        std::string installed = installed_name(host_name);
        if (problem.empty() && directory) problem = directory_problem(word + installed + "\\");
        if (!problem.empty()) {
            problems.push_back(path + ": cannot use the name '" + host_name + "': " + problem);
            continue;
        }
        auto [seen, fresh] = taken.emplace(installed, std::pair{host_name, directory});
        if (!fresh && (directory || seen->second.second)) {
            problems.push_back(path + ": installs as " + word + installed + ", as " +
                               joined(where, seen->second.first) + " does");
            continue;
        }
        if (directory) {
            if (installed != ascii_upper(host_name)) {
                warnings.push_back(path + ": '" + host_name + "' is not a DOS 8.3 name; it installs as " + word +
                                   installed + "\\");
            }
            sorted.directories[installed] = &entry;
        } else {
            planned.push_back(PlannedFile{word, host_name, ""});
            planned_entries.push_back(&entry);
        }
    }
    keep_files(where, planned, planned_entries, &sorted);
    return sorted;
}

// Two files of one directory that DOS would give one name are refused. The
// contents do not count here: members of one name go on different disks
// when their bytes differ (see the plan).
void TreeReader::keep_files(const std::string& where, const std::vector<PlannedFile>& planned,
                            const std::vector<const FolderEntry*>& planned_entries, Sorted* sorted) {
    std::set<size_t> refused;
    for (const NameClash& clash : name_clashes(planned)) {
        problems.push_back(joined(where, planned_entries[clash.second]->name) + ": " + clash.reason);
        refused.insert(clash.second);
    }
    for (size_t i = 0; i < planned.size(); ++i) {
        if (refused.count(i)) continue;
        std::string installed = installed_name(planned[i].name);
        if (installed != ascii_upper(planned[i].name)) {
            warnings.push_back(joined(where, planned[i].name) + ": '" + planned[i].name +
                               "' is not a DOS 8.3 name; it installs as " + installed);
        }
        sorted->files[installed] = planned_entries[i];
    }
}

// Reads each directory below; returns how many entries below them are not
// folders.
size_t TreeReader::read_directories(int folder_fd, const std::string& where, const std::string& word,
                                    const Sorted& sorted) {
    size_t not_folders = 0;
    std::string why;
    for (const auto& [name, entry] : sorted.directories) {
        std::string path = joined(where, entry->name);
        std::string child = word + name + "\\";
        if (child.size() - 1 > LST_NAME_MAX) {
            problems.push_back(path + ": cannot install into " + child + ": VOMBEL.LST cannot name " +
                               child.substr(0, child.size() - 1) + ": more than " + std::to_string(LST_NAME_MAX) +
                               " characters");
            continue;
        }
        Descriptor child_fd(open_folder_at(folder_fd, entry->name, &entry->info, &why));
        if (child_fd.get() < 0) {
            problems.push_back(path + ": cannot read: " + why);
            continue;
        }
        size_t before = files.size();
        size_t below = read(child_fd.get(), path, child);
        not_folders += below;
        // An empty folder is created on its own; one whose files were
        // refused is not (its problems are reported instead).
        if (files.size() == before && below == 0) {
            SourceFile empty;
            empty.path = path;
            empty.directory = child;
            empty.list_lines = list_lines_of(child);
            empty.is_directory = true;
            files.push_back(std::move(empty));
        }
    }
    return not_folders;
}

void TreeReader::read_file(int folder_fd, const std::string& where, const std::string& word, const std::string& name,
                           const FolderEntry& entry) {
    SourceFile file;
    file.path = joined(where, entry.name);
    file.directory = word;
    file.name = name;
    file.list_lines = list_lines_of(word);
    std::string why;
    struct stat info;
    Descriptor fd(open_input_at(folder_fd, entry.name, &info, &why));
    if (fd.get() >= 0 && (info.st_dev != entry.info.st_dev || info.st_ino != entry.info.st_ino)) {
        why = "it changed while it was read";
        fd.reset(-1);
    }
    if (fd.get() < 0) {
        problems.push_back(file.path + ": cannot read: " + why);
        return;
    }
    newest = std::max(newest, static_cast<int64_t>(info.st_mtim.tv_sec));
    if (static_cast<uint64_t>(info.st_size) > UINT32_MAX) {
        problems.push_back(file.path + ": cannot read: too large for an archive member (4 GiB at most)");
        return;
    }
    // Once anything is refused nothing is written: the rest is only
    // checked.
    if (problems.empty()) {
        uint64_t capacity = uint64_t{geometry_.clusters} * geometry_.cluster_bytes;
        auto read = [&](uint64_t done) {
            if (progress != nullptr) progress->update(bytes_read + done, file.path);
        };
        read(0);
        Packed packed = pack_input(fd.get(), info, name, level_, capacity, &file.member, &why, read);
        bytes_read += static_cast<uint64_t>(info.st_size);
        if (packed == Packed::FAILED) {
            problems.push_back(file.path + ": cannot read: " + why);
            return;
        }
        if (packed == Packed::TOO_LARGE) {
            problems.push_back(file.path + ": too large for a " + std::to_string(geometry_.kilobytes) +
                               " KB disk: its member alone comes to more than the disk's " + with_commas(capacity) +
                               " bytes");
            return;
        }
    }
    files.push_back(std::move(file));
}

}  // namespace packer
