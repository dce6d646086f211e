// The packer and the installer together: arbitrary data packed by the
// packer's encoder at any level, then unpacked by expand_member, must come
// back byte for byte.
//
// Input: byte 0 picks the level (1 to 9); the rest, up to 4096 bytes, is the
// data (kept short so that the slow levels still run often).
//
// What must hold, beyond the round trip itself: the member ends exactly at
// its size (the encoder's last symbol completes it), its last block is used
// up (block lengths are true), no table error is raised, and running_crc is
// the data's CRC. This is the encoder's promise in encoder/encoder.h, checked
// by the decoder that ships.
#include <cstring>
#include <vector>

#include "crc16.h"
#include "encoder/encoder.h"
#include "harness.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

namespace {

enum : uint32_t { MAX_DATA = 4096 };

uint8_t output_memory[MAX_DATA + 256];

void run_expand(void*) {
    expand_member();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 1 || size - 1 > MAX_DATA) {
        return 0;
    }
    int level = 1 + input[0] % 9;
    const uint8_t* data = input + 1;
    size_t data_size = size - 1;
    std::vector<uint8_t> packed = encoder::compress(data, data_size, level);

    decoder_state.block_symbols_left = 0;
    fill_crc_table();
    stream_open_memory(&current_member.archive, packed.data(), static_cast<uint32_t>(packed.size()));
    stream_create_memory(&current_member.output, output_memory, sizeof output_memory);
    current_member.packed_left = static_cast<uint32_t>(packed.size());
    current_member.unpacked_size = static_cast<uint32_t>(data_size);
    current_member.running_crc = CRC_PRESET;

    std::string out, err;
    uint8_t status = 0;
    capture_begin();
    bool returned = run_catching_exit(run_expand, nullptr, &status);
    capture_end(&out, &err);
    if (decoder_state.output_window != nullptr) {
        dos_release(decoder_state.output_window);
        decoder_state.output_window = nullptr;
    }
    auto what = [&]() {
        return "level " + std::to_string(level) + ", " + std::to_string(data_size) + " bytes packed into " +
               std::to_string(packed.size()) + "\nstderr: " +
               printable(err.substr(err.find_first_not_of('.') == std::string::npos ? err.size()
                                                                                    : err.find_first_not_of('.')));
    };
    FUZZ_CHECK(returned, what());
    FUZZ_CHECK(decoder_state.produced_count == data_size,
               what() + "\nproduced " + std::to_string(decoder_state.produced_count));
    FUZZ_CHECK(current_member.output.bytes_written == data_size, what());
    FUZZ_CHECK(data_size == 0 || memcmp(output_memory, data, data_size) == 0, what() + "\nthe bytes differ");
    FUZZ_CHECK(decoder_state.block_symbols_left == 0,
               what() + "\nsymbols left in the last block: " + std::to_string(decoder_state.block_symbols_left));
    FUZZ_CHECK(settle_crc() == static_cast<uint16_t>(test_crc16(data, data_size) ^ 0xFFFF), what());
    stream_close(&current_member.archive);
    stream_close(&current_member.output);
    return 0;
}
