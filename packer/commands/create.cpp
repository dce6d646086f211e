// tovrapak create: checks everything the installer would get wrong before
// writing anything, then writes the archive and its TOVRA.HDR as temporary
// files and puts both in place only once both are complete.
#include "format/archive.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/commands/commands.h"
#include "packer/host_files.h"
#include "packer/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace packer {

namespace {

// The chunk in which inputs are compared and read.
enum : size_t { READ_CHUNK = 1u << 16 };

// An input as checked: the descriptor is closed again at once (an archive
// may have more inputs than a process may hold open), and the identity
// tells, when it is opened again to be packed, whether it is still the file
// that was checked.
struct CheckedInput {
    bool usable = false;
    InputIdentity identity;
};

// True when the two inputs hold the same bytes; *error when one cannot be
// read.
bool same_contents(const InputFile& a, const CheckedInput& ca, const InputFile& b, const CheckedInput& cb,
                   std::string* error) {
    if (ca.identity.device == cb.identity.device && ca.identity.inode == cb.identity.inode) return true;
    if (ca.identity.size != cb.identity.size) return false;
    InputIdentity ia, ib;
    int fa = open_regular_file(a.path, &ia, error);
    if (fa < 0) return false;
    int fb = open_regular_file(b.path, &ib, error);
    if (fb < 0) {
        close(fa);
        return false;
    }
    std::vector<uint8_t> ba(READ_CHUNK), bb(READ_CHUNK);
    bool same = true;
    for (;;) {
        int64_t na = read_fully(fa, ba.data(), ba.size());
        int64_t nb = read_fully(fb, bb.data(), bb.size());
        if (na < 0 || nb < 0) {
            *error = strerror(errno);
            same = false;
            break;
        }
        if (na != nb || memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
            same = false;
            break;
        }
        if (na == 0) break;
    }
    close(fa);
    close(fb);
    return same;
}

// Where writing a member failed: reading the input or writing the archive.
enum class Failed { NOTHING, INPUT, ARCHIVE };

// Copies `size` bytes of `fd` from its start into the archive, folding them
// into *crc. The input must still hold exactly that many.
Failed copy_stored(int fd, uint64_t size, PendingFile* archive, DataCrc* crc, std::string* error) {
    std::vector<uint8_t> buffer(READ_CHUNK);
    for (uint64_t left = size; left != 0;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        int64_t n = read_fully(fd, buffer.data(), want);
        if (n != static_cast<int64_t>(want)) {
            *error = n < 0 ? strerror(errno) : "changed since it was checked";
            return Failed::INPUT;
        }
        crc->add(buffer.data(), want);
        if (!archive->write(buffer.data(), want, error)) return Failed::ARCHIVE;
        left -= want;
    }
    return Failed::NOTHING;
}

// Packs one input into the archive, reading it in parts so that memory stays
// bounded whatever its size. The header goes first, with the sizes and the
// CRC still unknown, and is written again once they are known (its size
// depends on the name alone). A member that does not come out smaller than
// its input is stored instead: what was written of it is cut off, and the
// input read again.
Failed write_member(PendingFile* archive, const InputFile& file, const CheckedInput& checked, int level,
                    const std::function<void(uint64_t)>& progress, uint64_t* packed_size, std::string* error) {
    InputIdentity now;
    int fd = open_regular_file(file.path, &now, error);
    if (fd < 0) return Failed::INPUT;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (!(now == checked.identity)) {
        *error = "changed since it was checked";
        return Failed::INPUT;
    }
    const uint64_t size = now.size;
    const uint64_t header_at = archive->size();
    std::vector<uint8_t> header = member_header(file.name, METHOD_STORED, 0, 0, 0);
    if (!archive->write(header.data(), header.size(), error)) return Failed::ARCHIVE;
    const uint64_t data_at = archive->size();

    uint16_t method = METHOD_STORED;
    DataCrc crc;
    if (level != encoder::LEVEL_STORE && size != 0) {
        method = METHOD_COMPRESSED;
        encoder::MemberCompressor compressor(level);
        std::vector<uint8_t> part(static_cast<size_t>(std::min<uint64_t>(compressor.part_size(), size)));
        std::vector<uint8_t> packed;
        for (uint64_t done = 0; done < size;) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, part.size()));
            int64_t n = read_fully(fd, part.data(), want);
            if (n != static_cast<int64_t>(want)) {
                *error = n < 0 ? strerror(errno) : "changed since it was checked";
                return Failed::INPUT;
            }
            crc.add(part.data(), want);
            packed.clear();
            compressor.add(part.data(), want, &packed);
            if (!archive->write(packed.data(), packed.size(), error)) return Failed::ARCHIVE;
            done += want;
            if (progress) progress(done);
        }
        packed.clear();
        compressor.finish(&packed);
        if (!archive->write(packed.data(), packed.size(), error)) return Failed::ARCHIVE;
        if (encoder::stored_instead(archive->size() - data_at, size)) {
            // Stored instead; the CRC is taken again from what is copied.
            method = METHOD_STORED;
            crc = DataCrc();
            if (!archive->truncate(data_at, error)) return Failed::ARCHIVE;
            if (lseek(fd, 0, SEEK_SET) != 0) {
                *error = strerror(errno);
                return Failed::INPUT;
            }
        }
    }
    if (method == METHOD_STORED) {
        Failed failed = copy_stored(fd, size, archive, &crc, error);
        if (failed != Failed::NOTHING) return failed;
        if (progress) progress(size);
    }
    // A file that grew since it was checked is not packed half.
    uint8_t extra;
    if (read_fully(fd, &extra, 1) != 0) {
        *error = "changed since it was checked";
        return Failed::INPUT;
    }
    *packed_size = archive->size() - data_at;
    header =
        member_header(file.name, method, static_cast<uint32_t>(*packed_size), static_cast<uint32_t>(size), crc.value());
    if (!archive->rewrite(header_at, header.data(), header.size(), error)) return Failed::ARCHIVE;
    return Failed::NOTHING;
}

// Whether `path` holds an archive of this format: its first header reads
// as the installer reads it, or it is the empty archive. Damage further on
// does not make it someone else's file.
bool is_our_archive(const std::string& path, std::vector<std::string>* members) {
    ReadFile file;
    std::string error;
    if (!file.open(path, &error) || file.size() > UINT32_MAX) return false;
    ArchiveListing listing = read_listing(ArchiveView(file.fd(), file.size()));
    for (const MemberInfo& m : listing.members) members->push_back(m.name);
    return listing.complete || !listing.members.empty();
}

// The outputs as they stand: an existing ARCHIVE or --hdr is replaced only
// when it is a regular file (or a link to one, replaced itself), and without
// --force only when it is what an earlier create made: an archive of this
// format, and a TOVRA.HDR whose entries name members of that archive. So a
// slip of the command line (`create notes.txt GAME.ARC`) replaces nothing.
bool check_outputs(const CreateOptions& options) {
    bool ok = true;
    struct stat info;
    auto exists = [&](const std::string& path) { return lstat(path.c_str(), &info) == 0; };
    for (const std::string* path : {&options.archive, &options.hdr}) {
        if (path->empty() || !exists(*path)) continue;
        std::string problem = output_problem(*path);
        if (!problem.empty()) {
            say_error("%s: %s", shown(*path).c_str(), problem.c_str());
            ok = false;
        }
    }
    if (!ok || options.force) return ok;
    std::vector<std::string> members;
    bool archive_exists = exists(options.archive);
    if (archive_exists && !is_our_archive(options.archive, &members)) {
        say_error("%s: exists and is not an archive of this format; not replaced (--force replaces it)",
                  shown(options.archive).c_str());
        ok = false;
    }
    if (!options.hdr.empty() && exists(options.hdr)) {
        std::string text, error;
        std::vector<PairMismatch> mismatches;
        bool readable = read_small_file(options.hdr, LIST_FILE_MAX, &text, &error);
        if (readable) mismatches = pair_mismatches(read_list_entries(text), members);
        // Members no entry names are no reason to keep the list: only an
        // entry that names no member of the archive being replaced is.
        bool names_others = !readable;
        for (const PairMismatch& m : mismatches) names_others = names_others || m.member_missing;
        if (names_others) {
            say_error("%s: exists and its entries do not name members of %s; not replaced (--force replaces it)",
                      shown(options.hdr).c_str(), shown(options.archive).c_str());
            ok = false;
        }
    }
    return ok;
}

// Each --dir value once; false when one is not a DOS directory word, whose
// files are then left out of the later checks.
bool check_directories(const CreateOptions& options, std::set<std::string>* bad_directories) {
    bool ok = true;
    std::set<std::string> directories_seen;
    for (const std::string& directory : options.directories) {
        if (!directories_seen.insert(directory).second) continue;
        std::string problem = directory_problem(directory);
        if (!problem.empty()) {
            say_error("--dir '%s': %s", shown(directory).c_str(), problem.c_str());
            bad_directories->insert(directory);
            ok = false;
        }
    }
    return ok;
}

// Each input on its own: not an output, a regular file, a name DOS can
// create, small enough. *checked gets one entry per input, *warnings the
// names that DOS will cut (said only when the run goes on).
bool check_inputs(const CreateOptions& options, const std::set<std::string>& bad_directories,
                  std::vector<CheckedInput>* checked, std::vector<std::string>* warnings) {
    bool ok = true;
    checked->assign(options.files.size(), CheckedInput());
    for (size_t i = 0; i < options.files.size(); ++i) {
        const InputFile& file = options.files[i];
        CheckedInput& input = (*checked)[i];
        const std::string path_shown = shown(file.path);
        const char* path = path_shown.c_str();
        if (same_file(file.path, options.archive)) {
            say_error("%s: is the archive being written", path);
            ok = false;
            continue;
        }
        if (!options.hdr.empty() && same_file(file.path, options.hdr)) {
            say_error("%s: is the TOVRA.HDR being written (--hdr)", path);
            ok = false;
            continue;
        }
        std::string error;
        int fd = open_regular_file(file.path, &input.identity, &error);
        if (fd < 0) {
            say_error("%s: cannot read: %s", path, error.c_str());
            ok = false;
            continue;
        }
        close(fd);
        std::string problem = name_problem(file.name, file.directory);
        if (!problem.empty()) {
            say_error("%s: cannot use the name '%s': %s", path, shown(file.name).c_str(), problem.c_str());
            ok = false;
            continue;
        }
        // Refused from its size alone, before any byte is read.
        if (input.identity.size > UINT32_MAX) {
            say_error("%s: too large for an archive member (4 GiB at most)", path);
            ok = false;
            continue;
        }
        if (!is_dos_short_name(file.name) && bad_directories.count(file.directory) == 0) {
            warnings->push_back(path_shown + ": '" + file.name + "' is not a DOS 8.3 name; it installs as " +
                                installed_name(file.name));
        }
        input.usable = true;
    }
    return ok;
}

// The inputs that passed so far, in order, as the archive will hold them.
struct Planned {
    std::vector<size_t> usable;  // index into the inputs of each planned file
    std::vector<PlannedFile> files;
};

// The rules over the whole list, among the inputs that passed so far.
// Contents are compared only where a member name comes twice.
bool plan_members(const CreateOptions& options, const std::vector<CheckedInput>& checked,
                  const std::set<std::string>& bad_directories, Planned* planned) {
    bool ok = true;
    std::map<std::string, std::vector<size_t>> by_name;  // member name -> indices into planned->files
    for (size_t i = 0; i < checked.size(); ++i) {
        if (!checked[i].usable || bad_directories.count(options.files[i].directory) != 0) continue;
        const InputFile& file = options.files[i];
        PlannedFile plan{file.directory, file.name, std::to_string(planned->usable.size())};
        for (size_t earlier : by_name[file.name]) {
            if (planned->files[earlier].content != std::to_string(earlier)) continue;  // not the first of its bytes
            std::string error;
            size_t other = planned->usable[earlier];
            if (same_contents(options.files[other], checked[other], file, checked[i], &error)) {
                plan.content = planned->files[earlier].content;
                break;
            }
            if (!error.empty()) {
                say_error("%s: cannot read: %s", shown(file.path).c_str(), error.c_str());
                ok = false;
            }
        }
        by_name[file.name].push_back(planned->files.size());
        planned->files.push_back(plan);
        planned->usable.push_back(i);
    }
    for (const NameClash& clash : name_clashes(planned->files)) {
        say_error("%s: %s (the other file: %s)", shown(options.files[planned->usable[clash.second]].path).c_str(),
                  clash.reason.c_str(), shown(options.files[planned->usable[clash.first]].path).c_str());
        ok = false;
    }
    return ok;
}

// Every member into the pending archive, each packed once (an entry whose
// file shares another's member adds only its TOVRA.HDR line to *list).
// False after saying why not.
bool write_members(const CreateOptions& options, const std::vector<CheckedInput>& checked, const Planned& plan,
                   PendingFile* archive, std::string* list, size_t* members, uint64_t* packed_total,
                   uint64_t* unpacked_total) {
    const std::string archive_shown = shown(options.archive);
    const char* archive_path = archive_shown.c_str();
    const std::vector<size_t>& usable = plan.usable;
    const std::vector<PlannedFile>& planned = plan.files;
    std::vector<size_t> member_of = shared_members(planned);
    uint64_t total = 0;
    for (size_t k = 0; k < planned.size(); ++k) {
        if (member_of[k] == k) total += checked[usable[k]].identity.size;
    }
    ProgressLine progress(total);
    uint64_t done = 0;
    std::string error;
    for (size_t k = 0; k < planned.size(); ++k) {
        const InputFile& file = options.files[usable[k]];
        *list += file.directory + " " + file.name + "\r\n";
        if (member_of[k] != k) continue;  // installs from an earlier entry's member
        progress.update(done, file.name);
        uint64_t packed = 0;
        Failed failed = write_member(
            archive, file, checked[usable[k]], options.level,
            [&](uint64_t part) { progress.update(done + part, file.name); }, &packed, &error);
        if (failed != Failed::NOTHING) {
            progress.finish();
            if (failed == Failed::INPUT) {
                say_error("%s: cannot read: %s", shown(file.path).c_str(), error.c_str());
            } else {
                say_error("%s: cannot write: %s", archive_path, error.c_str());
            }
            say_error("%s: not written", archive_path);
            return false;
        }
        const uint64_t size = checked[usable[k]].identity.size;
        if (verbose()) {
            progress.finish();
            printf("%-20s %12s -> %12s  %s\n", shown(file.name).c_str(), with_commas(size).c_str(),
                   with_commas(packed).c_str(), saved_percent(packed, size).c_str());
        }
        done += size;
        *unpacked_total += size;
        *packed_total += packed;
        ++*members;
    }
    progress.update(total, "");
    progress.finish();
    return true;
}

// Writing: both files pending until both are complete, then put in place
// together.
int write_outputs(const CreateOptions& options, const std::vector<CheckedInput>& checked, const Planned& plan) {
    const std::string archive_shown = shown(options.archive);
    const char* archive_path = archive_shown.c_str();
    install_cleanup_handlers();
    PendingFile archive, hdr;
    std::string error;
    if (!archive.open(options.archive, &error)) {
        say_error("%s: cannot write: %s", archive_path, error.c_str());
        say_error("%s: not written", archive_path);
        return EXIT_FAILED;
    }
    if (!options.hdr.empty() && !hdr.open(options.hdr, &error)) {
        say_error("%s: cannot write: %s", shown(options.hdr).c_str(), error.c_str());
        say_error("%s: not written", shown(options.archive).c_str());
        return EXIT_FAILED;
    }
    test_hook("create-opened");

    std::string list;
    uint64_t packed_total = 0, unpacked_total = 0;
    size_t members = 0;
    if (!write_members(options, checked, plan, &archive, &list, &members, &packed_total, &unpacked_total)) {
        return EXIT_FAILED;
    }

    std::vector<uint8_t> end;
    append_end(&end);
    // No DOS file system holds a file of 4 GiB or more.
    if (archive.size() + end.size() > UINT32_MAX) {
        say_error("%s: cannot write: the archive would be 4 GiB or more, beyond any DOS disk", archive_path);
        say_error("%s: not written", archive_path);
        return EXIT_FAILED;
    }
    std::vector<PendingFile*> pending = {&archive};
    bool ok = archive.write(end.data(), end.size(), &error);
    if (ok) test_hook("create-written");
    ok = ok && archive.finish(&error);
    std::string failed = options.archive;
    if (ok && !options.hdr.empty()) {
        pending.push_back(&hdr);
        failed = options.hdr;
        ok = hdr.write(list.data(), list.size(), &error) && hdr.finish(&error);
    }
    if (ok) test_hook("create-finished");
    if (ok) ok = commit_all(pending.data(), pending.size(), &failed, &error);
    if (!ok) {
        say_error("%s: cannot write: %s", shown(failed).c_str(), error.c_str());
        say_error("%s: not written", archive_path);
        return EXIT_FAILED;
    }
    if (!quiet()) {
        printf("%s: %zu member%s, %s bytes packed into %s\n", archive_path, members, members == 1 ? "" : "s",
               with_commas(unpacked_total).c_str(), with_commas(packed_total).c_str());
    }
    return EXIT_OK;
}

}  // namespace

// check inputs -> plan the members -> write -> commit. Every rule is
// checked before anything is written, and every problem reported in one run.
int run_create(const CreateOptions& options) {
    std::set<std::string> bad_directories;
    bool ok = check_directories(options, &bad_directories);
    if (!options.hdr.empty() && same_file(options.hdr, options.archive)) {
        say_error("--hdr %s: names the archive itself", shown(options.hdr).c_str());
        ok = false;
    }
    if (!check_outputs(options)) ok = false;
    std::vector<CheckedInput> checked;
    std::vector<std::string> warnings;
    if (!check_inputs(options, bad_directories, &checked, &warnings)) ok = false;
    Planned planned;
    if (!plan_members(options, checked, bad_directories, &planned)) ok = false;
    // A run that fails reports its problems alone.
    if (!ok) {
        say_error("%s: not written", shown(options.archive).c_str());
        return EXIT_FAILED;
    }
    for (const std::string& warning : warnings) say_warning("%s", warning.c_str());
    return write_outputs(options, checked, planned);
}

namespace {

// Returns -1 when the options are understood, else the exit status.
int parse_create(Arguments args, CreateOptions* options) {
    std::string directory = DEFAULT_DIRECTORY;
    bool hdr_given = false;
    bool is_option;
    std::string arg;
    while (args.take(&arg, &is_option)) {
        if (!is_option) {
            if (arg.empty()) return usage_error("create: an empty file name");
            if (options->archive.empty()) {
                options->archive = arg;
            } else {
                options->files.push_back(InputFile{arg, base_name(arg), directory});
            }
        } else if (arg.size() == 2 && arg[1] >= '0' && arg[1] <= '9') {
            options->level = arg[1] - '0';
        } else if (arg == "--force") {
            options->force = true;
        } else if (arg == "--dir" || arg == "--hdr") {
            std::string value;
            if (!args.value(&value)) return usage_error("create: %s needs an argument", arg.c_str());
            if (arg == "--dir") {
                // "\APP" and "\APP\" alike, as disk reads --target.
                value = as_directory_word(value);
                directory = value;
                options->directories.push_back(value);
            } else if (hdr_given) {
                return usage_error("create: --hdr given twice");
            } else if (value.empty()) {
                return usage_error("create: --hdr needs a file name");
            } else {
                hdr_given = true;
                options->hdr = value;
            }
        } else if (arg == "--help") {
            print_help();
            return EXIT_OK;
        } else {
            return usage_error("create: unknown option '%s'", arg.c_str());
        }
    }
    if (options->archive.empty()) return usage_error("create: an archive and at least one file are needed");
    if (options->files.empty()) return usage_error("create: at least one file is needed after the archive");
    return -1;
}

}  // namespace

int create_command(Arguments args) {
    CreateOptions options;
    int status = parse_create(std::move(args), &options);
    return status >= 0 ? status : run_create(options);
}

}  // namespace packer
