/*
 * Builds a private folder tree for each test, turns its paths into launch options for the child
 * process, and deletes the tree afterwards; the option builders need the paths that setup fills
 * in.
 */
#include "scratch_drive.h"

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

fs::path scratch_base() {
    return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
}

void ScratchDrive::SetUp() {
    fs::path base = scratch_base();
    std::string name = (base / "tovra-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so name then holds the real path. On failure the
    // assertion leaves SetUp at once and root stays empty.
    ASSERT_NE(mkdtemp(name.data()), nullptr) << "cannot make a scratch folder in " << base;
    root = name;
    disk = root / "disk";
    drive = root / "drive_c";
    outside = root / "outside";
    fs::create_directories(disk);
    fs::create_directories(drive);
    fs::create_directories(outside);
}

void ScratchDrive::TearDown() {
    // Empty when SetUp failed to make the folder, so there is nothing to delete.
    if (root.empty()) return;
    // A test may have taken the rights away to play a write-protected disk.
    std::error_code ignored;
    fs::permissions(root, fs::perms::all, ignored);
    fs::remove_all(root, ignored);
}

ProcessOptions ScratchDrive::options_in(const fs::path& directory, const Environment& settings) const {
    ProcessOptions options;
    options.directory = directory.string();
    clear_dos_environment(&options);
    options.env = settings;
    return options;
}

ProcessOptions ScratchDrive::options(const fs::path& drive_folder) const {
    // Maps drive C alone; a test that needs other drives or a date passes its own settings to
    // options_in.
    return options_in(disk, {{"DOS_DRIVE_C", drive_folder.string()}});
}
