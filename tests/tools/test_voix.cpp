/*
 * Checks the synthesiser against the truth it states about itself: scores are built by hand or
 * taken from presets, rendered, and the audio is then measured to see whether it has the pitch,
 * voicing, spectrum and level claimed. A Partition holds notes and noise events; synthetiser turns
 * it, with a sample rate and a seed, into a Rendu carrying the samples, the pitch and voicing per
 * sample, and a coarser track of the same truth. The helpers at the top make scores free of
 * randomness, refine a measured period, and compute spectra and levels. Each test builds its own
 * scores and renders.
 */
#include "Periodes.h"
#include "engine/Hauteur.h"
#include "voix/Fft.h"
#include "voix/Voix.h"
#include "voix/Wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace voix;
using namespace periodes;

namespace
{

constexpr double pi = 3.14159265358979323846;

// A voice with no randomness at all: exactly periodic on a held note.
Partition partitionPure()
{
    // The score starts without notes, and the caller adds them. Fields not zeroed here keep their
    // defaults.
    Partition p;
    p.jitter = 0.0;
    p.shimmer = 0.0;
    p.deriveCents = 0.0;
    p.aspiration = 0.0;
    return p;
}

// Times are in seconds, and the offset in cents is kept apart from the written note. Attack,
// release, portamento and vibrato stay at their defaults, so a test that depends on one of them
// sets it on the returned note.
Note noteTenue (double debut, double duree, double midi, double ecart, Voyelle v)
{
    Note n;
    n.debut = debut;
    n.duree = duree;
    n.midi = midi;
    n.ecartCents = ecart;
    n.voyelle = v;
    return n;
}

// Period refined by matching the signal with itself many periods later.
double periodeFine (const std::vector<float>& x, size_t a, size_t w, double fs, size_t etendue)
{
    // The coarse period only has to be good enough to find the peak four periods away. A lag error
    // of e samples measured m periods away is an error of e / m on the period, so each longer lag
    // sharpens the estimate.
    double t = periodeGrossiere (x, a, w, fs);
    // The last multiple is computed from the coarse period, before any refinement: 39690 samples
    // of reach and a period of 205.14 give 193.
    for (double m : { 4.0, 16.0, 64.0, std::floor (double (etendue) / t) })
    {
        // The refined period may be slightly longer than the coarse one, so the reach is checked
        // again at each multiple.
        if (m * t > double (etendue))
            break;
        // Three samples each way is enough only if the previous estimate is already close. Going
        // from 4 to 16 to 64 periods multiplies the remaining lag error by four each time, whereas
        // a direct jump to the longest lag could land on a neighbouring peak.
        const long centre = std::lround (m * t);
        t = picCorrelation (x, a, w, centre - 3, centre + 3) / m;
    }
    return t;
}

// Power spectrum (bins 0..n/2) under a 4-term Blackman-Harris window (sidelobes near -92 dB).
std::vector<double> spectre (const std::vector<float>& x, size_t debut, size_t n)
{
    // The caller guarantees that debut + n does not pass the end of x. The powers are not
    // normalised, so they are meaningful only as ratios within one spectrum.
    std::vector<std::complex<double>> a (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double u = 2 * pi * double (i) / double (n);
        const double w = 0.35875 - 0.48829 * std::cos (u) + 0.14128 * std::cos (2 * u) - 0.01168 * std::cos (3 * u);
        a[i] = x[debut + i] * w;
    }
    fft (a);
    std::vector<double> p (n / 2 + 1);
    // The input is real, so the bins above n / 2 mirror those below and carry nothing new.
    for (size_t k = 0; k <= n / 2; ++k)
        p[k] = std::norm (a[k]);
    return p;
}

// Level over the half-open range a to b; an empty range gives 0 instead of a division by zero. The
// caller keeps b within x.
double rms (const std::vector<float>& x, size_t a, size_t b)
{
    double s = 0;
    for (size_t i = a; i < b; ++i)
        s += double (x[i]) * x[i];
    return b > a ? std::sqrt (s / double (b - a)) : 0.0;
}

// Nearest sample to a time in seconds: 0.3 s at 44100 Hz is sample 13230. It serves for durations
// too. The time must not be negative, since the result is unsigned.
size_t echantillon (const Rendu& r, double t) { return size_t (std::lround (t * r.fs)); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Synthesiser

TEST (Voix, MemeGraineMemeSonAutreGraineAutreSon)
{
    // The comparison is exact, with no tolerance: one seed must give the same samples and the same
    // truth on every render.
    const Rendu a = prereglage ("melodie", 44100, 5), b = prereglage ("melodie", 44100, 5);
    ASSERT_FALSE (a.echantillons.empty());
    EXPECT_EQ (a.echantillons, b.echantillons);
    EXPECT_EQ (a.f0Instantane, b.f0Instantane);
    ASSERT_EQ (a.piste.size(), b.piste.size());

    const Rendu c = prereglage ("melodie", 44100, 6);
    // The seed must not change the length; the loop below also indexes both renders with one
    // counter.
    ASSERT_EQ (a.echantillons.size(), c.echantillons.size());
    double ecartMax = 0;
    for (size_t i = 0; i < a.echantillons.size(); ++i)
        ecartMax = std::max (ecartMax, double (std::fabs (a.echantillons[i] - c.echantillons[i])));
    // Presets peak near 0.5, so this asks for a difference of at least about 2 % of the peak
    // somewhere.
    EXPECT_GT (ecartMax, 0.01);
    EXPECT_NE (a.f0Instantane, c.f0Instantane); // jitter and drift depend on the seed

    // The tune chosen for a key is reproducible too, and depends on its seed.
    auto hauteurs = [] (const Partition& p) {
        std::vector<double> h;
        for (const auto& n : p.notes)
            h.push_back (n.midi);
        return h;
    };
    // The last argument is the seed, and the only one that varies here: D major, no offset, seeds
    // 11 and 12. Only the written notes are compared.
    EXPECT_EQ (hauteurs (melodieEnTonalite (2, false, 0, 11)), hauteurs (melodieEnTonalite (2, false, 0, 11)));
    EXPECT_NE (hauteurs (melodieEnTonalite (2, false, 0, 11)), hauteurs (melodieEnTonalite (2, false, 0, 12)));
}

// On a held note with no randomness, the period in the audio is the one the track states.
TEST (Voix, HauteurDuSonEgaleALaVerite)
{
    struct Cas
    {
        double midi, ecart, fs;
        Timbre timbre;
        Voyelle voyelle;
    };
    const Cas cas[] = {
        { 57, -40, 44100, Timbre::homme, Voyelle::a }, // A3 sung 40 cents flat
        { 40, 13, 48000, Timbre::homme, Voyelle::o }, // 83 Hz
        { 81, 25, 44100, Timbre::femme, Voyelle::i }, // 893 Hz
        { 69, -7, 96000, Timbre::femme, Voyelle::e },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("midi " + std::to_string (c.midi) + " fs " + std::to_string (c.fs));
        Partition p = partitionPure();
        p.timbre = c.timbre;
        p.notes.push_back (noteTenue (0.1, 1.4, c.midi, c.ecart, c.voyelle));
        const Rendu r = synthetiser (p, c.fs, 3);

        // Equal temperament from A4 = 440 Hz, offset included: note 57 at -40 cents is 12.4
        // semitones below A4, hence 214.97 Hz.
        const double attendu = 440.0 * std::pow (2.0, (c.midi + c.ecart / 100.0 - 69.0) / 12.0);
        // The note lasts from 0.1 to 1.5 s; staying between 0.3 and 1.3 s keeps its attack and
        // release out of the check.
        for (double t = 0.3; t < 1.3; t += 0.01)
        {
            const PointHauteur v = r.verite (t);
            ASSERT_TRUE (v.voise);
            ASSERT_NEAR (v.f0, attendu, attendu * 1e-9);
        }
        // The window starts at 0.3 s and is matched up to 0.9 s later. With its 2048 samples it
        // ends near 1.25 s at 44100 Hz, still inside the note.
        const double periode = periodeFine (r.echantillons, echantillon (r, 0.3), 2048, c.fs, echantillon (r, 0.9));
        // A tenth of a cent is about 0.012 sample on a period of 205 samples, which is why the
        // period is measured over many cycles.
        EXPECT_NEAR (cents (c.fs / periode, attendu), 0.0, 0.1);
    }
}

// On a sung melody (jitter, drift, vibrato, portamento), the track follows the audio note by
// note, and the offset asked for is what is sung.
TEST (Voix, LaPisteSuitLaMelodieChantee)
{
    // Same key, tune seed and synthesis seed: only the offset differs, +30 against -40 cents.
    const Partition haute = melodieEnTonalite (9, true, 30, 3), basse = melodieEnTonalite (9, true, -40, 3);
    const Rendu haut = synthetiser (haute, 44100, 8), bas = synthetiser (basse, 44100, 8);
    ASSERT_EQ (haute.notes.size(), basse.notes.size());

    // The 10 ms track is the per-sample truth at its instants.
    for (size_t k = 0; k < haut.piste.size(); ++k)
    {
        const PointHauteur& p = haut.piste[k];
        ASSERT_NEAR (p.t, 0.01 * double (k), 1e-9);
        // The last track point can round to one past the last sample, hence the clamp.
        const size_t i = std::min (echantillon (haut, p.t), haut.f0Instantane.size() - 1);
        ASSERT_EQ (p.f0, haut.f0Instantane[i]) << "t " << p.t;
        ASSERT_EQ (p.voise, haut.voiseInstantane[i] != 0) << "t " << p.t;
    }

    for (size_t i = 0; i < haute.notes.size(); ++i)
    {
        const Note& n = haute.notes[i];
        SCOPED_TRACE ("note " + std::to_string (i));
        const double milieu = n.debut + 0.5 * n.duree;
        // A window of 40 ms at the centre of the note stays clear of the transitions at both ends,
        // and is short enough for the pitch to move little within it.
        const double t0 = milieu - 0.02, t1 = milieu + 0.02;

        const PointHauteur v = haut.veriteFenetre (t0, t1);
        ASSERT_TRUE (v.voise);
        const double periode = periodeGrossiere (haut.echantillons, echantillon (haut, t0), echantillon (haut, t1) - echantillon (haut, t0), 44100);
        ASSERT_GT (periode, 0);
        EXPECT_NEAR (cents (44100 / periode, v.f0), 0.0, 10.0);

        // Without vibrato, the sung pitch stays within jitter and drift of the written note + 30 c.
        if (n.vibratoCents == 0)
        {
            // The written note excludes the offset, so the 30 cents requested appear here as the
            // difference.
            EXPECT_NEAR (cents (v.f0, hzDepuisMidi (n.midi)), 30.0, 12.0);
        }

        // Same tune and seed, 70 cents apart over the note's middle (jitter draws fall apart).
        const PointHauteur w = bas.veriteFenetre (n.debut + 0.2 * n.duree, n.debut + 0.8 * n.duree);
        // Both windows cover the middle 60 % of the note, leaving out the glide in and the
        // release. The expected gap is 30 - (-40) = 70 cents.
        const PointHauteur u = haut.veriteFenetre (n.debut + 0.2 * n.duree, n.debut + 0.8 * n.duree);
        EXPECT_NEAR (cents (u.f0, w.f0), 70.0, 4.0);
    }
}

// Power is summed away from the harmonics, where aliases would show. At 937 Hz and 44100 Hz,
// harmonic 24 (22488 Hz) would fold back to 21612 Hz, 61 Hz from harmonic 23 and so about 23 bins
// away: well outside the band excluded around each harmonic.
TEST (Voix, AucunRepliementNiEnergieAuDelaDeLaBandeUtile)
{
    // Held high notes whose aliases would fall between the harmonics.
    struct Cas
    {
        double f0, fs;
    };
    for (const Cas c : { Cas { 937, 44100 }, Cas { 911, 48000 }, Cas { 650, 44100 } })
    {
        SCOPED_TRACE ("f0 " + std::to_string (c.f0) + " fs " + std::to_string (c.fs));
        Partition p = partitionPure();
        p.notes.push_back (noteTenue (0.05, 1.0, midiDepuisHz (c.f0), 0, Voyelle::a));
        const Rendu r = synthetiser (p, c.fs, 1);
        const size_t n = 16384;
        const auto s = spectre (r.echantillons, echantillon (r, 0.3), n);
        double total = 0, horsHarmoniques = 0, hautes = 0;
        for (size_t k = 1; k < s.size(); ++k)
        {
            const double f = double (k) * c.fs / double (n);
            // Distance to the nearest multiple of f0, in bins. The window's main lobe reaches 4
            // bins each side, so beyond 6 a pure harmonic leaves only sidelobes.
            const double distance = std::fabs (f - c.f0 * std::round (f / c.f0)) * double (n) / c.fs; // bins
            total += s[k];
            if (distance > 6)
                horsHarmoniques += s[k];
            // The useful band ends at 0.45 of the sample rate, 19845 Hz at 44100 Hz.
            if (f > 0.45 * c.fs)
                hautes += s[k];
        }
        EXPECT_LT (horsHarmoniques / total, 1e-6);
        EXPECT_LT (hautes / total, 1e-7);
    }

    // The whole high preset, breath noise included, around its highest note.
    const Rendu aigu = prereglage ("aigu", 44100);
    double fMax = 0, tMax = 0;
    for (const auto& pt : aigu.piste)
        if (pt.voise && pt.f0 > fMax)
        {
            fMax = pt.f0;
            tMax = pt.t;
        }
    ASSERT_GT (fMax, 850);
    const size_t n = 8192;
    // The window is centred on the highest point of the track, which must therefore lie at least
    // 4096 samples from both ends of the render. Only the top band is checked, because breath
    // noise legitimately fills the gaps between harmonics.
    const auto s = spectre (aigu.echantillons, echantillon (aigu, tMax) - n / 2, n);
    double total = 0, hautes = 0;
    for (size_t k = 1; k < s.size(); ++k)
    {
        total += s[k];
        if (double (k) * 44100 / double (n) > 0.45 * 44100)
            hautes += s[k];
    }
    EXPECT_LT (hautes / total, 1e-6);
}

// The three voicing states of the truth match what is heard.
TEST (Voix, VoisementSuitLEnveloppeDesNotes)
{
    Partition p = partitionPure();
    Note n = noteTenue (1.0, 1.0, 64, 0, Voyelle::a);
    n.attaque = 0.08;
    n.relache = 0.1;
    p.notes.push_back (n);
    // The note ends at 2.0 s; the longer duration leaves a tail in which silence can be checked.
    p.duree = 2.5;
    const Rendu r = synthetiser (p, 44100, 1);

    // Three states are told apart: no pitch outside the note, a pitch marked unvoiced where the
    // envelope is weak, and a pitch marked voiced. The instants sit on either side of these
    // limits, such as 20 and 60 ms into an attack of 80 ms.
    EXPECT_EQ (r.verite (0.99).f0, 0.0);
    EXPECT_GT (r.verite (1.02).f0, 0.0);
    EXPECT_FALSE (r.verite (1.02).voise); // soft start of the attack
    EXPECT_TRUE (r.verite (1.06).voise);
    EXPECT_TRUE (r.verite (1.5).voise);
    EXPECT_GT (r.verite (1.97).f0, 0.0);
    EXPECT_FALSE (r.verite (1.97).voise); // end of the release
    EXPECT_EQ (r.verite (2.01).f0, 0.0);

    const double soutenu = rms (r.echantillons, echantillon (r, 1.3), echantillon (r, 1.7));
    ASSERT_GT (soutenu, 0.05);
    const size_t pas = echantillon (r, 0.005);
    for (size_t a = 0; a + pas <= r.echantillons.size(); a += pas)
    {
        const double t0 = double (a) / r.fs, t1 = double (a + pas) / r.fs;
        const PointHauteur v = r.veriteFenetre (t0, t1);
        const double niveau = rms (r.echantillons, a, a + pas);
        // The implication runs one way: a voiced window must be loud, but an unvoiced one may
        // still hold some sound at the edges of the note.
        if (v.voise)
        {
            EXPECT_GT (niveau, 0.35 * soutenu) << "t " << t0;
        }
        if (t1 < 1.0)
        {
            // Exactly zero is expected, since nothing precedes the note and the score has no
            // aspiration.
            EXPECT_EQ (niveau, 0.0) << "t " << t0;
        }
        // The sound gets 30 ms after the end of the note to die away.
        if (t0 > 2.03)
        {
            EXPECT_LT (niveau, 1e-3 * soutenu) << "t " << t0;
        }
    }

    // Tied notes: voiced straight through, pitch gliding without a jump.
    Partition lie = partitionPure();
    lie.notes.push_back (noteTenue (0.2, 0.6, 64, 0, Voyelle::a));
    // Starts at 0.8 s, exactly where the first note ends, which makes the two tied.
    lie.notes.push_back (noteTenue (0.8, 0.6, 67, -20, Voyelle::o));
    lie.notes.back().portamento = 0.08;
    const Rendu rl = synthetiser (lie, 44100, 1);
    double sautMax = 0;
    for (size_t k = echantillon (rl, 0.3); k < echantillon (rl, 1.3); ++k)
    {
        ASSERT_TRUE (rl.voiseInstantane[k]) << "t " << double (k) / rl.fs;
        sautMax = std::max (sautMax, std::fabs (midiDepuisHz (rl.f0Instantane[k]) - midiDepuisHz (rl.f0Instantane[k - 1])));
    }
    // In semitones per sample. The glide covers 2.8 semitones in 3528 samples, 0.0008 on average,
    // so the limit admits a curve about 2.5 times steeper at its middle but no step.
    EXPECT_LT (sautMax, 0.002);
    EXPECT_NEAR (midiDepuisHz (rl.verite (0.79).f0), 64.0, 1e-9);
    // Halfway through the 80 ms glide, the pitch is midway between 64 and 66.8, the second note
    // with its -20 cents.
    EXPECT_NEAR (midiDepuisHz (rl.verite (0.84).f0), 65.4, 0.5);
    EXPECT_NEAR (midiDepuisHz (rl.verite (0.9).f0), 66.8, 1e-9);
}

TEST (Voix, BruitsSansVoisementEtDeCouleursDistinctes)
{
    const Rendu b = prereglage ("bruit", 44100);
    ASSERT_FALSE (b.echantillons.empty());
    for (const auto& pt : b.piste)
    {
        EXPECT_FALSE (pt.voise) << pt.t;
        EXPECT_EQ (pt.f0, 0.0) << pt.t;
    }
    EXPECT_TRUE (std::all_of (b.f0Instantane.begin(), b.f0Instantane.end(), [] (double f) { return f == 0.0; }));
    EXPECT_GT (rms (b.echantillons, 0, b.echantillons.size()), 0.01);

    // One event at a time: "s" is high, "ch" mid-high, a breath broadband, silence silent.
    struct Cas
    {
        Bruit bruit;
        // Bounds on the centroid, in Hz, and on the share of power below 1 kHz.
        double centroideMin, centroideMax, partSous1kMin, partSous1kMax;
    };
    const Cas cas[] = {
        { Bruit::s, 6000, 10000, 0.0, 0.001 },
        { Bruit::ch, 3000, 5000, 0.0, 0.01 },
        { Bruit::souffle, 1500, 3300, 0.1, 0.6 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (int (c.bruit));
        Partition p;
        p.bruits.push_back ({ 0.1, 0.5, c.bruit, 1.0 });
        const Rendu r = synthetiser (p, 44100, 4);
        // The event lasts from 0.1 to 0.6 s and the 16384 samples run from 0.15 to about 0.52 s,
        // so neither edge enters the spectrum.
        const auto s = spectre (r.echantillons, echantillon (r, 0.15), 16384);
        double total = 0, pondere = 0, sous1k = 0;
        for (size_t k = 1; k < s.size(); ++k)
        {
            const double f = double (k) * 44100 / 16384;
            total += s[k];
            // Frequencies weighted by power; divided by the total, this gives the centroid.
            pondere += s[k] * f;
            if (f < 1000)
                sous1k += s[k];
        }
        EXPECT_GT (pondere / total, c.centroideMin);
        EXPECT_LT (pondere / total, c.centroideMax);
        EXPECT_GE (sous1k / total, c.partSous1kMin);
        EXPECT_LE (sous1k / total, c.partSous1kMax);
        EXPECT_TRUE (std::all_of (r.f0Instantane.begin(), r.f0Instantane.end(), [] (double f) { return f == 0.0; }));
    }
    Partition silence;
    silence.bruits.push_back ({ 0.1, 0.5, Bruit::silence, 1.0 });
    const Rendu rs = synthetiser (silence, 44100, 4);
    // Even a silent event takes up time: the render lasts 0.8 s, 0.2 s beyond the end of the
    // event.
    EXPECT_EQ (rs.echantillons.size(), size_t (0.8 * 44100));
    EXPECT_TRUE (std::all_of (rs.echantillons.begin(), rs.echantillons.end(), [] (float x) { return x == 0.0f; }));
}

TEST (Voix, PrereglagesConformesALeurDescription)
{
    struct Cas
    {
        const char* nom;
        // Durations in seconds, pitches in Hz. A maximum pitch of zero marks a preset that must
        // have no voiced point.
        double dureeMin, dureeMax, f0Min, f0Max;
    };
    const Cas cas[] = {
        { "tenue-fausse", 2.3, 3.0, 213.0, 217.0 }, // A3 - 40 c = 215.0 Hz
        { "vibrato", 2.5, 4.0, 425.0, 455.5 }, // A4 +-50 c, with jitter and drift
        { "melodie", 7.5, 9.5, 320.0, 680.0 },
        { "grave", 3.0, 6.0, 78.0, 162.0 },
        { "aigu", 3.0, 6.0, 395.0, 905.0 },
        { "bruit", 2.0, 5.0, 0.0, 0.0 },
        { "glissando", 3.0, 7.0, 69.0, 1003.0 },
    };
    // Together with the lookup of each name below, the equal count makes a newly added preset fail
    // here until it has a row in the table.
    ASSERT_EQ (prereglages().size(), std::size (cas));
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        ASSERT_NE (std::find (prereglages().begin(), prereglages().end(), c.nom), prereglages().end());
        const Rendu r = prereglage (c.nom, 44100);
        EXPECT_GE (r.duree(), c.dureeMin);
        EXPECT_LE (r.duree(), c.dureeMax);
        ASSERT_FALSE (r.piste.empty());
        // The track must reach the end to within one step of 10 ms, plus a small margin for
        // rounding.
        EXPECT_GE (r.piste.back().t, r.duree() - 0.0101);

        double fMin = 1e9, fMax = 0, crete = 0;
        size_t voises = 0;
        for (const auto& pt : r.piste)
            if (pt.voise)
            {
                fMin = std::min (fMin, pt.f0);
                fMax = std::max (fMax, pt.f0);
                ++voises;
            }
        for (float x : r.echantillons)
            crete = std::max (crete, double (std::fabs (x)));
        if (c.f0Max == 0)
        {
            EXPECT_EQ (voises, 0u);
        }
        else
        {
            EXPECT_GE (fMin, c.f0Min);
            EXPECT_LE (fMax, c.f0Max);
            EXPECT_NEAR (crete, 0.5, 0.01); // -6 dBFS
            EXPECT_GT (r.piste.size() - voises, 10u); // silence around the voice
        }
    }

    // The extremes are really reached.
    const Rendu g = prereglage ("glissando", 44100);
    double fMin = 1e9, fMax = 0;
    for (const auto& pt : g.piste)
        if (pt.voise)
        {
            fMin = std::min (fMin, pt.f0);
            fMax = std::max (fMax, pt.f0);
        }
    EXPECT_LT (fMin, 75.0);
    EXPECT_GT (fMax, 990.0);

    // The vibrato has the stated rate and depth: count the swings across the centre pitch,
    // on a truth averaged over 20 ms so that jitter does not add crossings.
    const Rendu v = prereglage ("vibrato", 44100);
    int passages = 0, signe = 0;
    double ecartMax = 0;
    const double debut = 1.0, fin = 2.6;
    for (double t = debut; t < fin; t += 0.002)
    {
        const double e = cents (v.veriteFenetre (t - 0.01, t + 0.01).f0, 440.0);
        ecartMax = std::max (ecartMax, std::fabs (e));
        // Swings within 10 cents of the centre are ignored and the last clear side is remembered,
        // so hovering around the centre does not count as several crossings.
        if (std::fabs (e) > 10)
        {
            if (signe != 0 && (e > 0) != (signe > 0))
                ++passages;
            signe = e > 0 ? 1 : -1;
        }
    }
    // Each cycle crosses the centre twice: at 5.5 Hz, 1.6 s holds about 17.6 crossings, so 17 or
    // 18 pass.
    EXPECT_NEAR (passages / (2 * (fin - debut)), 5.5, 0.4);
    EXPECT_NEAR (ecartMax, 50.0, 8.0);

    // Notes of the melody are off pitch by various amounts, and there is something unvoiced.
    Partition m;
    ASSERT_TRUE (partitionPrereglage ("melodie", m));
    std::set<double> ecarts;
    for (const auto& n : m.notes)
        ecarts.insert (n.ecartCents);
    EXPECT_GE (ecarts.size(), 5u);
    std::set<int> bruits;
    for (const auto& e : m.bruits)
        bruits.insert (int (e.bruit));
    EXPECT_EQ (bruits.size(), 4u);

    // An unknown name is not fatal: the render comes back empty, and the score lookup returns
    // false.
    EXPECT_TRUE (prereglage ("inconnu", 44100).echantillons.empty());
    EXPECT_FALSE (partitionPrereglage ("inconnu", m));
}

TEST (Voix, MelodiesEnToutesTonalites)
{
    // Semitones above the tonic; the minor scale is the natural one.
    const int majeure[7] = { 0, 2, 4, 5, 7, 9, 11 }, mineure[7] = { 0, 2, 3, 5, 7, 8, 10 };
    struct Cas
    {
        int tonique;
        bool mineur;
        Timbre timbre;
    };
    const Cas cas[] = {
        { 0, false, Timbre::femme },
        { 9, true, Timbre::femme },
        { 7, false, Timbre::homme },
        { 4, true, Timbre::femme },
        { 6, false, Timbre::femme },
        { 10, true, Timbre::homme },
        { 2, false, Timbre::homme },
        { 1, true, Timbre::femme },
    };
    for (const auto& c : cas)
        for (uint32_t graine : { 1u, 2u, 3u })
        {
            SCOPED_TRACE ("tonique " + std::to_string (c.tonique) + (c.mineur ? " mineur" : " majeur") + " graine " + std::to_string (graine));
            const Partition p = melodieEnTonalite (c.tonique, c.mineur, -40, graine, c.timbre);
            // Same seed with another offset: the tune must be identical in pitch and timing, with
            // only the cents changed.
            const Partition q = melodieEnTonalite (c.tonique, c.mineur, 30, graine, c.timbre);
            ASSERT_GE (p.notes.size(), 12u);
            ASSERT_EQ (p.notes.size(), q.notes.size());
            const int* gamme = c.mineur ? mineure : majeure;
            // The range for homme is the one for femme an octave lower.
            const double bas = c.timbre == Timbre::femme ? 55 : 43, haut = c.timbre == Timbre::femme ? 83 : 71;
            for (size_t i = 0; i < p.notes.size(); ++i)
            {
                const Note& n = p.notes[i];
                // Degree above the tonic, folded into 0 to 11 even if the difference were
                // negative. Note 60 with tonic 9 gives 51 % 12 = 3, which belongs to the minor
                // scale.
                const int classe = ((int (n.midi) - c.tonique) % 12 + 12) % 12;
                EXPECT_NE (std::find (gamme, gamme + 7, classe), gamme + 7) << "note " << n.midi;
                EXPECT_GE (n.midi, bas);
                EXPECT_LE (n.midi, haut);
                EXPECT_EQ (n.ecartCents, -40);
                EXPECT_EQ (q.notes[i].ecartCents, 30);
                EXPECT_EQ (q.notes[i].midi, n.midi);
                EXPECT_EQ (q.notes[i].debut, n.debut);
            }
            // The tune starts and ends on the tonic, in whichever octave. A remainder of zero does
            // not depend on the sign, so no folding is needed.
            EXPECT_EQ ((int (p.notes.front().midi) - c.tonique) % 12, 0);
            EXPECT_EQ ((int (p.notes.back().midi) - c.tonique) % 12, 0);
            const double fin = p.notes.back().debut + p.notes.back().duree;
            EXPECT_GT (fin, 7.0);
            EXPECT_LT (fin, 11.0);
            EXPECT_FALSE (p.bruits.empty());
        }
}
