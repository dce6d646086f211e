// Runs pieces of the decoder inside the test process: the archive and the
// output file are memory streams, a fatal error comes back to the test
// through the exit hook instead of ending the process, and standard error is
// captured.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct Outcome {
    bool exited = false;  // ended through report_fatal / dos_exit
    int status = -1;      // its exit status
    std::string err;      // everything written to standard error
};

// Runs `body` with standard error captured; a call of dos_exit inside it
// returns here. A window left behind by a fatal error is released.
Outcome run_catching(const std::function<void()>& body);

// The archive as the bit input sees it: `file` is what the archive file
// holds from the member's first packed byte on (it may be shorter than
// packed_size, to play a truncated file), packed_left = packed_size.
void use_archive(const std::string& file, uint32_t packed_size);
void use_archive(const std::string& file);  // packed_size = file size
// How many bytes of the archive file have been read so far.
size_t archive_bytes_read();

struct Expansion : Outcome {
    std::string output;  // bytes written to the output file
    uint16_t crc = 0;    // complement of running_crc afterwards
};

// What expand() below calls: expand_member (the default), or
// expand_member_32, the symbol loop with the word of the 16-bit DOS build.
void use_expander(void (*expand_function)());

// Sets up a member as extract_member would and calls expand_member (or the
// function use_expander chose).
Expansion expand(const std::string& packed, uint32_t unpacked_size);
Expansion expand(const std::string& file, uint32_t packed_size, uint32_t unpacked_size);
// The same from packed bytes where they lie, not copied: the stream ends
// with them.
Expansion expand_in_place(const uint8_t* packed, uint32_t packed_size, uint32_t unpacked_size);
// The same with room for only `output_room` bytes in the output file, to play
// a full disk.
Expansion expand(const std::string& file, uint32_t packed_size, uint32_t unpacked_size, uint32_t output_room);

// "." repeated n times.
std::string dots(int n);
