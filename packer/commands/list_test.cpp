// tovrapak list and tovrapak test: an archive's members shown, and decoded
// and checked with the installer's own decoder.
#include "format/archive.h"
#include "format/lists.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/commands/commands.h"
#include "packer/host_files.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace packer {

namespace {

// The archive operands, and for test an optional --hdr (null `hdr`: none),
// which pairs with one archive only. Returns -1 when they are understood,
// else the exit status.
int parse_archives(const char* command, Arguments args, std::vector<std::string>* archives, std::string* hdr) {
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
        if (is_option) return usage_error("%s: unknown option '%s'", command, shown(arg).c_str());
        if (arg.empty()) return usage_error("%s: an empty file name", command);
        archives->push_back(arg);
    }
    if (archives->empty()) return usage_error("%s: at least one archive is needed", command);
    if (hdr_given && archives->size() != 1) {
        return usage_error("%s: --hdr goes with exactly one archive, not %zu", command, archives->size());
    }
    return -1;
}

const char* method_name(uint16_t method) {
    return method == METHOD_STORED ? "stored" : method == METHOD_COMPRESSED ? "packed" : "unknown";
}

// Said when the archive is no longer what was opened: its damage may be no
// more than that.
bool report_if_changed(const ReadFile& file, const std::string& path) {
    if (!file.changed()) return false;
    say_error("%s: the archive changed while it was read", shown(path).c_str());
    return true;
}

std::string members_text(size_t count) {
    return with_commas(count) + (count == 1 ? " member" : " members");
}

// The sums of what was listed.
struct Totals {
    size_t members = 0;
    uint64_t packed = 0;
    uint64_t unpacked = 0;
};

void print_total_line(const std::string& what, const Totals& totals) {
    printf("%-28s %13s %13s %7s\n", what.c_str(), with_commas(totals.packed).c_str(),
           with_commas(totals.unpacked).c_str(), saved_percent(totals.packed, totals.unpacked).c_str());
}

// One archive's table: a heading, a row per member and its total (quiet:
// the rows alone, as gzip -lq). Adds what it listed to *all, and counts
// the archive in *listed once its table is printed.
int list_one(const std::string& path, bool named, Totals* all, size_t* listed) {
    ReadFile file;
    if (!load_archive(path, &file)) return EXIT_FAILED;
    ArchiveView archive(file.fd(), file.size());
    ArchiveListing listing = read_listing(archive);
    if (report_if_changed(file, path)) return EXIT_FAILED;
    if (report_if_not_an_archive(listing, path)) return EXIT_FAILED;
    ++*listed;
    if (named && !quiet()) printf("%s%s:\n", *listed == 1 ? "" : "\n", shown(path).c_str());
    if (!quiet()) {
        printf("%-20s %-7s %13s %13s %7s %5s%s\n", "name", "method", "packed", "unpacked", "saved", "crc",
               verbose() ? "       offset" : "");
    }
    Totals totals;
    for (const MemberInfo& m : listing.members) {
        printf("%-20s %-7s %13s %13s %7s  %04X", shown(m.name).c_str(), method_name(m.method),
               with_commas(m.packed_size).c_str(), with_commas(m.unpacked_size).c_str(),
               saved_percent(m.packed_size, m.unpacked_size).c_str(), m.data_crc);
        if (verbose()) printf(" %12s", with_commas(m.data_offset).c_str());
        printf("\n");
        totals.packed += m.packed_size;
        totals.unpacked += m.unpacked_size;
    }
    totals.members = listing.members.size();
    if (!quiet()) print_total_line(members_text(totals.members), totals);
    all->members += totals.members;
    all->packed += totals.packed;
    all->unpacked += totals.unpacked;
    if (!listing.error.empty()) {
        say_error("%s: damaged archive: %s", shown(path).c_str(), shown(listing.error).c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// Several archives as gzip -l lists several files: each in turn, a problem
// with one reported and the run going on, then the sum of all that were
// listed. The exit status is the worst.
int run_list(const std::vector<std::string>& paths) {
    int status = EXIT_OK;
    Totals all;
    size_t listed = 0;
    for (const std::string& path : paths) status = std::max(status, list_one(path, paths.size() > 1, &all, &listed));
    if (paths.size() > 1 && !quiet()) {
        printf("\n");
        print_total_line(with_commas(listed) + (listed == 1 ? " archive, " : " archives, ") + members_text(all.members),
                         all);
    }
    return status;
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

// One archive tested: a line per member when verbose(), the archive's
// summary unless quiet(), every problem on standard error.
int test_one(const std::string& path, const std::string& hdr) {
    ReadFile file;
    if (!load_archive(path, &file)) return EXIT_FAILED;
    ArchiveView archive(file.fd(), file.size());
    ArchiveListing listing = read_listing(archive);
    if (!file.changed() && report_if_not_an_archive(listing, path)) return EXIT_FAILED;
    const std::string path_shown = shown(path);
    test_hook("test-listed");
    int status = EXIT_OK;
    size_t bad = 0;
    for (const MemberInfo& m : listing.members) {
        std::string problem = shown(test_member(archive, m));
        if (problem.empty()) {
            if (verbose()) printf("%-20s ok\n", shown(m.name).c_str());
        } else if (file.changed()) {
            break;
        } else {
            if (verbose()) printf("%-20s BAD: %s\n", shown(m.name).c_str(), problem.c_str());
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
    if (quiet()) return status;
    if (status == EXIT_OK) {
        printf("%s: %s ok\n", path_shown.c_str(), members_text(listing.members.size()).c_str());
    } else {
        printf("%s: %s of %zu member%s bad%s%s\n", path_shown.c_str(), with_commas(bad).c_str(), listing.members.size(),
               listing.members.size() == 1 ? "" : "s", listing.error.empty() ? "" : ", archive damaged",
               mismatches == 0 ? "" : ", list and archive do not match");
    }
    return status;
}

// Several archives as gzip -t tests several files: each in turn, the run
// going on after a bad one; the exit status is the worst.
int run_test(const std::vector<std::string>& paths, const std::string& hdr) {
    int status = EXIT_OK;
    for (const std::string& path : paths) status = std::max(status, test_one(path, hdr));
    return status;
}

}  // namespace

bool report_if_not_an_archive(const ArchiveListing& listing, const std::string& path) {
    if (!listing.members.empty() || listing.complete) return false;
    say_error("%s: not an archive", shown(path).c_str());
    return true;
}

int list_command(Arguments args) {
    std::vector<std::string> archives;
    int status = parse_archives("list", std::move(args), &archives, nullptr);
    return status >= 0 ? status : run_list(archives);
}

int test_command(Arguments args) {
    std::vector<std::string> archives;
    std::string hdr;
    int status = parse_archives("test", std::move(args), &archives, &hdr);
    return status >= 0 ? status : run_test(archives, hdr);
}

}  // namespace packer
