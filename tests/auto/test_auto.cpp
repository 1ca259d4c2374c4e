#include "Aides.h"
#include "Surveillance.h"
#include "auto/Auto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using belvoro::autoreglage::Auto;
using belvoro::autoreglage::Reglage;
using belvoro::autoreglage::Resultat;

namespace
{
const char* const pasPret = "Auto : le plugin n'est pas encore prêt : relance la lecture.";
const char* const rienEntendu =
    "Auto : je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto.";

// One Auto on a real parameter tree, a clock the test moves, and an analysis that records
// what it was given.
struct Banc
{
    ZovozizoDidurevod processeur;
    Auto a;
    double maintenant = 1000.0;
    int analyses = 0;
    juce::AudioBuffer<float> recu;
    double frequenceRecue = 0.0;
    Resultat reponse { { { "tonique", 9.0f }, { "gamme", 2.0f }, { "absent", 3.0f }, { "vitesse", 50.0f } },
                       "fini",
                       {} };

    Banc()
    {
        a.horlogeMs = [this] { return maintenant; };
        a.analyse = [this] (const juce::AudioBuffer<float>& b, double fs) {
            ++analyses;
            recu.makeCopyOf (b);
            frequenceRecue = fs;
            return reponse;
        };
    }

    void cliquer() { a.cliquer (processeur.etatParametres()); }

    // n samples of a tone (or of the given level) in host blocks.
    void nourrir (int n, float niveau = 0.3f, int canaux = 1, int bloc = 480)
    {
        juce::AudioBuffer<float> b (canaux, bloc);
        for (int fait = 0; fait < n; fait += bloc)
        {
            const int k = std::min (bloc, n - fait);
            juce::AudioBuffer<float> vue (b.getArrayOfWritePointers(), canaux, 0, k);
            for (int c = 0; c < canaux; ++c)
                for (int i = 0; i < k; ++i)
                    vue.setSample (c, i, niveau * (float) std::sin (0.05 * (fait + i)) * (c == 0 ? 1.0f : -0.5f));
            // Pure level, not the sine's rounded peak, so thresholds can be hit exactly.
            if (niveau > 0.0f)
                vue.setSample (0, 0, niveau);
            a.alimenter (vue);
        }
    }

    // Ticks the timer (as its 100 ms callback would) until the worker's result is in.
    void finirCalcul()
    {
        for (int i = 0; i < 2000 && a.etat() == Auto::Calcul; ++i)
        {
            a.timerCallback();
            if (a.etat() == Auto::Calcul)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
};
} // namespace

// Every transition of the pass, as one table: a scenario from a fresh, prepared bench, then
// the state, the status text and whether the analysis ran.
TEST (Auto, Transitions)
{
    struct Cas
    {
        const char* nom;
        std::function<void (Banc&)> scenario;
        Auto::Etat etat;
        juce::String statut;
        int analyses;
    };

    const Cas cas[] = {
        { "click before prepare", [] (Banc& b) { b.a.preparer (0.0, 1); b.cliquer(); }, Auto::Echec, juce::String::fromUTF8 (pasPret), 0 },
        { "click without analysis", [] (Banc& b) { b.a.analyse = nullptr; b.cliquer(); }, Auto::Echec, juce::String::fromUTF8 (pasPret), 0 },
        { "click starts listening", [] (Banc& b) { b.cliquer(); }, Auto::Ecoute, "", 0 },
        { "six seconds fill the buffer, analysed on the next tick",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (288000);
              EXPECT_EQ (b.a.position(), 288000);
              EXPECT_FALSE (b.a.enregistre());
              EXPECT_EQ (b.a.etat(), Auto::Ecoute);
              b.a.timerCallback();
              EXPECT_EQ (b.a.etat(), Auto::Calcul);
              b.finirCalcul();
          },
          Auto::Applique, "fini", 1 },
        { "a tick before the buffer is full and before the limit waits",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (200000);
              b.maintenant += 24999.0;
              b.a.timerCallback();
          },
          Auto::Ecoute, "", 0 },
        { "exactly two seconds by the limit are enough",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (96000);
              b.maintenant += 25000.0;
              b.a.timerCallback();
              b.finirCalcul();
          },
          Auto::Applique, "fini", 1 },
        { "one sample less is not",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (95999);
              b.maintenant += 25000.0;
              b.a.timerCallback();
          },
          Auto::Echec, juce::String::fromUTF8 (rienEntendu), 0 },
        { "silent blocks do not count",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (48000 * 10, 0.00099f);
              b.nourrir (48000, 0.0f);
              EXPECT_EQ (b.a.position(), 0);
              b.nourrir (480, 0.001f); // the threshold itself is sound
              EXPECT_EQ (b.a.position(), 480);
              b.maintenant += 30000.0;
              b.a.timerCallback();
          },
          Auto::Echec, juce::String::fromUTF8 (rienEntendu), 0 },
        { "click while listening stops",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (48000);
              b.cliquer();
              b.nourrir (48000);
              EXPECT_EQ (b.a.position(), 48000);
          },
          Auto::Repos, juce::String::fromUTF8 ("Auto arrêté."), 0 },
        { "analysis that throws",
          [] (Banc& b) {
              b.a.analyse = [] (const juce::AudioBuffer<float>&, double) -> Resultat { throw std::runtime_error ("x"); };
              b.cliquer();
              b.nourrir (288000);
              b.a.timerCallback();
              b.finirCalcul();
          },
          Auto::Echec, juce::String::fromUTF8 ("Auto : le calcul a échoué."), 0 },
        { "analysis that reports a failure",
          [] (Banc& b) {
              b.reponse.erreur = "trop court";
              b.cliquer();
              b.nourrir (288000);
              b.a.timerCallback();
              b.finirCalcul();
          },
          Auto::Echec, "Auto : trop court.", 1 },
        { "a click after a failure starts again",
          [] (Banc& b) {
              b.cliquer();
              b.maintenant += 25000.0;
              b.a.timerCallback();
              EXPECT_EQ (b.a.etat(), Auto::Echec);
              b.cliquer();
          },
          Auto::Ecoute, "", 0 },
        { "a prepare at another rate while listening stops the recording, then the limit fails it",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (48000);
              b.a.preparer (44100.0, 1);
              EXPECT_EQ (b.a.etat(), Auto::Ecoute);
              EXPECT_EQ (b.a.position(), 0);
              b.nourrir (48000);
              EXPECT_EQ (b.a.position(), 0);
              b.maintenant += 25000.0;
              b.a.timerCallback();
          },
          Auto::Echec, juce::String::fromUTF8 (rienEntendu), 0 },
        { "the same prepare again changes nothing",
          [] (Banc& b) {
              b.cliquer();
              b.nourrir (48000);
              b.a.preparer (47999.99, 1); // within half a hertz, same capacity
              EXPECT_EQ (b.a.position(), 48000);
              EXPECT_TRUE (b.a.enregistre());
          },
          Auto::Ecoute, "", 0 },
    };

    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Banc b;
        b.a.preparer (48000.0, 1);
        EXPECT_EQ (b.a.capacite(), 288000);
        c.scenario (b);
        EXPECT_EQ (b.a.etat(), c.etat);
        EXPECT_EQ (b.a.statut(), c.statut);
        EXPECT_EQ (b.analyses, c.analyses);
    }
}

// A click while the worker runs is ignored; the result still lands afterwards.
// The timer reads the recorded count without the lock; a prepare at a lower rate may shrink
// the buffer before the copy. The analysis must get no more than the buffer holds (it used to
// read past its end).
TEST (Auto, PreparationPendantLaFinDeLEcoute)
{
    Banc b;
    b.a.preparer (48000, 1);
    b.cliquer();
    b.nourrir (288000);
    ASSERT_EQ (b.a.position(), 288000);
    bool prepare = false;
    // The clock is read between the count and the copy: a host's prepare lands there.
    b.a.horlogeMs = [&b, &prepare] {
        if (! prepare)
        {
            prepare = true;
            b.a.preparer (22050, 1);
        }
        return b.maintenant;
    };
    b.a.timerCallback();
    b.finirCalcul();
    ASSERT_TRUE (prepare);
    EXPECT_EQ (b.analyses, 1);
    EXPECT_LE (b.recu.getNumSamples(), b.a.capacite());
    EXPECT_EQ (b.a.capacite(), 132300);
}

TEST (Auto, ClicPendantLeCalculNeFaitRien)
{
    Banc b;
    std::atomic<bool> lache { false };
    b.a.analyse = [&] (const juce::AudioBuffer<float>&, double) {
        while (! lache.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return b.reponse;
    };
    b.a.preparer (48000.0, 1);
    b.cliquer();
    b.nourrir (288000);
    b.a.timerCallback();
    ASSERT_EQ (b.a.etat(), Auto::Calcul);

    b.cliquer();
    b.a.timerCallback();
    EXPECT_EQ (b.a.etat(), Auto::Calcul);
    EXPECT_EQ (b.a.statut(), "");

    lache = true;
    b.finirCalcul();
    EXPECT_EQ (b.a.etat(), Auto::Applique);
}

// Success sets each parameter as one gesture and remembers the old values; the next click
// puts them back, each as one gesture, and empties the list. A failure touches nothing.
TEST (Auto, AppliqueEtAnnuleParGestes)
{
    Banc b;
    auto& p = b.processeur;
    automatiser (p, "tonique", 4.0f);
    automatiser (p, "vitesse", 120.0f);
    automatiser (p, "n1", 0.0f);

    EcouteurHote hote (p);
    b.a.preparer (48000.0, 1);

    // A failed pass first: nothing moves.
    b.reponse.erreur = "non";
    b.cliquer();
    b.nourrir (288000);
    b.a.timerCallback();
    b.finirCalcul();
    ASSERT_EQ (b.a.etat(), Auto::Echec);
    EXPECT_EQ (hote.totalGestes(), 0);
    EXPECT_TRUE (hote.changements.empty());
    EXPECT_TRUE (b.a.reglagesAvant().empty());

    b.reponse.erreur = {};
    b.reponse.reglages.push_back ({ "n1", 1.0f });
    b.reponse.reglages.push_back ({ "vitesse", 9999.0f }); // clamped to the range
    b.cliquer();
    b.nourrir (288000);
    b.a.timerCallback();
    b.finirCalcul();
    ASSERT_EQ (b.a.etat(), Auto::Applique);
    EXPECT_EQ (brut (p, "tonique"), 9.0f);
    EXPECT_EQ (brut (p, "gamme"), 2.0f);
    EXPECT_EQ (brut (p, "n1"), 1.0f);
    EXPECT_EQ (brut (p, "vitesse"), 400.0f);

    // The unknown identifier is skipped; "vitesse" appears twice and is saved twice, both
    // times before anything is written.
    const auto& avant = b.a.reglagesAvant();
    ASSERT_EQ (avant.size(), 5u);
    const std::pair<const char*, float> attendus[] = { { "tonique", 4.0f }, { "gamme", 0.0f }, { "vitesse", 120.0f }, { "n1", 0.0f }, { "vitesse", 120.0f } };
    for (size_t i = 0; i < avant.size(); ++i)
    {
        EXPECT_EQ (avant[i].id, attendus[i].first) << i;
        EXPECT_FLOAT_EQ (avant[i].valeur, attendus[i].second) << i;
    }

    const int vitesse = parametres::vitesse, n1 = parametres::premiereNote + 1;
    const std::map<int, int> gestes { { parametres::tonique, 1 }, { parametres::gamme, 1 }, { vitesse, 2 }, { n1, 1 } };
    EXPECT_EQ (hote.debuts, gestes);
    EXPECT_EQ (hote.fins, gestes);

    hote.effacer();
    b.cliquer();
    EXPECT_EQ (b.a.etat(), Auto::Repos);
    EXPECT_EQ (b.a.statut(), juce::String::fromUTF8 ("Réglages d'avant l'Auto remis."));
    EXPECT_TRUE (b.a.reglagesAvant().empty());
    EXPECT_EQ (brut (p, "tonique"), 4.0f);
    EXPECT_EQ (brut (p, "gamme"), 0.0f);
    EXPECT_EQ (brut (p, "n1"), 0.0f);
    EXPECT_EQ (brut (p, "vitesse"), 120.0f);
    EXPECT_EQ (hote.debuts, gestes);
    EXPECT_EQ (hote.fins, gestes);

    // And a further click starts a new pass.
    b.cliquer();
    EXPECT_EQ (b.a.etat(), Auto::Ecoute);
}

// Mono input fills one channel; stereo input two, each from its own channel; a mono block
// into a stereo capture fills both from the one channel; a wide layout records two.
TEST (Auto, CanauxEnregistres)
{
    struct Cas
    {
        int canauxPrepares, canauxBloc, canauxAttendus;
    };
    for (const auto& c : { Cas { 1, 1, 1 }, Cas { 2, 2, 2 }, Cas { 2, 1, 2 }, Cas { 6, 2, 2 }, Cas { 1, 2, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.canauxPrepares << " prepared, " << c.canauxBloc << " in the block");
        Banc b;
        b.a.preparer (44100.0, c.canauxPrepares);
        EXPECT_EQ (b.a.capacite(), 264600);
        b.cliquer();
        b.nourrir (264600 + 1000, 0.3f, c.canauxBloc, 441);
        b.a.timerCallback();
        b.finirCalcul();
        ASSERT_EQ (b.analyses, 1);
        EXPECT_EQ (b.frequenceRecue, 44100.0);
        ASSERT_EQ (b.recu.getNumChannels(), c.canauxAttendus);
        ASSERT_EQ (b.recu.getNumSamples(), 264600);
        for (int ch = 0; ch < c.canauxAttendus; ++ch)
        {
            const int source = std::min (ch, c.canauxBloc - 1);
            const float signe = source == 0 ? 1.0f : -0.5f;
            for (int i : { 1, 2, 777, 264599 })
                EXPECT_FLOAT_EQ (b.recu.getSample (ch, i), 0.3f * (float) std::sin (0.05 * i) * signe) << ch << " " << i;
        }
    }
}

// The audio thread's part: recording blocks of every size, mono and stereo, allocates and
// locks nothing, and neither do the blocks after the buffer is full.
TEST (Auto, AlimenterNAlloueNiNeVerrouille)
{
    std::vector<std::pair<std::string, Comptes>> comptes;
    for (const int bloc : { 1, 64, 512, 4096 })
    {
        for (const int canaux : { 1, 2 })
        {
            Banc b;
            b.a.preparer (48000.0, canaux);
            b.cliquer();
            juce::AudioBuffer<float> tampon (canaux, bloc);
            for (int c = 0; c < canaux; ++c)
                for (int i = 0; i < bloc; ++i)
                    tampon.setSample (c, i, 0.2f * (float) std::sin (0.01 * i + 1.0));

            Comptes total;
            for (int fait = 0; fait < 7 * 48000; fait += bloc)
            {
                Surveillance s;
                b.a.alimenter (tampon);
                total.allocations += s.comptes().allocations;
                total.liberations += s.comptes().liberations;
                total.verrous += s.comptes().verrous;
            }
            EXPECT_EQ (b.a.position(), 288000) << bloc;
            comptes.emplace_back (std::to_string (bloc) + " x " + std::to_string (canaux), total);
        }
    }
    SAUTER_SANS_SURVEILLANCE();
    for (const auto& [cas, total] : comptes)
    {
        EXPECT_EQ (total.allocations, 0) << cas;
        EXPECT_EQ (total.liberations, 0) << cas;
        EXPECT_EQ (total.verrous, 0) << cas;
    }
}

// The real timer drives a pass from the message loop, and destroying the Auto while its
// worker still runs waits for it.
TEST (Auto, MinuterieEtDestructionPendantLeCalcul)
{
    std::atomic<bool> fini { false };
    {
        Banc b;
        b.a.analyse = [&] (const juce::AudioBuffer<float>&, double) {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            fini = true;
            return Resultat {};
        };
        b.a.preparer (48000.0, 2);
        b.cliquer();
        b.nourrir (288000, 0.3f, 2);
        for (int i = 0; i < 50 && b.a.etat() == Auto::Ecoute; ++i)
            pomper (20);
        EXPECT_EQ (b.a.etat(), Auto::Calcul);
    }
    EXPECT_TRUE (fini.load());
}
