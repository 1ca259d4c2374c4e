#pragma once

#include "network/Trames.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

// The messages of the session link: JSON objects whose keys keep their insertion order,
// "type" first, written on one line.
namespace belvoro::reseau
{
using Cle = std::pair<const char*, juce::var>;

// An object holding the keys in the order given.
juce::var objet (std::initializer_list<Cle> cles);
// {"type": type, then the other keys in order}.
juce::var message (const char* type, std::initializer_list<Cle> cles = {});

juce::String texteJson (const juce::var& valeur);
// The payload of a frame: the single-line JSON text as UTF-8, without a terminating zero.
juce::MemoryBlock versCharge (const juce::var& valeur);
// A payload back to a value; bytes that are not JSON, or that go beyond the limits, give an
// empty value.
juce::var depuisCharge (const juce::MemoryBlock& charge, const LimitesJson& limites = limitesMembre);

// One element of a "parametres" list, and the whole list of a processor's ranged parameters
// in the processor's order.
juce::var descriptionParametre (const juce::RangedAudioParameter& p);
juce::var listeParametres (const juce::AudioProcessor& processeur);

// The sums of one measurement period.
struct Sommes
{
    float crete = 0.0f;
    double hauteurs = 0.0, ecarts = 0.0, corrections = 0.0;
    int64_t echantillons = 0, voises = 0;
};

// "mesures" without the listening status (the caller adds it while a request is active).
juce::var messageMesures (const Sommes& s);
} // namespace belvoro::reseau
