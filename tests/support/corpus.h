// The sample files in ../shared/corpus, beside the checkout. They are not
// part of the repository: a test that reads them starts with
// SKIP_WITHOUT_CORPUS(), which skips it, with the reason shown, in a clone
// that has no corpus beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files.h"

// The folder (TOVRA_CORPUS_DIR is set for every test by CMake).
inline std::filesystem::path corpus_dir() {
    return TOVRA_CORPUS_DIR;
}

inline bool corpus_present() {
    return std::filesystem::is_directory(corpus_dir());
}

// One sample file, whole.
inline std::string corpus_file(const std::string& name) {
    return read_file(corpus_dir() / name);
}

#define SKIP_WITHOUT_CORPUS()                                                                                          \
    do {                                                                                                               \
        if (!corpus_present()) {                                                                                       \
            GTEST_SKIP() << "needs the sample files in " << corpus_dir().string()                                      \
                         << " (../shared/corpus beside the checkout), which this clone lacks";                         \
        }                                                                                                              \
    } while (0)
