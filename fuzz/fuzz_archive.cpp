// The archive as a whole: member lookup and extraction, stored and packed,
// from archive bytes in memory onto a scratch drive C on the host.
//
// The fuzzer's bytes are the archive, read from memory or from a file on the
// current drive (by the input's length). A first pass reads the headers as the
// lookup does and collects up to eight member names; then every collected
// name, and one that no member has, is looked up and extracted in turn, as
// the entries of a list would be, into one of several destination folders
// (also by the length): the root, a folder, a folder that does not
// exist, a link that leads out of the drive, and a folder holding a link
// that dangles out of the drive.
//
// What must hold:
//   - standard error holds only dots, "Can't open", "Unknown method" and
//     "CRC error" lines and, last, at most one fatal message between line
//     feeds; the run ends (exit status 3) exactly when there is one;
//   - standard output holds one line end per extraction and the BEL line
//     for each name not extracted;
//   - nothing appears outside the drive's folder, no folder is created, and
//     the drive's own entries stay as they were.
// Writes are limited to 256 KiB per file, so a member that claims gigabytes
// ends in "Unable to write" instead of filling the disk.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "harness.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

namespace {

enum { MAX_NAMES = 8, NAME_ROOM = 64 };
const rlim_t FILE_SIZE_LIMIT = 256 * 1024;

std::string scratch, drive, outside;
std::set<std::string> drive_before, scratch_before;

// Names are kept in plain arrays: the bodies below run core code that may
// jump back out, so they hold nothing that needs destroying.
char names[MAX_NAMES + 1][NAME_ROOM];
int name_count;
const char* prefix;

const char* const PREFIXES[] = {
    "C:\\", "C:\\APP\\", "C:\\NODIR\\", "C:\\OUT\\", "C:\\TRAP\\", "C:", "C:\\APP\\..\\..\\",
};

void collect_names(void*) {
    fill_crc_table();
    stream_rewind(&current_member.archive);
    while (read_member_header() && name_count < MAX_NAMES) {
        uint16_t length = text_length(member_name());
        if (length < NAME_ROOM) {
            text_copy(names[name_count++], member_name(), NAME_ROOM);
        }
        stream_skip(&current_member.archive, current_member.packed_left);
    }
}

void extract_all(void*) {
    for (int i = 0; i <= name_count; ++i) {
        extract_member(prefix, names[i]);
    }
}

void set_up() {
    scratch = make_scratch_folder("tovra-fuzz-archive");
    drive = scratch + "/drive";
    outside = scratch + "/outside";
    for (const char* folder : {"/drive", "/drive/APP", "/drive/TRAP", "/outside"}) {
        std::string path = scratch + folder;
        if (mkdir(path.c_str(), 0777) != 0) fuzz_fail("mkdir failed", path);
    }
    if (symlink("../outside", (drive + "/OUT").c_str()) != 0 ||
        symlink("../../outside/A.TXT", (drive + "/TRAP/A.TXT").c_str()) != 0) {
        fuzz_fail("symlink failed");
    }
    write_whole_file(drive + "/APP/OLD.TXT", "old", 3);
    write_whole_file(scratch + "/DISK.ARC", "", 0);
    // The drive table is read once, at the first call into the services.
    setenv("DOS_DRIVE_C", drive.c_str(), 1);
    if (chdir(scratch.c_str()) != 0) fuzz_fail("chdir failed");
    drive_before = tree_entries(drive);
    scratch_before = tree_entries(scratch);

    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = FILE_SIZE_LIMIT;
    setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_up();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decoder_state.block_symbols_left = 0;
    name_count = 0;
    prefix = PREFIXES[size % (sizeof PREFIXES / sizeof PREFIXES[0])];
    // Every other length reads the archive from a file, through the file
    // layer's reads and seeks (past its end, too); the rest from memory.
    bool from_file = (size / 7) % 2 == 1;
    if (from_file) {
        write_whole_file(scratch + "/DISK.ARC", data, size);
        if (!stream_open_file(&current_member.archive, "DISK.ARC", false)) fuzz_fail("cannot open the archive file");
    } else {
        stream_open_memory(&current_member.archive, data, static_cast<uint32_t>(size));
    }

    std::string out, err;
    uint8_t status = 0;
    capture_begin();
    bool listed = run_catching_exit(collect_names, nullptr, &status);
    capture_end(&out, &err);
    // The lookup reports damage the same way; it is checked below.
    text_copy(names[name_count], "NOT.HERE", NAME_ROOM);

    capture_begin();
    bool returned = run_catching_exit(extract_all, nullptr, &status);
    capture_end(&out, &err);
    stream_close(&current_member.archive);
    if (current_member.output.kind != STREAM_CLOSED) {
        stream_close(&current_member.output);  // a fatal error inside a member
    }
    if (decoder_state.output_window != nullptr) {
        dos_release(decoder_state.output_window);
        decoder_state.output_window = nullptr;
    }
    // Described only when a check fails.
    auto what = [&]() {
        std::string text = "prefix " + std::string(prefix) + ", names:";
        for (int i = 0; i <= name_count; ++i) text += " '" + printable(names[i]) + "'";
        return text + "\nstdout: " + printable(out) + "\nstderr: " + printable(err);
    };

    InstallerErrors errors;
    std::string reason;
    FUZZ_CHECK(parse_installer_errors(err, &errors, &reason), what() + "\n" + reason);
    FUZZ_CHECK(returned == errors.fatal.empty(), what());
    FUZZ_CHECK(returned || status == STATUS_FATAL, what());
    // The lookup of the missing name reads every header the first pass read.
    FUZZ_CHECK(listed || !returned, what());
    for (const std::string& path : errors.cant_open) {
        FUZZ_CHECK(path.rfind(prefix, 0) == 0, what());
    }
    // Standard output: "\n" after each extraction, the BEL line otherwise.
    size_t at = 0, lines = 0;
    const std::string not_found = "\x07"
                                  "ERROR: file not found!\n";
    while (at < out.size()) {
        if (out[at] == '\n') {
            at += 1;
        } else if (out.compare(at, not_found.size(), not_found) == 0) {
            at += not_found.size();
        } else {
            fuzz_fail("unexpected standard output", what());
        }
        ++lines;
    }
    FUZZ_CHECK(lines <= static_cast<size_t>(name_count) + 1, what());
    if (returned) {
        FUZZ_CHECK(lines == static_cast<size_t>(name_count) + 1, what());
        FUZZ_CHECK(out.size() >= not_found.size() &&
                       out.compare(out.size() - not_found.size(), not_found.size(), not_found) == 0,
                   what());
    }

    // Nothing outside the drive, no folder made, the drive's entries kept.
    check_drive_kept(outside, drive, drive_before, what());
    std::set<std::string> scratch_now = tree_entries(scratch);
    for (const std::string& entry : scratch_now) {
        FUZZ_CHECK(scratch_before.count(entry) != 0 || entry.rfind("drive/", 0) == 0, what() + "\nwrote " + entry);
    }
    remove_entries_except(drive, drive_before);
    write_whole_file(drive + "/APP/OLD.TXT", "old", 3);
    return 0;
}
