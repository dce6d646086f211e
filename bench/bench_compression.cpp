// Compression benchmark: sizes, decoding speed and compression speed of
// tovrapak's method 1 over a corpus, beside zlib.
//
//   bench_compression [CORPUS_DIR]
//
// Sizes are the packed data of the member tovrapak writes (method 1, or the
// bytes themselves where that is not larger), against raw DEFLATE at level
// 9 with a 4 KiB window (windowBits 12, the window of method 1) and with the
// full 32 KiB window. Decoding runs the installer's own expand_member from a
// memory-backed archive stream into a memory-backed output stream, against
// zlib's inflate of the 4 KiB-window stream of the same file, in the same
// run. Speeds are MB/s (10^6 bytes) of uncompressed data.
//
// What a decoding figure times, for both sides alike: whole decodes of the
// file from its packed bytes in memory, each with the setup its decoder needs
// every time. For zlib that is inflateInit2, inflate into a buffer the size
// of the file, inflateEnd. For ours it is what TOVRA does for every member it
// unpacks: fill_crc_table, expand_member (window obtained, cleared and
// released, bit input started, block headers, the CRC of every byte, a dot on
// standard error, sent to /dev/null, for every chunk). TOVRA's window is its
// output buffer: the chunks go straight from it to the destination file.
// Here they go to a stream that counts them: the memory stream would add a
// second, byte-at-a-time copy of the whole output that neither TOVRA (whose
// file writes leave the copying to the system) nor inflate (which decodes
// straight into its buffer) makes. The bytes are checked on a decode into a
// memory stream outside the timing, and every timed decode must give the
// same CRC and byte count.
//
// The two sides are timed in turns: a batch of decodes of ours, then one of
// zlib, DECODE_ROUNDS times over, with the same number of decodes in every
// batch of both (enough for about DECODE_BATCH_SECONDS). Each figure is the
// best batch, which leaves out what other work on the machine took from it.
#include "dos/dos.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "packer/archive_io.h"
#include "packer/encoder.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef TOVRA_CORPUS_DIR
#define TOVRA_CORPUS_DIR "../shared/corpus"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

const int LEVELS[] = {1, 6, 9};
enum { LEVEL_COUNT = 3, DECODE_LEVEL_INDEX = 2 };
// Decoding: rounds of one timed batch per decoder; a batch lasts about this long.
const int DECODE_ROUNDS = 15;
const double DECODE_BATCH_SECONDS = 0.012;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb_per_s(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

bool read_file(const std::string& path, Bytes* data) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

// ---------------------------------------------------------------------------
// zlib
// ---------------------------------------------------------------------------

Bytes deflate_raw(const Bytes& data, int window_bits) {
    z_stream z{};
    // memLevel 9: the largest symbol buffer, as the reference figures use.
    deflateInit2(&z, 9, Z_DEFLATED, -window_bits, 9, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool inflate_raw(const Bytes& packed, int window_bits, Bytes* out) {
    z_stream z{};
    inflateInit2(&z, -window_bits);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// ---------------------------------------------------------------------------
// The installer's decoder over memory
// ---------------------------------------------------------------------------

// Points standard error elsewhere while the decoder prints its progress dots.
class QuietErrors {
public:
    QuietErrors() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietErrors() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// One member through expand_member, as TOVRA unpacks it, into `output`
// (open for writing); returns the CRC of the bytes written.
uint16_t expand(const Bytes& packed, size_t size) {
    fill_crc_table();
    stream_open_memory(&archive_stream, packed.data(), static_cast<uint32_t>(packed.size()));
    packed_left = static_cast<uint32_t>(packed.size());
    unpacked_size = static_cast<uint32_t>(size);
    running_crc = CRC_PRESET;
    block_symbols_left = 0;
    expand_member();
    stream_close(&archive_stream);
    return running_crc;
}

// The same into memory, for the check of the bytes; true when `room` then
// starts with `size` bytes written.
bool expand_into(const Bytes& packed, size_t size, Bytes* room, uint16_t* crc) {
    stream_create_memory(&output_stream, room->data(), static_cast<uint32_t>(room->size()));
    *crc = expand(packed, size);
    bool whole = output_stream.bytes_written == size;
    stream_close(&output_stream);
    return whole;
}

struct FileResult {
    std::string name;
    size_t size = 0;
    size_t ours[LEVEL_COUNT] = {};
    double compress_seconds[LEVEL_COUNT] = {};
    size_t zlib4 = 0, zlib32 = 0;
    double our_decode = 0, zlib_decode = 0;      // MB/s
    bool ok = true;
};

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = argc > 1 ? argv[1] : TOVRA_CORPUS_DIR;
    std::vector<std::string> names;
    if (DIR* dir = opendir(corpus.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // The corpus folder's own description is not part of it.
            if (name[0] == '.' || (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)) continue;
            names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        fprintf(stderr, "bench_compression: %s: no corpus files\n", corpus.c_str());
        return 1;
    }

    std::vector<FileResult> results;
    bool all_ok = true;
    for (const std::string& name : names) {
        Bytes data;
        if (!read_file(corpus + "/" + name, &data)) {
            fprintf(stderr, "bench_compression: %s/%s: cannot read\n", corpus.c_str(), name.c_str());
            return 1;
        }
        FileResult r;
        r.name = name;
        r.size = data.size();
        packer::MemberData decoded_member;
        for (int i = 0; i < LEVEL_COUNT; ++i) {
            Clock::time_point start = Clock::now();
            packer::MemberData member = packer::pack_member(name, data.data(), data.size(), LEVELS[i]);
            r.compress_seconds[i] = seconds_since(start);
            r.ours[i] = member.packed.size();
            if (i == DECODE_LEVEL_INDEX) decoded_member = std::move(member);
        }
        Bytes z4 = deflate_raw(data, 12);
        r.zlib4 = z4.size();
        r.zlib32 = deflate_raw(data, 15).size();

        // Decoding: the level-9 member (method 1 even where the archive would
        // store it, so that the decoder always runs) against inflate of the
        // 4 KiB-window stream.
        Bytes packed = decoded_member.method == METHOD_COMPRESSED
                           ? decoded_member.packed
                           : packer::compress(data.data(), data.size(), LEVELS[DECODE_LEVEL_INDEX]);
        Bytes room(data.size() + 256);
        Bytes inflated(data.size());
        {
            QuietErrors quiet;
            uint16_t crc = 0;
            r.ok = expand_into(packed, data.size(), &room, &crc) &&
                   std::equal(data.begin(), data.end(), room.begin());
            r.ok = inflate_raw(z4, 12, &inflated) && inflated == data && r.ok;
            // As many decodes per batch as take about DECODE_BATCH_SECONDS on
            // the slower side, judged from one decode of each.
            stream_create_discard(&output_stream);
            Clock::time_point start = Clock::now();
            expand(packed, data.size());
            double one = seconds_since(start);
            stream_close(&output_stream);
            start = Clock::now();
            inflate_raw(z4, 12, &inflated);
            one = std::max(one, seconds_since(start));
            int batch = std::max(1, static_cast<int>(DECODE_BATCH_SECONDS / std::max(one, 1e-7)));
            double best_ours = 1e30, best_zlib = 1e30;
            for (int round = 0; round < DECODE_ROUNDS; ++round) {
                stream_create_discard(&output_stream);
                start = Clock::now();
                for (int i = 0; i < batch; ++i) {
                    r.ok = expand(packed, data.size()) == crc && r.ok;
                }
                best_ours = std::min(best_ours, seconds_since(start));
                r.ok = output_stream.bytes_written == static_cast<uint64_t>(batch) * data.size() && r.ok;
                stream_close(&output_stream);
                start = Clock::now();
                for (int i = 0; i < batch; ++i) {
                    r.ok = inflate_raw(z4, 12, &inflated) && r.ok;
                }
                best_zlib = std::min(best_zlib, seconds_since(start));
            }
            uint64_t produced = static_cast<uint64_t>(batch) * data.size();
            r.our_decode = mb_per_s(produced, best_ours);
            r.zlib_decode = mb_per_s(produced, best_zlib);
        }
        r.ok = r.ok && inflated == data;
        all_ok = all_ok && r.ok;
        results.push_back(r);
    }

    // -----------------------------------------------------------------------
    // The table
    // -----------------------------------------------------------------------
    FileResult total;
    total.name = "total";
    double our_decode_seconds = 0, zlib_decode_seconds = 0;
    for (const FileResult& r : results) {
        total.size += r.size;
        for (int i = 0; i < LEVEL_COUNT; ++i) {
            total.ours[i] += r.ours[i];
            total.compress_seconds[i] += r.compress_seconds[i];
        }
        total.zlib4 += r.zlib4;
        total.zlib32 += r.zlib32;
        our_decode_seconds += r.size / (r.our_decode * 1e6);
        zlib_decode_seconds += r.size / (r.zlib_decode * 1e6);
    }
    total.our_decode = mb_per_s(total.size, our_decode_seconds);
    total.zlib_decode = mb_per_s(total.size, zlib_decode_seconds);

    printf("Corpus: %s (%zu files, %zu bytes)\n\n", corpus.c_str(), results.size(), total.size);
    printf("1. Compressed size (bytes)\n\n");
    printf("| file | bytes | level 1 | level 6 | level 9 | zlib 9, 4 KiB | zlib 9, 32 KiB | level 9 vs zlib 4 KiB |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    auto size_row = [](const FileResult& r) {
        printf("| %s | %zu | %zu | %zu | %zu | %zu | %zu | %+.1f %% |\n", r.name.c_str(), r.size, r.ours[0], r.ours[1],
               r.ours[2], r.zlib4, r.zlib32, 100.0 * (double(r.ours[2]) - double(r.zlib4)) / double(r.zlib4));
    };
    for (const FileResult& r : results) size_row(r);
    size_row(total);

    printf("\n2. Decoding speed (MB/s of output)\n\n");
    printf("| file | tovra decoder | zlib inflate | ratio |\n");
    printf("|---|---:|---:|---:|\n");
    auto decode_row = [](const FileResult& r) {
        printf("| %s | %.1f | %.1f | %.2f |\n", r.name.c_str(), r.our_decode, r.zlib_decode,
               r.zlib_decode > 0 ? r.our_decode / r.zlib_decode : 0.0);
    };
    for (const FileResult& r : results) decode_row(r);
    decode_row(total);

    printf("\n3. Compression speed (MB/s of input, whole corpus)\n\n");
    printf("| level | MB/s |\n");
    printf("|---:|---:|\n");
    for (int i = 0; i < LEVEL_COUNT; ++i) {
        printf("| %d | %.1f |\n", LEVELS[i], mb_per_s(total.size, total.compress_seconds[i]));
    }

    double level9_gain = 100.0 * (1.0 - double(total.ours[2]) / double(total.zlib4));
    printf("\nTargets:\n");
    printf("- level 9 at least 6 %% smaller than zlib 9 with a 4 KiB window: %.2f %% smaller (%zu vs %zu): %s\n",
           level9_gain, total.ours[2], total.zlib4, level9_gain >= 6.0 ? "met" : "NOT met");
    printf("- decoding at least as fast as zlib inflate: ratio %.2f: %s\n", total.our_decode / total.zlib_decode,
           total.our_decode >= total.zlib_decode ? "met" : "NOT met");
    double level6_speed = mb_per_s(total.size, total.compress_seconds[1]);
    printf("- level 6 compressing at 20 MB/s or more: %.1f MB/s: %s\n", level6_speed,
           level6_speed >= 20.0 ? "met" : "NOT met");
    if (!all_ok) {
        printf("\nDECODING MISMATCH: some file did not round-trip\n");
        return 1;
    }
    return 0;
}
