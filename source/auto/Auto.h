#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace belvoro::autoreglage
{
// One parameter to set: its identifier and its plain (unnormalised) value.
struct Reglage
{
    juce::String id;
    float valeur = 0.0f;
};

// What an analysis returns: the settings to apply and the message to show, or a failure.
struct Resultat
{
    std::vector<Reglage> reglages;
    juce::String message;
    juce::String erreur; // non-empty: the pass failed and `reglages` is ignored
};

// One listening pass: a click records up to six seconds of non-silent input, an injected
// analysis turns the recording into settings on a worker thread, the settings are applied as
// host gestures, and the next click puts the previous values back.
class Auto : public juce::Timer
{
public:
    enum Etat : int32_t
    {
        Repos = 0,
        Ecoute = 1,
        Calcul = 2,
        Applique = 3,
        Echec = 4
    };

    static constexpr double secondesCapture = 6.0;
    static constexpr double secondesMinimum = 2.0;
    static constexpr double limiteSecondes = 25.0;
    static constexpr float seuilSilence = 0.001f;

    Auto() = default;
    ~Auto() override;

    // Installed by the owner after construction; empty means a click cannot start a pass.
    std::function<Resultat (const juce::AudioBuffer<float>&, double)> analyse;
    // Wall clock in milliseconds; tests replace it to reach the time limit at once.
    std::function<double()> horlogeMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Host's prepare-to-play (never concurrent with `alimenter`): sizes the capture buffer.
    void preparer (double sampleRate, int numChannels);
    // Audio thread, with the block's untouched input: copies it while recording. Never
    // allocates, locks or waits.
    void alimenter (const juce::AudioBuffer<float>& bloc) noexcept;

    // Whether a block counts as sound: its peak over all channels reaches the silence threshold.
    static bool blocSonore (const juce::AudioBuffer<float>& bloc) noexcept;

    // Message thread.
    void cliquer (juce::AudioProcessorValueTreeState& etatParametres);
    void echouer (const juce::String& raison);
    void appliquer (const std::vector<Reglage>& liste);
    void timerCallback() override;

    juce::String statut() const;
    void definirStatut (const juce::String& texte);

    // Read without a lock by the editor and the leader's listening.
    Etat etat() const noexcept { return (Etat) etatCourant.load (std::memory_order_acquire); }
    int32_t position() const noexcept { return positionEcriture.load (std::memory_order_acquire); }
    int32_t capacite() const noexcept { return capaciteCapture.load (std::memory_order_acquire); }
    bool enregistre() const noexcept { return enregistrement.load (std::memory_order_acquire); }
    int canaux() const noexcept { return canauxCapture; }
    double frequence() const noexcept { return frequenceEchantillonnage; }

    // Message thread: the values the applied result replaced, and the last result.
    const std::vector<Reglage>& reglagesAvant() const noexcept { return avant; }

private:
    void lancerCalcul (int32_t nombre);
    void definirEtat (Etat e) noexcept { etatCourant.store (e, std::memory_order_release); }

    mutable std::mutex verrou; // the status text and the capture buffer's reallocation
    juce::AudioBuffer<float> capture;
    std::array<float*, 2> pointeursCapture {}; // raw channels, so the audio thread never touches the buffer object
    juce::AudioBuffer<float> copieAnalyse; // read only by the worker while `Calcul`
    int canauxCapture = 1;
    double frequenceEchantillonnage = 0.0;
    double debutMs = 0.0;

    std::atomic<int32_t> capaciteCapture { 0 };
    std::atomic<int32_t> positionEcriture { 0 };
    std::atomic<bool> enregistrement { false };
    std::atomic<bool> resultatPret { false };
    std::atomic<int32_t> etatCourant { Repos };

    juce::AudioProcessorValueTreeState* parametres = nullptr;
    std::thread travailleur;
    Resultat resultat;
    std::vector<Reglage> avant;
    juce::String texteStatut;

    JUCE_DECLARE_NON_COPYABLE (Auto)
};
} // namespace belvoro::autoreglage
