/*
 * Holds one archive stream, one output buffer and one jump target as process-wide state and runs
 * the decoder against them. An expand call points current_member at the packed bytes;
 * expand_current then sets the size, the output stream and the CRC register, and run_catching
 * calls the chosen expander with standard error sent to a temporary file. A fatal exit jumps back
 * through exit_jump, so output and CRC are collected on both paths. Because the state is shared,
 * runs cannot overlap or nest.
 */
#include "decoder_harness.h"

#include <csetjmp>
#include <cstdio>
#include <unistd.h>

#include <vector>

#include "dos/host/host.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

namespace {

std::jmp_buf exit_jump;
int exit_status;

// The hook must not return, so the status is parked in a global before the jump. The frames
// skipped by longjmp must not hold objects that need their destructors run.
[[noreturn]] void exit_to_test(uint8_t status) {
    exit_status = status;
    std::longjmp(exit_jump, 1);
}

std::string archive_file;
std::vector<uint8_t> output_file(16u << 20);

// Calls body; true when it came back through the exit hook. Kept apart from
// run_catching so that no object with a destructor lives in the frame that
// setjmp returns to twice.
bool call_with_exit_hook(const std::function<void()>* body) {
    host_set_exit_hook(exit_to_test);
    if (setjmp(exit_jump) != 0) {
        host_set_exit_hook(nullptr);
        return true;
    }
    (*body)();
    host_set_exit_hook(nullptr);
    return false;
}

}  // namespace

Outcome run_catching(const std::function<void()>& body) {
    Outcome outcome;
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(capture), 2);

    outcome.exited = call_with_exit_hook(&body);
    outcome.status = outcome.exited ? exit_status : -1;

    // This has to come before descriptor 2 is restored, or the held text would reach the real
    // standard error and be missing from outcome.err.
    host_flush_output();  // standard error, held while it is not a terminal
    dup2(saved, 2);
    close(saved);
    std::rewind(capture);
    int c;
    while ((c = std::fgetc(capture)) != EOF) outcome.err += static_cast<char>(c);
    std::fclose(capture);

    if (decoder_state.output_window != nullptr) {
        dos_release(decoder_state.output_window);
        decoder_state.output_window = nullptr;
    }
    host_set_allocation_fails(false);
    return outcome;
}

void use_archive(const std::string& file, uint32_t packed_size) {
    // The stream reads from this global copy, which keeps the bytes alive after the caller's
    // string is gone.
    archive_file = file;
    stream_open_memory(&current_member.archive, reinterpret_cast<const uint8_t*>(archive_file.data()),
                       static_cast<uint32_t>(archive_file.size()));
    current_member.packed_left = packed_size;
}

void use_archive(const std::string& file) {
    use_archive(file, static_cast<uint32_t>(file.size()));
}

// Meaningful only after use_archive: expand_in_place sets the cursor in the caller's memory, not
// in archive_file.
size_t archive_bytes_read() {
    return static_cast<size_t>(current_member.archive.cursor - reinterpret_cast<const uint8_t*>(archive_file.data()));
}

static void (*expander)() = expand_member;

void use_expander(void (*expand_function)()) {
    expander = expand_function;
}

// The member whose packed data current_member.archive holds.
static Expansion expand_current(uint32_t size, uint32_t output_room) {
    current_member.unpacked_size = size;
    // A request above the buffer's 16 MiB is cut down so that the stream never has more room than
    // output_file.
    if (output_room > output_file.size()) output_room = static_cast<uint32_t>(output_file.size());
    stream_create_memory(&current_member.output, output_file.data(), output_room);
    fill_crc_table();
    current_member.running_crc = CRC_PRESET;
    Expansion expansion;
    static_cast<Outcome&>(expansion) = run_catching([] { expander(); });
    expansion.output.assign(reinterpret_cast<const char*>(output_file.data()), current_member.output.bytes_written);
    expansion.crc = static_cast<uint16_t>(settle_crc() ^ 0xFFFF);
    return expansion;
}

Expansion expand(const std::string& file, uint32_t packed_size, uint32_t size, uint32_t output_room) {
    use_archive(file, packed_size);
    return expand_current(size, output_room);
}

Expansion expand_in_place(const uint8_t* packed, uint32_t packed_size, uint32_t size) {
    stream_open_memory(&current_member.archive, packed, packed_size);
    current_member.packed_left = packed_size;
    return expand_current(size, static_cast<uint32_t>(output_file.size()));
}

Expansion expand(const std::string& file, uint32_t packed_size, uint32_t size) {
    return expand(file, packed_size, size, static_cast<uint32_t>(output_file.size()));
}

Expansion expand(const std::string& packed, uint32_t size) {
    return expand(packed, static_cast<uint32_t>(packed.size()), size);
}

std::string dots(int n) {
    return std::string(static_cast<size_t>(n), '.');
}
