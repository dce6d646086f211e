#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "files.h"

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
        alarm(static_cast<unsigned>(options.timeout_seconds));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(out_fd);
    close(err_fd);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}
