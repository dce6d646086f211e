// Pseudo-random bytes for tests: data no compressor can shrink, the same on
// every run and every machine (the generator's sequence is fixed by the
// standard), so a failure shows again with the same seed.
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
