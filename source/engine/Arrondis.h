#pragma once

#include <cstdint>

// Integer rounding for the per-sample paths. Without SSE4.1 the compiler turns std::floor
// and friends into library calls, which cost more than the arithmetic around them. Exact for
// |x| < 2^52, which covers every sample time and length the engine handles.
namespace arrondis
{
inline int64_t plancher (double x) noexcept
{
    const auto i = (int64_t) x;
    return (double) i > x ? i - 1 : i;
}

inline int64_t plafond (double x) noexcept
{
    const auto i = (int64_t) x;
    return (double) i < x ? i + 1 : i;
}

// The smallest power of two at least n (1 for n below 2).
template<typename T>
inline T puissanceDeDeuxAuMoins (T n) noexcept
{
    T p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Nearest integer, halves away from zero (as std::llround).
inline int64_t proche (double x) noexcept
{
    if (x < 0.0)
        return -proche (-x);
    const int64_t r = plancher (x);
    return x - (double) r >= 0.5 ? r + 1 : r;
}
} // namespace arrondis
