/*
 * Checks the chain that turns singing into a proposed key: samples are mixed to mono, pitch frames
 * are weighed into a 120-bin histogram, a key is fitted to it, and a proposal and its settings
 * follow. The first tests feed hand-made histograms to the fit, so exact scores can be expected
 * without any audio. Later ones run the detector on bursts, synthesised melodies, noise and
 * recorded speech, with wider tolerances or either of two accepted outcomes. Several tests compute
 * the same histogram or estimate by a second route and compare the two, so the stages must agree
 * with each other as well as with fixed numbers.
 */
#include "Enregistrements.h"
#include "auto/Tonalite.h"
#include "engine/Detecteur.h"
#include "plugin/Parametres.h"
#include "voix/Voix.h"
#include "voix/Wav.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>

namespace ar = belvoro::autoreglage;

namespace
{
// Compared for exact equality. The literal is UTF-8 and holds accents, so it has to go through
// String::fromUTF8 before a comparison.
const char* const pasAssezChante = "je n'ai pas assez entendu chanter : lance un passage où la voix tient des notes";

// Twelve pitch-class weights as a histogram: weight k in bin 10 k + decalage/10, with the
// circular sums of a singer that far from the grid.
ar::Histogramme histogramme (const std::array<double, 12>& poids, double decalageCents = 0.0, double secondes = 2.0)
{
    ar::Histogramme h;
    // Bins are 10 cents wide, so 30 cents moves each weight by 3 bins.
    const int pas = (int) std::lround (decalageCents / 10.0);
    // One semitone is a full turn, so the angle is the same for the twelve pitch classes: 30 cents
    // is 0.3 turn, or 108 degrees, and -40 cents is -144 degrees.
    const double angle = decalageCents / 100.0 * 2.0 * juce::MathConstants<double>::pi;
    for (int k = 0; k < 12; ++k)
    {
        // Adding 120 before the modulo keeps the index non-negative for a flat singer: k = 0 at
        // -40 cents gives (0 - 4 + 120) % 120 = 116.
        h.cases[(size_t) ((10 * k + pas + 120) % 120)] += poids[(size_t) k];
        h.sommeCos += std::cos (angle) * poids[(size_t) k];
        h.sommeSin += std::sin (angle) * poids[(size_t) k];
    }
    h.secondes = secondes;
    return h;
}

// Moves a profile written from its tonic to absolute pitch classes: entry 0 lands on the tonic,
// and with tonic 9, entry 3 wraps round to pitch class 0.
std::array<double, 12> tourne (const std::array<double, 12>& profil, int tonique)
{
    std::array<double, 12> r {};
    for (int k = 0; k < 12; ++k)
        r[(size_t) ((tonique + k) % 12)] = profil[(size_t) k];
    return r;
}

// Copies the same samples to each channel. Mixing two such channels at half level gives the signal
// back, which lets the tests compare a stereo buffer with the bare vector.
juce::AudioBuffer<float> tampon (const std::vector<float>& x, int canaux = 1)
{
    juce::AudioBuffer<float> b (canaux, (int) x.size());
    for (int c = 0; c < canaux; ++c)
        b.copyFrom (c, 0, x.data(), (int) x.size());
    return b;
}

// The seed serves both the tune and its rendering, so the same arguments ask for the same
// recording; two tests rely on this to reuse a melody whose key is checked elsewhere.
std::vector<float> melodie (int tonique, bool mineur, double decalage, uint32_t graine, voix::Timbre timbre,
                            double fs = 44100.0)
{
    return voix::synthetiser (voix::melodieEnTonalite (tonique, mineur, decalage, graine, timbre), fs, graine).echantillons;
}
} // namespace

// The key fit on hand-made histograms.
TEST (Tonalite, HistogrammesTypes)
{
    // Marks a margin that the table leaves unchecked. It has to be tested with isnan, because NaN
    // compares unequal even to itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 12> doMajeur {};
    for (int k : { 0, 2, 4, 5, 7, 9, 11 })
        doMajeur[(size_t) k] = 1.0;
    std::array<double, 12> plat {};
    plat.fill (1.0);

    // One histogram with its expected estimate, proposal and message. In gamme 0 is chromatic, 1
    // major and 2 minor; notes is a mask where bit i stands for pitch class i. A NaN marge or a
    // null message is skipped.
    struct Cas
    {
        const char* nom;
        ar::Histogramme h;
        int tonique;
        bool mineur;
        double meilleure, marge, confiance, decalage;
        int gamme, notes;
        const char* message;
    };
    // Mask example: 0xAD6 has bits 1, 2, 4, 6, 7, 9 and 11 set, which are C#, D, E, F#, G, A and
    // B, the D major scale. The bare C major notes fit only at 0.756 against 0.677 for the
    // runner-up, so the confidence of 0.38 falls under 0.55 and the proposal opens the twelve
    // notes (0xFFF) while still keeping the tonic.
    const Cas cas[] = {
        { "major profile on D", histogramme (tourne (ar::profilMajeur, 2)), 2, false, 1.0, nan, 1.0, 0.0, 1, 0xAD6,
          "Tonalité trouvée : D Major (confiance 100 %) · Retune Speed 50 ms" },
        { "minor profile on A", histogramme (tourne (ar::profilMineur, 9)), 9, true, 1.0, nan, 1.0, 0.0, 2, 0xAB5,
          "Tonalité trouvée : A Minor (confiance 100 %) · Retune Speed 50 ms" },
        { "the seven notes of C major", histogramme (doMajeur), 0, false, 0.756, 0.756 - 0.677, 0.38, 0.0, 0, 0xFFF,
          "Tonalité incertaine (confiance 38 %, peut-être C Major) : je propose Chromatic · Retune Speed 50 ms" },
        { "flat weights", histogramme (plat), 0, false, 0.0, 0.0, 0.0, 0.0, 0, 0xFFF,
          "Tonalité incertaine (confiance 0 %, peut-être C Major) : je propose Chromatic · Retune Speed 50 ms" },
        { "E minor profile 30 cents sharp", histogramme (tourne (ar::profilMineur, 4), 30.0), 4, true, 1.0, nan, 1.0,
          30.0, 2, parametres::masqueGamme (4, 2), nullptr },
        { "Bb major profile 40 cents flat", histogramme (tourne (ar::profilMajeur, 10), -40.0), 10, false, 1.0, nan,
          1.0, -40.0, 1, parametres::masqueGamme (10, 1), nullptr },
    };

    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const auto e = ar::estimerTonalite (c.h);
        ASSERT_TRUE (e.valide);
        EXPECT_EQ (e.tonique, c.tonique);
        EXPECT_EQ (e.mineur, c.mineur);
        EXPECT_NEAR (e.meilleure, c.meilleure, 0.001);
        if (! std::isnan (c.marge))
        {
            EXPECT_NEAR (e.marge, c.marge, 0.002);
        }
        EXPECT_NEAR (e.confiance, c.confiance, 0.005);
        // The tolerance is far finer than a 10-cent bin because the offset can be had from the
        // circular sums, where -144 degrees reads back as -40 cents with its sign.
        EXPECT_NEAR (e.decalage, c.decalage, 1e-9);
        EXPECT_EQ (e.secondes, 2.0);

        const auto p = ar::proposer (e);
        EXPECT_EQ (p.tonique, c.tonique);
        EXPECT_EQ (p.gamme, c.gamme);
        EXPECT_EQ (p.notes, c.notes);
        // Being sure and naming a scale go together: an unsure proposal is chromatic.
        EXPECT_EQ (p.sure, c.gamme != 0);

        const auto r = ar::resultatTonalite (e);
        EXPECT_TRUE (r.erreur.isEmpty());
        if (c.message != nullptr)
        {
            EXPECT_EQ (r.message, juce::String::fromUTF8 (c.message));
        }

        // Key, scale, the twelve notes and 50 ms, in that order.
        ASSERT_EQ (r.reglages.size(), 15u);
        EXPECT_EQ (r.reglages[0].id, "tonique");
        EXPECT_EQ (r.reglages[0].valeur, (float) c.tonique);
        EXPECT_EQ (r.reglages[1].id, "gamme");
        EXPECT_EQ (r.reglages[1].valeur, (float) c.gamme);
        // Note switches sit at positions 2 to 13, one per mask bit. With 0xAD6, bit 0 is clear so
        // n0 is 0, and bit 2 is set so n2 is 1.
        for (int i = 0; i < 12; ++i)
        {
            EXPECT_EQ (r.reglages[(size_t) (2 + i)].id, "n" + juce::String (i));
            EXPECT_EQ (r.reglages[(size_t) (2 + i)].valeur, (c.notes >> i) & 1 ? 1.0f : 0.0f);
        }
        EXPECT_EQ (r.reglages[14].id, "vitesse");
        EXPECT_EQ (r.reglages[14].valeur, 50.0f);
    }
}

// Too little singing gives no estimate and the failure text; exactly the threshold is enough.
// The proposal is sure from a confidence of 0.55 on, and only for a valid estimate.
TEST (Tonalite, SeuilsDeDureeEtDeConfiance)
{
    const auto profil = tourne (ar::profilMajeur, 7);
    // nextafter gives the largest double below 1.5, so together with the exact 1.5 further down it
    // pins the limit as inclusive; swapping < and <= in the estimate would fail one of the two.
    const auto court = ar::estimerTonalite (histogramme (profil, 0.0, std::nextafter (1.5, 0.0)));
    EXPECT_FALSE (court.valide);
    EXPECT_EQ (court.confiance, 0.0);
    // The measured duration is still reported when the estimate is refused.
    EXPECT_EQ (court.secondes, std::nextafter (1.5, 0.0));
    const auto r = ar::resultatTonalite (court);
    EXPECT_EQ (r.erreur, juce::String::fromUTF8 (pasAssezChante));
    // A failure carries no settings, so nothing can be applied from it.
    EXPECT_TRUE (r.reglages.empty());
    EXPECT_TRUE (r.message.isEmpty());

    const auto juste = ar::estimerTonalite (histogramme (profil, 0.0, 1.5));
    EXPECT_TRUE (juste.valide);
    EXPECT_EQ (juste.tonique, 7);

    // tonique is what the estimate holds, tonal what the proposal must give back after bringing it
    // into range.
    struct Cas
    {
        bool valide;
        double confiance;
        int tonique;
        bool mineur;
        bool sure;
        int gamme, tonal;
    };
    // The first pair straddles the 0.55 limit by one representable step. The invalid case has a
    // high confidence, 0.9, to show that validity is tested as well. Out-of-range tonics are
    // clamped and not wrapped: 14 becomes 11, where a modulo would give 2, and -3 becomes 0.
    for (const auto& c : { Cas { true, 0.55, 5, true, true, 2, 5 }, Cas { true, std::nextafter (0.55, 0.0), 5, true, false, 0, 5 },
                           Cas { false, 0.9, 3, false, false, 0, 3 }, Cas { true, 0.8, 14, false, true, 1, 11 },
                           Cas { true, 0.8, -3, false, true, 1, 0 } })
    {
        ar::EstimationTonalite e;
        e.valide = c.valide;
        e.confiance = c.confiance;
        e.tonique = c.tonique;
        e.mineur = c.mineur;
        const auto p = ar::proposer (e);
        EXPECT_EQ (p.sure, c.sure) << c.confiance;
        EXPECT_EQ (p.gamme, c.gamme) << c.confiance;
        EXPECT_EQ (p.tonique, c.tonal) << c.tonique;
        // The mask must be built from the clamped tonic, otherwise the notes would disagree with
        // the key shown.
        EXPECT_EQ (p.notes, parametres::masqueGamme (c.tonal, c.gamme));
    }
}

// Pins the ends of the correlation scale, 0, 1 and -1, and the rules of the mono mix for three,
// one and no channels.
TEST (Tonalite, CorrelationEtMelange)
{
    std::array<double, 12> plat {};
    plat.fill (2.0);
    // Constant weights have no variance, so a normalised correlation would come to 0/0; the
    // expected result is exactly 0, not NaN. The flat case of the key table depends on it.
    EXPECT_EQ (ar::correlation (plat, ar::profilMajeur, 3), 0.0);
    EXPECT_NEAR (ar::correlation (tourne (ar::profilMineur, 11), ar::profilMineur, 11), 1.0, 1e-12);
    std::array<double, 12> oppose {};
    for (int k = 0; k < 12; ++k)
        oppose[(size_t) k] = -ar::profilMajeur[(size_t) k];
    EXPECT_NEAR (ar::correlation (oppose, ar::profilMajeur, 0), -1.0, 1e-12);

    // Only the first two channels are mixed, each at half level.
    juce::AudioBuffer<float> b (3, 4);
    for (int i = 0; i < 4; ++i)
    {
        b.setSample (0, i, (float) i);
        b.setSample (1, i, 1.0f);
        b.setSample (2, i, 100.0f);
    }
    // Sample 0 is (0 + 1) / 2 = 0.5 and sample 3 is (3 + 1) / 2 = 2. The 100 in the third channel
    // would show at once if it leaked in. These values are exact in float, so plain equality
    // works.
    EXPECT_EQ (ar::melangeMono (b), (std::vector<float> { 0.5f, 1.0f, 1.5f, 2.0f }));
    // A single channel keeps its full level; halving it would give 0.125 for the first sample.
    juce::AudioBuffer<float> mono (1, 2);
    mono.setSample (0, 0, 0.25f);
    mono.setSample (0, 1, -1.0f);
    EXPECT_EQ (ar::melangeMono (mono), (std::vector<float> { 0.25f, -1.0f }));
    // With no channel to read, the mix still has the buffer's length, filled with zeros.
    juce::AudioBuffer<float> vide (0, 5);
    EXPECT_EQ (ar::melangeMono (vide), std::vector<float> (5, 0.0f));
}

// A voiced stretch is counted from its third analysis frame on: bursts that the detector
// holds for at most two frames add nothing, longer ones add exactly their later frames.
TEST (Tonalite, LesDeuxPremieresTramesNeComptentPas)
{
    const double fs = 48000.0;
    // Four 220 Hz bursts, each with 0.2 s of silence before it and the last one also after it.
    // Repeating the burst shows that the first two frames are dropped in each stretch, not just
    // once per recording.
    auto salves = [fs] (double dureeSalve) {
        std::vector<float> x;
        for (int s = 0; s < 4; ++s)
        {
            x.insert (x.end(), (size_t) (0.2 * fs), 0.0f);
            const int n = (int) (dureeSalve * fs);
            for (int i = 0; i < n; ++i)
                x.push_back (0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / fs));
        }
        x.insert (x.end(), (size_t) (0.2 * fs), 0.0f);
        return x;
    };
    // What the detector itself says: the longest voiced run, the frames past the second and
    // their clarity.
    auto analyser = [fs] (const std::vector<float>& x, int& serieMax, int& comptees, double& poids) {
        // A fresh detector fed one sample at a time serves as the reference. Frames are looked at
        // only when pousser returns true; reading the state after each sample would count one
        // frame many times.
        Detecteur d;
        d.preparer (fs);
        serieMax = comptees = 0;
        poids = 0.0;
        for (float v : x)
            if (d.pousser (v) && d.estVoise())
            {
                serieMax = std::max (serieMax, (int) d.serieVoisee());
                if (d.serieVoisee() >= 3)
                {
                    ++comptees;
                    // A negative clarity counts as zero, so a frame can't take weight away from a
                    // bin.
                    poids += std::max (0.0, (double) d.clarte());
                }
            }
    };

    // No burst length is written down, because how many frames one yields depends on the detector.
    // The loop lengthens the burst by 1 ms at a time until it has met both a longest run of
    // exactly two frames and a longer one.
    bool deuxVues = false, plusVues = false;
    for (double duree = 0.004; duree < 0.2 && ! (deuxVues && plusVues); duree += 0.001)
    {
        const auto x = salves (duree);
        int serieMax = 0, comptees = 0;
        double poids = 0.0;
        analyser (x, serieMax, comptees, poids);
        // Skips lengths with no voiced frame and those whose case is already covered, before the
        // costlier histogram is computed.
        if (serieMax == 0 || (serieMax > 2 && plusVues) || (serieMax <= 2 && deuxVues))
            continue;

        SCOPED_TRACE (testing::Message() << "bursts of " << duree * 1000 << " ms, runs up to " << serieMax);
        Detecteur d;
        d.preparer (fs);
        // Seconds per analysis frame: the hop is counted in decimated samples, so it is multiplied
        // by the decimation before dividing by the input rate.
        const double T = d.decimation() * d.pas() / fs;
        const auto h = ar::histogrammeHauteurs (x.data(), x.size(), fs);
        double somme = 0.0;
        for (double v : h.cases)
            somme += v;
        if (serieMax == 2)
        {
            deuxVues = true;
            EXPECT_EQ (h.secondes, 0.0);
            EXPECT_EQ (somme, 0.0);
        }
        else if (serieMax > 2)
        {
            plusVues = true;
            // Each counted frame adds T to the duration, and its clarity times T to the bins,
            // hence the two separate sums.
            EXPECT_NEAR (h.secondes, comptees * T, 1e-12);
            EXPECT_GT (somme, 0.0);
            EXPECT_NEAR (somme, poids * T, 1e-9);
        }
    }
    // Without these two checks the test would pass with nothing verified if the search met neither
    // case.
    EXPECT_TRUE (deuxVues) << "no burst length gave a two-frame voiced run";
    EXPECT_TRUE (plusVues);
}

// Melodies in many keys, major and minor, both voices: the key is found (eight seconds of a
// tune are not always enough to be sure of it, so the message names it either way).
TEST (Tonalite, MelodiesSynthetisees)
{
    struct Cas
    {
        int tonique;
        bool mineur;
        uint32_t graine;
        voix::Timbre timbre;
        const char* nom;
    };
    const Cas cas[] = {
        { 0, false, 1, voix::Timbre::femme, "C Major" },
        { 7, false, 2, voix::Timbre::homme, "G Major" },
        { 3, false, 3, voix::Timbre::femme, "Eb Major" },
        { 6, false, 4, voix::Timbre::homme, "F# Major" },
        { 9, true, 5, voix::Timbre::femme, "A Minor" },
        { 4, true, 6, voix::Timbre::homme, "E Minor" },
        { 1, true, 7, voix::Timbre::femme, "C# Minor" },
        { 10, true, 8, voix::Timbre::homme, "Bb Minor" },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        // Odd seeds run at 44.1 kHz and even ones at 48 kHz, so both rates are covered without
        // another column.
        const double fs = c.graine % 2 ? 44100.0 : 48000.0;
        const auto x = melodie (c.tonique, c.mineur, 0.0, c.graine, c.timbre, fs);
        const auto e = ar::estimerTonalite (ar::histogrammeHauteurs (x.data(), x.size(), fs));
        ASSERT_TRUE (e.valide);
        EXPECT_EQ (ar::nomTonalite (e), c.nom) << "confidence " << e.confiance;
        EXPECT_NEAR (e.decalage, 0.0, 8.0);
        // Goes through the whole chain from a stereo buffer, while e above comes straight from the
        // mono samples; the message must name the same key.
        const auto r = ar::analyseTonalite (tampon (x, 2), fs);
        const auto p = ar::proposer (e);
        // The sure text stops before the percentage, while the unsure one includes it, rounded in
        // the same way as the message: 0.384 would read 38.
        const auto attendu = p.sure ? juce::String::fromUTF8 ("Tonalité trouvée : ") + c.nom + " (confiance "
                                    : juce::String::fromUTF8 ("Tonalité incertaine (confiance ") + juce::String (std::lround (e.confiance * 100))
                                          + juce::String::fromUTF8 (" %, peut-être ") + c.nom + ") : je propose Chromatic";
        EXPECT_TRUE (r.message.startsWith (attendu)) << r.message;
        // The test accepts sure and unsure results alike, so the log is where a drop in confidence
        // can be seen.
        std::cout << c.nom << ": confidence " << e.confiance << ", offset " << e.decalage << " cents\n";
    }
}

// The same melody sung sharp or flat keeps its key; the offset is measured.
TEST (Tonalite, DecalageDuChanteur)
{
    // Both offsets stay within half a semitone. Beyond that the circle wraps: 60 cents sharp is
    // 216 degrees, the same as 40 cents flat of the next semitone, and the key name would move
    // with it.
    for (const double decalage : { 30.0, -40.0 })
    {
        SCOPED_TRACE (decalage);
        const auto x = melodie (2, true, decalage, 11, voix::Timbre::femme);
        const auto e = ar::estimerTonalite (ar::histogrammeHauteurs (x.data(), x.size(), 44100.0));
        ASSERT_TRUE (e.valide);
        EXPECT_EQ (ar::nomTonalite (e), "D Minor");
        EXPECT_NEAR (e.decalage, decalage, 6.0);
    }
}

// Noise, speech, silence and non-finite samples: a failure or an unsure proposal, never a crash.
TEST (Tonalite, BruitParoleSilenceEtNonFinis)
{
    const double fs = 44100.0;
    // The seed fixes the generator, but the standard leaves the algorithm of normal_distribution
    // to the library, so the samples can differ between platforms. The check below therefore
    // accepts either outcome.
    std::mt19937 gen (4);
    std::normal_distribution<float> g (0.0f, 0.2f);
    std::vector<float> bruit ((size_t) (6 * fs));
    for (auto& v : bruit)
        v = g (gen);

    // Neither noise nor speech is singing: no key, or an uncertain one.
    const auto pasDeTonalite = [] (const juce::AudioBuffer<float>& audio, double frequence, const char* nom) {
        // A refusal and an unsure proposal are both right here; what must not appear is a key
        // announced as found.
        const auto r = ar::analyseTonalite (audio, frequence);
        const bool echec = r.erreur == juce::String::fromUTF8 (pasAssezChante);
        EXPECT_TRUE (echec || r.message.startsWith (juce::String::fromUTF8 ("Tonalité incertaine"))) << nom << ": " << r.message << r.erreur;
    };
    pasDeTonalite (tampon (bruit), fs, "white noise");

    const auto silence = ar::analyseTonalite (juce::AudioBuffer<float> (1, (int) fs), fs);
    EXPECT_EQ (silence.erreur, juce::String::fromUTF8 (pasAssezChante));
    // An empty buffer and a zero sample rate must each give an error; which text is not checked.
    EXPECT_TRUE (ar::analyseTonalite (juce::AudioBuffer<float> (1, 0), fs).erreur.isNotEmpty());
    EXPECT_TRUE (ar::analyseTonalite (tampon (bruit), 0.0).erreur.isNotEmpty());

    // Non-finite samples count as silence: exactly the histogram of the zeroed recording.
    auto x = melodie (9, true, 0.0, 5, voix::Timbre::femme);
    // The reference copy gets a zero wherever the other gets a non-finite value.
    auto zero = x;
    for (size_t i = 1000; i < x.size(); i += 3001)
    {
        // The three kinds take turns: index 1000 gets NaN, 4001 plus infinity, 7002 minus
        // infinity, 10003 NaN again.
        x[i] = (i / 3001) % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                   : ((i / 3001) % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                          : -std::numeric_limits<float>::infinity());
        zero[i] = 0.0f;
    }
    const auto h = ar::histogrammeHauteurs (x.data(), x.size(), fs);
    const auto hz = ar::histogrammeHauteurs (zero.data(), zero.size(), fs);
    // Exact equality is meant: a single NaN reaching the detector's state or a bin would break it,
    // as NaN is unequal to itself.
    EXPECT_EQ (h.cases, hz.cases);
    EXPECT_EQ (h.secondes, hz.secondes);
    // Makes sure that the comparison was not between two empty histograms.
    EXPECT_GT (h.secondes, 1.5);

    // Last, the recorded speech: without the recordings the test says it did not run.
    EXIGER_ENREGISTREMENTS (dossier);
    for (const char* fichier : { "speech-female.wav", "speech-male.wav" })
    {
        auto flux = juce::File (juce::String (dossier) + "/" + fichier).createInputStream();
        ASSERT_NE (flux, nullptr) << fichier;
        juce::WavAudioFormat wav;
        // createReaderFor takes over the stream, hence the release; passing true has it delete the
        // stream if the format can't be opened.
        std::unique_ptr<juce::AudioFormatReader> lecteur (wav.createReaderFor (flux.release(), true));
        ASSERT_NE (lecteur, nullptr) << fichier;
        juce::AudioBuffer<float> b ((int) lecteur->numChannels, (int) lecteur->lengthInSamples);
        lecteur->read (&b, 0, b.getNumSamples(), 0, true, true);
        // Uses the file's own rate, since a wrong one would shift the pitches.
        pasDeTonalite (b, lecteur->sampleRate, fichier);
    }
}

// The leader's measurement: the raw histogram and the key, in its fixed key order.
TEST (Tonalite, Mesure)
{
    const double fs = 44100.0;
    // The same arguments as the A minor case among the synthesised melodies, so the key is known
    // to be found.
    const auto x = melodie (9, true, 0.0, 5, voix::Timbre::femme);
    const auto m = ar::mesureTonalite (tampon (x, 2), fs, juce::var());
    auto* o = m.getDynamicObject();
    ASSERT_NE (o, nullptr);
    // A reference into the object held by m, which has to stay alive while it is used.
    const auto& proprietes = o->getProperties();
    ASSERT_EQ (proprietes.size(), 5);
    const char* cles[] = { "histogramme", "secondes", "tonalite", "confiance", "sure" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (proprietes.getName (i).toString(), cles[i]);

    // The mix is a temporary that lives until the end of this statement, long enough for the call;
    // the pointer must not be kept.
    const auto h = ar::histogrammeHauteurs (ar::melangeMono (tampon (x, 2)).data(), x.size(), fs);
    const auto e = ar::estimerTonalite (h);
    const auto* cases = m["histogramme"].getArray();
    ASSERT_NE (cases, nullptr);
    // 120 bins, then the cosine sum, the sine sum and the seconds. The values are compared as
    // exact doubles, so rounding them in the output would fail.
    ASSERT_EQ (cases->size(), 123);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ ((double) (*cases)[i], h.cases[(size_t) i]);
    EXPECT_EQ ((double) (*cases)[120], h.sommeCos);
    EXPECT_EQ ((double) (*cases)[121], h.sommeSin);
    EXPECT_EQ ((double) (*cases)[122], h.secondes);
    EXPECT_EQ ((double) m["secondes"], h.secondes);
    EXPECT_EQ (m["tonalite"].toString(), "A Minor");
    EXPECT_EQ ((double) m["confiance"], e.confiance);
    // The type is checked apart, because a number would convert to bool and pass the next line.
    EXPECT_TRUE (m["sure"].isBool());
    EXPECT_EQ ((bool) m["sure"], e.confiance >= 0.55);

    // 1000 samples last about 23 ms, far under the 1.5 s needed, so no key can come out. The
    // object keeps its shape all the same, with 123 numbers in the histogram.
    const auto vide = ar::mesureTonalite (juce::AudioBuffer<float> (1, 1000), fs, juce::var());
    EXPECT_EQ (vide["tonalite"].toString(), "");
    EXPECT_EQ ((double) vide["confiance"], 0.0);
    EXPECT_EQ ((bool) vide["sure"], false);
    EXPECT_EQ (vide["histogramme"].getArray()->size(), 123);
}
