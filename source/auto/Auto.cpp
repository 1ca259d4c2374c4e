/*
 * Drives a state machine across the message thread, the audio thread and a worker. A click arms
 * the recording, the audio callback fills the capture buffer and advances the write position, and
 * a 100 ms timer notices when enough has arrived, starts the analysis and later applies its
 * settings. Atomics carry the state, the position and the flags between threads, while the mutex
 * covers the status text and the resizing or copying of the capture. A prepare with a positive
 * sample rate has to come before the first click, or the capacity is still zero and the click
 * fails.
 */
#include "auto/Auto.h"

#include "plugin/Parametres.h"

#include <cmath>

namespace belvoro::autoreglage
{
Auto::~Auto()
{
    // The timer goes first so that no callback starts another worker during the join. The join is
    // needed because the worker uses this object, and destroying a joinable std::thread ends the
    // process.
    stopTimer();
    if (travailleur.joinable())
        travailleur.join();
}

void Auto::preparer (double sampleRate, int numChannels)
{
    std::lock_guard<std::mutex> garde (verrou);
    const int c = juce::jlimit (1, 2, numChannels);
    // Six seconds rounded up to whole samples: 48000 Hz gives 288000. A zero or negative rate
    // gives 0, which makes a click fail instead of recording.
    const int capaciteVoulue = sampleRate > 0.0 ? (int) std::ceil (sampleRate * secondesCapture) : 0;

    // A repeated prepare with the same setup returns below, which leaves a running recording and
    // its position intact.
    const bool tailleChangee = c != canauxCapture || capaciteVoulue != capaciteCapture.load();
    if (std::abs (sampleRate - frequenceEchantillonnage) <= 0.5 && ! tailleChangee)
        return;

    // Recording stops before the buffer moves, since the raw channel pointers are about to change.
    enregistrement.store (false, std::memory_order_release);
    if (tailleChangee)
    {
        capture.setSize (c, capaciteVoulue);
        capture.clear();
        for (size_t i = 0; i < pointeursCapture.size(); ++i)
            pointeursCapture[i] = (int) i < c ? capture.getWritePointer ((int) i) : nullptr;
        canauxCapture = c;
        capaciteCapture.store (capaciteVoulue, std::memory_order_release);
    }
    frequenceEchantillonnage = sampleRate;
    positionEcriture.store (0, std::memory_order_release);
}

void Auto::alimenter (const juce::AudioBuffer<float>& bloc) noexcept
{
    if (! enregistrement.load (std::memory_order_acquire))
        return;

    // The capture has one writer, so the position can be read relaxed here; the release store at
    // the end is what publishes the samples.
    const int n = bloc.getNumSamples();
    const int entrees = bloc.getNumChannels();
    const int32_t debut = positionEcriture.load (std::memory_order_relaxed);
    const int32_t place = capaciteCapture.load (std::memory_order_relaxed) - debut;
    if (n <= 0 || place <= 0 || entrees <= 0)
        return;

    // Silence does not count towards the six seconds.
    if (! blocSonore (bloc))
        return;

    // The last block is cut to the room left: with 288000 samples of capacity and 287800 written,
    // a block of 512 adds 200. A mono input feeding a stereo capture has its last channel
    // repeated.
    const int k = std::min ((int) place, n);
    for (int c = 0; c < canauxCapture; ++c)
        juce::FloatVectorOperations::copy (pointeursCapture[(size_t) c] + debut,
                                           bloc.getReadPointer (std::min (c, entrees - 1)), k);

    // Published after the samples, so a reader that sees the position sees them too.
    positionEcriture.store (debut + k, std::memory_order_release);
    // A full buffer ends the recording from the audio side; the timer then sees the position at
    // capacity and moves on.
    if (debut + k >= capaciteCapture.load (std::memory_order_relaxed))
        enregistrement.store (false, std::memory_order_release);
}

bool Auto::blocSonore (const juce::AudioBuffer<float>& bloc) noexcept
{
    // The peak of the whole block decides, so a block is kept or dropped entire and quiet samples
    // inside a sounding block are recorded.
    float crete = 0.0f;
    for (int ch = 0; ch < bloc.getNumChannels(); ++ch)
        crete = std::max (crete, bloc.getMagnitude (ch, 0, bloc.getNumSamples()));
    return crete >= seuilSilence;
}

void Auto::cliquer (juce::AudioProcessorValueTreeState& etatParametres)
{
    parametres = &etatParametres;

    switch (etat())
    {
        case Repos:
        case Echec:
            if (capacite() == 0 || ! analyse)
            {
                echouer (juce::String::fromUTF8 ("le plugin n'est pas encore prêt : relance la lecture"));
                return;
            }
            // The position returns to zero before the recording flag is released, so a block that
            // sees the flag also starts writing from the beginning. The state and start time are
            // set before the timer that reads them.
            positionEcriture.store (0, std::memory_order_release);
            definirStatut ({});
            debutMs = horlogeMs();
            definirEtat (Ecoute);
            enregistrement.store (true, std::memory_order_release);
            startTimer (100);
            return;

        case Ecoute:
            enregistrement.store (false, std::memory_order_release);
            definirEtat (Repos);
            stopTimer();
            definirStatut (juce::String::fromUTF8 ("Auto arrêté."));
            return;

        case Applique:
            // Puts back the values saved just before the result was applied; an empty list changes
            // nothing.
            appliquer (avant);
            avant.clear();
            definirEtat (Repos);
            definirStatut (juce::String::fromUTF8 ("Réglages d'avant l'Auto remis."));
            return;

        // A running analysis has no way to be interrupted, so the click is ignored.
        case Calcul:
            return;
    }
}

void Auto::echouer (const juce::String& raison)
{
    // The text is stored before the state, so whoever sees the failure state finds its reason.
    // EcouteChef::etat strips this prefix and cuts at the first full stop, so a reason with a full
    // stop inside would be shortened there.
    enregistrement.store (false, std::memory_order_release);
    definirStatut ("Auto : " + raison + ".");
    definirEtat (Echec);
    stopTimer();
}

void Auto::appliquer (const std::vector<Reglage>& liste)
{
    if (parametres == nullptr)
        return;

    for (const auto& r : liste)
        ::parametres::reglerBrut (*parametres, r.id, r.valeur);
}

juce::String Auto::statut() const
{
    std::lock_guard<std::mutex> garde (verrou);
    return texteStatut;
}

// Takes the non-recursive mutex, so it must not be called with the lock already held.
void Auto::definirStatut (const juce::String& texte)
{
    std::lock_guard<std::mutex> garde (verrou);
    texteStatut = texte;
}

void Auto::timerCallback()
{
    switch (etat())
    {
        case Ecoute:
        {
            const int32_t nombre = position();
            const double ecoule = (horlogeMs() - debutMs) / 1000.0;
            // Listening ends on a full buffer or after 25 seconds of wall time, whichever comes
            // first.
            if (nombre < capacite() && ecoule < limiteSecondes)
                return;

            enregistrement.store (false, std::memory_order_release);
            // Two seconds of sound are the minimum, 96000 samples at 48000 Hz. Three seconds
            // gathered before the time limit therefore still go to analysis.
            if (nombre < (int32_t) (frequenceEchantillonnage * secondesMinimum))
            {
                echouer (juce::String::fromUTF8 ("je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, "
                                                 "puis clique sur Auto"));
                return;
            }
            lancerCalcul (nombre);
            return;
        }

        case Calcul:
        {
            // The acquire pairs with the worker's release, so the result is complete once the flag
            // is seen. The join is then short, and it leaves the thread object free for the next
            // pass.
            if (! resultatPret.load (std::memory_order_acquire))
                return;
            travailleur.join();
            resultatPret.store (false, std::memory_order_relaxed);

            if (resultat.erreur.isNotEmpty())
            {
                echouer (resultat.erreur);
                return;
            }

            // Current values must be read before the new ones are applied, or the next click would
            // have nothing to go back to. Identifiers without a parameter are skipped.
            avant.clear();
            if (parametres != nullptr)
            {
                for (const auto& r : resultat.reglages)
                    if (auto* p = parametres->getParameter (r.id))
                        avant.push_back ({ r.id, p->convertFrom0to1 (p->getValue()) }); // clamped and snapped
            }
            appliquer (resultat.reglages);
            definirStatut (resultat.message);
            definirEtat (Applique);
            stopTimer();
            return;
        }

        case Repos:
        case Applique:
        case Echec:
            stopTimer();
            return;
    }
}

void Auto::lancerCalcul (int32_t nombre)
{
    // The state changes before the worker starts, so clicks are refused from here on.
    definirEtat (Calcul);
    {
        std::lock_guard<std::mutex> garde (verrou);
        // The count was read without the lock: a prepare since then may have shrunk the buffer.
        nombre = juce::jlimit (0, capture.getNumSamples(), (int) nombre);
        // The worker reads its own copy, which lets a later prepare resize the capture while the
        // analysis runs. The lock keeps that resize out during the copy.
        copieAnalyse.setSize (canauxCapture, nombre);
        for (int c = 0; c < canauxCapture; ++c)
            juce::FloatVectorOperations::copy (copieAnalyse.getWritePointer (c), pointeursCapture[(size_t) c], nombre);
    }

    // Assigning over a joinable std::thread would end the process.
    if (travailleur.joinable())
        travailleur.join();

    // Taken by value, so a sample rate change during the analysis does not reach the worker.
    const double fs = frequenceEchantillonnage;
    try
    {
        travailleur = std::thread ([this, fs] {
            Resultat r;
            // An exception leaving a thread's function would end the process, so it becomes a
            // failed result that the timer reports.
            try
            {
                r = analyse (copieAnalyse, fs);
            }
            catch (...)
            {
                r = {};
                r.erreur = juce::String::fromUTF8 ("le calcul a échoué");
            }
            // The result is written before the flag is released; the reverse order would let the
            // timer read it half moved.
            resultat = std::move (r);
            resultatPret.store (true, std::memory_order_release);
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: an exception must not leave a timer callback.
        echouer (juce::String::fromUTF8 ("le calcul a échoué"));
    }
}
} // namespace belvoro::autoreglage
