#pragma once

#include <cstddef>
#include <random>
#include <string>

// Test data from a seed, so that a failure repeats: n bytes of
// std::mt19937(seed), one byte per draw.
inline std::string seededBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = char(rng() & 0xFF);
    return bytes;
}
