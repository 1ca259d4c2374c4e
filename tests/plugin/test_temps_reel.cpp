#include "Aides.h"
#include "ChefEssai.h"
#include "Surveillance.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

// The audio thread must never allocate, lock or wait: run seconds of audio through
// processBlock after prepare, with parameters moving, and count.
TEST (TempsReel, ProcessBlockNAlloueNiNeVerrouille)
{
    SAUTER_SANS_SURVEILLANCE();
    for (const int bloc : { 1, 64, 512, 4096 })
    {
        for (const bool stereo : { false, true })
        {
            ZovozizoDidurevod p;
            juce::AudioProcessor::BusesLayout d;
            const auto ensemble = stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
            d.inputBuses.add (ensemble);
            d.outputBuses.add (ensemble);
            ASSERT_TRUE (p.setBusesLayout (d));
            p.prepareToPlay (48000, bloc);

            const int canaux = stereo ? 2 : 1;
            juce::AudioBuffer<float> tampon (canaux, bloc);
            juce::MidiBuffer midi;
            std::mt19937 gen (1);
            std::uniform_real_distribution<float> alea (-0.5f, 0.5f);
            auto& parametres = p.getParameters();

            const int total = 3 * 48000;
            Comptes c;
            for (int fait = 0, k = 0; fait < total; fait += bloc, ++k)
            {
                for (int ch = 0; ch < canaux; ++ch)
                    for (int i = 0; i < bloc; ++i)
                        tampon.setSample (ch, i, alea (gen));
                // Automation between blocks; the framework's own listeners are not ours to watch.
                auto* param = parametres[k % parametres.size()];
                param->setValue (std::fmod (0.37f * (float) k, 1.0f));

                Surveillance s;
                if (k % 7 == 0)
                    p.processBlockBypassed (tampon, midi);
                else
                    p.processBlock (tampon, midi);
                c.allocations += s.comptes().allocations;
                c.liberations += s.comptes().liberations;
                c.verrous += s.comptes().verrous;
            }
            EXPECT_EQ (c.allocations, 0) << "block " << bloc << (stereo ? " stereo" : " mono");
            EXPECT_EQ (c.liberations, 0) << "block " << bloc;
            EXPECT_EQ (c.verrous, 0) << "block " << bloc;
        }
    }
}

// Parameters set from the message thread while audio runs on another thread: the snapshot
// stays lock-free and the output stays finite.
TEST (TempsReel, ParametresDepuisLeFilDeMessagesPendantLAudio)
{
    ZovozizoDidurevod p;
    p.prepareToPlay (48000, 32);
    std::atomic<bool> fini { false };
    std::atomic<int64_t> nonFinis { 0 }, allocations { 0 }, verrous { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> tampon (2, 32);
        juce::MidiBuffer midi;
        std::mt19937 gen (2);
        std::uniform_real_distribution<float> alea (-0.5f, 0.5f);
        Surveillance s;
        while (! fini.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    tampon.setSample (ch, i, alea (gen));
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
}

// Host-style automation in 32-sample sub-blocks, with non-finite checks on every block.
TEST (TempsReel, AutomatisationEnSousBlocsDe32)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        ZovozizoDidurevod p;
        p.prepareToPlay (fs, 32);
        juce::AudioBuffer<float> tampon (2, 32);
        juce::MidiBuffer midi;
        std::mt19937 gen (3);
        std::uniform_real_distribution<float> alea (-1.0f, 1.0f);
        for (int k = 0; k < (int) fs / 16; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    tampon.setSample (ch, i, alea (gen));
            for (auto* param : p.getParameters())
                param->setValue (alea (gen) * 0.5f + 0.5f);
            p.processBlock (tampon, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    ASSERT_TRUE (std::isfinite (tampon.getSample (ch, i))) << fs << " block " << k;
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
        c.allocations += s.comptes().allocations;
        c.verrous += s.comptes().verrous;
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
