#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

#include "engine/Reglages.h"

namespace parametres
{
// Host order of the 23 parameters; the slot index of a parameter is its position here.
inline constexpr int nombre = 23;
inline constexpr int premiereNote = 10; // slots 10..21 are n0..n11

enum Emplacement
{
    tonique,
    gamme,
    vitesse,
    humanize,
    vibrato,
    formant,
    preserver,
    transpose,
    mix,
    sortie,
    diapason = premiereNote + 12 // after the toggles: it came later, and hosts keep the order
};

// The identifiers the parameters are declared, saved and automated under.
namespace id
{
inline constexpr const char* tonique = "tonique";
inline constexpr const char* gamme = "gamme";
inline constexpr const char* vitesse = "vitesse";
inline constexpr const char* humanize = "humanize";
inline constexpr const char* vibrato = "vibrato";
inline constexpr const char* formant = "formant";
inline constexpr const char* preserver = "preserver";
inline constexpr const char* transpose = "transpose";
inline constexpr const char* mix = "mix";
inline constexpr const char* sortie = "sortie";
inline constexpr const char* diapason = "diapason";
} // namespace id

// Identifier of slot i ("tonique" .. "sortie", "n0" .. "n11", "diapason").
juce::String identifiant (int emplacement);
// Identifier of the toggle of pitch class n (C = 0): "n0" .. "n11".
juce::String identifiantNote (int classe);

// Sets a parameter as one host gesture: begin, the normalised value with host notification,
// end, so that hosts record what the program changes as automation.
void reglerParGeste (juce::AudioProcessorParameter& p, float normalise);
// A plain value (clamped to the range and snapped to a legal value) or a normalised one
// (clamped to 0..1), as one gesture; an unknown identifier or a value that is not finite
// changes nothing.
void reglerBrut (juce::AudioProcessorValueTreeState& etat, const juce::String& id, float brut);
void reglerNormalise (juce::AudioProcessorValueTreeState& etat, const juce::String& id, float normalise);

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
juce::String texteDecimal (float valeur);

// The 23 parameters, in host order.
juce::AudioProcessorValueTreeState::ParameterLayout creerDisposition();
} // namespace parametres
