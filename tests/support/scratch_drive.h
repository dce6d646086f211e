// The fixture of every test that runs a program as a process: a fresh
// scratch folder per test, removed after it, holding
//   disk     the folder a run starts in (the archive, TOVRA.HDR, VOMBEL.LST)
//   drive    the folder drive C is mapped to, empty
//   outside  a folder beside them that no run may ever reach
// The folder is on tmpfs where there is one (/dev/shm): sparse files of
// gigabytes cost nothing there, and it lists a folder newest first.
//
// Every run's environment is cleared of the host settings (DOS_DRIVE_A to
// DOS_DRIVE_Z, DOS_DATE) of whoever runs the tests; it has only the ones
// the test gives. Derive from ScratchDrive, and call ScratchDrive::SetUp()
// first when overriding SetUp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"

// Where scratch folders go: /dev/shm where it exists, else the temporary
// folder. For tests that make their own (in process, for instance).
std::filesystem::path scratch_base();

class ScratchDrive : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A run from `directory` with no host settings but `settings`.
    ProcessOptions options_in(const std::filesystem::path& directory, const Environment& settings = {}) const;
    // A run from the disk with drive C mapped to `drive_folder`.
    ProcessOptions options(const std::filesystem::path& drive_folder) const;
    ProcessOptions options() const { return options(drive); }

    std::filesystem::path root, disk, drive, outside;
};
