#include "Aides.h"
#include "Surveillance.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

using belvoro::autoreglage::Auto;

// A whole AUTO pass through the processor: host blocks (some bypassed) and the message loop
// record a sung A-minor melody, the key is set as host gestures, and a click undoes it.
TEST (PasseAuto, ParLeProcesseurAvecGestesEtAnnulation)
{
    const double fs = 44100.0;
    const int bloc = 512;
    const auto chant = voix::synthetiser (voix::melodieEnTonalite (9, true, 0.0, 5), fs, 5).echantillons;

    ZovozizoDidurevod p;
    disposer (p, juce::AudioChannelSet::stereo());
    p.prepareToPlay (fs, bloc);
    auto& a = p.autoReglage();
    EXPECT_EQ (a.capacite(), 264600);
    EXPECT_EQ (a.canaux(), 2);

    // Earlier settings that the pass must replace and then give back.
    automatiser (p, "tonique", 4.0f);
    automatiser (p, "gamme", 1.0f);
    automatiser (p, "vitesse", 200.0f);
    pomper (150); // the processor relights E major's notes
    ASSERT_EQ (masqueNotes (p), parametres::masqueGamme (4, 1));

    EcouteurHote hote (p);
    a.cliquer (p.etatParametres());
    ASSERT_EQ (a.etat(), Auto::Ecoute);

    juce::AudioBuffer<float> tampon (2, bloc);
    juce::MidiBuffer midi;
    int k = 0;
    for (size_t debut = 0; debut + bloc <= chant.size() && a.etat() == Auto::Ecoute; debut += bloc, ++k)
    {
        for (int c = 0; c < 2; ++c)
            tampon.copyFrom (c, 0, chant.data() + debut, bloc);
        if (k % 3 == 0)
            p.processBlockBypassed (tampon, midi);
        else
            p.processBlock (tampon, midi);
        if (k % 16 == 0)
            pomper (1);
    }
    EXPECT_EQ (a.position(), a.capacite());
    for (int i = 0; i < 200 && a.etat() != Auto::Applique && a.etat() != Auto::Echec; ++i)
        pomper (20);
    ASSERT_EQ (a.etat(), Auto::Applique) << a.statut();
    EXPECT_TRUE (a.statut().startsWith (juce::String::fromUTF8 ("Tonalité trouvée : A Minor (confiance "))) << a.statut();

    EXPECT_EQ (brut (p, "tonique"), 9.0f);
    EXPECT_EQ (brut (p, "gamme"), 2.0f);
    EXPECT_EQ (brut (p, "vitesse"), 50.0f);
    EXPECT_EQ (masqueNotes (p), 0xAB5);
    // One gesture for each of the fifteen settings, and none from the relighting timer.
    pomper (150);
    EXPECT_EQ (masqueNotes (p), 0xAB5);
    ASSERT_EQ (hote.debuts.size(), 15u);
    for (const auto& [index, n] : hote.debuts)
    {
        EXPECT_EQ (n, 1) << index;
        EXPECT_EQ (hote.fins[index], 1) << index;
    }

    hote.effacer();
    a.cliquer (p.etatParametres());
    EXPECT_EQ (a.etat(), Auto::Repos);
    EXPECT_EQ (brut (p, "tonique"), 4.0f);
    EXPECT_EQ (brut (p, "gamme"), 1.0f);
    EXPECT_EQ (brut (p, "vitesse"), 200.0f);
    EXPECT_EQ (masqueNotes (p), parametres::masqueGamme (4, 1));
    pomper (150);
    EXPECT_EQ (masqueNotes (p), parametres::masqueGamme (4, 1));
    EXPECT_EQ (hote.debuts.size(), 15u);
    EXPECT_EQ (hote.totalGestes(), 15);
}

// While the pass records, the processor's blocks still allocate and lock nothing; a mono
// track records one channel.
TEST (PasseAuto, EnregistrementSansAllocationNiVerrou)
{
    std::vector<std::pair<bool, Comptes>> comptes;
    for (const bool stereo : { false, true })
    {
        ZovozizoDidurevod p;
        disposer (p, stereo ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
        p.prepareToPlay (48000, 256);
        auto& a = p.autoReglage();
        EXPECT_EQ (a.canaux(), stereo ? 2 : 1);
        a.cliquer (p.etatParametres());
        ASSERT_TRUE (a.enregistre());

        juce::AudioBuffer<float> tampon (stereo ? 2 : 1, 256);
        juce::MidiBuffer midi;
        Comptes total;
        for (int k = 0; k < 48000 * 7 / 256; ++k)
        {
            for (int c = 0; c < tampon.getNumChannels(); ++c)
                for (int i = 0; i < 256; ++i)
                    tampon.setSample (c, i, 0.3f * (float) std::sin (0.03 * (k * 256 + i)));
            Surveillance s;
            if (k % 5 == 0)
                p.processBlockBypassed (tampon, midi);
            else
                p.processBlock (tampon, midi);
            total += s.comptes();
        }
        EXPECT_EQ (a.position(), 288000);
        comptes.emplace_back (stereo, total);
    }
    SAUTER_SANS_SURVEILLANCE();
    for (const auto& [stereo, total] : comptes)
    {
        EXPECT_EQ (total.allocations, 0) << (stereo ? "stereo" : "mono");
        EXPECT_EQ (total.verrous, 0) << (stereo ? "stereo" : "mono");
    }
}
