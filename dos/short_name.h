// The one definition of a DOS short (8.3) name, and of the cut DOS makes of
// a longer one. Backend-neutral and freestanding.
//
// A short name is 1 to 8 characters, then optionally a dot and 1 to 3 more,
// with no character that DOS forbids in a name: controls (below 0x20), DEL
// (0x7F), the blank and " * + , . / : ; < = > ? [ \ ] |. Bytes from 0x80 to
// 0xFF are allowed, as DOS allows its code-page characters; they are kept as
// they are (only the ASCII letters a-z have an upper-case form here).
//
// Everything that decides whether a name is 8.3, or what it is cut to, uses
// this: the host's paths (what a created file is called), its directory
// search (which names are shown as they are and which get an alias) and the
// packer (its warning, and the name a file installs as), so that a file the
// installer creates is listed under the name it was created with.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True for a byte that may stand in the name part or the extension.
bool short_name_character_allowed(unsigned char c);

// True when the `length` bytes at `name` are a short name as they stand
// (lower-case letters count as their upper-case forms).
bool short_name_fits(const char* name, size_t length);

enum : uint16_t { SHORT_NAME_MAX = 12 };  // 8 characters, a dot, 3 more

// The cut DOS makes of the `length` bytes at `name`: the part before the
// first dot cut to 8 characters and the part after it (up to any further
// dot) to 3, both in upper case (ASCII letters only), joined by a dot where
// the second is not empty: "readme.text" is README.TEX, "a.b.c" is A.B.
// Writes it and a NUL to `cut` (SHORT_NAME_MAX + 1 bytes); returns its
// length. Which characters the name holds is not looked at.
uint16_t short_name_cut(const char* name, size_t length, char* cut);
