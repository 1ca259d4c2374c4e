#pragma once

#include "editor/ZuveroruVuredi.h"

#include <vector>

// The pitch display: the last four seconds of sung and corrected pitch over the grid of allowed
// notes, and a card with the note aimed at and the deviation in cents. It reads the processor's
// history and never writes to it; the editor's timer calls `rafraichir`.
class ZuveroruVuredi::Ecran : public juce::Component,
                              public juce::SettableTooltipClient
{
public:
    static constexpr int entreesAffichees = 400; // 4 s of 10 ms history entries
    static constexpr int entreesCarte = 5; // the card averages the last 50 ms

    explicit Ecran (ZovozizoDidurevod& processeur);

    void paint (juce::Graphics&) override;
    void resized() override;

    // One timer tick: follows the history, the allowed notes and the key, glides the view.
    // Returns whether a repaint was asked for.
    bool rafraichir();

    // One row of the note grid as the paint draws it.
    struct LigneGrille
    {
        int note = 0;
        float y = 0.0f;
        bool permise = false;
        bool cle = false; // the key's pitch class
        bool etiquette = false; // a label is drawn beside it
    };
    std::vector<LigneGrille> lignesGrille() const;

    // What the target card shows, from the last entries of the history.
    struct Carte
    {
        bool donnees = false;
        int transposition = 0;
        int note = 0; // MIDI note shown (target plus transposition)
        float ecartEntree = 0.0f, ecartSortie = 0.0f; // cents
        juce::String titre, nom, octave, valeurEntree, valeurSortie;
    };
    Carte carte() const;

    // Vertical position of a pitch in the plot, horizontal position of a deviation on the meter.
    float ordonnee (float note) const noexcept;
    float abscisseCents (float cents) const noexcept;

    float centreVue() const noexcept { return centre; }
    float demiEtendueVue() const noexcept { return demiEtendue; }
    float centreVise() const noexcept { return centreCible; }
    float demiEtendueVisee() const noexcept { return demiEtendueCible; }
    juce::Rectangle<float> zoneDuTrace() const noexcept { return zoneTrace; }
    juce::Rectangle<float> zoneDeCarte() const noexcept { return zoneCible; }

private:
    float lireEntree (const std::array<std::atomic<float>, ZovozizoDidurevod::tailleHistorique>& anneau, int32_t indice, int32_t limite) const noexcept;
    bool dessinerCourbes (juce::Graphics&) const;
    void dessinerCarte (juce::Graphics&) const;
    void dessinerLegende (juce::Graphics&) const;

    ZovozizoDidurevod* processeur;
    int32_t compteur = 0;
    int32_t tonique = 0;
    uint16_t notes = 0xFFF;
    float decalage = 0.0f; // semitones from the 440 Hz grid to the tuned one
    float centre = 60.0f, centreCible = 60.0f;
    float demiEtendue = 7.5f, demiEtendueCible = 7.5f;
    juce::Rectangle<float> zoneTrace, zoneCible;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Ecran)
};
