// tovrapak list and tovrapak test: an archive's members shown, and decoded
// and checked with the installer's own decoder.
#include "format/archive.h"
#include "format/lists.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/commands/commands.h"
#include "packer/host_files.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace packer {

namespace {

// One archive operand, and for test an optional --hdr (null `hdr`: none).
int parse_one_archive(const char* command, Arguments args, std::string* archive, std::string* hdr) {
    std::vector<std::string> operands;
    bool is_option;
    std::string arg;
    bool hdr_given = false;
    while (args.take(&arg, &is_option)) {
        if (arg == "--help" && is_option) {
            print_help();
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

}  // namespace

int list_command(Arguments args) {
    std::string archive;
    int status = parse_one_archive("list", std::move(args), &archive, nullptr);
    return status >= 0 ? status : run_list(archive);
}

int test_command(Arguments args) {
    std::string archive, hdr;
    int status = parse_one_archive("test", std::move(args), &archive, &hdr);
    return status >= 0 ? status : run_test(archive, hdr);
}

}  // namespace packer
