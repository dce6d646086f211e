// The one definition of a DOS short (8.3) name on the host.
//
// A short name is 1 to 8 characters, then optionally a dot and 1 to 3 more,
// with no character that DOS forbids in a name: controls (below 0x20), DEL
// (0x7F), the blank and " * + , . / : ; < = > ? [ \ ] |. Bytes from 0x80 to
// 0xFF are allowed, as DOS allows its code-page characters; they are kept as
// they are (only the ASCII letters a-z have an upper-case form here).
//
// Everything that decides whether a name is 8.3 uses this: the paths (what a
// created file is called), the directory search (which names are shown as
// they are and which get an alias) and the packer's warning, so that a file
// the installer creates is listed under the name it was created with.
#pragma once

#include <stddef.h>

// True for a byte that may stand in the name part or the extension.
bool short_name_character_allowed(unsigned char c);

// True when the `length` bytes at `name` are a short name as they stand
// (lower-case letters count as their upper-case forms).
bool short_name_fits(const char* name, size_t length);
