// Buffered streams over files and memory.
//
// Reading keeps the unread bytes of `buffer` (or of the caller's memory
// block) between `cursor` and `limit`, so that stream_getc is one compare
// and one load; only an empty buffer calls into the file layer. A text-mode
// stream drops carriage returns and stops at Ctrl-Z as the buffer is filled,
// so the fast path is the same for both modes.
#include "dos/dos.h"

namespace {

enum : uint8_t {
    CARRIAGE_RETURN = 0x0D,
    END_OF_TEXT = 0x1A,  // Ctrl-Z
};

void reset(DosStream* stream, StreamKind kind) {
    stream->cursor = stream->buffer;
    stream->limit = stream->buffer;
    stream->kind = kind;
    stream->text_mode = false;
    stream->at_end = false;
    stream->failed = false;
    stream->handle = DOS_NO_HANDLE;
    stream->memory_start = nullptr;
    stream->write_cursor = nullptr;
    stream->memory_size = 0;
    stream->write_room = 0;
    stream->bytes_written = 0;
}

// Text mode: squeezes out carriage returns and cuts the data at the first
// Ctrl-Z, which ends the file for good, copying `from` into the buffer (or
// within it). Returns the bytes kept.
uint16_t translate_text(DosStream* stream, const uint8_t* from, uint16_t count) {
    uint16_t kept = 0;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t byte = from[i];
        if (byte == END_OF_TEXT) {
            stream->at_end = true;
            break;
        }
        if (byte != CARRIAGE_RETURN) {
            stream->buffer[kept++] = byte;
        }
    }
    return kept;
}

// Fills the buffer from the file; false when nothing more is to be had.
bool fill_buffer(DosStream* stream) {
    while (stream->kind == STREAM_FILE && !stream->at_end && stream->buffer != nullptr) {
        bool failed = false;
        // A binary stream reads the bytes where the platform has them, when
        // it has them in memory, rather than copy them into the buffer.
        const uint8_t* bytes;
        uint16_t count = dos_read_view(stream->handle, stream->buffer, STREAM_BUFFER_SIZE, &bytes, &failed);
        // Bytes that arrived before an error are kept; none are read after it.
        if (failed) {
            stream->failed = true;
            stream->at_end = true;
        }
        if (count == 0) {
            stream->at_end = true;
            break;
        }
        if (stream->text_mode) {
            count = translate_text(stream, bytes, count);
            bytes = stream->buffer;
        }
        stream->cursor = bytes;
        stream->limit = bytes + count;
        if (count != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------

bool stream_open_file(DosFileReader* stream, const char* path, bool text_mode) {
    stream->buffer = stream->storage;
    reset(stream, STREAM_CLOSED);
    dos_handle handle = dos_open_read(path);
    if (handle < 0) {
        return false;
    }
    stream->kind = STREAM_FILE;
    stream->handle = handle;
    stream->text_mode = text_mode;
    return true;
}

bool stream_create_file(DosStream* stream, const char* path) {
    reset(stream, STREAM_CLOSED);
    dos_handle handle = dos_create(path);
    if (handle < 0) {
        return false;
    }
    stream->kind = STREAM_FILE;
    stream->handle = handle;
    return true;
}

void stream_open_memory(DosStream* stream, const uint8_t* data, uint32_t size) {
    reset(stream, STREAM_MEMORY);
    stream->memory_start = data;
    stream->memory_size = size;
    stream->cursor = data;
    stream->limit = data + size;
    stream->at_end = true;  // nothing lies behind the block
}

void stream_create_memory(DosStream* stream, uint8_t* data, uint32_t room) {
    reset(stream, STREAM_MEMORY);
    stream->memory_start = data;
    stream->write_cursor = data;
    stream->memory_size = room;
    stream->write_room = room;
}

void stream_create_discard(DosStream* stream) {
    reset(stream, STREAM_DISCARD);
}

void stream_close(DosStream* stream) {
    if (stream->kind == STREAM_FILE) {
        dos_close(stream->handle);
    }
    reset(stream, STREAM_CLOSED);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

int16_t stream_refill(DosStream* stream) {
    if (stream->cursor < stream->limit || fill_buffer(stream)) {
        return *stream->cursor++;
    }
    return -1;
}

uint16_t stream_read(DosStream* stream, void* destination, uint16_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    uint16_t done = 0;
    while (done < count) {
        if (stream->cursor == stream->limit) {
            // A large binary read bypasses the buffer rather than copy twice.
            if (stream->kind == STREAM_FILE && !stream->text_mode && !stream->at_end &&
                count - done >= STREAM_BUFFER_SIZE) {
                bool failed = false;
                uint16_t got = dos_read(stream->handle, to + done, static_cast<uint16_t>(count - done), &failed);
                if (failed) {
                    stream->failed = true;
                    stream->at_end = true;
                }
                if (got == 0) {
                    stream->at_end = true;
                    break;
                }
                done = static_cast<uint16_t>(done + got);
                continue;
            }
            if (!fill_buffer(stream)) {
                break;
            }
        }
        uint32_t available = static_cast<uint32_t>(stream->limit - stream->cursor);
        uint16_t take = static_cast<uint16_t>(count - done);
        if (available < take) {
            take = static_cast<uint16_t>(available);
        }
        memory_copy(to + done, stream->cursor, take);
        stream->cursor += take;
        done = static_cast<uint16_t>(done + take);
    }
    return done;
}

bool stream_extend_view(DosStream* stream) {
    if (stream->kind != STREAM_FILE || stream->text_mode || stream->at_end || stream->limit == stream->buffer) {
        return false;
    }
    uint16_t more = dos_extend_view(stream->handle, stream->limit, STREAM_BUFFER_SIZE);
    stream->limit += more;
    return more != 0;
}

bool stream_read_line(DosStream* stream, char* line, uint16_t limit) {
    uint16_t length = 0;
    while (length + 1 < limit) {
        int16_t c = stream_getc(stream);
        if (c < 0) {
            break;
        }
        line[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    if (limit != 0) {
        line[length] = '\0';
    }
    return length != 0;
}

// ---------------------------------------------------------------------------
// Repositioning
// ---------------------------------------------------------------------------

bool stream_rewind(DosStream* stream) {
    if (stream->kind == STREAM_MEMORY) {
        stream->cursor = stream->memory_start;
        stream->limit = stream->memory_start + stream->memory_size;
        return true;
    }
    if (stream->kind != STREAM_FILE || !dos_seek_start(stream->handle)) {
        return false;
    }
    stream->cursor = stream->buffer;
    stream->limit = stream->buffer;
    stream->at_end = false;
    return true;
}

bool stream_skip(DosStream* stream, uint32_t offset) {
    uint32_t buffered = static_cast<uint32_t>(stream->limit - stream->cursor);
    if (offset <= buffered) {
        stream->cursor += offset;
        return true;
    }
    offset -= buffered;
    stream->cursor = stream->limit;
    if (stream->kind != STREAM_FILE) {
        return stream->kind == STREAM_MEMORY;  // past the end of a block: at its end
    }
    // The file layer takes signed 32-bit moves; larger ones go in two steps.
    const uint32_t largest_step = 0x7FFFFFFFUL;
    while (offset != 0) {
        uint32_t step = offset < largest_step ? offset : largest_step;
        if (!dos_seek_forward(stream->handle, step)) {
            return false;
        }
        offset -= step;
    }
    stream->at_end = false;
    return true;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

uint16_t stream_write(DosStream* stream, const void* source, uint16_t count) {
    switch (stream->kind) {
    case STREAM_FILE:
        return dos_write(stream->handle, source, count);
    case STREAM_MEMORY: {
        uint16_t take = count;
        if (stream->write_room < take) {
            take = static_cast<uint16_t>(stream->write_room);
        }
        memory_copy(stream->write_cursor, source, take);
        stream->write_cursor += take;
        stream->write_room -= take;
        stream->bytes_written += take;
        return take;
    }
    case STREAM_DISCARD:
        stream->bytes_written += count;
        return count;
    case STREAM_CLOSED:
        break;
    }
    return 0;
}
