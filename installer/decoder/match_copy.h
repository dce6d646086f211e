// Match copies inside the output window.
//
// Private to the decoder.
#pragma once

#include "dos/dos.h"

// ---------------------------------------------------------------------------
// Match copies
// ---------------------------------------------------------------------------
// A match that neither wraps nor fills the window, copied so that the
// result is that of the byte-by-byte copy:
// - The two ends a group or more apart (the source behind, or ahead in the
//   part of the window not yet overwritten): groups, each read whole before
//   it is written, and everything a group reads is already final when it is
//   read. The last group ends at the end of the match and may overlap the
//   one before it, which rewrites bytes with the values they already hold.
//   A match shorter than a group (3 at the least) takes two overlapping
//   4-byte halves of an 8-byte group, or single bytes.
// - Distance 0: one byte repeated, filled in groups.
// - Other close sources repeat a short pattern: byte by byte.
// A group is a word of the target's width (8 bytes on the host, 4 on DOS),
// loaded whole and stored whole.
//
// Left out on purpose: copying whole groups past the end of the match and
// letting later output overwrite the excess. The bytes just past the match
// are the oldest in the window, which a distance of 4088 or more still
// reads.

// One group: `Group` bytes, read whole before they are written.
template <class Group> [[gnu::always_inline]] static inline void copy_group(uint8_t* to, const uint8_t* from) {
    Group group;
    __builtin_memcpy(&group, from, sizeof group);
    __builtin_memcpy(to, &group, sizeof group);
}

// Groups of a Word: 8 bytes on the host, 4 on the 16-bit DOS build.
template <class Word>
[[gnu::always_inline]] static inline void copy_within_window(uint8_t* to, const uint8_t* from, uint16_t length) {
    enum : uint16_t { GROUP = sizeof(Word) };
    uint16_t gap = static_cast<uint16_t>(from < to ? to - from : from - to);
    if constexpr (GROUP < 8) {
        // Where the two do not overlap, the target's own block copy: one
        // string instruction on DOS.
        if (gap >= length) {
            __builtin_memcpy(to, from, length);
            return;
        }
    }
    if (gap >= GROUP) {
        if (length >= GROUP) {
            uint16_t j = 0;
            for (; j + GROUP < length; j = static_cast<uint16_t>(j + GROUP)) {
                copy_group<Word>(to + j, from + j);
            }
            copy_group<Word>(to + length - GROUP, from + length - GROUP);
        } else if (GROUP > 4 && length >= 4) {
            // Shorter than the gap: source and destination do not overlap,
            // so two overlapping halves do.
            copy_group<uint32_t>(to, from);
            copy_group<uint32_t>(to + length - 4, from + length - 4);
        } else {
            for (uint16_t j = 0; j < length; ++j) {
                to[j] = from[j];
            }
        }
        return;
    }
    if (from + 1 == to && length >= GROUP) {
        // Distance 0: the byte in every byte of a word.
        Word group = static_cast<Word>(*from * (~static_cast<Word>(0) / 0xFF));
        uint16_t j = 0;
        for (; j + GROUP < length; j = static_cast<uint16_t>(j + GROUP)) {
            __builtin_memcpy(to + j, &group, sizeof group);
        }
        __builtin_memcpy(to + length - GROUP, &group, sizeof group);
        return;
    }
    for (uint16_t j = 0; j < length; ++j) {
        to[j] = from[j];
    }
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
