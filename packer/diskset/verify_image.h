// One install disk's image as verify reads it: its bytes, the files of its
// root directory and of its folders read out through mtools, and what else its bytes depend on
// (label, serial, date, size); then the image made again from those with the
// builder `disk` uses, to compare byte for byte. mtools cannot see a changed
// byte in free space, the boot code or the second FAT; the rebuild can,
// since the same files, label, serial and date give the same bytes.
#pragma once

#include "packer/diskset/disk_plan.h"
#include "packer/diskset/output_tree.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace packer {

// A file read out of an image: "NAME" in its root, "PAIR2/NAME" in a folder
// of its root.
struct ImageContent {
    std::string name;
    std::vector<uint8_t> data;
};

struct ReadImage {
    std::vector<uint8_t> bytes;  // the whole image
    const FloppyGeometry* geometry = nullptr;
    std::vector<ImageContent> files;   // the root's files in its order, then each folder's in its
    std::vector<std::string> folders;  // the root directory's folders, in its order
    std::string label;                 // the label entry's name, "" when there is none
    uint32_t serial = 0;               // the boot sector's
    int64_t date = 0;                  // the label entry's modification time, seconds since 1970 UTC
};

// Reads the image open at `fd` (a regular file, `info` its fstat): its bytes,
// then its files through mtools, given the descriptor's path, into
// `scratch`'s files_fd() (scratch becomes mtools' HOME). "" on success, else
// what went wrong; *image holds what was read so far.
std::string read_image(int fd, const struct stat& info, const ScratchFolder& scratch, ReadImage* image);

// Makes the image again in `scratch` from image's files, label, serial and
// date (make_floppy_image, as disk does) and compares it with image.bytes:
// "" when they are the same, else where they first differ and what lies
// there, or why no image could be made.
std::string rebuild_difference(const ReadImage& image, const ScratchFolder& scratch);

// What lies at `offset` of the FAT12 image `bytes` (a sound one, whose boot
// sector gives the layout): "the boot sector", "FAT 2 (cluster 7's entry)",
// "the root directory, entry 3 (VOMBEL.COM)", "data cluster 40 (of
// APP.ARC)", "data cluster 300 (free)", ...
std::string image_region(const std::vector<uint8_t>& bytes, uint64_t offset);

// A serial as DIR shows it: "1A2B-3C4D".
std::string serial_text(uint32_t serial);

}  // namespace packer
