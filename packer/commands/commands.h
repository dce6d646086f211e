// tovrapak's commands and the message helpers they share.
#pragma once

#include "encoder/encoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace packer {

enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
};

extern const char* const PROGRAM;

// Every line on standard error goes through these. Standard output is
// flushed first, so that the two streams sent to one file keep the order in
// which their lines were written. Each prints "tovrapak: " (and
// "warning: "), the formatted text and a line end.
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A name from an archive, a list file or the command line as it may be
// printed: a control character (which could drive the terminal) or a byte
// beyond ASCII (C1 controls among them, which some terminals obey) becomes
// \xNN.
std::string shown(const std::string& name);

class ReadFile;

// Opens a whole archive (a regular file, at most 4 GiB) for reading; false
// after saying why not.
bool load_archive(const std::string& path, ReadFile* archive);

struct InputFile {
    std::string path;       // on the host
    std::string name;       // the member name: the path's base name
    std::string directory;  // the --dir in force, checked when given
};

struct CreateOptions {
    int level = LEVEL_DEFAULT;
    bool force = false;  // replace an ARCHIVE or --hdr file that is not one of ours
    std::string archive;
    std::string hdr;
    std::vector<InputFile> files;
    std::vector<std::string> directories;  // every --dir value, in order
};

struct ExtractOptions {
    bool force = false;
    std::string hdr;
    std::string archive;
    std::string folder = ".";
};

int run_create(const CreateOptions& options);
int run_extract(const ExtractOptions& options);

}  // namespace packer
