// The DOS short-name rule shared by the paths, the search and the packer.
#include "dos/short_name.h"

#include "dos/dos.h"

// Tests names against the 8.3 rule and cuts longer ones towards it. The test measures both parts
// before it looks at characters; the cut only shortens and upper-cases, so a name with a blank in
// it still fails the test afterwards.
bool short_name_character_allowed(unsigned char c) {
    if (c < 0x20 || c == 0x7F) {
        return false;
    }
    for (const char* f = " \"*+,./:;<=>?[\\]|"; *f != '\0'; ++f) {
        if (c == static_cast<unsigned char>(*f)) {
            return false;
        }
    }
    return true;
}

bool short_name_fits(const char* name, size_t length) {
    size_t base = 0;
    while (base < length && name[base] != '.') {
        ++base;
    }
    if (base < 1 || base > 8) {
        return false;
    }
    // A trailing dot is refused: "abc." has length 4 and base 3, which leaves an extension of 0.
    if (base < length) {
        size_t extension = length - base - 1;
        if (extension < 1 || extension > 3) {
            return false;
        }
    }
    for (size_t i = 0; i < length; ++i) {
        if (i != base && !short_name_character_allowed(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

uint16_t short_name_cut(const char* name, size_t length, char* cut) {
    uint16_t out = 0;
    size_t at = 0;
    // Runs on past the eighth character without storing, so that `at` stops at the dot or the end.
    for (; at < length && name[at] != '.'; ++at) {
        if (out < 8) {
            cut[out++] = text_upper(name[at]);
        }
    }
    if (at < length) {
        // At the first dot: the extension runs to the next dot or the end.
        size_t start = at + 1;
        size_t end = start;
        while (end < length && name[end] != '.' && end - start < 3) {
            ++end;
        }
        // An empty extension drops its dot too: "abc." becomes ABC.
        if (end != start) {
            cut[out++] = '.';
            for (size_t i = start; i < end; ++i) {
                cut[out++] = text_upper(name[i]);
            }
        }
    }
    cut[out] = '\0';
    return out;
}
