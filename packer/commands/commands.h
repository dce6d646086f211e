// tovrapak's archive commands: create, list, test and extract.
#pragma once

#include "encoder/encoder.h"
#include "packer/cli.h"

#include <cstdint>
#include <string>
#include <vector>

namespace packer {

struct InputFile {
    std::string path;       // on the host
    std::string name;       // the member name: the path's base name
    std::string directory;  // the --dir in force, checked when given
};

struct CreateOptions {
    int level = encoder::LEVEL_DEFAULT;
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

// Each command as the command line names it: its arguments (after the
// command's name) parsed, then run. Returns the exit status.
int create_command(Arguments args);
int extract_command(Arguments args);
int list_command(Arguments args);
int test_command(Arguments args);

}  // namespace packer
