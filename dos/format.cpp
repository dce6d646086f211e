// The one formatter behind every line the programs print, so that the host
// and the DOS builds produce the same bytes.
//
// Conversions: %d %ld %u %lu %s %c %%. Each may carry '-' (left-align in the
// field), '0' (fill a right-aligned number with zeros after its sign) and a
// decimal width. A text longer than its field is printed whole; there is no
// precision. Anything else after '%' is printed as it stands.
#include "dos/dos.h"

namespace {

// ---------------------------------------------------------------------------
// Sinks: a bounded buffer, or a standard stream written in small pieces
// ---------------------------------------------------------------------------

struct Sink {
    char* buffer;
    uint16_t capacity;  // buffer sink: room including the NUL
    uint16_t used;
    dos_handle handle;  // DOS_NO_HANDLE for a buffer sink
};

enum : uint16_t { STREAM_PIECE = 128 };

void sink_flush(Sink* sink) {
    if (sink->handle != DOS_NO_HANDLE && sink->used != 0) {
        dos_write(sink->handle, sink->buffer, sink->used);
        sink->used = 0;
    }
}

void sink_put(Sink* sink, char c) {
    if (sink->handle == DOS_NO_HANDLE) {
        if (sink->used + 1 < sink->capacity) {
            sink->buffer[sink->used++] = c;
        }
        return;
    }
    sink->buffer[sink->used++] = c;
    if (sink->used == STREAM_PIECE) {
        sink_flush(sink);
    }
}

void sink_repeat(Sink* sink, char c, uint16_t count) {
    while (count-- != 0) {
        sink_put(sink, c);
    }
}

// ---------------------------------------------------------------------------
// One field
// ---------------------------------------------------------------------------

struct Field {
    bool left_align;
    bool zero_fill;
    uint16_t width;
};

void put_text(Sink* sink, const Field& field, const char* text, uint16_t length) {
    uint16_t padding = field.width > length ? field.width - length : 0;
    if (!field.left_align) {
        sink_repeat(sink, ' ', padding);
    }
    for (uint16_t i = 0; i < length; ++i) {
        sink_put(sink, text[i]);
    }
    if (field.left_align) {
        sink_repeat(sink, ' ', padding);
    }
}

// Unsigned long is at least 32 bits everywhere, and 20 digits hold 64.
void put_number(Sink* sink, const Field& field, bool negative, unsigned long magnitude) {
    char digits[21];
    uint16_t count = 0;
    do {
        digits[sizeof digits - 1 - count] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++count;
    } while (magnitude != 0);
    const char* first = digits + sizeof digits - count;
    uint16_t length = static_cast<uint16_t>(count + (negative ? 1 : 0));
    uint16_t padding = field.width > length ? field.width - length : 0;

    if (field.left_align) {
        if (negative) sink_put(sink, '-');
        put_text(sink, Field{false, false, 0}, first, count);
        sink_repeat(sink, ' ', padding);
    } else if (field.zero_fill) {
        if (negative) sink_put(sink, '-');
        sink_repeat(sink, '0', padding);
        put_text(sink, Field{false, false, 0}, first, count);
    } else {
        sink_repeat(sink, ' ', padding);
        if (negative) sink_put(sink, '-');
        put_text(sink, Field{false, false, 0}, first, count);
    }
}

void put_signed(Sink* sink, const Field& field, long value) {
    bool negative = value < 0;
    // Negate in unsigned arithmetic so that the most negative value works.
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    put_number(sink, field, negative, magnitude);
}

// ---------------------------------------------------------------------------
// The format walk
// ---------------------------------------------------------------------------

void format_into(Sink* sink, const char* format, va_list arguments) {
    while (*format != '\0') {
        char c = *format++;
        if (c != '%') {
            sink_put(sink, c);
            continue;
        }
        const char* conversion_start = format - 1;
        Field field{false, false, 0};
        for (;; ++format) {
            if (*format == '-') {
                field.left_align = true;
            } else if (*format == '0') {
                field.zero_fill = true;
            } else {
                break;
            }
        }
        while (*format >= '0' && *format <= '9') {
            field.width = static_cast<uint16_t>(field.width * 10 + (*format - '0'));
            ++format;
        }
        bool is_long = false;
        if (*format == 'l') {
            is_long = true;
            ++format;
        }
        char kind = *format;
        if (kind != '\0') {
            ++format;
        }
        switch (kind) {
        case 'd':
            put_signed(sink, field, is_long ? va_arg(arguments, long) : va_arg(arguments, int));
            break;
        case 'u':
            put_number(sink, field, false, is_long ? va_arg(arguments, unsigned long) : va_arg(arguments, unsigned));
            break;
        case 's': {
            const char* text = va_arg(arguments, const char*);
            put_text(sink, field, text, text_length(text));
            break;
        }
        case 'c': {
            char one = static_cast<char>(va_arg(arguments, int));
            put_text(sink, field, &one, 1);
            break;
        }
        case '%':
            sink_put(sink, '%');
            break;
        default:
            // Not a conversion of ours: print it as written.
            while (conversion_start < format) {
                sink_put(sink, *conversion_start++);
            }
            break;
        }
    }
}

}  // namespace

char* format_text_list(char* buffer, uint16_t capacity, const char* format, va_list arguments) {
    Sink sink{buffer, capacity, 0, DOS_NO_HANDLE};
    format_into(&sink, format, arguments);
    if (capacity != 0) {
        buffer[sink.used] = '\0';
    }
    return buffer;
}

char* format_text(char* buffer, uint16_t capacity, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    format_text_list(buffer, capacity, format, arguments);
    va_end(arguments);
    return buffer;
}

void print_to_list(dos_handle handle, const char* format, va_list arguments) {
    char piece[STREAM_PIECE];
    Sink sink{piece, STREAM_PIECE, 0, handle};
    format_into(&sink, format, arguments);
    sink_flush(&sink);
}

void print_to(dos_handle handle, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    print_to_list(handle, format, arguments);
    va_end(arguments);
}
