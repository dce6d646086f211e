// The block decoder alone: expand_member on arbitrary packed data, read from
// memory and written to memory.
//
// Input: bytes 0-1 the first member's unpacked size (their low 14 bits, 0 to
// 16383: enough to wrap the window four times), bytes 2-3 the second's, byte 4 the options below, bytes 5-6 where the
// first member's packed data ends; the rest is packed data. The second member takes the rest and, if the first one left
// symbols of its last block pending, begins with them, as a second member in one run does.
//   option bit 0    the archive "file" ends 3 bytes early (the bit input
//                   then supplies one bits)
//   option bit 1    the packed size claims 5 bytes fewer than there are
//   option bit 2    the packed data is read from a file, through the
//                   stream's 2048-byte buffer, instead of from memory
//   option bit 3    the symbol loop with the 32-bit word of the DOS build
//                   (expand_member_32) instead of the host's own
//   option bits 2-7 all set: no memory for the window
//
// What must hold: each member either ends in one of the table errors (or
// "Out of memory." when memory was refused), or returns having produced
// at least its unpacked size and at most one match (256 bytes) more; every
// byte it produced was written, one dot per window write went out,
// running_crc covers exactly the bytes written, and the archive stream has
// given up exactly the packed bytes that packed_left says were taken (no
// more, whatever the decoder read ahead).
#include <unistd.h>

#include <cstring>

#include "crc16.h"
#include "dos/host/host.h"
#include "harness.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

namespace {

enum : uint32_t { OUTPUT_ROOM = 16384 + 256 };

uint8_t output_memory[OUTPUT_ROOM];

bool narrow_word;

void run_expand(void*) {
    if (narrow_word) {
        expand_member_32();
    } else {
        expand_member();
    }
}

// One member: returns false when the run would have ended there.
std::string packed_file;

// Bytes the archive stream has handed out since it was opened.
uint32_t bytes_consumed(const uint8_t* packed, bool from_file) {
    uint32_t buffered = static_cast<uint32_t>(current_member.archive.limit - current_member.archive.cursor);
    if (!from_file) {
        return static_cast<uint32_t>(current_member.archive.cursor - packed);
    }
    return static_cast<uint32_t>(host_file_position(current_member.archive.handle)) - buffered;
}

bool expand_one(const uint8_t* packed, uint32_t available, uint32_t packed_size, uint32_t size, bool no_memory,
                bool from_file, const std::string& what) {
    if (from_file) {
        write_whole_file(packed_file, packed, available);
        if (!stream_open_file(&current_member.archive, "PACKED.BIN", false))
            fuzz_fail("cannot open the packed data file");
    } else {
        stream_open_memory(&current_member.archive, packed, available);
    }
    stream_create_memory(&current_member.output, output_memory, OUTPUT_ROOM);
    current_member.packed_left = packed_size;
    current_member.unpacked_size = size;
    current_member.running_crc = CRC_PRESET;
    host_set_allocation_fails(no_memory);

    std::string out, err;
    uint8_t status = 0;
    capture_begin();
    bool returned = run_catching_exit(run_expand, nullptr, &status);
    capture_end(&out, &err);
    host_set_allocation_fails(false);
    if (decoder_state.output_window != nullptr) {
        // A fatal error inside expand_member leaves the window held.
        dos_release(decoder_state.output_window);
        decoder_state.output_window = nullptr;
    }
    FUZZ_CHECK(out.empty(), what);
    uint32_t written = current_member.output.bytes_written;
    size_t dots = err.find_first_not_of('.');
    std::string message = dots == std::string::npos ? std::string() : err.substr(dots);
    size_t dot_count = dots == std::string::npos ? err.size() : dots;
    if (!returned) {
        FUZZ_CHECK(status == STATUS_FATAL, what);
        bool table_error = message.rfind("\nBad table (", 0) == 0 &&
                           is_fatal_message(message.substr(1, message.size() - 2)) && message.back() == '\n';
        FUZZ_CHECK(table_error || (no_memory && message == "\nOut of memory.\n"), what + "\nstderr: " + printable(err));
        FUZZ_CHECK(!no_memory || message == "\nOut of memory.\n", what);
        FUZZ_CHECK(written % WINDOW_SIZE == 0 && dot_count == written / WINDOW_SIZE, what);
        stream_close(&current_member.archive);
        return false;
    }
    FUZZ_CHECK(!no_memory, what);
    FUZZ_CHECK(message.empty(), what + "\nstderr: " + printable(err));
    FUZZ_CHECK(decoder_state.produced_count >= size && decoder_state.produced_count - size < 256,
               what + "\nproduced " + std::to_string(decoder_state.produced_count));
    FUZZ_CHECK(written == decoder_state.produced_count, what + "\nwritten " + std::to_string(written));
    FUZZ_CHECK(dot_count == (written + WINDOW_SIZE - 1) / WINDOW_SIZE, what + "\ndots " + std::to_string(dot_count));
    FUZZ_CHECK(settle_crc() == static_cast<uint16_t>(test_crc16(output_memory, written) ^ 0xFFFF), what);
    FUZZ_CHECK(current_member.packed_left <= packed_size, what);
    uint32_t taken = packed_size - current_member.packed_left;
    uint32_t consumed = bytes_consumed(packed, from_file);
    FUZZ_CHECK(consumed == (taken < available ? taken : available),
               what + "\ntaken " + std::to_string(taken) + ", consumed " + std::to_string(consumed));
    stream_close(&current_member.archive);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) {
        return 0;
    }
    uint32_t first_size = (data[0] | (data[1] << 8)) & 0x3FFF;
    uint32_t second_size = (data[2] | (data[3] << 8)) & 0x3FFF;
    uint8_t options = data[4];
    const uint8_t* packed = data + 7;
    uint32_t packed_total = static_cast<uint32_t>(size - 7);
    uint32_t split = data[5] | (data[6] << 8);
    if (split > packed_total) split = packed_total;
    bool no_memory = (options & 0xFC) == 0xFC;
    bool from_file = (options & 4) != 0 && !no_memory;
    narrow_word = (options & 8) != 0 && !no_memory;

    // State that a run starts with; the tables are whatever the last input
    // left, as they are whatever the last member left within one run.
    decoder_state.block_symbols_left = 0;
    fill_crc_table();

    auto member = [&](const uint8_t* start, uint32_t length, uint32_t unpacked, const char* which) {
        uint32_t available = length;
        uint32_t claimed = length;
        if ((options & 1) != 0) available = available > 3 ? available - 3 : 0;
        if ((options & 2) != 0) claimed = claimed > 5 ? claimed - 5 : 0;
        std::string what = std::string(which) + (narrow_word ? " member (32-bit word)" : " member") + ": unpacked " +
                           std::to_string(unpacked) + ", packed " + std::to_string(claimed) + " of " +
                           std::to_string(available) + " bytes";
        return expand_one(start, available, claimed, unpacked, no_memory, from_file, what);
    };
    if (member(packed, split, first_size, "first")) {
        member(packed + split, packed_total - split, second_size, "second");
    }
    stream_close(&current_member.output);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string scratch = make_scratch_folder("tovra-fuzz-decoder");
    packed_file = scratch + "/PACKED.BIN";
    if (chdir(scratch.c_str()) != 0) fuzz_fail("chdir failed");
    return 0;
}
