#pragma once

#include "editor/ZuveroruVuredi.h"

#include <functional>
#include <memory>

// A knob for one continuous parameter. It draws everything itself; an invisible slider
// child bound to the parameter handles the mouse (drag, wheel, double-click reset).
class ZuveroruVuredi::Bouton : public juce::Component,
                               public juce::SettableTooltipClient
{
public:
    Bouton (juce::AudioProcessorValueTreeState& etat, const juce::String& identifiant, const juce::String& titre,
            bool grand, bool accentClairActif, std::function<juce::String (double)> texteValeur,
            const juce::String& texteMin, const juce::String& texteMax, const juce::String& indication = {});
    ~Bouton() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The slider child takes the mouse, so it carries the tooltip too: the knob itself lets
    // clicks through and would never be found under the pointer.
    void setTooltip (const juce::String& texte) override;

    juce::Slider& curseur() noexcept { return slider; }

    // Angle of a value on the arc, in radians, 0 pointing up and growing clockwise.
    float angle (double valeur);
    bool bipolaire() const;

    // Value texts: the value rounded to an integer, or signed with that many decimals,
    // followed by the unit ("20 ms", "+6,0 dB").
    static std::function<juce::String (double)> valeurEntiere (const juce::String& unite);
    static std::function<juce::String (double)> valeurSignee (int decimales, const juce::String& unite);
    float centreY() const noexcept { return grand ? 104.0f : 58.0f; }

private:
    juce::Slider slider;
    std::unique_ptr<juce::SliderParameterAttachment> attachement;
    juce::String titre, texteMin, texteMax, indication;
    bool grand;
    bool accentClairActif;
    std::function<juce::String (double)> texteValeur;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Bouton)
};
