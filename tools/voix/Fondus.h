#pragma once

// The way out of voicing, measured on the engine: the output's level over each crossfade from the
// last voiced grain into the pass-through, against the input delayed by the latency over the same
// samples. Both carry the same voice; a last grain read out of phase with what the pass-through
// reads sums with it into a dip.

#include "engine/Moteur.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace voix
{

struct FonduDeSortie
{
    double debut = 0.0; // the crossfade's first sample (output time)
    double niveau = 0.0; // output over delayed input, dB
};

// Mono `x` through a fresh engine in 16-sample blocks (no grain is planned twice within one);
// crossfades where the delayed input is nearly silent are left out.
inline std::vector<FonduDeSortie> fondusDeSortie (const std::vector<float>& x, double fs, const Reglages& r)
{
    Moteur m;
    m.preparer (fs, 1);
    const auto L = (size_t) m.latence();
    std::vector<float> y = x;
    std::vector<std::pair<double, double>> montees; // the pass-through grain's rise: start, centre
    bool voiseAvant = false;
    double dernierCentre = -1.0;
    for (size_t d = 0; d < y.size(); d += 16)
    {
        float* canaux[2] = { y.data() + d, nullptr };
        m.traiter (canaux, 1, (int) std::min<size_t> (16, y.size() - d), r, {});
        const Grain& g = m.grain (m.grainCourant());
        if (g.centre != dernierCentre)
        {
            if (! g.voise && voiseAvant)
                montees.push_back ({ g.centre - g.montee, g.centre });
            voiseAvant = g.voise;
            dernierCentre = g.centre;
        }
    }
    std::vector<FonduDeSortie> fondus;
    for (auto [a, b] : montees)
    {
        double eo = 0.0, ei = 0.0;
        for (auto i = std::max ((size_t) std::max (a, 0.0), L); i < (size_t) b && i < y.size(); ++i)
        {
            eo += (double) y[i] * y[i];
            ei += (double) x[i - L] * x[i - L];
        }
        if (ei >= 1e-6)
            fondus.push_back ({ a, 10.0 * std::log10 ((eo + 1e-30) / ei) });
    }
    return fondus;
}

} // namespace voix
