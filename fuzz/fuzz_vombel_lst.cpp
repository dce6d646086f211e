// The VOMBEL.LST reader, then the drive report and the listing that work
// from what it read, on a scratch drive C that is also the current drive.
//
// The names read are checked against the list worked out here: text mode
// (carriage returns dropped, Ctrl-Z ends the file), one name per line, a
// line of more than 39 characters passed over, at most 24 names. The report
// must show one row per name, in order, each saying that the directory was
// created, could not be created, or how many files it holds; exactly one new
// folder must exist for each "Creation" row; nothing may appear outside the
// drive's folder and no file may be made.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "directory_utility/utility.h"
#include "harness.h"

namespace {

// Filled once by set_up and only read afterwards. Each input is compared with these two snapshots,
// and the drive is cleaned back to drive_before when it ends.
std::string scratch, drive, outside;
std::set<std::string> drive_before, scratch_before;

// Carries the reader's result out of run_read, whose signature returns nothing. It is reset before
// each run, so a read cut short by an exit cannot show the previous input's true.
bool list_read;

void run_read(void*) {
    list_read = read_directory_list();
}
void run_report(void*) {
    report_drive('C');
}
void run_listing(void*) {
    list_current_drive();
}

// Builds the reference list one character at a time; started tells a last line without a line feed
// from no line at all.
std::vector<std::string> expected_names(const std::string& list) {
    std::vector<std::string> names;
    std::string line;
    bool started = false;
    auto finish = [&]() {
        // The length is tested before the cut at the first NUL: 39 characters pass and 40 do not,
        // while "AB", a NUL and "CD" count as five and give the name "AB". An empty line gives an
        // empty name, which takes one of the 24 places.
        if (line.size() <= 39) names.push_back(std::string(line.c_str()));
        line.clear();
        started = false;
    };
    for (char c : list) {
        if (names.size() == 24) break;
        if (c == '\x1a') break;
        // A dropped carriage return leaves started alone, so a list ending in "A\n\r" holds one
        // name, not two.
        if (c == '\r') continue;
        if (c == '\n') {
            finish();
            continue;
        }
        line += c;
        started = true;
    }
    if (started && names.size() < 24) finish();
    return names;
}

// Builds the tree once per process; the order matters, since the snapshots must come after
// everything else is in place.
void set_up() {
    scratch = make_scratch_folder("vombel-fuzz-lst");
    drive = scratch + "/drive";
    outside = scratch + "/outside";
    for (const char* folder : {"/drive", "/drive/DATA", "/drive/DATA/OLD", "/drive/TRAP", "/outside"}) {
        std::string path = scratch + folder;
        // mkdir makes one level at a time, so parents stand before their children in the list.
        if (mkdir(path.c_str(), 0777) != 0) fuzz_fail("mkdir failed", path);
    }
    write_whole_file(drive + "/DATA/ONE.TXT", "12345", 5);
    write_whole_file(drive + "/FILE.TXT", "a file, not a folder", 20);
    // Link targets are resolved from the link's own folder, hence one ".." for OUT and two for
    // TRAP/GONE. OUT leads to a real folder; GONE dangles because outside stays empty.
    if (symlink("../outside", (drive + "/OUT").c_str()) != 0 ||
        symlink("../../outside/GONE", (drive + "/TRAP/GONE").c_str()) != 0) {
        fuzz_fail("symlink failed");
    }
    setenv("DOS_DRIVE_C", drive.c_str(), 1);
    setenv("DOS_DATE", "2024-03-07", 1);
    if (chdir(drive.c_str()) != 0) fuzz_fail("chdir failed");
    // Created empty before the snapshot so that the list file belongs to drive_before and survives
    // the clean-up after each input.
    write_whole_file(drive + "/VOMBEL.LST", "", 0);
    drive_before = tree_entries(drive);
    scratch_before = tree_entries(scratch);
}

const char* const SEPARATOR = "---------------------+-------------------------------------------------\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    std::string list(reinterpret_cast<const char*>(data), size);
    write_whole_file(drive + "/VOMBEL.LST", data, size);
    std::vector<std::string> names = expected_names(list);
    std::string report;
    // Captures by reference, so report is empty in messages from the reading step and filled in
    // once the report has run.
    auto what = [&]() { return "list: " + printable(list) + "\nreport: " + printable(report); };

    std::string out, err;
    uint8_t status = 0;
    list_read = false;
    capture_begin();
    bool returned = run_catching_exit(run_read, nullptr, &status);
    capture_end(&out, &err);
    FUZZ_CHECK(returned && list_read && out.empty() && err.empty(), what());
    FUZZ_CHECK(directory_list.directory_count == static_cast<int16_t>(names.size()),
               what() + "\nnames read: " + std::to_string(directory_list.directory_count) + ", expected " +
                   std::to_string(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        FUZZ_CHECK(names[i] == directory_list.directory_names[i],
                   what() + "\nname " + std::to_string(i) + ": " + printable(directory_list.directory_names[i]));
    }

    capture_begin();
    returned = run_catching_exit(run_report, nullptr, &status);
    capture_end(&out, &err);
    report = out;
    FUZZ_CHECK(returned && err.empty(), what());
    // The date is the fixed DOS_DATE from set_up, with the year counted from 1900: 2024 shows as
    // 124.
    std::string heading = std::string(SEPARATOR) + " Directory Name      | Report of 03/07/124\n" + SEPARATOR;
    FUZZ_CHECK(out.rfind(heading, 0) == 0, what());
    size_t at = heading.size();
    size_t created = 0;
    for (const std::string& name : names) {
        std::string path = "C:" + name;
        // The path column is padded to 21 characters: "C:DATA" has 6 and gets 15 spaces, while a
        // path of 21 or more gets none.
        std::string row = path + std::string(path.size() < 21 ? 21 - path.size() : 0, ' ') + "| ";
        FUZZ_CHECK(out.compare(at, row.size(), row) == 0, what() + "\nrow for " + printable(name));
        at += row.size();
        size_t end = out.find('\n', at);
        FUZZ_CHECK(end != std::string::npos, what());
        std::string outcome = out.substr(at, end - at);
        // Stepping over the line feed leaves at no greater than the size of out, which compare
        // needs in order not to throw.
        at = end + 1;
        if (outcome == "Creation of a NEW sub-directory") {
            ++created;
        } else if (outcome != "impossible to create this sub-directory") {
            const std::string middle = " file(s) with a total of ", tail = " byte(s)";
            // Both numbers have fixed widths, 4 for the count and 10 for the total, so the whole
            // outcome is 4 + 25 + 10 + 8 = 47 characters.
            FUZZ_CHECK(outcome.size() == 4 + middle.size() + 10 + tail.size() &&
                           outcome.compare(4, middle.size(), middle) == 0 &&
                           outcome.compare(outcome.size() - tail.size(), tail.size(), tail) == 0,
                       what() + "\noutcome " + printable(outcome));
        }
    }
    FUZZ_CHECK(out.compare(at, strlen(SEPARATOR), SEPARATOR) == 0, what());

    capture_begin();
    returned = run_catching_exit(run_listing, nullptr, &status);
    capture_end(&out, &err);
    // The listing must return normally with standard error empty; its own text only serves the
    // failure message.
    FUZZ_CHECK(returned && err.empty(), what() + "\nlisting: " + printable(out));

    FUZZ_CHECK(tree_entries(outside).empty(), what());
    std::set<std::string> drive_now = tree_entries(drive);
    size_t new_folders = 0;
    for (const std::string& entry : drive_before) {
        FUZZ_CHECK(drive_now.count(entry) != 0, what() + "\nlost " + entry);
    }
    for (const std::string& entry : drive_now) {
        if (drive_before.count(entry) != 0 || entry == "VOMBEL.LST") continue;
        // tree_entries ends a folder with "/" and a link with "@", so a new plain file or a new
        // link fails here.
        FUZZ_CHECK(entry.back() == '/', what() + "\nmade " + entry);
        ++new_folders;
    }
    FUZZ_CHECK(new_folders == created,
               what() + "\nfolders made: " + std::to_string(new_folders) + ", rows: " + std::to_string(created));
    for (const std::string& entry : tree_entries(scratch)) {
        FUZZ_CHECK(scratch_before.count(entry) != 0 || entry.rfind("drive/", 0) == 0, what() + "\nwrote " + entry);
    }
    // Puts the drive back for the next input; otherwise a folder made now would be missing from
    // drive_before yet already present then.
    remove_entries_except(drive, drive_before);
    return 0;
}
