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
#include "packer/disk.h"

#include "encoder/encoder.h"
#include "format/archive.h"
#include "format/lists.h"
#include "installer/archive.h"
#include "packer/archive_io.h"
#include "packer/commands.h"
#include "packer/disk_plan.h"
#include "packer/fat_image.h"
#include "packer/host_files.h"
#include "packer/install_batch.h"
#include "packer/names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace packer {

// Turns a source tree into a numbered set of floppy folders and images, and checks a finished set.
// For a new set, the command line becomes a DiskOptions, TreeReader collects SourceFile records or
// problems, and run_disk packs those records and has plan_disks spread them over disks. OUTPUT is
// first touched once the tree and the plan are free of problems, and each folder is written in
// full before its image is made from it. Checking shares only the naming and path helpers with
// that path: Verifier reads the folders back, keeps DISK1's common files to compare later disks
// with, and counts what it reports.
const char* const DISK_USAGE = "       %s disk [-0 | -1 .. -9] [--size KB] [--target DIR] [--label TEXT]\n"
                               "                [--programs DIR] [--force] SOURCE OUTPUT\n"
                               "       %s verify OUTPUT\n";

const char* const DISK_HELP = "disk      makes a set of install disks of the tree SOURCE in OUTPUT:\n"
                              "          folders DISK1 .. DISKn and FAT12 floppy images DISK1.IMG ..\n"
                              "          DISKn.IMG (made with mtools). Typed on each disk, INSTALL C\n"
                              "          installs the set into DIR on drive C, asking for every next\n"
                              "          disk; INSTALL C /B installs the disk in the drive alone\n"
                              "verify    checks such a set: every archive as by test, every TOVRA.HDR\n"
                              "          entry's member and directories, each VOMBEL.LST's limits and\n"
                              "          order, each INSTALL.BAT against its disk's archive, each image\n"
                              "          against its folder\n"
                              "\n"
                              "options of disk:\n"
                              "  -0 .. -9        as for create\n"
                              "  --size KB       floppy size: 360, 720, 1200, 1440 (default) or 2880\n"
                              "  --target DIR    where the tree lands, such as \\GAMES\\APP\\ (default: \\\n"
                              "                  and SOURCE's own name cut to 8.3)\n"
                              "  --label TEXT    volume label of every image (default: the target's name\n"
                              "                  and the disk's number)\n"
                              "  --programs DIR  take TOVRA.COM and VOMBEL.COM from DIR, not the ones\n"
                              "                  built with this tovrapak\n"
                              "  --force         write into an OUTPUT that is not empty, replacing the\n"
                              "                  DISKn folders and images of an earlier set\n"
                              "\n"
                              "disk refuses, writing nothing, what create refuses, a folder whose name is\n"
                              "not 8.3 or that VOMBEL.LST cannot name (39 characters), links and other\n"
                              "non-files, and a file too large for an empty disk. Files are placed in\n"
                              "order of directory and name on the first disk where they fit, counted in\n"
                              "clusters; a disk's VOMBEL.LST holds at most 24 directories, and files of\n"
                              "one name with different bytes go on different disks.\n";

namespace {

enum : size_t {
    COM_MAX = 0xFF00,  // a .COM image: 64 KiB less the PSP
    // A FAT volume label fills the 8 + 3 bytes of a directory entry's name. label_problem spells
    // the 11 out in its message, so the two change together.
    LABEL_MAX = 11,
};

const char* const INSTALL_BAT = "INSTALL.BAT";
const char* const TOVRA_COM = "TOVRA.COM";
const char* const VOMBEL_COM = "VOMBEL.COM";
const char* const TOVRA_HDR = "TOVRA.HDR";
const char* const VOMBEL_LST = "VOMBEL.LST";

// Only the ASCII letters are changed, whatever the locale; bytes above 0x7F stay as they are.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string tag_name(size_t disk) {
    return batch_tag_name(disk);
}
// Disks count from 1 and the number is not padded: DISK1, DISK10. Verifier finds a set by probing
// these names in turn, and prepare_output recognises an earlier set by the same pattern, so the
// three must agree.
std::string disk_folder(size_t disk) {
    return "DISK" + std::to_string(disk);
}

// An empty file is a success with an empty vector; a caller that cannot use one has to look, as
// load_programs does.
bool read_bytes(const fs::path& path, std::vector<uint8_t>* data, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = strerror(errno);
        return false;
    }
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = "read error";
        return false;
    }
    return true;
}

// A file of the tree: a regular file (opened without blocking on anything
// else), at most 4 GiB, unchanged while it was read.
bool read_input(const fs::path& path, std::vector<uint8_t>* data, std::string* error) {
    InputIdentity identity;
    int fd = open_regular_file(path.string(), &identity, error);
    if (fd < 0) return false;
    // Tested before the buffer is sized, so an oversized file is refused without allocating for
    // it. 4,294,967,295 bytes pass, one more does not.
    bool ok = identity.size <= UINT32_MAX;
    if (!ok) *error = "too large for an archive member (4 GiB at most)";
    if (ok) {
        data->resize(static_cast<size_t>(identity.size));
        // A negative result is a read failure with errno set; a smaller count than asked for means
        // the file ended before the size it had when opened. Both are failures, with different
        // messages.
        int64_t got = read_fully(fd, data->data(), data->size());
        ok = got == static_cast<int64_t>(data->size());
        if (!ok) *error = got < 0 ? strerror(errno) : "it changed while it was read";
    }
    // Closed only after the message is built, because close may overwrite errno. Every path that
    // got a descriptor comes through here.
    close(fd);
    return ok;
}

bool write_bytes(const fs::path& path, const void* data, size_t size, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // One test covers every step: a failed open leaves the stream failed and the write does
    // nothing, and closing first flushes the buffer, so a disk that fills up at the last moment is
    // noticed too.
    if (!out) {
        *error = path.string() + ": cannot write: " + strerror(errno);
        return false;
    }
    return true;
}

bool write_text(const fs::path& path, const std::string& text, std::string* error) {
    // The length is passed on its own, so an empty text still creates the file, with no bytes in
    // it. The tag files are made that way.
    return write_bytes(path, text.data(), text.size(), error);
}

// ===========================================================================
// The command line
// ===========================================================================

struct DiskOptions {
    int level = LEVEL_DEFAULT;
    // In KB. run_disk dereferences floppy_geometry(size) without a test, so only a size that
    // function knows may be stored here; parse checks a given one before it stores it.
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
        // Printable ASCII passes, space included, less the listed punctuation: "GAMES 1" is
        // accepted, "V1.0" is refused for its dot. Case is not examined, so the caller upper-cases
        // the label first.
        if (c < 0x20 || c >= 0x7F || strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) {
            return std::string("the label holds the character '") + static_cast<char>(c) + "'";
        }
    }
    return "";
}

// The target as a TOVRA.HDR directory word: "\" or "\A\B\" with 8.3 names,
// as DOS keeps them. A missing last backslash is added.
std::string target_problem(std::string* target) {
    // "\GAMES" becomes "\GAMES\"; an empty target is left empty for directory_problem to judge.
    // The string is changed in place even when it is then refused, which is why parse keeps a copy
    // of what was typed for its message.
    if (!target->empty() && target->back() != '\\') *target += '\\';
    std::string problem = directory_problem(*target);
    if (problem.empty()) *target = installed_directory(*target);
    return problem;
}

// Exit status 2 for a command line that cannot be understood, 1 for a
// value that is wrong (as create treats --dir), -1 to go on.
int parse(int argc, char** argv, DiskOptions* options) {
    std::vector<std::string> positional;
    bool options_end = false;
    // Starts at 2, since argv[0] is the program and argv[1] the command word.
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string inline_value;
        bool has_inline = false;
        // Splits --name=value at the first '=', so "--label=A=B" gives the value "A=B" and a value
        // may itself hold the sign. After "--" nothing is split, and a path such as "--x=1" stays
        // whole.
        if (!options_end && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            inline_value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            has_inline = true;
        }
        // Takes the inline value when there is one, else the next argument, moving the outer
        // loop's i past it by reference. The next argument is taken whatever it looks like:
        // "--label -1" makes "-1" the label, not a level.
        auto value = [&](std::string* into) {
            if (has_inline) {
                *into = inline_value;
                return true;
            }
            if (i + 1 >= argc) {
                say_error("disk: %s needs an argument (see '%s --help')", arg.c_str(), PROGRAM);
                return false;
            }
            *into = argv[++i];
            return true;
        };
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && arg.size() == 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9') {
            options->level = arg[1] - '0';
        } else if (!options_end && arg == "--size") {
            std::string text;
            if (!value(&text)) return EXIT_USAGE;
            char* end = nullptr;
            long kb = strtol(text.c_str(), &end, 10);
            // Both ends of the conversion matter: an empty text leaves end at its start, and
            // "1440K" leaves it on the K. Either is refused, as is a number floppy_geometry has no
            // entry for.
            if (end == text.c_str() || *end != '\0' || floppy_geometry(static_cast<int>(kb)) == nullptr) {
                say_error("--size '%s': one of 360, 720, 1200, 1440 and 2880 is needed", text.c_str());
                return EXIT_FAILED;
            }
            options->size = static_cast<int>(kb);
        } else if (!options_end && arg == "--target") {
            if (!value(&options->target)) return EXIT_USAGE;
            std::string given = options->target;
            std::string problem = target_problem(&options->target);
            if (!problem.empty()) {
                say_error("--target '%s': %s", given.c_str(), problem.c_str());
                return EXIT_FAILED;
            }
        } else if (!options_end && arg == "--label") {
            if (!value(&options->label)) return EXIT_USAGE;
            std::string given = options->label;
            // Raised to upper case before the check, because the label goes onto the images as it
            // is stored here.
            options->label = upper(options->label);
            std::string problem = label_problem(options->label);
            if (!problem.empty()) {
                say_error("--label '%s': %s", given.c_str(), problem.c_str());
                return EXIT_FAILED;
            }
        } else if (!options_end && arg == "--programs") {
            if (!value(&options->programs)) return EXIT_USAGE;
        } else if (!options_end && arg == "--force" && !has_inline) {
            // "--force=yes" does not get here: with an inline value the option falls through to
            // the unknown-option branch below.
            options->force = true;
        } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
            // argv[i] rather than arg is reported, because arg may have lost its "=value" part. A
            // lone "-" is too short for this branch and counts as a positional argument.
            say_error("disk: unknown option '%s' (see '%s --help')", argv[i], PROGRAM);
            return EXIT_USAGE;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        say_error("disk: a SOURCE folder and an OUTPUT folder are needed (see '%s --help')", PROGRAM);
        return EXIT_USAGE;
    }
    options->source = positional[0];
    options->output = positional[1];
    return -1;
}

// ===========================================================================
// The tree
// ===========================================================================

struct SourceFile {
    // The path on the host, for reading and for messages. For an empty directory it is the folder
    // itself.
    fs::path path;
    // With leading and trailing backslash, such as "\GAMES\APP\". For an empty directory this is
    // the directory to be created, not its parent, and name stays empty.
    std::string directory;                // TOVRA.HDR directory word
    std::string name;                     // the member's name, as installed
    std::vector<std::string> list_lines;  // the directories it needs
    // The whole contents, held in memory from the reading of the tree on. run_disk lets go of them
    // early when no other file has the same installed name.
    std::vector<uint8_t> data;
    bool is_directory = false;  // an empty directory to create
};

// The VOMBEL.LST lines that create `word` ("\A\B\"), parents first: "\A",
// "\A\B". The root needs none.
std::vector<std::string> list_lines_of(const std::string& word) {
    std::vector<std::string> lines;
    // Starts past the leading backslash, then cuts at each later one. The last directory comes out
    // only because the word ends in a backslash: "\A\B" would give "\A" alone.
    for (size_t i = 1; i < word.size(); ++i) {
        if (word[i] == '\\') lines.push_back(word.substr(0, i));
    }
    return lines;
}

// Walks the tree depth first and appends to the two public lists. An entry that cannot be used
// becomes a problem and the walk goes on, so one run reports them together; files describes the
// tree in full only when problems is empty.
class TreeReader {
public:
    // In disk order: a directory's own files by installed name, then its subdirectories. run_disk
    // uses the position in this list as the index of the item and of its packed member, so it must
    // not be reordered later.
    std::vector<SourceFile> files;
    std::vector<std::string> problems;

    // `word` is the installed directory that `folder` maps to, ending in a backslash. One call
    // gathers and filters the entries, loads the files that remain, and then calls itself for each
    // subfolder with the word extended by its installed name.
    void read(const fs::path& folder, const std::string& word) {
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        // The error_code forms are used so that a failure midway ends the loop instead of
        // throwing. The test below then drops the partial listing, so a folder that was half read
        // is not taken for a complete one.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(*it);
        }
        if (error) {
            problems.push_back(folder.string() + ": cannot read: " + error.message());
            return;
        }
        // In byte order of the host names, so that of two names that clash
        // the same one is refused on every run.
        std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
            return a.path().filename().string() < b.path().filename().string();
        });
        // Files by their installed names, then the directories likewise:
        // the order of the disks.
        std::map<std::string, fs::path> file_entries, directory_entries;
        std::map<std::string, std::string> taken;  // installed name -> host name
        std::vector<PlannedFile> planned;
        std::vector<fs::path> planned_paths;
        for (const fs::directory_entry& entry : entries) {
            std::string host_name = entry.path().filename().string();
            std::string shown = entry.path().string();
            // symlink_status looks at the entry itself; plain status would follow a link and
            // report its target, and the link would pass as an ordinary file or folder.
            fs::file_status status = entry.symlink_status(error);
            if (fs::is_symlink(status)) {
                problems.push_back(shown + ": a symbolic link; a disk set holds only files and folders");
                continue;
            }
            bool directory = fs::is_directory(status);
            if (!directory && !fs::is_regular_file(status)) {
                problems.push_back(shown + ": neither a file nor a folder");
                continue;
            }
            // A folder is judged as the whole directory word it would become, its parents
            // included; a file is judged by its name within `word`.
            std::string problem =
                directory ? directory_problem(word + host_name + "\\") : name_problem(host_name, word);
            if (!problem.empty()) {
                problems.push_back(shown + ": cannot use the name '" + host_name + "': " + problem);
                continue;
            }
            // Files and folders share one directory on the drive.
            std::string installed = installed_name(host_name);
            // emplace leaves an existing entry alone, so on a clash seen->second is the host name
            // that came first in sort order. If a folder and a file both install as DATA, the
            // later one is refused here; two files go on, because name_clashes decides about
            // those.
            auto [seen, fresh] = taken.emplace(installed, host_name);
            if (!fresh && (directory || fs::is_directory(folder / seen->second))) {
                problems.push_back(shown + ": installs as " + word + installed + ", as " +
                                   (folder / seen->second).string() + " does");
                continue;
            }
            if (directory) {
                directory_entries[installed] = entry.path();
            } else {
                planned.push_back(PlannedFile{word, host_name, ""});
                // Pushed in step with planned, so that an index into one is good for the other.
                // NameClash hands back such an index, and the path is needed for the message.
                planned_paths.push_back(entry.path());
            }
        }
        // Two files of one directory that DOS would give one name. The
        // contents do not count here: members of one name go on different
        // disks when their bytes differ (see the plan).
        std::set<size_t> refused;
        for (const NameClash& clash : name_clashes(planned)) {
            problems.push_back(planned_paths[clash.second].string() + ": " + clash.reason);
            // A set, because one file may be named by several clashes and must be left out just
            // once. Only the second of a pair is refused here.
            refused.insert(clash.second);
        }
        for (size_t i = 0; i < planned.size(); ++i) {
            if (refused.count(i)) continue;
            std::string installed = installed_name(planned[i].name);
            // Compared with the upper-cased name, so a change of case alone gives no warning:
            // readme.txt installing as README.TXT is silent, a shortened name is not.
            if (installed != upper(planned[i].name)) {
                say_warning("%s: '%s' is not a DOS 8.3 name; it installs as %s", planned_paths[i].c_str(),
                            planned[i].name.c_str(), installed.c_str());
            }
            file_entries[installed] = planned_paths[i];
        }
        for (const auto& [name, path] : file_entries) {
            SourceFile file;
            file.path = path;
            file.directory = word;
            file.name = name;
            file.list_lines = list_lines_of(word);
            std::string why;
            if (!read_input(path, &file.data, &why)) {
                problems.push_back(path.string() + ": cannot read: " + why);
                continue;
            }
            files.push_back(std::move(file));
        }
        for (const auto& [name, path] : directory_entries) {
            std::string child = word + name + "\\";
            // The list names a directory without its last backslash, so that one is not counted:
            // "\GAMES\APP\" has 11 characters and counts as 10. The test comes before the
            // recursion, so a folder too deep gives a single problem, not one for everything below
            // it.
            if (child.size() - 1 > LST_NAME_MAX) {
                problems.push_back(path.string() + ": cannot install into " + child + ": VOMBEL.LST cannot name " +
                                   child.substr(0, child.size() - 1) + ": more than " + std::to_string(LST_NAME_MAX) +
                                   " characters");
                continue;
            }
            // Shows after the call whether anything below was added. A folder that holds only an
            // empty subfolder does grow the list, through the subfolder's record, and needs none
            // of its own: the subfolder's lines create the parent as well.
            size_t before = files.size();
            read(path, child);
            if (files.size() == before && !has_files_below(path)) {
                SourceFile empty;
                empty.path = path;
                empty.directory = child;
                // Made from child, so the last line is the empty directory itself. With no member
                // and no TOVRA.HDR entry, these lines are all that brings it onto the drive.
                empty.list_lines = list_lines_of(child);
                empty.is_directory = true;
                files.push_back(std::move(empty));
            }
        }
    }

private:
    // An empty folder is created on its own; one whose files were refused
    // is not (its problems are reported instead).
    static bool has_files_below(const fs::path& folder) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            // The first entry that is not a directory settles it, at whatever depth and even if
            // read refused it. A folder that cannot be listed gives false; read has recorded its
            // own problem for that.
            if (!it->is_directory(error)) return true;
        }
        return false;
    }
};

// ===========================================================================
// disk
// ===========================================================================

bool load_programs(const DiskOptions& options, const DosPrograms& built_in, DosPrograms* programs) {
    if (options.programs.empty()) {
        *programs = built_in;
    } else {
        std::string error;
        // Pairs each file name with the address of the vector it fills. Both programs come from
        // the same place: if one cannot be read from DIR, the built-in one does not take over.
        for (auto [name, into] : {std::pair{TOVRA_COM, &programs->tovra}, std::pair{VOMBEL_COM, &programs->vombel}}) {
            fs::path path = fs::path(options.programs) / name;
            if (!read_bytes(path, into, &error)) {
                say_error("%s: cannot read: %s", path.c_str(), error.c_str());
                return false;
            }
        }
    }
    // Run for the built-in programs as well as for those from DIR, so a build that carries an
    // empty program is reported here and not written to a disk.
    for (auto [name, data] : {std::pair{TOVRA_COM, &programs->tovra}, std::pair{VOMBEL_COM, &programs->vombel}}) {
        if (data->empty() || data->size() > COM_MAX) {
            say_error("%s: %s, not a .COM program", name, data->empty() ? "missing or empty" : "over 65,280 bytes");
            return false;
        }
    }
    return true;
}

// OUTPUT must be new or empty; with --force the folders and images of an
// earlier set are removed first. Returns "" when OUTPUT can be written.
std::string prepare_output(const DiskOptions& options) {
    fs::path output = options.output;
    std::error_code error;
    if (!fs::exists(output, error)) {
        // Creates the last component only; a missing parent folder is an error.
        fs::create_directory(output, error);
        return error ? output.string() + ": cannot create: " + error.message() : "";
    }
    if (!fs::is_directory(output, error)) return output.string() + ": not a folder";
    std::vector<fs::path> earlier;
    bool other = false;
    for (fs::directory_iterator it(output, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::string stem =
            name.size() > 4 && name.substr(name.size() - 4) == ".IMG" ? name.substr(0, name.size() - 4) : name;
        // "DISK" followed by digits alone, with or without ".IMG": DISK12 and DISK12.IMG match,
        // DISK, DISK1A and DISK1.img do not. What does not match counts as someone else's and is
        // left in place even with --force.
        bool ours = stem.size() > 4 && stem.rfind("DISK", 0) == 0 &&
                    stem.find_first_not_of("0123456789", 4) == std::string::npos;
        if (ours) {
            earlier.push_back(it->path());
        } else {
            other = true;
        }
    }
    if (error) return output.string() + ": cannot read: " + error.message();
    if ((other || !earlier.empty()) && !options.force) {
        return output.string() + ": not empty (--force writes into it, replacing an earlier set)";
    }
    // Removal waits until the listing is finished and --force has been checked, so a refusal
    // leaves the folder as it was. Every disk of the earlier set goes, so a shorter new set has no
    // old disks after its last one.
    for (const fs::path& path : earlier) {
        fs::remove_all(path, error);
        if (error) return path.string() + ": cannot remove: " + error.message();
    }
    return "";
}

// The 32-bit FNV-1a hash. Unsigned arithmetic wraps as intended, and reading the text as unsigned
// char keeps bytes above 0x7F from being sign-extended. The same text gives the same serial, so a
// repeated run does not change the images' serials.
uint32_t serial_of(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

// The default target's name: the last component of SOURCE.
std::string source_name(const std::string& source) {
    fs::path path = fs::path(source).lexically_normal();
    // A trailing slash leaves an empty last component after normalising: "src/app/" has none, and
    // its parent path "src/app" yields "app".
    if (path.filename().empty()) path = path.parent_path();
    std::string name = path.filename().string();
    // "." and ".." name no folder by themselves, so the real path is looked up: run inside a
    // folder app, "." gives "app".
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
    // The order of the calls is part of the result, so changing it changes the mark of every set.
    // The paths of SOURCE and OUTPUT are left out, and the same tree built elsewhere with the same
    // target and label keeps its mark.
    SetMark mark;
    mark.add(options.target + "|" + options.label + "|" + std::to_string(options.size) + "|" +
             std::to_string(options.level));
    mark.add(programs.tovra.data(), programs.tovra.size());
    mark.add(programs.vombel.data(), programs.vombel.size());
    for (const DiskPlan& disk : plan.disks) {
        mark.add("disk");
        // members and items are both indexed by position in the tree. An empty directory
        // contributes an empty hdr_entry, and is covered by the directory lines added after it.
        for (size_t index : disk.members) mark.add(members[index].data(), members[index].size());
        for (size_t index : disk.items) mark.add(items[index].hdr_entry);
        for (const std::string& line : disk.directories) mark.add(line);
    }
    return mark.text();
}

// Works in two halves. Everything up to prepare_output only reads and plans, and reports all tree
// and plan problems at once; after it, disks are written one by one and the first failure ends the
// run, leaving what was already written.
int run_disk(const DiskOptions& given, const DosPrograms& built_in) {
    DiskOptions options = given;
    const FloppyGeometry& geometry = *floppy_geometry(options.size);
    std::error_code error;
    if (!fs::is_directory(options.source, error)) {
        say_error("%s: not a folder", options.source.c_str());
        return EXIT_FAILED;
    }
    // A set written into its own tree would be packed into the next one.
    fs::path source_path = fs::weakly_canonical(options.source, error);
    // weakly_canonical accepts a path whose end does not exist yet, which is the usual state of
    // OUTPUT.
    fs::path output_path = fs::weakly_canonical(options.output, error);
    // Compares whole path components, not characters: with SOURCE a/app, OUTPUT a/app/out uses up
    // all of SOURCE's components and is refused, while a/app2 differs at the second one and is
    // allowed. OUTPUT equal to SOURCE is refused too.
    auto mismatch = std::mismatch(source_path.begin(), source_path.end(), output_path.begin(), output_path.end());
    if (!error && mismatch.first == source_path.end()) {
        say_error("%s: inside the tree %s: OUTPUT must lie outside SOURCE", options.output.c_str(),
                  options.source.c_str());
        return EXIT_FAILED;
    }
    if (options.target.empty()) {
        std::string name = source_name(options.source);
        options.target = "\\" + installed_name(name) + "\\";
        // The derived target passes the same check as a typed one, which also brings it into
        // installed form. Everything after this relies on a target with its final backslash.
        std::string problem = target_problem(&options.target);
        if (!problem.empty()) {
            say_error("%s: cannot install into \\%s\\: %s; --target names the directory", options.source.c_str(),
                      name.c_str(), problem.c_str());
            return EXIT_FAILED;
        }
    }
    DosPrograms programs;
    if (!load_programs(options, built_in, &programs)) return EXIT_FAILED;

    // The archive is named after the target's last directory, or FILES.
    std::vector<std::string> target_lines = list_lines_of(options.target);
    // For "\GAMES\APP\" the last line is "\GAMES\APP" and the part after its last backslash is
    // "APP". A target of "\" has no lines, hence the fixed name.
    std::string last = target_lines.empty() ? "FILES" : target_lines.back().substr(target_lines.back().rfind('\\') + 1);
    // An extension on the directory is dropped to make room for the archive's own: APP.V2 gives
    // APP.ARC. Without a dot, find returns npos and substr keeps the whole name.
    std::string archive_name = last.substr(0, last.find('.')) + ".ARC";
    // The target's own directories are measured here because TreeReader checks only the folders it
    // finds below the target.
    for (const std::string& line : target_lines) {
        if (line.size() > LST_NAME_MAX) {
            say_error("--target: VOMBEL.LST cannot name %s: more than %zu characters", line.c_str(),
                      size_t{LST_NAME_MAX});
            return EXIT_FAILED;
        }
    }

    TreeReader tree;
    tree.read(options.source, options.target);
    // An empty SOURCE gives no record at all, since only subfolders are recorded as empty
    // directories.
    if (tree.problems.empty() && tree.files.empty()) {
        tree.problems.push_back(options.source + ": holds nothing to install");
    }

    // Members, each packed once; items of one name and the same bytes share
    // a member on a disk.
    std::vector<PlanItem> items(tree.files.size());
    // items, members and tree.files share one index. The entry of an empty directory, or of a file
    // that shares an earlier member, stays empty.
    std::vector<std::vector<uint8_t>> members(tree.files.size());
    std::map<std::string, std::vector<size_t>> by_name;
    std::map<std::string, size_t> name_count;
    // Adds 1 for a file and 0 for a directory, so the nameless directory records do not count as
    // files of one name.
    for (const SourceFile& file : tree.files) name_count[file.name] += !file.is_directory;
    for (size_t i = 0; tree.problems.empty() && i < tree.files.size(); ++i) {
        SourceFile& file = tree.files[i];
        PlanItem& item = items[i];
        item.host_path = file.path.string();
        item.directories = file.list_lines;
        // The index of the item whose packed member serves this one, at first its own. It points
        // at an earlier item only when name and bytes are both equal.
        item.content = i;
        if (file.is_directory) continue;
        item.member_name = file.name;
        item.hdr_entry = file.directory + " " + file.name + "\r\n";
        // Searched in tree order, so the first match is the file that was packed. If files 2, 5
        // and 9 are the same, both 5 and 9 point to 2; there are no chains to follow.
        for (size_t other : by_name[file.name]) {
            if (tree.files[other].data == file.data) {
                item.content = other;
                break;
            }
        }
        // Added after the search, so that a file is not compared with itself.
        by_name[file.name].push_back(i);
        if (item.content == i) {
            MemberData member = pack_member(file.name, file.data.data(), file.data.size(), options.level);
            append_member(&members[i], member);
        }
        // Read through content, so a duplicate gets the size of the member it shares. That member
        // is already packed, because content is never greater than i.
        item.member_bytes = members[item.content].size();
        // Only files whose name comes again are compared by their bytes.
        if (name_count[file.name] == 1) std::vector<uint8_t>().swap(file.data);
    }

    Plan plan;
    if (tree.problems.empty()) {
        // The batch file's size can depend on how many disks there are, so the planner asks for
        // the fixed sizes with a disk count. The real mark needs the finished plan, and a fresh
        // SetMark is used only for the length of its text; the count holds as long as all marks
        // are equally long.
        plan = plan_disks(items, geometry, [&](size_t disks) {
            return FixedFiles{{install_batch(BatchSet{archive_name, disks, SetMark().text()}).size(),
                               programs.tovra.size(), programs.vombel.size(), 0}};
        });
    }
    std::vector<std::string> problems = tree.problems;
    problems.insert(problems.end(), plan.problems.begin(), plan.problems.end());
    if (!problems.empty()) {
        // Passed through "%s", because a host file name in the text may contain a percent sign.
        for (const std::string& problem : problems) say_error("%s", problem.c_str());
        say_error("%s: no disks written", options.output.c_str());
        return EXIT_FAILED;
    }

    std::string problem = prepare_output(options);
    if (!problem.empty()) {
        say_error("%s", problem.c_str());
        return EXIT_FAILED;
    }
    size_t count = plan.disks.size();
    // Built once, outside the loop, so that every disk gets the same bytes. It has to come after
    // planning, since it needs both the final disk count and the mark.
    std::string batch = install_batch(BatchSet{archive_name, count, set_mark(options, programs, plan, items, members)});
    std::string base_label = upper(last.substr(0, last.find('.')));
    for (size_t k = 1; k <= count; ++k) {
        const DiskPlan& disk = plan.disks[k - 1];
        fs::path folder = fs::path(options.output) / disk_folder(k);
        fs::create_directory(folder, error);
        if (error) {
            say_error("%s: cannot create: %s", folder.c_str(), error.message().c_str());
            return EXIT_FAILED;
        }
        std::vector<uint8_t> archive;
        // An archive is its packed members one after another and then what append_end adds, so
        // members packed once can simply be copied into each disk that needs them.
        for (size_t index : disk.members) archive.insert(archive.end(), members[index].begin(), members[index].end());
        append_end(&archive);
        std::string hdr, list;
        size_t entries = 0;
        for (size_t index : disk.items) {
            hdr += items[index].hdr_entry;
            // Adds 1 for a file and 0 for an empty directory, which has no entry text. The figure
            // printed can be higher than the member count, because several entries may share one
            // member.
            entries += !items[index].hdr_entry.empty();
        }
        // The plan's order is kept as it is: verify demands that a directory's line comes after
        // its parent's.
        for (const std::string& line : disk.directories) list += line + "\r\n";

        // The files that go into the image. It must match what is written just below; a file
        // written but not listed would be in the folder only, and verify would report it.
        std::vector<std::string> names = {INSTALL_BAT, TOVRA_COM,    VOMBEL_COM, TOVRA_HDR,
                                          VOMBEL_LST,  archive_name, tag_name(k)};
        std::string why;
        // The chain stops at the first failure, so `why` holds the message of the file that
        // failed.
        bool written = write_text(folder / INSTALL_BAT, batch, &why) &&
                       write_bytes(folder / TOVRA_COM, programs.tovra.data(), programs.tovra.size(), &why) &&
                       write_bytes(folder / VOMBEL_COM, programs.vombel.data(), programs.vombel.size(), &why) &&
                       write_text(folder / TOVRA_HDR, hdr, &why) && write_text(folder / VOMBEL_LST, list, &why) &&
                       write_bytes(folder / archive_name, archive.data(), archive.size(), &why) &&
                       write_text(folder / tag_name(k), "", &why);
        if (!written) {
            say_error("%s", why.c_str());
            return EXIT_FAILED;
        }

        std::string label = options.label;
        if (label.empty()) {
            std::string number = " " + std::to_string(k);
            // The number is kept whole and the name gives way: with GAMEDATA, disk 12 gets
            // "GAMEDATA 12", exactly 11 characters, and disk 100 gets "GAMEDAT 100".
            label =
                (base_label.empty() ? std::string("DISK") : base_label).substr(0, LABEL_MAX - number.size()) + number;
        }
        std::vector<std::string> paths;
        for (const std::string& name : names) paths.push_back((folder / name).string());
        std::string image = (fs::path(options.output) / (disk_folder(k) + ".IMG")).string();
        // The disk number is part of the hashed text because a --label is the same on every image;
        // without it all disks of such a set would share one serial.
        problem =
            make_floppy_image(image, geometry, label, serial_of(label + options.target + std::to_string(k)), paths);
        if (!problem.empty()) {
            say_error("%s: %s", image.c_str(), problem.c_str());
            return EXIT_FAILED;
        }
        printf("%s: %zu file%s, %zu member%s, %zu director%s, %s of %s bytes used\n", disk_folder(k).c_str(), entries,
               entries == 1 ? "" : "s", disk.members.size(), disk.members.size() == 1 ? "" : "s",
               disk.directories.size(), disk.directories.size() == 1 ? "y" : "ies",
               with_commas(uint64_t{disk.clusters_used} * geometry.cluster_bytes).c_str(),
               with_commas(uint64_t{geometry.clusters} * geometry.cluster_bytes).c_str());
    }
    printf("%s: %zu disk%s of %d KB for %s; on each disk, INSTALL C installs onto drive C\n", options.output.c_str(),
           count, count == 1 ? "" : "s", geometry.kilobytes, options.target.c_str());
    return EXIT_OK;
}

// ===========================================================================
// verify
// ===========================================================================

class Verifier {
public:
    explicit Verifier(const fs::path& output) : output_(output) {}

    // Counts the folders DISK1, DISK2 and so on up to the first gap, then checks them in that
    // order. DISK1 must come first, as it supplies what the later disks are compared with.
    int run() {
        std::error_code error;
        if (!fs::is_directory(output_, error)) {
            say_error("%s: not a folder", output_.c_str());
            return EXIT_FAILED;
        }
        size_t count = 0;
        while (fs::is_directory(output_ / disk_folder(count + 1), error)) ++count;
        if (count == 0) {
            say_error("%s: no DISK1 folder", output_.c_str());
            return EXIT_FAILED;
        }
        for (size_t k = 1; k <= count; ++k) check_disk(k, count);
        // DISKn+1 is not a folder at this point, so this finds a plain file of that name or an
        // image that has no folder.
        if (fs::exists(output_ / disk_folder(count + 1), error) ||
            fs::exists(output_ / (disk_folder(count + 1) + ".IMG"), error)) {
            problem(count + 1, "left over from another set");
        }
        if (problems_ == 0) {
            printf("%s: %zu disk%s ok\n", output_.c_str(), count, count == 1 ? "" : "s");
            return EXIT_OK;
        }
        printf("%s: %zu problem%s\n", output_.c_str(), problems_, problems_ == 1 ? "" : "s");
        return EXIT_FAILED;
    }

private:
    fs::path output_;
    size_t problems_ = 0;
    // INSTALL.BAT and the two programs only; the lists differ from disk to disk. A file DISK1
    // lacks has no entry, so later disks are not compared for it.
    std::map<std::string, std::vector<uint8_t>> first_;  // the files every disk shares, from DISK1
    std::string archive_name_;

    // The one place that raises problems_, so the final count equals the number of messages.
    void problem(size_t disk, const std::string& text) {
        say_error("%s: %s", disk_folder(disk).c_str(), text.c_str());
        ++problems_;
    }

    static std::vector<std::string> lines_of(const std::vector<uint8_t>& data) {
        std::vector<std::string> lines;
        std::string line;
        for (uint8_t c : data) {
            // 0x1A, Ctrl-Z, ends a text file under DOS, and whatever follows it is ignored.
            // Carriage returns are dropped wherever they stand, and a last line without a newline
            // still counts; a blank line is kept as an empty string.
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

    // Goes from the outside in: which files are there and whether they agree with DISK1, then the
    // archive and the two lists against each other, then the image against the folder.
    void check_disk(size_t k, size_t count) {
        fs::path folder = output_ / disk_folder(k);
        std::error_code error;
        std::map<std::string, std::vector<uint8_t>> files;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            if (!it->is_regular_file(error)) {
                problem(k, name + ": not a file; a disk holds files only");
                continue;
            }
            std::string why;
            if (!read_bytes(it->path(), &files[name], &why)) problem(k, name + ": cannot read: " + why);
        }
        size_t before = problems_;
        std::string archive;
        for (const auto& [name, data] : files) {
            static const std::set<std::string> fixed = {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST};
            // Only this disk's own tag is expected. Another disk's tag is treated like any other
            // extra name: the first such name in sort order is taken for the archive, and further
            // ones are reported.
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
        // Set before the comparison below, so DISK1 agrees with itself and the later disks are
        // measured against it.
        if (k == 1) archive_name_ = archive;
        if (!archive.empty() && archive != archive_name_) {
            problem(k, "its archive " + archive + " is not named as DISK1's, " + archive_name_);
        }
        if (files.count(INSTALL_BAT) && !archive.empty()) {
            std::string batch(files[INSTALL_BAT].begin(), files[INSTALL_BAT].end());
            for (const std::string& bad : batch_problems(batch, archive, count)) problem(k, bad);
        }
        // What follows looks files up by name with operator[], which would quietly add empty ones,
        // so it runs only when the checks just made found the names and contents in order.
        if (problems_ != before) return;

        // The archive, as `test` checks it.
        const std::vector<uint8_t>& bytes = files[archive];
        ArchiveListing listing = read_listing(bytes);
        // Member names exactly as stored, to be looked up for each TOVRA.HDR entry below. A
        // damaged member is still added, so its entries do not also complain that it is missing.
        std::set<std::string> members;
        for (const MemberInfo& member : listing.members) {
            members.insert(member.name);
            std::string bad = test_member(bytes, member);
            if (!bad.empty()) problem(k, archive + ": member '" + member.name + "' is bad: " + bad);
        }
        if (!listing.error.empty()) problem(k, archive + ": damaged archive: " + listing.error);

        // VOMBEL.LST: the utility's limits, and where each name stands.
        std::vector<std::string> list = lines_of(files[VOMBEL_LST]);
        // Upper-cased name to line index. emplace keeps the first of two equal names, the one that
        // creates the directory. Lines past the limit or too long are left out, so an entry that
        // depends on one is reported as well.
        std::map<std::string, size_t> position;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i >= LST_DIRECTORY_SLOTS) {
                problem(k, "VOMBEL.LST: " + list[i] + ": past the " + std::to_string(LST_DIRECTORY_SLOTS) +
                               " names VOMBEL reads");
            } else if (list[i].size() > LST_NAME_MAX) {
                problem(k, "VOMBEL.LST: " + list[i] + ": over " + std::to_string(LST_NAME_MAX) + " characters");
            } else {
                position.emplace(upper(list[i]), i);
            }
        }

        // TOVRA.HDR: every entry's member on this disk, every directory it
        // uses created by the list before it, parents first.
        size_t entries = 0;
        for (const std::string& line : lines_of(files[TOVRA_HDR])) {
            std::istringstream words(line);
            std::string directory, name;
            // Splits at white space, and words after the second are not looked at. A line with a
            // single word leaves name empty, and so does a blank line.
            words >> directory >> name;
            ++entries;
            std::string entry = "TOVRA.HDR: '" + line + "': ";
            if (name.empty()) {
                problem(k, entry + "no file name");
                continue;
            }
            // Each test runs only if the one before passed, as name_problem is given the directory
            // too. directory[0] exists, because name could not have been read without a directory
            // word ahead of it.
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
                auto found = position.find(upper(needed));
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
        fs::path image = output_ / (disk_folder(k) + ".IMG");
        std::error_code error;
        uintmax_t size = fs::file_size(image, error);
        if (error) {
            problem(k, image.filename().string() + ": " + error.message());
            return;
        }
        bool standard = false;
        // A raw image is exactly its capacity, 1440 KB being 1,474,560 bytes. Another size is
        // reported, but the contents are still compared.
        for (int kb : {360, 720, 1200, 1440, 2880}) standard |= size == uintmax_t(kb) * 1024;
        if (!standard) problem(k, image.filename().string() + ": " + std::to_string(size) + " bytes, no floppy's size");

        // An array and not a pointer to a literal, because mkdtemp writes the folder's real name
        // over the X's.
        char scratch_name[] = "/tmp/tovrapak-verify-XXXXXX";
        if (mkdtemp(scratch_name) == nullptr) {
            problem(k, std::string("cannot make a scratch folder: ") + strerror(errno));
            return;
        }
        fs::path scratch = scratch_name;
        std::vector<std::string> names;
        // Leaves the image's files in the scratch folder and their names in `names`. Both outcomes
        // below run on to remove_all, so the scratch folder does not outlive the check.
        std::string bad = read_floppy_image(image.string(), scratch.string(), &names);
        if (!bad.empty()) {
            problem(k, image.filename().string() + ": " + bad);
        } else {
            // Compared both ways: the first loop finds files the image lacks or holds with other
            // bytes, the second finds files that are on the image only.
            std::set<std::string> on_image(names.begin(), names.end());
            for (const auto& [name, data] : files) {
                std::vector<uint8_t> read;
                std::string why;
                if (!on_image.count(name)) {
                    problem(k, image.filename().string() + ": lacks " + name);
                } else if (!read_bytes(scratch / name, &read, &why) || read != data) {
                    problem(k, image.filename().string() + ": " + name + " differs from the folder's");
                }
            }
            for (const std::string& name : names) {
                if (!files.count(name))
                    problem(k, image.filename().string() + ": holds " + name + ", the folder does not");
            }
        }
        fs::remove_all(scratch, error);
    }
};

}  // namespace

int disk_command(int argc, char** argv, const DosPrograms& built_in) {
    // Looked for before any parsing, so --help wins wherever it stands, even beside arguments that
    // would be refused.
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            printf("usage:\n");
            // DISK_USAGE is itself the format string and takes the program name once for each
            // command; DISK_HELP goes through "%s", so a percent sign in it would print as it
            // stands.
            printf(DISK_USAGE, PROGRAM, PROGRAM);
            printf("\n%s", DISK_HELP);
            return EXIT_OK;
        }
    }
    DiskOptions options;
    int status = parse(argc, argv, &options);
    // Exit statuses are zero or more, so the -1 from parse cannot be mistaken for one; only then
    // are the options complete enough for run_disk.
    return status >= 0 ? status : run_disk(options, built_in);
}

int verify_command(int argc, char** argv) {
    // The program, the command word and one folder. verify takes no options of its own.
    if (argc != 3) {
        say_error("verify: exactly one OUTPUT folder is needed (see '%s --help')", PROGRAM);
        return EXIT_USAGE;
    }
    return Verifier(argv[2]).run();
}

}  // namespace packer
