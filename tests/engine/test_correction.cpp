// The engine end to end: synthesised voices in, corrected voices out, measured with the
// project's own detector.
#include "Hauteurs.h"
#include "engine/Moteur.h"
#include "voix/Fft.h"
#include "voix/Fondus.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <vector>

namespace
{
struct Sortie
{
    std::vector<float> gauche, droite;
    std::vector<float> entree, produite, note;
    int latence = 0;
};

Sortie corriger (const std::vector<float>& gauche, const std::vector<float>* droite, double fs, const Reglages& r,
                 Moteur* moteur = nullptr)
{
    Moteur local;
    Moteur& m = moteur != nullptr ? *moteur : local;
    m.preparer (fs, droite != nullptr ? 2 : 1);
    Sortie s;
    s.gauche = gauche;
    if (droite != nullptr)
        s.droite = *droite;
    const size_t n = gauche.size();
    s.entree.resize (n);
    s.produite.resize (n);
    s.note.resize (n);
    for (size_t debut = 0; debut < n; debut += 512)
    {
        const int len = (int) std::min<size_t> (512, n - debut);
        float* p[2] = { s.gauche.data() + debut, droite != nullptr ? s.droite.data() + debut : nullptr };
        m.traiter (p, droite != nullptr ? 2 : 1, len, r, { s.entree.data() + debut, s.produite.data() + debut, s.note.data() + debut });
    }
    s.latence = m.latence();
    return s;
}

// Power-weighted mean frequency (Hz) of the spectrum between two times: 4096-sample Hann
// frames, half overlapping.
double centroideSpectral (const std::vector<float>& x, double fs, double debut, double fin)
{
    const size_t N = 4096;
    double somme = 0.0, sommeF = 0.0;
    for (auto a = (size_t) (debut * fs); a + N <= (size_t) (fin * fs); a += N / 2)
    {
        std::vector<std::complex<double>> z (N);
        for (size_t i = 0; i < N; ++i)
            z[i] = x[a + i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) N));
        voix::fft (z);
        for (size_t k = 1; k < N / 2; ++k)
        {
            somme += std::norm (z[k]);
            sommeF += std::norm (z[k]) * (double) k * fs / (double) N;
        }
    }
    return sommeF / somme;
}

voix::Partition noteTenue (double midi, double cents, voix::Timbre timbre = voix::Timbre::homme)
{
    voix::Partition p;
    p.timbre = timbre;
    voix::Note n;
    n.debut = 0.2;
    n.duree = 1.6;
    n.midi = midi;
    n.ecartCents = cents;
    p.notes.push_back (n);
    p.duree = 2.0;
    return p;
}
} // namespace

TEST (Correction, NoteTenueFausseRameneeSurLaNote)
{
    struct Cas
    {
        const char* nom;
        double fs;
        double cents;
        uint16_t masque;
    };
    const Cas cas[] = {
        { "40 c flat, C major, 44.1 kHz", 44100, -40, 0xAB5 },
        { "40 c flat, chromatic, 48 kHz", 48000, -40, 0xFFF },
        { "30 c sharp, C major, 48 kHz", 48000, 30, 0xAB5 },
    };
    for (const auto& c : cas)
    {
        const auto voix = voix::synthetiser (noteTenue (57.0, c.cents), c.fs, 3);
        Reglages r;
        r.notes = c.masque;
        r.vitesse = 20.0f;
        const auto s = corriger (voix.echantillons, nullptr, c.fs, r);
        const auto avant = hauteurs (voix.echantillons, c.fs);
        const auto apres = hauteurs (s.gauche, c.fs, s.latence);
        EXPECT_NEAR (hauteurMediane (avant, 0.6, 1.6), 57.0 + c.cents / 100.0, 0.05) << c.nom;
        EXPECT_NEAR (hauteurMediane (apres, 0.6, 1.6), 57.0, 0.05) << c.nom;
        // The engine's own view agrees, and its target is the note.
        const auto milieu = (size_t) (1.0 * c.fs);
        EXPECT_EQ (s.note[milieu], 57.0f) << c.nom;
        EXPECT_NEAR (s.produite[milieu], 57.0f, 0.02f) << c.nom;
        EXPECT_NEAR (s.entree[milieu], 57.0f + c.cents / 100.0f, 0.1f) << c.nom;
        for (float p : s.produite)
            ASSERT_TRUE (p == 0.0f || (p >= 16.0f && p <= 108.0f));
    }
}

TEST (Correction, VitesseDeRetouche)
{
    const double fs = 44100;
    const auto voix = voix::synthetiser (noteTenue (57.0, -45.0), fs, 4);
    struct Mesure
    {
        float produite; // the law's value, as the engine reports it
        double entendue; // measured on the output
    };
    // `secondes` after the engine's first voiced sample: the produced pitch there, and the
    // pitch heard over the 40 ms the detector's window ends on by then.
    auto ecartApres = [&] (float vitesse, double secondes) {
        Reglages r;
        r.vitesse = vitesse;
        const auto s = corriger (voix.echantillons, nullptr, fs, r);
        size_t debut = 0;
        while (debut < s.produite.size() && s.produite[debut] == 0.0f)
            ++debut;
        const double t = (double) debut / fs + secondes;
        const auto trames = hauteurs (s.gauche, fs);
        return Mesure { std::abs (s.produite[debut + (size_t) (secondes * fs)] - 57.0f),
                        std::abs (hauteurMediane (trames, t + 0.04, t + 0.06) - 57.0) };
    };
    const auto rapide = ecartApres (20.0f, 0.08), lent = ecartApres (400.0f, 0.08);
    EXPECT_LT (rapide.produite, 0.03f);
    EXPECT_GT (lent.produite, 0.2f);
    const auto tot = ecartApres (400.0f, 0.3), tard = ecartApres (400.0f, 1.2);
    EXPECT_LT (tard.produite, tot.produite);
    // Robot: on the note from the first grain.
    const auto robot = ecartApres (0.0f, 0.0);
    EXPECT_LT (robot.produite, 0.005f);

    // What is heard, the voice being 45 cents flat: at 20 ms on the note in the analyses that
    // end 60 to 80 ms after the onset; at 400 ms still far from it in those ending 40 to 60 ms,
    // and closer a second later; in Robot on the note in those first ones already.
    EXPECT_LT (ecartApres (20.0f, 0.02).entendue, 0.02);
    EXPECT_GT (ecartApres (400.0f, 0.0).entendue, 0.2);
    EXPECT_LT (tard.entendue, tot.entendue);
    EXPECT_LT (robot.entendue, 0.01);
}

TEST (Correction, TranspositionEtFormants)
{
    const double fs = 48000;
    const auto voix = voix::synthetiser (noteTenue (55.0, 0.0), fs, 5);
    const auto avant = hauteurs (voix.echantillons, fs);

    struct Cas
    {
        const char* nom;
        float transpose, formant;
        bool preserver;
        double tauxAttendu;
    };
    const Cas cas[] = {
        { "octave up, formants kept", 12, 0, true, 1.0 },
        { "fifth down, formants kept", -7, 0, true, 1.0 },
        { "formants up, pitch kept", 0, 3, true, std::pow (2.0, 3.0 / 12.0) },
        { "formants down, pitch kept", 0, -3, true, std::pow (2.0, -3.0 / 12.0) },
        // +12 semitones of pitch and +12 of formants asks for 4x: the rate stops at 2.
        { "octave up, formants follow, clamped", 12, 12, false, 2.0 },
    };
    for (const auto& c : cas)
    {
        Reglages r;
        r.transpose = c.transpose;
        r.formant = c.formant;
        r.preserver = c.preserver;
        const auto s = corriger (voix.echantillons, nullptr, fs, r);
        const auto apres = hauteurs (s.gauche, fs, s.latence);
        EXPECT_NEAR (hauteurMediane (apres, 0.6, 1.6) - hauteurMediane (avant, 0.6, 1.6), c.transpose, 0.1) << c.nom;
        // Mid-note (the render stops at 1.2 s, inside the held part), the voiced grains read at
        // the expected rate; there must be some.
        Moteur m;
        const std::vector<float> debut (voix.echantillons.begin(), voix.echantillons.begin() + (size_t) (1.2 * fs));
        corriger (debut, nullptr, fs, r, &m);
        int voises = 0;
        for (int g = 0; g < Moteur::nbGrains; ++g)
            if (m.grain (g).actif && m.grain (g).voise)
            {
                EXPECT_NEAR (m.grain (g).taux, c.tauxAttendu, 1e-9) << c.nom;
                ++voises;
            }
        EXPECT_GT (voises, 0) << c.nom;
    }
}

TEST (Correction, FormantsDeplacentLEnveloppe)
{
    // A held vowel, low enough that its harmonics sample the envelope finely: a formant shift
    // moves the whole envelope, hence the spectrum's centroid, by 2^(f/12), and keeps the pitch.
    const double fs = 48000;
    const auto voix = voix::synthetiser (noteTenue (43.0, 0.0), fs, 5);
    const auto base = corriger (voix.echantillons, nullptr, fs, Reglages {});
    const double centroide0 = centroideSpectral (base.gauche, fs, 0.6, 1.6);
    const double hauteur0 = hauteurMediane (hauteurs (base.gauche, fs, base.latence), 0.6, 1.6);
    ASSERT_NEAR (hauteur0, 43.0, 0.05);
    for (const float formant : { 3.0f, -3.0f, 6.0f, -6.0f })
    {
        Reglages r;
        r.formant = formant;
        const auto s = corriger (voix.echantillons, nullptr, fs, r);
        EXPECT_NEAR (centroideSpectral (s.gauche, fs, 0.6, 1.6) / centroide0 / std::pow (2.0, formant / 12.0), 1.0, 0.03)
            << "formant " << formant;
        EXPECT_NEAR (hauteurMediane (hauteurs (s.gauche, fs, s.latence), 0.6, 1.6), hauteur0, 0.05) << "formant " << formant;
    }
}

TEST (Correction, ConsonnesEtSouffleIntacts)
{
    const double fs = 44100;
    voix::Partition p;
    ASSERT_TRUE (voix::partitionPrereglage ("melodie", p));
    const auto voix = voix::synthetiser (p, fs, 1);
    Reglages r;
    r.notes = 0xAB5; // A minor's notes
    r.transpose = 5.0f; // would move any voiced grain
    const auto s = corriger (voix.echantillons, nullptr, fs, r);
    const int L = s.latence;

    int verifies = 0;
    for (const auto& e : p.bruits)
    {
        if (e.bruit == voix::Bruit::silence)
            continue;
        // Inside the burst, well away from any note (grains of a neighbouring note may still fade).
        const double debut = e.debut + 0.04, fin = e.debut + e.duree - 0.04;
        bool loinDesNotes = true;
        for (const auto& n : p.notes)
            if (n.debut < fin + 0.06 && n.debut + n.duree > debut - 0.06)
                loinDesNotes = false;
        if (! loinDesNotes || fin <= debut)
            continue;
        double erreur = 0.0, energie = 0.0;
        for (auto i = (size_t) (debut * fs); i < (size_t) (fin * fs); ++i)
        {
            const double d = s.gauche[i + (size_t) L] - voix.echantillons[i];
            erreur += d * d;
            energie += (double) voix.echantillons[i] * voix.echantillons[i];
        }
        ASSERT_GT (energie, 0.0);
        EXPECT_LT (erreur / energie, 1e-10) << "burst at " << e.debut << " s";
        ++verifies;
    }
    EXPECT_GE (verifies, 2);

    // In the same render the notes did move: each held note heard a fourth up.
    const auto apres = hauteurs (s.gauche, fs, L);
    int notes = 0;
    for (const auto& n : p.notes)
        if (n.duree >= 0.3)
        {
            EXPECT_NEAR (hauteurMediane (apres, n.debut + 0.1, n.debut + n.duree - 0.05), n.midi + 5.0, 0.1)
                << "note at " << n.debut << " s";
            ++notes;
        }
    EXPECT_GE (notes, 10);
}

TEST (Correction, VoixStereoCorrigeeSurLesDeuxCanaux)
{
    const double fs = 48000;
    const auto voix = voix::synthetiser (noteTenue (60.0, -35.0, voix::Timbre::femme), fs, 6);
    // Right: the same voice, quieter and 0.7 ms later, as from a second microphone.
    std::vector<float> droite (voix.echantillons.size(), 0.0f);
    for (size_t i = 34; i < droite.size(); ++i)
        droite[i] = 0.6f * voix.echantillons[i - 34];
    Reglages r;
    r.notes = 0xAB5;
    const auto s = corriger (voix.echantillons, &droite, fs, r);
    EXPECT_NEAR (hauteurMediane (hauteurs (s.gauche, fs, s.latence), 0.6, 1.6), 60.0, 0.05);
    EXPECT_NEAR (hauteurMediane (hauteurs (s.droite, fs, s.latence), 0.6, 1.6), 60.0, 0.05);
    // Each channel keeps its own level and timing.
    double eg = 0, ed = 0;
    for (size_t i = (size_t) (0.6 * fs); i < (size_t) (1.6 * fs); ++i)
    {
        eg += (double) s.gauche[i] * s.gauche[i];
        ed += (double) s.droite[i] * s.droite[i];
    }
    EXPECT_NEAR (std::sqrt (ed / eg), 0.6, 0.05);
    // And the right channel still follows the left by 34 samples: the cross-correlation,
    // among lags of +-100 (less than one period either way), peaks there. The grains' windows
    // weigh the two channels' periods a little differently: a sample either way.
    std::vector<double> correlation (201);
    for (int l = -100; l <= 100; ++l)
        for (size_t i = (size_t) (0.6 * fs); i < (size_t) (1.6 * fs); ++i)
            correlation[(size_t) (l + 100)] += (double) s.gauche[i] * s.droite[(size_t) ((int64_t) i + l)];
    const auto pic = std::max_element (correlation.begin() + 1, correlation.end() - 1);
    const double g = pic[-1], c = pic[0], d = pic[1];
    const double retard = (double) (pic - correlation.begin() - 100) + 0.5 * (g - d) / (g - 2.0 * c + d);
    EXPECT_NEAR (retard, 34.0, 1.0);
}

TEST (Correction, LectureRapideFiltreLeRepliement)
{
    // Unvoiced input read at rate 2 (Formant +12): the widened sinc removes what would fold
    // back above half the sample rate, and keeps what would not.
    const double fs = 48000;
    auto rapport = [&] (double frequence) {
        std::vector<float> x ((size_t) fs);
        uint32_t graine = 9;
        for (size_t i = 0; i < x.size(); ++i)
        {
            graine = graine * 1664525u + 1013904223u;
            // A little noise keeps the detector from calling the tone voiced.
            x[i] = (float) (0.3 * std::sin (2.0 * M_PI * frequence * (double) i / fs)) + 0.02f * ((float) (graine >> 8) / 16777216.0f - 0.5f);
        }
        Reglages r;
        r.formant = 12.0f;
        const auto s = corriger (x, nullptr, fs, r);
        double es = 0, ee = 0;
        for (size_t i = 4800; i < x.size(); ++i)
        {
            es += (double) s.gauche[i] * s.gauche[i];
            ee += (double) x[i] * x[i];
        }
        return 10.0 * std::log10 (es / ee);
    };
    EXPECT_GT (rapport (3000.0), -8.0); // overlapping grains at two phases lose a few dB
    EXPECT_LT (rapport (15000.0), -25.0) << rapport (15000.0);
}

TEST (Correction, NiveauStablePourToutTaux)
{
    // Every reading rate between 0.5 and 2 keeps the level and stays finite: unvoiced noise
    // through formant shifts, a voice through small and large corrections with Preserve off.
    const double fs = 44100;
    std::vector<float> bruit ((size_t) fs);
    uint32_t graine = 5;
    for (auto& x : bruit)
    {
        graine = graine * 1664525u + 1013904223u;
        x = 0.4f * ((float) (graine >> 8) / 16777216.0f - 0.5f);
    }
    const auto voixTenue = voix::synthetiser (noteTenue (57.0, 0.0), fs, 8).echantillons;

    auto niveaux = [&] (const std::vector<float>& x, const Reglages& r) {
        const auto s = corriger (x, nullptr, fs, r);
        double ee = 0, es = 0;
        float crete = 0, creteEntree = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            EXPECT_TRUE (std::isfinite (s.gauche[i]));
            ee += (double) x[i] * x[i];
            es += (double) s.gauche[i] * s.gauche[i];
            crete = std::max (crete, std::abs (s.gauche[i]));
            creteEntree = std::max (creteEntree, std::abs (x[i]));
        }
        return std::make_pair (10.0 * std::log10 (es / ee), crete / creteEntree);
    };

    double perte = NAN;
    for (const float formant : { 0.3f, 1.0f, 1.5f, 2.0f, 3.0f, 7.0f, 12.0f, -1.0f, -5.0f, -12.0f })
    {
        Reglages r;
        r.formant = formant;
        const auto [db, crete] = niveaux (bruit, r);
        // Reading faster than 1 low-passes white noise to 1/rate of its band.
        const double attendu = formant > 0 ? -10.0 * std::log10 (std::pow (2.0, formant / 12.0)) : 0.0;
        EXPECT_NEAR (db, attendu, 2.5) << "noise, formant " << formant;
        EXPECT_LT (crete, 2.0f) << "noise, formant " << formant;
        // Overlapping grains of noise add powers, which a crossfade can lose but never gain;
        // and the loss is the grains', the same whatever the rate.
        EXPECT_LT (db, attendu + 0.5) << "noise, formant " << formant;
        if (std::isnan (perte))
            perte = db - attendu;
        EXPECT_NEAR (db - attendu, perte, 0.5) << "noise, formant " << formant;
    }
    for (const float transpose : { 1.0f, 2.0f, 5.0f, 12.0f, -1.0f, -7.0f })
    {
        Reglages r;
        r.transpose = transpose;
        r.preserver = false;
        const auto [db, crete] = niveaux (voixTenue, r);
        EXPECT_NEAR (db, 0.0, 2.0) << "voice, preserve off, transpose " << transpose;
        EXPECT_LT (crete, 2.0f) << "voice, preserve off, transpose " << transpose;
    }
}

// Legato octave leaps and period-doubled onsets: the output never falls an octave below the
// singer. Before, a wrong octave picked at an onset (or when the detector left one) was folded
// back onto for up to 0.15 s, a gated buzz an octave or more below the voice.
// Whether `note` lies more than 6 semitones below the pitch sung all through the 40 ms either
// side of input sample i: below every one of them, so that the time any detector needs to see a
// leap (two periods and more, 27 ms at 73 Hz) is not charged to the output.
bool loinDessous (const voix::Rendu& voix, double fs, double note, long i)
{
    bool dessous = false;
    for (long k = -8; k <= 8; ++k)
    {
        const long j = i + k * (long) (0.005 * fs);
        if (j < 0 || j >= (long) voix.f0Instantane.size() || voix.f0Instantane[(size_t) j] <= 0.0)
            continue;
        if (note >= 69.0 + 12.0 * std::log2 (voix.f0Instantane[(size_t) j] / 440.0) - 6.0)
            return false;
        dessous = true;
    }
    return dessous;
}

TEST (Correction, SautsDOctaveSansChuteDOctave)
{
    struct Cas
    {
        const char* nom;
        float vitesse, humanize, vibrato, formant;
        bool preserver;
    };
    const Cas cas[] = {
        { "default", 20.0f, 0.0f, 0.0f, 0.0f, true },
        { "robot", 0.0f, 0.0f, 0.0f, 0.0f, true },
        { "humanize 60, vibrato +50", 20.0f, 60.0f, 50.0f, 0.0f, true },
        { "formant +3, preserve off", 20.0f, 0.0f, 0.0f, 3.0f, false },
    };
    const double fs = 44100.0;
    for (bool grave : { false, true })
    {
        const auto voix = voix::synthetiser (voix::sautsDOctave (grave), fs, 3);
        for (const auto& c : cas)
        {
            SCOPED_TRACE (std::string (grave ? "male, " : "female, ") + c.nom);
            Reglages r;
            r.vitesse = c.vitesse;
            r.humanize = c.humanize;
            r.vibrato = c.vibrato;
            r.formant = c.formant;
            r.preserver = c.preserver;
            const auto s = corriger (voix.echantillons, nullptr, fs, r);
            // What the engine produces, sample by sample.
            long basses = 0;
            for (size_t i = (size_t) s.latence; i < s.produite.size(); ++i)
                if (s.produite[i] > 0.0f && voix.voiseInstantane[i - (size_t) s.latence] != 0
                    && loinDessous (voix, fs, s.produite[i], (long) (i - (size_t) s.latence)))
                    ++basses;
            EXPECT_EQ (basses, 0) << "samples produced more than 600 c below the singer";
            // What is heard: no run of output frames far below longer than 20 ms (a frame
            // straddling a leap may read anything for a moment).
            double debutSerie = -1.0, plusLongue = 0.0;
            for (const auto& t : hauteurs (s.gauche, fs, s.latence))
            {
                const long i = std::lround (t.t * fs);
                if (t.note > 0.0 && i >= 0 && loinDessous (voix, fs, t.note, i))
                {
                    if (debutSerie < 0.0)
                        debutSerie = t.t;
                    plusLongue = std::max (plusLongue, t.t - debutSerie);
                }
                else
                    debutSerie = -1.0;
            }
            EXPECT_LT (plusLongue, 0.02) << "longest run of low output frames, s";
        }
    }
}

// A voiced grain never reads the voice before its predecessor does. At an abrupt leap down the
// marks still keep the old period for a few milliseconds; holding the source back from input
// that has not arrived pulled one grain a period behind the last one (robot speed, the male
// leap at 1.00 s: 106 samples back), replaying the voice backwards, which read an octave low.
TEST (Correction, GrainsVoisesSansRetourEnArriere)
{
    const double fs = 44100.0;
    for (bool grave : { false, true })
        for (float vitesse : { 0.0f, 20.0f })
        {
            SCOPED_TRACE (std::string (grave ? "male" : "female") + ", speed " + std::to_string ((int) vitesse));
            auto x = voix::synthetiser (voix::sautsDOctave (grave), fs, 3).echantillons;
            Reglages r;
            r.vitesse = vitesse;
            Moteur m;
            m.preparer (fs, 1);
            std::map<double, std::pair<double, bool>> vus; // centre -> source, voiced
            for (size_t debut = 0; debut < x.size(); debut += 16)
            {
                float* p[2] = { x.data() + debut, nullptr };
                m.traiter (p, 1, (int) std::min<size_t> (16, x.size() - debut), r, {});
                for (int g = 0; g < Moteur::nbGrains; ++g)
                    if (const Grain& gr = m.grain (g); gr.actif)
                        vus[gr.centre] = { gr.source, gr.voise };
            }
            int voises = 0;
            for (auto a = vus.begin(), b = std::next (a); b != vus.end(); a = b++)
                if (a->second.second && b->second.second)
                {
                    ++voises;
                    EXPECT_GE (b->second.first, a->second.first) << "voiced grain at " << b->first / fs << " s";
                }
            EXPECT_GT (voises, 500);
        }
}

// A formant shift with Preserve off, where the marks do not follow the voice yet (an onset) or
// any more (a note's tail): short resampled grains chopped the voice into a buzz at their own
// rate, which reads an octave and more below the singer (before: 5 frames on the vibrato's onset,
// 4 on the melody, 3 on the high voice). And in a low voice's glide, where each grain's reading
// rate followed the law's step from the last grain's, the timbre jumped every other period and
// the output read at twice its period (grave, 1.14 s).
TEST (Correction, FormantSansMarquesSansBourdon)
{
    const double fs = 44100.0;
    Reglages r;
    r.formant = 3.0f;
    r.preserver = false;
    for (const char* nom : { "vibrato", "melodie", "aigu", "grave" })
    {
        SCOPED_TRACE (nom);
        const auto voix = voix::prereglage (nom, fs);
        const auto s = corriger (voix.echantillons, nullptr, fs, r);
        int basses = 0;
        std::string ou;
        for (const auto& t : hauteurs (s.gauche, fs, s.latence))
            if (const long i = std::lround (t.t * fs); t.note > 0.0 && i >= 0 && loinDessous (voix, fs, t.note, i))
            {
                ++basses;
                ou += " " + std::to_string (t.t);
            }
        EXPECT_EQ (basses, 0) << "output frames more than 600 c below the singer, at" << ou;
    }
}

// A breath through a vowel-shaped tract before a sung note, quiet as a singer's breath: it passes
// the detector's decimated tests for a few analyses, but no voiced grain may read it (the output
// over it is the input, delayed, to within rounding), while the note after it is corrected. Before, the
// breaths of i, o and u were resynthesised from noise in one to six seeds of eight.
TEST (Correction, SouffleAvantUneNoteIntact)
{
    const double fs = 44100;
    struct Cas
    {
        voix::Timbre timbre;
        voix::Voyelle voyelle;
    };
    const Cas cas[] = { { voix::Timbre::femme, voix::Voyelle::i }, { voix::Timbre::femme, voix::Voyelle::o }, { voix::Timbre::femme, voix::Voyelle::u }, { voix::Timbre::homme, voix::Voyelle::a }, { voix::Timbre::homme, voix::Voyelle::e }, { voix::Timbre::homme, voix::Voyelle::o }, { voix::Timbre::homme, voix::Voyelle::u } };
    for (const auto& c : cas)
        for (uint32_t graine = 1; graine <= 8; ++graine)
        {
            SCOPED_TRACE ("seed " + std::to_string (graine) + ", vowel " + std::to_string ((int) c.voyelle));
            const auto partition = voix::souffleEtNote (c.timbre, c.voyelle, true);
            auto rendu = voix::synthetiser (partition, fs, graine);
            voix::mettreAuNiveau (rendu, 0.1, 0.6, -38.0);
            Reglages r;
            r.vitesse = 20.0f;
            const auto s = corriger (rendu.echantillons, nullptr, fs, r);
            const auto L = (size_t) s.latence;
            // The pass-through gives the input back exactly; one voiced grain read from the breath
            // costs -30 dB or worse.
            double erreur = 0.0, energie = 0.0;
            int differents = 0;
            for (auto i = (size_t) (0.1 * fs); i < (size_t) (0.6 * fs); ++i)
            {
                const double d = (double) s.gauche[i + L] - rendu.echantillons[i];
                erreur += d * d;
                energie += (double) rendu.echantillons[i] * rendu.echantillons[i];
                differents += d != 0.0 ? 1 : 0;
            }
            ASSERT_GT (energie, 0.0);
            EXPECT_EQ (differents, 0) << "the breath is not the delayed input, at " << 10.0 * std::log10 (erreur / energie + 1e-300)
                                      << " dB";
            // The note (sung 30 c sharp) is corrected onto A.
            const auto apres = hauteurs (s.gauche, fs, s.latence);
            EXPECT_NEAR (hauteurMediane (apres, 0.85, 1.3), partition.notes[0].midi, 0.05);
        }
}

// A voice sung exactly on its notes needs no correction: the output is the input delayed by
// the latency, through the hand-overs between the pass-through and the grains as well. A grain
// sequence entered at an arbitrary phase gives a copy shifted by up to half a period (about
// -3 dB against the delayed input), and windows that do not add up to one at the way out dip
// where the last voiced grain hands over.
TEST (Correction, VoixJusteRendueTelleQuelle)
{
    struct Cas
    {
        double fs, midi;
        voix::Timbre timbre;
    };
    const Cas cas[] = { { 44100, 69, voix::Timbre::femme }, { 44100, 57, voix::Timbre::femme }, { 44100, 45, voix::Timbre::homme }, { 44100, 41, voix::Timbre::homme }, { 48000, 69, voix::Timbre::femme }, { 48000, 45, voix::Timbre::homme }, { 96000, 57, voix::Timbre::femme } };
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("note " + std::to_string (c.midi) + " at " + std::to_string (c.fs) + " Hz");
        voix::Partition p;
        p.timbre = c.timbre;
        p.jitter = 0.0;
        p.shimmer = 0.0;
        p.deriveCents = 0.0;
        voix::Note n;
        n.debut = 0.2;
        n.duree = 0.8;
        n.midi = c.midi;
        p.notes.push_back (n);
        p.duree = 1.4;
        const auto rendu = voix::synthetiser (p, c.fs, 1);
        Reglages r;
        r.vitesse = 0.0f;
        const auto s = corriger (rendu.echantillons, nullptr, c.fs, r);
        const auto L = (size_t) s.latence;
        const auto rapport = [&] (size_t a, size_t b) {
            double erreur = 0.0, energie = 0.0;
            for (size_t i = a; i < b; ++i)
            {
                const double d = (double) s.gauche[i + L] - rendu.echantillons[i];
                erreur += d * d;
                energie += (double) rendu.echantillons[i] * rendu.echantillons[i];
            }
            return 10.0 * std::log10 (energie / std::max (erreur, 1e-30));
        };
        EXPECT_GT (rapport ((size_t) (0.1 * c.fs), (size_t) (1.3 * c.fs)), 15.0) << "whole note";
        // The way out: the pitch values hold the last voiced grain's up to the end of its fall.
        // Where the period exceeds the latency the grains read a period back, louder than the
        // fading input in a release: nothing to compare there.
        if (c.fs / (440.0 * std::pow (2.0, (c.midi - 69.0) / 12.0)) > (double) L)
            continue;
        size_t sortie = 0;
        for (size_t i = L; i < s.produite.size(); ++i)
            if (s.produite[i] > 0.0f)
                sortie = i - L;
        ASSERT_GT (sortie, (size_t) (0.5 * c.fs));
        EXPECT_GT (rapport (sortie - (size_t) (0.008 * c.fs), sortie + (size_t) (0.002 * c.fs)), 15.0) << "way out";
    }
}

// A note sung off its pitch and corrected ends in the pass-through: the last voiced grain, read
// where the correction has taken its phase, crossfades with what the pass-through reads. Read on
// the delayed input itself, the two summed out of phase into a dip of up to several dB at every
// note's end; the crossfade now keeps the voice's level.
TEST (Correction, SortieDuVoisementSansCreux)
{
    struct Cas
    {
        double midi, cents;
        voix::Timbre timbre;
    };
    const Cas cas[] = { { 69, 40, voix::Timbre::femme }, { 64, -35, voix::Timbre::femme }, { 57, 30, voix::Timbre::femme }, { 52, -40, voix::Timbre::homme }, { 47, 35, voix::Timbre::homme }, { 43, -30, voix::Timbre::homme } };
    const double fs = 44100.0;
    int fondus = 0;
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("note " + std::to_string (c.midi) + ", " + std::to_string (c.cents) + " c");
        voix::Partition p;
        p.timbre = c.timbre;
        voix::Note n;
        n.debut = 0.2;
        n.duree = 0.9;
        n.midi = c.midi;
        n.ecartCents = c.cents;
        p.notes.push_back (n);
        p.duree = 1.5;
        const auto x = voix::synthetiser (p, fs, 2).echantillons;
        for (float vitesse : { 0.0f, 20.0f })
        {
            Reglages r;
            r.vitesse = vitesse;
            const auto sorties = voix::fondusDeSortie (x, fs, r);
            ASSERT_FALSE (sorties.empty());
            for (const auto& f : sorties)
                EXPECT_GT (f.niveau, -1.5) << "crossfade at " << f.debut / fs << " s, speed " << vitesse;
            fondus += (int) sorties.size();
        }
    }
    EXPECT_GE (fondus, 8);
}
