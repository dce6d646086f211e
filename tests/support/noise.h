// Pseudo-random test data, the same on every run and every machine (the
// generator's sequence is fixed by the standard), so a failure shows again
// with the same seed: noise() no compressor can shrink, and text() that
// packs well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

inline std::string noise(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(generator());
    return data;
}

// Words from a small vocabulary, with line ends: compressible, with matches
// everywhere.
inline std::string text(size_t size, uint32_t seed) {
    static const char* const words[] = {"the ", "quick ", "brown ", "fox ",     "jumps ", "over ",    "lazy ",
                                        "dog ", "and ",   "then ",  "sleeps, ", "while ", "rain\r\n", "falls. "};
    std::mt19937 generator(seed);
    std::string data;
    while (data.size() < size) data += words[generator() % (sizeof words / sizeof *words)];
    data.resize(size);
    return data;
}
