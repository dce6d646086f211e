// FAT12 floppy images through mtools: mformat lays out an empty floppy,
// mcopy fills it and reads it back, mdir lists it. No mounting, no root.
//
// The user's mtools settings must not change what is written or read: the
// programs run with no inherited MTOOLS_* variables (nor MTOOLSRC or MCWD),
// HOME set to a folder of the packer's own, and MTOOLSRC naming a file
// there that sets every global that changes results. mtools reads
// /etc/mtools.conf and ~/.mtoolsrc whatever MTOOLSRC says, so the file
// named by MTOOLSRC, read last, overrides what /etc/mtools.conf sets.
//
// An image's bytes depend on its files, label, serial and date only: every
// entry carries the one date given, written in UTC (mtools runs with
// TZ=UTC0 and SOURCE_DATE_EPOCH set to that date for the label's entry),
// whatever the machine's clock or time zone.
#pragma once

#include "packer/diskset/disk_plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace packer {

// The range of a FAT date in seconds since 1970 UTC: 1980-01-01 00:00:00
// to 2107-12-31 23:59:58.
constexpr int64_t FAT_DATE_FIRST = 315532800;
constexpr int64_t FAT_DATE_LAST = 4354819198;

// `seconds` as an image's entries can carry it: clamped to the FAT range
// and rounded down to an even second (a FAT time counts 2-second steps).
int64_t image_date(int64_t seconds);

// The date of a set's images: `source_date_epoch` (the variable's text, or
// null when it is not set) when given, else `newest_input`, the newest
// modification time of the inputs; then as image_date makes it. "" with
// *date, else why the variable cannot be used.
std::string set_image_date(const char* source_date_epoch, int64_t newest_input, int64_t* date);

// A volume serial as DIR shows it, "XXXX-XXXX" in hexadecimal digits of
// either case; false when `text` is not one.
bool parse_serial(const std::string& text, uint32_t* serial);

// Writes the settings file ".mtoolsrc" into the folder `folder_fd`, which
// becomes mtools' HOME as the path `home` names it; "" on success.
std::string write_mtools_settings(int folder_fd);

// A file to copy into an image: the host path of a regular file, and the
// folder of the image's root it goes into ("" for the root itself).
struct ImageFile {
    std::string path;
    std::string folder;
};

// Formats `image` as a `geometry` floppy with `label` and `serial`, makes
// the folders that `files` name in its root, then copies `files` into
// them, each keeping its host name, with mtools' HOME `home` (a folder
// prepared by write_mtools_settings). Every entry, the label's and the
// folders' too, gets `date` (an image_date): each file's modification time
// is set to it first, and the image's root directory is checked to carry
// it. "" on success, else what went wrong.
std::string make_floppy_image(const std::string& image, const FloppyGeometry& geometry, const std::string& label,
                              uint32_t serial, int64_t date, const std::vector<ImageFile>& files,
                              const std::string& home);

// Copies every file of the image's root into `folder`, and the files of
// each folder of the root into a folder of its name there (nothing
// deeper), and lists the names of every entry of the image in `names`: a
// folder as "NAME/", a file in it as "NAME/FILE".
// "" on success, else what went wrong.
std::string read_floppy_image(const std::string& image, const std::string& folder, std::vector<std::string>* names,
                              const std::string& home);

// The mtools programs that make_floppy_image runs and none of which may be
// missing from PATH, checked before anything is read so that a run that
// cannot make its images says so first: "" when each is there, else which
// is not.
std::string missing_image_tools();

}  // namespace packer
