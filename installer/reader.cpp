// Reading an archive from outside the installer's run: the run's own header
// reader and decoder, quiet, over bytes in memory or an open file, so that
// what another program accepts is what the installer installs. Not part of
// the DOS programs (the linker drops it there).
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

static const uint8_t* reader_start;

uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t size) {
    fill_crc_table();
    current_member.running_crc = crc;
    while (size != 0) {
        uint16_t n = size < 0x8000 ? static_cast<uint16_t>(size) : static_cast<uint16_t>(0x8000);
        fold_crc_long(bytes, n);
        bytes += n;
        size -= n;
    }
    return settle_crc();
}

// The record as a reader outside the run starts it: quiet, nothing held,
// current_member.archive reading `source`, `size` bytes of it from a block
// of memory.
static void start_quietly(ArchiveSource source, uint32_t size) {
    fill_crc_table();
    current_member.quiet = true;
    current_member.result = MEMBER_OK;
    decoder_state.output_window = nullptr;
    DosFileReader* archive = &current_member.archive;
    reader_start = source.bytes;
    if (source.bytes != nullptr) {
        stream_open_memory(archive, source.bytes, size);
        return;
    }
    // The installer's own buffered file stream over the caller's handle,
    // which stops at the file's end wherever that is by now.
    stream_open_memory(archive, nullptr, 0);
    archive->buffer = archive->storage;
    archive->cursor = archive->limit = archive->buffer;
    archive->at_end = false;
    archive->kind = STREAM_FILE;
    archive->handle = source.handle;
}

// Leaves a file's handle open: it is the caller's. The record speaks again,
// as the installer's run expects it to.
static void stop_reading() {
    if (current_member.archive.kind == STREAM_FILE) {
        current_member.archive.kind = STREAM_CLOSED;
    }
    stream_close(&current_member.archive);
    current_member.quiet = false;
}

void archive_reader_open(ArchiveSource source, uint32_t size) {
    start_quietly(source, size);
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
    return true;
}

uint32_t archive_reader_used() {
    return static_cast<uint32_t>(current_member.archive.cursor - reader_start);
}

uint32_t archive_reader_unused() {
    return static_cast<uint32_t>(current_member.archive.limit - current_member.archive.cursor);
}

bool archive_reader_skip(const MemberHeader& header) {
    return stream_skip(&current_member.archive, header.packed_size);
}

void archive_reader_close() {
    stop_reading();
}

MemberOutput unpack_member(const MemberInput& input, DosStream* output) {
    start_quietly(input.packed, input.packed_size);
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
    stop_reading();
    MemberOutput done;
    done.crc = static_cast<uint16_t>(settle_crc() ^ CRC_FINAL_XOR);
    done.symbols_left = input.method == METHOD_COMPRESSED ? decoder_state.block_symbols_left : 0;
    return done;
}

MemberResult member_recover(DosStream* output) {
    if (decoder_state.output_window != nullptr) {
        dos_release(decoder_state.output_window);
        decoder_state.output_window = nullptr;
    }
    if (output != nullptr) {
        *output = current_member.output;
    }
    stop_reading();
    return current_member.result;
}
