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

    // Polyphase view for reading at a rate of 1 or less, where every tap of a grain shares the
    // same fraction: row p holds T[p + 512 m] and T[p + 1 + 512 m] - T[p + 512 m] for the
    // sixteen taps m, so a grain's coefficients are one contiguous multiply-add.
    static constexpr int prisesUnitaires = 16;
    const float* ligne (int p) const noexcept { return lignes[(std::size_t) p].data(); }
    const float* pente (int p) const noexcept { return pentes[(std::size_t) p].data(); }

    // Modified Bessel function of the first kind, order 0, by its power series (30 terms).
    static double besselI0 (double x);

private:
    std::array<float, taille> valeurs {};
    std::array<std::array<float, prisesUnitaires>, pointsParEchantillon + 1> lignes {};
    std::array<std::array<float, prisesUnitaires>, pointsParEchantillon + 1> pentes {};
};
