// FAT12 floppy images through mtools: mformat lays out an empty floppy,
// mcopy fills it and reads it back, mdir lists it. No mounting, no root.
#pragma once

#include "packer/disk_plan.h"

#include <string>
#include <vector>

namespace packer {

// Formats `image` as a `geometry` floppy with `label` and `serial`, then
// copies `files` (host paths) into its root directory, each keeping its
// host name and time. "" on success, else what went wrong.
std::string make_floppy_image(const std::string& image, const FloppyGeometry& geometry, const std::string& label,
                              uint32_t serial, const std::vector<std::string>& files);

// Copies every file of the image's root directory into `folder`, and lists
// the names of the root directory's entries (directories too) in `names`.
// "" on success, else what went wrong.
std::string read_floppy_image(const std::string& image, const std::string& folder, std::vector<std::string>* names);

}  // namespace packer
