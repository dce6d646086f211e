// What the fuzz targets share: catching the programs' exit, capturing what
// they print, scratch drives on the host, and failing loudly.
//
// The core ends a run through dos_exit (report_fatal calls it). In a fuzz
// target that must not end the process: the exit hook of the host backend
// jumps back into run_catching_exit, which reports the status. The code
// between the jump and its target is core code, which holds no objects with
// destructors, so nothing is skipped that would need cleaning up; the bodies
// passed in keep their own C++ objects outside the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Runs body(context). True when it returned; false when it ended the
// program, with the exit status in *status.
bool run_catching_exit(void (*body)(void*), void* context, uint8_t* status);

// Standard output and standard error of the code under test, caught in
// memory while a capture is open. The targets call the code under test only
// inside a capture, so none of its output reaches the terminal; sanitizer
// reports and fuzz_fail always go to the original standard error. Run with
// -close_fd_mask=3 (fuzz/run.sh does) so that libFuzzer's own messages, even
// those it prints in the middle of an input, do not land in a capture.
void capture_begin();
void capture_end(std::string* out, std::string* err);

// Prints the failure and the text that shows it on the original standard
// error, then aborts, so that libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char* what, const std::string& detail = std::string());
#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) fuzz_fail("check failed: " #condition, (detail));                                            \
    } while (0)

// The messages report_fatal may end a run with (without its line feeds).
bool is_fatal_message(const std::string& message);

// Takes apart the installer's standard error: progress dots, per-member
// messages and, last, at most one fatal message. Returns false (with the
// reason) for any other text. `fatal` receives the fatal message or "".
struct InstallerErrors {
    std::string fatal;
    std::vector<std::string> cant_open;  // paths of "Can't open '%s'"
    size_t dots = 0;
    size_t crc_errors = 0;
    size_t unknown_methods = 0;
};
bool parse_installer_errors(const std::string& err, InstallerErrors* parsed, std::string* reason);

// ---------------------------------------------------------------------------
// Scratch folders
// ---------------------------------------------------------------------------

// A fresh folder of its own under /dev/shm (or /tmp), removed at exit.
std::string make_scratch_folder(const char* tag);

// Every entry below `root`, as relative paths; directories end with '/',
// symbolic links with '@'.
std::set<std::string> tree_entries(const std::string& root);

// After an installer run on a scratch drive: nothing appeared in `outside`,
// every entry the drive had (`before`) is still there, and the only new
// entries are files, since the installer creates no folders and no links.
// `context` describes the input for the failure report.
void check_drive_kept(const std::string& outside, const std::string& drive, const std::set<std::string>& before,
                      const std::string& context);

// Removes every entry below `root` that `keep` does not list, deepest first.
void remove_entries_except(const std::string& root, const std::set<std::string>& keep);

// Writes a scratch file; a file that cannot be written fails the run.
void write_whole_file(const std::string& path, const void* data, size_t size);

// A printable form of bytes for failure reports.
std::string printable(const std::string& bytes);
