#include "Aides.h"
#include "Chant.h"
#include "engine/Hauteur.h"
#include "network/FilMesures.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
struct CompteurLatence : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            ++rapports;
    }
    int rapports = 0;
};

} // namespace

TEST (Processeur, DispositionsAccepteesEtRefusees)
{
    ZovozizoDidurevod p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    struct Cas
    {
        juce::AudioChannelSet entree, sortie;
        bool accepte;
    };
    const Cas cas[] = {
        { mono, mono, true },
        { stereo, stereo, true },
        { mono, stereo, false },
        { stereo, mono, false },
        { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), false },
        { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
    };
    for (const auto& c : cas)
    {
        juce::AudioProcessor::BusesLayout d;
        d.inputBuses.add (c.entree);
        d.outputBuses.add (c.sortie);
        EXPECT_EQ (p.checkBusesLayoutSupported (d), c.accepte) << c.entree.getDescription() << " -> " << c.sortie.getDescription();
    }
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Entree");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Sortie");
}

TEST (Processeur, LatenceAnnonceeUneFoisParFrequence)
{
    ZovozizoDidurevod p;
    CompteurLatence compteur;
    p.addListener (&compteur);
    p.prepareToPlay (48000, 512);
    EXPECT_EQ (p.getLatencySamples(), 480);
    EXPECT_EQ (compteur.rapports, 1);
    p.prepareToPlay (48000, 256);
    EXPECT_EQ (compteur.rapports, 1);
    p.prepareToPlay (44100, 512);
    EXPECT_EQ (p.getLatencySamples(), 441);
    EXPECT_EQ (compteur.rapports, 2);
    p.prepareToPlay (22050, 512);
    EXPECT_EQ (p.getLatencySamples(), 221);
    EXPECT_EQ (p.periodeHistorique(), 220);
    p.removeListener (&compteur);
}

TEST (Processeur, CreteEtDernierSon)
{
    ZovozizoDidurevod p;
    double maintenant = 1000.0;
    p.horlogeMs = [&] { return maintenant; };
    p.prepareToPlay (48000, 256);
    juce::MidiBuffer midi;

    auto bloc = [&] (float crete) {
        juce::AudioBuffer<float> b (2, 256);
        b.clear();
        b.setSample (1, 17, -crete);
        p.processBlock (b, midi);
    };

    bloc (0.001f);
    EXPECT_EQ (p.dernierSonMs.load(), 0.0);
    maintenant = 2000.0;
    bloc (0.002f);
    EXPECT_EQ (p.dernierSonMs.load(), 2000.0);

    p.creteMax.store (0.0f);
    for (float c : { 0.2f, 0.5f, 0.3f })
        bloc (c);
    EXPECT_EQ (p.creteMax.load(), 0.5f);
    EXPECT_EQ (p.nbEchantillons.load(), 5 * 256);
}

TEST (Processeur, BlocsQuiPassentIntacts)
{
    ZovozizoDidurevod p;
    p.prepareToPlay (48000, 512);
    juce::MidiBuffer midi;

    // Fewer channels than the stereo input bus: untouched.
    auto mono = bruit (1, 300, 0.5f);
    const auto original = mono;
    p.processBlock (mono, midi);
    EXPECT_EQ (0, std::memcmp (mono.getReadPointer (0), original.getReadPointer (0), 300 * sizeof (float)));

    juce::AudioBuffer<float> vide (2, 0);
    p.processBlock (vide, midi);
    EXPECT_EQ (p.nbEchantillons.load(), 0);

    // Channels beyond the processing channels come out silent.
    disposer (p, juce::AudioChannelSet::mono());
    p.prepareToPlay (48000, 512);
    auto large = bruit (2, 512, 0.5f);
    p.processBlock (large, midi);
    EXPECT_EQ (large.getMagnitude (1, 0, 512), 0.0f);
    EXPECT_GT (large.getMagnitude (0, 0, 512), 0.0f);

    // An unprepared processor leaves the audio as it came.
    ZovozizoDidurevod neuf;
    auto b = bruit (2, 256, 0.5f);
    const auto copie = b;
    neuf.processBlock (b, midi);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (b.getReadPointer (c), copie.getReadPointer (c), 256 * sizeof (float)));
}

TEST (Processeur, ContournementConvergeVersLEntreeRetardee)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        ZovozizoDidurevod p;
        p.prepareToPlay (fs, 512);
        automatiser (p, "formant", 7); // the wet path differs audibly from the dry one
        const auto entree = bruit (2, (int) fs, 0.5f);
        const auto avant = rendre (p, entree, 512);
        const int L = p.getLatencySamples();
        EXPECT_GT (std::abs (avant.getSample (0, 20000) - entree.getSample (0, 20000 - L)), 1e-4f);

        p.creteMax.store (0.0f);
        const double dernierSon = p.dernierSonMs.load();
        const auto contourne = rendre (p, entree, 512, true);
        // Bypassed blocks do not count as heard input.
        EXPECT_EQ (p.creteMax.load(), 0.0f);
        EXPECT_EQ (p.dernierSonMs.load(), dernierSon);
        // 20 ms time constant: half a second later the mix has landed on dry, exactly.
        for (int c = 0; c < 2; ++c)
            for (int i = (int) (fs / 2); i < (int) fs; ++i)
                ASSERT_EQ (contourne.getSample (c, i), entree.getSample (c, i - L)) << fs << " " << i;
        // At first the wet signal fades out rather than cutting.
        const float debut = std::abs (contourne.getSample (0, L + 100) - entree.getSample (0, 100));
        EXPECT_GT (debut, 1e-4f);
    }
}

TEST (Processeur, DecoupageDesBlocsSansEffetSurAudioHistoriqueEtSommes)
{
    // Noise never reaches the voiced path; the sung voice does (marks, law, voiced grains).
    const std::pair<const char*, juce::AudioBuffer<float>> signaux[] = { { "bruit", bruit (2, 30000, 0.4f) },
                                                                         { "chant", chant (48000, 2) } };
    for (const auto& signal : signaux)
    {
        // Named references: a lambda may not capture a structured binding before C++20.
        const char* const nom = signal.first;
        const auto& entree = signal.second;
        auto rendu = [&entree] (int bloc) {
            auto p = std::make_unique<ZovozizoDidurevod>();
            // The measurement thread empties the sums every 300 ms; a slow render would lose
            // part of them to it.
            p->filDeMesures().stopThread (2000);
            p->prepareToPlay (48000, bloc);
            automatiser (*p, "formant", -3);
            automatiser (*p, "mix", 80);
            auto sortie = rendre (*p, entree, bloc);
            return std::make_pair (std::move (p), std::move (sortie));
        };
        const int n = entree.getNumSamples();
        const auto [reference, audioReference] = rendu (4096);
        if (juce::String (nom) == "chant")
            EXPECT_GT (reference->nbVoises.load(), n / 2) << "the voice must be tracked";
        for (const int bloc : { 1, 64, 333, 512 })
        {
            const auto [p, audio] = rendu (bloc);
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (0, std::memcmp (audio.getReadPointer (c), audioReference.getReadPointer (c), (size_t) n * sizeof (float)))
                    << nom << " " << bloc;
            EXPECT_EQ (p->histoPosition.load(), reference->histoPosition.load()) << nom << " " << bloc;
            for (int i = 0; i < ZovozizoDidurevod::tailleHistorique; ++i)
            {
                ASSERT_EQ (p->histoEntree[(size_t) i].load(), reference->histoEntree[(size_t) i].load()) << nom;
                ASSERT_EQ (p->histoSortie[(size_t) i].load(), reference->histoSortie[(size_t) i].load()) << nom;
                ASSERT_EQ (p->histoNote[(size_t) i].load(), reference->histoNote[(size_t) i].load()) << nom;
            }
            EXPECT_EQ (p->nbEchantillons.load(), n) << nom;
            EXPECT_EQ (p->nbVoises.load(), reference->nbVoises.load()) << nom << " " << bloc;
            EXPECT_EQ (p->sommeHauteurs.load(), reference->sommeHauteurs.load()) << nom << " " << bloc;
            EXPECT_EQ (p->sommeCorrections.load(), reference->sommeCorrections.load()) << nom << " " << bloc;
        }
        EXPECT_EQ (reference->histoPosition.load(), n / 480) << nom; // one entry per 480 samples
    }
}

TEST (Processeur, EntreesDHistorique)
{
    ZovozizoDidurevod p;
    p.prepareToPlay (48000, 512); // 480-sample periods
    std::vector<float> d (480, 0.0f), o (480, 0.0f), n (480, 0.0f);
    ZovozizoDidurevod::SommesBloc bloc;

    // Exactly half of the period voiced: no pitch.
    for (int i = 0; i < 240; ++i)
    {
        d[(size_t) i] = 60.0f;
        o[(size_t) i] = 60.5f;
        n[(size_t) i] = 61.0f;
    }
    p.accumulerHistorique (d.data(), o.data(), n.data(), 480, bloc);
    EXPECT_EQ (p.histoPosition.load(), 1);
    EXPECT_EQ (p.histoEntree[0].load(), 0.0f);
    EXPECT_EQ (p.histoNote[0].load(), 0.0f);

    // One more voiced sample gives the averages and the last target.
    d[240] = 63.0f;
    o[240] = 62.5f;
    n[240] = 62.0f;
    p.accumulerHistorique (d.data(), o.data(), n.data(), 480, bloc);
    EXPECT_FLOAT_EQ (p.histoEntree[1].load(), (240 * 60.0f + 63.0f) / 241.0f);
    EXPECT_FLOAT_EQ (p.histoSortie[1].load(), (240 * 60.5f + 62.5f) / 241.0f);
    EXPECT_EQ (p.histoNote[1].load(), 62.0f);

    // Block sums: deviations only where a target exists.
    EXPECT_EQ (bloc.voises, 481);
    EXPECT_NEAR (bloc.ecarts, 480 * 100.0 + 100.0, 1e-6);
    EXPECT_NEAR (bloc.corrections, 480 * 50.0 + 50.0, 1e-6);
    p.publierSommes (bloc, 960);
    EXPECT_EQ (p.nbVoises.load(), 481);
    EXPECT_EQ (p.nbEchantillons.load(), 960);

    // A block whose sums are not finite adds nothing.
    ZovozizoDidurevod::SommesBloc casse;
    casse.voises = 5;
    casse.hauteurs = std::numeric_limits<double>::infinity();
    p.publierSommes (casse, 100);
    EXPECT_EQ (p.nbVoises.load(), 481);
    EXPECT_EQ (p.nbEchantillons.load(), 960);

    // Summed run by run, as the engine reports its runs, the entries and sums are the same to the
    // bit, a history period ending inside a run included.
    {
        ZovozizoDidurevod q;
        q.prepareToPlay (48000, 512);
        ZovozizoDidurevod::SommesBloc parEchantillon, parSerie;
        std::vector<float> e (1000), s (1000), c (1000);
        for (size_t i = 0; i < e.size(); ++i)
        {
            const int serie = (int) i / 137; // runs of 137 across the 480-sample periods
            e[i] = serie % 3 == 1 ? 0.0f : 57.25f + 0.37f * (float) serie;
            s[i] = e[i] > 0.0f ? 58.0f + 0.11f * (float) serie : 0.0f;
            c[i] = serie % 2 == 0 ? 58.0f : 0.0f;
        }
        std::vector<int> fins;
        for (int f = 137; f < 1000; f += 137)
            fins.push_back (f);
        fins.push_back (1000);
        p.histoPosition.store (0);
        p.accumulerHistorique (e.data(), s.data(), c.data(), 1000, parEchantillon);
        q.accumulerHistorique (e.data(), s.data(), c.data(), 1000, parSerie, fins.data());
        ASSERT_EQ (q.histoPosition.load(), 2);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_GT (q.histoEntree[(size_t) i].load(), 0.0f);
            EXPECT_EQ (q.histoEntree[(size_t) i].load(), p.histoEntree[(size_t) i].load());
            EXPECT_EQ (q.histoSortie[(size_t) i].load(), p.histoSortie[(size_t) i].load());
            EXPECT_EQ (q.histoNote[(size_t) i].load(), p.histoNote[(size_t) i].load());
        }
        EXPECT_EQ (parSerie.voises, parEchantillon.voises);
        EXPECT_EQ (parSerie.hauteurs, parEchantillon.hauteurs);
        EXPECT_EQ (parSerie.ecarts, parEchantillon.ecarts);
        EXPECT_EQ (parSerie.corrections, parEchantillon.corrections);
    }

    // The position wraps to 1024 after the largest count, writing at index 1023 on the way.
    p.histoPosition.store (std::numeric_limits<int32_t>::max());
    p.accumulerHistorique (d.data(), o.data(), n.data(), 480, bloc);
    EXPECT_EQ (p.histoPosition.load(), 1024);
    EXPECT_GT (p.histoEntree[1023].load(), 60.0f);
}

// A melody in A minor sung on the grid of A4 = 432 Hz: at that tuning the targets in the history
// are the tuned notes and the leader's "ecart" (mean distance to the target) stays small; at
// 440 the same voice sits about 32 cents from its targets.
TEST (Processeur, DiapasonDeplaceLesCibles)
{
    const double fs = 44100, decalage = decalageDiapason (432.0);
    const auto rendu = voix::synthetiser (voix::melodieEnTonalite (9, true, 100.0 * decalage, 4), fs, 4);
    juce::AudioBuffer<float> voix (1, (int) rendu.echantillons.size());
    voix.copyFrom (0, 0, rendu.echantillons.data(), (int) rendu.echantillons.size());

    for (const float diapason : { 432.0f, 440.0f })
    {
        ZovozizoDidurevod p;
        p.filDeMesures().stopThread (2000);
        disposer (p, juce::AudioChannelSet::mono());
        automatiser (p, "diapason", diapason);
        p.prepareToPlay (fs, 512);
        rendre (p, voix, 512);

        const double ecart = p.sommeEcarts.load() / (double) p.nbVoises.load();
        const double o = decalageDiapason (diapason);
        int cibles = 0;
        for (int32_t i = 0; i < p.histoPosition.load(); ++i)
            if (const float note = p.histoNote[ZovozizoDidurevod::indexHistorique (i)].load(); note > 0.0f)
            {
                ++cibles;
                ASSERT_NEAR (note - o, std::round (note - o), 1e-4) << diapason << ": a note of the tuned grid";
            }
        EXPECT_GT (cibles, 300) << diapason;
        if (diapason == 432.0f)
            EXPECT_LT (ecart, 15.0); // the singer's own wander and the attacks
        else
            EXPECT_NEAR (ecart, -100.0 * decalage, 6.0);
        std::cout << "A4 = " << diapason << " Hz: mean distance to the target " << ecart << " cents\n";
    }
}
