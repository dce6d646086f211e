// The mtools programs run as child processes with their arguments as a
// vector (no shell), their output collected to report a failure.
#include "packer/fat_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds a FAT12 image and reads one back by running one mtools program after another, waiting for
// each to end. Each step hands back "" or a text saying what went wrong, and the first text that
// is not empty ends the sequence and goes to the caller. When building, mformat runs first because
// the layout check reads the boot sector it wrote, and files are copied only once that layout
// matches the plan. When reading, the listing fills the names before the copy starts, so they stay
// filled even if the copy fails.
extern char** environ;

namespace packer {

namespace {

// Runs `argv`; its standard output and error in `output`. "" when it ran and
// exited with 0.
std::string run_tool(const std::vector<std::string>& argv, std::string* output) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input to read, a tool that asks a question gets end of file instead of waiting on
    // the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child;
    int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop: while it is open, read would never
    // report end of file.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        if (spawned == ENOENT) return argv[0] + " is not installed (it comes with mtools)";
        return argv[0] + ": " + strerror(spawned);
    }
    output->clear();
    char buffer[4096];
    // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit.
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
    // A child ended by a signal counts as failed too.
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
    // Boot sector words are little-endian: bytes 00 02 give 512.
    auto word = [&](size_t at) { return uint32_t{sector[at]} | uint32_t{sector[at + 1]} << 8; };
    uint32_t sector_bytes = word(11), per_cluster = sector[13], reserved = word(14), fats = sector[16];
    uint32_t root = word(17), sectors = word(19), per_fat = word(22);
    if (sector_bytes == 0 || per_cluster == 0) return "the boot sector mformat wrote has no layout";
    // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, or 14 sectors of 512.
    uint32_t root_sectors = (root * 32 + sector_bytes - 1) / sector_bytes;
    // With 2880 sectors, 1 reserved, 2 FATs of 9, 14 root sectors and 1 sector per cluster, this
    // gives 2847. A partial cluster at the end is dropped.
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

std::string make_floppy_image(const std::string& image, const FloppyGeometry& geometry, const std::string& label,
                              uint32_t serial, const std::vector<std::string>& files) {
    char serial_text[16];
    // Padded to eight hex digits: 0x1A2B becomes 00001A2B.
    snprintf(serial_text, sizeof serial_text, "%08X", serial);
    std::string output;
    std::string problem = run_tool(
        {"mformat", "-i", image, "-C", "-f", std::to_string(geometry.kilobytes), "-v", label, "-N", serial_text, "::"},
        &output);
    if (!problem.empty()) return problem;
    problem = layout_problem(image, geometry);
    if (!problem.empty()) return problem;
    // One file per call, so that a failure names its file.
    for (const std::string& file : files) {
        problem = run_tool({"mcopy", "-i", image, "-m", "-o", file, "::"}, &output);
        if (!problem.empty()) return problem;
    }
    return "";
}

std::string read_floppy_image(const std::string& image, const std::string& folder, std::vector<std::string>* names) {
    std::string output;
    std::string problem = run_tool({"mdir", "-i", image, "-b", "-a", "::"}, &output);
    if (!problem.empty()) return problem;
    names->clear();
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a newline still counts; start then passes the end and the loop
        // stops.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "::/NAME" for a file, "::/NAME/" for a directory.
        if (line.rfind("::/", 0) != 0) continue;
        // A directory keeps its trailing slash, so "::/SUB/" is listed as "SUB/".
        names->push_back(line.substr(3));
    }
    // In an empty root the wildcard below would match nothing, so mcopy is not run.
    if (names->empty()) return "";
    return run_tool({"mcopy", "-i", image, "-n", "-m", "::*", folder + "/"}, &output);
}

}  // namespace packer
