#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

#include "editor/Apparence.h"
#include "plugin/ZovozizoDidurevod.h"

// The plug-in window: a fixed 1040 x 740 surface with the pitch display, the note keyboard,
// the selectors, the knobs, the PRESERVE switch and the AUTO button, painted entirely here.
// One 33 ms timer feeds the widgets and the status line from the processor.
class ZuveroruVuredi : public juce::AudioProcessorEditor,
                       private juce::Timer
{
public:
    class Ecran;
    class Bouton;
    class Clavier;
    class Choix;
    class Interrupteur;
    class Pilule;
    class BoutonAuto;
    class Diapason;

    static constexpr int largeur = 1040;
    static constexpr int hauteur = 740;

    explicit ZuveroruVuredi (ZovozizoDidurevod&);
    ~ZuveroruVuredi() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Link flag of the session network (the member's by default); empty reads as "not linked".
    std::function<bool()> lienEtabli;

    // Read access for the window's tests and benchmark.
    struct Zones
    {
        juce::Rectangle<int> entete, ecran, notes, reglages, statut;
    };
    Zones zones() const noexcept { return { zoneEntete, zoneEcran, zoneNotes, zoneReglages, zoneStatut }; }
    Ecran& ecranHauteur() noexcept { return *ecran; }
    Bouton& bouton (int i) noexcept { return *boutons[(size_t) i]; }
    Clavier& clavierNotes() noexcept { return *clavier; }
    Choix& choixTonalite() noexcept { return *choixTonique; }
    Choix& choixDeGamme() noexcept { return *choixGamme; }
    Interrupteur& interrupteurPreserver() noexcept { return *interrupteur; }
    Pilule& piluleTout() noexcept { return *piluleToutes; }
    Pilule& piluleDeGamme() noexcept { return *piluleGamme; }
    BoutonAuto& boutonAutomatique() noexcept { return *boutonAuto; }
    Diapason& diapasonLa() noexcept { return *diapason; }

    // The three texts of the status line, as the paint lays them out.
    struct LigneStatut
    {
        juce::String phrase; // drawn alone when there is no message
        juce::String droite; // latency (and link) at the right end, beside a message
        juce::String prefixe; // "AUTO  " unless the pass failed
        juce::String message;
        bool echec = false;
    };
    LigneStatut ligneStatut() const;
    juce::String texteLatence() const;
    // Where "MIDI" shows under NOTES while notes held on a MIDI keyboard are the allowed ones.
    juce::Rectangle<int> zoneEtiquetteMidi() const;

    // Turns on every note toggle that is off, one gesture each.
    void allumerToutesLesNotes();
    // One timer tick; public so tests and the benchmark can drive it without waiting.
    void timerCallback() override;

private:
    struct Fond;

    void appliquerTheme();
    void rendreFond (juce::Graphics&);
    void dessinerPanneau (juce::Graphics&, juce::Rectangle<int> zone, bool lueur);
    void dessinerStatut (juce::Graphics&);
    bool autoEnEchec() const;
    juce::String statutAuto() const;

    ZovozizoDidurevod& processeur;
    std::unique_ptr<Ecran> ecran;
    std::array<std::unique_ptr<Bouton>, 7> boutons;
    std::unique_ptr<Clavier> clavier;
    std::unique_ptr<Choix> choixTonique, choixGamme;
    std::unique_ptr<Interrupteur> interrupteur;
    std::unique_ptr<Pilule> piluleToutes, piluleGamme;
    std::unique_ptr<BoutonAuto> boutonAuto;
    std::unique_ptr<Diapason> diapason;
    juce::String messageStatut;
    juce::LookAndFeel_V4 apparence;
    juce::TooltipWindow bulles;
    juce::Rectangle<int> zoneEntete, zoneEcran, zoneNotes, zoneReglages, zoneStatut;
    std::unique_ptr<belvoro::theme::Suivi> suivi;
    bool relieAffiche = false;
    bool midiAffiche = false;
    std::unique_ptr<Fond> fond;
    int ticsTheme = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZuveroruVuredi)
};
