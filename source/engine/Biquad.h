#pragma once

#include "engine/Noyaux.h"

#include <cmath>
#include <cstring>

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

// One sample x through section b (transposed direct form II), its two states in s; returns y.
// For working out responses at set-up, in any precision.
template<typename T>
T pasSection (const Biquad& b, T* s, T x) noexcept
{
    const T y = b.b0 * x + s[0];
    s[0] = b.b1 * x - b.a1 * y + s[1];
    s[1] = b.b2 * x - b.a2 * y;
    return y;
}

// States whose magnitude is below this carry nothing, and denormals cost dearly: they are
// flushed to zero.
constexpr double plancherEtats = 1e-30;

// One section whose every output is wanted, four at a time. From the states S at the start of
// a group of four inputs x: y[k] = c[k] . S + sum over j <= k of t[k][j] x[j], and the states
// after it S' = A S + sum over j of b[j] x[j]. Only S' waits for S, one small matrix product
// per four samples instead of a multiply and two adds in the chain of every sample. Rows k of a
// group whose later inputs have not come yet are already final (t[k][j] = 0 for j > k, the
// missing inputs read as zeros), so a group cut by a block's end gives the same values when it
// is finished in the next block. The matrices come from the section's own recursion (transposed
// direct form II), in long double.
class SectionParQuatre
{
public:
    void preparer (const Biquad& b) noexcept
    {
        for (int i = 0; i < 6; ++i)
        {
            // Unit state i (0, 1), then unit input i - 2.
            long double e[2] = { i == 0 ? 1.0L : 0.0L, i == 1 ? 1.0L : 0.0L };
            for (int k = 0; k < 4; ++k)
                sorties[i][k] = (double) pasSection (b, e, k == i - 2 ? 1.0L : 0.0L);
            etats[i][0] = (double) e[0];
            etats[i][1] = (double) e[1];
        }
    }

    // The outputs of the group x[0..3] from the states s into y[0..3], the states after it into
    // suivants (flushed below `plancherEtats`).
    LIRAO_EN_LIGNE void groupe (const double* s, const float* x, double* y, double* suivants) const noexcept
    {
        LIRAO_SANS_CONTRACTION
        const double u0 = x[0], u1 = x[1], u2 = x[2], u3 = x[3];
#if defined(__GNUC__)
        typedef double Quatre __attribute__ ((vector_size (32)));
        typedef double Paire __attribute__ ((vector_size (16)));
        typedef long long Masque __attribute__ ((vector_size (16)));
        // Each vector loaded on its own into a register: copying the tables whole, or into
        // arrays, went through the stack.
        Quatre c0, c1, c2, c3, c4, c5;
        Paire a0, a1, a2, a3, a4, a5;
        std::memcpy (&c0, sorties[0], sizeof c0);
        std::memcpy (&c1, sorties[1], sizeof c1);
        std::memcpy (&c2, sorties[2], sizeof c2);
        std::memcpy (&c3, sorties[3], sizeof c3);
        std::memcpy (&c4, sorties[4], sizeof c4);
        std::memcpy (&c5, sorties[5], sizeof c5);
        std::memcpy (&a0, etats[0], sizeof a0);
        std::memcpy (&a1, etats[1], sizeof a1);
        std::memcpy (&a2, etats[2], sizeof a2);
        std::memcpy (&a3, etats[3], sizeof a3);
        std::memcpy (&a4, etats[4], sizeof a4);
        std::memcpy (&a5, etats[5], sizeof a5);
        const Quatre v = (c0 * s[0] + c1 * s[1]) + ((c2 * u0 + c3 * u1) + (c4 * u2 + c5 * u3));
        const Paire n = (a0 * s[0] + a1 * s[1]) + ((a2 * u0 + a3 * u1) + (a4 * u2 + a5 * u3));
        const Masque sansSigne = Masque {} + 0x7fffffffffffffffLL;
        const Paire garde = (Paire) ((Masque) n & ~((Paire) ((Masque) n & sansSigne) < (Paire {} + plancherEtats)));
        std::memcpy (y, &v, sizeof v);
        // Lane by lane, so that a caller's states can stay in registers.
        suivants[0] = garde[0];
        suivants[1] = garde[1];
#else
        for (int k = 0; k < 4; ++k)
            y[k] = (sorties[0][k] * s[0] + sorties[1][k] * s[1])
                   + ((sorties[2][k] * u0 + sorties[3][k] * u1) + (sorties[4][k] * u2 + sorties[5][k] * u3));
        double n[2];
        for (int k = 0; k < 2; ++k)
            n[k] = (etats[0][k] * s[0] + etats[1][k] * s[1]) + ((etats[2][k] * u0 + etats[3][k] * u1) + (etats[4][k] * u2 + etats[5][k] * u3));
        for (int k = 0; k < 2; ++k)
            suivants[k] = std::fabs (n[k]) < plancherEtats ? 0.0 : n[k];
#endif
    }

private:
    // Per unit state (0, 1) and unit input (2 .. 5): the four outputs and the two states after.
    alignas (32) double sorties[6][4] {};
    alignas (16) double etats[6][2] {};
};
