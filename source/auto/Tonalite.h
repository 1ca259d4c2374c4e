#pragma once

#include "auto/Auto.h"

#include <array>
#include <cstdint>
#include <vector>

namespace belvoro::autoreglage
{
// Krumhansl-Kessler probe-tone ratings; index 0 is the tonic.
inline constexpr std::array<double, 12> profilMajeur { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                       2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
inline constexpr std::array<double, 12> profilMineur { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                       2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// Confidence from which a key is proposed with its scale rather than "Chromatic".
inline constexpr double confianceSure = 0.55;
// Counted singing below which no key is estimated.
inline constexpr double secondesMinimales = 1.5;

// Pitch histogram of a recording: 120 bins of 10 cents over one octave (bin 0 is C), the
// weighted circular sums of the deviation from the nearest semitone, and the time counted.
struct Histogramme
{
    std::array<double, 120> cases {};
    double sommeCos = 0.0;
    double sommeSin = 0.0;
    double secondes = 0.0;
};

struct EstimationTonalite
{
    bool valide = false;
    int32_t tonique = 0;
    bool mineur = false;
    double confiance = 0.0;
    double meilleure = 0.0;
    double marge = 0.0;
    double secondes = 0.0;
    double decalage = 0.0; // cents from A440 equal temperament
    std::array<double, 12> chroma {};
};

struct Proposition
{
    int32_t tonique = 0;
    int32_t gamme = 0; // 0 "Chromatic", 1 "Major", 2 "Minor"
    uint16_t notes = 0;
    bool sure = false;
};

std::vector<float> melangeMono (const juce::AudioBuffer<float>& tampon);
Histogramme histogrammeHauteurs (const float* echantillons, size_t nombre, double sampleRate);
EstimationTonalite estimerTonalite (const Histogramme& h);
double correlation (const std::array<double, 12>& chroma, const std::array<double, 12>& profil, int tonique);
Proposition proposer (const EstimationTonalite& e);
juce::String nomTonalite (const EstimationTonalite& e);

// The AUTO button's analysis: settings to apply and the message to show.
Resultat analyseTonalite (const juce::AudioBuffer<float>& tampon, double sampleRate);
// The settings and message (or the failure) for one estimate.
Resultat resultatTonalite (const EstimationTonalite& e);
// The raw measurement returned to the leader; the request is not used.
juce::var mesureTonalite (const juce::AudioBuffer<float>& tampon, double sampleRate, const juce::var& demande);
} // namespace belvoro::autoreglage
