// Compression benchmark: sizes, decoding speed and compression speed of
// tovrapak's method 1 over a corpus, beside zlib and libdeflate.
//
//   bench_compression [--levels] [--rounds N] [CORPUS_DIR]
//
// --levels prints the table of levels alone (table 4), --rounds sets how
// many times each level is timed there (3 unless told).
//
// Sizes are the packed data of the member tovrapak writes (method 1, or the
// bytes themselves where that is not larger), against raw DEFLATE at level
// 9 with a 4 KiB window (windowBits 12, the window of method 1) and with the
// full 32 KiB window. Speeds are MB/s (10^6 bytes) of uncompressed data.
//
// Decoding, in memory, the way a library user decodes: the packed bytes of
// the file in memory, the output into a buffer of the file's size. Ours is
// the installer's own expand_member from a memory-backed archive stream into
// a memory-backed output stream, with what TOVRA does for every member it
// unpacks inside the timing: fill_crc_table, the window obtained, cleared
// and released, the CRC of every byte, a dot on standard error (sent to
// /dev/null) for every 4096 bytes, and the copy of each window into the
// output. The peers decode the 4 KiB-window raw DEFLATE stream of the same
// file: zlib with inflateInit2, inflate, inflateEnd; libdeflate with
// libdeflate_deflate_decompress on a decompressor allocated once. A second
// column times ours writing through a stream that only counts the bytes, as
// to a file, whose write leaves the copying to the system.
//
// The levels (table 4): every level from 1 to 9 compresses the whole corpus
// with encoder::compress, beside zlib at the same level with a 4 KiB window,
// in turns, ROUNDS times over; each time is the best round. Sizes are the
// compressed data alone (no storing), and the ratios are against the peer
// in the same run, which is what the figures mean on a shared machine.
//
// Every decode is checked: the bytes of one untimed decode of each side, and
// the CRC and byte count (ours) or the result (the peers) of every timed
// one. The sides are timed in turns, a batch of decodes of each,
// DECODE_ROUNDS times over, with the same number of decodes in every batch
// (enough for about DECODE_BATCH_SECONDS). Each figure is the best batch,
// which leaves out what other work on the machine took from it.
#include "dos/dos.h"
#include "encoder/encoder.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "packer/archive/archive_io.h"

#include "corpus_files.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The processor time of this thread: what a compression costs, less the
// time other work on a shared machine takes from it.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double mb_per_s(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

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

Bytes deflate_raw(const Bytes& data, int window_bits, int level = 9) {
    z_stream z{};
    // memLevel 9: the largest symbol buffer, as the reference figures use.
    deflateInit2(&z, level, Z_DEFLATED, -window_bits, 9, Z_DEFAULT_STRATEGY);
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

// One member through expand_member, as TOVRA unpacks it, into
// output_stream (open for writing); returns the CRC of the bytes written.
uint16_t expand(const Bytes& packed, size_t size) {
    fill_crc_table();
    stream_open_memory(&current_member.archive, packed.data(), static_cast<uint32_t>(packed.size()));
    current_member.packed_left = static_cast<uint32_t>(packed.size());
    current_member.unpacked_size = static_cast<uint32_t>(size);
    current_member.running_crc = CRC_PRESET;
    decoder_state.block_symbols_left = 0;
    expand_member();
    stream_close(&current_member.archive);
    return settle_crc();
}

// The same into memory, as a library user decodes; true when `room` then
// starts with `size` bytes written.
bool expand_into(const Bytes& packed, size_t size, Bytes* room, uint16_t* crc) {
    stream_create_memory(&current_member.output, room->data(), static_cast<uint32_t>(room->size()));
    *crc = expand(packed, size);
    bool whole = current_member.output.bytes_written == size;
    stream_close(&current_member.output);
    return whole;
}

// The same through a stream that only counts, as to a file.
bool expand_counting(const Bytes& packed, size_t size, uint16_t crc) {
    stream_create_discard(&current_member.output);
    bool ok = expand(packed, size) == crc && current_member.output.bytes_written == size;
    stream_close(&current_member.output);
    return ok;
}

bool libdeflate_raw(libdeflate_decompressor* d, const Bytes& packed, Bytes* out) {
    size_t got = 0;
    return libdeflate_deflate_decompress(d, packed.data(), packed.size(), out->data(), out->size(), &got) ==
               LIBDEFLATE_SUCCESS &&
           got == out->size();
}

enum Decoder { OURS_MEMORY, OURS_COUNTING, ZLIB, LIBDEFLATE, DECODERS };

struct FileResult {
    std::string name;
    size_t size = 0;
    size_t ours[LEVEL_COUNT] = {};
    double compress_seconds[LEVEL_COUNT] = {};
    size_t zlib4 = 0, zlib32 = 0;
    double decode[DECODERS] = {};  // MB/s
    bool ok = true;
};

// ---------------------------------------------------------------------------
// The levels
// ---------------------------------------------------------------------------

// Level 7's share of level 6's size that it must save: two-thirds of what the
// encoder saved before level 7 was made cheaper (1,112,693 bytes at level 6,
// 1,094,142 at level 7 on this corpus).
const double LEVEL7_GAIN_BEFORE = 1.0 - 1094142.0 / 1112693.0;
const double LEVEL7_MAX_TIME_VS_LEVEL6 = 2.5;

struct LevelResult {
    size_t ours = 0, zlib = 0;
    double ours_seconds = 1e30, zlib_seconds = 1e30;
};

// Table 4: every level over the whole corpus, ours beside zlib with a 4 KiB
// window at the same level. Returns false if a round's sizes differ from
// the first round's, which would mean the encoder is not deterministic.
bool print_levels(const std::vector<Bytes>& files, int rounds) {
    enum { FIRST = 1, LAST = 9 };
    LevelResult levels[LAST + 1];
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        for (int level = FIRST; level <= LAST; ++level) {
            LevelResult& r = levels[level];
            size_t ours = 0, zlib = 0;
            double start = thread_seconds();
            for (const Bytes& data : files) ours += encoder::compress(data.data(), data.size(), level).size();
            r.ours_seconds = std::min(r.ours_seconds, thread_seconds() - start);
            start = thread_seconds();
            for (const Bytes& data : files) zlib += deflate_raw(data, 12, level).size();
            r.zlib_seconds = std::min(r.zlib_seconds, thread_seconds() - start);
            same = same && (round == 0 || (ours == r.ours && zlib == r.zlib));
            r.ours = ours;
            r.zlib = zlib;
        }
    }
    printf("\n4. Levels over the whole corpus, against zlib with a 4 KiB window at the same level (processor time, "
           "best of %d)\n\n",
           rounds);
    printf("| level | bytes | zlib bytes | size / zlib | ms | zlib ms | time / zlib | time / level 6 |\n");
    printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (int level = FIRST; level <= LAST; ++level) {
        const LevelResult& r = levels[level];
        printf("| %d | %zu | %zu | %.3f | %.1f | %.1f | %.2f | %.2f |\n", level, r.ours, r.zlib,
               double(r.ours) / double(r.zlib), r.ours_seconds * 1e3, r.zlib_seconds * 1e3,
               r.ours_seconds / r.zlib_seconds, r.ours_seconds / levels[6].ours_seconds);
    }
    const LevelResult& six = levels[6];
    const LevelResult& seven = levels[7];
    double time_ratio = seven.ours_seconds / six.ours_seconds;
    double gain = 1.0 - double(seven.ours) / double(six.ours);
    printf("\nTargets:\n");
    printf("- level 7 in at most %.1f times level 6's time: %.2f: %s\n", LEVEL7_MAX_TIME_VS_LEVEL6, time_ratio,
           time_ratio <= LEVEL7_MAX_TIME_VS_LEVEL6 ? "met" : "NOT met");
    printf("- level 7 at least %.3f %% smaller than level 6 (two-thirds of %.3f %%): %.3f %%: %s\n",
           100.0 * LEVEL7_GAIN_BEFORE * 2 / 3, 100.0 * LEVEL7_GAIN_BEFORE, 100.0 * gain,
           gain >= LEVEL7_GAIN_BEFORE * 2 / 3 ? "met" : "NOT met");
    if (!same) printf("\nSIZES DIFFER between rounds\n");
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    bool levels_only = false;
    int rounds = 3;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (strcmp(argv[arg], "--levels") == 0) {
            levels_only = true;
        } else if (strcmp(argv[arg], "--rounds") == 0 && arg + 1 < argc && atoi(argv[arg + 1]) > 0) {
            rounds = atoi(argv[++arg]);
        } else {
            fprintf(stderr, "usage: bench_compression [--levels] [--rounds N] [CORPUS_DIR]\n");
            return 2;
        }
    }
    std::string corpus = arg < argc ? argv[arg] : TOVRA_CORPUS_DIR;
    std::vector<std::string> names = corpus_files(corpus);
    if (names.empty()) {
        fprintf(stderr, "bench_compression: %s: no corpus files\n", corpus.c_str());
        return 1;
    }
    std::vector<Bytes> files(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        if (!read_file(corpus + "/" + names[i], &files[i])) {
            fprintf(stderr, "bench_compression: %s/%s: cannot read\n", corpus.c_str(), names[i].c_str());
            return 1;
        }
    }
    if (levels_only) {
        printf("Corpus: %s (%zu files)\n", corpus.c_str(), names.size());
        return print_levels(files, rounds) ? 0 : 1;
    }

    std::vector<FileResult> results;
    bool all_ok = true;
    libdeflate_decompressor* peer = libdeflate_alloc_decompressor();
    for (size_t file = 0; file < names.size(); ++file) {
        const std::string& name = names[file];
        const Bytes& data = files[file];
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
                           : encoder::compress(data.data(), data.size(), LEVELS[DECODE_LEVEL_INDEX]);
        Bytes room(data.size() + 256);
        Bytes inflated(data.size());
        Bytes deflated(data.size());
        {
            QuietErrors quiet;
            uint16_t crc = 0;
            r.ok = expand_into(packed, data.size(), &room, &crc) && std::equal(data.begin(), data.end(), room.begin());
            r.ok = inflate_raw(z4, 12, &inflated) && inflated == data && r.ok;
            r.ok = libdeflate_raw(peer, z4, &deflated) && deflated == data && r.ok;
            // One decode with every decoder, timed; each batch then takes
            // about DECODE_BATCH_SECONDS on the slowest.
            auto decode_once = [&](int decoder) {
                switch (decoder) {
                case OURS_MEMORY: {
                    uint16_t again = 0;
                    return expand_into(packed, data.size(), &room, &again) && again == crc;
                }
                case OURS_COUNTING:
                    return expand_counting(packed, data.size(), crc);
                case ZLIB:
                    return inflate_raw(z4, 12, &inflated);
                default:
                    return libdeflate_raw(peer, z4, &deflated);
                }
            };
            double slowest = 0;
            for (int k = 0; k < DECODERS; ++k) {
                Clock::time_point start = Clock::now();
                r.ok = decode_once(k) && r.ok;
                slowest = std::max(slowest, seconds_since(start));
            }
            int batch = std::max(1, static_cast<int>(DECODE_BATCH_SECONDS / std::max(slowest, 1e-7)));
            double best[DECODERS];
            std::fill(best, best + DECODERS, 1e30);
            for (int round = 0; round < DECODE_ROUNDS; ++round) {
                for (int k = 0; k < DECODERS; ++k) {
                    Clock::time_point start = Clock::now();
                    bool ok = true;
                    for (int i = 0; i < batch; ++i) {
                        ok = decode_once(k) && ok;
                    }
                    best[k] = std::min(best[k], seconds_since(start));
                    r.ok = ok && r.ok;
                }
            }
            uint64_t produced = static_cast<uint64_t>(batch) * data.size();
            for (int k = 0; k < DECODERS; ++k) {
                r.decode[k] = mb_per_s(produced, best[k]);
            }
        }
        r.ok = r.ok && inflated == data && deflated == data && std::equal(data.begin(), data.end(), room.begin());
        all_ok = all_ok && r.ok;
        results.push_back(r);
    }

    // -----------------------------------------------------------------------
    // The table
    // -----------------------------------------------------------------------
    FileResult total;
    total.name = "total";
    double decode_seconds[DECODERS] = {};
    for (const FileResult& r : results) {
        total.size += r.size;
        for (int i = 0; i < LEVEL_COUNT; ++i) {
            total.ours[i] += r.ours[i];
            total.compress_seconds[i] += r.compress_seconds[i];
        }
        total.zlib4 += r.zlib4;
        total.zlib32 += r.zlib32;
        for (int k = 0; k < DECODERS; ++k) {
            decode_seconds[k] += static_cast<double>(r.size) / (r.decode[k] * 1e6);
        }
    }
    for (int k = 0; k < DECODERS; ++k) {
        total.decode[k] = mb_per_s(total.size, decode_seconds[k]);
    }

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

    printf("\n2. Decoding speed in memory (MB/s of output)\n\n");
    printf(
        "| file | tovra | zlib inflate | libdeflate | tovra / zlib | tovra / libdeflate | tovra, counting stream |\n");
    printf("|---|---:|---:|---:|---:|---:|---:|\n");
    auto decode_row = [](const FileResult& r) {
        printf("| %s | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f |\n", r.name.c_str(), r.decode[OURS_MEMORY],
               r.decode[ZLIB], r.decode[LIBDEFLATE], r.decode[OURS_MEMORY] / r.decode[ZLIB],
               r.decode[OURS_MEMORY] / r.decode[LIBDEFLATE], r.decode[OURS_COUNTING]);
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
    double versus_zlib = total.decode[OURS_MEMORY] / total.decode[ZLIB];
    double versus_libdeflate = total.decode[OURS_MEMORY] / total.decode[LIBDEFLATE];
    printf("- decoding in memory at least as fast as zlib inflate: ratio %.2f: %s\n", versus_zlib,
           versus_zlib >= 1.0 ? "met" : "NOT met");
    printf("- decoding in memory at least as fast as libdeflate: ratio %.2f: %s\n", versus_libdeflate,
           versus_libdeflate >= 1.0 ? "met" : "NOT met");
    double level6_speed = mb_per_s(total.size, total.compress_seconds[1]);
    printf("- level 6 compressing at 20 MB/s or more: %.1f MB/s: %s\n", level6_speed,
           level6_speed >= 20.0 ? "met" : "NOT met");
    libdeflate_free_decompressor(peer);
    all_ok = print_levels(files, rounds) && all_ok;
    if (!all_ok) {
        printf("\nDECODING MISMATCH: some file did not round-trip\n");
        return 1;
    }
    return 0;
}
