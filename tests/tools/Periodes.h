#pragma once

// Pitch of a synthesised or recorded voice by plain autocorrelation, slow and independent of
// the engine's detector, for the tests of the synthesiser and of the WAV reader.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace periodes
{
inline double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

inline double correlation (const std::vector<float>& x, size_t a, size_t w, long decalage)
{
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < w; ++i)
    {
        const double u = x[a + i], v = x[size_t (long (a + i) + decalage)];
        xy += u * v;
        xx += u * u;
        yy += v * v;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt (xx * yy) : 0.0;
}

// Peak of the correlation among integer lags [l0, l1], refined by a parabola.
inline double picCorrelation (const std::vector<float>& x, size_t a, size_t w, long l0, long l1)
{
    long meilleur = l0;
    double rMax = -2.0;
    std::vector<double> r (size_t (l1 - l0 + 3));
    for (long l = l0 - 1; l <= l1 + 1; ++l)
        r[size_t (l - l0 + 1)] = correlation (x, a, w, l);
    for (long l = l0; l <= l1; ++l)
        if (r[size_t (l - l0 + 1)] > rMax)
        {
            rMax = r[size_t (l - l0 + 1)];
            meilleur = l;
        }
    const double g = r[size_t (meilleur - l0)], c = r[size_t (meilleur - l0 + 1)], d = r[size_t (meilleur - l0 + 2)];
    const double den = g - 2 * c + d;
    return double (meilleur) + (den < 0 ? 0.5 * (g - d) / den : 0.0);
}

// Period (samples) of a voiced stretch: first autocorrelation peak close to the best one.
inline double periodeGrossiere (const std::vector<float>& x, size_t a, size_t w, double fs)
{
    const long lMin = long (fs / 1200.0), lMax = long (fs / 60.0);
    std::vector<double> r (size_t (lMax + 2));
    double rMax = 0;
    for (long l = lMin - 1; l <= lMax + 1; ++l)
    {
        r[size_t (l)] = correlation (x, a, w, l);
        if (l >= lMin && l <= lMax)
            rMax = std::max (rMax, r[size_t (l)]);
    }
    for (long l = lMin; l <= lMax; ++l)
        if (r[size_t (l)] >= 0.9 * rMax && r[size_t (l)] >= r[size_t (l - 1)] && r[size_t (l)] >= r[size_t (l + 1)])
            return picCorrelation (x, a, w, l, l);
    return 0.0;
}
} // namespace periodes
