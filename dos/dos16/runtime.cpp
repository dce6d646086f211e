// The memory routines that g++ may call on its own (for structure copies,
// zeroed locals and the like) even in freestanding code. Nothing else of a C
// library is linked into the .COM programs.
//
// ES = DS in the tiny model, so the string instructions reach every byte of
// the segment. The loops below are kept from being turned back into calls of
// these very functions.
#include "dos/dos16/dos16.h"

#pragma GCC optimize("no-tree-loop-distribute-patterns")

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    void* to = destination;
    asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* to = destination;
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (to <= from || to >= from + count) {
        return memcpy(destination, source, count);
    }
    while (count-- != 0) {
        to[count] = from[count];
    }
    return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
    const uint8_t* left = static_cast<const uint8_t*>(a);
    const uint8_t* right = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

}  // extern "C"
