#pragma once

#include "plugin/ZovozizoDidurevod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

// Records what a host would see: change gestures and value changes, per parameter index.
struct EcouteurHote : juce::AudioProcessorListener
{
    explicit EcouteurHote (juce::AudioProcessor& p) : processeur (p) { processeur.addListener (this); }
    ~EcouteurHote() override { processeur.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changements[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++debuts[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++fins[index]; }

    int totalGestes() const
    {
        int n = 0;
        for (auto& [i, k] : debuts)
            n += k;
        return n;
    }
    void effacer()
    {
        debuts.clear();
        fins.clear();
        changements.clear();
    }

    juce::AudioProcessor& processeur;
    std::map<int, int> debuts, fins, changements;
};

// White noise, the same for a given seed.
inline juce::AudioBuffer<float> bruit (int canaux, int n, float amplitude, uint32_t graine = 3)
{
    std::mt19937 gen (graine);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    juce::AudioBuffer<float> b (canaux, n);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, d (gen));
    return b;
}

// Renders a buffer through the processor in host blocks of the given size.
inline juce::AudioBuffer<float> rendre (ZovozizoDidurevod& p, const juce::AudioBuffer<float>& entree, int bloc,
                                        bool contourne = false)
{
    juce::AudioBuffer<float> sortie (entree);
    juce::MidiBuffer midi;
    for (int debut = 0; debut < entree.getNumSamples(); debut += bloc)
    {
        const int n = std::min (bloc, entree.getNumSamples() - debut);
        juce::AudioBuffer<float> vue (sortie.getArrayOfWritePointers(), sortie.getNumChannels(), debut, n);
        if (contourne)
            p.processBlockBypassed (vue, midi);
        else
            p.processBlock (vue, midi);
    }
    return sortie;
}

inline void pomper (int millisecondes)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (millisecondes);
}

// Sets a parameter as host automation would (no gesture).
inline void automatiser (ZovozizoDidurevod& p, const juce::String& id, float brut)
{
    auto* param = p.etatParametres().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (brut));
}

inline float brut (ZovozizoDidurevod& p, const juce::String& id)
{
    return p.etatParametres().getRawParameterValue (id)->load();
}

inline int masqueNotes (ZovozizoDidurevod& p)
{
    return p.reglagesCourants().notes;
}

// Same layout in and out, as a host would ask for it.
inline void disposer (ZovozizoDidurevod& p, const juce::AudioChannelSet& ensemble)
{
    juce::AudioProcessor::BusesLayout d;
    d.inputBuses.add (ensemble);
    d.outputBuses.add (ensemble);
    ASSERT_TRUE (p.setBusesLayout (d));
}

// Sound for an AUTO pass's recording: a steady tone loud enough not to count as silence.
inline void entendre (belvoro::autoreglage::Auto& a, double secondes, double frequence = 48000.0)
{
    juce::AudioBuffer<float> bloc (1, (int) std::lround (secondes * frequence));
    for (int i = 0; i < bloc.getNumSamples(); ++i)
        bloc.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
    a.alimenter (bloc);
}
