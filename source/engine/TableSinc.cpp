/*
 * Computes the windowed sinc once, at construction, then regroups it into rows by fraction, each
 * value paired with its step to the next entry.
 */
#include "engine/TableSinc.h"

#include <cmath>

double TableSinc::besselI0 (double x)
{
    double somme = 0.0, terme = 1.0;
    const double q = x * x / 4.0;
    for (int k = 0; k < 30; ++k)
    {
        // Term k is q^k / (k!)^2, built from the one before.
        if (k > 0)
            terme *= q / ((double) k * (double) k);
        somme += terme;
    }
    return somme;
}

TableSinc::TableSinc()
{
    constexpr double i0DeBeta = 427.56411572180474; // I0(8)
    constexpr double pi = 3.14159265358979323846;

    for (int i = 0; i < taille; ++i)
    {
        const int decale = i - centre; // x * 512, exact
        const double x = (double) decale / pointsParEchantillon;
        double v;
        // Whole offsets are set exactly: sin (pi * x) rounds to near zero there, and x = 0 would
        // divide by zero.
        if (std::abs (x) >= 8.0)
            v = 0.0;
        else if (decale % pointsParEchantillon == 0)
            v = decale == 0 ? 1.0 : 0.0;
        else
            v = std::sin (pi * x) / (pi * x) * besselI0 (8.0 * std::sqrt (1.0 - (x / 8.0) * (x / 8.0))) / i0DeBeta;
        valeurs[(size_t) i] = (float) v;
    }

    for (int p = 0; p <= pointsParEchantillon; ++p)
        for (int m = 0; m < prisesUnitaires; ++m)
        {
            // At p = 512, m = 15, i is 8192 and i + 1 the last entry, 8193.
            const int i = p + pointsParEchantillon * m;
            lignes[(size_t) p][(size_t) m] = valeurs[(size_t) i];
            pentes[(size_t) p][(size_t) m] = valeurs[(size_t) i + 1] - valeurs[(size_t) i];
        }
}
