// Whole-process benchmark: the user CPU time (and user + system) of `tovra`
// installing a set of members, against `libdeflate-gunzip -c` writing the
// same bytes from one gzip stream.
//
//   bench_install TOVRA TOVRAPAK GUNZIP CORPUS_DIR WORK_DIR [PAIRS [OTHER_TOVRA]]
//
// With OTHER_TOVRA (another build, say the one before a change), each pair
// runs it too, in turn with the others, and the table gives its ratios
// beside TOVRA's, measured in the same run.
//
// The set is COPIES copies of every corpus file (88 members for the 11
// files), each named FCNN.DAT, packed at level 9 by TOVRAPAK into SET.ARC
// with its TOVRA.HDR. The gzip stream holds the same bytes in the same
// order, made by zlib at level 9 with a 4 KiB window (windowBits 16 + 12),
// the window of method 1. Both are made once in WORK_DIR and kept there for
// later runs.
//
// Each pair runs the two commands one after the other, alternating which
// goes first, with standard output and standard error to /dev/null (tovra
// installs into WORK_DIR/drive_c, mapped as drive C). The figure is the
// user CPU time the kernel charged to the child (wait4), and the table
// gives the median of each over all pairs and the median of the per-pair
// ratios.
#include "corpus_files.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const int COPIES = 8;

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "bench_install: %s\n", what.c_str());
    exit(1);
}

bool read_file(const std::string& path, Bytes* data) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    unsigned char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

void write_file(const std::string& path, const Bytes& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0) {
        fail("cannot write " + path);
    }
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs argv with the given environment additions and standard output into
// `out` (or /dev/null); returns the child's user CPU seconds, or -1 when it
// could not run or ended abnormally. *with_system gets user + system.
double last_user_and_system = 0;

double run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* cwd,
           const char* out = "/dev/null") {
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open("/dev/null", O_WRONLY);
        if (o < 0 || n < 0 || dup2(o, 1) < 0 || dup2(n, 2) < 0) _exit(127);
        if (cwd != nullptr && chdir(cwd) != 0) _exit(127);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) fail("wait4");
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    last_user_and_system = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: bench_install TOVRA TOVRAPAK GUNZIP CORPUS_DIR WORK_DIR [PAIRS [OTHER_TOVRA]]\n");
        return 2;
    }
    std::string tovra = argv[1], tovrapak = argv[2], gunzip = argv[3], corpus = argv[4], work = argv[5];
    int pairs = argc > 6 ? atoi(argv[6]) : 21;
    std::string other = argc > 7 ? argv[7] : "";

    std::vector<std::string> names = corpus_files(corpus);
    if (names.empty()) fail(corpus + ": no corpus files");

    std::string members = work + "/members", disk = work + "/disk", drive = work + "/drive_c";
    mkdir(work.c_str(), 0755);
    mkdir(members.c_str(), 0755);
    mkdir(disk.c_str(), 0755);
    mkdir(drive.c_str(), 0755);

    // The set, and the same bytes in one buffer.
    Bytes all;
    std::vector<std::string> member_names;
    for (int c = 0; c < COPIES; ++c) {
        for (size_t i = 0; i < names.size(); ++i) {
            Bytes data;
            if (!read_file(corpus + "/" + names[i], &data)) fail("cannot read " + names[i]);
            char name[32];
            snprintf(name, sizeof name, "F%d%02zu.DAT", c, i);
            member_names.push_back(name);
            if (!exists(members + "/" + name)) write_file(members + "/" + name, data);
            all.insert(all.end(), data.begin(), data.end());
        }
    }
    std::string archive = disk + "/SET.ARC";
    if (!exists(archive)) {
        std::vector<std::string> pack = {tovrapak, "create", "-9", "--hdr", disk + "/TOVRA.HDR", archive};
        for (const std::string& m : member_names) pack.push_back(members + "/" + m);
        if (run(pack, {}, nullptr) < 0) fail("tovrapak failed");
    }
    std::string gz = work + "/set.gz";
    if (!exists(gz)) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 16 + 12, 8, Z_DEFAULT_STRATEGY);
        Bytes out(deflateBound(&z, all.size()));
        z.next_in = all.data();
        z.avail_in = static_cast<uInt>(all.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
        out.resize(z.total_out);
        deflateEnd(&z);
        write_file(gz, out);
    }

    // One check run of each: the same bytes out of both.
    std::vector<std::string> install = {tovra, "SET.ARC", "C"};
    std::vector<std::string> env = {"DOS_DRIVE_C=" + drive};
    std::vector<std::string> unzip = {gunzip, "-c", gz};
    if (run(install, env, disk.c_str()) < 0) fail("tovra failed");
    Bytes installed;
    for (const std::string& m : member_names) {
        if (!read_file(drive + "/" + m, &installed)) fail("tovra did not install " + m);
    }
    std::string unzipped_path = work + "/set.out";
    if (run(unzip, {}, nullptr, unzipped_path.c_str()) < 0) fail("libdeflate-gunzip failed");
    Bytes unzipped;
    read_file(unzipped_path, &unzipped);
    unlink(unzipped_path.c_str());
    if (installed != all || unzipped != all) fail("the outputs differ from the set");

    // Per command: user, and user + system, CPU seconds of each pair.
    struct Times {
        std::vector<double> user, total;
    };
    Times ours, theirs, others;
    std::vector<std::string> other_install = {other, "SET.ARC", "C"};
    auto timed = [&](const std::vector<std::string>& command, const std::vector<std::string>& with, const char* where,
                     Times* into) {
        double user = run(command, with, where);
        if (user < 0) fail("a timed run failed");
        into->user.push_back(user);
        into->total.push_back(last_user_and_system);
    };
    for (int p = 0; p < pairs; ++p) {
        // Each command first in turn.
        for (int k = 0; k < 3; ++k) {
            switch ((p + k) % 3) {
            case 0:
                timed(install, env, disk.c_str(), &ours);
                break;
            case 1:
                timed(unzip, {}, nullptr, &theirs);
                break;
            default:
                if (!other.empty()) timed(other_install, env, disk.c_str(), &others);
                break;
            }
        }
    }
    auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (size_t i = 0; i < a.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
        return median(r);
    };
    Bytes packed;
    read_file(archive, &packed);
    Bytes gz_bytes;
    read_file(gz, &gz_bytes);
    printf("Set: %zu members, %zu bytes; SET.ARC %zu bytes, set.gz %zu bytes; %d pairs\n\n", member_names.size(),
           all.size(), packed.size(), gz_bytes.size(), pairs);
    printf("| command | median user CPU (ms) | user + system (ms) | MB/s of output (user) |\n");
    printf("|---|---:|---:|---:|\n");
    auto row = [&](const char* name, const Times& t) {
        double mu = median(t.user);
        printf("| %s | %.1f | %.1f | %.0f |\n", name, mu * 1e3, median(t.total) * 1e3,
               static_cast<double>(all.size()) / mu / 1e6);
    };
    row("tovra SET.ARC C", ours);
    if (!other.empty()) row("other tovra SET.ARC C", others);
    row("libdeflate-gunzip -c set.gz", theirs);
    double mr = ratio(ours.user, theirs.user);
    double tr = ratio(ours.total, theirs.total);
    printf("\ntovra / libdeflate-gunzip, median of the pairs' ratios: user %.2f, user + system %.2f\n", mr, tr);
    if (!other.empty()) {
        printf("other tovra / libdeflate-gunzip: user %.2f, user + system %.2f\n", ratio(others.user, theirs.user),
               ratio(others.total, theirs.total));
    }
    printf("user ratio target at most 1.2: %s\n", mr <= 1.2 ? "met" : "NOT met");
    printf("user + system ratio target at most 1.3: %s\n", tr <= 1.3 ? "met" : "NOT met");
    return 0;
}
