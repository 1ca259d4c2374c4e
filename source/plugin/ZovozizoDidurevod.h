#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>

#include "auto/Auto.h"
#include "auto/EcouteChef.h"
#include "engine/Moteur.h"
#include "engine/NotesTenues.h"
#include "engine/Reglages.h"
#include "network/Membre.h"
#include "plugin/Parametres.h"

// The audio processor the host creates: owns the parameters and the engine, runs the
// engine on the audio thread and leaves measurements and a pitch history for other threads.
class ZovozizoDidurevod : public juce::AudioProcessor,
                          private juce::Timer
{
public:
    static constexpr int tailleHistorique = 1024;

    ZovozizoDidurevod();
    ~ZovozizoDidurevod() override;

    const juce::String getName() const override { return "Lirao"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // The one program carries the plug-in's name: hosts and validators list it.
    const juce::String getProgramName (int) override { return getName(); }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // The host stopped processing (a transport stop, a deactivation): a note-off lost meanwhile
    // must not hold the allowed notes.
    void releaseResources() override;
    void reset() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& proprietes) override;

    // Parameters.
    Reglages reglagesCourants() const;
    void appliquerGamme();
    juce::AudioProcessorValueTreeState& etatParametres() noexcept { return arbre; }
    int canauxTraitement() const;

    // Measurements since the last read (taken by exchange against zero by their reader).
    std::atomic<double> dernierSonMs { 0.0 };
    std::atomic<float> creteMax { 0.0f };
    std::atomic<double> sommeHauteurs { 0.0 };
    std::atomic<double> sommeEcarts { 0.0 };
    std::atomic<double> sommeCorrections { 0.0 };
    std::atomic<int64_t> nbEchantillons { 0 };
    std::atomic<int64_t> nbVoises { 0 };

    // Pitch history, one entry every 10 ms (MIDI note numbers, 0 = no voice).
    std::array<std::atomic<float>, tailleHistorique> histoEntree {};
    std::array<std::atomic<float>, tailleHistorique> histoSortie {};
    std::array<std::atomic<float>, tailleHistorique> histoNote {};
    std::atomic<int32_t> histoPosition { 0 };
    // Where entry `position` (a count of entries written, never negative) lives in the ring.
    static constexpr size_t indexHistorique (int32_t position) noexcept
    {
        static_assert ((tailleHistorique & (tailleHistorique - 1)) == 0, "the ring is indexed with a mask");
        return (size_t) position & (size_t) (tailleHistorique - 1);
    }

    // The allowed notes the engine ran with at the end of the last block.
    std::atomic<int32_t> masqueApplique { 0xFFF };
    // Pitch classes of the MIDI notes held at the end of the last block (bit n = pitch class
    // n); while any is held they are the allowed notes instead of the toggles.
    std::atomic<int32_t> notesJouees { 0 };

    // One block's share of the measurement sums, published at the end of the block.
    struct SommesBloc
    {
        int64_t voises = 0;
        double hauteurs = 0.0, ecarts = 0.0, corrections = 0.0;
    };
    // Turns one chunk of the engine's per-sample pitch values into history entries and block
    // sums; then `publierSommes` adds a whole block to the shared measurements.
    // `fins`, when not null, gives the ends of the runs of unchanged values (as the engine
    // reports them); without it every sample is a run of its own.
    void accumulerHistorique (const float* entree, const float* sortie, const float* note, int n, SommesBloc& bloc,
                              const int* fins = nullptr);
    void publierSommes (const SommesBloc& bloc, int n);

    const Moteur& moteur() const noexcept { return moteurAudio; }
    const NotesTenues& notesTenues() const noexcept { return tenues; }
    // The key finder behind the AUTO button.
    belvoro::autoreglage::Auto& autoReglage() noexcept { return tonaliteAuto; }
    // The session link and the listening the leader asks for.
    belvoro::reseau::Membre& membreReseau() noexcept { return membre; }
    belvoro::autoreglage::EcouteChef& ecouteDuChef() noexcept { return ecouteChef; }
    class FilMesures;
    // The measurement thread, so that a test can hold it while it compares the sums.
    FilMesures& filDeMesures() noexcept { return *filMesures; }
    int periodeHistorique() const noexcept { return historique.periode; }
    // Even when no rewrite of the toggles is open.
    uint32_t sequenceDesNotes() const noexcept { return sequenceNotes.load(); }

    // Clock used for `dernierSonMs`; tests may replace it before audio starts.
    std::function<double()> horlogeMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

private:
    void timerCallback() override;
    void installerReseau();
    void alimenterMoteur (juce::AudioBuffer<float>& tampon, int canaux, const Reglages& r, const juce::MidiBuffer& midi);
    // Runs samples [debut, fin) of the block through the engine, in chunks it accepts.
    void traiterPlage (float* const* pointeurs, int canaux, int debut, int fin, const Reglages& r, SommesBloc& bloc);
    void traiterBloc (juce::AudioBuffer<float>& tampon, const juce::MidiBuffer& midi, bool contourne);
    int masqueNotesActuel() const;
    // The parameter's current plain value, or its default when it is not a finite number.
    float valeur (int emplacement) const noexcept;
    void memoriserDerniersVus (int tonique, int gamme);

    // Key and scale (rounded, not clamped) and the toggles, as the relighting rule reads them.
    struct Vus
    {
        int tonique = 0, gamme = 0, masque = 0;
    };
    Vus lireVus() const noexcept;
    // Audio thread: the allowed notes of this block under the relighting rule, before the
    // timer has relit the toggles.
    int masqueDesNotes() noexcept;
    // Around every rewrite of the toggles and the last seen values, with `verrouNotes` held: in
    // between, the audio path takes `cible`, the mask the rewrite ends on, as long as the key
    // and scale are those the rewrite is for (or those it started from).
    void ouvrirEcritureNotes (int cible, int tonique, int gamme) noexcept;
    void fermerEcritureNotes() noexcept;
    // Audio thread, while a rewrite is open.
    int masquePendantEcriture() const noexcept;

    juce::AudioProcessorValueTreeState arbre;
    Moteur moteurAudio;
    NotesTenues tenues; // audio thread, and prepareToPlay
    // Set by `reset` and `releaseResources` on whatever thread the host calls them; the audio
    // thread forgets the held notes at its next block.
    std::atomic<bool> oublierTenues { false };
    belvoro::reseau::Membre membre { "Lirao", "plugin", "1.0.0" };

    std::array<std::atomic<float>*, parametres::nombre> emplacements {};
    std::array<float, parametres::nombre> defauts {};
    std::unique_ptr<FilMesures> filMesures;

    std::atomic<int32_t> derniereTonique { -1 };
    std::atomic<int32_t> derniereGamme { -1 };
    std::atomic<int32_t> dernierMasque { 0 };
    // The writers of the toggles (the relighting timer, the editor, a state load, which a host
    // may call from another thread than the timer's) take turns; the audio thread never takes it.
    // Recursive: a host may answer a gesture by loading a state on the same thread.
    std::recursive_mutex verrouNotes;
    int profondeurEcriture = 0; // under verrouNotes
    std::atomic<uint32_t> sequenceNotes { 0 }; // odd while a rewrite is open
    std::atomic<int32_t> masqueEnEcriture { 0xFFF };
    std::atomic<int32_t> toniqueEcrite { 0 }, gammeEcrite { 0 }, toniqueQuittee { 0 }, gammeQuittee { 0 };
    int masquePrecedent = -1; // the toggles of the previous block (audio thread)

    // Per-chunk pitch values from the engine, and the 10 ms history accumulator.
    std::array<float, Moteur::tailleMorceauMax> morceauEntree {}, morceauSortie {}, morceauNote {};
    std::array<int, Moteur::tailleMorceauMax> morceauFins {};
    struct Historique
    {
        int periode = 480;
        int32_t echantillons = 0;
        int32_t voises = 0;
        double sommeEntree = 0.0;
        double sommeSortie = 0.0;
        float derniereNote = 0.0f;
    } historique;

    belvoro::autoreglage::Auto tonaliteAuto;
    belvoro::autoreglage::EcouteChef ecouteChef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZovozizoDidurevod)
};
