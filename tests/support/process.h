// Runs a program as a real process, the way a user would, and collects what
// it printed and its exit status. Used by the black-box tests of every
// program.
//
// The child runs in a session of its own (setsid), so it has no controlling
// terminal: a program that clears the screen cannot reach the terminal of
// whoever runs the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it, or 0
    std::string out;  // standard output
    std::string err;  // standard error
};

// Environment variables: name, value.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProcessOptions {
    std::string directory;           // "" = ours
    Environment env;                 // added or replaced
    std::vector<std::string> unset;  // removed
    long file_size_limit = -1;       // RLIMIT_FSIZE, bytes
    long memory_limit = -1;          // RLIMIT_AS, bytes
    int timeout_seconds = 60;
    // Where standard error goes: a file, a pipe, or a pseudo-terminal (raw:
    // bytes as written); what it gets lands in `err` all the same. A pipe
    // or a terminal is no file, so a file-size limit does not apply to it.
    enum ErrorDevice { ERROR_TO_FILE, ERROR_TO_PIPE, ERROR_TO_TERMINAL } error_device = ERROR_TO_FILE;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Removes every setting the host services read (DOS_DRIVE_A to DOS_DRIVE_Z,
// DOS_DATE) from the child's environment, so that a test sees only the
// drives and the date it sets itself.
void clear_dos_environment(ProcessOptions* options);
