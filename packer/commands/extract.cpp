// tovrapak extract: writes the members of an archive into a host folder,
// decoded by the installer's own code with both CRCs checked.
//
// The archive may be hostile: every name it holds, and every TOVRA.HDR
// entry, is checked to be a plain name before it is used, and the files are
// created from an open descriptor of the output folder, never following a
// symbolic link, so nothing lands outside that folder.
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/commands/commands.h"
#include "packer/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace packer {

namespace {

// Why `name` cannot be one component of a host path below the output
// folder, or "".
std::string component_problem(const std::string& name) {
    if (name.empty()) return "an empty name";
    if (name == "." || name == "..") return "'" + name + "' climbs out of its folder";
    for (unsigned char c : name) {
        if (c == '/' || c == '\\') return "a path separator";
        if (c == ':') return "a drive";
        if (c < 0x20 || c == 0x7F) return "a control character";
    }
    return "";
}

// Where one file goes: folders below the output folder, then the file name.
struct Target {
    std::vector<std::string> folders;
    std::string name;
    std::string shown;  // as printed: folder/.../name
    size_t member = 0;  // index into the listing
};

// The target of one TOVRA.HDR entry: the installer's destination path
// (directory word and name run together) cut at its backslashes, each part
// a plain name.
std::string entry_target(const std::string& directory, const std::string& name, Target* target) {
    std::string path = directory + name;
    // Appended to, not made by `"'" + shown(path)`: g++ 12 at -O2 warns
    // falsely of an overlapping copy inside that operator (-Wrestrict).
    auto quoted = [&path] {
        std::string text = "'";
        text += shown(path);
        text += "'";
        return text;
    };
    if (path.empty() || path[0] != '\\') {
        return quoted() + " does not begin at the drive's root";
    }
    target->folders.clear();
    size_t start = 1;
    for (;;) {
        size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string problem = component_problem(part);
        if (!problem.empty()) return quoted() + " holds " + problem;
        if (end == std::string::npos) {
            target->name = part;
            break;
        }
        target->folders.push_back(part);
        start = end + 1;
    }
    target->shown.clear();
    for (const std::string& f : target->folders) target->shown += f + "/";
    target->shown += target->name;
    return "";
}

// The members named on the command line, compared byte for byte as the
// installer compares a TOVRA.HDR name with a member's; empty: every member.
using Selection = std::set<std::string>;

bool selected(const Selection& selection, const std::string& name) {
    return selection.empty() || selection.count(name) != 0;
}

// Without --hdr: every member (or every one selected) into the folder
// itself, by its own name. False when a member was refused.
bool member_targets(const char* archive_path, const ArchiveListing& listing, const Selection& selection,
                    std::vector<Target>* targets) {
    bool ok = true;
    std::set<std::string> names;
    for (size_t m = 0; m < listing.members.size(); ++m) {
        const std::string& name = listing.members[m].name;
        if (!selected(selection, name)) continue;
        std::string problem = component_problem(name);
        if (!problem.empty()) {
            say_error("%s: member '%s': refused: its name holds %s", archive_path, shown(name).c_str(),
                      problem.c_str());
            ok = false;
            continue;
        }
        if (!names.insert(name).second) {
            say_warning("%s: member '%s': a second member of that name, which TOVRA never installs; skipped",
                        archive_path, shown(name).c_str());
            continue;
        }
        targets->push_back(Target{{}, name, name, m});
    }
    return ok;
}

// With --hdr: what the list installs (of the members selected), where it
// installs it, each file once. False when an entry was refused, or a
// selected member is one no entry installs.
bool entry_targets(const char* archive_path, const std::string& hdr, const std::string& text,
                   const ArchiveListing& listing, const Selection& selection, std::vector<Target>* targets) {
    const std::string hdr_shown = shown(hdr);
    const char* hdr_path = hdr_shown.c_str();
    bool ok = true;
    std::set<std::string> done;
    std::set<size_t> used;
    size_t line = 0;
    for (const auto& [directory, name] : read_list_entries(text)) {
        ++line;
        if (name.empty()) continue;  // an entry before any file name installs nothing
        if (!selected(selection, name)) continue;
        Target target;
        std::string problem = entry_target(directory, name, &target);
        if (!problem.empty()) {
            say_error("%s: entry %zu: refused: %s", hdr_path, line, problem.c_str());
            ok = false;
            continue;
        }
        // The installer takes the first member of the name.
        size_t m = 0;
        while (m < listing.members.size() && listing.members[m].name != name) ++m;
        if (m == listing.members.size()) {
            say_error("%s: entry %zu: no member '%s' in %s", hdr_path, line, shown(name).c_str(), archive_path);
            ok = false;
            continue;
        }
        if (!done.insert(target.shown).second) continue;  // an entry repeated: one file
        target.member = m;
        used.insert(m);
        targets->push_back(target);
    }
    std::set<std::string> reported;
    for (size_t m = 0; m < listing.members.size(); ++m) {
        const std::string& name = listing.members[m].name;
        if (used.count(m) != 0 || !selected(selection, name)) continue;
        if (selection.empty()) {
            say_warning("%s: member '%s': no TOVRA.HDR entry installs it; not extracted", archive_path,
                        shown(name).c_str());
        } else if (reported.insert(name).second) {
            // Asked for by name: not extracting it is a failure.
            say_error("%s: member '%s': no entry of %s installs it; not extracted", archive_path, shown(name).c_str(),
                      hdr_path);
            ok = false;
        }
    }
    return ok;
}

enum class Extracted { WRITTEN, FAILED, ARCHIVE_CHANGED };

// One target: its folder made, the member decoded straight into a new file
// there, which gets its name only once the member has checked out.
Extracted extract_one(const ExtractOptions& options, const ReadFile& file, const ArchiveView& archive,
                      const MemberInfo& member, const Target& target, int folder_fd) {
    const std::string archive_shown = shown(options.archive);
    const char* archive_path = archive_shown.c_str();
    const std::string target_shown = shown(target.shown);
    std::string error;
    // Declared before the output file, so that the folder is closed only
    // after a failed output has been removed from it.
    struct Folder {
        int fd;
        ~Folder() {
            if (fd >= 0) close(fd);
        }
    } folder{open_folder_below(folder_fd, target.folders.data(), target.folders.size(), true, &error)};
    const int at = folder.fd;
    if (at < 0) {
        say_error("%s: %s: %s", archive_path, target_shown.c_str(), shown(error).c_str());
        return Extracted::FAILED;
    }
    if (!options.force && entry_exists(at, target.name)) {
        say_error("%s: %s: exists; not overwritten (--force replaces it)", archive_path, target_shown.c_str());
        return Extracted::FAILED;
    }
    OutputFile output;
    if (!output.create(at, output_reservation(archive, member), &error)) {
        say_error("%s: %s: cannot write: %s", archive_path, target_shown.c_str(), error.c_str());
        return Extracted::FAILED;
    }
    test_hook("extract-reserved");
    uint64_t size = 0;
    std::string problem = test_member_to_file(archive, member, output.fd(), &size);
    test_hook("extract-decoded");
    if (!problem.empty() && file.changed()) return Extracted::ARCHIVE_CHANGED;
    if (!problem.empty()) {
        say_error("%s: member '%s' is bad: %s; %s not written", archive_path, shown(member.name).c_str(),
                  shown(problem).c_str(), target_shown.c_str());
        return Extracted::FAILED;
    }
    if (!output.commit(target.name, size, options.force, &error)) {
        if (error == "exists") error = "exists; not overwritten (--force replaces it)";
        say_error("%s: %s: cannot write: %s", archive_path, target_shown.c_str(), error.c_str());
        return Extracted::FAILED;
    }
    if (verbose())
        printf("%-20s %13s bytes -> %s\n", shown(member.name).c_str(), with_commas(size).c_str(), target_shown.c_str());
    return Extracted::WRITTEN;
}

bool names_a_member(const ArchiveListing& listing, const std::string& name) {
    for (const MemberInfo& m : listing.members) {
        if (ascii_upper(m.name) == ascii_upper(name)) return true;
    }
    return false;
}

// Without -d, the first operand after ARCHIVE is the folder unless it is
// plainly a member: not an existing folder, no trailing '/', and the name
// of a member of the archive, in any case (so that a member typed in the
// wrong case is reported rather than made into a folder). So today's
// `extract ARCHIVE DIR` works whether DIR exists or not.
void split_operands(const ArchiveListing& listing, ExtractOptions* options) {
    std::vector<std::string>& operands = options->operands;
    if (options->folder_given || operands.empty()) return;
    const std::string& first = operands.front();
    // The operand's kind is only read here; the folder is made and opened
    // by run_extract as any DIR is.
    struct stat info;
    bool folder = first.back() == '/' || (stat(first.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ||
                  !names_a_member(listing, first);
    if (!folder) return;
    options->folder = first;
    operands.erase(operands.begin());
}

// A member named on the command line that the archive lacks: an error,
// once the others are extracted, with the member it may have meant.
bool report_missing(const char* archive_path, const ArchiveListing& listing, const Selection& selection) {
    bool ok = true;
    for (const std::string& name : selection) {
        std::string other;
        bool found = false;
        for (const MemberInfo& m : listing.members) {
            found = found || m.name == name;
            if (other.empty() && ascii_upper(m.name) == ascii_upper(name)) other = m.name;
        }
        if (found) continue;
        if (other.empty()) {
            // Past damage the archive cannot tell what it holds.
            say_error("%s: no member '%s'%s", archive_path, shown(name).c_str(),
                      listing.error.empty() ? "" : " before the damage");
        } else {
            say_error("%s: no member '%s' (names match exactly, case too, as TOVRA matches them: '%s'?)", archive_path,
                      shown(name).c_str(), shown(other).c_str());
        }
        ok = false;
    }
    return ok;
}

}  // namespace

// check inputs -> plan the targets -> write each -> report.
int run_extract(const ExtractOptions& given) {
    ExtractOptions options = given;
    const std::string archive_shown = shown(options.archive);
    const char* archive_path = archive_shown.c_str();
    ReadFile file;
    if (!load_archive(options.archive, &file)) return EXIT_FAILED;
    ArchiveView archive(file.fd(), file.size());
    ArchiveListing listing = read_listing(archive);
    if (!file.changed() && report_if_not_an_archive(listing, options.archive)) return EXIT_FAILED;
    int status = EXIT_OK;
    split_operands(listing, &options);
    const Selection selection(options.operands.begin(), options.operands.end());

    // The output folder: made when missing (one level, like mkdir), then
    // held open; everything below is reached from this descriptor.
    if (mkdir(options.folder.c_str(), 0777) != 0 && errno != EEXIST) {
        say_error("%s: cannot create the folder: %s", options.folder.c_str(), strerror(errno));
        return EXIT_FAILED;
    }
    int folder_fd = open(options.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) {
        say_error("%s: cannot open the folder: %s", options.folder.c_str(), strerror(errno));
        return EXIT_FAILED;
    }
    install_cleanup_handlers();

    // What goes where.
    std::vector<Target> targets;
    if (options.hdr.empty()) {
        if (!member_targets(archive_path, listing, selection, &targets)) status = EXIT_FAILED;
    } else {
        std::string text, error;
        if (!read_small_file(options.hdr, LIST_FILE_MAX, &text, &error)) {
            say_error("%s: cannot read: %s", shown(options.hdr).c_str(), error.c_str());
            close(folder_fd);
            return EXIT_FAILED;
        }
        if (!entry_targets(archive_path, options.hdr, text, listing, selection, &targets)) status = EXIT_FAILED;
    }

    size_t written = 0;
    bool changed = false;
    for (const Target& target : targets) {
        Extracted done = extract_one(options, file, archive, listing.members[target.member], target, folder_fd);
        if (done == Extracted::ARCHIVE_CHANGED) {
            changed = true;
            break;
        }
        if (done == Extracted::FAILED) status = EXIT_FAILED;
        written += done == Extracted::WRITTEN;
    }
    close(folder_fd);

    if (changed || file.changed()) {
        // What was read may be of two versions: nothing after the change is
        // trusted, and the damage it caused is not blamed on the archive.
        say_error("%s: the archive changed while it was read; stopped", archive_path);
        status = EXIT_FAILED;
        listing.error.clear();
    }

    if (!listing.error.empty()) {
        say_error("%s: damaged archive: %s", archive_path, shown(listing.error).c_str());
        status = EXIT_FAILED;
    }
    if (!changed && !report_missing(archive_path, listing, selection)) status = EXIT_FAILED;
    if (!quiet()) {
        printf("%s: %s file%s extracted%s\n", archive_path, with_commas(written).c_str(), written == 1 ? "" : "s",
               status == EXIT_OK ? "" : ", with errors");
    }
    return status;
}

namespace {

int parse_extract(Arguments args, ExtractOptions* options) {
    std::vector<std::string> operands;
    bool is_option;
    std::string arg;
    while (args.take(&arg, &is_option)) {
        if (!is_option) {
            if (arg.empty()) return usage_error("extract: an empty file name");
            operands.push_back(arg);
        } else if (arg == "--force") {
            options->force = true;
        } else if (arg == "--hdr") {
            std::string value;
            if (!args.value(&value) || value.empty()) return usage_error("extract: --hdr needs an argument");
            options->hdr = value;
        } else if (arg == "-d") {
            if (options->folder_given) return usage_error("extract: -d given twice");
            if (!args.value(&options->folder) || options->folder.empty()) {
                return usage_error("extract: -d needs a folder");
            }
            options->folder_given = true;
        } else if (arg == "--help") {
            print_help();
            return EXIT_OK;
        } else {
            return usage_error("extract: unknown option '%s'", arg.c_str());
        }
    }
    if (operands.empty()) return usage_error("extract: an archive is needed");
    options->archive = operands[0];
    options->operands.assign(operands.begin() + 1, operands.end());
    return -1;
}

}  // namespace

int extract_command(Arguments args) {
    ExtractOptions options;
    int status = parse_extract(std::move(args), &options);
    return status >= 0 ? status : run_extract(options);
}

}  // namespace packer
