#pragma once

#include "engine/Noyaux.h"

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

// A section with its two states, for running a stretch of samples: states whose magnitude falls
// below 1e-30 are flushed to zero (they carry nothing and denormals cost dearly). Where the
// compiler has vector types both states are worked out together, with the same operations as
// one at a time: s1 = (b1 x - a1 y) + s2 and s2 = (b2 x - a2 y) + 0, the added zero changing
// nothing that the flush does not already make +0.
class SectionEnCours
{
public:
    SectionEnCours (const Biquad& b, double s1, double s2) noexcept
        : b0 (b.b0)
    {
#if defined(__GNUC__)
        coefX = Paire { b.b1, b.b2 };
        coefY = Paire { b.a1, b.a2 };
        etats = Paire { s1, s2 };
#else
        c = b;
        e1 = s1;
        e2 = s2;
#endif
    }

    double pas (double x) noexcept
    {
        LIRAO_SANS_CONTRACTION
#if defined(__GNUC__)
        const double y = b0 * x + etats[0];
        const Paire t = (coefX * x - coefY * y) + Paire { etats[1], 0.0 };
        const Paire absolu = (Paire) ((Masque) t & Masque { sansSigne, sansSigne });
        etats = (Paire) ((Masque) t & ~(absolu < Paire { plancher, plancher }));
        return y;
#else
        const double y = b0 * x + e1;
        const double n1 = c.b1 * x - c.a1 * y + e2;
        const double n2 = c.b2 * x - c.a2 * y;
        e1 = std::fabs (n1) < plancher ? 0.0 : n1;
        e2 = std::fabs (n2) < plancher ? 0.0 : n2;
        return y;
#endif
    }

#if defined(__GNUC__)
    double s1() const noexcept
    {
        return etats[0];
    }
    double s2() const noexcept { return etats[1]; }
#else
    double s1() const noexcept
    {
        return e1;
    }
    double s2() const noexcept { return e2; }
#endif

    static constexpr double plancher = 1e-30;

private:
    double b0;
#if defined(__GNUC__)
    typedef double Paire __attribute__ ((vector_size (16)));
    typedef long long Masque __attribute__ ((vector_size (16)));
    static constexpr long long sansSigne = 0x7fffffffffffffffLL;
    Paire coefX, coefY, etats;
#else
    Biquad c;
    double e1, e2;
#endif
};
