// tovrapak: makes TOVRA archives, lists them and tests them.
//
//   tovrapak create [options] ARCHIVE FILE...
//   tovrapak list ARCHIVE
//   tovrapak test ARCHIVE
//
// Exit status 0 on success, 1 when something failed, 2 for a command line
// that cannot be understood. Errors go to standard error, naming the file.
#include "installer/archive.h"
#include "packer/archive_io.h"
#include "packer/disk.h"
#include "packer/encoder.h"
#include "packer/names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using packer::MemberData;
using packer::MemberInfo;

enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
};

// Inputs at least this large in total get a progress bar (on a terminal).
enum : uint64_t { PROGRESS_THRESHOLD = 1u << 20 };

const char* program = "tovrapak";

void usage(FILE* to) {
    fprintf(to,
            "usage: %s create [options] ARCHIVE FILE...\n"
            "       %s list ARCHIVE\n"
            "       %s test ARCHIVE\n",
            program, program, program);
    fprintf(to, packer::DISK_USAGE, program, program);
    fprintf(to,
            "\n"
            "create   writes ARCHIVE with one member per FILE, named by its base name,\n"
            "         in the order given; each member is compressed, or stored when\n"
            "         compressing would not make it smaller\n"
            "list     one line per member: name, method, sizes, ratio and CRC\n"
            "test     decodes every member with the installer's decoder and checks\n"
            "         its CRCs\n"
            "\n"
            "options of create:\n"
            "  -0          store every member\n"
            "  -1 .. -9    compress faster (-1) or smaller (-9); default -%d\n"
            "  --dir DIR   install the files that follow into DIR, a DOS directory\n"
            "              word ending in a backslash such as \\APP\\ (default \\)\n"
            "  --hdr FILE  also write the matching TOVRA.HDR to FILE\n"
            "  --help      this text\n"
            "\n",
            packer::LEVEL_DEFAULT);
    fputs(packer::DISK_HELP, to);
}

// ===========================================================================
// Files
// ===========================================================================

bool read_file(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *error = strerror(errno);
        return false;
    }
    struct stat info;
    if (fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(f);
        *error = "is a directory";
        return false;
    }
    data->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        data->insert(data->end(), buffer, buffer + n);
    }
    bool ok = !ferror(f);
    if (!ok) *error = strerror(errno);
    fclose(f);
    return ok;
}

// Writes `data` to a temporary file beside `path` and renames it into place,
// so that `path` is either the old file or the whole new one.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == data.size();
    if (!ok) *error = errno != 0 ? strerror(errno) : "short write";
    // mkstemp makes the file private; an archive is an ordinary file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = strerror(errno);
    }
    if (ok && rename(name.data(), path.c_str()) != 0) {
        ok = false;
        *error = strerror(errno);
    }
    if (!ok) unlink(name.data());
    return ok;
}

// ===========================================================================
// Progress bar
// ===========================================================================

class Progress {
public:
    Progress(uint64_t total) : total_(total), shown_(total >= PROGRESS_THRESHOLD && isatty(STDERR_FILENO)) {}
    void update(uint64_t done, const std::string& name) {
        if (!shown_) return;
        enum { WIDTH = 40 };
        int filled = total_ ? static_cast<int>(done * WIDTH / total_) : WIDTH;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(WIDTH, ' ');
        fprintf(stderr, "\r[%s] %3d%% %-20.20s", bar.c_str(), total_ ? static_cast<int>(done * 100 / total_) : 100,
                name.c_str());
        fflush(stderr);
    }
    void finish() {
        if (!shown_) return;
        fprintf(stderr, "\r%*s\r", 70, "");
        fflush(stderr);
    }

private:
    uint64_t total_;
    bool shown_;
};

// ===========================================================================
// create
// ===========================================================================

struct InputFile {
    std::string path;
    std::string name;
    std::string directory;
};

struct CreateOptions {
    int level = packer::LEVEL_DEFAULT;
    std::string archive;
    std::string hdr;
    std::vector<InputFile> files;
};

// Returns EXIT_OK, or EXIT_USAGE after saying what is wrong.
int parse_create(int argc, char** argv, CreateOptions* options) {
    std::string directory = packer::DEFAULT_DIRECTORY;
    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && arg.size() == 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9') {
            options->level = arg[1] - '0';
        } else if (!options_end && (arg == "--dir" || arg == "--hdr")) {
            if (i + 1 >= argc) {
                fprintf(stderr, "%s: %s needs an argument\n", program, arg.c_str());
                return EXIT_USAGE;
            }
            std::string value = argv[++i];
            if (arg == "--hdr") {
                options->hdr = value;
                continue;
            }
            std::string problem = packer::directory_problem(value);
            if (!problem.empty()) {
                fprintf(stderr, "%s: --dir '%s': %s\n", program, value.c_str(), problem.c_str());
                return EXIT_USAGE;
            }
            directory = value;
        } else if (!options_end && arg == "--help") {
            usage(stdout);
            exit(EXIT_OK);
        } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "%s: unknown option '%s'\n", program, arg.c_str());
            usage(stderr);
            return EXIT_USAGE;
        } else if (options->archive.empty()) {
            options->archive = arg;
        } else {
            options->files.push_back(InputFile{arg, packer::base_name(arg), directory});
        }
    }
    if (options->archive.empty() || options->files.empty()) {
        fprintf(stderr, "%s create: an archive and at least one file are needed\n", program);
        usage(stderr);
        return EXIT_USAGE;
    }
    return EXIT_OK;
}

int run_create(const CreateOptions& options) {
    int status = EXIT_OK;

    // Every name is checked and every file read before anything is written,
    // so that all problems are reported in one run.
    std::map<std::string, std::string> first_path_of_name;
    std::vector<std::vector<uint8_t>> contents(options.files.size());
    uint64_t total = 0;
    for (size_t i = 0; i < options.files.size(); ++i) {
        const InputFile& file = options.files[i];
        std::string problem = packer::name_problem(file.name, file.directory);
        if (!problem.empty()) {
            fprintf(stderr, "%s: %s: cannot use the name '%s': %s\n", program, file.path.c_str(), file.name.c_str(),
                    problem.c_str());
            status = EXIT_FAILED;
            continue;
        }
        if (!packer::is_dos_short_name(file.name)) {
            fprintf(stderr, "%s: warning: %s: '%s' is not a DOS 8.3 name\n", program, file.path.c_str(),
                    file.name.c_str());
        }
        auto [seen, fresh] = first_path_of_name.emplace(file.name, file.path);
        if (!fresh) {
            fprintf(stderr, "%s: warning: %s: the name '%s' is already taken by %s; TOVRA installs only the first\n",
                    program, file.path.c_str(), file.name.c_str(), seen->second.c_str());
        }
        std::string error;
        if (!read_file(file.path, &contents[i], &error)) {
            fprintf(stderr, "%s: %s: cannot read: %s\n", program, file.path.c_str(), error.c_str());
            status = EXIT_FAILED;
            continue;
        }
        if (contents[i].size() > UINT32_MAX) {
            fprintf(stderr, "%s: %s: too large for an archive member (4 GiB at most)\n", program, file.path.c_str());
            status = EXIT_FAILED;
            continue;
        }
        total += contents[i].size();
    }
    if (status != EXIT_OK) {
        fprintf(stderr, "%s: %s: not written\n", program, options.archive.c_str());
        return status;
    }

    std::vector<uint8_t> archive;
    std::string hdr;
    Progress progress(total);
    uint64_t done = 0, packed_total = 0;
    for (size_t i = 0; i < options.files.size(); ++i) {
        const InputFile& file = options.files[i];
        progress.update(done, file.name);
        MemberData member = packer::pack_member(file.name, contents[i].data(), contents[i].size(), options.level,
                                                [&](size_t part) { progress.update(done + part, file.name); });
        packer::append_member(&archive, member);
        hdr += file.directory + " " + file.name + "\r\n";
        done += contents[i].size();
        packed_total += member.packed.size();
        std::vector<uint8_t>().swap(contents[i]);
    }
    packer::append_end(&archive);
    progress.update(total, "");
    progress.finish();

    std::string error;
    if (!write_file_atomically(options.archive, archive, &error)) {
        fprintf(stderr, "%s: %s: cannot write: %s\n", program, options.archive.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    if (!options.hdr.empty() &&
        !write_file_atomically(options.hdr, std::vector<uint8_t>(hdr.begin(), hdr.end()), &error)) {
        fprintf(stderr, "%s: %s: cannot write: %s\n", program, options.hdr.c_str(), error.c_str());
        return EXIT_FAILED;
    }
    printf("%s: %zu member%s, %llu bytes packed into %llu\n", options.archive.c_str(), options.files.size(),
           options.files.size() == 1 ? "" : "s", static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(packed_total));
    return EXIT_OK;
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

bool load_archive(const std::string& path, std::vector<uint8_t>* archive) {
    std::string error;
    if (!read_file(path, archive, &error)) {
        fprintf(stderr, "%s: %s: cannot read: %s\n", program, path.c_str(), error.c_str());
        return false;
    }
    return true;
}

int run_list(const std::string& path) {
    std::vector<uint8_t> archive;
    if (!load_archive(path, &archive)) return EXIT_FAILED;
    packer::ArchiveListing listing = packer::read_listing(archive);
    printf("%-20s %-7s %10s %10s %7s %5s\n", "name", "method", "packed", "unpacked", "ratio", "crc");
    uint64_t packed = 0, unpacked = 0;
    for (const MemberInfo& m : listing.members) {
        printf("%-20s %-7s %10lu %10lu %7s  %04X\n", m.name.c_str(), method_name(m.method),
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
        fprintf(stderr, "%s: %s: damaged archive: %s\n", program, path.c_str(), listing.error.c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int run_test(const std::string& path) {
    std::vector<uint8_t> archive;
    if (!load_archive(path, &archive)) return EXIT_FAILED;
    packer::ArchiveListing listing = packer::read_listing(archive);
    int status = EXIT_OK;
    size_t bad = 0;
    for (const MemberInfo& m : listing.members) {
        std::string problem = packer::test_member(archive, m);
        if (problem.empty()) {
            printf("%-20s ok\n", m.name.c_str());
        } else {
            printf("%-20s BAD: %s\n", m.name.c_str(), problem.c_str());
            fprintf(stderr, "%s: %s: member '%s' is bad: %s\n", program, path.c_str(), m.name.c_str(), problem.c_str());
            status = EXIT_FAILED;
            ++bad;
        }
    }
    if (!listing.error.empty()) {
        fprintf(stderr, "%s: %s: damaged archive: %s\n", program, path.c_str(), listing.error.c_str());
        status = EXIT_FAILED;
    }
    if (status == EXIT_OK) {
        printf("%s: %zu member%s ok\n", path.c_str(), listing.members.size(), listing.members.size() == 1 ? "" : "s");
    } else {
        printf("%s: %zu of %zu member%s bad%s\n", path.c_str(), bad, listing.members.size(),
               listing.members.size() == 1 ? "" : "s", listing.error.empty() ? "" : ", archive damaged");
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return EXIT_USAGE;
    }
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        usage(stdout);
        return EXIT_OK;
    }
    if (command == "create") {
        CreateOptions options;
        int status = parse_create(argc, argv, &options);
        return status != EXIT_OK ? status : run_create(options);
    }
    if (command == "disk") return packer::disk_command(argc, argv, packer::built_in_programs());
    if (command == "verify") return packer::verify_command(argc, argv);
    if (command == "list" || command == "test") {
        if (argc == 3 && std::string(argv[2]) == "--help") {
            usage(stdout);
            return EXIT_OK;
        }
        if (argc != 3) {
            fprintf(stderr, "%s %s: exactly one archive is needed\n", program, command.c_str());
            usage(stderr);
            return EXIT_USAGE;
        }
        return command == "list" ? run_list(argv[2]) : run_test(argv[2]);
    }
    fprintf(stderr, "%s: unknown command '%s'\n", program, command.c_str());
    usage(stderr);
    return EXIT_USAGE;
}
