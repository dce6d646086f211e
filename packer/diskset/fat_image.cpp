// The mtools programs run as child processes with their arguments as a
// vector (no shell), their output collected to report a failure.
#include "packer/diskset/fat_image.h"

#include "packer/cli.h"
#include "packer/diskset/output_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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
// mtools writes and reads FAT times in the zone TZ names, so it runs in
// UTC; `source_date` ("" for none) becomes its SOURCE_DATE_EPOCH, the time
// it takes for "now" (the label's entry).
std::vector<std::string> tool_environment(const std::string& home, const std::string& source_date) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "MTOOLS", 6) == 0 || strncmp(*entry, "MCWD=", 5) == 0 || strncmp(*entry, "HOME=", 5) == 0 ||
            strncmp(*entry, "TZ=", 3) == 0 || strncmp(*entry, "SOURCE_DATE_EPOCH=", 18) == 0) {
            continue;
        }
        variables.push_back(*entry);
    }
    variables.push_back("HOME=" + home);
    variables.push_back("MTOOLSRC=" + home + "/.mtoolsrc");
    variables.push_back("TZ=UTC0");
    if (!source_date.empty()) variables.push_back("SOURCE_DATE_EPOCH=" + source_date);
    return variables;
}

// Runs `argv`; its standard output and error in `output`. "" when it ran and
// exited with 0.
std::string run_tool(const std::vector<std::string>& argv, const std::string& home, std::string* output,
                     const std::string& source_date = "") {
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
    std::vector<std::string> variables = tool_environment(home, source_date);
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
        return "mformat laid out " + with_commas(clusters) + " clusters of " + with_commas(sector_bytes * per_cluster) +
               " bytes and " + with_commas(root) + " root entries, not the " + with_commas(geometry.clusters) + " of " +
               with_commas(geometry.cluster_bytes) + " and " + with_commas(geometry.root_entries) +
               " the plan counted with";
    }
    return "";
}

// `date` (an image_date) as a FAT entry keeps it: the date word (years
// since 1980, month, day) and the time word (hours, minutes, 2-second
// steps), both in UTC.
void fat_date(int64_t date, uint16_t* day_word, uint16_t* time_word) {
    int64_t days = date / 86400, seconds = date % 86400;
    // The civil date of a day count since 1970-01-01 (proleptic Gregorian,
    // in 400-year eras of 146,097 days, years starting on March 1).
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t of_era = z - era * 146097;
    int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t m = (5 * day_of_year + 2) / 153;
    int64_t day = day_of_year - (153 * m + 2) / 5 + 1;
    int64_t month = m < 10 ? m + 3 : m - 9;
    int64_t year = year_of_era + era * 400 + (month <= 2);
    *day_word = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
    *time_word = static_cast<uint16_t>((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | (seconds % 60) / 2);
}

// Sets the modification time of the regular file `path` to `date`, through
// a descriptor opened without following a link: mcopy -m copies it.
std::string stamp_file(const std::string& path, int64_t date) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return path + ": " + strerror(errno);
    struct stat info;
    std::string problem;
    if (fstat(fd, &info) != 0) {
        problem = path + ": " + strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = path + ": not a regular file";
    } else {
        struct timespec times[2] = {{static_cast<time_t>(date), 0}, {static_cast<time_t>(date), 0}};
        if (futimens(fd, times) != 0) problem = path + ": cannot set its time: " + strerror(errno);
    }
    close(fd);
    return problem;
}

// Every entry of the image's root directory (the label's too) must carry
// `date` as its creation, access and modification date: an mtools that
// took another time would make images that differ from run to run.
std::string date_problem(const std::string& image, int64_t date) {
    uint16_t day_word, time_word;
    fat_date(date, &day_word, &time_word);
    FILE* file = fopen(image.c_str(), "rb");
    if (file == nullptr) return "cannot read the image mtools wrote";
    uint8_t sector[64];
    std::string problem;
    if (fread(sector, 1, sizeof sector, file) != sizeof sector) problem = "cannot read the boot sector mformat wrote";
    auto word = [](const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); };
    uint32_t root_at = (uint32_t{word(sector + 14)} + uint32_t{sector[16]} * word(sector + 22)) * word(sector + 11);
    uint32_t root_entries = word(sector + 17);
    if (problem.empty() && fseek(file, static_cast<long>(root_at), SEEK_SET) != 0) problem = "cannot read the root";
    for (uint32_t i = 0; problem.empty() && i < root_entries; ++i) {
        uint8_t entry[32];
        if (fread(entry, 1, sizeof entry, file) != sizeof entry) {
            problem = "cannot read the root directory mtools wrote";
            break;
        }
        if (entry[0] == 0) break;
        if (entry[0] == 0xE5 || entry[11] == 0x0F) continue;  // free, or a long name's part
        bool same = entry[13] == 0 && word(entry + 14) == time_word && word(entry + 16) == day_word &&
                    word(entry + 18) == day_word && word(entry + 22) == time_word && word(entry + 24) == day_word;
        if (!same) {
            std::string name(reinterpret_cast<const char*>(entry), 11);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            char expected[32];
            snprintf(expected, sizeof expected, "%04x %04x", day_word, time_word);
            char got[32];
            snprintf(got, sizeof got, "%04x %04x", word(entry + 24), word(entry + 22));
            problem = "mtools dated " + name + " " + got + ", not " + expected +
                      " (FAT date and time words): the image would not be reproducible";
        }
    }
    fclose(file);
    return problem;
}

}  // namespace

int64_t image_date(int64_t seconds) {
    if (seconds < FAT_DATE_FIRST) return FAT_DATE_FIRST;
    if (seconds > FAT_DATE_LAST) return FAT_DATE_LAST;
    return seconds - seconds % 2;
}

std::string set_image_date(const char* source_date_epoch, int64_t newest_input, int64_t* date) {
    if (source_date_epoch == nullptr) {
        *date = image_date(newest_input);
        return "";
    }
    // A count of seconds since 1970 in decimal digits; one beyond the FAT
    // range is clamped like any other date.
    const char* c = source_date_epoch;
    if (*c == '\0') return "SOURCE_DATE_EPOCH is empty: it must be a number of seconds since 1970";
    int64_t seconds = 0;
    for (; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return std::string("SOURCE_DATE_EPOCH '") + source_date_epoch +
                   "': not a number of seconds since 1970 (decimal digits only)";
        }
        if (seconds <= FAT_DATE_LAST) seconds = seconds * 10 + (*c - '0');
    }
    *date = image_date(seconds);
    return "";
}

bool parse_serial(const std::string& text, uint32_t* serial) {
    if (text.size() != 9 || text[4] != '-') return false;
    uint32_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 4) continue;
        char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value << 4 | digit;
    }
    *serial = value;
    return true;
}

std::string write_mtools_settings(int folder_fd) {
    std::string error;
    if (!write_new_file(folder_fd, ".mtoolsrc", MTOOLS_SETTINGS, sizeof MTOOLS_SETTINGS - 1, &error)) return error;
    return "";
}

std::string make_floppy_image(const std::string& image, const FloppyGeometry& geometry, const std::string& label,
                              uint32_t serial, int64_t date, const std::vector<ImageFile>& files,
                              const std::string& home) {
    char serial_text[16];
    snprintf(serial_text, sizeof serial_text, "%08X", serial);
    const std::string source_date = std::to_string(date);
    std::string output;
    std::string problem = run_tool(
        {"mformat", "-i", image, "-C", "-f", std::to_string(geometry.kilobytes), "-v", label, "-N", serial_text, "::"},
        home, &output, source_date);
    if (!problem.empty()) return problem;
    problem = layout_problem(image, geometry);
    if (!problem.empty()) return problem;
    // One file per call, so that a failure names its file. mcopy -m gives
    // the entry the file's modification time, set just before.
    // mmd dates a folder by SOURCE_DATE_EPOCH, as mformat the label.
    std::vector<std::string> made;
    for (const ImageFile& file : files) {
        if (file.folder.empty() || std::find(made.begin(), made.end(), file.folder) != made.end()) continue;
        problem = run_tool({"mmd", "-i", image, "::/" + file.folder}, home, &output, source_date);
        if (!problem.empty()) return problem;
        made.push_back(file.folder);
    }
    for (const ImageFile& file : files) {
        problem = stamp_file(file.path, date);
        if (!problem.empty()) return problem;
        std::string into = file.folder.empty() ? "::" : "::/" + file.folder + "/";
        problem = run_tool({"mcopy", "-i", image, "-m", "-o", file.path, into}, home, &output, source_date);
        if (!problem.empty()) return problem;
    }
    return date_problem(image, date);
}

std::string read_floppy_image(const std::string& image, const std::string& folder, std::vector<std::string>* names,
                              const std::string& home) {
    std::string output;
    std::string problem = run_tool({"mdir", "-i", image, "-b", "-a", "-/", "::"}, home, &output);
    if (!problem.empty()) return problem;
    names->clear();
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // "::/NAME" for a file, "::/NAME/" for a directory, "::/NAME/FILE"
        // for a file in it.
        if (line.rfind("::/", 0) != 0) continue;
        names->push_back(line.substr(3));
    }
    if (names->empty()) return "";
    // The root's files, then those of each folder of the root that holds a
    // file, into a folder of the same name; nothing deeper, so that the
    // scratch folder is two levels at most whatever the image holds.
    problem = run_tool({"mcopy", "-i", image, "-n", "-m", "::*", folder + "/"}, home, &output);
    for (const std::string& name : *names) {
        if (!problem.empty()) break;
        size_t slash = name.find('/');
        if (slash == std::string::npos || name.back() != '/' || slash + 1 != name.size()) continue;
        bool holds_a_file = false;
        for (const std::string& other : *names) {
            holds_a_file |= other.size() > name.size() && other.compare(0, name.size(), name) == 0 &&
                            other.find('/', name.size()) == std::string::npos;
        }
        if (!holds_a_file) continue;
        std::string into = folder + "/" + name;
        if (mkdir(into.c_str(), 0700) != 0) return into + ": " + strerror(errno);
        problem = run_tool({"mcopy", "-i", image, "-n", "-m", "::/" + name + "*", into}, home, &output);
    }
    return problem;
}

std::string missing_image_tools() {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (const char* tool : {"mformat", "mcopy", "mdir"}) {
        bool found = false;
        size_t start = 0;
        while (!found && start <= folders.size()) {
            size_t end = folders.find(':', start);
            if (end == std::string::npos) end = folders.size();
            // An empty element is the current folder, as posix_spawnp reads it.
            std::string folder = end == start ? "." : folders.substr(start, end - start);
            struct stat info;
            std::string file = folder + "/" + tool;
            found = stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0;
            start = end + 1;
        }
        if (!found) return std::string(tool) + " is not installed (it comes with mtools); no image can be made";
    }
    return "";
}

}  // namespace packer
