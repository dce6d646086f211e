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
    std::map<std::string, std::vector<uint8_t>> extras_of_first_;  // the author's files of DISK1
    std::set<std::string> extras_on_each_;                         // those of DISK2, which every later disk holds
    size_t extra_count_ = 0;                                       // of the disk just checked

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

    // A folder's regular files, each at most a floppy's size, by name (a
    // pair folder's as "PAIR2/NAME", when `pairs` counts the disk's pair
    // folders); a problem for anything else.
    void read_files(size_t k, int folder_fd, std::map<std::string, std::vector<uint8_t>>* files,
                    size_t* pairs = nullptr, const std::string& below = "") {
        std::vector<FolderEntry> entries;
        std::string why;
        if (!list_folder(folder_fd, &entries, &why)) {
            problem(k, below + "cannot read: " + why);
            return;
        }
        std::set<std::string> folders;
        for (const FolderEntry& entry : entries) {
            std::vector<uint8_t> data;
            const std::string name = below + entry.name;
            if (S_ISLNK(entry.info.st_mode)) {
                problem(k, name + ": a symbolic link, not followed; a disk holds files only");
            } else if (S_ISDIR(entry.info.st_mode) && pairs != nullptr && is_pair_folder(entry.name)) {
                folders.insert(entry.name);
            } else if (!S_ISREG(entry.info.st_mode)) {
                problem(k, name + ": not a file; a disk holds files and pair folders PAIR2, PAIR3, ... only");
            } else if (!read_file_at(folder_fd, entry.name, largest_floppy_bytes(), &data, &why)) {
                problem(k, name + ": cannot read: " + why);
            } else {
                (*files)[name] = std::move(data);
            }
        }
        if (pairs == nullptr) return;
        // PAIR2 .. PAIRm, with none missing between.
        *pairs = 1;
        while (folders.erase(pair_folder(*pairs)) != 0) {
            Descriptor pair(open_folder_at(folder_fd, pair_folder(*pairs), nullptr, &why));
            if (pair.get() < 0) {
                problem(k, pair_folder(*pairs) + ": cannot read: " + why);
            } else {
                read_files(k, pair.get(), files, nullptr, pair_folder(*pairs) + "/");
            }
            ++*pairs;
        }
        for (const std::string& folder : folders) problem(k, folder + ": a pair folder after a missing one");
    }

    // PAIR and a number from 2 on, as disk names its pair folders.
    static bool is_pair_folder(const std::string& name) {
        return name.size() > 4 && name.compare(0, 4, "PAIR") == 0 && name[4] != '0' &&
               name.find_first_not_of("0123456789", 4) == std::string::npos;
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

    // One disk: its files (from its folder, or from its image alone); for
    // each of its pairs, its archive, its VOMBEL.LST and its TOVRA.HDR
    // against both; and its image: against its folder, against the image
    // its files make, and its serial.
    void check_disk(size_t k, size_t count, const DiskSource& source) {
        Files files;
        size_t before = problems_;
        size_t pairs = 1;
        ScratchFolder scratch;  // an image alone: its files, read out until the disk is checked
        if (source.folder_parent >= 0) {
            std::string why;
            Descriptor folder(open_folder_at(source.folder_parent, disk_folder(k), nullptr, &why));
            if (folder.get() < 0) {
                problem(k, "cannot read: " + why);
                return;
            }
            read_files(k, folder.get(), &files, &pairs);
        } else {
            ReadImage image;
            if (!read_image_of(k, source, scratch, &image)) return;
            check_image_bytes(k, "", image, scratch);
            for (ImageContent& file : image.files) files[file.name] = std::move(file.data);
            pairs = pairs_of(k, image.folders);
        }
        size_t read = problems_;
        std::string archive = check_fixed_files(k, count, pairs, files);
        if (problems_ != read) return;
        size_t entries = 0, members = 0, directories = 0;
        for (size_t p = 0; p < pairs; ++p) {
            const std::string below = p == 0 ? "" : pair_folder(p) + "/";
            ArchiveListing listing;
            check_archive(k, below + archive, files[below + archive], &listing);
            std::vector<std::string> list = lines_of(files[below + VOMBEL_LST]);
            std::map<std::string, size_t> position = check_list(k, below, list);
            entries += check_entries(k, below, files[below + TOVRA_HDR], archive, listing, position);
            members += listing.members.size();
            directories += list.size();
        }
        if (source.folder_parent >= 0) check_image(k, source, files);
        if (problems_ == before && !quiet()) {
            std::string in_pairs = pairs == 1 ? "" : ", in " + std::to_string(pairs) + " pairs";
            if (extra_count_ != 0) {
                in_pairs += ", " + std::to_string(extra_count_) + " extra file" + (extra_count_ == 1 ? "" : "s");
            }
            printf("%s: ok, %zu entr%s, %zu member%s, %zu director%s%s\n", shown(source.where).c_str(), entries,
                   entries == 1 ? "y" : "ies", members, members == 1 ? "" : "s", directories,
                   directories == 1 ? "y" : "ies", in_pairs.c_str());
        }
    }

    // How many pairs the folders of an image's root give (PAIR2 .. PAIRm,
    // none missing between, one pair in the root); a problem for any other
    // folder.
    size_t pairs_of(size_t k, const std::vector<std::string>& folders) {
        std::set<std::string> pair_folders;
        for (const std::string& folder : folders) {
            if (is_pair_folder(folder)) {
                pair_folders.insert(folder);
            } else {
                problem(k, folder + ": a folder; a disk holds files and pair folders PAIR2, PAIR3, ... only");
            }
        }
        size_t pairs = 1;
        while (pair_folders.erase(pair_folder(pairs)) != 0) ++pairs;
        for (const std::string& folder : pair_folders) problem(k, folder + ": a pair folder after a missing one");
        return pairs;
    }

    // The archive INSTALL.BAT runs TOVRA on ("" when it names none): the
    // word after "TOVRA ", its %% read back as %.
    static std::string archive_in_batch(const std::vector<uint8_t>& batch) {
        for (const std::string& line : lines_of(batch)) {
            if (line.rfind("TOVRA ", 0) != 0) continue;
            std::string named;
            for (size_t i = 6; i < line.size() && line[i] != ' '; ++i) {
                named += line[i];
                if (line[i] == '%' && i + 1 < line.size() && line[i + 1] == '%') ++i;
            }
            return named;
        }
        return "";
    }

    // The files every disk holds, the same as DISK1's where they must be,
    // one archive named as DISK1's, and the author's own files (--extra,
    // --extra1): any other file, when INSTALL.BAT names the archive. The
    // author's files of a later disk are DISK1's, byte for byte, and every
    // later disk holds the same ones. Returns the archive's name ("" when
    // there is none).
    std::string check_fixed_files(size_t k, size_t count, size_t pairs, Files& files) {
        static const std::set<std::string> fixed = {INSTALL_BAT, TOVRA_COM, VOMBEL_COM, TOVRA_HDR, VOMBEL_LST};
        std::string named = files.count(INSTALL_BAT) ? archive_in_batch(files[INSTALL_BAT]) : "";
        bool named_here = !named.empty() && !fixed.count(named) && files.count(named);
        std::string archive = named_here ? named : "";
        std::set<std::string> extras;
        for (const auto& [name, data] : files) {
            // A pair folder's files are checked with their pair.
            if (fixed.count(name) || name == tag_name(k) || name == archive || name.find('/') != std::string::npos) {
                continue;
            }
            if (named_here) {
                extras.insert(name);
                continue;
            }
            if (!archive.empty()) {
                problem(k, "holds " + archive + " and " + name + ": one archive and the fixed files are expected");
                continue;
            }
            archive = name;
        }
        if (archive.empty()) problem(k, "holds no archive");
        check_extras(k, files, extras);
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
        // A pair folder holds its list, its TOVRA.HDR and its archive, named
        // as the root's, and nothing else.
        for (size_t p = 1; p < pairs && !archive.empty(); ++p) {
            const std::string below = pair_folder(p) + "/";
            for (const std::string& name : {std::string(TOVRA_HDR), std::string(VOMBEL_LST), archive}) {
                if (!files.count(below + name)) problem(k, below + " lacks " + name);
            }
        }
        for (const auto& [name, data] : files) {
            size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            std::string own = name.substr(slash + 1);
            if (own != TOVRA_HDR && own != VOMBEL_LST && own != archive) {
                problem(k, name + ": a pair folder holds TOVRA.HDR, VOMBEL.LST and " + archive + " only");
            }
        }
        if (files.count(INSTALL_BAT) && !archive.empty()) {
            std::string batch(files[INSTALL_BAT].begin(), files[INSTALL_BAT].end());
            for (const std::string& bad : batch_problems(batch, archive, count, k, pairs)) problem(k, bad);
        }
        return archive;
    }

    // The author's files of disk k.
    void check_extras(size_t k, const Files& files, const std::set<std::string>& extras) {
        for (const std::string& name : extras) {
            bool tag = name.size() > 3 && name.compare(name.size() - 3, 3, ".ID") == 0 &&
                       is_set_name(name.substr(0, name.size() - 3));
            if (tag) {
                problem(k, "holds " + name + ", the tag file of another disk (the batch would take it for that disk)");
            } else if (!is_dos_short_name(name) || ascii_upper(name) != name) {
                problem(k, name + ": not a DOS 8.3 name in upper case, as the set's files are");
            } else if (k > 1 && !extras_of_first_.count(name)) {
                problem(k, name + ": an extra file that DISK1 does not hold");
            } else if (k > 1 && extras_of_first_[name] != files.at(name)) {
                problem(k, name + " differs from DISK1's");
            }
        }
        if (k == 1) {
            for (const std::string& name : extras) extras_of_first_[name] = files.at(name);
            extras_on_each_.clear();
        }
        if (k == 2) extras_on_each_ = extras;
        if (k > 2 && extras != extras_on_each_) {
            for (const std::string& name : extras_on_each_) {
                if (!extras.count(name)) problem(k, "lacks " + name + ", which DISK2 holds");
            }
            for (const std::string& name : extras) {
                if (!extras_on_each_.count(name)) problem(k, name + ": an extra file that DISK2 does not hold");
            }
        }
        extra_count_ = extras.size();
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
    std::map<std::string, size_t> check_list(size_t k, const std::string& below, const std::vector<std::string>& list) {
        std::map<std::string, size_t> position;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i >= LST_DIRECTORY_SLOTS) {
                problem(k, below + "VOMBEL.LST: " + list[i] + ": past the " + std::to_string(LST_DIRECTORY_SLOTS) +
                               " names VOMBEL reads");
            } else if (list[i].size() > LST_NAME_MAX) {
                problem(k, below + "VOMBEL.LST: " + list[i] + ": over " + std::to_string(LST_NAME_MAX) + " characters");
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
    size_t check_entries(size_t k, const std::string& below, const std::vector<uint8_t>& hdr,
                         const std::string& archive, const ArchiveListing& listing,
                         const std::map<std::string, size_t>& position) {
        std::vector<std::pair<std::string, std::string>> list_entries =
            read_list_entries(std::string(hdr.begin(), hdr.end()));
        auto entry_text = [&](size_t i) {
            return below + "TOVRA.HDR: '" + list_entries[i].first + " " + list_entries[i].second + "': ";
        };
        std::vector<std::string> member_names;
        for (const MemberInfo& member : listing.members) member_names.push_back(member.name);
        for (const PairMismatch& mismatch : pair_mismatches(list_entries, member_names)) {
            if (mismatch.member_missing) {
                problem(k, entry_text(mismatch.entry - 1) + "no member " + mismatch.name + " in " + below + archive);
            } else {
                problem(k, below + archive + ": member '" + mismatch.name + "': no entry of " + below +
                               "TOVRA.HDR names it");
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
            for (const ImageContent& file : image.files) {
                files.push_back({file.name, file.data.data(), file.data.size()});
            }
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
        for (const ImageContent& file : image.files) on_image[file.name] = &file.data;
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
        // A pair folder, PAIR2, is the folder's as its files are.
        for (const std::string& name : image.folders) {
            if (!is_pair_folder(name) || !files.count(name + "/" + TOVRA_HDR)) {
                problem(k, prefix + "holds " + name + "/, the folder does not");
            }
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
