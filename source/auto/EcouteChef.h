#pragma once

#include "auto/Auto.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace belvoro::autoreglage
{
// A listening pass the leader asks for: its own `Auto` records the input, a measurement
// replaces the key analysis, no parameter moves, and the progress and answer are reported to
// the leader as a status object.
class EcouteChef : public juce::Timer
{
public:
    EcouteChef() = default;
    ~EcouteChef() override;

    // Computes the measurement of a recording; installed by the owner.
    std::function<juce::var (const juce::AudioBuffer<float>&, double, const juce::var&)> mesurer;

    // Message thread: an "ecoute-chef" request starts (or restarts) a pass. Anything else, or a
    // request number "n" that is not a whole number within 32 bits, is refused and changes
    // nothing.
    bool recevoir (const juce::var& message, juce::AudioProcessorValueTreeState& etat);
    void lancer();
    void timerCallback() override;

    // Any thread: whether statuses are due (within two minutes of the request).
    bool estActive() const;
    // The status of the current request, or an empty value when there is none to report.
    juce::var etat() const;
    // The listener's worker thread.
    Resultat analyser (const juce::AudioBuffer<float>& tampon, double sampleRate);

    // Wall clock in milliseconds for the two-minute window; tests replace it.
    std::function<double()> horlogeMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    static constexpr double dureeActiveMs = 120000.0;

private:
    mutable std::mutex verrou;
    juce::var demande;
    juce::var reponse;
    int32_t numero = 0;
    int32_t numeroRepondu = 0;
    double debut = 0.0;
    // Counts requests, and tells which one the running recording serves: a repeated "n" must
    // not let an analysis of an older recording answer a newer request.
    uint64_t generation = 0;
    uint64_t generationEcoutee = 0;
    std::atomic<bool> enAttente { false };
    juce::AudioProcessorValueTreeState* parametres = nullptr;

public:
    // Last, so that it is destroyed first: its destructor waits for a running `analyser`,
    // which still needs everything above.
    Auto auditeur;

    JUCE_DECLARE_NON_COPYABLE (EcouteChef)
};
} // namespace belvoro::autoreglage
