#pragma once

#include "editor/ZuveroruVuredi.h"

#include <memory>

// The reference pitch beside KEY: a compact value, "A4 440,0 Hz", that a vertical drag or the
// wheel moves by tenths of a hertz and a double-click sets back to 440. An invisible slider
// child bound to the parameter takes the mouse, as in the knobs.
class ZuveroruVuredi::Diapason : public juce::Component
{
public:
    explicit Diapason (juce::RangedAudioParameter& parametre);
    ~Diapason() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The slider takes the mouse, so it carries the tooltip.
    void setTooltip (const juce::String& texte) { curseur.setTooltip (texte); }

    juce::Slider& glissiere() noexcept { return curseur; }
    juce::String texteAffiche() const;

private:
    juce::Slider curseur;
    std::unique_ptr<juce::SliderParameterAttachment> attachement;
    double defaut = 440.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Diapason)
};
