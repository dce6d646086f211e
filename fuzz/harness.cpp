/*
 * Runs program code inside the fuzzer's process and gives the targets the means to judge it. A
 * target calls capture_begin, then run_catching_exit, then capture_end, which turns an exit into a
 * return value and the output into strings; parse_installer_errors can then split up the standard
 * error text. The folder functions build a scratch tree, list it before and after a run, and
 * remove what was added. A failed check ends in fuzz_fail, which reports and aborts. There is one
 * jump buffer and one capture for the process, so neither runs nor captures may be nested.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dos/host/host.h"

// Weak, so its address is null when no sanitizer runtime is linked in; prepare_capture tests that
// before calling.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// ---------------------------------------------------------------------------
// The exit hook
// ---------------------------------------------------------------------------

jmp_buf exit_jump;
// True only while a body is running, which is the only time exit_jump refers to a live stack
// frame.
bool jump_armed = false;
uint8_t exit_status = 0;

// Called by the host in place of a process exit. It hands the status over in exit_status and makes
// the setjmp in run_catching_exit return 1.
[[noreturn]] void jump_back(uint8_t status) {
    if (!jump_armed) {
        // An exit outside run_catching_exit: the program really ends.
        _exit(status);
    }
    exit_status = status;
    jump_armed = false;
    longjmp(exit_jump, 1);
}

// ---------------------------------------------------------------------------
// Output capture
// ---------------------------------------------------------------------------

struct Capture {
    // Set by the first prepare_capture; fuzz_fail also reads it to know whether there are saved
    // descriptors to restore.
    bool ready = false;
    int saved_out = -1;
    int saved_err = -1;
    int memory_out = -1;
    int memory_err = -1;
};

Capture capture;

// The standard error the process started with, kept before libFuzzer points
// fd 2 elsewhere (-close_fd_mask): failure reports go there.
int report_fd = 2;
// A constructor runs before main, hence before libFuzzer handles its options. If dup fails,
// report_fd stays 2.
__attribute__((constructor)) void keep_standard_error() {
    int fd = dup(2);
    if (fd >= 0) report_fd = fd;
}

void prepare_capture() {
    if (capture.ready) {
        return;
    }
    capture.ready = true;
    // What fd 1 and 2 are between captures: the terminal, or /dev/null when
    // libFuzzer has closed them for the target.
    capture.saved_out = dup(1);
    capture.saved_err = dup(2);
    if (__sanitizer_set_report_fd != nullptr) {
        // The interface takes the descriptor as a pointer, hence the casts. Without this call, a
        // sanitizer report during a capture would go into the memory file and be lost.
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report_fd)));
    }
    capture.memory_out = memfd_create("fuzz-stdout", MFD_CLOEXEC);
    capture.memory_err = memfd_create("fuzz-stderr", MFD_CLOEXEC);
    if (capture.memory_out < 0 || capture.memory_err < 0) {
        fuzz_fail("memfd_create failed");
    }
}

// Reads the whole file from offset 0 whatever its current position; nothing written gives an empty
// string.
std::string drain(int fd) {
    off_t size = lseek(fd, 0, SEEK_END);
    std::string text(static_cast<size_t>(size < 0 ? 0 : size), '\0');
    if (pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        fuzz_fail("cannot read back captured output");
    }
    return text;
}

// compare shortens the range at the end of the text, so a prefix longer than the rest just fails
// to match; at must not exceed the size.
bool starts_with_at(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, strlen(prefix), prefix) == 0;
}

}  // namespace

// Returns true if body came back by itself and false if it exited; status is written only in the
// second case.
bool run_catching_exit(void (*body)(void*), void* context, uint8_t* status) {
    host_set_exit_hook(jump_back);
    if (setjmp(exit_jump) != 0) {
        *status = exit_status;
        host_forget_folder_tables();
        return false;
    }
    // Armed only after setjmp has filled exit_jump.
    jump_armed = true;
    body(context);
    jump_armed = false;
    // The run is over: what the host kept for it goes, so that an input
    // frees what it allocated (libFuzzer looks for leaks in any input that
    // does not, which costs ten times the run).
    host_forget_folder_tables();
    return true;
}

void capture_begin() {
    prepare_capture();
    // Text buffered before the capture must go to the old descriptors, not into this run's output.
    host_flush_output();
    for (int fd : {capture.memory_out, capture.memory_err}) {
        if (ftruncate(fd, 0) != 0) fuzz_fail("ftruncate failed");
        // ftruncate does not move the file position; without the seek the next output would start
        // at the old offset, after a gap of NUL bytes.
        lseek(fd, 0, SEEK_SET);
    }
    dup2(capture.memory_out, 1);
    dup2(capture.memory_err, 2);
}

void capture_end(std::string* out, std::string* err) {
    // Flushed while fd 1 and 2 still lead to the memory files, or the buffered end of the output
    // would miss the capture.
    host_flush_output();
    dup2(capture.saved_out, 1);
    dup2(capture.saved_err, 2);
    *out = drain(capture.memory_out);
    *err = drain(capture.memory_err);
}

// Does not return. It writes straight to report_fd, since fd 2 may be a memory file at this
// moment.
void fuzz_fail(const char* what, const std::string& detail) {
    std::string text = std::string("\n*** fuzz target: ") + what + "\n";
    if (!detail.empty()) {
        text += detail + "\n";
    }
    if (write(report_fd, text.data(), text.size()) < 0) {
        // nothing more to be done
    }
    // libFuzzer's own report of the abort goes to standard error: make that
    // the real one again.
    if (capture.ready) {
        dup2(capture.saved_out, 1);
        dup2(capture.saved_err, 2);
    }
    abort();
}

// The whole message must match, not just its beginning.
bool is_fatal_message(const std::string& message) {
    static const char* const messages[] = {
        "Bad header",    "Header CRC error", "Can't read",    "Unable to write", "Out of memory.", "Bad table (1)",
        "Bad table (2)", "Bad table (3)",    "Bad table (4)", "Bad table (5)",   "Bad table (6)",  "Bad table (7)",
    };
    return std::find(std::begin(messages), std::end(messages), message) != std::end(messages);
}

// Consumes the text from the left, each branch moving at past what it recognised. On false, reason
// is set and parsed holds what was read up to there.
bool parse_installer_errors(const std::string& err, InstallerErrors* parsed, std::string* reason) {
    *parsed = InstallerErrors();
    size_t at = 0;
    while (at < err.size()) {
        if (err[at] == '.') {
            ++parsed->dots;
            ++at;
        } else if (starts_with_at(err, at, "CRC error\n")) {
            ++parsed->crc_errors;
            at += 10;
        } else if (starts_with_at(err, at, "Unknown method: ")) {
            size_t end = err.find('\n', at);
            // 16 is the length of "Unknown method: ". For "Unknown method: 7\n" at offset 0, end
            // is 17 and the number is one character long.
            std::string number = err.substr(at + 16, end == std::string::npos ? std::string::npos : end - at - 16);
            if (end == std::string::npos || number.empty() ||
                number.find_first_not_of("0123456789") != std::string::npos) {
                *reason = "malformed Unknown method line";
                return false;
            }
            ++parsed->unknown_methods;
            at = end + 1;
        } else if (starts_with_at(err, at, "Can't open '")) {
            // Searches for the quote together with the line feed, so a path that contains a quote
            // is still read whole.
            size_t end = err.find("'\n", at + 12);
            if (end == std::string::npos) {
                *reason = "malformed Can't open line";
                return false;
            }
            parsed->cant_open.push_back(err.substr(at + 12, end - at - 12));
            at = end + 2;
        } else if (err[at] == '\n') {
            // "\n<message>\n" and nothing after it.
            size_t end = err.find('\n', at + 1);
            if (end == std::string::npos || end + 1 != err.size()) {
                *reason = "text after a line feed that is no fatal message";
                return false;
            }
            parsed->fatal = err.substr(at + 1, end - at - 1);
            if (!is_fatal_message(parsed->fatal)) {
                *reason = "unknown fatal message '" + parsed->fatal + "'";
                return false;
            }
            // The test above proved that this line feed is the last character, so nothing is left
            // to parse.
            return true;
        } else {
            *reason = "unexpected text at offset " + std::to_string(at);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Scratch folders
// ---------------------------------------------------------------------------

namespace {

std::vector<std::string> scratch_folders;

void remove_scratch_folders() {
    for (const std::string& folder : scratch_folders) {
        std::error_code ignored;
        // The error_code form does not throw on a file system error, which would end the process
        // during exit.
        std::filesystem::remove_all(folder, ignored);
    }
}

// Adds the entries below root/relative with paths relative to root. A folder that cannot be opened
// adds nothing.
void collect(const std::string& root, const std::string& relative, std::set<std::string>* entries) {
    DIR* dir = opendir((root + "/" + relative).c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> folders;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat info;
        // lstat looks at a link itself: links are recorded but never followed, so the walk stays
        // inside root and dangling links are listed too.
        if (lstat((root + "/" + path).c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            entries->insert(path + "@");
        } else if (S_ISDIR(info.st_mode)) {
            entries->insert(path + "/");
            folders.push_back(path);
        } else {
            entries->insert(path);
        }
    }
    // Closed before going deeper, so only one directory is open at a time however deep the tree.
    closedir(dir);
    for (const std::string& folder : folders) {
        collect(root, folder, entries);
    }
}

}  // namespace

std::string make_scratch_folder(const char* tag) {
    struct stat info;
    std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/" + tag + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        fuzz_fail("mkdtemp failed", pattern);
    }
    // Registers the clean-up once, with the first folder.
    if (scratch_folders.empty()) {
        atexit(remove_scratch_folders);
    }
    scratch_folders.push_back(name.data());
    return name.data();
}

std::set<std::string> tree_entries(const std::string& root) {
    std::set<std::string> entries;
    collect(root, "", &entries);
    return entries;
}

// New plain files are allowed on the drive; new folders, new links, lost entries and anything in
// outside fail.
void check_drive_kept(const std::string& outside, const std::string& drive, const std::set<std::string>& before,
                      const std::string& context) {
    FUZZ_CHECK(tree_entries(outside).empty(), context);
    std::set<std::string> now = tree_entries(drive);
    for (const std::string& entry : before) {
        FUZZ_CHECK(now.count(entry) != 0, context + "\nlost " + entry);
    }
    for (const std::string& entry : now) {
        if (before.count(entry) != 0) continue;
        char last = entry.back();
        FUZZ_CHECK(last != '/' && last != '@', context + "\nmade " + entry);
    }
}

void remove_entries_except(const std::string& root, const std::set<std::string>& keep) {
    std::set<std::string> now = tree_entries(root);
    // Reverse order puts "a/b" before "a/", so contents go before folders.
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        if (keep.count(*it) != 0) continue;
        std::string path = *it;
        char last = path.back();
        // Takes off the mark that tree_entries added: "OUT@" is the link OUT on disk. remove_all
        // deletes a link without touching its target.
        if (last == '/' || last == '@') path.pop_back();
        std::error_code ignored;
        std::filesystem::remove_all(root + "/" + path, ignored);
    }
}

void write_whole_file(const std::string& path, const void* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A short write counts as a failure too, so a target never runs on a truncated input.
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
        fuzz_fail("cannot write scratch file", path);
    }
    close(fd);
}

// Escapes the backslash as well, so a literal "\x0A" in the data cannot be mistaken for an escaped
// line feed.
std::string printable(const std::string& bytes) {
    std::string text;
    // Unsigned, so byte E9 prints as \xE9 and is not sign-extended to more digits.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}
