// Inside the host backend: the walk from a drive root's descriptor, shared
// by the paths (paths.cpp, which defines it) and the final entries they name
// (entries.cpp). Nothing outside dos/host/ includes this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace host_paths {

struct LogicalPath {
    uint8_t drive;
    std::vector<std::string> components;  // below the drive's root
};

// A DOS path taken apart: drive, then components with "." and ".." applied.
// False when the path climbs above its root or holds a misplaced colon.
bool parse_dos_path(const char* dos_path, LogicalPath* logical);

// The folders walked through, from the root down: fds[0] is the drive's root
// (not owned), the others are closed with the walk. `chain` holds the host
// names that lead from the root to the top folder.
class Walk {
public:
    explicit Walk(uint8_t drive);
    ~Walk() { back_to_root(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    int top() const { return fds_.back(); }
    const std::vector<std::string>& chain() const { return chain_; }
    // Hands the top folder's descriptor over to the caller. The root's stays
    // with the drive table; the caller gets a duplicate of it.
    int take_top();

    // Steps into the folder that the host name `name` is in the top folder,
    // following a symbolic link the checked way. "." stays, ".." goes back
    // to the folder walked through before (never above the root).
    bool enter(const std::string& name);

    // Steps through a DOS component: its host name is looked up first.
    bool enter_component(const std::string& component);

    // While the entry `name` of the top folder is a symbolic link, walks to
    // the folder that holds its target and makes `name` the target's name
    // there. Afterwards `name` is not a link, or does not exist; it is ""
    // when the target is a folder named by a path that ends in "." or "..",
    // which is then the top folder itself. `followed` counts the links.
    bool follow(std::string* name, int* followed);

    // The host name that the DOS component stands for in the top folder, or
    // "" when none: the exact name, its upper-case form, then the folder's
    // table (other cases, cut names and aliases).
    // `by_table` false stops after the two exact tries, for a caller that
    // looks again, in the folder as it is then, just before it creates.
    std::string look_up(const std::string& component, bool by_table = true) const;

    // True when the top folder is still the one reached from the drive's root
    // by the same host names, with no link on the way: checked by device and
    // inode, so a folder moved out of the drive (or replaced) after it was
    // walked to is told apart from the one walked to.
    bool still_reachable() const;

private:
    void back_to_root();
    bool read_link(const std::string& name, std::string* target);
    // Takes a link's target apart. A relative target is walked from the top
    // folder (the link's own); an absolute one must name the root's host
    // path, and is walked from the root. False when there were too many links,
    // or the target lies outside the drive.
    bool start_target(const std::string& target, std::vector<std::string>* parts, bool* ends_in_folder);
    bool enter_all(const std::vector<std::string>& parts, size_t count);

    uint8_t drive_;
    std::vector<int> fds_;
    std::vector<std::string> chain_;
    int links_ = 0;
};

// Walks every component but the last. `last` receives the last one (DOS
// form as typed, "" for the root itself).
bool walk_to_parent(const LogicalPath& logical, Walk* walk, std::string* last);

// The final entry of a path, walked to: `walk` stands in the folder that
// holds it, `name` is its host name there ("" when the path names a folder
// reached as such: the root, or a link to "."), `exists` says whether the
// name was found, `followed` how many links led to it.
struct Final {
    std::string name;
    bool exists = false;
    int followed = 0;
};

// Walks to the final entry of the path; `by_table` as for Walk::look_up.
bool walk_to_final(const LogicalPath& logical, Walk* walk, Final* final, bool by_table = true);

}  // namespace host_paths
