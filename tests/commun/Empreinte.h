#pragma once

// 64-bit FNV-1a, for references that locate a difference without keeping the data itself.

#include <cstddef>
#include <cstdint>

constexpr uint64_t empreinteVide = 1469598103934665603ull;

inline void melangerOctets (uint64_t& h, const void* donnees, size_t n)
{
    const auto* o = static_cast<const uint8_t*> (donnees);
    for (size_t i = 0; i < n; ++i)
    {
        h ^= o[i];
        h *= 1099511628211ull;
    }
}
