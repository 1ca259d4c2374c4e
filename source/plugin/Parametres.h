#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

#include "Reglages.h"

namespace parametres
{
// Host order of the 22 parameters; the slot index of a parameter is its position here.
inline constexpr int nombre = 22;
inline constexpr int premiereNote = 10; // slots 10..21 are n0..n11

enum Emplacement
{
    tonique, gamme, vitesse, humanize, vibrato, formant, preserver, transpose, mix, sortie
};

// Identifier of slot i ("tonique" .. "sortie", "n0" .. "n11").
juce::String identifiant (int emplacement);

inline constexpr const char* nomsNotes[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

inline constexpr const char* nomsGammes[10] = { "Chromatic", "Major", "Minor", "Harmonic Minor", "Dorian",
                                                "Phrygian", "Mixolydian", "Pentatonic Major",
                                                "Pentatonic Minor", "Blues" };

// Interval masks of the scales (bit k: k semitones above the key). Two spare rows stay zero.
inline constexpr std::array<uint16_t, 12> masquesGammes { 0xFFF, 0xAB5, 0x5AD, 0x9AD, 0x6AD, 0x5AB,
                                                          0x6B5, 0x295, 0x4A9, 0x4E9, 0, 0 };

// Allowed pitch classes (bit n = pitch class n, C = 0) of a key and a scale.
int masqueGamme (int tonique, int gamme);

// Value texts of the float parameters.
juce::String texteEntier (float valeur);
juce::String texteEntierSigne (float valeur);
juce::String texteDecimalSigne (float valeur);

// The 22 parameters, in host order.
juce::AudioProcessorValueTreeState::ParameterLayout creerDisposition();
} // namespace parametres
