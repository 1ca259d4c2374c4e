#pragma once

#include <cstdint>

// Typed snapshot of every parameter value, taken lock-free once per host block.
// Plain data so that the engine can read it without knowing about JUCE.
struct Reglages
{
    int32_t tonique = 0;       // key index 0..11 (C = 0)
    int32_t gamme = 0;         // scale index 0..9
    uint16_t notes = 0xFFF;    // bit i set: pitch class i allowed
    float vitesse = 20.0f;     // retune speed, ms
    float humanize = 0.0f;     // %
    float vibrato = 0.0f;      // % (-100 smooth .. +100 keep)
    float formant = 0.0f;      // semitones
    bool preserver = true;     // keep formants
    float transpose = 0.0f;    // semitones
    float mix = 100.0f;        // %
    float sortie = 0.0f;       // dB
};
