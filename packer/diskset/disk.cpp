// tovrapak disk: a folder tree made into a set of install disks.
//
// Every disk holds INSTALL.BAT, TOVRA.COM, VOMBEL.COM, its own TOVRA.HDR
// and VOMBEL.LST, its archive (the same name on every disk) and an empty
// tag file DISKk.ID that tells the batch file which disk is in the drive.
// INSTALL.BAT is byte for byte the same on every disk: COMMAND.COM reads a
// batch file a line at a time from the disk, by offset, so after a disk swap
// it goes on reading the same lines.
#include "packer/diskset/disk.h"

#include "encoder/encoder.h"
#include "format/archive.h"
#include "format/lists.h"
#include "installer/archive.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/cli.h"
#include "packer/diskset/disk_common.h"
#include "packer/diskset/disk_plan.h"
#include "packer/diskset/fat_image.h"
#include "packer/diskset/install_batch.h"
#include "packer/diskset/output_tree.h"
#include "packer/diskset/tree.h"
#include "packer/host_files.h"
#include "packer/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace packer {

namespace {

// ===========================================================================
// The command line
// ===========================================================================

struct DiskOptions {
    int level = encoder::LEVEL_DEFAULT;
    int size = 1440;
    std::string target;    // "" = from SOURCE's name
    std::string label;     // "" = from the target
    std::string programs;  // "" = built in
    bool serial_given = false;
    uint32_t serial = 0;  // disk 1's, with serial_given
    bool force = false;
    std::vector<std::string> extras;   // --extra: to every disk
    std::vector<std::string> extras1;  // --extra1: to disk 1 only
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
// as DOS keeps them, read as create reads --dir (a missing last backslash
// added).
std::string target_problem(std::string* target) {
    *target = as_directory_word(*target);
    std::string problem = directory_problem(*target);
    if (problem.empty()) *target = installed_directory(*target);
    return problem;
}

// The forms --size takes, for its message: "360K, 720K, 1.2M, ...".
std::string size_forms() {
    std::string text;
    for (int kilobytes = 1; kilobytes <= 3000; ++kilobytes) {
        if (floppy_geometry(kilobytes) == nullptr) continue;
        std::string form = megabyte_form(kilobytes);
        text += (text.empty() ? "" : ", ") + (form.empty() ? std::to_string(kilobytes) + "K" : form);
    }
    return text;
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
            int kb = 0;
            if (!parse_kilobytes(text, &kb) || floppy_geometry(kb) == nullptr) {
                say_error("--size '%s': one of %s is needed; in KB also %s, each as it stands or with K or KB (1440, "
                          "1440K, 1440KB)",
                          shown(text).c_str(), size_forms().c_str(), floppy_sizes().c_str());
                return EXIT_FAILED;
            }
            options->size = kb;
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
        } else if (arg == "--serial") {
            std::string text;
            if (!value(&text)) return EXIT_USAGE;
            if (!parse_serial(text, &options->serial)) {
                say_error("--serial '%s': eight hexadecimal digits as XXXX-XXXX are needed", shown(text).c_str());
                return EXIT_FAILED;
            }
            options->serial_given = true;
        } else if (arg == "--programs") {
            if (!value(&options->programs)) return EXIT_USAGE;
        } else if (arg == "--extra" || arg == "--extra1") {
            std::string file;
            if (!value(&file)) return EXIT_USAGE;
            (arg == "--extra" ? options->extras : options->extras1).push_back(file);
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
// disk
// ===========================================================================

// *newest gets the newest modification time of the programs read from
// --programs (built-in ones have none).
bool load_programs(const DiskOptions& options, const DosPrograms& built_in, DosPrograms* programs, int64_t* newest) {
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
            int64_t mtime = INT64_MIN;
            if (!read_file_at(folder.get(), name, COM_MAX, into, &error, &mtime)) {
                report(joined(options.programs, name) + ": cannot read: " + error);
                return false;
            }
            *newest = std::max(*newest, mtime);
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
    std::string inside = path + ": inside the tree " + options.source + ": OUTPUT must lie outside SOURCE";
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

// A file of the author's own in the root of every disk (--extra) or of disk
// 1 alone (--extra1), under its own name upper-cased.
struct ExtraFile {
    std::string given;  // as on the command line, for messages
    std::string name;   // on the disk
    std::vector<uint8_t> data;
    bool disk1_only = false;
};

// The set's mark: the options that shape the disks, the programs, and each
// disk's archive, list and directories, so that the same tree made with the
// same options gets the same mark.
std::string set_mark(const DiskOptions& options, const DosPrograms& programs, const Plan& plan,
                     const std::vector<PlanItem>& items, const std::vector<std::vector<uint8_t>>& members,
                     const std::vector<ExtraFile>& extras) {
    SetMark mark;
    // The author's files, where they go and their bytes (a set without any
    // keeps the mark it had before there were such files).
    for (const ExtraFile& extra : extras) {
        mark.add(extra.disk1_only ? "extra1" : "extra");
        mark.add(extra.name);
        mark.add(extra.data.data(), extra.data.size());
    }
    mark.add(options.target + "|" + options.label + "|" + std::to_string(options.size) + "|" +
             std::to_string(options.level));
    mark.add(programs.tovra.data(), programs.tovra.size());
    mark.add(programs.vombel.data(), programs.vombel.size());
    for (const DiskPlan& disk : plan.disks) {
        mark.add("disk");
        for (size_t p = 0; p < disk.pairs.size(); ++p) {
            // A set of one pair per disk keeps the mark it always had.
            if (p != 0) mark.add("pair");
            const PairPlan& pair = disk.pairs[p];
            for (size_t index : pair.members) mark.add(members[index].data(), members[index].size());
            for (size_t index : pair.items) mark.add(items[index].hdr_entry);
            for (const std::string& line : pair.directories) mark.add(line);
        }
    }
    return mark.text();
}

// The hint for operands given the wrong way round ("" when they do not look
// it): the first names a set that disk made, or is missing while the second
// is a folder that holds no set.
std::string swapped_hint(const DiskOptions& options, bool source_missing) {
    auto holds_set = [](const std::string& path) {
        NamedFolder folder;
        if (!find_folder(path, false, &folder).empty()) return false;
        Descriptor disk1(openat(folder.fd.get(), "DISK1", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info;
        return disk1.get() >= 0 && fstatat(disk1.get(), "DISK1.ID", &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               fstatat(disk1.get(), INSTALL_BAT, &info, AT_SYMLINK_NOFOLLOW) == 0;
    };
    const std::string order = "the operands are SOURCE, then OUTPUT: 'disk " + options.output + " " + options.source +
                              "' may be what was meant";
    if (!source_missing) {
        return holds_set(options.source) ? options.source + ": holds a set of install disks (DISK1 with " +
                                               INSTALL_BAT + "), not a tree to install; " + order
                                         : "";
    }
    NamedFolder folder;
    std::vector<FolderEntry> entries;
    std::string why;
    if (!find_folder(options.output, false, &folder).empty() || !list_folder(folder.fd.get(), &entries, &why))
        return "";
    for (const FolderEntry& entry : entries) {
        if (is_set_name(entry.name)) return "";
    }
    return entries.empty() ? "" : order;
}

// Whether `name` (upper case) is one the set's own files use on a disk.
bool is_set_file_name(const std::string& name, const std::string& archive_name) {
    for (const char* own : {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST}) {
        if (name == own) return true;
    }
    // DISKk.ID and the pair folders PAIR2, PAIR3, ..., whichever disks and
    // pairs the set comes to.
    bool tag = name.size() > 7 && name.rfind("DISK", 0) == 0 && name.compare(name.size() - 3, 3, ".ID") == 0 &&
               name.find_first_not_of("0123456789", 4) == name.size() - 3;
    bool pair = name.size() > 4 && name.rfind("PAIR", 0) == 0 && name.find_first_not_of("0123456789", 4) == name.npos;
    return tag || pair || name == archive_name;
}

struct DiskRun;

// Reads the --extra and --extra1 files, each a regular file (no link
// followed) of at most a disk's bytes under an 8.3 name that no file of
// the set has. Every problem is reported; false when there was one.
bool load_extras(DiskRun* run);

// One run of disk: what each step leaves for the next.
struct DiskRun {
    DiskOptions options;
    const FloppyGeometry* geometry = nullptr;
    Descriptor source;
    Output output;
    const DosPrograms* programs_given = nullptr;  // built in, unless --programs
    DosPrograms programs;
    std::string last;  // the target's last directory, "FILES" for the root
    std::string archive_name;
    // One item per file or empty directory of the tree; members[i] is the
    // member of item i when item i is the first of its contents.
    std::vector<PlanItem> items;
    std::vector<std::vector<uint8_t>> members;
    Plan plan;
    std::vector<ExtraFile> extras;            // --extra then --extra1, in the order given
    const char* source_date_epoch = nullptr;  // as the environment gives it
    int64_t newest_input = INT64_MIN;         // of the programs read and the tree's files
    int64_t date = 0;                         // of every entry of the images
    ProgressLine* progress = nullptr;         // the run's line on a terminal
    uint64_t bytes_read = 0;                  // of the tree's files
};

// Checks the inputs: SOURCE, OUTPUT, the target and the programs. Returns
// -1 to go on, else the exit status.
int check_inputs(DiskRun* run) {
    DiskOptions& options = run->options;
    // SOURCE may be a link to a folder: that is the user's own choice. What
    // lies below it is read through descriptors only.
    run->source.reset(open(options.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (run->source.get() < 0) {
        int error = errno;
        struct stat info;
        bool missing = error == ENOENT && lstat(options.source.c_str(), &info) != 0;
        report(options.source + (missing            ? std::string(": missing: no such folder")
                                 : error == ENOTDIR ? std::string(": not a folder")
                                                    : ": " + std::string(strerror(error))));
        std::string hint = swapped_hint(options, missing);
        if (!hint.empty()) report(hint);
        return EXIT_FAILED;
    }
    std::string hint = swapped_hint(options, false);
    if (!hint.empty()) {
        report(hint);
        return EXIT_FAILED;
    }
    // A set written into its own tree would be packed into the next one.
    std::string problem = check_output(options, run->source.get(), false, &run->output);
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
    // A SOURCE_DATE_EPOCH that cannot be read is refused before anything
    // else is read.
    run->source_date_epoch = getenv("SOURCE_DATE_EPOCH");
    problem = set_image_date(run->source_date_epoch, 0, &run->date);
    if (!problem.empty()) {
        report(problem);
        return EXIT_FAILED;
    }
    if (!load_programs(options, *run->programs_given, &run->programs, &run->newest_input)) return EXIT_FAILED;

    // The archive is named after the target's last directory, or FILES.
    std::vector<std::string> target_lines = list_lines_of(options.target);
    run->last = target_lines.empty() ? "FILES" : target_lines.back().substr(target_lines.back().rfind('\\') + 1);
    run->archive_name = run->last.substr(0, run->last.find('.')) + ".ARC";
    for (const std::string& line : target_lines) {
        if (line.size() > LST_NAME_MAX) {
            say_error("--target: VOMBEL.LST cannot name %s: more than %zu characters", line.c_str(),
                      size_t{LST_NAME_MAX});
            return EXIT_FAILED;
        }
    }
    if (!load_extras(run)) return EXIT_FAILED;
    // A run that cannot make its images says so before it reads the tree.
    problem = missing_image_tools();
    if (!problem.empty()) {
        report(problem);
        return EXIT_FAILED;
    }
    return -1;
}

bool load_extras(DiskRun* run) {
    const DiskOptions& options = run->options;
    const uint64_t capacity = uint64_t{run->geometry->clusters} * run->geometry->cluster_bytes;
    if (options.extras.size() + options.extras1.size() > EXTRA_FILES_MAX) {
        say_error("--extra, --extra1: at most %zu files", size_t{EXTRA_FILES_MAX});
        return false;
    }
    bool ok = true;
    std::map<std::string, std::string> taken;  // name on the disk -> as given
    for (const auto& [given_files, disk1_only] : {std::pair{&options.extras, false}, {&options.extras1, true}}) {
        for (const std::string& given : *given_files) {
            const char* option = disk1_only ? "--extra1" : "--extra";
            ExtraFile extra;
            extra.given = given;
            extra.disk1_only = disk1_only;
            std::string base = base_name(given);
            extra.name = ascii_upper(base);
            std::string problem = base.empty() ? "names no file" : name_problem(base, "\\");
            if (problem.empty() && !is_dos_short_name(base)) {
                problem = "'" + base +
                          "' is not a DOS 8.3 name; a file of the disk's root keeps its name, so give "
                          "it one (README.TXT, FILE_ID.DIZ)";
            } else if (problem.empty() && is_set_file_name(extra.name, run->archive_name)) {
                problem = extra.name + " is the name of a file of the set itself";
            } else if (problem.empty() && taken.count(extra.name)) {
                problem = "goes on the disk as " + extra.name + ", as '" + taken[extra.name] + "' does";
            }
            if (problem.empty()) {
                taken.emplace(extra.name, given);
                // The folder is the user's to name; the file itself must be
                // a regular file, not a link.
                std::string folder = given.size() > base.size() ? given.substr(0, given.size() - base.size()) : ".";
                Descriptor folder_fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                int64_t mtime = INT64_MIN;
                if (folder_fd.get() < 0) {
                    problem = "cannot read: " + std::string(strerror(errno));
                } else if (!read_file_at(folder_fd.get(), base, capacity, &extra.data, &problem, &mtime)) {
                    problem = "cannot read: " + problem;
                } else {
                    run->newest_input = std::max(run->newest_input, mtime);
                }
            }
            if (!problem.empty()) {
                report(std::string(option) + " '" + given + "': " + problem);
                ok = false;
                continue;
            }
            run->extras.push_back(std::move(extra));
        }
    }
    return ok;
}

// Members, each packed once; items of one name and the same bytes share a
// member on a disk. Packing loses nothing, so two members of one name and
// level are the same bytes exactly when their inputs are.
void collect_members(TreeReader* tree, DiskRun* run) {
    run->items.assign(tree->files.size(), PlanItem());
    run->members.assign(tree->files.size(), {});
    std::map<std::string, std::vector<size_t>> by_name;
    for (size_t i = 0; tree->problems.empty() && i < tree->files.size(); ++i) {
        SourceFile& file = tree->files[i];
        PlanItem& item = run->items[i];
        item.host_path = shown(file.path);
        item.directories = file.list_lines;
        item.content = i;
        if (file.is_directory) continue;
        item.member_name = file.name;
        item.hdr_entry = file.directory + " " + file.name + "\r\n";
        for (size_t other : by_name[file.name]) {
            if (run->members[other] == file.member) {
                item.content = other;
                break;
            }
        }
        by_name[file.name].push_back(i);
        if (item.content == i) run->members[i] = std::move(file.member);
        std::vector<uint8_t>().swap(file.member);
        item.member_bytes = run->members[item.content].size();
    }
}

// Reads the tree, packs its members and places them on disks; returns every
// problem found (nothing is placed when there is one).
std::vector<std::string> read_and_plan(DiskRun* run, std::vector<std::string>* warnings) {
    TreeReader tree(run->options.level, *run->geometry);
    tree.progress = run->progress;
    tree.read(run->source.get(), run->options.source, run->options.target);
    run->bytes_read = tree.bytes_read;
    if (tree.problems.empty() && tree.files.empty()) {
        tree.problems.push_back(run->options.source + ": holds nothing to install");
    }
    run->newest_input = std::max(run->newest_input, tree.newest);
    collect_members(&tree, run);
    *warnings = tree.warnings;
    if (tree.problems.empty()) {
        run->plan = plan_disks(run->items, *run->geometry, [&](const PairCounts& pairs) {
            FixedFiles fixed{{install_batch(BatchSet{run->archive_name, pairs.size(), SetMark().text(), pairs}).size(),
                              run->programs.tovra.size(), run->programs.vombel.size(), 0}};
            // The author's files: their clusters and root slots, on disk 1
            // alone or on every disk.
            for (const ExtraFile& extra : run->extras) {
                uint32_t clusters = clusters_for(extra.data.size(), *run->geometry);
                (extra.disk1_only ? fixed.first_disk_clusters : fixed.every_disk_clusters) += clusters;
                ++(extra.disk1_only ? fixed.first_disk_entries : fixed.every_disk_entries);
            }
            return fixed;
        });
    }
    std::vector<std::string> problems = tree.problems;
    problems.insert(problems.end(), run->plan.problems.begin(), run->plan.problems.end());
    return problems;
}

// Disk k's image of the files given (`contents` their names, as "NAME" or
// "PAIR2/NAME", and bytes), in the staging folder. False after reporting
// why not.
bool write_image(const DiskRun& run, DiskStaging& staging, size_t k, const std::vector<ImageFile>& files,
                 const std::vector<DiskFile>& contents) {
    const DiskOptions& options = run.options;
    std::string label = options.label;
    if (label.empty()) {
        std::string base_label = ascii_upper(run.last.substr(0, run.last.find('.')));
        std::string number = " " + std::to_string(k);
        label = (base_label.empty() ? std::string("DISK") : base_label).substr(0, LABEL_MAX - number.size()) + number;
    }
    // mtools gets a fresh name in the staging folder, through its
    // descriptor, so no name another user can reach is ever resolved.
    const FloppyGeometry& geometry = *run.geometry;
    std::string image = disk_folder(k) + ".IMG";
    run.progress->update(run.bytes_read, "writing " + image);
    // The serial tells one floppy from another (DOS checks it for a changed
    // disk); derived from the disk's files, it also lets verify check them.
    uint32_t serial = options.serial_given ? static_cast<uint32_t>(options.serial + (k - 1))
                                           : disk_serial(label, k, run.date, contents);
    std::string problem = make_floppy_image(descriptor_path(staging.fd(), image), geometry, label, serial, run.date,
                                            files, descriptor_path(staging.fd()));
    if (!problem.empty()) {
        report(joined(options.output, image) + ": " + problem);
        return false;
    }
    return true;
}

// "\APP\DOC\ README.TXT" of an item's TOVRA.HDR entry, as -v shows it.
std::string entry_shown(const PlanItem& item) {
    std::string entry = item.hdr_entry;
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    return entry;
}

// The line that says why disk k ends.
std::string end_line(const DiskRun& run, size_t k) {
    const DiskPlan& disk = run.plan.disks[k - 1];
    std::string next = disk_folder(k + 1);
    const PlanItem* item = disk.end == DiskEnd::FILES ? nullptr : &run.items[disk.end_item];
    std::string what = item == nullptr ? "" : item->member_name.empty() ? item->directories.back() : entry_shown(*item);
    switch (disk.end) {
    case DiskEnd::FILES:
        break;
    case DiskEnd::FULL:
        return disk_folder(k) + " ends: full; " + what + " goes on " + next;
    case DiskEnd::DIRECTORIES:
        return disk_folder(k) + " ends: " + std::to_string(LST_DIRECTORY_SLOTS) + " directories in VOMBEL.LST; " +
               what + " goes on " + next;
    case DiskEnd::NAME:
        return disk_folder(k) + " ends: " + item->member_name + " repeats with other bytes; " + what + " goes on " +
               next;
    }
    return disk_folder(k) + " ends: end of the files";
}

// Writes disk k into the staging folder: its folder, its files (the first
// pair in the root, each other in its pair folder) and its image. False
// after reporting why not.
bool write_disk(const DiskRun& run, DiskStaging& staging, size_t k, const std::string& batch) {
    const DiskOptions& options = run.options;
    const DiskPlan& disk = run.plan.disks[k - 1];
    std::string why;
    std::string folder_name = disk_folder(k);
    Descriptor folder;
    if (mkdirat(staging.fd(), folder_name.c_str(), 0777) == 0) {
        folder.reset(open_folder_at(staging.fd(), folder_name, nullptr, &why));
    } else {
        why = strerror(errno);
    }
    if (folder.get() < 0) {
        report(joined(options.output, folder_name) + ": cannot create: " + why);
        return false;
    }
    step("disk " + std::to_string(k) + " folder");

    struct Contents {
        std::string name;
        std::string data;
    };
    struct PairFiles {
        std::string hdr, list, archive;
    };
    std::vector<PairFiles> pairs;
    size_t entries = 0, members = 0, directories = 0;
    for (const PairPlan& pair : disk.pairs) {
        PairFiles files;
        for (size_t index : pair.members) files.archive.append(run.members[index].begin(), run.members[index].end());
        std::vector<uint8_t> end;
        append_end(&end);
        files.archive.append(end.begin(), end.end());
        for (size_t index : pair.items) {
            files.hdr += run.items[index].hdr_entry;
            entries += !run.items[index].hdr_entry.empty();
        }
        for (const std::string& line : pair.directories) files.list += line + "\r\n";
        members += pair.members.size();
        directories += pair.directories.size();
        pairs.push_back(std::move(files));
    }
    const std::vector<Contents> contents = {
        {INSTALL_BAT, batch},
        {TOVRA_COM, std::string(run.programs.tovra.begin(), run.programs.tovra.end())},
        {VOMBEL_COM, std::string(run.programs.vombel.begin(), run.programs.vombel.end())},
        {TOVRA_HDR, pairs[0].hdr},
        {VOMBEL_LST, pairs[0].list},
        {run.archive_name, pairs[0].archive},
        {tag_name(k), ""},
    };
    // What the image is made of: each copy's path in the staging folder,
    // and its name and bytes for the serial, in the order they are written.
    std::vector<ImageFile> files;
    std::vector<DiskFile> written;
    std::deque<std::string> written_bytes;  // the bytes `written` points to, kept in place
    auto write_files = [&](int fd, const std::string& below, const std::vector<Contents>& list) {
        for (const Contents& file : list) {
            const std::string name = (below.empty() ? "" : below + "/") + file.name;
            if (!write_new_file(fd, file.name, file.data.data(), file.data.size(), &why)) {
                report(joined(options.output, folder_name) + "/" + (below.empty() ? "" : below + "/") + why);
                return false;
            }
            files.push_back(ImageFile{descriptor_path(staging.fd(), folder_name + "/" + name), below});
            written_bytes.push_back(file.data);
            written.push_back(DiskFile{name, written_bytes.back().data(), written_bytes.back().size()});
        }
        return true;
    };
    std::vector<Contents> all = contents;
    for (const ExtraFile& extra : run.extras) {
        if (!extra.disk1_only || k == 1) all.push_back({extra.name, std::string(extra.data.begin(), extra.data.end())});
    }
    if (!write_files(folder.get(), "", all)) return false;
    for (size_t p = 1; p < pairs.size(); ++p) {
        std::string below = pair_folder(p);
        Descriptor pair_fd;
        if (mkdirat(folder.get(), below.c_str(), 0777) == 0) {
            pair_fd.reset(open_folder_at(folder.get(), below, nullptr, &why));
        } else {
            why = strerror(errno);
        }
        if (pair_fd.get() < 0) {
            report(joined(options.output, folder_name) + "/" + below + ": cannot create: " + why);
            return false;
        }
        const std::vector<Contents> pair_contents = {
            {TOVRA_HDR, pairs[p].hdr}, {VOMBEL_LST, pairs[p].list}, {run.archive_name, pairs[p].archive}};
        if (!write_files(pair_fd.get(), below, pair_contents)) return false;
    }
    step("disk " + std::to_string(k) + " files");

    if (!write_image(run, staging, k, files, written)) return false;
    const FloppyGeometry& geometry = *run.geometry;
    step("disk " + std::to_string(k) + " image");
    run.progress->finish();
    if (quiet()) return true;
    std::string in_pairs = pairs.size() == 1 ? "" : ", in " + std::to_string(pairs.size()) + " pairs";
    size_t extras = all.size() - contents.size();
    if (extras != 0) in_pairs += ", " + std::to_string(extras) + " extra file" + (extras == 1 ? "" : "s");
    printf("%s: %zu file%s, %zu member%s, %zu director%s%s, %s of %s bytes used\n", disk_folder(k).c_str(), entries,
           entries == 1 ? "" : "s", members, members == 1 ? "" : "s", directories, directories == 1 ? "y" : "ies",
           in_pairs.c_str(), with_commas(uint64_t{disk.clusters_used} * geometry.cluster_bytes).c_str(),
           with_commas(uint64_t{geometry.clusters} * geometry.cluster_bytes).c_str());
    printf("%s\n", shown(end_line(run, k)).c_str());
    if (verbose()) {
        for (size_t p = 0; p < disk.pairs.size(); ++p) {
            std::string where = disk_folder(k) + (p == 0 ? "" : "\\" + pair_folder(p));
            for (size_t index : disk.pairs[p].items) {
                const PlanItem& item = run.items[index];
                if (item.member_name.empty()) continue;
                printf("  %s: %s\n", where.c_str(), shown(entry_shown(item)).c_str());
            }
        }
    }
    return true;
}

// The set is made in a staging folder of this run's own inside OUTPUT and
// moved into place whole at the end.
int write_and_commit(DiskRun* run) {
    const DiskOptions& options = run->options;
    std::string problem = check_output(options, run->source.get(), true, &run->output);
    DiskStaging staging;
    std::string why;
    Output& output = run->output;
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
    size_t count = run->plan.disks.size();
    const std::string mark = set_mark(options, run->programs, run->plan, run->items, run->members, run->extras);
    PairCounts pairs;
    for (const DiskPlan& disk : run->plan.disks) pairs.push_back(disk.pairs.size());
    std::string batch = install_batch(BatchSet{run->archive_name, count, mark, pairs});
    set_image_date(run->source_date_epoch, run->newest_input, &run->date);
    std::vector<std::string> names = {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST, run->archive_name};
    size_t most_pairs = 1;
    for (const DiskPlan& disk : run->plan.disks) most_pairs = std::max(most_pairs, disk.pairs.size());
    for (size_t p = 1; p < most_pairs; ++p) {
        for (const std::string& name : {std::string(TOVRA_HDR), std::string(VOMBEL_LST), run->archive_name}) {
            names.push_back(pair_folder(p) + "/" + name);
        }
        names.push_back(pair_folder(p));
    }
    for (const ExtraFile& extra : run->extras) names.push_back(extra.name);
    staging.expect(count, names);
    for (size_t k = 1; k <= count; ++k) {
        if (!write_disk(*run, staging, k, batch)) return EXIT_FAILED;
    }
    step("commit");
    if (!staging.commit(count, output.earlier, &why)) {
        report(joined(options.output, why));
        report(options.output + ": no disks written");
        return EXIT_FAILED;
    }
    step("committed");
    run->progress->finish();
    if (quiet()) return EXIT_OK;
    if (run->plan.one_pair_disks > count) {
        printf("%s: several pairs on a disk: %zu disk%s, where one pair per disk takes %zu\n",
               shown(options.output).c_str(), count, count == 1 ? "" : "s", run->plan.one_pair_disks);
    }
    printf("%s: %zu disk%s of %d KB for %s; on each disk, INSTALL C installs onto drive C\n",
           shown(options.output).c_str(), count, count == 1 ? "" : "s", run->geometry->kilobytes,
           options.target.c_str());
    return EXIT_OK;
}

// check inputs -> read the tree and plan -> write the disks -> commit.
int run_disk(const DiskOptions& given, const DosPrograms& built_in) {
    // From the start, so that a signal ends every run the same way.
    install_cleanup_handlers();
    DiskRun run;
    ProgressLine progress;
    run.progress = &progress;
    run.options = given;
    run.programs_given = &built_in;
    run.geometry = floppy_geometry(given.size);
    int status = check_inputs(&run);
    if (status >= 0) return status;
    std::vector<std::string> warnings;
    std::vector<std::string> problems = read_and_plan(&run, &warnings);
    if (!problems.empty()) {
        for (const std::string& each : problems) report(each);
        report(run.options.output + ": no disks written");
        return EXIT_FAILED;
    }
    for (const std::string& each : warnings) say_warning("%s", shown(each).c_str());
    return write_and_commit(&run);
}

}  // namespace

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
    int status = parse(std::move(args), &options);
    return status >= 0 ? status : run_disk(options, built_in);
}

}  // namespace packer
