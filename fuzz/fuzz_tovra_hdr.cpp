// The TOVRA.HDR reader and entry scanner, through the whole installation run:
// the fuzzer's bytes are the list file, the archive is a fixed one of stored
// members, drive C a scratch folder on the host.
//
// The expected run is worked out here from the list alone, with the C
// library's own "%s %s" scan standing in for the installer's: the list read
// in text mode (carriage returns dropped, Ctrl-Z ends it) in entries of at
// most 79 characters, each scanned for two words, one "Writing" line per
// entry that names something, "ERROR: Entry too long" for words that would
// overrun their buffers. Each "Writing" line must be followed by a line end
// (extracted) or the BEL line (not found or not creatable), and every
// "Can't open" must name the path that the entry makes.
//
// The archive's member names include "..\EVIL.TXT" and "\ROOT.TXT", the
// drive holds a link out of it and a link that dangles out of it: whatever
// the list says, nothing may appear outside the drive's folder and no
// folder may be made.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../tests/support/archive_writer.h"
#include "harness.h"
#include "installer/archive.h"
#include "installer/run.h"

namespace {

std::string scratch, disk, drive, outside;
std::set<std::string> drive_before, scratch_before;

char argument_storage[3][16];
char* arguments[4];
int run_status;

void run_installer(void*) {
    strcpy(argument_storage[0], "TOVRA");
    strcpy(argument_storage[1], "DISK.ARC");
    strcpy(argument_storage[2], "C");
    for (int i = 0; i < 3; ++i) arguments[i] = argument_storage[i];
    arguments[3] = nullptr;
    run_status = tovra_main(3, arguments);
}

const std::vector<std::string> MEMBERS = {"A.TXT", "B.TXT", "..\\EVIL.TXT", "\\ROOT.TXT", "LONGNAME.TEXT"};

struct Expected {
    std::vector<std::string> lines;  // the start of each entry's output
    std::vector<bool> extracts;      // whether the entry calls the lookup
    std::vector<std::string> paths;  // its destination path
};

Expected expected_run(const std::string& list) {
    std::string text;
    for (char c : list) {
        if (c == '\x1a') break;
        if (c != '\r') text += c;
    }
    Expected expected;
    std::string directory, name;
    bool have_name = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && end - at < 79) {
            if (text[end++] == '\n') break;
        }
        std::string entry = text.substr(at, end - at);
        at = end;
        std::string as_string = entry.c_str();  // the line as the C string it is
        std::vector<char> first(as_string.size() + 1), second(as_string.size() + 1);
        int words = sscanf(as_string.c_str(), "%s %s", first.data(), second.data());
        if (words < 1) {
            if (have_name) {
                expected.lines.push_back("Writing " + name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') +
                                         " in C:" + directory + " ");
                expected.extracts.push_back(true);
                expected.paths.push_back("C:" + directory + name);
            }
            continue;
        }
        std::string new_directory = first.data();
        std::string new_name = words == 2 ? std::string(second.data()) : std::string();
        size_t name_length = words == 2 ? new_name.size() : name.size();
        if (new_directory.size() > 61 || new_name.size() > 63 || 2 + new_directory.size() + name_length > 79) {
            std::string shown = as_string;
            if (!shown.empty() && shown.back() == '\n') shown.pop_back();
            expected.lines.push_back("ERROR: Entry too long: " + shown + "\n");
            expected.extracts.push_back(false);
            expected.paths.push_back("");
            continue;
        }
        directory = new_directory;
        if (words == 2) {
            name = new_name;
            have_name = true;
        }
        if (!have_name) continue;
        expected.lines.push_back("Writing " + name + std::string(name.size() < 12 ? 12 - name.size() : 0, ' ') +
                                 " in C:" + directory + " ");
        expected.extracts.push_back(true);
        expected.paths.push_back("C:" + directory + name);
    }
    return expected;
}

void set_up() {
    scratch = make_scratch_folder("tovra-fuzz-hdr");
    disk = scratch + "/disk";
    drive = scratch + "/drive";
    outside = scratch + "/outside";
    for (const char* folder : {"/disk", "/drive", "/drive/APP", "/drive/APP/SUB", "/drive/TRAP", "/outside"}) {
        std::string path = scratch + folder;
        if (mkdir(path.c_str(), 0777) != 0) fuzz_fail("mkdir failed", path);
    }
    if (symlink("../outside", (drive + "/OUT").c_str()) != 0 ||
        symlink("../../outside/A.TXT", (drive + "/TRAP/A.TXT").c_str()) != 0) {
        fuzz_fail("symlink failed");
    }
    std::vector<TestMember> members;
    for (const std::string& name : MEMBERS) members.push_back(stored_member(name, "contents of " + name));
    std::string archive = archive_bytes(members);
    write_whole_file(disk + "/DISK.ARC", archive.data(), archive.size());
    setenv("DOS_DRIVE_C", drive.c_str(), 1);
    unsetenv("DOS_DRIVE_A");
    if (chdir(disk.c_str()) != 0) fuzz_fail("chdir failed");
    drive_before = tree_entries(drive);
    scratch_before = tree_entries(scratch);
}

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
    write_whole_file(disk + "/TOVRA.HDR", data, size);
    Expected expected = expected_run(list);

    std::string out, err;
    uint8_t status = 0;
    run_status = -1;
    capture_begin();
    bool returned = run_catching_exit(run_installer, nullptr, &status);
    capture_end(&out, &err);
    auto what = [&]() {
        return "list: " + printable(list) + "\nstdout: " + printable(out) + "\nstderr: " + printable(err);
    };

    FUZZ_CHECK(returned, what());
    InstallerErrors errors;
    std::string reason;
    FUZZ_CHECK(parse_installer_errors(err, &errors, &reason), what() + "\n" + reason);
    FUZZ_CHECK(errors.fatal.empty() && errors.crc_errors == 0 && errors.unknown_methods == 0, what());

    const std::string announcement = "Installation of DISK.ARC in drive C:\n";
    const std::string not_found = "\x07"
                                  "ERROR: file not found!\n";
    FUZZ_CHECK(out.rfind(announcement, 0) == 0, what());
    size_t at = announcement.size();
    std::vector<std::string> expected_cant_open;
    bool entry_problem = false;  // the run's status is 2, else 1
    for (size_t i = 0; i < expected.lines.size(); ++i) {
        const std::string& line = expected.lines[i];
        FUZZ_CHECK(out.compare(at, line.size(), line) == 0,
                   what() + "\nentry " + std::to_string(i) + " expected: " + printable(line));
        at += line.size();
        entry_problem |= line.rfind("ERROR: Entry too long: ", 0) == 0;
        if (!expected.extracts[i]) continue;
        if (out.compare(at, 1, "\n") == 0) {
            at += 1;
        } else {
            FUZZ_CHECK(out.compare(at, not_found.size(), not_found) == 0,
                       what() + "\nafter entry " + std::to_string(i));
            at += not_found.size();
            entry_problem = true;
            // Not found, or found and not creatable.
            const std::string& name = line.substr(8, line.find(' ', 8) - 8);
            bool is_member = false;
            for (const std::string& member : MEMBERS) is_member |= member == name;
            if (is_member) expected_cant_open.push_back(expected.paths[i]);
        }
    }
    FUZZ_CHECK(at == out.size(), what() + "\ntrailing output");
    FUZZ_CHECK(errors.cant_open == expected_cant_open, what());
    FUZZ_CHECK(run_status == (entry_problem ? STATUS_ENTRY_FAILED : STATUS_LIST_DONE), what());

    check_drive_kept(outside, drive, drive_before, what());
    for (const std::string& entry : tree_entries(scratch)) {
        FUZZ_CHECK(scratch_before.count(entry) != 0 || entry.rfind("drive/", 0) == 0 || entry == "disk/TOVRA.HDR",
                   what() + "\nwrote " + entry);
    }
    remove_entries_except(drive, drive_before);
    return 0;
}
