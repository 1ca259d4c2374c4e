#pragma once

#include <cmath>

// One second-order section, normalised so that a0 = 1, run in transposed direct form II:
// y = b0 x + s1, s1 = b1 x - a1 y + s2, s2 = b2 x - a2 y.
struct Biquad
{
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// A Butterworth low-pass section of quality Q at fc, by the bilinear transform.
inline Biquad passeBasButterworth (double fc, double fs, double Q) noexcept
{
    const double K = std::tan (3.14159265358979323846 * fc / fs);
    const double norm = 1.0 + K / Q + K * K;
    Biquad b;
    b.b0 = K * K / norm;
    b.b1 = 2.0 * K * K / norm;
    b.b2 = b.b0;
    b.a1 = 2.0 * (K * K - 1.0) / norm;
    b.a2 = (1.0 - K / Q + K * K) / norm;
    return b;
}
