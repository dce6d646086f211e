// Match copies inside the output window.
//
// Private to the decoder.
#pragma once

#include "dos/dos.h"

// ---------------------------------------------------------------------------
// Match copies
// ---------------------------------------------------------------------------

// One group: `Group` bytes, read whole before they are written.
template <class Group> [[gnu::always_inline]] static inline void copy_group(uint8_t* to, const uint8_t* from) {
    Group group;
    __builtin_memcpy(&group, from, sizeof group);
    __builtin_memcpy(to, &group, sizeof group);
}

// A match in the ring (the 16-bit DOS build's window) that neither wraps nor
// fills the window: the format's copy, front to back, one byte at a time,
// whatever the overlap, so that a source less than the length behind repeats
// the bytes just written. On x86 that is what `rep movsb` does, by its
// definition, with no test on the gap: on DOS one string instruction, which
// costs its setup and then a step per byte.
[[gnu::always_inline]] static inline void copy_front_to_back(uint8_t* to, const uint8_t* from, uint32_t length) {
#if defined(__i386__) || defined(__x86_64__)
    // The count as wide as the address registers: rep takes all of rcx.
    uintptr_t count = length;
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
#else
    for (uint32_t j = 0; j < length; ++j) {
        to[j] = from[j];
    }
#endif
}

// A match in the host's flat buffer (block_decoder.cpp), where nothing
// after the match is read before it is written again, so that a copy may
// write up to OVERRUN_GROUPS groups of 8 bytes past the match's end:
// - the source a group or more behind: every group reads only final bytes,
//   and the first OVERRUN_GROUPS groups are copied whatever the length, so
//   that the common short match takes no branch on its length;
// - distance 0: one byte in every byte of a group, the same way;
// - a closer source (2 to 7 bytes behind): groups that move on by the gap,
//   each read after the one before it has been written, so that the first
//   `gap` bytes of every group are final.
enum : uint32_t { OVERRUN_GROUPS = 2 };
[[gnu::always_inline]] static inline void copy_match_overrunning(uint8_t* to, const uint8_t* from, uint32_t length) {
    uint8_t* const end = to + length;
    uint32_t gap = static_cast<uint32_t>(to - from);
    if (gap >= 8) [[likely]] {
        for (uint32_t j = 0; j < OVERRUN_GROUPS; ++j) {
            copy_group<uint64_t>(to + 8 * j, from + 8 * j);
        }
        if (length > 8 * OVERRUN_GROUPS) {
            to += 8 * OVERRUN_GROUPS;
            from += 8 * OVERRUN_GROUPS;
            do {
                copy_group<uint64_t>(to, from);
                to += 8;
                from += 8;
            } while (to < end);
        }
        return;
    }
    if (gap == 1) {
        uint64_t group = *from * 0x0101010101010101u;
        for (uint32_t j = 0; j < OVERRUN_GROUPS; ++j) {
            __builtin_memcpy(to + 8 * j, &group, sizeof group);
        }
        to += 8 * OVERRUN_GROUPS;
        while (to < end) {
            __builtin_memcpy(to, &group, sizeof group);
            to += 8;
        }
        return;
    }
    do {
        copy_group<uint64_t>(to, from);
        to += gap;
        from += gap;
    } while (to < end);
}
