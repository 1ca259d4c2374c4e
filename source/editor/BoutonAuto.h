#pragma once

#include "editor/ZuveroruVuredi.h"

#include <functional>

// The AUTO button: starts, cancels or undoes a listening pass and shows its progress.
class ZuveroruVuredi::BoutonAuto : public juce::Component,
                                   public juce::SettableTooltipClient
{
public:
    explicit BoutonAuto (ZovozizoDidurevod* processeur);

    // Re-reads the pass's state and progress; repaints on a change, and all along a pass
    // so that the pulse moves.
    void rafraichir();

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void()> surClic;
    // Seconds for the pulse; the high-resolution counter by default.
    std::function<double()> horlogeSecondes = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };

    juce::String libelle() const { return texte; }
    int etatAffiche() const noexcept { return etatVu; }
    float progressionAffichee() const noexcept { return progression; }

private:
    ZovozizoDidurevod* processeur;
    juce::String texte { "AUTO" };
    int32_t etatVu = 0;
    float progression = 0.0f;
    bool survol = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BoutonAuto)
};
