#pragma once

// The pitch of rendered audio, measured on the samples by the engine's own detector: what is
// heard, whatever the engine reports of its grains.

#include "engine/Detecteur.h"
#include "engine/Loi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Detected pitch (MIDI, 0 = unvoiced) at each 2 ms analysis, with its time.
struct Trame
{
    double t;
    double note;
};

// `decalage` samples (the engine's latency) are taken off, so that times read on the input's
// timeline.
inline std::vector<Trame> hauteurs (const float* x, size_t n, double fs, int decalage = 0)
{
    Detecteur d;
    d.preparer (fs);
    std::vector<Trame> r;
    for (size_t i = 0; i < n; ++i)
        if (d.pousser (x[i]))
            r.push_back ({ (double) ((int64_t) i + 1 - decalage) / fs,
                           d.estVoise() ? 69.0 + 12.0 * std::log2 (fs / d.periode() / 440.0) : 0.0 });
    return r;
}

inline std::vector<Trame> hauteurs (const std::vector<float>& x, double fs, int decalage = 0)
{
    return hauteurs (x.data(), x.size(), fs, decalage);
}

inline double mediane (std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Median detected pitch between two times (seconds of the input's timeline); NaN when no
// analysis there is voiced.
inline double hauteurMediane (const std::vector<Trame>& trames, double debut, double fin)
{
    std::vector<double> v;
    for (const auto& t : trames)
        if (t.t >= debut && t.t <= fin && t.note > 0.0)
            v.push_back (t.note);
    return mediane (v);
}

// Distances in cents, sorted, from each voiced analysis between two times to the nearest note
// of a 12-bit mask of pitch classes (bit 0 = C).
inline std::vector<double> ecartsAuxNotes (const std::vector<Trame>& trames, unsigned masque, double debut, double fin)
{
    std::vector<double> v;
    for (const auto& t : trames)
        if (t.t >= debut && t.t <= fin && t.note > 0.0)
            v.push_back (100.0 * std::abs (t.note - noteProche (t.note, masque)));
    std::sort (v.begin(), v.end());
    return v;
}
