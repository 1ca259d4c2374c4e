// A Key or Scale change must reach the correction from the block it comes in, also in an
// offline bounce that runs far ahead of the 50 ms timer relighting the toggles; and the
// output must not move when the timer catches up.
#include "Aides.h"
#include "Chant.h"
#include "Hauteurs.h"
#include "network/FilMesures.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <thread>

namespace
{
// One block of silence: the notes the engine takes are decided per block.
int masqueDUnBloc (ZovozizoDidurevod& p)
{
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    return p.masqueApplique.load();
}

void fixerNotes (ZovozizoDidurevod& p, int masque)
{
    for (int i = 0; i < 12; ++i)
        automatiser (p, "n" + juce::String (i), (masque >> i) & 1 ? 1.0f : 0.0f);
}
} // namespace

// Steps between audio blocks, never pumping the message loop until the end: the notes the
// audio path takes, then the same once the timer has run.
TEST (HorsLigne, RegleDuRallumageSurLeCheminAudio)
{
    const int doMajeur = parametres::masqueGamme (0, 1), reMajeur = parametres::masqueGamme (2, 1);
    struct Cas
    {
        const char* nom;
        std::function<void (ZovozizoDidurevod&)> etapes;
        int attendu;
    };
    const Cas cas[] = {
        { "key by automation",
          [] (ZovozizoDidurevod& p) {
              automatiser (p, "gamme", 1);
              p.appliquerGamme();
              masqueDUnBloc (p);
              automatiser (p, "tonique", 2);
          },
          reMajeur },
        { "scale by automation", [] (ZovozizoDidurevod& p) { automatiser (p, "gamme", 1); }, doMajeur },
        { "scale then key, blocks apart",
          [] (ZovozizoDidurevod& p) {
              automatiser (p, "gamme", 1);
              masqueDUnBloc (p);
              automatiser (p, "tonique", 2);
          },
          reMajeur },
        { "a note in the same block as the key keeps the notes",
          [] (ZovozizoDidurevod& p) {
              automatiser (p, "tonique", 2);
              automatiser (p, "n5", 0);
          },
          0xFFF & ~(1 << 5) },
        { "a note blocks before the key, then the key relights",
          [] (ZovozizoDidurevod& p) {
              automatiser (p, "n5", 0);
              for (int i = 0; i < 3; ++i)
                  masqueDUnBloc (p);
              automatiser (p, "gamme", 1);
          },
          doMajeur },
        { "key there and back before the timer",
          [] (ZovozizoDidurevod& p) {
              automatiser (p, "gamme", 1);
              p.appliquerGamme();
              automatiser (p, "n0", 0);
              for (int i = 0; i < 3; ++i)
                  masqueDUnBloc (p);
              automatiser (p, "tonique", 2);
              masqueDUnBloc (p);
              automatiser (p, "tonique", 0);
          },
          doMajeur & ~1 },
        { "a note after the key, before the timer, keeps the notes",
          [] (ZovozizoDidurevod& p) {
              automatiser (p, "tonique", 2);
              automatiser (p, "gamme", 1);
              masqueDUnBloc (p);
              automatiser (p, "n0", 0);
          },
          0xFFE },
        { "a state with other key, scale and notes",
          [] (ZovozizoDidurevod& p) {
              ZovozizoDidurevod source;
              automatiser (source, "tonique", 9);
              automatiser (source, "gamme", 2);
              fixerNotes (source, 0x0F0);
              juce::MemoryBlock etat;
              source.getStateInformation (etat);
              p.setStateInformation (etat.getData(), (int) etat.getSize());
          },
          0x0F0 },
    };
    for (const auto& c : cas)
    {
        ZovozizoDidurevod p;
        p.prepareToPlay (48000, 64);
        masqueDUnBloc (p);
        c.etapes (p);
        const int avant = masqueDUnBloc (p);
        EXPECT_EQ (avant, c.attendu) << c.nom;
        pomper (150);
        EXPECT_EQ (masqueNotes (p), c.attendu) << c.nom << ": the timer's toggles";
        EXPECT_EQ (masqueDUnBloc (p), c.attendu) << c.nom << ": once the timer has run";
    }
}

namespace
{
constexpr double frequence = 48000;
constexpr int bloc = 512;
constexpr int blocDuChangement = 300; // 3.2 s into the melody

// The melody sung in A major, rendered with the robot setting in A major; Key goes to B at
// the start of one block. `pomperEntreBlocs` plays it as a host in real time
// does, the message loop running between blocks until the timer has relit the toggles.
juce::AudioBuffer<float> rendreAvecChangement (const std::vector<float>& chant, bool pomperEntreBlocs,
                                               int& masqueFinal)
{
    ZovozizoDidurevod p;
    p.filDeMesures().stopThread (2000);
    disposer (p, juce::AudioChannelSet::mono());
    p.prepareToPlay (frequence, bloc);
    automatiser (p, "vitesse", 0);
    automatiser (p, "gamme", 1);
    automatiser (p, "tonique", 9);
    p.appliquerGamme(); // A major, as the editor leaves it

    juce::AudioBuffer<float> sortie (1, (int) chant.size());
    sortie.copyFrom (0, 0, chant.data(), (int) chant.size());
    juce::MidiBuffer midi;
    for (int k = 0; k * bloc < sortie.getNumSamples(); ++k)
    {
        if (k == blocDuChangement)
            automatiser (p, "tonique", 11);
        const int n = std::min (bloc, sortie.getNumSamples() - k * bloc);
        juce::AudioBuffer<float> vue (sortie.getArrayOfWritePointers(), 1, k * bloc, n);
        p.processBlock (vue, midi);
        if (pomperEntreBlocs)
            pomper (k == blocDuChangement ? 120 : 0);
    }
    masqueFinal = masqueNotes (p);
    return sortie;
}

// Distances in cents from the detected pitch to the nearest allowed note, frames from `debut`
// to `fin` seconds.
std::vector<double> distances (const float* x, int n, int masque, double debut, double fin)
{
    return ecartsAuxNotes (hauteurs (x, (size_t) n, frequence), (unsigned) masque, debut, fin);
}
} // namespace

TEST (HorsLigne, MelodieSuitLaTonaliteDesLeBlocDuChangement)
{
    // A major: A B C# D E F# G#. The melody is sung in A major too, then judged against B major.
    const auto chant = voix::synthetiser (voix::melodieEnTonalite (9, false, 0.0, 3), frequence, 3).echantillons;
    const int aMajeur = parametres::masqueGamme (9, 1), siMajeur = parametres::masqueGamme (11, 1);
    ASSERT_GT (chant.size(), (size_t) (blocDuChangement + 100) * bloc);

    int togglesHorsLigne = 0, togglesTempsReel = 0;
    const auto horsLigne = rendreAvecChangement (chant, false, togglesHorsLigne);
    // Offline nothing ran the timer: the toggles still show A major, the audio went to B major.
    EXPECT_EQ (togglesHorsLigne, aMajeur);

    const double changement = blocDuChangement * bloc / frequence;
    const int n = horsLigne.getNumSamples();
    // The detector's 40 ms window and one produced period after the change.
    const auto apres = distances (horsLigne.getReadPointer (0), n, siMajeur, changement + 0.06, 1e9);
    const auto avant = distances (horsLigne.getReadPointer (0), n, aMajeur, 0.0, changement);
    const auto chanteApres = distances (chant.data(), (int) chant.size(), siMajeur, changement + 0.06, 1e9);
    ASSERT_GT (apres.size(), 500u);
    ASSERT_GT (avant.size(), 500u);
    const auto mediane = [] (const std::vector<double>& v) { return v[v.size() / 2]; };
    const auto p90 = [] (const std::vector<double>& v) { return v[v.size() * 9 / 10]; };
    std::cout << "before the change, to A major: median " << mediane (avant) << " cents, 90th percentile " << p90 (avant)
              << "\nafter, to B major: median " << mediane (apres) << " cents, 90th percentile " << p90 (apres)
              << "\nthe sung voice after, to B major: median " << mediane (chanteApres) << " cents, 90th percentile "
              << p90 (chanteApres) << "\n";
    EXPECT_LT (mediane (avant), 5.0);
    EXPECT_LT (mediane (apres), 5.0);
    EXPECT_LT (p90 (apres), 25.0);
    // Half the melody's notes are not in B major: the voice as sung is far from it.
    EXPECT_GT (p90 (chanteApres), 80.0);

    const auto tempsReel = rendreAvecChangement (chant, true, togglesTempsReel);
    EXPECT_EQ (togglesTempsReel, siMajeur) << "the timer relit the toggles in the real-time render";
    int differents = 0;
    for (int i = 0; i < n; ++i)
        differents += horsLigne.getSample (0, i) != tempsReel.getSample (0, i);
    std::cout << n << " samples compared with the real-time render, " << differents << " differ\n";
    EXPECT_EQ (differents, 0);
}

namespace
{
// A state whose toggles are not its scale's, so that a relighting pass over them shows.
juce::MemoryBlock etatAvecNotes (int tonique, int gamme, int notes)
{
    ZovozizoDidurevod source;
    automatiser (source, "tonique", (float) tonique);
    automatiser (source, "gamme", (float) gamme);
    fixerNotes (source, notes);
    juce::MemoryBlock etat;
    source.getStateInformation (etat);
    return etat;
}

// Calls `pendant` once, from inside the first toggle the processor rewrites (a host's listener
// sees each toggle's change as it is made).
struct AuMilieuDeLaReecriture : juce::AudioProcessorListener
{
    AuMilieuDeLaReecriture (ZovozizoDidurevod& p, std::function<void()> f) : processeur (p), pendant (std::move (f))
    {
        processeur.addListener (this);
    }
    ~AuMilieuDeLaReecriture() override { processeur.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (index >= parametres::premiereNote && ! std::exchange (appele, true))
            pendant();
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    ZovozizoDidurevod& processeur;
    std::function<void()> pendant;
    bool appele = false;
};
} // namespace

// Something that lands while the editor's KEY rewrites the toggles: a state loaded from a host's
// thread waits for the rewrite and then rules; a key automated meanwhile reaches the audio path
// from its block, and the timer relights it afterwards.
TEST (HorsLigne, PendantUneReecritureDesNotes)
{
    const int etatNotes = 0x0F3;
    const auto etat = etatAvecNotes (4, 2, etatNotes);
    const int reMajeur = parametres::masqueGamme (2, 1), solMajeur = parametres::masqueGamme (7, 1);

    {
        ZovozizoDidurevod p;
        p.prepareToPlay (48000, 64);
        automatiser (p, "gamme", 1);
        automatiser (p, "tonique", 2);
        std::thread hote;
        {
            AuMilieuDeLaReecriture milieu (p, [&] {
                hote = std::thread ([&] { p.setStateInformation (etat.getData(), (int) etat.getSize()); });
                // Long enough for a load that does not wait to finish here.
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
            });
            p.appliquerGamme();
            hote.join();
        }
        pomper (200);
        EXPECT_EQ (masqueNotes (p), etatNotes) << "the state's toggles, not the scale relit over them";
        EXPECT_EQ (brut (p, "tonique"), 4.0f);
        EXPECT_EQ (p.sequenceDesNotes() % 2, 0u);
        EXPECT_EQ (masqueDUnBloc (p), etatNotes);
    }
    {
        ZovozizoDidurevod p;
        p.prepareToPlay (48000, 64);
        automatiser (p, "gamme", 1);
        automatiser (p, "tonique", 2);
        int pendant = -1;
        {
            AuMilieuDeLaReecriture milieu (p, [&] {
                automatiser (p, "tonique", 7);
                pendant = masqueDUnBloc (p);
            });
            p.appliquerGamme();
        }
        EXPECT_EQ (pendant, solMajeur) << "a key that lands during the rewrite of D major";
        EXPECT_EQ (masqueDUnBloc (p), solMajeur);
        pomper (200);
        EXPECT_EQ (masqueNotes (p), solMajeur) << "relit by the timer";
        EXPECT_NE (masqueNotes (p), reMajeur);
        EXPECT_EQ (masqueDUnBloc (p), solMajeur);
    }
}

// States loaded in a loop on a host's thread while the message thread relights the toggles (the
// editor's KEY and the timer) and audio runs: the writers take turns, so at rest the counter is
// even, the toggles are the last state's and the audio path follows them.
TEST (HorsLigne, EtatsChargesPendantLeRallumage)
{
    std::vector<juce::MemoryBlock> etats;
    const int notes[] = { 0x0F3, 0x555, 0x924, 0xC03, 0x3A0, 0x81F };
    for (int k = 0; k < 6; ++k)
        etats.push_back (etatAvecNotes ((5 * k + 1) % 12, 1 + k % 3, notes[k]));

    ZovozizoDidurevod p;
    p.filDeMesures().stopThread (2000);
    p.prepareToPlay (48000, 32);
    const auto voix = chant (48000, 2);
    std::atomic<bool> fini { false }, chargesFinis { false }, messagesArretes { false }, dernierCharge { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> tampon (2, 32);
        juce::MidiBuffer midi;
        for (int position = 0; ! fini; position = (position + 32) % (voix.getNumSamples() - 32))
        {
            for (int ch = 0; ch < 2; ++ch)
                tampon.copyFrom (ch, 0, voix, ch, position, 32);
            p.processBlock (tampon, midi);
        }
    });
    std::thread hote ([&] {
        for (int i = 0; i < 3000; ++i)
            p.setStateInformation (etats[(size_t) i % 5].getData(), (int) etats[(size_t) i % 5].getSize());
        chargesFinis = true;
        while (! messagesArretes)
            std::this_thread::yield();
        p.setStateInformation (etats[5].getData(), (int) etats[5].getSize());
        dernierCharge = true;
    });

    // Rewrites back to back, so that two writers often overlap; the timer gets its turns too.
    for (int k = 0; ! chargesFinis; ++k)
    {
        automatiser (p, "tonique", (float) (k % 12));
        p.appliquerGamme();
        if (k % 16 == 0)
            pomper (1);
    }
    messagesArretes = true;
    while (! dernierCharge)
        pomper (5);
    pomper (200);
    fini = true;
    audio.join();
    hote.join();

    EXPECT_EQ (p.sequenceDesNotes() % 2, 0u);
    EXPECT_EQ (masqueNotes (p), notes[5]);
    EXPECT_EQ (brut (p, "tonique"), 1.0f * ((5 * 5 + 1) % 12));
    EXPECT_EQ (masqueDUnBloc (p), notes[5]);
}
