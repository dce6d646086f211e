// INSTALL.BAT: what it runs, in what order, and how it survives disk swaps.
//
// Only what COMMAND.COM 2.0 has: ECHO OFF (no @), IF "%1"=="..." for the
// arguments, IF [NOT] ERRORLEVEL (true at or above the number), IF [NOT]
// EXIST, GOTO, PAUSE, %0 to %9 and %% for a percent sign, and a batch file
// started from a batch file, which ends the first one (a chain; there is no
// CALL). No SET, FOR, CHOICE or @. COMMAND.COM reads at most 127
// characters of a line, so every line stays within that with its
// parameters put in.
//
// The batch keeps its state in its arguments and moves on by chaining to
// itself, %0 with new arguments, which starts the batch on the disk in the
// drive from its first line:
//
//   INSTALL d            the user: disk 1 is wanted
//   INSTALL d /B         the user: the disk in the drive, whichever it is
//   INSTALL d // k n M   wait for disk k of n of the set marked M
//   INSTALL d /DISK k n M  install disk k of set M if it is in the drive
//   INSTALL d /ONE k n M   the same, then end (the /B run)
//
// The wait (the prompt, PAUSE and the chain after it) lies in a prefix that
// is the same bytes in every set: after a swap at the PAUSE, COMMAND.COM
// reads the line after it at the same offset from the new disk's batch, and
// finds the same chain there, whatever set the disk is of. The new disk's
// batch then compares the mark it is given with its own, and the disk
// wanted with its tag file DISKk.ID.
#include "packer/diskset/install_batch.h"

#include "packer/diskset/disk_plan.h"

#include <algorithm>
#include <cstdio>

namespace packer {

namespace {

// The shared prefix. Its bytes are part of the disk format: every set this
// tovrapak writes must begin with exactly these, or a swap between disks
// of two sets lands in the middle of a line.
const char* const PREFIX = "ECHO OFF\r\n"
                           "IF \"%2\"==\"//\" GOTO WAIT\r\n"
                           "GOTO START\r\n"
                           ":WAIT\r\n"
                           "ECHO Insert disk %3 of %4 in this drive.\r\n"
                           "PAUSE\r\n"
                           "%0 %1 /DISK %3 %4 %5\r\n"
                           ":START\r\n";

// The archive's name as a batch line carries it: the percent sign doubled, which
// COMMAND.COM reads back as one. No other character of a DOS name means
// anything to it (blanks, = , ; < > | are no part of a name).
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

const char* const MARK_LINE_BEGIN = "IF NOT \"%5\"==\"";
const char* const MARK_LINE_END = "\" GOTO OTHER";

// The drives VOMBEL reports on, C to H, one by one: a batch file cannot
// take the first character of an argument. Other spellings chain to the
// upper-case letter, so that every later line sees one form.
void add_drive_lines(std::vector<std::string>* lines) {
    for (char letter = 'C'; letter <= 'H'; ++letter) {
        std::string big(1, letter), small(1, static_cast<char>(letter - 'A' + 'a'));
        lines->push_back("IF \"%1\"==\"" + big + "\" GOTO DRIVE");
        for (const std::string& form : {small, big + ":", small + ":"}) {
            lines->push_back("IF \"%1\"==\"" + form + "\" %0 " + big + " %2");
        }
    }
}

}  // namespace

void SetMark::add(const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211u;
}

void SetMark::add(const std::string& text) {
    uint64_t size = text.size();
    add(&size, sizeof size);
    add(text.data(), text.size());
}

std::string SetMark::text() const {
    char digits[9];
    snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>((hash_ >> 32) ^ hash_));
    return digits;
}

std::string batch_tag_name(size_t disk) {
    return "DISK" + std::to_string(disk) + ".ID";
}

std::string install_batch(const BatchSet& set) {
    const std::string n = std::to_string(set.disks);
    const std::string& mark = set.mark;
    std::vector<std::string> lines;
    // One line per disk of the set, chosen by the tag file on the disk.
    auto each_disk = [&](const std::string& before, const std::string& after) {
        for (size_t k = 1; k <= set.disks; ++k) {
            lines.push_back("IF EXIST " + batch_tag_name(k) + " " + before + std::to_string(k) + after);
        }
    };
    lines.push_back("REM INSTALL DRIVE [/B] installs this set: " + n + " disks, mark " + mark);
    lines.push_back("IF \"%2\"==\"/DISK\" GOTO GO");
    lines.push_back("IF \"%2\"==\"/ONE\" GOTO GO");
    add_drive_lines(&lines);
    lines.push_back(":USAGE");
    lines.push_back("ECHO Usage: INSTALL DRIVE [/B] - DRIVE is C to H, /B installs only the disk in the drive");
    lines.push_back("GOTO END");
    // Started from another drive, COMMAND.COM would look for the programs
    // there: nothing runs unless the disk's files are in the current
    // directory.
    lines.push_back(":DRIVE");
    for (const std::string& name :
         {std::string("TOVRA.COM"), std::string("VOMBEL.COM"), std::string("TOVRA.HDR"), std::string("VOMBEL.LST")}) {
        lines.push_back("IF NOT EXIST " + name + " GOTO WHERE");
    }
    lines.push_back("IF NOT EXIST " + escaped(set.archive) + " GOTO WHERE");
    lines.push_back("IF \"%2\"==\"/B\" GOTO ANY");
    lines.push_back("IF \"%2\"==\"/b\" GOTO ANY");
    lines.push_back("IF NOT \"%2\"==\"\" GOTO USAGE");
    lines.push_back("%0 %1 /DISK 1 " + n + " " + mark);
    lines.push_back(":ANY");
    each_disk("%0 %1 /ONE ", " " + n + " " + mark);
    lines.push_back("ECHO The disk in the drive has no DISKk.ID file: it is no disk of this set.");
    lines.push_back("GOTO END");
    // A disk wanted: of this set, and the one asked for.
    lines.push_back(":GO");
    lines.push_back(MARK_LINE_BEGIN + mark + MARK_LINE_END);
    lines.push_back("IF NOT EXIST DISK%3.ID GOTO WRONG");
    lines.push_back("VOMBEL %1");
    lines.push_back("IF NOT ERRORLEVEL 1 GOTO STOPPED");
    // TOVRA: 1 when every entry was installed; 0 (could not start), 2 (an
    // entry failed), 3 (the run was ended) and a run ended by DOS stop.
    lines.push_back("TOVRA " + escaped(set.archive) + " %1");
    lines.push_back("IF ERRORLEVEL 2 GOTO STOPPED");
    lines.push_back("IF NOT ERRORLEVEL 1 GOTO STOPPED");
    // Pair p of every disk that has one: from the root, the disks that
    // hold it go to its section, which changes into its folder, runs both
    // programs there (from the root) and comes back before anything else.
    size_t most_pairs = 1;
    for (size_t pairs : set.pairs) most_pairs = std::max(most_pairs, pairs);
    auto to_pair = [&](size_t pair) {
        for (size_t k = 1; k <= set.pairs.size(); ++k) {
            if (set.pairs[k - 1] > pair) {
                lines.push_back("IF EXIST " + batch_tag_name(k) + " GOTO " + pair_folder(pair));
            }
        }
    };
    if (most_pairs > 1) to_pair(1);
    if (most_pairs > 1) lines.push_back(":DONE");
    lines.push_back("ECHO Disk %3 of " + n + " is installed on drive %1.");
    lines.push_back("IF \"%3\"==\"" + n + "\" GOTO END");
    lines.push_back("IF \"%2\"==\"/ONE\" GOTO END");
    // Disk k done: k+1 is wanted.
    for (size_t k = 1; k < set.disks; ++k) {
        lines.push_back("IF EXIST " + batch_tag_name(k) + " %0 %1 // " + std::to_string(k + 1) + " " + n + " " + mark);
    }
    lines.push_back("GOTO END");
    for (size_t pair = 1; pair < most_pairs; ++pair) {
        // Appended, not ":" + the name: g++ 12 at -O3 takes the insert at
        // the front of a temporary for an overlapping copy (-Wrestrict).
        lines.push_back(std::string(":").append(pair_folder(pair)));
        lines.push_back("CD \\" + pair_folder(pair));
        lines.push_back("\\VOMBEL %1");
        lines.push_back("IF NOT ERRORLEVEL 1 GOTO STOPPED");
        lines.push_back("\\TOVRA " + escaped(set.archive) + " %1");
        lines.push_back("IF ERRORLEVEL 2 GOTO STOPPED");
        lines.push_back("IF NOT ERRORLEVEL 1 GOTO STOPPED");
        lines.push_back("CD \\");
        to_pair(pair + 1);
        lines.push_back("GOTO DONE");
    }
    lines.push_back(":WRONG");
    each_disk("ECHO The disk in the drive is disk ", " of " + n + ", not disk %3.");
    lines.push_back("%0 %1 // %3 %4 %5");
    lines.push_back(":OTHER");
    each_disk("ECHO The disk in the drive is disk ", " of " + n + " of another set, not disk %3 of %4.");
    lines.push_back("%0 %1 // %3 %4 %5");
    lines.push_back(":WHERE");
    lines.push_back("ECHO No install files here: change to the drive that holds the disk (for example A:) and "
                    "type INSTALL again.");
    lines.push_back("GOTO END");
    lines.push_back(":STOPPED");
    if (most_pairs > 1) lines.push_back("CD \\");
    lines.push_back("ECHO Installation stopped: disk %3 of " + n +
                    " is incomplete on drive %1. Retry the disk, free space, or check the drive letter.");
    lines.push_back(":END");

    std::string text = PREFIX;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

namespace {

// The pair sections of disk `disk`: each of its pairs past the root is
// reached from the root (the line that sends the disk there), runs both
// programs in its folder on `archive` with the status checks, and comes
// back; the disk is sent into no folder past its last pair; and a stop
// comes back to the root before it says so.
void pair_problems(const std::vector<std::string>& lines, const std::string& archive, size_t disk, size_t pairs,
                   std::vector<std::string>* problems) {
    auto has = [&](const std::string& wanted) {
        for (const std::string& line : lines) {
            if (line == wanted) return true;
        }
        return false;
    };
    const std::string tag = batch_tag_name(disk);
    for (size_t pair = 1; pair < pairs; ++pair) {
        const std::string folder = pair_folder(pair);
        if (!has("IF EXIST " + tag + " GOTO " + folder)) {
            problems->push_back("INSTALL.BAT does not install " + folder + "\\ of this disk");
            continue;
        }
        const std::vector<std::string> section = {
            ":" + folder,
            "CD \\" + folder,
            "\\VOMBEL %1",
            "IF NOT ERRORLEVEL 1 GOTO STOPPED",
            "",
            "IF ERRORLEVEL 2 GOTO STOPPED",
            "IF NOT ERRORLEVEL 1 GOTO STOPPED",
            "CD \\",
        };
        size_t at = 0;
        while (at < lines.size() && lines[at] != section[0]) ++at;
        bool sound = at + section.size() <= lines.size();
        std::string named;
        for (size_t i = 1; sound && i < section.size(); ++i) {
            const std::string& line = lines[at + i];
            if (!section[i].empty()) {
                sound = line == section[i];
                continue;
            }
            const std::string begin = "\\TOVRA ", end = " %1";
            sound = line.size() > begin.size() + end.size() && line.compare(0, begin.size(), begin) == 0 &&
                    line.compare(line.size() - end.size(), end.size(), end) == 0;
            if (sound) named = unescaped(line.substr(begin.size(), line.size() - begin.size() - end.size()));
        }
        if (!sound) {
            problems->push_back("INSTALL.BAT does not run VOMBEL and TOVRA in " + folder +
                                "\\ with the status checks and come back to the root");
        } else if (named != archive) {
            problems->push_back("INSTALL.BAT runs TOVRA in " + folder + "\\ on '" + named + "', not on the archive " +
                                archive);
        }
    }
    if (has("IF EXIST " + tag + " GOTO " + pair_folder(pairs))) {
        problems->push_back("INSTALL.BAT goes into " + pair_folder(pairs) + "\\, which this disk lacks");
    }
    if (pairs > 1) {
        size_t at = 0;
        while (at < lines.size() && lines[at] != ":STOPPED") ++at;
        if (at + 1 >= lines.size() || lines[at + 1] != "CD \\") {
            problems->push_back("INSTALL.BAT does not come back to the root before it says an install stopped");
        }
    }
}

}  // namespace

std::vector<std::string> batch_problems(const std::string& batch, const std::string& archive, size_t disks, size_t disk,
                                        size_t pairs) {
    std::vector<std::string> problems;
    std::string prefix = PREFIX;
    if (batch.compare(0, prefix.size(), prefix) != 0) {
        problems.push_back("INSTALL.BAT does not begin as every set's does (a disk swap would derail it)");
    }
    // Every % is a parameter (%0 .. %9) or the escape %%; a lone one eats
    // the text up to the next and loses it.
    for (size_t i = 0; i < batch.size(); ++i) {
        if (batch[i] != '%') continue;
        char next = i + 1 < batch.size() ? batch[i + 1] : '\0';
        if (next == '%' || (next >= '0' && next <= '9')) {
            ++i;
            continue;
        }
        size_t begin = batch.rfind('\n', i);
        begin = begin == std::string::npos ? 0 : begin + 1;
        size_t end = batch.find('\r', i);
        problems.push_back("INSTALL.BAT: a % that COMMAND.COM does not read as written, in '" +
                           batch.substr(begin, end == std::string::npos ? end : end - begin) + "'");
        break;
    }
    std::vector<std::string> tovra_lines, marks;
    bool ends = false;
    for (const std::string& line : lines_of(batch)) {
        if (line.rfind("TOVRA ", 0) == 0) tovra_lines.push_back(line);
        std::string begin = MARK_LINE_BEGIN, end = MARK_LINE_END;
        if (line.size() > begin.size() + end.size() && line.compare(0, begin.size(), begin) == 0 &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
            marks.push_back(line.substr(begin.size(), line.size() - begin.size() - end.size()));
        }
        ends |= line == "IF \"%3\"==\"" + std::to_string(disks) + "\" GOTO END";
    }
    if (tovra_lines.size() != 1) {
        problems.push_back("INSTALL.BAT does not run TOVRA once, on " + archive);
    } else {
        const std::string& line = tovra_lines[0];
        std::string named = line.size() > 9 && line.compare(line.size() - 3, 3, " %1") == 0
                                ? unescaped(line.substr(6, line.size() - 9))
                                : line.substr(6);
        if (named != archive) {
            problems.push_back("INSTALL.BAT runs TOVRA on '" + named + "', not on the archive " + archive);
        }
    }
    if (marks.size() != 1 || marks[0].size() != 8 ||
        marks[0].find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        problems.push_back("INSTALL.BAT does not carry one set mark of 8 hexadecimal digits");
    }
    if (!ends) problems.push_back("INSTALL.BAT does not end the set at DISK" + std::to_string(disks));
    pair_problems(lines_of(batch), archive, disk, pairs, &problems);
    return problems;
}

}  // namespace packer
