// The scratch tree of the tests that run tovrapak disk as a process: a
// SOURCE folder (root/APP) that a test fills with put(), the OUTPUT folder
// (root/out, not made), and programs of known sizes (root/programs), so that
// the space counts of a set are exact.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "noise.h"
#include "process.h"

// Bytes no compressor can shrink, the same for the same seed.
inline std::string random_bytes(size_t size, uint32_t seed) {
    return noise(size, seed);
}

class DiskFixture : public ::testing::Test {
public:
    std::filesystem::path root, source, output, programs;

protected:
    // The scratch root is made from `root_template`, a mkdtemp pattern.
    explicit DiskFixture(const char* root_template) : root_template_(root_template) {}

    void SetUp() override {
        std::string name = root_template_;
        ASSERT_NE(mkdtemp(name.data()), nullptr) << root_template_;
        root = name;
        source = root / "APP";
        output = root / "out";
        programs = root / "programs";
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(programs);
        write_file(programs / "TOVRA.COM", std::string(1000, 'T'));
        write_file(programs / "VOMBEL.COM", std::string(1000, 'V'));
    }
    void TearDown() override { std::filesystem::remove_all(root); }

public:
    void put(const std::string& path, const std::string& data) {
        std::filesystem::create_directories((source / path).parent_path());
        write_file(source / path, data);
    }

    // The arguments of a stored 360 KB set of SOURCE into OUTPUT with the
    // small programs, `extra` before the two folders.
    std::vector<std::string> disk_args(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"disk", "-0", "--size", "360", "--programs", programs.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source.string());
        args.push_back(output.string());
        return args;
    }
    ProcessResult pak(std::vector<std::string> args, ProcessOptions options = {}) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        return run_process(args, options);
    }

private:
    std::string root_template_;
};
