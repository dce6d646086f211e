#include "packer/diskset/verify_image.h"

#include "packer/diskset/disk_common.h"
#include "packer/diskset/fat_image.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace packer {

namespace {

// The layout a FAT12 boot sector gives, each field as the bytes hold it.
struct Layout {
    uint32_t sector_bytes = 0, per_cluster = 0, reserved = 0, fats = 0, root_entries = 0, sectors = 0, per_fat = 0;
    uint64_t fat_at(uint32_t i) const { return uint64_t{reserved + i * per_fat} * sector_bytes; }
    uint64_t root_at() const { return fat_at(fats); }
    uint64_t data_at() const { return root_at() + uint64_t{root_entries} * 32; }
    uint64_t cluster_bytes() const { return uint64_t{sector_bytes} * per_cluster; }
};

uint16_t word_at(const std::vector<uint8_t>& bytes, uint64_t at) {
    return at + 2 <= bytes.size() ? static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

// False when the image is too short for a boot sector or gives no sizes.
bool layout_of(const std::vector<uint8_t>& bytes, Layout* layout) {
    if (bytes.size() < 512) return false;
    layout->sector_bytes = word_at(bytes, 11);
    layout->per_cluster = bytes[13];
    layout->reserved = word_at(bytes, 14);
    layout->fats = bytes[16];
    layout->root_entries = word_at(bytes, 17);
    layout->sectors = word_at(bytes, 19);
    layout->per_fat = word_at(bytes, 22);
    return layout->sector_bytes != 0 && layout->per_cluster != 0;
}

// The seconds since 1970 UTC of a FAT entry's date and time words.
int64_t seconds_of(uint16_t day_word, uint16_t time_word) {
    int64_t year = 1980 + (day_word >> 9), month = day_word >> 5 & 15, day = day_word & 31;
    // The day count since 1970-01-01 of a civil date (proleptic Gregorian,
    // in 400-year eras of 146,097 days, years starting on March 1).
    year -= month <= 2;
    int64_t era = year / 400;
    int64_t of_era = year - era * 400;
    int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t days = era * 146097 + of_era * 365 + of_era / 4 - of_era / 100 + day_of_year - 719468;
    return days * 86400 + (time_word >> 11) * 3600 + (time_word >> 5 & 63) * 60 + (time_word & 31) * 2;
}

// The FAT12 entry of `cluster` in the first FAT.
uint32_t fat_entry(const std::vector<uint8_t>& bytes, const Layout& layout, uint32_t cluster) {
    uint64_t at = layout.fat_at(0) + cluster + cluster / 2;
    uint32_t pair = word_at(bytes, at);
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
}

std::string entry_name(const uint8_t* entry) {
    std::string base(reinterpret_cast<const char*>(entry), 8), extension(reinterpret_cast<const char*>(entry + 8), 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    return extension.empty() ? base : base + "." + extension;
}

}  // namespace

std::string serial_text(uint32_t serial) {
    char text[16];
    snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    return text;
}

std::string read_image(int fd, const struct stat& info, const ScratchFolder& scratch, ReadImage* image) {
    uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size % 1024 == 0 && size / 1024 <= INT32_MAX) image->geometry = floppy_geometry(static_cast<int>(size / 1024));
    if (image->geometry == nullptr) return std::to_string(size) + " bytes, no floppy's size";
    std::string why;
    if (!read_input_fd(fd, info, largest_floppy_bytes(), &image->bytes, &why)) return why;

    // The serial from the boot sector; the label and the date from the
    // label's entry in the root directory, as DIR shows them.
    const std::vector<uint8_t>& bytes = image->bytes;
    image->serial = uint32_t{word_at(bytes, 39)} | uint32_t{word_at(bytes, 41)} << 16;
    Layout layout;
    if (layout_of(bytes, &layout)) {
        for (uint32_t i = 0; i < layout.root_entries; ++i) {
            uint64_t at = layout.root_at() + uint64_t{i} * 32;
            if (at + 32 > bytes.size() || bytes[at] == 0) break;
            const uint8_t* entry = &bytes[at];
            if (entry[0] == 0xE5 || entry[11] == 0x0F || (entry[11] & 0x08) == 0) continue;
            image->label = std::string(reinterpret_cast<const char*>(entry), 11);
            while (!image->label.empty() && image->label.back() == ' ') image->label.pop_back();
            image->date = image_date(seconds_of(word_at(bytes, at + 24), word_at(bytes, at + 22)));
            break;
        }
    }

    why = write_mtools_settings(scratch.fd());
    if (!why.empty()) return why;
    std::vector<std::string> names;
    why = read_floppy_image(descriptor_path(fd), descriptor_path(scratch.files_fd()), &names,
                            descriptor_path(scratch.fd()));
    if (!why.empty()) return why;
    // The root's files first, then each folder's, folder by folder in the
    // root's order: the order disk gives the builder its files in.
    std::vector<ImageContent> in_folders;
    for (const std::string& name : names) {
        size_t slash = name.find('/');
        if (slash != std::string::npos && slash + 1 == name.size()) {
            image->folders.push_back(name.substr(0, slash));
            continue;
        }
        if (slash != std::string::npos && name.find('/', slash + 1) != std::string::npos) {
            return "holds " + name + ", below a folder of its root: a disk holds files and pair folders only";
        }
        ImageContent file{name, {}};
        if (!read_file_at(scratch.files_fd(), name, largest_floppy_bytes(), &file.data, &why)) {
            return name + ": cannot read what mtools copied out: " + why;
        }
        (slash == std::string::npos ? image->files : in_folders).push_back(std::move(file));
    }
    for (const std::string& folder : image->folders) {
        for (ImageContent& file : in_folders) {
            if (file.name.compare(0, folder.size() + 1, folder + "/") == 0) image->files.push_back(std::move(file));
        }
    }
    return "";
}

std::string rebuild_difference(const ReadImage& image, const ScratchFolder& scratch) {
    if (image.label.empty()) return "no volume label in its root directory, which every disk of a set has";
    // The files mtools copied out, the root's in the order of its
    // directory, which is the order the builder gives them entries in, then
    // each folder's (the builder makes the folders first, in the order of
    // their files).
    std::vector<ImageFile> paths;
    for (const ImageContent& file : image.files) {
        size_t slash = file.name.find('/');
        paths.push_back(ImageFile{descriptor_path(scratch.files_fd(), file.name),
                                  slash == std::string::npos ? "" : file.name.substr(0, slash)});
    }
    const std::string rebuilt_name = "IMAGE";
    std::string why = make_floppy_image(descriptor_path(scratch.fd(), rebuilt_name), *image.geometry, image.label,
                                        image.serial, image.date, paths, descriptor_path(scratch.fd()));
    if (!why.empty()) return "cannot be made again from its files, label, serial and date: " + why;
    std::vector<uint8_t> rebuilt;
    if (!read_file_at(scratch.fd(), rebuilt_name, largest_floppy_bytes(), &rebuilt, &why)) {
        return "cannot read the image made again from its files: " + why;
    }
    if (rebuilt == image.bytes) return "";
    size_t common = std::min(rebuilt.size(), image.bytes.size());
    size_t at = static_cast<size_t>(
        std::mismatch(rebuilt.begin(), rebuilt.begin() + static_cast<ptrdiff_t>(common), image.bytes.begin()).first -
        rebuilt.begin());
    char offset[64];
    snprintf(offset, sizeof offset, "%zu (0x%zX)", at, at);
    return std::string("is not the image its files, label, serial and date make: they first differ at offset ") +
           offset + ", in " + image_region(rebuilt, at);
}

std::string image_region(const std::vector<uint8_t>& bytes, uint64_t offset) {
    Layout layout;
    if (!layout_of(bytes, &layout)) return "the boot sector";
    if (offset < layout.sector_bytes) return "the boot sector";
    if (offset < layout.fat_at(0)) return "the reserved sectors";
    for (uint32_t i = 0; i < layout.fats; ++i) {
        if (offset < layout.fat_at(i + 1)) {
            return "FAT " + std::to_string(i + 1) + " (cluster " + std::to_string((offset - layout.fat_at(i)) * 2 / 3) +
                   "'s entry)";
        }
    }
    if (offset < layout.data_at()) {
        uint64_t index = (offset - layout.root_at()) / 32;
        uint64_t at = layout.root_at() + index * 32;
        std::string what = "the root directory, entry " + std::to_string(index + 1);
        if (bytes[at] == 0 || bytes[at] == 0xE5) return what + " (unused)";
        return what + " (" + entry_name(&bytes[at]) + ")";
    }
    uint64_t clusters = (layout.sectors * uint64_t{layout.sector_bytes} - layout.data_at()) / layout.cluster_bytes();
    uint64_t index = (offset - layout.data_at()) / layout.cluster_bytes();
    if (index >= clusters) return "the sectors past the last cluster";
    uint32_t cluster = static_cast<uint32_t>(index + 2);
    // The file whose chain of clusters holds it, the chains walked in the
    // first FAT from each root entry's first cluster.
    std::map<uint32_t, std::string> owner;
    for (uint32_t i = 0; i < layout.root_entries; ++i) {
        uint64_t at = layout.root_at() + uint64_t{i} * 32;
        if (at + 32 > bytes.size() || bytes[at] == 0) break;
        if (bytes[at] == 0xE5 || bytes[at + 11] == 0x0F || (bytes[at + 11] & 0x08) != 0) continue;
        uint32_t next = word_at(bytes, at + 26);
        for (uint64_t steps = 0; next >= 2 && next < clusters + 2 && steps < clusters; ++steps) {
            owner.emplace(next, entry_name(&bytes[at]));
            next = fat_entry(bytes, layout, next);
        }
    }
    auto found = owner.find(cluster);
    return "data cluster " + std::to_string(cluster) +
           (found == owner.end() ? std::string(" (free)") : " (of " + found->second + ")");
}

}  // namespace packer
