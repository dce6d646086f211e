// Host files for the packer, the reading side: inputs opened only when
// they are regular files, read whole or by parts (see host_files.h).
#include "packer/host_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace packer {

// ===========================================================================
// Inputs

}  // namespace packer
