/*
 * Drives the pitch engine from outside and compares what it writes with the input delayed by its
 * latency, with a second render, or with worked-out numbers. Most tests build a signal (seeded
 * noise or a synthesised voice), prepare a fresh Moteur at a sample rate and push the signal
 * through in chunks. The engine must be prepared before it processes, since an unprepared one
 * leaves the audio as it was. It writes over the buffers it is given, so a test that needs the
 * input afterwards keeps a copy or generates it again. Exact float comparison is used wherever the
 * result must not depend on rounding or on chunk sizes.
 */
#include "Surveillance.h"
#include "engine/Moteur.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using Signal = std::vector<float>;

// Uniform noise within plus or minus amplitude. The generator is seeded on each call, so the same
// arguments give the same samples again: tests rely on this to rebuild an input after the engine
// has overwritten it.
Signal bruit (int n, float amplitude, uint32_t graine = 7)
{
    std::mt19937 gen (graine);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    Signal s ((size_t) n);
    for (auto& x : s)
        x = d (gen);
    return s;
}

// Runs a mono or stereo signal through an engine in chunks of the given sizes (cycled).
struct Rendu
{
    // The audio after processing, one Signal per channel, still carrying the engine's latency.
    std::vector<Signal> canaux;
    // One value per sample, joined over all the chunks. The tests count a sample as voiced when
    // its entree or sortie is above zero.
    std::vector<float> entree, sortie, note;
};

// The runs the engine reports for one chunk must tile it, and the pitch values hold within each.
bool seriesCoherentes (const int* fins, int longueur, const float* entree, const float* sortie, const float* note)
{
    // fins[r] is the exclusive end of run r, counted from the start of the chunk. For a chunk of
    // 512, { 200, 512 } describes the runs 0 to 199 and 200 to 511; the walk stops once a run ends
    // exactly at longueur, so later entries are not read.
    for (int debut = 0, r = 0; debut < longueur; ++r)
    {
        const int fin = fins[r];
        // An empty or backward run, or one past the chunk, is refused. Each accepted run advances
        // debut by at least one, so r never overtakes debut and the read above stays within the
        // first longueur entries.
        if (r >= longueur || fin <= debut || fin > longueur)
            return false;
        // Exact comparison with the run's first sample. A NaN differs even from itself, so it
        // fails here too.
        for (int i = debut; i < fin; ++i)
            if (entree[i] != entree[debut] || sortie[i] != sortie[debut] || note[i] != note[debut])
                return false;
        debut = fin;
    }
    return true;
}

// Takes the channels by value: the engine works in place on this copy, which is then moved into
// the result. Every channel must be at least as long as the first, and the chunk sizes must be
// positive, or debut would stop advancing. The settings stay the same for the whole signal.
Rendu traiter (Moteur& m, std::vector<Signal> canaux, const Reglages& r, const std::vector<int>& morceaux = { 512 })
{
    const int n = (int) canaux[0].size();
    Rendu res;
    res.entree.resize ((size_t) n);
    res.sortie.resize ((size_t) n);
    res.note.resize ((size_t) n);
    // At worst each sample is a run of its own, so one entry per sample of the largest chunk is
    // enough.
    std::vector<int> fins ((size_t) Moteur::tailleMorceauMax);
    size_t k = 0;
    for (int debut = 0; debut < n;)
    {
        // The sizes are used in turn, { 7, 300, 1 } giving 7, 300, 1, 7 and so on, each cut to
        // what is left of the signal and to the largest chunk the engine takes.
        const int len = std::min ({ morceaux[k++ % morceaux.size()], n - debut, Moteur::tailleMorceauMax });
        float* p[2] = { canaux[0].data() + debut, canaux.size() > 1 ? canaux[1].data() + debut : nullptr };
        float *e = res.entree.data() + debut, *s = res.sortie.data() + debut, *no = res.note.data() + debut;
        // An end the engine fails to write stays at -1, which seriesCoherentes rejects; without
        // the reset, an end left from the previous chunk could pass.
        std::fill (fins.begin(), fins.end(), -1);
        m.traiter (p, (int) canaux.size(), len, r, { e, s, no, fins.data() });
        EXPECT_TRUE (seriesCoherentes (fins.data(), len, e, s, no)) << "chunk at " << debut << " of " << len;
        debut += len;
    }
    res.canaux = std::move (canaux);
    return res;
}

// Sample i of the input delayed by L, with silence before the signal starts: for L = 480, outputs
// 0 to 479 are zero and output 480 is x[0].
float retarde (const Signal& x, int i, int L)
{
    return i - L >= 0 ? x[(size_t) (i - L)] : 0.0f;
}
} // namespace

TEST (Moteur, LatenceEtAnneauxSelonFrequence)
{
    struct Cas
    {
        double fs;
        int latence;
        int64_t anneau;
    };
    // The latencies are 10 ms in samples, so 22050 Hz gives 220.5 and 221 is expected. The ring
    // sizes are powers of two that grow with the rate.
    for (const auto& cas : { Cas { 22050, 221, 4096 }, Cas { 44100, 441, 8192 }, Cas { 48000, 480, 8192 },
                             Cas { 96000, 960, 16384 }, Cas { 192000, 1920, 32768 } })
    {
        Moteur m;
        m.preparer (cas.fs, 2);
        EXPECT_EQ (m.latence(), cas.latence) << cas.fs;
        EXPECT_EQ (m.tailleAnneau(), cas.anneau) << cas.fs;
    }

    Moteur nonPrepare;
    EXPECT_EQ (nonPrepare.latence(), 480);
    EXPECT_FALSE (nonPrepare.prepare());
    Moteur defaut;
    // Neither zero is usable, so the engine must fall back to 48 kHz and to one channel.
    defaut.preparer (0.0, 0);
    EXPECT_EQ (defaut.frequence(), 48000.0);
    EXPECT_EQ (defaut.canaux(), 1);

    // A rate no converter has would size the rings from garbage: it counts as 48 kHz.
    for (const double absurde : { -44100.0, std::nan (""), HUGE_VAL, 1e12 })
    {
        Moteur m;
        m.preparer (absurde, 2);
        EXPECT_EQ (m.frequence(), 48000.0) << absurde;
        EXPECT_EQ (m.latence(), 480) << absurde;
        // The detector's analysis rate times its decimation gives back the rate it was prepared
        // with, which shows that the fallback reached it and not just the engine's own field.
        EXPECT_EQ (m.detecteur().cadenceAnalyse() * m.detecteur().decimation(), 48000.0) << absurde;
    }
}

TEST (Moteur, NonPrepareLaisseLAudio)
{
    Moteur m;
    auto x = bruit (300, 0.5f);
    const auto original = x;
    float* p[2] = { x.data(), nullptr };
    // The empty last argument gives no arrays for pitch or runs, so the engine has to cope without
    // them.
    m.traiter (p, 1, 300, Reglages {}, {});
    EXPECT_EQ (x, original);
}

TEST (Moteur, MixZeroDonneLEntreeRetardeeAuBitPres)
{
    for (const double fs : { 44100.0, 48000.0 })
    {
        Moteur m;
        m.preparer (fs, 2);
        Reglages r;
        r.mix = 0.0f;
        r.formant = 7.0f; // the wet path differs from the dry one; it must not leak in
        const int n = 6000;
        auto res = traiter (m, { bruit (n, 0.8f, 1), bruit (n, 0.3f, 2) }, r);
        // res now holds the output, so the input is generated again from the same seeds. The
        // channels differ, and a swap or a leak between them would show.
        const auto g = bruit (n, 0.8f, 1), d = bruit (n, 0.3f, 2);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (res.canaux[0][(size_t) i], retarde (g, i, m.latence())) << i;
            ASSERT_EQ (res.canaux[1][(size_t) i], retarde (d, i, m.latence())) << i;
        }
    }
}

// With the mix at its default of 100 and no output gain, the output must be the wet signal itself.
// Chunks of one sample let dernierHumide be compared with each output sample; the formant shift
// keeps the wet path from being a plain delay.
TEST (Moteur, MixCentEtZeroDecibelSortentLeSignalHumide)
{
    Moteur m;
    m.preparer (48000, 1);
    Reglages r;
    r.formant = -5.0f;
    auto x = bruit (3000, 0.5f);
    for (int i = 0; i < 3000; ++i)
    {
        float* p[2] = { &x[(size_t) i], nullptr };
        m.traiter (p, 1, 1, r, {});
        ASSERT_EQ (x[(size_t) i], m.dernierHumide (0)) << i;
    }
}

TEST (Moteur, GainDeSortieBorneEtExact)
{
    struct Cas
    {
        float db;
        float lineaire;
    };
    // Gains are 10^(dB/20): -12 dB gives 0.2511886 and 6 dB gives 1.9952623. The cases at -30 and
    // 40 dB expect the figures for -12 and 12, the ends of the range.
    for (const auto& cas : { Cas { -12.0f, 0.2511886f }, Cas { 12.0f, 3.9810717f }, Cas { -30.0f, 0.2511886f },
                             Cas { 40.0f, 3.9810717f }, Cas { 6.0f, 1.9952623f } })
    {
        Moteur m;
        m.preparer (48000, 1);
        Reglages r;
        r.mix = 0.0f;
        r.sortie = cas.db;
        const auto x = bruit (2000, 0.2f);
        auto res = traiter (m, { x }, r);
        EXPECT_NEAR (m.etatGain(), cas.lineaire, 1e-6) << cas.db;
        // The gain is rounded to float before multiplying so that the products match bit for bit.
        // They can match from the first sample only because the first chunk starts at its target
        // gain, without a glide.
        const float g = (float) m.etatGain();
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (res.canaux[0][(size_t) i], retarde (x, i, 480) * g) << cas.db << " " << i;
    }
}

TEST (Moteur, LissageDuMixAtteintExactementSaCible)
{
    Moteur m;
    m.preparer (48000, 1);
    Reglages r; // first chunk starts at mix 100 without a glide
    traiter (m, { bruit (1024, 0.3f) }, r);
    EXPECT_EQ (m.etatMix(), 1.0);

    r.mix = 0.0f;
    // After 20 ms (one time constant) about e^-1 of the way is left.
    traiter (m, { bruit (960, 0.3f) }, r);
    EXPECT_NEAR (m.etatMix(), std::exp (-1.0), 1e-3);

    // At 48 kHz this is one second, or 50 time constants. An exponential alone would leave a tiny
    // remainder, about e^-51, so the exact zero checked below needs the smoothing to land on its
    // target.
    const int n = 48000;
    const auto x = bruit (n, 0.3f, 3);
    auto res = traiter (m, { x }, r);
    EXPECT_EQ (m.etatMix(), 0.0);
    // Once landed, the dry path is exact again.
    for (int i = n - 100; i < n; ++i)
        ASSERT_EQ (res.canaux[0][(size_t) i], x[(size_t) (i - 480)]);

    r.sortie = 12.0f;
    traiter (m, { bruit (n, 0.3f) }, r);
    // The gain glides from 0 dB to 12 dB and must also end on the very double that this formula
    // gives.
    EXPECT_EQ (m.etatGain(), std::pow (10.0, 12.0 / 20.0));
}

TEST (Moteur, EntreeNonFinieDevientZero)
{
    Moteur m;
    m.preparer (48000, 1);
    Reglages r;
    r.mix = 0.0f;
    auto x = bruit (4000, 0.3f);
    // With the mix at 0 and a latency of 480, input sample 100 comes out at 580, 101 at 581 and so
    // on. Non-finite samples become zero, finite ones are held within plus or minus 1e6, and a
    // sample exactly on that bound passes unchanged.
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[101] = std::numeric_limits<float>::infinity();
    x[102] = -std::numeric_limits<float>::infinity();
    x[104] = 3.0e30f; // absurd but finite: bounded
    x[105] = -std::numeric_limits<float>::max();
    x[106] = 1.0e6f;
    x[107] = -0.0f;
    auto res = traiter (m, { x }, r);
    EXPECT_EQ (res.canaux[0][580], 0.0f);
    EXPECT_EQ (res.canaux[0][581], 0.0f);
    EXPECT_EQ (res.canaux[0][582], 0.0f);
    EXPECT_EQ (res.canaux[0][583], x[103]);
    EXPECT_EQ (res.canaux[0][584], 1.0e6f);
    EXPECT_EQ (res.canaux[0][585], -1.0e6f);
    EXPECT_EQ (res.canaux[0][586], 1.0e6f);
    // Comparing with 0.0f would accept either zero, so the sign bit is read to show that negative
    // zero is kept.
    EXPECT_TRUE (std::signbit (res.canaux[0][587]));

    // The wet path reads the same rings: it stays finite too.
    Moteur humide;
    humide.preparer (48000, 1);
    auto res2 = traiter (humide, { x }, Reglages {});
    for (float v : res2.canaux[0])
        ASSERT_TRUE (std::isfinite (v));
}

// Whatever reaches the engine's settings (a host's NaN, a corrupt value), it works on values in
// range: a NaN acts as the default, an infinite or absurd value as the nearest bound.
TEST (Moteur, ReglagesNonFinisOuAbsurdes)
{
    const auto voix = voix::prereglage ("tenue-fausse", 44100);
    ASSERT_FALSE (voix.echantillons.empty());
    // Each render uses a new engine, so two renders can differ only through their settings.
    auto rendre = [&voix] (const Reglages& r) {
        Moteur m;
        m.preparer (44100, 1);
        return traiter (m, { voix.echantillons }, r);
    };
    using Champ = float Reglages::*;
    // One setting, reached through a pointer to member, with the two bounds that out-of-range
    // values must act as.
    struct Cas
    {
        const char* nom;
        Champ champ;
        float bas, haut;
    };
    const Cas champs[] = {
        { "vitesse", &Reglages::vitesse, 0.0f, 400.0f },
        { "humanize", &Reglages::humanize, 0.0f, 100.0f },
        { "vibrato", &Reglages::vibrato, -100.0f, 100.0f },
        { "formant", &Reglages::formant, -12.0f, 12.0f },
        { "transpose", &Reglages::transpose, -12.0f, 12.0f },
        { "mix", &Reglages::mix, 0.0f, 100.0f },
        { "sortie", &Reglages::sortie, -12.0f, 12.0f },
    };
    const float inf = std::numeric_limits<float>::infinity();
    const auto defaut = rendre (Reglages {});
    for (const auto& c : champs)
    {
        // Only the field under test leaves its default, so each reference render isolates the
        // effect of one bound.
        Reglages bas, haut;
        bas.*c.champ = c.bas;
        haut.*c.champ = c.haut;
        const auto attenduBas = rendre (bas), attenduHaut = rendre (haut);
        const std::pair<float, const Rendu*> valeurs[] = {
            { std::numeric_limits<float>::quiet_NaN(), &defaut },
            { inf, &attenduHaut },
            { -inf, &attenduBas },
            { 1e30f, &attenduHaut },
            { -1e30f, &attenduBas },
        };
        for (const auto& [v, attendu] : valeurs)
        {
            Reglages r;
            r.*c.champ = v;
            const auto res = rendre (r);
            // Equality of every sample: a bad value must give the same audio as the default or the
            // bound, not merely something finite.
            ASSERT_EQ (res.canaux[0], attendu->canaux[0]) << c.nom << " = " << v;
            // Checks that the pitch is still tracked; equal outputs would prove little if the
            // voice had been passed through.
            int voises = 0;
            for (float e : res.entree)
                voises += e > 0.0f;
            EXPECT_GT (voises, 0) << c.nom << " = " << v;
        }
    }

    Reglages ecarts;
    ecarts.tonique = -3;
    ecarts.gamme = 1000;
    ecarts.notes = 0xF000; // no pitch class at all once the spare bits are dropped
    const auto res = rendre (ecarts);
    for (float x : res.canaux[0])
        ASSERT_TRUE (std::isfinite (x));
}

// Two finite stereo samples near the float limit used to sum to infinity in the mono mix, and
// the pre-filter and the detector then held NaN until the next prepare: the voice that follows
// must be tracked as if the burst had been silence.
TEST (Moteur, EchantillonsEnormesPuisVoix)
{
    const auto voix = voix::prereglage ("tenue-fausse", 44100);
    const int rafale = 3000;
    // niveau sets the size of the burst that comes before the voice. Flipping the sign of the even
    // samples makes it swing at every sample, and niveau 0 turns it into silence, which gives the
    // reference.
    auto rendre = [&voix] (float niveau) {
        Signal g ((size_t) rafale, niveau);
        g.insert (g.end(), voix.echantillons.begin(), voix.echantillons.end());
        for (int i = 0; i < rafale; i += 2)
            g[(size_t) i] = -niveau;
        Moteur m;
        m.preparer (44100, 2);
        return traiter (m, { g, g }, Reglages {});
    };
    const auto reference = rendre (0.0f);
    const auto enorme = rendre (1.7e38f);
    for (const auto& canal : enorme.canaux)
        for (float x : canal)
            ASSERT_TRUE (std::isfinite (x));

    int voisesReference = 0, voises = 0;
    // Counting starts half a second (22050 samples) after the burst, which leaves the detector
    // time to settle on the voice.
    for (size_t i = (size_t) rafale + 22050; i < reference.entree.size(); ++i)
    {
        voisesReference += reference.entree[i] > 0.0f;
        voises += enorme.entree[i] > 0.0f;
    }
    ASSERT_GT (voisesReference, 22050);
    // At least nine tenths of the reference's voiced samples are asked for, not an exact match:
    // 30000 in the reference requires more than 27000 here.
    EXPECT_GT (voises, voisesReference * 9 / 10);
}

TEST (Moteur, SansVoixLeSignalHumideEstLEntreeRetardee)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        Moteur m;
        m.preparer (fs, 2);
        const int n = (int) fs;
        const auto g = bruit (n, 0.5f, 11), d = bruit (n, 0.5f, 12);
        auto res = traiter (m, { g, d }, Reglages {});
        double pire = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // Keeps the largest error over both channels, so a failure reports one figure per rate
            // instead of stopping at the first bad sample.
            pire = std::max (pire, (double) std::abs (res.canaux[0][(size_t) i] - retarde (g, i, m.latence())));
            pire = std::max (pire, (double) std::abs (res.canaux[1][(size_t) i] - retarde (d, i, m.latence())));
        }
        EXPECT_EQ (pire, 0.0) << fs << ": the pass-through must null against the dry signal";
    }
}

// The grains are rendered over stretches of samples, the window's cosine runs by recurrence
// and the unit-rate taps are worked out once: none of it may depend on where the host cuts its
// blocks, on noise or on a sung voice (unit-rate grains, and the per-tap path of a formant shift
// without preservation), with the mix and the gain gliding or not.
TEST (Moteur, DecoupageDesBlocsSansEffet)
{
    auto chant = voix::prereglage ("melodie", 44100).echantillons;
    chant.resize (60000);
    // The right channel is the left at half level and 300 samples later, so the stereo channels
    // are related but never interchangeable.
    Signal chantDroit (chant.size());
    for (size_t i = 300; i < chant.size(); ++i)
        chantDroit[i] = 0.5f * chant[i - 300];

    struct Cas
    {
        const char* nom;
        bool chante;
        float formant, mix, sortie;
        bool preserver;
    };
    const Cas cas[] = { { "bruit, formant +3", false, 3.0f, 70.0f, -4.5f, true },
                        { "chant, defaut", true, 0.0f, 100.0f, 0.0f, true },
                        { "chant, formant -2 sans preservation", true, -2.0f, 85.0f, 3.0f, false } };
    for (const auto& c : cas)
    {
        Reglages r;
        r.formant = c.formant;
        r.mix = c.mix;
        r.sortie = c.sortie;
        r.preserver = c.preserver;
        // Each call rebuilds the engine and the input, so the chunk sizes are the only thing that
        // changes between renders.
        auto rendu = [&] (const std::vector<int>& morceaux) {
            Moteur m;
            m.preparer (44100, 2);
            if (c.chante)
                return traiter (m, { chant, chantDroit }, r, morceaux);
            return traiter (m, { bruit (20000, 0.5f, 5), bruit (20000, 0.4f, 6) }, r, morceaux);
        };
        const auto entier = rendu ({ 1024 });
        if (c.chante)
            EXPECT_GT (std::count_if (entier.sortie.begin(), entier.sortie.end(), [] (float h) { return h > 0.0f; }), 20000)
                << c.nom << ": the voice must be corrected for the test to mean anything";
        // { 1000, 24 } adds up to 1024 and meets the reference's chunk ends at every second cut,
        // while { 7, 300, 1 } repeats every 308 samples and drifts across them. Single samples are
        // the extreme case.
        for (const auto& morceaux : std::vector<std::vector<int>> { { 1 }, { 7, 300, 1 }, { 64 }, { 127, 129 }, { 1000, 24 } })
        {
            const auto autre = rendu (morceaux);
            EXPECT_EQ (autre.canaux, entier.canaux) << c.nom << ", blocks of " << morceaux[0];
            EXPECT_EQ (autre.entree, entier.entree) << c.nom;
            EXPECT_EQ (autre.sortie, entier.sortie) << c.nom;
            EXPECT_EQ (autre.note, entier.note) << c.nom;
        }
    }
}

// A sung melody whose allowed notes change at one sample, as a MIDI note does inside a host
// block: however the samples are cut into chunks around that sample, the output is the same.
TEST (Moteur, DecoupageAutourDUnChangementDeNotes)
{
    auto chant = voix::prereglage ("melodie", 44100).echantillons;
    // The cap limits the running time. The song must still be well longer than the 150001 samples
    // before the change, or the counts at the end fail.
    chant.resize (std::min<size_t> (chant.size(), 260000));
    const int n = (int) chant.size(), changement = 150001;
    Reglages avant, apres;
    avant.vitesse = apres.vitesse = 0.0f;
    // 0xAB5 sets bits 0, 2, 4, 5, 7, 9 and 11, with bit 0 as C. It shares no bit with the mask
    // below, so a target note tells which settings produced it.
    avant.notes = 0xAB5; // A minor
    apres.notes = 1 << 1 | 1 << 6; // C# and F# only

    // Does its own chunking because traiter keeps one set of settings for a whole signal.
    auto rendre = [&] (const std::vector<int>& morceaux) {
        Moteur m;
        m.preparer (44100, 1);
        Signal x (chant);
        Signal note ((size_t) n);
        size_t k = 0;
        for (int debut = 0; debut < n;)
        {
            // No chunk may cross the change, since settings hold for a whole call. With chunks of
            // 1024, the one starting at 149504 is cut to 497 samples and the next starts at 150001
            // with the new notes.
            const int limite = debut < changement ? changement : n;
            const int len = std::min ({ morceaux[k++ % morceaux.size()], limite - debut, Moteur::tailleMorceauMax });
            float* p[1] = { x.data() + debut };
            m.traiter (p, 1, len, debut < changement ? avant : apres, { nullptr, nullptr, note.data() + debut });
            debut += len;
        }
        return std::make_pair (x, note);
    };
    const auto [reference, notes] = rendre ({ 1024 });
    // The change is heard: targets before it are A minor notes, after it C# or F#.
    int visesAvant = 0, visesApres = 0;
    for (int i = 0; i < n; ++i)
    {
        // Rounds to the nearest semitone and keeps the pitch class: 61 gives 1 (C#) and 69 gives 9
        // (A). Samples with no target, at zero or below, are skipped just after.
        const int classe = (int) std::lround (notes[(size_t) i]) % 12;
        if (notes[(size_t) i] <= 0.0f)
            continue;
        if (i < changement)
            visesAvant += ((avant.notes >> classe) & 1) != 0;
        else if (i > changement + 4410)
        {
            // The first 100 ms (4410 samples) after the change are left out, so a target still
            // held from the old notes does not count as an error.
            ASSERT_TRUE ((apres.notes >> classe) & 1) << i;
            ++visesApres;
        }
    }
    EXPECT_GT (visesAvant, 44100);
    EXPECT_GT (visesApres, 22050);
    for (const auto& morceaux : std::vector<std::vector<int>> { { 1 }, { 7, 300, 1 }, { 64 }, { 1000, 24 } })
    {
        const auto [autre, notesAutre] = rendre (morceaux);
        EXPECT_EQ (autre, reference) << morceaux.size() << " " << morceaux[0];
        EXPECT_EQ (notesAutre, notes);
    }
}

// Feeds one sample per call so that no change of grain goes unseen. The spacing must be exactly
// 240 samples, which is 5 ms at 48 kHz, and one second of noise gives about 200 centres.
TEST (Moteur, GrainsNonVoisesToutesLesCinqMillisecondes)
{
    Moteur m;
    m.preparer (48000, 1);
    std::vector<double> centres;
    auto x = bruit (48000, 0.3f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        float* p[2] = { &x[i], nullptr };
        m.traiter (p, 1, 1, Reglages {}, {});
        const double c = m.grain (m.grainCourant()).centre;
        // The current grain is the same over many samples, so its centre is stored only when it
        // changes.
        if (centres.empty() || centres.back() != c)
            centres.push_back (c);
    }
    ASSERT_GT (centres.size(), 100u);
    for (size_t i = 1; i < centres.size(); ++i)
        ASSERT_EQ (centres[i] - centres[i - 1], 240.0);
}

TEST (Moteur, GrainsDuDecalageDeFormantsAleatoiresMaisReproductibles)
{
    auto longueurs = [] (Moteur& m) {
        m.preparer (48000, 1);
        Reglages r;
        r.formant = 12.0f;
        std::vector<double> l;
        auto x = bruit (24000, 0.3f);
        // Read after preparing and before any sample, so the first length recorded is the distance
        // from the starting grain.
        double precedent = m.grain (m.grainCourant()).centre;
        for (size_t i = 0; i < x.size(); ++i)
        {
            float* p[2] = { &x[i], nullptr };
            m.traiter (p, 1, 1, r, {});
            const auto& g = m.grain (m.grainCourant());
            if (g.centre != precedent)
            {
                l.push_back (g.centre - precedent);
                // A shift of 12 semitones reads the source at 2^(12/12) = 2 times the speed.
                // descenteMax must be one and a half times the distance from the previous centre.
                EXPECT_EQ (g.taux, 2.0);
                EXPECT_EQ (g.descenteMax, 1.5 * (g.centre - precedent));
                precedent = g.centre;
            }
        }
        return l;
    };
    Moteur m;
    const auto premiere = longueurs (m);
    // Preparing must also put the random sequence back to its start, otherwise the second run
    // would carry on from the first and give other lengths.
    const auto seconde = longueurs (m); // same engine, prepared again
    EXPECT_EQ (premiere, seconde);
    ASSERT_GT (premiere.size(), 50u);
    double mini = 1e9, maxi = 0;
    for (double l : premiere)
    {
        mini = std::min (mini, l);
        maxi = std::max (maxi, l);
    }
    EXPECT_GE (mini, 192.0); // 4 ms
    EXPECT_LE (maxi, 288.0); // 6 ms
    // The allowed lengths span 96 samples, so a spread above 40 shows that they really vary and do
    // not sit at one value inside the bounds.
    EXPECT_GT (maxi - mini, 40.0);
}

TEST (Moteur, TableDInterpolation)
{
    const TableSinc t;
    // Entry 4096 is offset 0 and each step of 512 entries is one sample, so the table covers
    // offsets -8 to 8.
    EXPECT_EQ (t[4096], 1.0f);
    for (int k = 1; k <= 8; ++k)
    {
        // The zeros must be exact, though sin(pi k) computed in floating point is not. With
        // exactly 1 at offset 0 and 0 at the other whole offsets, a read at a whole position gives
        // the stored sample unchanged.
        EXPECT_EQ (t[4096 + 512 * k], 0.0f);
        EXPECT_EQ (t[4096 - 512 * k], 0.0f);
    }
    EXPECT_EQ (t[0], 0.0f);
    // Offset 8 is entry 8192, so this is one entry beyond the end of the window; it must exist and
    // be zero.
    EXPECT_EQ (t[8193], 0.0f);
    for (int i = 1; i < 4096; ++i)
        ASSERT_EQ (t[4096 + i], t[4096 - i]);
    EXPECT_NEAR (TableSinc::besselI0 (8.0), 427.56411572180474, 1e-9);
    // x = 0.5: sin(pi/2)/(pi/2) * I0(8 sqrt(1 - 1/256)) / I0(8)
    const double attendu = 2.0 / M_PI * TableSinc::besselI0 (8.0 * std::sqrt (1.0 - 0.25 / 64.0)) / 427.56411572180474;
    // Offset 0.5 is 256 entries from the centre. The tolerance covers the rounding of the stored
    // value to float.
    EXPECT_NEAR (t[4096 + 256], attendu, 1e-7);
}

TEST (Moteur, TraiterNAlloueNiNeVerrouille)
{
    SAUTER_SANS_SURVEILLANCE();
    // Noise, and a low sung voice (80-160 Hz), whose grains take their source marks from the
    // cycles that have come in and align them: at 44.1 kHz and at 192 kHz, where the alignment
    // searches a coarse grid first.
    struct Cas
    {
        const char* nom;
        double fs;
        bool chante;
    };
    const Cas cas[] = { { "noise", 44100, false }, { "low voice", 44100, true }, { "low voice, 192 kHz", 192000, true } };
    for (const auto& k : cas)
        for (const int canaux : { 1, 2 })
        {
            SCOPED_TRACE (std::string (k.nom) + (canaux == 2 ? ", stereo" : ", mono"));
            Moteur m;
            m.preparer (k.fs, canaux);
            Signal g, d;
            if (k.chante)
                g = d = voix::prereglage ("grave", k.fs, 1).echantillons;
            else
            {
                g = bruit (44100, 0.5f, 1);
                d = bruit (44100, 0.5f, 2);
            }
            Reglages r;
            Comptes c;
            int voises = 0;
            {
                // Only the processing loop runs while the watch is alive. Signals, preparation and
                // trace text, which allocate, come before it, and the counts are copied out so
                // that the checks run after it ends.
                Surveillance s;
                for (size_t debut = 0; debut + 1024 <= g.size(); debut += 1024)
                {
                    // The noise case moves the formant setting through -2, -1, 0, 1 and 2, one
                    // step a block, so changes of settings are watched as well.
                    if (! k.chante)
                        r.formant = (float) (debut / 1024 % 5) - 2.0f;
                    float* p[2] = { g.data() + debut, d.data() + debut };
                    m.traiter (p, canaux, 1024, r, {});
                    // Counts the active voiced grains after each block. The check at the end asks
                    // for more than one per block on average, so the voice case cannot pass on
                    // unvoiced grains alone.
                    for (int i = 0; i < Moteur::nbGrains; ++i)
                        voises += m.grain (i).actif && m.grain (i).voise ? 1 : 0;
                }
                c = s.comptes();
            }
            EXPECT_EQ (c.allocations, 0);
            EXPECT_EQ (c.liberations, 0);
            EXPECT_EQ (c.verrous, 0);
            if (k.chante)
                EXPECT_GT (voises, (int) (g.size() / 1024)) << "the voice must take the voiced path";
        }
}
