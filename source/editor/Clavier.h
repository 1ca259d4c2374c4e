#pragma once

#include "editor/ZuveroruVuredi.h"

#include <cstdint>

// One octave of keys, one per note toggle n0..n11: lit keys are the allowed notes, the key
// of the current key signature carries a dot, the note aimed at carries a ring, and the
// notes held on a MIDI keyboard (which then rule instead of the toggles) a cyan bar.
// A click toggles its note as one host gesture.
class ZuveroruVuredi::Clavier : public juce::Component,
                                public juce::SettableTooltipClient
{
public:
    explicit Clavier (ZovozizoDidurevod* processeur);

    // Reads the toggles, the key, the latest target note and the held MIDI notes; repaints
    // only on a change.
    void rafraichir();

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;

    static bool estNoire (int touche) noexcept { return ((0x54A >> touche) & 1) != 0; }
    juce::Rectangle<float> rectangleTouche (int touche) const;
    // The key under a point, black keys first; -1 for none.
    int toucheA (juce::Point<float> position) const;

    uint16_t masqueAffiche() const noexcept { return notes; }
    int toniqueAffichee() const noexcept { return tonique; }
    int cibleAffichee() const noexcept { return cible; }
    uint16_t joueesAffichees() const noexcept { return jouees; }
    int toucheSurvolee() const noexcept { return survol; }

private:
    ZovozizoDidurevod* processeur;
    uint16_t notes = 0xFFF;
    int32_t tonique = 0;
    int32_t cible = -1;
    int32_t survol = -1;
    uint16_t jouees = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Clavier)
};
