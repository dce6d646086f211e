// FAT12 floppy images through mtools: mformat lays out an empty floppy,
// mcopy fills it and reads it back, mdir lists it. No mounting, no root.
//
// The user's mtools settings must not change what is written or read: the
// programs run with no inherited MTOOLS_* variables (nor MTOOLSRC or MCWD),
// HOME set to a folder of the packer's own, and MTOOLSRC naming a file
// there that sets every global that changes results. mtools reads
// /etc/mtools.conf and ~/.mtoolsrc whatever MTOOLSRC says, so the file
// named by MTOOLSRC, read last, overrides what /etc/mtools.conf sets.
#pragma once

#include "packer/diskset/disk_plan.h"

#include <string>
#include <vector>

namespace packer {

// Writes the settings file ".mtoolsrc" into the folder `folder_fd`, which
// becomes mtools' HOME as the path `home` names it; "" on success.
std::string write_mtools_settings(int folder_fd);

// Formats `image` as a `geometry` floppy with `label` and `serial`, then
// copies `files` (host paths) into its root directory, each keeping its
// host name and time, with mtools' HOME `home` (a folder prepared by
// write_mtools_settings). "" on success, else what went wrong.
std::string make_floppy_image(const std::string& image, const FloppyGeometry& geometry, const std::string& label,
                              uint32_t serial, const std::vector<std::string>& files, const std::string& home);

// Copies every file of the image's root directory into `folder`, and lists
// the names of the root directory's entries (directories too) in `names`.
// "" on success, else what went wrong.
std::string read_floppy_image(const std::string& image, const std::string& folder, std::vector<std::string>* names,
                              const std::string& home);

}  // namespace packer
