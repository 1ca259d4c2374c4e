#pragma once

#include "engine/Biquad.h"

#include <cstring>
#include <vector>

// Two second-order sections in series whose output is wanted only every D-th sample, stepped D
// samples at a time. With the four states as one vector S, a stretch of D inputs x gives
//   S' = H S + sum over k of h[k] x[k]   and   y = G . S + sum over k of g[k] x[k],
// y being the output at the stretch's last input. The input terms do not wait for S, so the
// recursion's chain is one matrix product per D samples instead of two sections per sample.
// The matrices come from the sections' own recursion, in long double; states below 1e-30 in
// magnitude are flushed to zero once per stretch.
class CascadeDecimee
{
public:
    void preparer (const Biquad& premier, const Biquad& second, int D)
    {
        d = D < 1 ? 1 : D;
        entrees.assign ((size_t) d * 4, 0.0);
        sortiesEntrees.assign ((size_t) d, 0.0);
        // The response to each state alone, then to each input alone.
        for (int i = 0; i < 4; ++i)
        {
            long double s[4] = {};
            s[i] = 1.0L;
            long double y = 0.0L;
            for (int k = 0; k < d; ++k)
                y = pas (premier, second, s, 0.0L);
            for (int j = 0; j < 4; ++j)
                colonnes[i][j] = (double) s[j];
            G[i] = (double) y;
        }
        for (int k = 0; k < d; ++k)
        {
            long double s[4] = {}, y = 0.0L;
            for (int m = 0; m < d; ++m)
                y = pas (premier, second, s, m == k ? 1.0L : 0.0L);
            for (int j = 0; j < 4; ++j)
                entrees[(size_t) k * 4 + (size_t) j] = (double) s[j];
            sortiesEntrees[(size_t) k] = y;
        }
        remettre();
    }

    void remettre() noexcept
    {
        for (double& v : etats)
            v = 0.0;
    }

    // Zeroes the states if one has gone non-finite.
    void remettreSiNonFinis() noexcept
    {
        for (double v : etats)
            if (! std::isfinite (v))
                return remettre();
    }

    // Consumes the D inputs x[0..D-1] (oldest first) and returns the output at x[D-1].
    LIRAO_EN_LIGNE double etape (const float* x) noexcept
    {
        LIRAO_SANS_CONTRACTION
        const double* h = entrees.data();
        const double* g = sortiesEntrees.data();
#if defined(__GNUC__)
        typedef double Quatre __attribute__ ((vector_size (32)));
        typedef long long Bits __attribute__ ((vector_size (32)));
        // Loaded through memcpy (the tables have no vector alignment); by reference, since a
        // vector return value would change the ABI outside the AVX2 build.
        const auto charger = [] (Quatre& v, const double* p) { std::memcpy (&v, p, sizeof v); };
        Quatre c0, c1, c2, c3;
        // Two accumulators for the input terms, which the states' chain never waits for.
        Quatre a0 = {}, a1 = {};
        double y0 = 0.0, y1 = 0.0;
        int k = 0;
        for (; k + 2 <= d; k += 2)
        {
            const double u0 = x[k], u1 = x[k + 1];
            charger (c0, h + 4 * k);
            charger (c1, h + 4 * k + 4);
            a0 += c0 * u0;
            a1 += c1 * u1;
            y0 += g[k] * u0;
            y1 += g[k + 1] * u1;
        }
        if (k < d)
        {
            const double u = x[k];
            charger (c0, h + 4 * k);
            a0 += c0 * u;
            y0 += g[k] * u;
        }
        Quatre s;
        std::memcpy (&s, etats, sizeof s);
        const double y = ((G[0] * s[0] + G[1] * s[1]) + (G[2] * s[2] + G[3] * s[3])) + (y0 + y1);
        charger (c0, colonnes[0]);
        charger (c1, colonnes[1]);
        charger (c2, colonnes[2]);
        charger (c3, colonnes[3]);
        const Quatre n = ((c0 * s[0] + c1 * s[1]) + (c2 * s[2] + c3 * s[3])) + (a0 + a1);
        const Bits sansSigne = Bits {} + 0x7fffffffffffffffLL;
        const Quatre plancher = Quatre {} + plancherEtats;
        const Quatre garde = (Quatre) ((Bits) n & ~((Quatre) ((Bits) n & sansSigne) < plancher));
        std::memcpy (etats, &garde, sizeof etats);
        return y;
#else
        double a[4] = {}, yx = 0.0;
        for (int k = 0; k < d; ++k)
        {
            const double u = x[k];
            for (int j = 0; j < 4; ++j)
                a[j] += h[4 * k + j] * u;
            yx += g[k] * u;
        }
        const double y = ((G[0] * etats[0] + G[1] * etats[1]) + (G[2] * etats[2] + G[3] * etats[3])) + yx;
        double n[4];
        for (int j = 0; j < 4; ++j)
            n[j] = ((colonnes[0][j] * etats[0] + colonnes[1][j] * etats[1])
                    + (colonnes[2][j] * etats[2] + colonnes[3][j] * etats[3]))
                   + a[j];
        for (int j = 0; j < 4; ++j)
            etats[j] = std::fabs (n[j]) < plancherEtats ? 0.0 : n[j];
        return y;
#endif
    }

    int decimation() const noexcept { return d; }

private:
    // One sample through both sections, the first's states in s[0..1], the second's in s[2..3].
    static long double pas (const Biquad& a, const Biquad& b, long double* s, long double x) noexcept
    {
        return pasSection (b, s + 2, pasSection (a, s, x));
    }

    int d = 1;
    double colonnes[4][4] {}; // H by columns: colonnes[i][j] = H[j][i]
    double G[4] {};
    std::vector<double> entrees; // h[k], four doubles per input
    std::vector<double> sortiesEntrees; // g[k]
    double etats[4] {};
};
