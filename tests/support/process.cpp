/*
 * Runs a program as a child in its own session and returns its exit status, ending signal and
 * output. Standard output goes to a temporary file; standard error goes to another, or through a
 * pipe or pseudo-terminal if the options ask for it. The child applies directory, environment and
 * limits between fork and execv, while the parent collects any piped text, waits, and then reads
 * and removes the files.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "files.h"

// Adds names to the unset list and changes nothing in this process; run_process removes them in
// the child.
void clear_dos_environment(ProcessOptions* options) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        options->unset.push_back(std::string("DOS_DRIVE_") + letter);
    }
    options->unset.push_back("DOS_DATE");
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    char out_path[] = "/tmp/proc-out-XXXXXX";
    char err_path[] = "/tmp/proc-err-XXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    // Standard error through a pipe or a pseudo-terminal: `reader` is the
    // end we read, and err_fd becomes the child's end.
    int reader = -1;
    if (options.error_device == ProcessOptions::ERROR_TO_PIPE) {
        int ends[2];
        if (pipe(ends) != 0) {
            ProcessResult refused;
            refused.status = -1;
            return refused;
        }
        reader = ends[0];
        // err_fd now refers to the pipe's writing end, so the child's code below is the same for a
        // file, a pipe or a terminal.
        dup2(ends[1], err_fd);
        close(ends[1]);
    } else if (options.error_device == ProcessOptions::ERROR_TO_TERMINAL) {
        reader = posix_openpt(O_RDWR | O_NOCTTY);
        int device = -1;
        if (reader >= 0 && grantpt(reader) == 0 && unlockpt(reader) == 0) {
            device = open(ptsname(reader), O_RDWR | O_NOCTTY);
        }
        struct termios settings;
        if (device < 0 || tcgetattr(device, &settings) != 0) {
            ProcessResult refused;
            refused.status = -1;
            return refused;
        }
        // Raw mode turns off output processing, which could otherwise put a carriage return before
        // each line feed in the captured text.
        cfmakeraw(&settings);
        tcsetattr(device, TCSANOW, &settings);
        dup2(device, err_fd);
        close(device);
    }
    ProcessResult result;
    pid_t child = fork();
    if (child == 0) {
        setsid();
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
            _exit(127);
        }
        for (const auto& name : options.unset) {
            unsetenv(name.c_str());
        }
        // Set after the removals, so a name in both lists ends up with its value from env.
        for (const auto& [name, value] : options.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.file_size_limit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // No core files: tests end programs by signals on purpose.
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (options.memory_limit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.memory_limit);
            setrlimit(RLIMIT_AS, &limit);
        }
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (reader >= 0) close(reader);
        // The alarm outlives execv, so a program that hangs is ended by SIGALRM unless it handles,
        // ignores or blocks that signal.
        alarm(static_cast<unsigned>(options.timeout_seconds));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached when execv fails; the caller sees 127 as an ordinary exit status, as it does
        // after a failed chdir.
        _exit(127);
    }
    int status = 0;
    std::string shown;  // what came through the pipe or the terminal
    if (reader >= 0) {
        close(err_fd);
        // Read while the child runs, so that it never waits on a full pipe
        // or terminal; both report an end or an error once it has gone.
        bool gone = false;
        for (;;) {
            struct pollfd wait_for = {reader, POLLIN, 0};
            int ready = poll(&wait_for, 1, 20);
            char buffer[4096];
            ssize_t n = ready > 0 ? read(reader, buffer, sizeof buffer) : 0;
            if (n > 0) {
                shown.append(buffer, static_cast<size_t>(n));
                continue;
            }
            // Leaves after a pass that found nothing once the child was reaped, so output written
            // just before its exit is still collected.
            if (gone) break;
            if (waitpid(child, &status, WNOHANG) == child) gone = true;
        }
        close(reader);
    } else {
        waitpid(child, &status, 0);
        close(err_fd);
    }
    close(out_fd);
    // A child ended by a signal gives status -1 and that signal's number; a normal exit gives
    // signal 0.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_file(out_path);
    result.err = reader >= 0 ? shown : read_file(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}
