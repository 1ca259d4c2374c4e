#include "Aides.h"
#include "Chant.h"
#include "ChefEssai.h"
#include "Hauteurs.h"
#include "Surveillance.h"
#include "network/FilMesures.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

// The audio thread must never allocate, lock or wait: run seconds of audio through
// processBlock after prepare, with parameters moving, and count. Noise alone never takes the
// voiced path (pitch marks, correction law, voiced grains): a sung voice does, and must be
// seen voiced.
TEST (TempsReel, ProcessBlockNAlloueNiNeVerrouille)
{
    SAUTER_SANS_SURVEILLANCE();
    for (const bool chante : { false, true })
    {
        for (const int bloc : { 1, 64, 512, 4096 })
        {
            for (const bool stereo : { false, true })
            {
                const auto nom = juce::String (chante ? "voice" : "noise") + ", block " + juce::String (bloc)
                                 + (stereo ? " stereo" : " mono");
                ZovozizoDidurevod p;
                p.filDeMesures().stopThread (2000); // its reads would empty the voiced count
                juce::AudioProcessor::BusesLayout d;
                const auto ensemble = stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
                d.inputBuses.add (ensemble);
                d.outputBuses.add (ensemble);
                ASSERT_TRUE (p.setBusesLayout (d));
                p.prepareToPlay (48000, bloc);

                const int canaux = stereo ? 2 : 1;
                const auto signal = chante ? chant (48000, canaux) : bruit (canaux, 3 * 48000, 0.5f, 1);
                juce::AudioBuffer<float> tampon (canaux, bloc);
                juce::MidiBuffer midi;
                auto& parametres = p.getParameters();

                const int total = signal.getNumSamples() - bloc;
                juce::AudioBuffer<float> sortie (canaux, signal.getNumSamples());
                sortie.clear();
                Comptes c;
                for (int fait = 0, k = 0; fait < total; fait += bloc, ++k)
                {
                    for (int ch = 0; ch < canaux; ++ch)
                        tampon.copyFrom (ch, 0, signal, ch, fait, bloc);
                    // Automation between blocks, as a host sends it (without the listeners the
                    // value the audio thread reads never moves); the framework's own listeners
                    // are not ours to watch. The voice keeps its settings so that it stays on
                    // the voiced path.
                    if (! chante)
                    {
                        auto* param = parametres[k % parametres.size()];
                        param->setValueNotifyingHost (std::fmod (0.37f * (float) k, 1.0f));
                    }
                    else if (k % 50 == 0)
                        automatiser (p, "formant", (float) (k / 50 % 3) - 1.0f); // the per-tap path too

                    Surveillance s;
                    if (k % 7 == 0)
                        p.processBlockBypassed (tampon, midi);
                    else
                        p.processBlock (tampon, midi);
                    c += s.comptes();
                    for (int ch = 0; ch < canaux; ++ch)
                        sortie.copyFrom (ch, fait, tampon, ch, 0, bloc);
                }
                EXPECT_EQ (c.allocations, 0) << nom;
                EXPECT_EQ (c.liberations, 0) << nom;
                EXPECT_EQ (c.verrous, 0) << nom;
                if (chante)
                {
                    EXPECT_GT (p.nbVoises.load(), total / 4) << nom << ": the voice must be voiced";
                    // And corrected: by the law, and through the voiced grains as heard (the
                    // A3 sung 40 cents flat comes out on A3, a seventh of the blocks bypassed
                    // notwithstanding). In blocks of 1 the formant moves every 50 samples,
                    // faster than the grains, and what is heard is that modulation.
                    EXPECT_GT (p.sommeCorrections.load() / (double) p.nbVoises.load(), 30.0) << nom << ": mean correction, cents";
                    if (bloc > 1)
                    {
                        const auto trames = hauteurs (sortie.getReadPointer (0), (size_t) total, 48000, p.getLatencySamples());
                        EXPECT_NEAR (hauteurMediane (trames, 0.6, 2.0), 57.0, 0.1) << nom;
                    }
                }
            }
        }
    }
}

// Parameters set from the message thread while audio runs on another thread: the snapshot
// stays lock-free and the output stays finite. The audio is a sung voice, looped.
TEST (TempsReel, ParametresDepuisLeFilDeMessagesPendantLAudio)
{
    ZovozizoDidurevod p;
    p.filDeMesures().stopThread (2000);
    p.prepareToPlay (48000, 32);
    const auto voix = chant (48000, 2);
    std::atomic<bool> fini { false };
    std::atomic<int64_t> nonFinis { 0 }, allocations { 0 }, verrous { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> tampon (2, 32);
        juce::MidiBuffer midi;
        Surveillance s;
        for (int position = 0; ! fini.load(); position = (position + 32) % (voix.getNumSamples() - 32))
        {
            for (int ch = 0; ch < 2; ++ch)
                tampon.copyFrom (ch, 0, voix, ch, position, 32);
            p.processBlock (tampon, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    if (! std::isfinite (tampon.getSample (ch, i)))
                        ++nonFinis;
        }
        allocations = s.comptes().allocations;
        verrous = s.comptes().verrous;
    });

    const auto debut = juce::Time::getMillisecondCounter();
    int k = 0;
    while (juce::Time::getMillisecondCounter() - debut < 500)
    {
        for (auto* param : p.getParameters())
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost (std::fmod (0.61f * (float) ++k, 1.0f));
            param->endChangeGesture();
        }
        pomper (5); // lets the relighting timer run too
    }
    fini = true;
    audio.join();
    EXPECT_EQ (nonFinis.load(), 0);
    SAUTER_SANS_SURVEILLANCE();
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (verrous.load(), 0);
    EXPECT_GT (p.nbVoises.load(), 0) << "the voice must be voiced";
}

// Host-style automation in 32-sample sub-blocks, with non-finite checks on every block, on
// noise and on a sung voice (which must be seen voiced).
TEST (TempsReel, AutomatisationEnSousBlocsDe32)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (const bool chante : { false, true })
        {
            ZovozizoDidurevod p;
            p.filDeMesures().stopThread (2000);
            p.prepareToPlay (fs, 32);
            const auto signal = chante ? chant (fs, 2) : bruit (2, (int) fs * 2, 1.0f, 3);
            juce::AudioBuffer<float> tampon (2, 32);
            juce::MidiBuffer midi;
            std::mt19937 gen (3);
            std::uniform_real_distribution<float> alea (0.0f, 1.0f);
            for (int k = 0; (k + 1) * 32 <= signal.getNumSamples(); ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                    tampon.copyFrom (ch, 0, signal, ch, k * 32, 32);
                // Every parameter moves on noise; on the voice only those that leave the
                // detection alone (with all notes off the law only transposes).
                for (auto* param : p.getParameters())
                    if (! chante || k % 8 == 0)
                        param->setValueNotifyingHost (alea (gen));
                p.processBlock (tampon, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 32; ++i)
                        ASSERT_TRUE (std::isfinite (tampon.getSample (ch, i))) << fs << (chante ? " voice" : " noise") << " block " << k;
            }
            if (chante)
                EXPECT_GT (p.nbVoises.load(), 0) << fs << ": the voice must be voiced";
        }
    }
}

// Both listening passes recording (the AUTO button's and the leader's) while the measurement
// thread reports to a connected leader: the audio thread still neither allocates nor locks.
TEST (TempsReel, EcoutesEtLiaisonActives)
{
    PluginRelie relie (30);
    auto& chef = relie.chef;
    auto& p = relie.p;
    p.prepareToPlay (48000, 256);
    p.autoReglage().cliquer (p.etatParametres());
    p.membreReseau().recevoir (juce::JSON::parse (R"({"type":"ecoute-chef","n":1})"));
    ASSERT_EQ (p.ecouteDuChef().auditeur.etat(), belvoro::autoreglage::Auto::Ecoute);

    juce::AudioBuffer<float> tampon (2, 256);
    juce::MidiBuffer midi;
    std::mt19937 gen (4);
    std::uniform_real_distribution<float> alea (-0.5f, 0.5f);
    Comptes c;
    // Long enough in wall time for a few reports to go out meanwhile.
    const auto debut = juce::Time::getMillisecondCounter();
    for (int k = 0; juce::Time::getMillisecondCounter() - debut < 800; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                tampon.setSample (ch, i, alea (gen));
        Surveillance s;
        p.processBlock (tampon, midi);
        c += s.comptes();
        if (k % 20 == 0)
            pomper (2);
    }
    pomper (350);
    EXPECT_GT (p.ecouteDuChef().auditeur.position(), 0);
    EXPECT_GT (p.autoReglage().position(), 0);
    EXPECT_FALSE (chef.recus ("mesures").empty());
    SAUTER_SANS_SURVEILLANCE();
    EXPECT_EQ (c.allocations, 0);
    EXPECT_EQ (c.verrous, 0);
}
