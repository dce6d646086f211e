// The DOS short-name rule shared by the paths, the search and the packer.
#include "dos/host/short_name.h"

// Judges a name as it stands, changing nothing: the lengths of both parts are checked first, then
// every byte except the first dot goes through the character test, which refuses controls, DEL and
// a fixed list.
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
    if (base < length) {
        size_t extension = length - base - 1;
        if (extension < 1 || extension > 3) {
            return false;
        }
    }
    // Only the first dot is skipped, so "a.b.c" passes the length checks but fails here.
    for (size_t i = 0; i < length; ++i) {
        if (i != base && !short_name_character_allowed(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}
