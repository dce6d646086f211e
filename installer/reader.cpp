// Reading an archive from outside the installer's run: the run's own header
// reader and decoder, quiet, over bytes in memory, so that what another
// program accepts is what the installer installs. Not part of the DOS
// programs (the linker drops it there).
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

static const uint8_t* reader_start;

uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t size) {
    fill_crc_table();
    current_member.running_crc = crc;
    while (size != 0) {
        uint16_t n = size < 0x8000 ? static_cast<uint16_t>(size) : static_cast<uint16_t>(0x8000);
        fold_crc(bytes, n);
        bytes += n;
        size -= n;
    }
    return current_member.running_crc;
}

// The record as a reader outside the run starts it: quiet, nothing held.
static void start_quietly() {
    fill_crc_table();
    current_member.quiet = true;
    current_member.result = MEMBER_OK;
    decoder_state.output_window = nullptr;
}

void archive_reader_open(const uint8_t* bytes, uint32_t size) {
    start_quietly();
    reader_start = bytes;
    stream_open_memory(&current_member.archive, bytes, size);
}

bool archive_reader_next(MemberHeader* header) {
    if (!read_member_header()) {
        return false;
    }
    header->name = member_name();
    header->method = current_member.method;
    header->packed_size = current_member.packed_left;
    header->unpacked_size = current_member.unpacked_size;
    header->data_crc = current_member.data_crc;
    header->data_offset = static_cast<uint32_t>(current_member.archive.cursor - reader_start);
    return true;
}

bool archive_reader_skip(const MemberHeader& header) {
    return stream_skip(&current_member.archive, header.packed_size);
}

void archive_reader_close() {
    stream_close(&current_member.archive);
}

MemberOutput unpack_member(const MemberInput& input, DosStream* output) {
    start_quietly();
    stream_open_memory(&current_member.archive, input.packed, input.packed_size);
    current_member.method = input.method;
    current_member.packed_left = input.packed_size;
    current_member.unpacked_size = input.unpacked_size;
    current_member.output = *output;
    current_member.running_crc = CRC_PRESET;
    // Every member is decoded as the first method-1 member of a run.
    decoder_state.block_symbols_left = 0;
    if (input.method == METHOD_COMPRESSED) {
        expand_member();
    } else {
        copy_stored_member();
    }
    *output = current_member.output;
    stream_close(&current_member.archive);
    MemberOutput done;
    done.written = output->bytes_written;
    done.crc = static_cast<uint16_t>(current_member.running_crc ^ CRC_FINAL_XOR);
    done.symbols_left = input.method == METHOD_COMPRESSED ? decoder_state.block_symbols_left : 0;
    return done;
}

MemberResult member_recover() {
    if (decoder_state.output_window != nullptr) {
        dos_release(decoder_state.output_window);
        decoder_state.output_window = nullptr;
    }
    stream_close(&current_member.archive);
    return current_member.result;
}
