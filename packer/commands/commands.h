// tovrapak's archive commands: create, list, test and extract.
#pragma once

#include "encoder/encoder.h"
#include "packer/archive/archive_io.h"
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
    // With -d DIR, every operand after ARCHIVE is a member; without it the
    // first may be the folder (extract.cpp says how it is told).
    bool folder_given = false;
    std::vector<std::string> operands;  // those after ARCHIVE
};

// A file whose first header does not read, and that is not the empty
// archive either, is no archive of this format at all: one line says so
// (true), where a damaged archive gets its members and the damage.
bool report_if_not_an_archive(const ArchiveListing& listing, const std::string& path);

int run_create(const CreateOptions& options);
int run_extract(const ExtractOptions& options);

// Each command as the command line names it: its arguments (after the
// command's name) parsed, then run. Returns the exit status.
int create_command(Arguments args);
int extract_command(Arguments args);
int list_command(Arguments args);
int test_command(Arguments args);

}  // namespace packer
