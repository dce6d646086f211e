// tovrapak disk and tovrapak verify: a folder tree made into a set of
// install disks (folders and FAT12 images), and a set checked.
#pragma once

#include "packer/cli.h"

#include <cstdint>
#include <string>
#include <vector>

namespace packer {

// TOVRA.COM and VOMBEL.COM as the disks carry them.
struct DosPrograms {
    std::vector<uint8_t> tovra;
    std::vector<uint8_t> vombel;
};

// The programs built with this tovrapak and carried inside it.
DosPrograms built_in_programs();

// `tovrapak disk ...`: `args` are those after "disk". `built_in` are the programs this
// tovrapak carries, used unless --programs names a folder. Returns the exit
// status (0 made, 1 failed, 2 command line).
int disk_command(Arguments args, const DosPrograms& built_in);

// `tovrapak verify OUTPUT`: `args` are those after "verify". Returns 0 when the set is
// sound, 1 when a check failed, 2 for a command line it cannot use.
int verify_command(Arguments args);

}  // namespace packer
