#pragma once

#include "voix/Voix.h"

#include <juce_audio_basics/juce_audio_basics.h>

// A sung voice from the project's synthesiser in a host buffer, the same on every channel:
// real-time and host tests must reach the voiced path (pitch marks, correction law, voiced
// grains), which noise never does.
inline juce::AudioBuffer<float> chant (double fs, int canaux, const char* preset = "tenue-fausse")
{
    const auto rendu = voix::prereglage (preset, fs);
    juce::AudioBuffer<float> b (canaux, (int) rendu.echantillons.size());
    for (int c = 0; c < canaux; ++c)
        b.copyFrom (c, 0, rendu.echantillons.data(), (int) rendu.echantillons.size());
    return b;
}
