// tovrapak: makes TOVRA archives and install disk sets, lists, tests and
// extracts archives, and checks disk sets. This file only dispatches: each
// command parses its own arguments (packer/cli.h) and runs
// (packer/commands/, packer/diskset/).
#include "packer/cli.h"
#include "packer/commands/commands.h"
#include "packer/diskset/disk.h"
#include "packer/host_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace packer;

int run(int argc, char** argv) {
    if (argc < 2) return usage_error("a command is needed: create, list, test, extract, disk or verify");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        print_help();
        return EXIT_OK;
    }
    if (command == "--version" || command == "-V") {
        printf("%s %s\n", PROGRAM, VERSION);
        return EXIT_OK;
    }
    Arguments args(argc, argv, 2);
    if (command == "create") return create_command(args);
    if (command == "extract") return extract_command(args);
    if (command == "list") return list_command(args);
    if (command == "test") return test_command(args);
    if (command == "disk") return disk_command(args, built_in_programs());
    if (command == "verify") return verify_command(args);
    return usage_error("unknown command '%s'", command.c_str());
}

// No exception leaves a command: running out of memory, or anything else
// thrown, is a message and exit status 1 like any other failure.
int run_guarded(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        say_error("out of memory");
    } catch (const std::exception& error) {
        say_error("%s", error.what());
    } catch (...) {
        say_error("an unexpected error");
    }
    return EXIT_FAILED;
}

#ifdef TOVRAPAK_STEP_HOOK
// The test build: at every step (host_files.h), the shell command in
// TOVRAPAK_HOOK runs with the step's name as $1 and this process's id as
// $2, and the step goes on once it has ended. The shell starts with no
// signal held back (a step may fall where the run holds them) and is killed
// when the run ends, so that a hook waiting for the test (on a FIFO, say,
// with `exec`) never outlives a run the test signalled.
void run_hook(const char* step) {
    const char* command = getenv("TOVRAPAK_HOOK");
    if (command == nullptr) return;
    std::string pid = std::to_string(getpid());
    pid_t run = getpid();
    pid_t child = fork();
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != run) _exit(0);
        execl("/bin/sh", "sh", "-c", command, "hook", step, pid.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) return;
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef TOVRAPAK_STEP_HOOK
    packer::set_step_hook(run_hook);
#endif
    int status = run_guarded(argc, argv);
    // A write error on standard output (a full disk, a closed pipe) is a
    // failure too.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "%s: standard output: %s\n", PROGRAM, strerror(errno));
        if (status == EXIT_OK) status = EXIT_FAILED;
    }
    return status;
}
