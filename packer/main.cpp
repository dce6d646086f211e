// tovrapak: makes TOVRA archives, lists, tests and extracts them.
//
//   tovrapak create [options] ARCHIVE FILE...
//   tovrapak list ARCHIVE
//   tovrapak test ARCHIVE
//   tovrapak extract [--force] [--hdr TOVRA.HDR] ARCHIVE [DIR]
//
// Exit status 0 on success, 1 when something was refused or failed, 2 for a
// command line that cannot be understood. Errors go to standard error, one
// line each, naming the file.
#include "encoder/encoder.h"
#include "format/archive.h"
#include "installer/archive.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/commands/commands.h"
#include "packer/diskset/disk.h"
#include "packer/host_files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace packer {

const char* const PROGRAM = "tovrapak";

namespace {

const char* const VERSION = "1.1";

void say(const char* kind, const char* format, va_list arguments) {
    fflush(stdout);
    fprintf(stderr, "%s: %s", PROGRAM, kind);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    fflush(stderr);
}

}  // namespace

void say_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say("", format, arguments);
    va_end(arguments);
}

void say_warning(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say("warning: ", format, arguments);
    va_end(arguments);
}

std::string shown(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F) {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

bool load_archive(const std::string& path, ReadFile* archive) {
    std::string error;
    if (!archive->open(path, &error)) {
        say_error("%s: cannot read: %s", shown(path).c_str(), error.c_str());
        return false;
    }
    // The installer's own reader, which the packer reads through, counts
    // offsets in 32 bits.
    if (archive->size() > UINT32_MAX) {
        say_error("%s: cannot read: larger than 4 GiB", shown(path).c_str());
        return false;
    }
    return true;
}

}  // namespace packer

namespace {

using namespace packer;

// ===========================================================================
// The command line
// ===========================================================================

void help() {
    printf("usage: %s create [options] ARCHIVE FILE...\n"
           "       %s list ARCHIVE\n"
           "       %s test [--hdr TOVRA.HDR] ARCHIVE\n"
           "       %s extract [--force] [--hdr TOVRA.HDR] ARCHIVE [DIR]\n",
           PROGRAM, PROGRAM, PROGRAM, PROGRAM);
    printf(DISK_USAGE, PROGRAM, PROGRAM);
    printf("       %s --help | --version\n"
           "\n"
           "create    writes ARCHIVE with one member per FILE, named by the file's base\n"
           "          name, in the order given; each member is compressed, or stored\n"
           "          when compressing would not make it smaller\n"
           "list      one line per member: name, method, sizes, ratio and CRC\n"
           "test      decodes every member with the installer's own decoder and checks\n"
           "          both CRCs; with --hdr, also that every entry of that TOVRA.HDR\n"
           "          names a member and every member is named by an entry\n"
           "extract   writes every member into DIR (default: the current folder),\n"
           "          decoded and checked as by test, and says what it wrote\n"
           "\n"
           "options of create:\n"
           "  -0          store every member\n"
           "  -1 .. -9    compress faster (-1) or smaller (-9); default -%d\n"
           "  --dir DIR   install the files that follow into DIR: a DOS directory word\n"
           "              that begins and ends with a backslash, such as \\APP\\DOC\\\n"
           "              (default \\); every part between is an 8.3 name, and no\n"
           "              drive letter or colon\n"
           "  --hdr FILE  also write the matching TOVRA.HDR to FILE, one line\n"
           "              \"DIR NAME\" per file with CR LF ends\n"
           "  --force     replace an existing ARCHIVE that is not an archive of this\n"
           "              format, or an existing --hdr FILE whose entries name other\n"
           "              members than the archive being replaced holds\n"
           "  --          what follows is a file, even if it begins with '-'\n"
           "\n"
           "options of extract:\n"
           "  --force     replace existing files (without it an existing file is left\n"
           "              alone and reported)\n"
           "  --hdr FILE  write each file into the folder below DIR that its TOVRA.HDR\n"
           "              entry names, creating folders as needed, and only what the\n"
           "              list installs\n"
           "\n"
           "create refuses, writing nothing, every archive TOVRA would get wrong:\n"
           "  - a name DOS cannot create: a character DOS forbids (\"*+,/:;<=>?[\\]|,\n"
           "    blank, control characters), a byte beyond printable ASCII, more than\n"
           "    one dot, a leading or trailing dot, no name before the dot, or the\n"
           "    name of a DOS device (CON, PRN, AUX, NUL, COM1-4, LPT1-3, CLOCK$)\n"
           "    with or without an extension\n"
           "  - a name longer than 63 characters, or with drive, directory and name\n"
           "    together longer than 79\n"
           "  - two files of one directory that get the same name on the drive once\n"
           "    upper-cased and cut to 8.3 (Readme.txt and README.TXT), or a file\n"
           "    whose name another file's directory needs (a file APP in \\ and a\n"
           "    file in \\APP\\)\n"
           "  - one member name with different contents (TOVRA takes the first member\n"
           "    of a name); the same name with the same bytes in several directories\n"
           "    is one member, installed into each\n"
           "  - an input that is not a regular file (a folder, a FIFO, a device), or\n"
           "    larger than 4 GiB\n"
           "  - --hdr naming the archive or an input, or the archive naming an input\n"
           "A name that is valid but not 8.3 gets a warning saying the name it will\n"
           "have (verylongname.text installs as VERYLONG.TEX). The archive and\n"
           "TOVRA.HDR are written to temporary files and put in place together once\n"
           "both are complete; a failure or an interrupt leaves the old files as\n"
           "they were. A replaced file keeps its permission bits. An existing ARCHIVE\n"
           "or --hdr FILE that is not a regular file (or a link to one, which is\n"
           "replaced itself) is never replaced.\n"
           "\n"
           "extract refuses a member or entry whose name holds a path separator, a\n"
           "drive, '..' or a control character, and never writes outside DIR nor\n"
           "through a symbolic link. A member that fails its CRC is reported and\n"
           "nothing of it is left.\n"
           "\n",
           PROGRAM, LEVEL_DEFAULT);
    printf("%s\n", DISK_HELP);
    printf("Options may stand anywhere among the operands, as --opt VALUE or\n"
           "--opt=VALUE. Every message on standard error is one line that begins\n"
           "with \"%s: \" and names the file.\n"
           "\n"
           "exit status: 0 done, 1 something refused or failed (every problem is\n"
           "reported), 2 the command line could not be understood (an unknown\n"
           "command or option, a missing argument)\n",
           PROGRAM);
}

// A command line that cannot be understood: one line, and where to look.
int usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int usage_error(const char* format, ...) {
    fflush(stdout);
    fprintf(stderr, "%s: ", PROGRAM);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fprintf(stderr, " (see '%s --help')\n", PROGRAM);
    return EXIT_USAGE;
}

// Walks the arguments of one command: options (with their values, given as
// "--opt VALUE" or "--opt=VALUE") and operands, "--" ending the options.
class Arguments {
public:
    Arguments(int argc, char** argv, int first) : argc_(argc), argv_(argv), next_(first) {}
    bool done() const { return next_ >= argc_; }
    // Takes the next argument into *arg; false when none is left (a "--"
    // at the very end leaves none). *is_option tells whether it is to be
    // read as an option.
    bool take(std::string* arg, bool* is_option) {
        if (done()) return false;
        *arg = argv_[next_++];
        if (!options_ended_ && *arg == "--") {
            options_ended_ = true;
            if (done()) return false;
            *arg = argv_[next_++];
        }
        *is_option = !options_ended_ && arg->size() > 1 && (*arg)[0] == '-';
        value_.clear();
        has_inline_value_ = false;
        size_t equals = arg->find('=');
        if (*is_option && arg->compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value_ = arg->substr(equals + 1);
            has_inline_value_ = true;
            arg->resize(equals);
        }
        return true;
    }
    // The value of the option just taken; false when there is none.
    bool value(std::string* value) {
        if (has_inline_value_) {
            *value = value_;
            return true;
        }
        if (done()) return false;
        *value = argv_[next_++];
        return true;
    }

private:
    int argc_;
    char** argv_;
    int next_;
    bool options_ended_ = false;
    bool has_inline_value_ = false;
    std::string value_;
};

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
            help();
            return EXIT_OK;
        } else {
            return usage_error("create: unknown option '%s'", arg.c_str());
        }
    }
    if (options->archive.empty()) return usage_error("create: an archive and at least one file are needed");
    if (options->files.empty()) return usage_error("create: at least one file is needed after the archive");
    return -1;
}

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
        } else if (arg == "--help") {
            help();
            return EXIT_OK;
        } else {
            return usage_error("extract: unknown option '%s'", arg.c_str());
        }
    }
    if (operands.empty()) return usage_error("extract: an archive is needed");
    if (operands.size() > 2)
        return usage_error("extract: one archive and at most one folder, not '%s'", operands[2].c_str());
    options->archive = operands[0];
    if (operands.size() == 2) options->folder = operands[1];
    return -1;
}

// One archive operand, and for test an optional --hdr (null `hdr`: none).
int parse_one_archive(const char* command, Arguments args, std::string* archive, std::string* hdr) {
    std::vector<std::string> operands;
    bool is_option;
    std::string arg;
    bool hdr_given = false;
    while (args.take(&arg, &is_option)) {
        if (arg == "--help" && is_option) {
            help();
            return EXIT_OK;
        }
        if (is_option && arg == "--hdr" && hdr != nullptr) {
            if (hdr_given) return usage_error("%s: --hdr given twice", command);
            if (!args.value(hdr) || hdr->empty()) return usage_error("%s: --hdr needs an argument", command);
            hdr_given = true;
            continue;
        }
        if (is_option) return usage_error("%s: unknown option '%s'", command, arg.c_str());
        if (arg.empty()) return usage_error("%s: an empty file name", command);
        operands.push_back(arg);
    }
    if (operands.size() != 1) return usage_error("%s: exactly one archive is needed", command);
    *archive = operands[0];
    return -1;
}

// ===========================================================================
// list and test
// ===========================================================================

const char* method_name(uint16_t method) {
    return method == METHOD_STORED ? "stored" : method == METHOD_COMPRESSED ? "packed" : "unknown";
}

std::string ratio(uint64_t packed, uint64_t unpacked) {
    if (unpacked == 0) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(unpacked));
    return text;
}

// Said when the archive is no longer what was opened: its damage may be no
// more than that.
bool report_if_changed(const ReadFile& file, const std::string& path) {
    if (!file.changed()) return false;
    say_error("%s: the archive changed while it was read", shown(path).c_str());
    return true;
}

int run_list(const std::string& path) {
    ReadFile file;
    if (!load_archive(path, &file)) return EXIT_FAILED;
    ArchiveView archive(file.fd(), file.size());
    ArchiveListing listing = read_listing(archive);
    if (report_if_changed(file, path)) return EXIT_FAILED;
    printf("%-20s %-7s %10s %10s %7s %5s\n", "name", "method", "packed", "unpacked", "ratio", "crc");
    uint64_t packed = 0, unpacked = 0;
    for (const MemberInfo& m : listing.members) {
        printf("%-20s %-7s %10lu %10lu %7s  %04X\n", shown(m.name).c_str(), method_name(m.method),
               static_cast<unsigned long>(m.packed_size), static_cast<unsigned long>(m.unpacked_size),
               ratio(m.packed_size, m.unpacked_size).c_str(), m.data_crc);
        packed += m.packed_size;
        unpacked += m.unpacked_size;
    }
    char members[32];
    snprintf(members, sizeof members, "%zu member%s", listing.members.size(), listing.members.size() == 1 ? "" : "s");
    printf("%-28s %10llu %10llu %7s\n", members, static_cast<unsigned long long>(packed),
           static_cast<unsigned long long>(unpacked), ratio(packed, unpacked).c_str());
    if (!listing.error.empty()) {
        say_error("%s: damaged archive: %s", shown(path).c_str(), shown(listing.error).c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// The pair check of test --hdr: every entry of the list names a member of
// the archive, and every member is named by an entry. Returns how many
// mismatches it reported.
size_t check_pair(const std::string& hdr, const std::string& path, const ArchiveListing& listing) {
    std::string text, error;
    if (!read_small_file(hdr, LIST_FILE_MAX, &text, &error)) {
        say_error("%s: cannot read: %s", shown(hdr).c_str(), error.c_str());
        return 1;
    }
    std::vector<std::string> members;
    for (const MemberInfo& m : listing.members) members.push_back(m.name);
    std::vector<PairMismatch> mismatches = pair_mismatches(read_list_entries(text), members);
    for (const PairMismatch& mismatch : mismatches) {
        if (mismatch.member_missing) {
            say_error("%s: entry %zu: no member '%s' in %s", shown(hdr).c_str(), mismatch.entry,
                      shown(mismatch.name).c_str(), shown(path).c_str());
        } else {
            say_error("%s: member '%s': no entry of %s names it", shown(path).c_str(), shown(mismatch.name).c_str(),
                      shown(hdr).c_str());
        }
    }
    return mismatches.size();
}

int run_test(const std::string& path, const std::string& hdr) {
    ReadFile file;
    if (!load_archive(path, &file)) return EXIT_FAILED;
    ArchiveView archive(file.fd(), file.size());
    ArchiveListing listing = read_listing(archive);
    const std::string path_shown = shown(path);
    test_hook("test-listed");
    int status = EXIT_OK;
    size_t bad = 0;
    for (const MemberInfo& m : listing.members) {
        std::string problem = shown(test_member(archive, m));
        if (problem.empty()) {
            printf("%-20s ok\n", shown(m.name).c_str());
        } else if (file.changed()) {
            break;
        } else {
            printf("%-20s BAD: %s\n", shown(m.name).c_str(), problem.c_str());
            say_error("%s: member '%s' is bad: %s", path_shown.c_str(), shown(m.name).c_str(), problem.c_str());
            status = EXIT_FAILED;
            ++bad;
        }
    }
    if (report_if_changed(file, path)) return EXIT_FAILED;
    if (!listing.error.empty()) {
        say_error("%s: damaged archive: %s", path_shown.c_str(), shown(listing.error).c_str());
        status = EXIT_FAILED;
    }
    size_t mismatches = hdr.empty() ? 0 : check_pair(hdr, path, listing);
    if (mismatches != 0) status = EXIT_FAILED;
    if (status == EXIT_OK) {
        printf("%s: %zu member%s ok\n", path_shown.c_str(), listing.members.size(),
               listing.members.size() == 1 ? "" : "s");
    } else {
        printf("%s: %zu of %zu member%s bad%s%s\n", path_shown.c_str(), bad, listing.members.size(),
               listing.members.size() == 1 ? "" : "s", listing.error.empty() ? "" : ", archive damaged",
               mismatches == 0 ? "" : ", list and archive do not match");
    }
    return status;
}

int run(int argc, char** argv) {
    if (argc < 2) return usage_error("a command is needed: create, list, test, extract, disk or verify");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        help();
        return EXIT_OK;
    }
    if (command == "--version") {
        printf("%s %s\n", PROGRAM, VERSION);
        return EXIT_OK;
    }
    Arguments args(argc, argv, 2);
    int status;
    if (command == "create") {
        CreateOptions options;
        status = parse_create(args, &options);
        return status >= 0 ? status : run_create(options);
    }
    if (command == "extract") {
        ExtractOptions options;
        status = parse_extract(args, &options);
        return status >= 0 ? status : run_extract(options);
    }
    if (command == "disk") return disk_command(argc, argv, built_in_programs());
    if (command == "verify") return verify_command(argc, argv);
    if (command == "list" || command == "test") {
        std::string archive, hdr;
        status = parse_one_archive(command.c_str(), args, &archive, command == "test" ? &hdr : nullptr);
        if (status >= 0) return status;
        return command == "list" ? run_list(archive) : run_test(archive, hdr);
    }
    return usage_error("unknown command '%s'", command.c_str());
}

// No exception leaves a command: running out of memory, or anything else
// thrown, is a message and exit status 1 like any other failure.
int run_guarded(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        say_error("out of memory");
    } catch (const std::exception& error) {
        say_error("%s", error.what());
    } catch (...) {
        say_error("an unexpected error");
    }
    return EXIT_FAILED;
}

#ifdef TOVRAPAK_STEP_HOOK
// The test build: at every step `disk` reports, the shell command in
// TOVRAPAK_HOOK runs with the step's name as $1 and this process's id as
// $2, and the step goes on once it has ended.
void run_hook(const char* step) {
    const char* command = getenv("TOVRAPAK_HOOK");
    if (command == nullptr) return;
    std::string pid = std::to_string(getpid());
    char* args[] = {const_cast<char*>("/bin/sh"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(command),
                    const_cast<char*>("hook"),
                    const_cast<char*>(step),
                    const_cast<char*>(pid.c_str()),
                    nullptr};
    pid_t child;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, args, environ) != 0) return;
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef TOVRAPAK_STEP_HOOK
    packer::set_step_hook(run_hook);
#endif
    int status = run_guarded(argc, argv);
    // A write error on standard output (a full disk, a closed pipe) is a
    // failure too.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: standard output: %s\n", PROGRAM, strerror(errno));
        if (status == EXIT_OK) status = EXIT_FAILED;
    }
    return status;
}
