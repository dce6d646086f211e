// Text and memory helpers for the core, which takes nothing from the C
// library. Kept deliberately plain: the strings they handle are short names
// and lines, and the copies are a few kilobytes at most.
#include "dos/dos.h"

uint16_t text_length(const char* text) {
    uint16_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

uint16_t text_copy(char* destination, const char* source, uint16_t capacity) {
    if (capacity == 0) {
        return 0;
    }
    uint16_t copied = 0;
    while (copied + 1 < capacity && source[copied] != '\0') {
        destination[copied] = source[copied];
        ++copied;
    }
    destination[copied] = '\0';
    return copied;
}

bool text_equal(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

char text_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void text_upper_in_place(char* text) {
    for (; *text != '\0'; ++text) {
        *text = text_upper(*text);
    }
}

bool text_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void memory_fill(void* destination, uint8_t value, uint16_t count) {
    uint8_t* bytes = static_cast<uint8_t*>(destination);
    while (count-- != 0) {
        *bytes++ = value;
    }
}

// A word at a time, as wide as the target's registers, then the rest byte by
// byte: the installer's memory streams take whole 4096-byte windows through
// here.
void memory_copy(void* destination, const void* source, uint16_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (; count >= sizeof(uintptr_t); count = static_cast<uint16_t>(count - sizeof(uintptr_t))) {
        uintptr_t word;
        __builtin_memcpy(&word, from, sizeof word);
        __builtin_memcpy(to, &word, sizeof word);
        to += sizeof word;
        from += sizeof word;
    }
    while (count-- != 0) {
        *to++ = *from++;
    }
}
