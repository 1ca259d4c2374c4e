#pragma once

#include "editor/ZuveroruVuredi.h"

// The PRESERVE switch: a box that toggles its bool parameter on release inside it.
class ZuveroruVuredi::Interrupteur : public juce::Component,
                                     public juce::SettableTooltipClient
{
public:
    explicit Interrupteur (juce::RangedAudioParameter& preserver);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // The clickable box, at most 170 pixels wide, centred.
    juce::Rectangle<float> boite() const;
    bool estAllume() const noexcept { return allume; }

private:
    juce::ParameterAttachment attachement;
    bool allume = false;
    bool survol = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Interrupteur)
};
