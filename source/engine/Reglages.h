#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Typed snapshot of every parameter value, taken lock-free once per host block.
// Plain data so that the engine can read it without knowing about JUCE.
struct Reglages
{
    int32_t tonique = 0; // key index 0..11 (C = 0)
    int32_t gamme = 0; // scale index 0..9
    uint16_t notes = 0xFFF; // bit i set: pitch class i allowed
    float vitesse = 20.0f; // retune speed, ms
    float humanize = 0.0f; // %
    float vibrato = 0.0f; // % (-100 smooth .. +100 keep)
    float formant = 0.0f; // semitones
    bool preserver = true; // keep formants
    float transpose = 0.0f; // semitones
    float mix = 100.0f; // %
    float sortie = 0.0f; // dB
    float diapason = 440.0f; // Hz, the frequency of A4 the note grid hangs from
};

// The transposition in whole semitones, halves away from zero.
inline double transpositionEntiere (const Reglages& r) noexcept
{
    return std::round (std::clamp (static_cast<double> (r.transpose), -12.0, 12.0));
}

// v inside [bas, haut]; a NaN, which every comparison lets through, takes `defaut`.
inline float borneReglage (float v, float bas, float haut, float defaut) noexcept
{
    if (std::isnan (v))
        return defaut;
    return v < bas ? bas : (v > haut ? haut : v);
}

// The snapshot with every value inside its range, whatever the caller filled in.
inline Reglages reglagesBornes (const Reglages& r) noexcept
{
    const Reglages d;
    Reglages b = r;
    b.tonique = r.tonique < 0 || r.tonique > 11 ? d.tonique : r.tonique;
    b.gamme = r.gamme < 0 || r.gamme > 9 ? d.gamme : r.gamme;
    b.notes = (uint16_t) (r.notes & 0xFFFu);
    b.vitesse = borneReglage (r.vitesse, 0.0f, 400.0f, d.vitesse);
    b.humanize = borneReglage (r.humanize, 0.0f, 100.0f, d.humanize);
    b.vibrato = borneReglage (r.vibrato, -100.0f, 100.0f, d.vibrato);
    b.formant = borneReglage (r.formant, -12.0f, 12.0f, d.formant);
    b.transpose = borneReglage (r.transpose, -12.0f, 12.0f, d.transpose);
    b.mix = borneReglage (r.mix, 0.0f, 100.0f, d.mix);
    b.sortie = borneReglage (r.sortie, -12.0f, 12.0f, d.sortie);
    b.diapason = borneReglage (r.diapason, 400.0f, 480.0f, d.diapason);
    return b;
}
