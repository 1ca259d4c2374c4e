#pragma once

#include "ZovozizoDidurevod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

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
