// A small method-1 packer for the reliability tests and the fuzz seeds: one
// fixed set of codes, greedy matches, blocks of at most `block_symbols`
// symbols. It knows nothing of the installer's code; the installer must
// unpack what it writes.
//
// The codes of every block:
//   literal/length  literals 0..255 and match symbols 256..507 in 9 bits,
//                   the match symbols 508 and 509 in 8 bits
//   distance slots  slots 0..2 in 3 bits, slots 3..12 in 4 bits
//   code lengths    the two symbols that write 8 and 9, in 1 bit each
#pragma once

#include <cstddef>
#include <string>

#include "archive_writer.h"

std::string pack_method1(const std::string& data, size_t block_symbols = 65535);
// A method-1 member holding `data`, packed by pack_method1.
TestMember pack_member(const std::string& name, const std::string& data, size_t block_symbols = 65535);
