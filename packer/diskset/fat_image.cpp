// The mtools programs run as child processes with their arguments as a
// vector (no shell), their output collected to report a failure.
#include "packer/diskset/fat_image.h"

#include "packer/diskset/output_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace packer {

namespace {

// Every global flag and string of mtools, set here so that nothing the user
// or the system set applies; those that change what is written or read are
// at mtools' own defaults, which the plan and the checks assume.
// MTOOLS_LOWER_CASE=1, say, makes mdir list lower-case names.
const char MTOOLS_SETTINGS[] = "MTOOLS_SKIP_CHECK=0\n"
                               "MTOOLS_FAT_COMPATIBILITY=0\n"
                               "MTOOLS_LOWER_CASE=0\n"
                               "MTOOLS_NO_VFAT=0\n"
                               "MTOOLS_DOTTED_DIR=0\n"
                               "MTOOLS_NAME_NUMERIC_TAIL=1\n"
                               "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n"
                               "MTOOLS_LOCK_TIMEOUT=30\n"
                               "MTOOLS_DATE_STRING=\"dd-mm-yyyy\"\n";

// The environment of an mtools program: ours without what mtools reads.
std::vector<std::string> tool_environment(const std::string& home) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "MTOOLS", 6) == 0 || strncmp(*entry, "MCWD=", 5) == 0 || strncmp(*entry, "HOME=", 5) == 0) {
            continue;
        }
        variables.push_back(*entry);
    }
    variables.push_back("HOME=" + home);
    variables.push_back("MTOOLSRC=" + home + "/.mtoolsrc");
    return variables;
}

// Runs `argv`; its standard output and error in `output`. "" when it ran and
// exited with 0.
std::string run_tool(const std::vector<std::string>& argv, const std::string& home, std::string* output) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables = tool_environment(home);
    std::vector<char*> env;
    for (const std::string& v : variables) env.push_back(const_cast<char*>(v.c_str()));
    env.push_back(nullptr);
    pid_t child;
    int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) DiskStaging::set_child(child);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        if (spawned == ENOENT) return argv[0] + " is not installed (it comes with mtools)";
        return argv[0] + ": " + strerror(spawned);
    }
    output->clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output->append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    DiskStaging::set_child(0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    std::string said = *output;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return argv[0] + " failed" + (said.empty() ? std::string() : ": " + said);
}

// The layout the image's boot sector gives, checked against the one the
// plan counted with: a different mformat must not make the plan wrong.
std::string layout_problem(const std::string& image, const FloppyGeometry& geometry) {
    uint8_t sector[64];
    FILE* file = fopen(image.c_str(), "rb");
    size_t got = file != nullptr ? fread(sector, 1, sizeof sector, file) : 0;
    if (file != nullptr) fclose(file);
    if (got != sizeof sector) return "cannot read the boot sector mformat wrote";
    auto word = [&](size_t at) { return uint32_t{sector[at]} | uint32_t{sector[at + 1]} << 8; };
    uint32_t sector_bytes = word(11), per_cluster = sector[13], reserved = word(14), fats = sector[16];
    uint32_t root = word(17), sectors = word(19), per_fat = word(22);
    if (sector_bytes == 0 || per_cluster == 0) return "the boot sector mformat wrote has no layout";
    uint32_t root_sectors = (root * 32 + sector_bytes - 1) / sector_bytes;
    uint32_t clusters = (sectors - reserved - fats * per_fat - root_sectors) / per_cluster;
    if (sector_bytes * per_cluster != geometry.cluster_bytes || clusters != geometry.clusters ||
        root != geometry.root_entries) {
        return "mformat laid out " + std::to_string(clusters) + " clusters of " +
               std::to_string(sector_bytes * per_cluster) + " bytes and " + std::to_string(root) +
               " root entries, not the " + std::to_string(geometry.clusters) + " of " +
               std::to_string(geometry.cluster_bytes) + " and " + std::to_string(geometry.root_entries) +
               " the plan counted with";
    }
    return "";
}

}  // namespace

std::string write_mtools_settings(int folder_fd) {
    std::string error;
    if (!write_new_file(folder_fd, ".mtoolsrc", MTOOLS_SETTINGS, sizeof MTOOLS_SETTINGS - 1, &error)) return error;
    return "";
}

std::string make_floppy_image(const std::string& image, const FloppyGeometry& geometry, const std::string& label,
                              uint32_t serial, const std::vector<std::string>& files, const std::string& home) {
    char serial_text[16];
    snprintf(serial_text, sizeof serial_text, "%08X", serial);
    std::string output;
    std::string problem = run_tool(
        {"mformat", "-i", image, "-C", "-f", std::to_string(geometry.kilobytes), "-v", label, "-N", serial_text, "::"},
        home, &output);
    if (!problem.empty()) return problem;
    problem = layout_problem(image, geometry);
    if (!problem.empty()) return problem;
    // One file per call, so that a failure names its file.
    for (const std::string& file : files) {
        problem = run_tool({"mcopy", "-i", image, "-m", "-o", file, "::"}, home, &output);
        if (!problem.empty()) return problem;
    }
    return "";
}

std::string read_floppy_image(const std::string& image, const std::string& folder, std::vector<std::string>* names,
                              const std::string& home) {
    std::string output;
    std::string problem = run_tool({"mdir", "-i", image, "-b", "-a", "::"}, home, &output);
    if (!problem.empty()) return problem;
    names->clear();
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "::/NAME" for a file, "::/NAME/" for a directory.
        if (line.rfind("::/", 0) != 0) continue;
        names->push_back(line.substr(3));
    }
    if (names->empty()) return "";
    return run_tool({"mcopy", "-i", image, "-n", "-m", "::*", folder + "/"}, home, &output);
}

}  // namespace packer
