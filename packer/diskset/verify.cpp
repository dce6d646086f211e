// tovrapak verify: the checks that a set installs as planned.
#include "format/lists.h"
#include "packer/archive/archive_io.h"
#include "packer/archive/names.h"
#include "packer/cli.h"
#include "packer/diskset/disk.h"
#include "packer/diskset/disk_common.h"
#include "packer/diskset/disk_plan.h"
#include "packer/diskset/fat_image.h"
#include "packer/diskset/install_batch.h"
#include "packer/diskset/output_tree.h"
#include "packer/diskset/tree.h"
#include "packer/diskset/verify_image.h"
#include "packer/host_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>

namespace packer {

namespace {

// Where disk k of a set is read from: its DISKk folder and its image beside
// it, or its image alone.
struct DiskSource {
    std::string where;        // the disk in messages: "DISK2", "DISK2.IMG", an IMAGE operand
    int folder_parent = -1;   // the folder holding DISKk; -1 for an image alone
    int image_parent = -1;    // the folder holding the image
    std::string image_entry;  // the image's name there
};

// A set may come from anyone: every file is opened from its folder's
// descriptor with no link followed, only regular files are read, and none
// larger than the largest floppy, so memory stays bounded whatever the set
// holds.
class Verifier {
public:
    Verifier(std::vector<std::string> operands, bool serial_given, uint32_t serial)
        : operands_(std::move(operands)), serial_given_(serial_given), serial_(serial) {}

    int run() {
        // One operand that is not a regular file is OUTPUT; anything else
        // is a list of images.
        bool images = operands_.size() > 1;
        if (!images) {
            std::string name;
            Descriptor above(open_above(operands_[0], &name));
            images = above.get() >= 0 && type_at(above.get(), name) == S_IFREG;
        }
        size_t count = images ? find_images() : find_output();
        if (count == 0) return EXIT_FAILED;
        for (size_t k = 1; k <= count; ++k) check_disk(k, count, sources_[k - 1]);
        std::string subject = images ? operands_.front() + (count > 1 ? " .. " + operands_.back() : "") : operands_[0];
        if (problems_ == 0) {
            if (!quiet()) printf("%s: %zu disk%s ok\n", shown(subject).c_str(), count, count == 1 ? "" : "s");
            return EXIT_OK;
        }
        if (!quiet()) printf("%s: %zu problem%s\n", shown(subject).c_str(), problems_, problems_ == 1 ? "" : "s");
        return EXIT_FAILED;
    }

private:
    std::vector<std::string> operands_;
    bool serial_given_;
    uint32_t serial_;
    NamedFolder folder_;                  // OUTPUT
    std::deque<Descriptor> image_above_;  // the folders of IMAGE operands
    std::vector<DiskSource> sources_;
    size_t problems_ = 0;
    std::map<std::string, std::vector<uint8_t>> first_;  // the files every disk shares, from DISK1
    std::string archive_name_;

    void problem(const std::string& where, const std::string& text) {
        report(where + ": " + text);
        ++problems_;
    }
    void problem(size_t disk, const std::string& text) {
        problem(disk <= sources_.size() ? sources_[disk - 1].where : disk_folder(disk), text);
    }

    // A descriptor of the folder above `path` (-1 when it cannot be opened)
    // and, in *name, the last component of `path`.
    static int open_above(const std::string& path, std::string* name) {
        size_t slash = path.find_last_of('/');
        std::string above = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        *name = slash == std::string::npos ? path : path.substr(slash + 1);
        return open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // IMAGE operands: disk k is the k-th. Returns how many, 0 after
    // reporting when one is no file.
    size_t find_images() {
        for (const std::string& operand : operands_) {
            std::string name;
            image_above_.emplace_back(open_above(operand, &name));
            mode_t type = image_above_.back().get() >= 0 ? type_at(image_above_.back().get(), name) : 0;
            if (name.empty() || type != S_IFREG) {
                report(operand + ": " +
                       (type == S_IFLNK   ? "a symbolic link, not followed: name the image itself"
                        : type == S_IFDIR ? "a folder: verify takes one OUTPUT folder, or images only"
                        : type == 0       ? "no such image"
                                          : "not a file"));
                return 0;
            }
            sources_.push_back({operand, -1, image_above_.back().get(), name});
        }
        return sources_.size();
    }

    // OUTPUT: its DISKn folders and their images, or DISKn.IMG alone.
    // Returns how many disks, 0 after reporting when it holds none.
    size_t find_output() {
        const std::string& output = operands_[0];
        std::string why = find_folder(output, false, &folder_);
        if (!why.empty()) {
            report(output + ": " + why);
            return 0;
        }
        const int out = folder_.fd.get();
        mode_t first = type_at(out, disk_folder(1));
        bool folders = first == S_IFDIR;
        if (!folders && (first != 0 || type_at(out, disk_folder(1) + ".IMG") == 0)) {
            report(output + ": no DISK1 folder" +
                   (first == S_IFLNK ? ": DISK1 is a symbolic link, not followed"
                    : first == 0     ? ", nor DISK1.IMG"
                                     : ""));
            return 0;
        }
        size_t count = 0;
        if (folders) {
            while (type_at(out, disk_folder(count + 1)) == S_IFDIR) ++count;
        } else {
            while (type_at(out, disk_folder(count + 1) + ".IMG") != 0) ++count;
        }
        for (size_t k = 1; k <= count; ++k) {
            sources_.push_back(
                {folders ? disk_folder(k) : disk_folder(k) + ".IMG", folders ? out : -1, out, disk_folder(k) + ".IMG"});
            if (!folders && type_at(out, disk_folder(k)) != 0) {
                problem(k, disk_folder(k) + " beside it, with no DISK1: a set is DISKn folders with their images, "
                                            "or images alone");
            }
        }
        std::string next = folders ? disk_folder(count + 1) : disk_folder(count + 1) + ".IMG";
        mode_t next_type = type_at(out, next);
        if (next_type == S_IFLNK) {
            problem(next, "a symbolic link, not followed");
        } else if (next_type != 0 || type_at(out, folders ? next + ".IMG" : disk_folder(count + 1)) != 0) {
            problem(next, "left over from another set");
        }
        return count;
    }

    // The type of the entry `name` itself (S_IFDIR, S_IFLNK, ...), 0 when
    // there is none.
    static mode_t type_at(int folder_fd, const std::string& name) {
        struct stat info;
        if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        return info.st_mode & S_IFMT;
    }

    // A folder's regular files, each at most a floppy's size; a problem for
    // anything else.
    void read_files(size_t k, int folder_fd, std::map<std::string, std::vector<uint8_t>>* files) {
        std::vector<FolderEntry> entries;
        std::string why;
        if (!list_folder(folder_fd, &entries, &why)) {
            problem(k, "cannot read: " + why);
            return;
        }
        for (const FolderEntry& entry : entries) {
            std::vector<uint8_t> data;
            if (S_ISLNK(entry.info.st_mode)) {
                problem(k, entry.name + ": a symbolic link, not followed; a disk holds files only");
            } else if (!S_ISREG(entry.info.st_mode)) {
                problem(k, entry.name + ": not a file; a disk holds files only");
            } else if (!read_file_at(folder_fd, entry.name, largest_floppy_bytes(), &data, &why)) {
                problem(k, entry.name + ": cannot read: " + why);
            } else {
                (*files)[entry.name] = std::move(data);
            }
        }
    }

    static std::vector<std::string> lines_of(const std::vector<uint8_t>& data) {
        std::vector<std::string> lines;
        std::string line;
        for (uint8_t c : data) {
            if (c == 0x1A) break;
            if (c == '\r') continue;
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    using Files = std::map<std::string, std::vector<uint8_t>>;

    // One disk: its files (from its folder, or from its image alone), its
    // archive, its VOMBEL.LST, its TOVRA.HDR against both, and its image:
    // against its folder, against the image its files make, and its serial.
    void check_disk(size_t k, size_t count, const DiskSource& source) {
        Files files;
        size_t before = problems_;
        ScratchFolder scratch;  // an image alone: its files, read out until the disk is checked
        if (source.folder_parent >= 0) {
            std::string why;
            Descriptor folder(open_folder_at(source.folder_parent, disk_folder(k), nullptr, &why));
            if (folder.get() < 0) {
                problem(k, "cannot read: " + why);
                return;
            }
            read_files(k, folder.get(), &files);
        } else {
            ReadImage image;
            if (!read_image_of(k, source, scratch, &image)) return;
            check_image_bytes(k, "", image, scratch);
            for (ImageFile& file : image.files) files[file.name] = std::move(file.data);
            for (const std::string& name : image.folders) problem(k, name + ": a folder; a disk holds files only");
        }
        size_t read = problems_;
        std::string archive = check_fixed_files(k, count, files);
        if (problems_ != read) return;
        ArchiveListing listing;
        check_archive(k, archive, files[archive], &listing);
        std::vector<std::string> list = lines_of(files[VOMBEL_LST]);
        std::map<std::string, size_t> position = check_list(k, list);
        size_t entries = check_entries(k, files[TOVRA_HDR], archive, listing, position);
        if (source.folder_parent >= 0) check_image(k, source, files);
        if (problems_ == before && !quiet()) {
            printf("%s: ok, %zu entr%s, %zu member%s, %zu director%s\n", shown(source.where).c_str(), entries,
                   entries == 1 ? "y" : "ies", listing.members.size(), listing.members.size() == 1 ? "" : "s",
                   list.size(), list.size() == 1 ? "y" : "ies");
        }
    }

    // The files every disk holds, the same as DISK1's where they must be,
    // and one archive named as DISK1's; returns the archive's name ("" when
    // there is none).
    std::string check_fixed_files(size_t k, size_t count, Files& files) {
        std::string archive;
        for (const auto& [name, data] : files) {
            static const std::set<std::string> fixed = {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST};
            if (fixed.count(name) || name == tag_name(k)) continue;
            if (!archive.empty()) {
                problem(k, "holds " + archive + " and " + name + ": one archive and the fixed files are expected");
                continue;
            }
            archive = name;
        }
        if (archive.empty()) problem(k, "holds no archive");
        if (!files.count(tag_name(k))) problem(k, "lacks its tag file " + tag_name(k));
        for (const char* name : {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST}) {
            if (!files.count(name)) {
                problem(k, std::string("lacks ") + name);
            } else if (k == 1 && strcmp(name, TOVRA_HDR) != 0 && strcmp(name, VOMBEL_LST) != 0) {
                first_[name] = files[name];
            } else if (first_.count(name) && first_[name] != files[name]) {
                problem(k, std::string(name) + " differs from DISK1's" +
                               (strcmp(name, INSTALL_BAT) == 0 ? " (a disk swap would derail the batch file)" : ""));
            }
        }
        if (k == 1) archive_name_ = archive;
        if (!archive.empty() && archive != archive_name_) {
            problem(k, "its archive " + archive + " is not named as DISK1's, " + archive_name_);
        }
        if (files.count(INSTALL_BAT) && !archive.empty()) {
            std::string batch(files[INSTALL_BAT].begin(), files[INSTALL_BAT].end());
            for (const std::string& bad : batch_problems(batch, archive, count)) problem(k, bad);
        }
        return archive;
    }

    // The archive, as `test` checks it.
    void check_archive(size_t k, const std::string& archive, const std::vector<uint8_t>& bytes,
                       ArchiveListing* listing) {
        *listing = read_listing(bytes);
        for (const MemberInfo& member : listing->members) {
            std::string bad = test_member(bytes, member);
            if (!bad.empty()) problem(k, archive + ": member '" + member.name + "' is bad: " + bad);
        }
        if (!listing->error.empty()) problem(k, archive + ": damaged archive: " + listing->error);
    }

    // VOMBEL.LST: the utility's limits; returns where each name it reads
    // stands, upper-cased.
    std::map<std::string, size_t> check_list(size_t k, const std::vector<std::string>& list) {
        std::map<std::string, size_t> position;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i >= LST_DIRECTORY_SLOTS) {
                problem(k, "VOMBEL.LST: " + list[i] + ": past the " + std::to_string(LST_DIRECTORY_SLOTS) +
                               " names VOMBEL reads");
            } else if (list[i].size() > LST_NAME_MAX) {
                problem(k, "VOMBEL.LST: " + list[i] + ": over " + std::to_string(LST_NAME_MAX) + " characters");
            } else {
                position.emplace(ascii_upper(list[i]), i);
            }
        }
        return position;
    }

    // TOVRA.HDR, read as the installer reads it: every entry's member on
    // this disk and every member named by an entry (a list and an archive of
    // two sets are no pair), every directory an entry uses created by the
    // list before it, parents first. Returns how many entries it holds.
    size_t check_entries(size_t k, const std::vector<uint8_t>& hdr, const std::string& archive,
                         const ArchiveListing& listing, const std::map<std::string, size_t>& position) {
        std::vector<std::pair<std::string, std::string>> list_entries =
            read_list_entries(std::string(hdr.begin(), hdr.end()));
        auto entry_text = [&](size_t i) {
            return "TOVRA.HDR: '" + list_entries[i].first + " " + list_entries[i].second + "': ";
        };
        std::vector<std::string> member_names;
        for (const MemberInfo& member : listing.members) member_names.push_back(member.name);
        for (const PairMismatch& mismatch : pair_mismatches(list_entries, member_names)) {
            if (mismatch.member_missing) {
                problem(k, entry_text(mismatch.entry - 1) + "no member " + mismatch.name + " in " + archive);
            } else {
                problem(k, archive + ": member '" + mismatch.name + "': no entry of TOVRA.HDR names it");
            }
        }
        for (size_t i = 0; i < list_entries.size(); ++i) {
            const std::string& directory = list_entries[i].first;
            const std::string& name = list_entries[i].second;
            std::string entry = entry_text(i);
            if (name.empty()) {
                problem(k, entry + "no file name");
                continue;
            }
            std::string bad = directory_problem(directory);
            if (bad.empty()) bad = name_problem(name, directory);
            if (bad.empty() && directory[0] != '\\') bad = "the directory does not count from the root";
            if (!bad.empty()) {
                problem(k, entry + bad);
                continue;
            }
            check_parents(k, entry, directory, position);
        }
        return list_entries.size();
    }

    // The list creates every directory of `directory`, each after its
    // parent.
    void check_parents(size_t k, const std::string& entry, const std::string& directory,
                       const std::map<std::string, size_t>& position) {
        size_t parent_at = 0;
        bool first = true;
        for (const std::string& needed : list_lines_of(directory)) {
            auto found = position.find(ascii_upper(needed));
            if (found == position.end()) {
                problem(k, entry + "VOMBEL.LST does not create " + needed);
                return;
            }
            if (!first && found->second < parent_at) {
                problem(k, entry + "VOMBEL.LST creates " + needed + " before its parent");
                return;
            }
            parent_at = found->second;
            first = false;
        }
    }

    // Reads disk k's image into *image, its files into `scratch`; false
    // after reporting why not. `prefix` goes before messages ("DISK1.IMG: "
    // beside a folder).
    bool read_image_of(size_t k, const DiskSource& source, ScratchFolder& scratch, ReadImage* image,
                       const std::string& prefix = "") {
        struct stat info;
        std::string why;
        Descriptor fd(open_input_at(source.image_parent, source.image_entry, &info, &why));
        // mtools reads the image through the descriptor checked here, and
        // copies its files into a private scratch folder, its HOME too.
        if (fd.get() >= 0 && scratch.fd() < 0 && !scratch.create(&why)) fd.reset(-1);
        if (fd.get() >= 0) why = read_image(fd.get(), info, scratch, image);
        if (fd.get() < 0 || !why.empty()) {
            problem(k, prefix + why);
            return false;
        }
        step("verify " + std::to_string(k) + " image");
        return true;
    }

    // The image's bytes against the image its files, label, serial and date
    // make, and its serial against the one disk gives it.
    void check_image_bytes(size_t k, const std::string& prefix, const ReadImage& image, const ScratchFolder& scratch) {
        std::string difference = rebuild_difference(image, scratch);
        if (!difference.empty()) problem(k, prefix + difference);
        uint32_t expected;
        std::string whose;
        if (serial_given_) {
            expected = static_cast<uint32_t>(serial_ + (k - 1));
            whose = "--serial gives disk " + std::to_string(k);
        } else {
            std::vector<DiskFile> files;
            for (const ImageFile& file : image.files) files.push_back({file.name, file.data.data(), file.data.size()});
            expected = disk_serial(image.label, k, image.date, files);
            whose = "its files, label and date give";
        }
        if (image.serial != expected) {
            problem(k, prefix + "its serial " + serial_text(image.serial) + " is not the " + serial_text(expected) +
                           " " + whose +
                           (serial_given_ ? ""
                                          : ": a byte of the disk changed, or the set was made with --serial, "
                                            "which verify must be given too"));
        }
    }

    // The image beside disk k's folder: a standard floppy whose root holds
    // exactly the folder's files, byte for byte, and whose bytes are those
    // they make.
    void check_image(size_t k, const DiskSource& source, const Files& files) {
        const std::string prefix = source.image_entry + ": ";
        ScratchFolder scratch;
        ReadImage image;
        if (!read_image_of(k, source, scratch, &image, prefix)) return;
        std::map<std::string, const std::vector<uint8_t>*> on_image;
        for (const ImageFile& file : image.files) on_image[file.name] = &file.data;
        for (const std::string& name : image.folders) on_image[name + "/"] = nullptr;
        for (const auto& [name, data] : files) {
            auto found = on_image.find(name);
            if (found == on_image.end()) {
                problem(k, prefix + "lacks " + name);
            } else if (found->second == nullptr || *found->second != data) {
                problem(k, prefix + name + " differs from the folder's");
            }
        }
        for (const auto& [name, data] : on_image) {
            if (!files.count(name)) problem(k, prefix + "holds " + name + ", the folder does not");
        }
        check_image_bytes(k, prefix, image, scratch);
    }
};

}  // namespace

int verify_command(Arguments args) {
    std::vector<std::string> operands;
    bool serial_given = false;
    uint32_t serial = 0;
    std::string arg;
    bool is_option;
    while (args.take(&arg, &is_option)) {
        if (!is_option) {
            operands.push_back(arg);
        } else if (args.typed() == "--help") {
            print_help();
            return EXIT_OK;
        } else if (arg == "--serial") {
            std::string text;
            if (!args.value(&text)) return usage_error("verify: --serial needs a value");
            if (!parse_serial(text, &serial)) {
                return usage_error("verify: --serial '%s': eight hexadecimal digits as XXXX-XXXX are needed",
                                   shown(text).c_str());
            }
            serial_given = true;
        } else {
            return usage_error("verify: unknown option '%s'", shown(args.typed()).c_str());
        }
    }
    if (operands.empty()) return usage_error("verify: an OUTPUT folder, or the images of a set, are needed");
    return Verifier(std::move(operands), serial_given, serial).run();
}

}  // namespace packer
