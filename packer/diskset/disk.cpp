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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
                say_error("--size '%s': one of %s is needed", shown(text).c_str(), floppy_sizes().c_str());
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
    const char* source_date_epoch = nullptr;  // as the environment gives it
    int64_t newest_input = INT64_MIN;         // of the programs read and the tree's files
    int64_t date = 0;                         // of every entry of the images
};

// Checks the inputs: SOURCE, OUTPUT, the target and the programs. Returns
// -1 to go on, else the exit status.
int check_inputs(DiskRun* run) {
    DiskOptions& options = run->options;
    // SOURCE may be a link to a folder: that is the user's own choice. What
    // lies below it is read through descriptors only.
    run->source.reset(open(options.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (run->source.get() < 0) {
        report(options.source +
               (errno == ENOTDIR ? std::string(": not a folder") : ": " + std::string(strerror(errno))));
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
    return -1;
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
std::vector<std::string> read_and_plan(DiskRun* run) {
    TreeReader tree(run->options.level, *run->geometry);
    tree.read(run->source.get(), run->options.source, run->options.target);
    if (tree.problems.empty() && tree.files.empty()) {
        tree.problems.push_back(run->options.source + ": holds nothing to install");
    }
    run->newest_input = std::max(run->newest_input, tree.newest);
    collect_members(&tree, run);
    if (tree.problems.empty()) {
        run->plan = plan_disks(run->items, *run->geometry, [&](size_t disks) {
            return FixedFiles{{install_batch(BatchSet{run->archive_name, disks, SetMark().text()}).size(),
                               run->programs.tovra.size(), run->programs.vombel.size(), 0}};
        });
    }
    std::vector<std::string> problems = tree.problems;
    problems.insert(problems.end(), run->plan.problems.begin(), run->plan.problems.end());
    return problems;
}

// Disk k's image of the files at `paths`, in the staging folder. False
// after reporting why not.
bool write_image(const DiskRun& run, DiskStaging& staging, size_t k, const std::vector<std::string>& paths,
                 const std::string& mark) {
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
    // The serial tells one floppy from another (DOS checks it for a changed
    // disk): from the set's mark (the disks' contents and options), the
    // disk's label and number, and the date.
    uint32_t serial =
        options.serial_given
            ? static_cast<uint32_t>(options.serial + (k - 1))
            : serial_of(label + options.target + std::to_string(k) + "|" + mark + "|" + std::to_string(run.date));
    std::string problem = make_floppy_image(descriptor_path(staging.fd(), image), geometry, label, serial, run.date,
                                            paths, descriptor_path(staging.fd()));
    if (!problem.empty()) {
        report(joined(options.output, image) + ": " + problem);
        return false;
    }
    return true;
}

// Writes disk k into the staging folder: its folder, its files and its
// image. False after reporting why not.
bool write_disk(const DiskRun& run, DiskStaging& staging, size_t k, const std::string& batch, const std::string& mark) {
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
    std::vector<uint8_t> archive;
    for (size_t index : disk.members) {
        archive.insert(archive.end(), run.members[index].begin(), run.members[index].end());
    }
    append_end(&archive);
    std::string hdr, list;
    size_t entries = 0;
    for (size_t index : disk.items) {
        hdr += run.items[index].hdr_entry;
        entries += !run.items[index].hdr_entry.empty();
    }
    for (const std::string& line : disk.directories) list += line + "\r\n";

    struct Contents {
        std::string name;
        const void* data;
        size_t size;
    };
    const std::vector<Contents> contents = {
        {INSTALL_BAT, batch.data(), batch.size()},
        {TOVRA_COM, run.programs.tovra.data(), run.programs.tovra.size()},
        {VOMBEL_COM, run.programs.vombel.data(), run.programs.vombel.size()},
        {TOVRA_HDR, hdr.data(), hdr.size()},
        {VOMBEL_LST, list.data(), list.size()},
        {run.archive_name, archive.data(), archive.size()},
        {tag_name(k), "", 0},
    };
    std::vector<std::string> paths;
    for (const Contents& file : contents) {
        if (!write_new_file(folder.get(), file.name, file.data, file.size, &why)) {
            report(joined(options.output, folder_name) + "/" + why);
            return false;
        }
        paths.push_back(descriptor_path(staging.fd(), folder_name + "/" + file.name));
    }
    step("disk " + std::to_string(k) + " files");

    if (!write_image(run, staging, k, paths, mark)) return false;
    const FloppyGeometry& geometry = *run.geometry;
    step("disk " + std::to_string(k) + " image");
    printf("%s: %zu file%s, %zu member%s, %zu director%s, %s of %s bytes used\n", disk_folder(k).c_str(), entries,
           entries == 1 ? "" : "s", disk.members.size(), disk.members.size() == 1 ? "" : "s", disk.directories.size(),
           disk.directories.size() == 1 ? "y" : "ies",
           with_commas(uint64_t{disk.clusters_used} * geometry.cluster_bytes).c_str(),
           with_commas(uint64_t{geometry.clusters} * geometry.cluster_bytes).c_str());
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
    const std::string mark = set_mark(options, run->programs, run->plan, run->items, run->members);
    std::string batch = install_batch(BatchSet{run->archive_name, count, mark});
    set_image_date(run->source_date_epoch, run->newest_input, &run->date);
    staging.expect(count, {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST, run->archive_name});
    for (size_t k = 1; k <= count; ++k) {
        if (!write_disk(*run, staging, k, batch, mark)) return EXIT_FAILED;
    }
    step("commit");
    if (!staging.commit(count, output.earlier, &why)) {
        report(joined(options.output, why));
        report(options.output + ": no disks written");
        return EXIT_FAILED;
    }
    step("committed");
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
    run.options = given;
    run.programs_given = &built_in;
    run.geometry = floppy_geometry(given.size);
    int status = check_inputs(&run);
    if (status >= 0) return status;
    std::vector<std::string> problems = read_and_plan(&run);
    if (!problems.empty()) {
        for (const std::string& each : problems) report(each);
        report(run.options.output + ": no disks written");
        return EXIT_FAILED;
    }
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
