#pragma once

#include <cstddef>
#include <random>
#include <string>

// n bytes of reproducible noise (the same seed gives the same bytes), for
// files that must come through a transfer unchanged.
inline std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(gen());
    return bytes;
}
