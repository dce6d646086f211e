// tovrapak disk: a folder tree made into a set of install disks.
//
// Every disk holds INSTALL.BAT, TOVRA.COM, VOMBEL.COM, its own TOVRA.HDR
// and VOMBEL.LST, its archive (the same name on every disk) and an empty
// tag file DISKk.ID that tells the batch file which disk is in the drive.
// INSTALL.BAT is byte for byte the same on every disk: COMMAND.COM reads a
// batch file a line at a time from the disk, by offset, so after a disk swap
// it goes on reading the same lines.
//
// tovrapak verify: the checks that a set installs as planned.
#include "packer/diskset/disk.h"

#include "encoder/encoder.h"
#include "format/archive.h"
#include "format/lists.h"
#include "installer/archive.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/cli.h"
#include "packer/diskset/disk_plan.h"
#include "packer/diskset/fat_image.h"
#include "packer/diskset/install_batch.h"
#include "packer/diskset/output_tree.h"
#include "packer/host_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace packer {

namespace {

enum : size_t {
    COM_MAX = 0xFF00,  // a .COM image: 64 KiB less the PSP
    LABEL_MAX = 11,
    FLOPPY_MAX = 2880 * 1024,  // no file of a disk can be larger
};

const char* const INSTALL_BAT = "INSTALL.BAT";
const char* const TOVRA_COM = "TOVRA.COM";
const char* const VOMBEL_COM = "VOMBEL.COM";
const char* const TOVRA_HDR = "TOVRA.HDR";
const char* const VOMBEL_LST = "VOMBEL.LST";

std::string tag_name(size_t disk) {
    return batch_tag_name(disk);
}
std::string disk_folder(size_t disk) {
    return "DISK" + std::to_string(disk);
}

// Every message of disk and verify goes through here, escaped as shown()
// escapes a name: a name from SOURCE, from a set or from the command line
// cannot drive the terminal.
void report(const std::string& text) {
    say_error("%s", shown(text).c_str());
}

StepHook step_hook = nullptr;

// Tells the test seam which step the run has reached.
void step(const std::string& name) {
    if (step_hook != nullptr) step_hook(name.c_str());
}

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

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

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
std::string find_folder(const std::string& path, bool missing_ok, NamedFolder* folder) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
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
        if (errno == ENOENT && missing_ok) return "";
        return strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) return "a symbolic link, not followed: name the folder itself";
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    std::string why;
    folder->fd.reset(open_folder_at(folder->parent.get(), folder->name, &info, &why));
    return folder->fd.get() >= 0 ? "" : why;
}

// DISKn or DISKn.IMG: what an earlier set left, which --force removes.
bool is_set_name(const std::string& name) {
    std::string stem =
        name.size() > 4 && name.substr(name.size() - 4) == ".IMG" ? name.substr(0, name.size() - 4) : name;
    return stem.size() > 4 && stem.rfind("DISK", 0) == 0 &&
           stem.find_first_not_of("0123456789", 4) == std::string::npos;
}

// Reads `name` of `folder_fd` whole when it is a regular file of at most
// `limit` bytes; false with *error.
bool read_file_at(int folder_fd, const std::string& name, uint64_t limit, std::vector<uint8_t>* data,
                  std::string* error) {
    struct stat info;
    Descriptor fd(open_input_at(folder_fd, name, &info, error));
    return fd.get() >= 0 && read_input_fd(fd.get(), info, limit, data, error);
}

// ===========================================================================
// The command line
// ===========================================================================

struct DiskOptions {
    int level = LEVEL_DEFAULT;
    int size = 1440;
    std::string target;    // "" = from SOURCE's name
    std::string label;     // "" = from the target
    std::string programs;  // "" = built in
    bool force = false;
    std::string source;
    std::string output;
};

// A volume label as FAT keeps it: upper case, no character DOS forbids in
// names, and none of "." ; "" when it can be used.
std::string label_problem(const std::string& label) {
    if (label.empty()) return "the label is empty";
    if (label.size() > LABEL_MAX) return "the label is longer than 11 characters";
    for (unsigned char c : label) {
        if (c < 0x20 || c >= 0x7F || strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) {
            return std::string("the label holds the character '") + static_cast<char>(c) + "'";
        }
    }
    return "";
}

// The target as a TOVRA.HDR directory word: "\" or "\A\B\" with 8.3 names,
// as DOS keeps them. A missing last backslash is added.
std::string target_problem(std::string* target) {
    if (!target->empty() && target->back() != '\\') *target += '\\';
    std::string problem = directory_problem(*target);
    if (problem.empty()) *target = installed_directory(*target);
    return problem;
}

// Exit status 2 for a command line that cannot be understood, 1 for a
// value that is wrong (as create treats --dir), -1 to go on.
int parse(Arguments args, DiskOptions* options) {
    std::vector<std::string> positional;
    std::string arg;
    bool is_option;
    while (args.take(&arg, &is_option)) {
        auto value = [&](std::string* into) {
            if (args.value(into)) return true;
            usage_error("disk: %s needs an argument", shown(arg).c_str());
            return false;
        };
        if (!is_option) {
            positional.push_back(arg);
        } else if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
            options->level = arg[1] - '0';
        } else if (arg == "--size") {
            std::string text;
            if (!value(&text)) return EXIT_USAGE;
            char* end = nullptr;
            long kb = strtol(text.c_str(), &end, 10);
            if (end == text.c_str() || *end != '\0' || floppy_geometry(static_cast<int>(kb)) == nullptr) {
                say_error("--size '%s': one of 360, 720, 1200, 1440 and 2880 is needed", shown(text).c_str());
                return EXIT_FAILED;
            }
            options->size = static_cast<int>(kb);
        } else if (arg == "--target") {
            if (!value(&options->target)) return EXIT_USAGE;
            std::string given = options->target;
            std::string problem = target_problem(&options->target);
            if (!problem.empty()) {
                say_error("--target '%s': %s", shown(given).c_str(), shown(problem).c_str());
                return EXIT_FAILED;
            }
        } else if (arg == "--label") {
            if (!value(&options->label)) return EXIT_USAGE;
            std::string given = options->label;
            options->label = ascii_upper(options->label);
            std::string problem = label_problem(options->label);
            if (!problem.empty()) {
                say_error("--label '%s': %s", shown(given).c_str(), shown(problem).c_str());
                return EXIT_FAILED;
            }
        } else if (arg == "--programs") {
            if (!value(&options->programs)) return EXIT_USAGE;
        } else if (arg == "--force" && !args.has_inline_value()) {
            options->force = true;
        } else {
            return usage_error("disk: unknown option '%s'", shown(args.typed()).c_str());
        }
    }
    if (positional.size() != 2) return usage_error("disk: a SOURCE folder and an OUTPUT folder are needed");
    options->source = positional[0];
    options->output = positional[1];
    return -1;
}

// ===========================================================================
// The tree
// ===========================================================================

struct SourceFile {
    std::string path;                     // for messages
    std::string directory;                // TOVRA.HDR directory word
    std::string name;                     // the member's name, as installed
    std::vector<std::string> list_lines;  // the directories it needs
    std::vector<uint8_t> member;          // its header and packed data
    bool is_directory = false;            // an empty directory to create
};

// The VOMBEL.LST lines that create `word` ("\A\B\"), parents first: "\A",
// "\A\B". The root needs none.
std::vector<std::string> list_lines_of(const std::string& word) {
    std::vector<std::string> lines;
    for (size_t i = 1; i < word.size(); ++i) {
        if (word[i] == '\\') lines.push_back(word.substr(0, i));
    }
    return lines;
}

enum class Packed { OK, TOO_LARGE, FAILED };

// The member of the input `fd` (header and data, as append_member writes
// them), read in parts so that memory stays bounded by one part of the
// parse and by `limit`, the most a disk can hold: a member that would come
// out larger is given up as soon as that is sure. The input must hold
// exactly `info`'s size. The bytes are those of pack_member.
Packed pack_input(int fd, const struct stat& info, const std::string& name, int level, uint64_t limit,
                  std::vector<uint8_t>* member, std::string* why) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t header = member_header(name, METHOD_STORED, 0, 0, 0).size();
    const bool stored_fits = header + size <= limit;
    const bool compress = level != LEVEL_STORE && size != 0;
    if (!compress && !stored_fits) return Packed::TOO_LARGE;
    std::unique_ptr<MemberCompressor> compressor;
    if (compress) compressor = std::make_unique<MemberCompressor>(level);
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

// The tree below SOURCE, read through descriptors: each folder is opened
// from its parent's descriptor and each file from its folder's, no link
// followed, and a file is packed from the descriptor fstat checked, so an
// entry swapped after the listing is refused, never read.
class TreeReader {
public:
    TreeReader(int level, const FloppyGeometry& geometry) : level_(level), geometry_(geometry) {}

    std::vector<SourceFile> files;
    std::vector<std::string> problems;

    // Reads the folder `folder_fd` (`where` in messages) as the directory
    // word `word`; returns how many entries below it are not folders.
    size_t read(int folder_fd, const std::string& where, const std::string& word) {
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
        // Files by their installed names, then the directories likewise:
        // the order of the disks.
        std::map<std::string, const FolderEntry*> file_entries, directory_entries;
        std::map<std::string, std::pair<std::string, bool>> taken;  // installed name -> host name, a folder
        std::vector<PlannedFile> planned;
        std::vector<const FolderEntry*> planned_entries;
        size_t not_folders = 0;
        for (const FolderEntry& entry : entries) {
            const std::string& host_name = entry.name;
            std::string path = joined(where, host_name);
            bool directory = S_ISDIR(entry.info.st_mode);
            not_folders += !directory;
            if (S_ISLNK(entry.info.st_mode)) {
                problems.push_back(path + ": a symbolic link; a disk set holds only files and folders");
                continue;
            }
            if (!directory && !S_ISREG(entry.info.st_mode)) {
                problems.push_back(path + ": neither a file nor a folder");
                continue;
            }
            std::string problem =
                directory ? directory_problem(word + host_name + "\\") : name_problem(host_name, word);
            if (!problem.empty()) {
                problems.push_back(path + ": cannot use the name '" + host_name + "': " + problem);
                continue;
            }
            // Files and folders share one directory on the drive.
            std::string installed = installed_name(host_name);
            auto [seen, fresh] = taken.emplace(installed, std::pair{host_name, directory});
            if (!fresh && (directory || seen->second.second)) {
                problems.push_back(path + ": installs as " + word + installed + ", as " +
                                   joined(where, seen->second.first) + " does");
                continue;
            }
            if (directory) {
                directory_entries[installed] = &entry;
            } else {
                planned.push_back(PlannedFile{word, host_name, ""});
                planned_entries.push_back(&entry);
            }
        }
        // Two files of one directory that DOS would give one name. The
        // contents do not count here: members of one name go on different
        // disks when their bytes differ (see the plan).
        std::set<size_t> refused;
        for (const NameClash& clash : name_clashes(planned)) {
            problems.push_back(joined(where, planned_entries[clash.second]->name) + ": " + clash.reason);
            refused.insert(clash.second);
        }
        for (size_t i = 0; i < planned.size(); ++i) {
            if (refused.count(i)) continue;
            std::string installed = installed_name(planned[i].name);
            if (installed != ascii_upper(planned[i].name)) {
                say_warning("%s", shown(joined(where, planned[i].name) + ": '" + planned[i].name +
                                        "' is not a DOS 8.3 name; it installs as " + installed)
                                      .c_str());
            }
            file_entries[installed] = planned_entries[i];
        }
        for (const auto& [name, entry] : file_entries) read_file(folder_fd, where, word, name, *entry);
        for (const auto& [name, entry] : directory_entries) {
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

private:
    int level_;
    const FloppyGeometry& geometry_;

    void read_file(int folder_fd, const std::string& where, const std::string& word, const std::string& name,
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
        if (static_cast<uint64_t>(info.st_size) > UINT32_MAX) {
            problems.push_back(file.path + ": cannot read: too large for an archive member (4 GiB at most)");
            return;
        }
        // Once anything is refused nothing is written: the rest is only
        // checked.
        if (problems.empty()) {
            uint64_t capacity = uint64_t{geometry_.clusters} * geometry_.cluster_bytes;
            Packed packed = pack_input(fd.get(), info, name, level_, capacity, &file.member, &why);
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
};

// ===========================================================================
// disk
// ===========================================================================

bool load_programs(const DiskOptions& options, const DosPrograms& built_in, DosPrograms* programs) {
    if (options.programs.empty()) {
        *programs = built_in;
    } else {
        Descriptor folder(open(options.programs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) {
            report(options.programs + ": cannot read: " + strerror(errno));
            return false;
        }
        for (auto [name, into] : {std::pair{TOVRA_COM, &programs->tovra}, std::pair{VOMBEL_COM, &programs->vombel}}) {
            std::string error;
            if (!read_file_at(folder.get(), name, COM_MAX, into, &error)) {
                report(joined(options.programs, name) + ": cannot read: " + error);
                return false;
            }
        }
    }
    for (auto [name, data] : {std::pair{TOVRA_COM, &programs->tovra}, std::pair{VOMBEL_COM, &programs->vombel}}) {
        if (data->empty() || data->size() > COM_MAX) {
            say_error("%s: %s, not a .COM program", name, data->empty() ? "missing or empty" : "over 65,280 bytes");
            return false;
        }
    }
    return true;
}

// OUTPUT as the run found it.
struct Output {
    NamedFolder folder;
    bool created = false;              // by this run
    std::vector<std::string> earlier;  // DISKn and DISKn.IMG, which --force removes
};

// OUTPUT must be new or empty (with --force it may hold anything, and the
// folders and images of an earlier set are removed at the end), not a link,
// and not inside SOURCE; nor may SOURCE lie inside what --force removes.
// With `create`, a missing OUTPUT is made (one level). Returns "" when
// OUTPUT can be written.
std::string check_output(const DiskOptions& options, int source_fd, bool create, Output* output) {
    const std::string& path = options.output;
    std::string problem = find_folder(path, true, &output->folder);
    if (!problem.empty()) return path + ": " + problem;
    NamedFolder& folder = output->folder;
    struct stat source;
    if (fstat(source_fd, &source) != 0) return options.source + ": " + strerror(errno);
    const std::string inside = path + ": inside the tree " + options.source + ": OUTPUT must lie outside SOURCE";
    if (folder.fd.get() < 0) {
        // It does not exist yet: it would be made in the folder above.
        if (folder_lies_in(folder.parent.get(), source.st_dev, source.st_ino)) return inside;
        if (!create) return "";
        bool made = mkdirat(folder.parent.get(), folder.name.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) return path + ": cannot create: " + strerror(errno);
        output->created = made;
        problem = find_folder(path, false, &output->folder);
        if (!problem.empty()) return path + ": " + problem;
    }
    if (folder_lies_in(folder.fd.get(), source.st_dev, source.st_ino)) return inside;
    std::vector<FolderEntry> entries;
    if (!list_folder(folder.fd.get(), &entries, &problem)) return path + ": cannot read: " + problem;
    bool other = false;
    output->earlier.clear();
    for (const FolderEntry& entry : entries) {
        // A staging folder is a run's own, live or a leftover.
        if (is_staging_name(entry.name)) continue;
        if (!is_set_name(entry.name)) {
            other = true;
            continue;
        }
        output->earlier.push_back(entry.name);
        if (options.force && S_ISDIR(entry.info.st_mode) &&
            folder_lies_in(source_fd, entry.info.st_dev, entry.info.st_ino)) {
            return options.source + ": inside " + joined(path, entry.name) +
                   ", which --force would remove: SOURCE must lie outside the set it replaces";
        }
    }
    if ((other || !output->earlier.empty()) && !options.force) {
        return path + ": not empty (--force writes into it, replacing an earlier set)";
    }
    return "";
}

uint32_t serial_of(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

// The default target's name: the last component of SOURCE.
std::string source_name(const std::string& source) {
    fs::path path = fs::path(source).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        std::error_code error;
        name = fs::canonical(source, error).filename().string();
    }
    return name;
}

// The set's mark: the options that shape the disks, the programs, and each
// disk's archive, list and directories, so that the same tree made with the
// same options gets the same mark.
std::string set_mark(const DiskOptions& options, const DosPrograms& programs, const Plan& plan,
                     const std::vector<PlanItem>& items, const std::vector<std::vector<uint8_t>>& members) {
    SetMark mark;
    mark.add(options.target + "|" + options.label + "|" + std::to_string(options.size) + "|" +
             std::to_string(options.level));
    mark.add(programs.tovra.data(), programs.tovra.size());
    mark.add(programs.vombel.data(), programs.vombel.size());
    for (const DiskPlan& disk : plan.disks) {
        mark.add("disk");
        for (size_t index : disk.members) mark.add(members[index].data(), members[index].size());
        for (size_t index : disk.items) mark.add(items[index].hdr_entry);
        for (const std::string& line : disk.directories) mark.add(line);
    }
    return mark.text();
}

int run_disk(const DiskOptions& given, const DosPrograms& built_in) {
    // From the start, so that a signal ends every run the same way.
    install_cleanup_handlers();
    DiskOptions options = given;
    const FloppyGeometry& geometry = *floppy_geometry(options.size);
    // SOURCE may be a link to a folder: that is the user's own choice. What
    // lies below it is read through descriptors only.
    Descriptor source(open(options.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (source.get() < 0) {
        report(options.source +
               (errno == ENOTDIR ? std::string(": not a folder") : ": " + std::string(strerror(errno))));
        return EXIT_FAILED;
    }
    // A set written into its own tree would be packed into the next one.
    Output output;
    std::string problem = check_output(options, source.get(), false, &output);
    if (!problem.empty()) {
        report(problem);
        return EXIT_FAILED;
    }
    if (options.target.empty()) {
        std::string name = source_name(options.source);
        options.target = "\\" + installed_name(name) + "\\";
        problem = target_problem(&options.target);
        if (!problem.empty()) {
            report(options.source + ": cannot install into \\" + name + "\\: " + problem +
                   "; --target names the directory");
            return EXIT_FAILED;
        }
    }
    DosPrograms programs;
    if (!load_programs(options, built_in, &programs)) return EXIT_FAILED;

    // The archive is named after the target's last directory, or FILES.
    std::vector<std::string> target_lines = list_lines_of(options.target);
    std::string last = target_lines.empty() ? "FILES" : target_lines.back().substr(target_lines.back().rfind('\\') + 1);
    std::string archive_name = last.substr(0, last.find('.')) + ".ARC";
    for (const std::string& line : target_lines) {
        if (line.size() > LST_NAME_MAX) {
            say_error("--target: VOMBEL.LST cannot name %s: more than %zu characters", line.c_str(),
                      size_t{LST_NAME_MAX});
            return EXIT_FAILED;
        }
    }

    TreeReader tree(options.level, geometry);
    tree.read(source.get(), options.source, options.target);
    if (tree.problems.empty() && tree.files.empty()) {
        tree.problems.push_back(options.source + ": holds nothing to install");
    }

    // Members, each packed once; items of one name and the same bytes share
    // a member on a disk. Packing loses nothing, so two members of one name
    // and level are the same bytes exactly when their inputs are.
    std::vector<PlanItem> items(tree.files.size());
    std::vector<std::vector<uint8_t>> members(tree.files.size());
    std::map<std::string, std::vector<size_t>> by_name;
    for (size_t i = 0; tree.problems.empty() && i < tree.files.size(); ++i) {
        SourceFile& file = tree.files[i];
        PlanItem& item = items[i];
        item.host_path = shown(file.path);
        item.directories = file.list_lines;
        item.content = i;
        if (file.is_directory) continue;
        item.member_name = file.name;
        item.hdr_entry = file.directory + " " + file.name + "\r\n";
        for (size_t other : by_name[file.name]) {
            if (members[other] == file.member) {
                item.content = other;
                break;
            }
        }
        by_name[file.name].push_back(i);
        if (item.content == i) members[i] = std::move(file.member);
        std::vector<uint8_t>().swap(file.member);
        item.member_bytes = members[item.content].size();
    }

    Plan plan;
    if (tree.problems.empty()) {
        plan = plan_disks(items, geometry, [&](size_t disks) {
            return FixedFiles{{install_batch(BatchSet{archive_name, disks, SetMark().text()}).size(),
                               programs.tovra.size(), programs.vombel.size(), 0}};
        });
    }
    std::vector<std::string> problems = tree.problems;
    problems.insert(problems.end(), plan.problems.begin(), plan.problems.end());
    if (!problems.empty()) {
        for (const std::string& each : problems) report(each);
        report(options.output + ": no disks written");
        return EXIT_FAILED;
    }

    // The set is made in a staging folder of this run's own inside OUTPUT
    // and moved into place whole at the end.
    problem = check_output(options, source.get(), true, &output);
    DiskStaging staging;
    std::string why;
    if (problem.empty() &&
        !staging.create(output.folder.fd.get(), output.created, output.folder.parent.get(), output.folder.name, &why)) {
        problem = options.output + ": " + why;
    }
    if (problem.empty()) {
        why = write_mtools_settings(staging.fd());
        if (!why.empty()) problem = options.output + ": " + why;
    }
    if (!problem.empty()) {
        report(problem);
        return EXIT_FAILED;
    }
    const std::string home = descriptor_path(staging.fd());
    size_t count = plan.disks.size();
    std::string batch = install_batch(BatchSet{archive_name, count, set_mark(options, programs, plan, items, members)});
    std::string base_label = ascii_upper(last.substr(0, last.find('.')));
    staging.expect(count, {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST, archive_name});
    for (size_t k = 1; k <= count; ++k) {
        const DiskPlan& disk = plan.disks[k - 1];
        std::string folder_name = disk_folder(k);
        Descriptor folder;
        if (mkdirat(staging.fd(), folder_name.c_str(), 0777) == 0) {
            folder.reset(open_folder_at(staging.fd(), folder_name, nullptr, &why));
        } else {
            why = strerror(errno);
        }
        if (folder.get() < 0) {
            report(joined(options.output, folder_name) + ": cannot create: " + why);
            return EXIT_FAILED;
        }
        step("disk " + std::to_string(k) + " folder");
        std::vector<uint8_t> archive;
        for (size_t index : disk.members) archive.insert(archive.end(), members[index].begin(), members[index].end());
        append_end(&archive);
        std::string hdr, list;
        size_t entries = 0;
        for (size_t index : disk.items) {
            hdr += items[index].hdr_entry;
            entries += !items[index].hdr_entry.empty();
        }
        for (const std::string& line : disk.directories) list += line + "\r\n";

        struct Contents {
            std::string name;
            const void* data;
            size_t size;
        };
        const std::vector<Contents> contents = {
            {INSTALL_BAT, batch.data(), batch.size()},
            {TOVRA_COM, programs.tovra.data(), programs.tovra.size()},
            {VOMBEL_COM, programs.vombel.data(), programs.vombel.size()},
            {TOVRA_HDR, hdr.data(), hdr.size()},
            {VOMBEL_LST, list.data(), list.size()},
            {archive_name, archive.data(), archive.size()},
            {tag_name(k), "", 0},
        };
        std::vector<std::string> paths;
        for (const Contents& file : contents) {
            if (!write_new_file(folder.get(), file.name, file.data, file.size, &why)) {
                report(joined(options.output, folder_name) + "/" + why);
                return EXIT_FAILED;
            }
            paths.push_back(descriptor_path(staging.fd(), folder_name + "/" + file.name));
        }
        step("disk " + std::to_string(k) + " files");

        std::string label = options.label;
        if (label.empty()) {
            std::string number = " " + std::to_string(k);
            label =
                (base_label.empty() ? std::string("DISK") : base_label).substr(0, LABEL_MAX - number.size()) + number;
        }
        // mtools gets a fresh name in the staging folder, through its
        // descriptor, so no name another user can reach is ever resolved.
        std::string image = folder_name + ".IMG";
        problem = make_floppy_image(descriptor_path(staging.fd(), image), geometry, label,
                                    serial_of(label + options.target + std::to_string(k)), paths, home);
        if (!problem.empty()) {
            report(joined(options.output, image) + ": " + problem);
            return EXIT_FAILED;
        }
        step("disk " + std::to_string(k) + " image");
        printf("%s: %zu file%s, %zu member%s, %zu director%s, %s of %s bytes used\n", disk_folder(k).c_str(), entries,
               entries == 1 ? "" : "s", disk.members.size(), disk.members.size() == 1 ? "" : "s",
               disk.directories.size(), disk.directories.size() == 1 ? "y" : "ies",
               with_commas(uint64_t{disk.clusters_used} * geometry.cluster_bytes).c_str(),
               with_commas(uint64_t{geometry.clusters} * geometry.cluster_bytes).c_str());
    }
    step("commit");
    if (!staging.commit(count, output.earlier, &why)) {
        report(joined(options.output, why));
        report(options.output + ": no disks written");
        return EXIT_FAILED;
    }
    step("committed");
    printf("%s: %zu disk%s of %d KB for %s; on each disk, INSTALL C installs onto drive C\n",
           shown(options.output).c_str(), count, count == 1 ? "" : "s", geometry.kilobytes, options.target.c_str());
    return EXIT_OK;
}

// ===========================================================================
// verify
// ===========================================================================

// A set may come from anyone: every file is opened from its folder's
// descriptor with no link followed, only regular files are read, and none
// larger than the largest floppy, so memory stays bounded whatever the set
// holds.
class Verifier {
public:
    explicit Verifier(const std::string& output) : output_(output) {}

    int run() {
        std::string why = find_folder(output_, false, &folder_);
        if (!why.empty()) {
            report(output_ + ": " + why);
            return EXIT_FAILED;
        }
        const int out = folder_.fd.get();
        size_t count = 0;
        while (type_at(out, disk_folder(count + 1)) == S_IFDIR) ++count;
        if (count == 0) {
            report(output_ + ": no DISK1 folder" +
                   (type_at(out, disk_folder(1)) == S_IFLNK ? ": DISK1 is a symbolic link, not followed" : ""));
            return EXIT_FAILED;
        }
        for (size_t k = 1; k <= count; ++k) check_disk(k, count);
        mode_t next = type_at(out, disk_folder(count + 1));
        if (next == S_IFLNK) {
            problem(count + 1, "a symbolic link, not followed");
        } else if (next != 0 || type_at(out, disk_folder(count + 1) + ".IMG") != 0) {
            problem(count + 1, "left over from another set");
        }
        if (problems_ == 0) {
            printf("%s: %zu disk%s ok\n", shown(output_).c_str(), count, count == 1 ? "" : "s");
            return EXIT_OK;
        }
        printf("%s: %zu problem%s\n", shown(output_).c_str(), problems_, problems_ == 1 ? "" : "s");
        return EXIT_FAILED;
    }

private:
    std::string output_;
    NamedFolder folder_;
    size_t problems_ = 0;
    std::map<std::string, std::vector<uint8_t>> first_;  // the files every disk shares, from DISK1
    std::string archive_name_;

    void problem(size_t disk, const std::string& text) {
        report(disk_folder(disk) + ": " + text);
        ++problems_;
    }

    // The type of the entry `name` itself (S_IFDIR, S_IFLNK, ...), 0 when
    // there is none.
    static mode_t type_at(int folder_fd, const std::string& name) {
        struct stat info;
        if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        return info.st_mode & S_IFMT;
    }

    // A folder's regular files, each at most a floppy's size; a problem for
    // anything else.
    void read_files(size_t k, int folder_fd, std::map<std::string, std::vector<uint8_t>>* files) {
        std::vector<FolderEntry> entries;
        std::string why;
        if (!list_folder(folder_fd, &entries, &why)) {
            problem(k, "cannot read: " + why);
            return;
        }
        for (const FolderEntry& entry : entries) {
            std::vector<uint8_t> data;
            if (S_ISLNK(entry.info.st_mode)) {
                problem(k, entry.name + ": a symbolic link, not followed; a disk holds files only");
            } else if (!S_ISREG(entry.info.st_mode)) {
                problem(k, entry.name + ": not a file; a disk holds files only");
            } else if (!read_file_at(folder_fd, entry.name, FLOPPY_MAX, &data, &why)) {
                problem(k, entry.name + ": cannot read: " + why);
            } else {
                (*files)[entry.name] = std::move(data);
            }
        }
    }

    static std::vector<std::string> lines_of(const std::vector<uint8_t>& data) {
        std::vector<std::string> lines;
        std::string line;
        for (uint8_t c : data) {
            if (c == 0x1A) break;
            if (c == '\r') continue;
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    void check_disk(size_t k, size_t count) {
        std::string why;
        Descriptor folder(open_folder_at(folder_.fd.get(), disk_folder(k), nullptr, &why));
        if (folder.get() < 0) {
            problem(k, "cannot read: " + why);
            return;
        }
        std::map<std::string, std::vector<uint8_t>> files;
        size_t before = problems_;
        read_files(k, folder.get(), &files);
        std::string archive;
        for (const auto& [name, data] : files) {
            static const std::set<std::string> fixed = {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST};
            if (fixed.count(name) || name == tag_name(k)) continue;
            if (!archive.empty()) {
                problem(k, "holds " + archive + " and " + name + ": one archive and the fixed files are expected");
                continue;
            }
            archive = name;
        }
        if (archive.empty()) problem(k, "holds no archive");
        if (!files.count(tag_name(k))) problem(k, "lacks its tag file " + tag_name(k));
        for (const char* name : {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST}) {
            if (!files.count(name)) {
                problem(k, std::string("lacks ") + name);
            } else if (k == 1 && strcmp(name, TOVRA_HDR) != 0 && strcmp(name, VOMBEL_LST) != 0) {
                first_[name] = files[name];
            } else if (first_.count(name) && first_[name] != files[name]) {
                problem(k, std::string(name) + " differs from DISK1's" +
                               (strcmp(name, INSTALL_BAT) == 0 ? " (a disk swap would derail the batch file)" : ""));
            }
        }
        if (k == 1) archive_name_ = archive;
        if (!archive.empty() && archive != archive_name_) {
            problem(k, "its archive " + archive + " is not named as DISK1's, " + archive_name_);
        }
        if (files.count(INSTALL_BAT) && !archive.empty()) {
            std::string batch(files[INSTALL_BAT].begin(), files[INSTALL_BAT].end());
            for (const std::string& bad : batch_problems(batch, archive, count)) problem(k, bad);
        }
        if (problems_ != before) return;

        // The archive, as `test` checks it.
        const std::vector<uint8_t>& bytes = files[archive];
        ArchiveListing listing = read_listing(bytes);
        std::set<std::string> members;
        for (const MemberInfo& member : listing.members) {
            members.insert(member.name);
            std::string bad = test_member(bytes, member);
            if (!bad.empty()) problem(k, archive + ": member '" + member.name + "' is bad: " + bad);
        }
        if (!listing.error.empty()) problem(k, archive + ": damaged archive: " + listing.error);

        // VOMBEL.LST: the utility's limits, and where each name stands.
        std::vector<std::string> list = lines_of(files[VOMBEL_LST]);
        std::map<std::string, size_t> position;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i >= LST_DIRECTORY_SLOTS) {
                problem(k, "VOMBEL.LST: " + list[i] + ": past the " + std::to_string(LST_DIRECTORY_SLOTS) +
                               " names VOMBEL reads");
            } else if (list[i].size() > LST_NAME_MAX) {
                problem(k, "VOMBEL.LST: " + list[i] + ": over " + std::to_string(LST_NAME_MAX) + " characters");
            } else {
                position.emplace(ascii_upper(list[i]), i);
            }
        }

        // TOVRA.HDR: every entry's member on this disk, every directory it
        // uses created by the list before it, parents first.
        size_t entries = 0;
        for (const std::string& line : lines_of(files[TOVRA_HDR])) {
            std::istringstream words(line);
            std::string directory, name;
            words >> directory >> name;
            ++entries;
            std::string entry = "TOVRA.HDR: '" + line + "': ";
            if (name.empty()) {
                problem(k, entry + "no file name");
                continue;
            }
            std::string bad = directory_problem(directory);
            if (bad.empty()) bad = name_problem(name, directory);
            if (bad.empty() && directory[0] != '\\') bad = "the directory does not count from the root";
            if (!bad.empty()) {
                problem(k, entry + bad);
                continue;
            }
            if (!members.count(name)) problem(k, entry + "no member " + name + " in " + archive);
            size_t parent_at = 0;
            bool first = true;
            for (const std::string& needed : list_lines_of(directory)) {
                auto found = position.find(ascii_upper(needed));
                if (found == position.end()) {
                    problem(k, entry + "VOMBEL.LST does not create " + needed);
                    break;
                }
                if (!first && found->second < parent_at) {
                    problem(k, entry + "VOMBEL.LST creates " + needed + " before its parent");
                    break;
                }
                parent_at = found->second;
                first = false;
            }
        }

        check_image(k, files);
        if (problems_ == before) {
            printf("%s: ok, %zu entr%s, %zu member%s, %zu director%s\n", disk_folder(k).c_str(), entries,
                   entries == 1 ? "y" : "ies", listing.members.size(), listing.members.size() == 1 ? "" : "s",
                   list.size(), list.size() == 1 ? "y" : "ies");
        }
    }

    // The image: a standard floppy whose root holds exactly the folder's
    // files, byte for byte.
    void check_image(size_t k, const std::map<std::string, std::vector<uint8_t>>& files) {
        std::string image = disk_folder(k) + ".IMG";
        struct stat info;
        std::string why;
        Descriptor fd(open_input_at(folder_.fd.get(), image, &info, &why));
        if (fd.get() < 0) {
            problem(k, image + ": " + why);
            return;
        }
        uint64_t size = static_cast<uint64_t>(info.st_size);
        bool standard = false;
        for (int kb : {360, 720, 1200, 1440, 2880}) standard |= size == uint64_t(kb) * 1024;
        if (!standard) {
            problem(k, image + ": " + std::to_string(size) + " bytes, no floppy's size");
            return;
        }

        // mtools reads the image through the descriptor checked above, and
        // copies its files into a private scratch folder, its HOME too.
        char scratch_name[] = "/tmp/tovrapak-verify-XXXXXX";
        if (mkdtemp(scratch_name) == nullptr) {
            problem(k, std::string("cannot make a scratch folder: ") + strerror(errno));
            return;
        }
        Descriptor scratch(open(scratch_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        why = scratch.get() < 0 ? strerror(errno) : write_mtools_settings(scratch.get());
        std::vector<std::string> names;
        if (why.empty()) {
            std::string home = descriptor_path(scratch.get());
            why = read_floppy_image(descriptor_path(fd.get()), home, &names, home);
        }
        if (!why.empty()) {
            problem(k, image + ": " + why);
        } else {
            std::set<std::string> on_image(names.begin(), names.end());
            for (const auto& [name, data] : files) {
                std::vector<uint8_t> read;
                if (!on_image.count(name)) {
                    problem(k, image + ": lacks " + name);
                } else if (!read_file_at(scratch.get(), name, FLOPPY_MAX, &read, &why) || read != data) {
                    problem(k, image + ": " + name + " differs from the folder's");
                }
            }
            for (const std::string& name : names) {
                if (!files.count(name)) problem(k, image + ": holds " + name + ", the folder does not");
            }
        }
        scratch.reset(-1);
        remove_entry(AT_FDCWD, scratch_name, &why);
    }
};

}  // namespace

void set_step_hook(StepHook hook) {
    step_hook = hook;
}

int disk_command(Arguments args, const DosPrograms& built_in) {
    // --help anywhere, even as an option's value or after "--", is a call
    // for help.
    Arguments scan = args;
    std::string arg;
    bool is_option;
    while (scan.take(&arg, &is_option)) {
        if (scan.typed() == "--help") {
            print_help();
            return EXIT_OK;
        }
    }
    DiskOptions options;
    int status = parse(args, &options);
    return status >= 0 ? status : run_disk(options, built_in);
}

int verify_command(Arguments args) {
    if (args.left() != 1) return usage_error("verify: exactly one OUTPUT folder is needed");
    return Verifier(args.take_as_is()).run();
}

}  // namespace packer
