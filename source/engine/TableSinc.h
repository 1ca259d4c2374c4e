#pragma once

#include <array>
#include <cstddef>

// Kaiser-windowed sinc (beta 8) over -8..+8 input samples, 512 points per sample.
// Entry i is the value at x = i / 512 - 8.
class TableSinc
{
public:
    static constexpr int pointsParEchantillon = 512;
    static constexpr int taille = 8194;
    static constexpr int centre = 4096;

    TableSinc();

    float operator[] (int i) const noexcept { return valeurs[(std::size_t) i]; }
    const float* donnees() const noexcept { return valeurs.data(); }

    // Modified Bessel function of the first kind, order 0, by its power series (30 terms).
    static double besselI0 (double x);

private:
    std::array<float, taille> valeurs {};
};
