// Correction quality of the engine, measured on synthetic voices with exact pitch truth and on
// real recordings: output pitch accuracy, time to reach the note, formant preservation,
// transparency, unvoiced pass-through, level stability, breaths, voicing onsets and coverage.
// Prints figures only; asserts nothing.
#include "engine/Detecteur.h"
#include "engine/Hauteur.h"
#include "engine/Loi.h"
#include "engine/Moteur.h"
#include "engine/Reglages.h"
#include "voix/Fft.h"
#include "voix/Fondus.h"
#include "voix/Voix.h"
#include "voix/Wav.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// Measures a pitch-correction engine by rendering voices, running them through it and reading the
// result back with a detector that shares no state with it. Synthetic voices come with their exact
// sung pitch, so a frame of output can be held against the note meant at the same moment;
// recordings are held against the nearest semitone or against a detector run on the input. Output
// sample i + L answers input sample i, so comparisons first take the latency L off. The usual path
// is score, render, passer, analyser, then a figure reduced by centile and printed. The two shared
// lists of test voices are built once in main and passed to the sections that need them.
constexpr double pi = 3.14159265358979323846;
// One bit per pitch class, bit 0 being C. 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set, which are C,
// D, E, F, G, A and B. The same mask must go to the engine settings and to tenues, or the measured
// target and the engine's target part ways.
constexpr unsigned masqueDoMajeur = 0xAB5;
constexpr unsigned masqueChromatique = 0xFFF;
// Retune times in milliseconds, as sautDe and the printed law use them: an immediate correction, a
// quick one and a slow one.
const double vitesses[3] = { 0.0, 20.0, 100.0 };

// ---------------------------------------------------------------------------------------------
// Running the engine and measuring pitch

Reglages reglagesDe (unsigned masque, double vitesse, double transpose = 0.0, bool preserver = true,
                     double formant = 0.0)
{
    Reglages r;
    // Nothing is lost in the narrowing, since the masks use the low 12 bits at most.
    r.notes = (uint16_t) masque;
    r.vitesse = (float) vitesse;
    // With Humanize and Vibrato at zero a held note has one fixed target, so a deviation can be
    // read directly as an error. reglagesOctaves raises them afterwards for its own variant.
    r.humanize = 0.0f;
    r.vibrato = 0.0f;
    r.formant = (float) formant;
    r.preserver = preserver;
    r.transpose = (float) transpose;
    r.mix = 100.0f;
    r.sortie = 0.0f;
    return r;
}

// What one run of the engine leaves behind. The three float vectors are as long as the input and
// indexed by output sample, so input instant i is found at i + L. sourcesVoisees is already in
// input time and must not be shifted.
struct Passage
{
    std::vector<float> sortie;
    std::vector<float> entreePubliee; // engine's detected pitch per output sample
    std::vector<float> produite; // engine's produced pitch per output sample (0 unvoiced)
    std::vector<double> sourcesVoisees; // input times read at the centre of each voiced grain, if asked
    // Latency in samples, as the engine reports it once prepared for this sampling rate. It
    // changes with the rate, so take it from the run being measured.
    int L = 0;
};

// Mono, 512-sample chunks, as a host would drive it. `suivreGrains` shortens the chunks to 64
// samples (no grain lives shorter) and records every voiced grain once.
Passage passer (const std::vector<float>& x, double fs, const Reglages& r, bool suivreGrains = false)
{
    // Grains can be inspected only between two calls to traiter, hence the short chunks when they
    // are followed.
    const size_t morceau = suivreGrains ? 64 : 512;
    Moteur m;
    m.preparer (fs, 1);
    Passage p;
    p.L = m.latence();
    // The engine writes over its channel buffers, so it is given a copy and x stays intact for
    // comparison. The output is no longer than the input: what would answer the last L input
    // samples never comes out, and the comparisons have to stop L samples early.
    p.sortie = x;
    p.entreePubliee.assign (x.size(), 0.0f);
    p.produite.assign (x.size(), 0.0f);
    // Scratch space for the target note, which is overwritten by each chunk and not kept. It must
    // hold at least one full chunk of 512 samples.
    std::vector<float> nc (512);
    std::vector<double> centres;
    for (size_t debut = 0; debut < x.size(); debut += morceau)
    {
        // The last chunk is whatever remains. A signal of 1100 samples is fed as 512, 512 and 76.
        const int n = (int) std::min<size_t> (morceau, x.size() - debut);
        float* canaux[2] = { p.sortie.data() + debut, nullptr };
        SortiesMoteur s;
        // These pointers move with the chunk, so the per-sample figures land at their absolute
        // position in the signal.
        s.hauteurEntree = p.entreePubliee.data() + debut;
        s.hauteurSortie = p.produite.data() + debut;
        s.noteCible = nc.data();
        m.traiter (canaux, 1, n, r, s);
        for (int g = 0; suivreGrains && g < Moteur::nbGrains; ++g)
        {
            const Grain& gr = m.grain (g);
            // A grain that outlives a 64-sample chunk is met again at the next look. Its centre
            // serves as its identity, so a centre already in the list is not recorded twice. The
            // comparison is exact because the value is copied from the grain and never recomputed
            // here.
            if (gr.actif && gr.voise && std::find (centres.begin(), centres.end(), gr.centre) == centres.end())
            {
                centres.push_back (gr.centre);
                p.sourcesVoisees.push_back (gr.source);
            }
        }
    }
    return p;
}

// One analysis of a detector. It carries two times with different uses: t says which instant the
// pitch belongs to, for comparison with the truth, while fin says when the answer became
// available, for measuring detection delay. midi is 0 when the frame is unvoiced.
struct Trame
{
    double t = 0.0; // sample time the analysis describes
    long fin = 0; // the sample that completed it
    long fenetre = 0; // samples it spans
    bool voise = false;
    double midi = 0.0;
};

// A fresh detector over a signal. Each analysis is stamped at the centre of the span its final
// period comes from: the full-rate refinement window (the newest max(5 ms, 2 periods) samples)
// plus one period, so that input and output frames line up in time with the truth.
std::vector<Trame> analyser (const std::vector<float>& x, double fs)
{
    // A new detector for each call, so nothing learnt from one signal carries over to the next and
    // the input and output readings stay independent.
    Detecteur d;
    d.preparer (fs);
    std::vector<Trame> trames;
    // Capacity for one analysis per 80 samples or so; a denser detector merely makes the vector
    // grow.
    trames.reserve (x.size() / 80 + 16);
    for (size_t i = 0; i < x.size(); ++i)
        if (d.pousser (x[i]))
        {
            Trame tr;
            const double P = d.periode();
            // The test on P guards the division and the logarithm that follow.
            tr.voise = d.estVoise() && P > 0.0;
            tr.midi = tr.voise ? midiDepuisHz (fs / P) : 0.0;
            // With fs = 44100 and P = 200, the window is max(220.5, 400) = 400 samples. The stamp
            // is then 0.5 x (400 + 200) = 300 samples before the sample that completed the
            // analysis.
            const double N = std::max (64.0, std::round (std::max (0.005 * fs, 2.0 * P)));
            // An unvoiced frame has no period to size its span, so it is stamped at the middle of
            // the whole analysis window, converted from decimated to full-rate samples.
            tr.t = (double) i - 0.5 * (tr.voise ? N + P : (double) d.fenetre() * d.decimation());
            tr.fin = (long) i;
            tr.fenetre = (long) d.fenetre() * d.decimation();
            trames.push_back (tr);
        }
    return trames;
}

double centile (std::vector<double> v, double q)
{
    // Quantile with linear interpolation between neighbours; q = 1 gives the largest value. For
    // {1, 2, 4} and q = 0.95 the position is 1.9, so the result is 2 + (4 - 2) x 0.9 = 3.8. An
    // empty list gives NaN, which shows up as such in the tables instead of passing for a perfect
    // zero. The vector is taken by value because it gets sorted.
    if (v.empty())
        return NAN;
    std::sort (v.begin(), v.end());
    const double pos = q * (double) (v.size() - 1);
    const size_t i = (size_t) pos;
    const double f = pos - (double) i;
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * f : v[i];
}

// ---------------------------------------------------------------------------------------------
// Held parts of the notes of a score

struct Tenue
{
    // The window in which a note is judged, in input time. attaque keeps the raw onset, without
    // the skip, because the time to reach the note is counted from there.
    double debut = 0.0, fin = 0.0; // seconds, the sustained part after the skip
    double attaque = 0.0; // note onset, seconds
    double ecartCents = 0.0;
    int note = -1; // intended note: allowed note nearest to the true sung pitch
};

// Seconds to leave out after an onset: 0.06 at speeds 0 and 20, 0.3 at speed 100. By the law
// printed in section 2 the offset decays with a time constant of a third of the speed, so three
// times the speed is nine time constants and a 40 cent offset has shrunk to about 0.005 cent.
double sautDe (double vitesse) { return std::max (3.0 * vitesse, 60.0) * 0.001; }

std::vector<Tenue> tenues (const voix::Partition& p, const voix::Rendu& rendu, unsigned masque, double saut)
{
    // Sorted on a copy, since the neighbour tests below need the notes in order of onset and the
    // score is not required to list them so.
    auto notes = p.notes;
    std::stable_sort (notes.begin(), notes.end(), [] (const voix::Note& a, const voix::Note& b) { return a.debut < b.debut; });
    std::vector<Tenue> res;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        double fin = n.debut + n.duree;
        bool lieApres = false;
        if (i + 1 < notes.size())
        {
            // When two notes overlap, the earlier one ends where the next begins, so a moment
            // belongs to one held part only.
            fin = std::min (fin, notes[i + 1].debut);
            // A gap of 2 ms or less counts as legato. Such a note runs into the next without a
            // release, so no release is taken off its end further down.
            lieApres = notes[i + 1].debut - fin <= 0.002;
        }
        // A legato note starts where its portamento ends: the retune time cannot run before the
        // singer has arrived.
        const bool lieAvant = i > 0 && n.debut - std::min (notes[i - 1].debut + notes[i - 1].duree, n.debut) <= 0.002;
        Tenue t;
        t.attaque = n.debut;
        t.debut = n.debut + (lieAvant ? n.portamento : 0.0) + saut;
        // The release is skipped, and 20 ms more so that the analysis windows stay inside the note.
        t.fin = fin - (lieApres ? 0.0 : n.relache) - 0.02;
        t.ecartCents = n.ecartCents;
        // A note too short for the skip and the release yields no entry, and neither does one
        // without a sung pitch below. The result can therefore be shorter than the score: match
        // entries by their fields and not by their index.
        if (t.fin <= t.debut)
            continue;
        const auto v = rendu.veriteFenetre (t.debut, t.fin);
        if (v.f0 <= 0.0)
            continue;
        // The target comes from the pitch really sung, because that is what the engine hears. Note
        // 60 sung 40 cents flat is 59.6, whose nearest allowed note is 60 again; an offset past
        // the midpoint between two allowed notes would change the target.
        t.note = noteProche (midiDepuisHz (v.f0), masque);
        res.push_back (t);
    }
    return res;
}

// Signed deviation in cents of every output frame on the held parts (input time = output time - L).
struct Ecarts
{
    // Absolute values, so the percentiles speak of distance and not of direction. Unvoiced output
    // frames add nothing here.
    std::vector<double> cents; // |output - intended| of voiced output frames
    int trames = 0; // held frames where the input is truly voiced
    int voisees = 0; // of those, voiced at the output
};

void mesurerEcarts (const std::vector<Trame>& sortie, const voix::Rendu& rendu, const std::vector<Tenue>& ts,
                    int L, Ecarts& e)
{
    // Sorts output frames into the held parts. L is the latency of the signal the frames come
    // from: p.L for the engine's output, 0 when the input itself is measured. Counts are added to
    // e, so pass a fresh one for a new table row.
    const double fs = rendu.fs;
    for (const auto& tr : sortie)
    {
        const double tin = (tr.t - L) / fs;
        for (const auto& te : ts)
            if (tin >= te.debut && tin <= te.fin)
            {
                // A frame without truly sung input is left out altogether, so the engine is not
                // blamed for being silent where the singer is.
                if (! rendu.verite (tin).voise)
                    break;
                // Counted before the voicing test: an output that loses its voicing lowers the
                // voiced percentage and leaves the pitch figures untouched. Both columns must be
                // read together.
                ++e.trames;
                if (tr.voise)
                {
                    ++e.voisees;
                    // One MIDI unit is a semitone, or 100 cents, so an output at 60.03 against
                    // note 60 is 3 cents off.
                    e.cents.push_back (std::abs (tr.midi - te.note) * 100.0);
                }
                break;
            }
    }
}

void imprimerEcarts (const char* nom, double vitesse, const Ecarts& e)
{
    // The last column is a share of the voiced frames and not of the held ones; exactly 5 cents
    // still counts as inside.
    int dans5 = 0;
    for (double c : e.cents)
        dans5 += c <= 5.0 ? 1 : 0;
    std::printf ("  %-26s %6.0f %7d %8.1f %9.2f %9.2f %9.1f\n", nom, vitesse, e.trames,
                 e.trames > 0 ? 100.0 * e.voisees / e.trames : 0.0, centile (e.cents, 0.5), centile (e.cents, 0.95),
                 e.cents.empty() ? 0.0 : 100.0 * dans5 / (double) e.cents.size());
}

// ---------------------------------------------------------------------------------------------
// Scores

// Separate held notes of C major, each sung off pitch by a known amount, no vibrato. One vowel
// throughout: the synthesiser glides its formants to a new vowel over some 30 ms after an onset,
// which shifts the waveform's periodicity away from the glottal f0 for a while and would be
// charged to the engine.
voix::Partition partitionFausse (voix::Timbre timbre, double echelleEcarts = 1.0)
{
    voix::Partition p;
    p.timbre = timbre;
    // Voices other than the female one sing the same scale an octave lower.
    const int base = timbre == voix::Timbre::femme ? 0 : -12;
    const int notes[8] = { 60, 62, 64, 65, 67, 69, 71, 72 };
    // sectionAtteinte has its own copy of these four values and matches notes to them with an
    // exact comparison, so change both together. They stay under 50 cents, which keeps the written
    // note the nearest allowed one. With eight notes each offset falls on two of them: -40 goes to
    // the first and the fifth.
    const double ecarts[4] = { -40.0, 25.0, -15.0, 35.0 };
    double t = 0.2;
    for (int i = 0; i < 8; ++i)
    {
        voix::Note n;
        n.debut = t;
        n.duree = 0.9;
        n.midi = notes[i] + base;
        n.ecartCents = ecarts[i % 4] * echelleEcarts;
        n.voyelle = timbre == voix::Timbre::femme ? voix::Voyelle::a : voix::Voyelle::o;
        p.notes.push_back (n);
        // The 0.25 s of rest keeps the notes from counting as legato and is longer than the 50 ms
        // of rest that sectionAttaques asks for before an onset.
        t += 0.9 + 0.25;
    }
    p.duree = t + 0.1;
    return p;
}

// One held note per vowel, in tune, for the formant measure.
voix::Partition partitionVoyelles (voix::Timbre timbre)
{
    // The notes carry no offset, so with Transpose at 0 the engine has next to nothing to correct
    // and that row gives the floor of the formant measure. The rests of 0.15 s keep the vowels
    // apart, so an analysis frame taken inside a held part sees one vowel.
    voix::Partition p;
    p.timbre = timbre;
    const voix::Voyelle v[5] = { voix::Voyelle::a, voix::Voyelle::e, voix::Voyelle::i, voix::Voyelle::o, voix::Voyelle::u };
    double t = 0.2;
    for (int i = 0; i < 5; ++i)
    {
        voix::Note n;
        n.debut = t;
        n.duree = 0.7;
        n.midi = timbre == voix::Timbre::femme ? 57 : 48;
        n.voyelle = v[i];
        p.notes.push_back (n);
        t += 0.7 + 0.15;
    }
    p.duree = t + 0.1;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Spectral envelopes

// "True envelope" in dB: cepstral smoothing iterated on max(spectrum, envelope), so that the
// envelope rests on the harmonic peaks instead of averaging peaks and valleys. A plain cepstral
// envelope would move with the harmonic spacing, i.e. with the pitch the engine changes, and
// LPC locks onto harmonics at high pitch. The order fs / (2 f0max) keeps the lifter shorter
// than the shortest period in play, the same for the input and the output frame.
std::vector<double> enveloppe (const std::vector<float>& x, long centre, int N, int ordre)
{
    std::vector<std::complex<double>> a ((size_t) N);
    for (int i = 0; i < N; ++i)
    {
        const long j = centre - N / 2 + i;
        // Hann window sampled at half-integer points, which makes it symmetric around the middle
        // of the frame.
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / N);
        // A frame reaching past either end of the signal is completed with zeros, so the caller
        // may pass any centre.
        a[(size_t) i] = (j >= 0 && j < (long) x.size()) ? x[(size_t) j] * w : 0.0;
    }
    voix::fft (a, false);
    // The envelope starts far below any level, so the first pass smooths the spectrum itself.
    // Later passes replace the valleys with the previous envelope and let it climb towards the
    // peaks.
    std::vector<double> A ((size_t) N), V ((size_t) N, -1e300);
    // The small constant keeps the logarithm finite on an empty bin and sets a floor of -180 dB.
    for (int k = 0; k < N; ++k)
        A[(size_t) k] = 20.0 * std::log10 (std::abs (a[(size_t) k]) + 1e-9);
    std::vector<std::complex<double>> c ((size_t) N);
    for (int it = 0; it < 80; ++it)
    {
        for (int k = 0; k < N; ++k)
            c[(size_t) k] = std::max (A[(size_t) k], V[(size_t) k]);
        // Turns the log spectrum into a cepstrum. The transform and its inverse together must
        // restore the scale, because V is compared with A in dB just below.
        voix::fft (c, true);
        // Clears the fine structure and keeps both ends of the cepstrum, which mirror each other.
        // With N = 2048 and an order of 100, entries 0 to 100 and 1948 to 2047 survive. Clearing
        // one side alone would make the envelope complex, and taking its real part would then
        // distort it.
        for (int n = ordre + 1; n < N - ordre; ++n)
            c[(size_t) n] = 0.0;
        voix::fft (c, false);
        double ecartMax = 0.0;
        for (int k = 0; k < N; ++k)
        {
            V[(size_t) k] = c[(size_t) k].real();
            // The upper half mirrors the lower one, so checking up to N / 2 is enough.
            if (k <= N / 2)
                ecartMax = std::max (ecartMax, A[(size_t) k] - V[(size_t) k]);
        }
        // Done once no bin of the spectrum stands 1 dB or more above the envelope. The limit of 80
        // passes bounds the time when that point is not reached.
        if (ecartMax < 1.0)
            break;
    }
    V.resize ((size_t) N / 2 + 1);
    return V;
}

// RMS in dB of the difference of two envelopes over 100 Hz..5 kHz, after removing the mean
// difference (the grain gain law changes the level on purpose).
double distanceEnveloppes (const std::vector<double>& a, const std::vector<double>& b, int N, double fs)
{
    // For N = 2048 at 44.1 kHz these are bins 5 to 232. Both envelopes must come from the same N
    // and fs, otherwise equal bins would stand for different frequencies.
    const int k0 = (int) std::ceil (100.0 * N / fs), k1 = (int) std::floor (5000.0 * N / fs);
    double m = 0.0;
    for (int k = k0; k <= k1; ++k)
        m += b[(size_t) k] - a[(size_t) k];
    m /= (k1 - k0 + 1);
    double s = 0.0;
    for (int k = k0; k <= k1; ++k)
    {
        const double d = b[(size_t) k] - a[(size_t) k] - m;
        s += d * d;
    }
    return std::sqrt (s / (k1 - k0 + 1));
}

// ---------------------------------------------------------------------------------------------
// Levels and errors

double energie (const std::vector<float>& x, long debut, long fin)
{
    // A sum and not a mean, over the part of the range that lies inside the signal. Callers divide
    // by the nominal length, so a window hanging over the end reads quieter than it would if it
    // were complete.
    double s = 0.0;
    for (long i = std::max (0L, debut); i < std::min ((long) x.size(), fin); ++i)
        s += (double) x[(size_t) i] * x[(size_t) i];
    return s;
}

// Signal over error, dB: y against x delayed by `retard`, over input samples [debut, fin).
double rapportErreur (const std::vector<float>& x, const std::vector<float>& y, long retard, long debut, long fin)
{
    // retard must not be negative, since i + retard is checked against the end of y only. The loop
    // ends early when y runs out, which drops the last input samples that have no output.
    double sx = 0.0, se = 0.0;
    for (long i = std::max (0L, debut); i < fin && i + retard < (long) y.size(); ++i)
    {
        const double a = x[(size_t) i], d = (double) y[(size_t) (i + retard)] - a;
        sx += a * a;
        se += d * d;
    }
    // No difference at all means a bit-exact copy, or a range with nothing to compare; the ratio
    // is then given as infinite instead of dividing by zero.
    if (se <= 0.0)
        return INFINITY;
    return 10.0 * std::log10 (sx / se);
}

// The largest step between two neighbouring samples. A click from a badly joined grain raises it.
// It scales with the level, so the tables show it as a ratio to the same figure for the input.
double sautMax (const std::vector<float>& x)
{
    double m = 0.0;
    for (size_t i = 1; i < x.size(); ++i)
        m = std::max (m, (double) std::abs (x[i] - x[i - 1]));
    return m;
}

// How much the level wavers inside a held note, as a full range and as a spread. Both stay 0 when
// the note has room for fewer than two windows.
struct Ondulation
{
    double ecartMax = 0.0; // max - min of the 20 ms RMS, dB
    double ecartType = 0.0; // std of the 20 ms RMS, dB
};

Ondulation ondulation (const std::vector<float>& x, double fs, double debut, double fin, long decalage)
{
    // At 44.1 kHz the windows are 882 samples long and start every 441, so a short dip cannot hide
    // on the border between two of them.
    const long n = std::lround (0.02 * fs), pas = n / 2;
    std::vector<double> db;
    // The bounds are in input time and decalage is added on reading alone, so the input (0) and
    // the output (L) are cut into the same windows of the same note. The tiny constant turns pure
    // silence into -200 dB instead of minus infinity.
    for (long i = std::lround (debut * fs); i + n <= std::lround (fin * fs); i += pas)
        db.push_back (10.0 * std::log10 (energie (x, i + decalage, i + decalage + n) / n + 1e-20));
    Ondulation o;
    if (db.size() < 2)
        return o;
    const auto mm = std::minmax_element (db.begin(), db.end());
    o.ecartMax = *mm.second - *mm.first;
    double m = 0.0, s = 0.0;
    for (double v : db)
        m += v;
    m /= (double) db.size();
    for (double v : db)
        s += (v - m) * (v - m);
    o.ecartType = std::sqrt (s / (double) db.size());
    return o;
}

// ---------------------------------------------------------------------------------------------
// Onsets: how long after the note starts the output settles within 5 cents

struct Atteinte
{
    // The three times start as NaN, which means it did not happen within the note. Callers test
    // for that and leave such notes out of the medians instead of counting them as zero.
    double detecte = NAN; // fresh detector on the input first voiced, ms after onset
    double corrige = NAN; // engine's first voiced grain sounding, ms after onset
    double atteint = NAN; // output within 5 cents and staying there for 30 ms, ms after onset
};

Atteinte atteinte (const Tenue& te, double finNote, const std::vector<Trame>& entree, const std::vector<Trame>& sortie,
                   const Passage& p, double fs)
{
    Atteinte a;
    // t0 and t1 are in input samples. The frames of the input are compared with them as they are;
    // for what comes from the engine, L is added to the bounds or taken off the stamp.
    const double t0 = te.attaque * fs, t1 = finNote * fs;
    for (const auto& tr : entree)
        if (tr.t >= t0 && tr.t < t1 && tr.voise)
        {
            a.detecte = (tr.t - t0) / fs * 1000.0;
            break;
        }
    // The pitch published by the engine is indexed by output sample, so the search begins at the
    // onset plus L and L is taken off again in the result. The first positive value marks the
    // first voiced sound.
    for (long i = (long) t0 + p.L; i < (long) t1 + p.L && i < (long) p.entreePubliee.size(); ++i)
        if (p.entreePubliee[(size_t) i] > 0.0f)
        {
            a.corrige = (i - p.L - t0) / fs * 1000.0;
            break;
        }
    const double tenir = 0.03 * fs;
    // Each frame is tried as the moment of arrival, and it qualifies if the frames of the next 30
    // ms are all voiced and within 5 cents. With readings of 12, 6, 4, 3 and 2 cents the third
    // frame is the first that can qualify. A brief crossing of the target on the way does not
    // count.
    for (size_t k = 0; k < sortie.size(); ++k)
    {
        const double tin = sortie[k].t - p.L;
        if (tin < t0)
            continue;
        if (tin > t1)
            break;
        bool ok = true;
        // Near the end of the note the 30 ms are cut at t1, since what follows belongs to the
        // release and would spoil a note that did arrive.
        for (size_t j = k; j < sortie.size() && sortie[j].t - p.L <= std::min (tin + tenir, t1); ++j)
            if (! sortie[j].voise || std::abs (sortie[j].midi - te.note) * 100.0 > 5.0)
            {
                ok = false;
                break;
            }
        if (ok)
        {
            a.atteint = (tin - t0) / fs * 1000.0;
            break;
        }
    }
    return a;
}

// ---------------------------------------------------------------------------------------------

struct Essai
{
    // A plain pointer that is not copied. The names given in this program are string literals,
    // which live as long as it does.
    const char* nom;
    voix::Partition partition;
    voix::Rendu rendu;
};

void sectionPrecision (std::vector<Essai>& essais, std::vector<Essai>& prereglages, double fs)
{
    std::printf ("\n1. Output pitch accuracy on held notes (fresh detector on the output vs intended note)\n");
    std::printf ("   Skip max(3 x retune, 60 ms) after each onset and the release; Humanize 0, Vibrato 0.\n");
    std::printf ("   Partitions: 8 separate notes of C major sung -40/+25/-15/+35 cents, mask C major.\n");
    std::printf ("   Presets: chromatic mask (their notes are not all in one scale).\n\n");
    std::printf ("  %-26s %6s %7s %8s %9s %9s %9s\n", "signal", "speed", "frames", "voiced%", "median c", "p95 c", "<=5c %");

    for (double v : vitesses)
    {
        // Takes one signal from render to table row. The mask goes both to tenues and to the
        // settings, so the note aimed at and the note expected follow the same rule.
        auto mesurer = [&] (auto& e, unsigned masque) {
            const auto ts = tenues (e.partition, e.rendu, masque, sautDe (v));
            const auto p = passer (e.rendu.echantillons, fs, reglagesDe (masque, v));
            Ecarts ec;
            mesurerEcarts (analyser (p.sortie, fs), e.rendu, ts, p.L, ec);
            imprimerEcarts (e.nom, v, ec);
        };
        for (auto& e : essais)
            mesurer (e, masqueDoMajeur);
        for (auto& e : prereglages)
            mesurer (e, masqueChromatique);
        std::printf ("\n");
    }

    // Reference: the same frames measured on the input against its own intended note (how far
    // the singer is, and how much the measure itself scatters).
    std::printf ("  reference, input itself (speed column unused):\n");
    // The list an item comes from decides its mask: the scale of C major for the held notes, the
    // chromatic mask for the presets. Other sections use the same address comparison.
    for (auto* liste : { &essais, &prereglages })
        for (auto& e : *liste)
        {
            const unsigned masque = liste == &essais ? masqueDoMajeur : masqueChromatique;
            const auto ts = tenues (e.partition, e.rendu, masque, sautDe (20.0));
            Ecarts ec;
            // Latency 0, as the input is compared with itself. These rows tell how much of the
            // error in the table above would be there without any correction.
            mesurerEcarts (analyser (e.rendu.echantillons, fs), e.rendu, ts, 0, ec);
            imprimerEcarts (e.nom, 0.0, ec);
        }
}

// The same held notes sung exactly (no offset, jitter or drift): what the measure itself scatters,
// on the input and through the engine at speed 0.
void sectionPlancher (double fs)
{
    std::printf ("\n  floor, same notes sung exactly in tune:\n");
    for (auto timbre : { voix::Timbre::femme, voix::Timbre::homme })
    {
        // A scale of 0 removes the offsets and the next two lines remove the random movement. What
        // is left of the deviation on the input comes from the detector and the synthesis, and an
        // output row can hardly be expected to do better.
        auto part = partitionFausse (timbre, 0.0);
        part.jitter = 0.0;
        part.deriveCents = 0.0;
        const auto rendu = voix::synthetiser (part, fs, 11);
        const auto ts = tenues (part, rendu, masqueDoMajeur, sautDe (0.0));
        Ecarts ei, eo;
        mesurerEcarts (analyser (rendu.echantillons, fs), rendu, ts, 0, ei);
        const auto p = passer (rendu.echantillons, fs, reglagesDe (masqueDoMajeur, 0.0));
        mesurerEcarts (analyser (p.sortie, fs), rendu, ts, p.L, eo);
        imprimerEcarts (timbre == voix::Timbre::femme ? "female exact, input" : "male exact, input", 0.0, ei);
        imprimerEcarts (timbre == voix::Timbre::femme ? "female exact, output" : "male exact, output", 0.0, eo);
    }
}

void sectionAtteinte (std::vector<Essai>& essais, double fs)
{
    std::printf ("\n2. Time to reach the note after an onset (ms after the sung onset, median over notes)\n");
    std::printf ("   'input det.': fresh detector on the input turns voiced; 'engine': first voiced grain sounds;\n");
    std::printf ("   'reached': output within 5 cents and staying there 30 ms; 'law': (speed/3) x ln(|offset|/5).\n\n");
    std::printf ("  %6s %8s %6s %11s %8s %9s %15s %8s\n", "speed", "offset c", "notes", "input det.", "engine", "reached",
                 "reached-engine", "law");
    // Must stay equal to the offsets in partitionFausse: notes are grouped by an exact match on
    // these values, and a note that matches none of them disappears from the table.
    const double ecarts[4] = { -40.0, 25.0, -15.0, 35.0 };
    for (double v : vitesses)
    {
        std::vector<std::vector<Atteinte>> parEcart (4);
        int jamais[4] = { 0, 0, 0, 0 };
        for (auto& e : essais)
        {
            // No skip here, because the slide towards the note is the very thing being timed.
            const auto ts = tenues (e.partition, e.rendu, masqueDoMajeur, 0.0);
            const auto p = passer (e.rendu.echantillons, fs, reglagesDe (masqueDoMajeur, v));
            const auto te = analyser (e.rendu.echantillons, fs);
            const auto so = analyser (p.sortie, fs);
            for (size_t i = 0; i < ts.size(); ++i)
                for (int k = 0; k < 4; ++k)
                    if (ts[i].ecartCents == ecarts[k])
                    {
                        const auto a = atteinte (ts[i], ts[i].fin, te, so, p, fs);
                        parEcart[(size_t) k].push_back (a);
                        // A note that never settles has no time to contribute, so it is counted
                        // apart and printed at the end of the row. Without that count the median
                        // would flatter the engine.
                        jamais[k] += std::isnan (a.atteint) ? 1 : 0;
                    }
        }
        for (int k = 0; k < 4; ++k)
        {
            std::vector<double> d, c, a, ac;
            for (const auto& x : parEcart[(size_t) k])
            {
                if (! std::isnan (x.detecte))
                    d.push_back (x.detecte);
                if (! std::isnan (x.corrige))
                    c.push_back (x.corrige);
                if (! std::isnan (x.atteint))
                    a.push_back (x.atteint);
                // The difference is taken note by note before the median. It is therefore not the
                // same as subtracting the two neighbouring columns, and it isolates the retune
                // time from the detection delay.
                if (! std::isnan (x.atteint) && ! std::isnan (x.corrige))
                    ac.push_back (x.atteint - x.corrige);
            }
            // Time for an exponential decay with time constant speed / 3 to bring the offset down
            // to 5 cents. For 40 cents at speed 100 this is 33.3 x ln 8, about 69 ms; at speed 20
            // it is about 14 ms, and at speed 0 it is 0.
            const double loi = v / 3.0 * std::log (std::abs (ecarts[k]) / 5.0);
            std::printf ("  %6.0f %+8.0f %6zu %11.1f %8.1f %9.1f %15.1f %8.1f", v, ecarts[k], parEcart[(size_t) k].size(),
                         centile (d, 0.5), centile (c, 0.5), centile (a, 0.5), centile (ac, 0.5), loi);
            if (jamais[k] > 0)
                std::printf ("   (%d never)", jamais[k]);
            std::printf ("\n");
        }
    }
}

void sectionFormants (double fs)
{
    std::printf ("\n3. Formant preservation: spectral envelope distance, output vs input (dB RMS, 100 Hz-5 kHz)\n");
    std::printf ("   Voices sung in tune (female A3 220 Hz, male C3 131 Hz; vowels a e i o u), chromatic, speed 20,\n");
    std::printf ("   shifted by Transpose; 'true envelope' (iterated cepstrum), 2048-sample Hann frames every 20 ms\n");
    std::printf ("   on held parts, output frame taken L samples later; mean level difference removed.\n\n");
    std::printf ("  %-8s %6s %12s %12s %10s %10s %11s %11s\n", "voice", "shift", "preserve on", "preserve off", "on (p95)",
                 "off (p95)", "peak o/i on", "peak o/i off");
    const int N = 2048;
    const int decalages[7] = { 0, 1, -1, 3, -3, 7, -7 };
    for (auto timbre : { voix::Timbre::femme, voix::Timbre::homme })
    {
        const auto part = partitionVoyelles (timbre);
        const auto rendu = voix::synthetiser (part, fs, 3);
        // A skip of 0.1 s instead of sautDe, to let the synthesiser's formants settle on the vowel
        // after the onset.
        const auto ts = tenues (part, rendu, masqueChromatique, 0.1);
        double crete0 = 0.0;
        for (float v : rendu.echantillons)
            crete0 = std::max (crete0, (double) std::abs (v));
        std::vector<double> temps;
        // Centres are placed so that the whole 2048-sample frame, about 23 ms either side at 44.1
        // kHz, lies inside the held part. The voicing test then drops frames whose span is not
        // sung throughout. The list is built once, so all shifts are judged on the same instants.
        for (const auto& te : ts)
            for (double t = te.debut + 0.5 * N / fs; t + 0.5 * N / fs <= te.fin; t += 0.02)
                if (rendu.veriteFenetre (t - 0.5 * N / fs, t + 0.5 * N / fs).voise)
                    temps.push_back (t);
        for (int k : decalages)
        {
            std::vector<double> d[2];
            double crete[2] = { 0.0, 0.0 };
            int nonFinis[2] = { 0, 0 };
            // Index 0 holds the run with formant preservation and index 1 the run without it, in
            // d, crete and nonFinis alike.
            for (int pr = 0; pr < 2; ++pr)
            {
                const auto p = passer (rendu.echantillons, fs, reglagesDe (masqueChromatique, 20.0, k, pr == 0));
                for (float v : p.sortie)
                {
                    // Non-finite samples are counted and kept out of the peak, which would
                    // otherwise lose its meaning.
                    if (! std::isfinite (v))
                        ++nonFinis[pr];
                    else
                        crete[pr] = std::max (crete[pr], (double) std::abs (v));
                }
                crete[pr] /= crete0;
                for (double t : temps)
                {
                    const double f0 = rendu.verite (t).f0;
                    // The higher of the sung and the shifted pitch. For 220 Hz raised by 7
                    // semitones it is about 330 Hz, which gives an order of 66; lowered by 7 it
                    // stays 220 Hz and the order is 100. Both envelopes use that one order, so
                    // neither is smoother than the other.
                    const double f0max = f0 * std::max (1.0, std::pow (2.0, k / 12.0));
                    const int ordre = std::max (8, (int) std::floor (fs / (2.0 * f0max)));
                    const long c = std::lround (t * fs);
                    const auto a = enveloppe (rendu.echantillons, c, N, ordre);
                    const auto b = enveloppe (p.sortie, c + p.L, N, ordre);
                    const double v = distanceEnveloppes (a, b, N, fs);
                    // A frame touched by non-finite samples has no usable distance. It is left out
                    // here and shows up in the count at the end of the row.
                    if (std::isfinite (v))
                        d[pr].push_back (v);
                }
            }
            std::printf ("  %-8s %+6d %12.2f %12.2f %10.2f %10.2f %11.3g %11.3g", timbre == voix::Timbre::femme ? "female" : "male",
                         k, centile (d[0], 0.5), centile (d[1], 0.5), centile (d[0], 0.95), centile (d[1], 0.95), crete[0],
                         crete[1]);
            if (nonFinis[0] + nonFinis[1] > 0)
                std::printf ("  non-finite samples: %d on, %d off", nonFinis[0], nonFinis[1]);
            std::printf ("\n");
        }
    }
    std::printf ("  (median and p95 over the held frames whose envelopes are finite; the 0 row is the floor of the\n");
    std::printf ("   measure through the engine; peak o/i: output peak over input peak)\n");
}

// Error of y against x delayed by r, summed over [debut, fin); r chosen per 20 ms block within
// L +- 5 ms when `parBloc`, else r = L. Returns signal / error in dB and the median |r - L|.
struct Fidelite
{
    double rapport = 0.0;
    double decalageMs = 0.0;
};

Fidelite fidelite (const std::vector<float>& x, const std::vector<float>& y, long L, double fs,
                   const std::vector<std::pair<long, long>>& plages, bool parBloc)
{
    // With parBloc off the search radius is 0, so the loop over r runs once with r = L and the
    // same code serves both measures. At 44.1 kHz a block is 882 samples and the radius about 220.
    const long bloc = std::lround (0.02 * fs), R = parBloc ? std::lround (0.005 * fs) : 0;
    double sx = 0.0, se = 0.0;
    std::vector<double> decalages;
    for (const auto& pl : plages)
        for (long d = pl.first; d + bloc <= pl.second; d += bloc)
        {
            double meilleure = INFINITY;
            long choisi = L;
            for (long r = L - R; r <= L + R; ++r)
            {
                if (d + r < 0 || d + r + bloc > (long) y.size())
                    continue;
                double e = 0.0;
                // Stops adding as soon as the error reaches the best one so far, since it cannot
                // shrink again. This shortcut matters because some 440 delays are tried for each
                // block.
                for (long i = d; i < d + bloc && e < meilleure; ++i)
                {
                    const double v = (double) y[(size_t) (i + r)] - x[(size_t) i];
                    e += v * v;
                }
                if (e < meilleure)
                {
                    meilleure = e;
                    choisi = r;
                }
            }
            // No delay kept the block inside the output, so it is left out of both sums. Adding
            // its energy to the signal alone would make the ratio look better than it is.
            if (! std::isfinite (meilleure))
                continue;
            // Signal and error are pooled over the blocks before the logarithm, so loud blocks
            // weigh more than quiet ones. It is not an average of block ratios.
            se += meilleure;
            sx += energie (x, d, d + bloc);
            decalages.push_back (std::abs ((double) (choisi - L)) / fs * 1000.0);
        }
    Fidelite f;
    f.rapport = se > 0.0 ? 10.0 * std::log10 (sx / se) : INFINITY;
    f.decalageMs = centile (decalages, 0.5);
    return f;
}

void sectionTransparence (double fs)
{
    std::printf ("\n4. Transparency: in-tune voice, all notes allowed, speed 20 (signal / error, dB; higher is better)\n");
    std::printf ("   'all at L': whole output vs input delayed by L. 'held at L': held parts only.\n");
    std::printf ("   'held, block lag': each 20 ms block compared at its own best delay within L +- 5 ms; the resynthesis\n");
    std::printf ("   places its grains on the voice's pitch marks, so it may delay the voice by up to half a period\n");
    std::printf ("   more or less than L; this column separates that timing from waveform damage.\n\n");
    std::printf ("  %-34s %9s %10s %17s %13s\n", "signal", "all at L", "held at L", "held, block lag", "|lag-L| ms");
    for (int naturel = 0; naturel < 2; ++naturel)
        for (auto timbre : { voix::Timbre::femme, voix::Timbre::homme })
        {
            auto part = voix::melodieEnTonalite (2, false, 0.0, 7, timbre);
            if (! naturel)
            {
                // The exact variant takes out the small random movements of the voice, which
                // leaves the engine almost nothing to correct. The gap between the exact and
                // natural rows shows what following those movements costs.
                part.jitter = 0.0;
                part.deriveCents = 0.0;
            }
            const auto rendu = voix::synthetiser (part, fs, 5);
            const auto p = passer (rendu.echantillons, fs, reglagesDe (masqueChromatique, 20.0));
            const long n = (long) rendu.echantillons.size();
            // The range stops L samples before the end, because the output for the rest was never
            // produced.
            std::vector<std::pair<long, long>> tout { { 0, n - p.L } }, tenu;
            for (const auto& te : tenues (part, rendu, masqueChromatique, 0.06))
                tenu.push_back ({ std::lround (te.debut * fs), std::lround (te.fin * fs) });
            const auto a = fidelite (rendu.echantillons, p.sortie, p.L, fs, tout, false);
            const auto b = fidelite (rendu.echantillons, p.sortie, p.L, fs, tenu, false);
            const auto c = fidelite (rendu.echantillons, p.sortie, p.L, fs, tenu, true);
            char nom[64];
            std::snprintf (nom, sizeof nom, "%s melody, D major, %s", timbre == voix::Timbre::femme ? "female" : "male",
                           naturel ? "natural" : "exact");
            std::printf ("  %-34s %9.1f %10.1f %17.1f %13.2f\n", nom, a.rapport, b.rapport, c.rapport, c.decalageMs);
        }
    std::printf ("  (exact: no jitter, no drift; natural: jitter 0.3 %%, drift 4 cents)\n");
}

void sectionBruit (double fs)
{
    std::printf ("\n5. Unvoiced pass-through: preset 'bruit' (breaths, s, ch), output vs input delayed by L\n");
    std::printf ("   Formant 0 should give the delayed input to float rounding; with a formant shift the grains read\n");
    std::printf ("   faster or slower, so only the level (RMS out/in) and the peak are compared.\n\n");
    std::printf ("  %8s %6s %14s %14s %10s %10s %12s %8s\n", "formant", "speed", "signal/err dB", "max |diff|", "RMS o/i dB",
                 "peak o/i", "non-finite", "voiced");
    const auto rendu = voix::prereglage ("bruit", fs, 1);
    const long n = (long) rendu.echantillons.size();
    // Peak of the input, used as the reference for the last ratio.
    double creteEntree = 0.0;
    for (float v : rendu.echantillons)
        creteEntree = std::max (creteEntree, (double) std::abs (v));
    struct Cas
    {
        double formant, vitesse;
    };
    // The first two cases leave the formants alone and differ in speed, which ought not to matter
    // where nothing is voiced. The others shift the formants up or down, so there the error
    // columns say little and the level columns are the ones to read.
    for (const Cas c : { Cas { 0, 20 }, Cas { 0, 0 }, Cas { 1, 20 }, Cas { 2, 20 }, Cas { 3, 20 }, Cas { -3, 20 }, Cas { 12, 20 },
                         Cas { -12, 20 } })
    {
        const auto p = passer (rendu.echantillons, fs, reglagesDe (masqueChromatique, c.vitesse, 0.0, true, c.formant));
        double dmax = 0.0, crete = 0.0;
        int nonFinis = 0;
        for (long i = 0; i + p.L < n; ++i)
            dmax = std::max (dmax, (double) std::abs (p.sortie[(size_t) (i + p.L)] - rendu.echantillons[(size_t) i]));
        for (float v : p.sortie)
        {
            if (! std::isfinite (v))
                ++nonFinis;
            else
                crete = std::max (crete, (double) std::abs (v));
        }
        int voise = 0;
        // Counts samples and not frames. The preset has no sung note, so a figure above zero tells
        // how long the engine took noise for a voice.
        for (float h : p.entreePubliee)
            voise += h > 0.0f ? 1 : 0;
        // The two ranges are equally long, n - L samples each, so the ratio of the sums is also
        // the ratio of the mean powers.
        const double niveau = 10.0 * std::log10 (energie (p.sortie, p.L, n) / energie (rendu.echantillons, 0, n - p.L));
        std::printf ("  %+8.0f %6.0f %14.1f %14.3g %10.2f %10.3g %12d %8d\n", c.formant, c.vitesse,
                     rapportErreur (rendu.echantillons, p.sortie, p.L, 0, n), dmax, niveau, crete / creteEntree, nonFinis, voise);
    }
    std::printf ("  (voiced: samples on which the engine published a detected pitch)\n");
}

void sectionNiveau (std::vector<Essai>& essais, std::vector<Essai>& prereglages, double fs)
{
    std::printf ("\n6. Level stability on held notes (20 ms RMS windows, hop 10 ms, sustained part) and sample jumps\n");
    std::printf ("   ripple = max-min of the window levels in dB; median and worst over notes; jump = largest |y[n]-y[n-1]|.\n\n");
    std::printf ("  %-26s %6s %10s %10s %10s %10s %10s %10s %9s\n", "signal", "speed", "in ripple", "out ripple", "in worst",
                 "out worst", "in std", "out std", "jump o/i");
    for (double v : vitesses)
    {
        for (auto* liste : { &essais, &prereglages })
            for (auto& e : *liste)
            {
                const unsigned masque = liste == &essais ? masqueDoMajeur : masqueChromatique;
                const auto ts = tenues (e.partition, e.rendu, masque, sautDe (v));
                const auto p = passer (e.rendu.echantillons, fs, reglagesDe (masque, v));
                std::vector<double> ri, ro, si, so;
                for (const auto& te : ts)
                {
                    // The same held part is measured twice, once on the input and once L samples
                    // later on the output. Ripple that the singer already had can then be told
                    // from ripple added by the engine.
                    const auto a = ondulation (e.rendu.echantillons, fs, te.debut, te.fin, 0);
                    const auto b = ondulation (p.sortie, fs, te.debut, te.fin, p.L);
                    ri.push_back (a.ecartMax);
                    ro.push_back (b.ecartMax);
                    si.push_back (a.ecartType);
                    so.push_back (b.ecartType);
                }
                // A quantile of 1 is the maximum, so those two columns give the worst note of the
                // signal.
                std::printf ("  %-26s %6.0f %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f %9.2f\n", e.nom, v, centile (ri, 0.5),
                             centile (ro, 0.5), centile (ri, 1.0), centile (ro, 1.0), centile (si, 0.5), centile (so, 0.5),
                             sautMax (p.sortie) / sautMax (e.rendu.echantillons));
            }
        std::printf ("\n");
    }
}

// Looked up by name in the recordings folder. A file that cannot be read costs one line of output
// and the remaining ones are still measured.
const char* const fichiersEnregistrements[] = { "singing-female.wav", "vignesh.wav", "soprano-E4.wav", "speech-female.wav",
                                                "speech-male.wav" };

// Each recording as the mean of its channels, `f (nom, son, x)`; a line for an unreadable one
// (its name padded to `largeur`), and one when the folder is missing.
template<typename F>
void pourChaqueEnregistrement (int largeur, F&& f)
{
    // An empty path means the folder was not found. That is reported and the section goes on
    // without recordings, so the program still runs on a machine that does not have them.
    const std::string dossier = voix::dossierEnregistrements();
    if (dossier.empty())
    {
        std::printf ("   recordings not found (set the environment variable LIRAO_DONNEES)\n");
        return;
    }
    for (const char* nom : fichiersEnregistrements)
    {
        voix::Son son;
        std::string err;
        if (! voix::lireWav (dossier + "/" + nom, son, &err))
        {
            std::printf ("  %-*s unreadable: %s\n", largeur, nom, err.c_str());
            continue;
        }
        // Mixed to mono by averaging, to match the single channel that passer feeds. Both son and
        // x die at the end of the turn, so f must not keep references to them.
        std::vector<float> x (son.longueur(), 0.0f);
        for (const auto& c : son.canaux)
            for (size_t i = 0; i < x.size(); ++i)
                x[i] += c[i] / (float) son.canaux.size();
        f (nom, son, x);
    }
}

void sectionSortiesVoisement (std::vector<Essai>& essais, std::vector<Essai>& prereglages, double fs)
{
    std::printf ("\n  way out of voicing: output level over each crossfade into the pass-through, against the input\n");
    std::printf ("  delayed by L over it (dB; a dip is the last grain out of phase with the delayed input)\n\n");
    std::printf ("  %-26s %6s %6s %8s %8s %8s\n", "signal", "speed", "exits", "worst", "median", "< -3 dB");
    const auto imprimer = [] (const char* nom, double v, const std::vector<voix::FonduDeSortie>& fondus) {
        std::vector<double> n;
        for (const auto& f : fondus)
            n.push_back (f.niveau);
        // Once sorted, the first value is the deepest dip. With no exit at all the worst and
        // median columns print NaN.
        std::sort (n.begin(), n.end());
        std::printf ("  %-26s %6.0f %6zu %8.1f %8.1f %8ld\n", nom, v, n.size(), n.empty() ? NAN : n.front(), centile (n, 0.5),
                     (long) std::count_if (n.begin(), n.end(), [] (double d) { return d < -3.0; }));
    };
    // Both speeds are run because the produced pitch, and so the phase of the last grain against
    // the input, depends on how fast the correction acts.
    for (double v : { 20.0, 0.0 })
    {
        for (auto* liste : { &essais, &prereglages })
            for (auto& e : *liste)
                imprimer (e.nom, v, voix::fondusDeSortie (e.rendu.echantillons, fs, reglagesDe (masqueChromatique, v)));
        pourChaqueEnregistrement (26, [&] (const char* nom, const voix::Son& son, const std::vector<float>& x) {
            imprimer (nom, v, voix::fondusDeSortie (x, son.fs, reglagesDe (masqueChromatique, v)));
        });
        std::printf ("\n");
    }
}

void sectionEnregistrements()
{
    std::printf ("\n7. Real recordings through the engine (chromatic, speed 20)\n");
    // The table heading is printed when there is a folder; otherwise pourChaqueEnregistrement
    // alone explains why the table is empty.
    if (const std::string dossier = voix::dossierEnregistrements(); ! dossier.empty())
    {
        std::printf ("   from %s\n\n", dossier.c_str());
        std::printf ("  %-20s %7s %9s %9s %13s %13s %9s\n", "file", "sec", "in voic%", "out voic%", "in |dev| c",
                     "out |dev| c", "jump o/i");
    }
    pourChaqueEnregistrement (20, [&] (const char* nom, const voix::Son& son, const std::vector<float>& x) {
        const auto p = passer (x, son.fs, reglagesDe (masqueChromatique, 20.0));
        // There is no written melody to compare with, so the nearest semitone stands in for the
        // intended note, in line with the chromatic mask. A frame at 60.3 is 30 cents off and one
        // at 60.7 as well; the figure cannot exceed 50, and pitches spread evenly would give about
        // 25.
        auto resume = [] (const std::vector<Trame>& tr, double& part, double& med) {
            std::vector<double> dev;
            for (const auto& t : tr)
                if (t.voise)
                    dev.push_back (std::abs (t.midi - std::round (t.midi)) * 100.0);
            part = tr.empty() ? 0.0 : 100.0 * (double) dev.size() / (double) tr.size();
            med = centile (dev, 0.5);
        };
        double partEntree, ecartEntree, partSortie, ecartSortie;
        resume (analyser (x, son.fs), partEntree, ecartEntree);
        resume (analyser (p.sortie, son.fs), partSortie, ecartSortie);
        std::printf ("  %-20s %7.2f %9.1f %9.1f %13.1f %13.1f %9.2f\n", nom, (double) x.size() / son.fs, partEntree, partSortie,
                     ecartEntree, ecartSortie,
                     sautMax (p.sortie) / sautMax (x));
    });
    std::printf ("  (|dev|: median distance of voiced frames to the nearest semitone; the input column is the reference)\n");
}

// ---------------------------------------------------------------------------------------------
// Breaths and voicing onsets

// Output against the input delayed by L over input samples [a, b): error over signal in dB,
// -inf when bit-exact.
double erreurSurEntree (const std::vector<float>& x, const std::vector<float>& y, long L, long a, long b)
{
    // The sign is turned round so that a larger figure is worse and the worst seed can be found
    // with a plain maximum.
    const double r = rapportErreur (x, y, L, a, b);
    return std::isinf (r) ? -INFINITY : -r;
}

void sectionSouffles (double fs)
{
    std::printf ("\n8. Breaths: noise through a vowel-shaped tract, 0.1-0.6 s at -38 dBFS RMS, seeds 1-8, chromatic, speed 20,\n");
    std::printf ("   alone and followed by a note sung 30 c sharp from 0.65 s (male A2 110 Hz, female A3 220 Hz).\n");
    std::printf ("   'analyses': fresh detector's voiced analyses completed over 0.1-0.65 s, all seeds; 'grains': the engine's\n");
    std::printf ("   voiced grains reading the breath, all seeds; 'seeds': renders with such a grain; 'worst err': output vs\n");
    std::printf ("   input delayed by L over the breath, dB below the breath, worst seed ('exact': bit-identical);\n");
    std::printf ("   'note |dev|': median distance of the output to A over 0.85-1.3 s; 'onset': note's voicing onset, mean ms.\n\n");
    std::printf ("  %-8s %-6s %-6s %9s %7s %6s %10s %11s %9s\n", "voice", "vowel", "note", "analyses", "grains", "seeds", "worst err",
                 "note |dev|", "onset");
    const char* nomsVoyelles[5] = { "a", "e", "i", "o", "u" };
    // Start and end of the breath, then the onset of the note, in input samples. At 44.1 kHz they
    // are 4410, 22050 and 28665.
    const long a = std::lround (0.1 * fs), b = std::lround (0.6 * fs), c = std::lround (0.65 * fs);
    for (auto timbre : { voix::Timbre::homme, voix::Timbre::femme })
        for (int v = 0; v < 5; ++v)
            for (bool note : { false, true })
            {
                const auto part = voix::souffleEtNote (timbre, voix::Voyelle (v), note);
                int analyses = 0, grains = 0, graines = 0;
                double pire = -INFINITY;
                std::vector<double> ecarts, attaques;
                // Noise differs from one render to the next, so a single seed could miss a false
                // detection by luck. Counts are added up over the eight seeds, while the error
                // keeps the worst of them.
                for (uint32_t g = 1; g <= 8; ++g)
                {
                    auto rendu = voix::synthetiser (part, fs, g);
                    voix::mettreAuNiveau (rendu, 0.1, 0.6, -38.0);
                    const auto& x = rendu.echantillons;
                    const auto tr = analyser (x, fs);
                    // The test is on the completing sample and runs up to the note's onset at 0.65
                    // s, because an analysis finished after the breath ends still has part of the
                    // breath in its window.
                    for (const auto& t : tr)
                        analyses += t.voise && t.fin >= a && t.fin < c ? 1 : 0;
                    const auto p = passer (x, fs, reglagesDe (masqueChromatique, 20.0), true);
                    int n = 0;
                    // Grain sources are positions in the input, so they are compared with the
                    // breath directly, without L.
                    for (double src : p.sourcesVoisees)
                        n += src >= (double) a && src < (double) b ? 1 : 0;
                    grains += n;
                    graines += n > 0 ? 1 : 0;
                    pire = std::max (pire, erreurSurEntree (x, p.sortie, p.L, a, b));
                    if (! note)
                        continue;
                    // Safe to index only past the test above: without the note the loop has
                    // already gone on to the next seed.
                    const double cible = part.notes[0].midi;
                    // Begins 0.2 s into the note, so the attack and the retune are over and the
                    // figure tells whether the preceding breath left the correction off target.
                    for (const auto& t : analyser (p.sortie, fs))
                        if (t.voise && t.t - p.L >= 0.85 * fs && t.t - p.L <= 1.3 * fs)
                            ecarts.push_back (std::abs (t.midi - cible) * 100.0);
                    // The first voiced analysis completed once the note has begun gives the delay.
                    // Comparing the rows with and without a long breath before the voice is not
                    // needed here; one value per seed goes into the mean.
                    for (const auto& t : tr)
                        if (t.voise && t.fin >= c)
                        {
                            attaques.push_back ((double) (t.fin - c) / fs * 1000.0);
                            break;
                        }
                }
                char err[16];
                if (std::isinf (pire))
                    std::snprintf (err, sizeof err, "exact");
                else
                    std::snprintf (err, sizeof err, "%.1f", pire);
                double moyenne = 0.0;
                for (double t : attaques)
                    moyenne += t / (double) attaques.size();
                std::printf ("  %-8s %-6s %-6s %9d %7d %6d %10s", timbre == voix::Timbre::femme ? "female" : "male", nomsVoyelles[v],
                             note ? "after" : "none", analyses, grains, graines, err);
                if (note)
                    std::printf (" %11.1f %9.1f", centile (ecarts, 0.5), attaques.empty() ? NAN : moyenne);
                std::printf ("\n");
            }
}

// Voicing onsets against a list of onset samples: delay (ms) to the first voiced analysis
// completed within 300 ms of each onset, and how many had none.
struct Attaques
{
    std::vector<double> delais;
    int manquees = 0;
};

Attaques attaques (const std::vector<Trame>& tr, const std::vector<long>& debuts, double fs)
{
    Attaques at;
    // For each onset, looks at the first voiced analysis completed at or after it. If that one
    // comes later than 300 ms the onset is missed, and the search stops there since later frames
    // can only be further away.
    for (long d : debuts)
    {
        double delai = NAN;
        for (const auto& t : tr)
            if (t.fin >= d && t.voise)
            {
                if (t.fin - d <= std::lround (0.3 * fs))
                    delai = (double) (t.fin - d) / fs * 1000.0;
                break;
            }
        if (std::isnan (delai))
            ++at.manquees;
        else
            at.delais.push_back (delai);
    }
    return at;
}

void imprimerAttaques (const char* nom, const std::vector<Trame>& tr, const Attaques& at, int voisees, int reference)
{
    double m = 0.0;
    for (double d : at.delais)
        m += d / (double) at.delais.size();
    int series = 0, graves = 0;
    // A run starts on a voiced frame that follows an unvoiced one or opens the signal. More runs
    // than onsets means the voicing breaks up or starts on noise; a low start may point to a first
    // candidate an octave under the voice.
    for (size_t k = 0; k < tr.size(); ++k)
        if (tr[k].voise && (k == 0 || ! tr[k - 1].voise))
        {
            ++series;
            graves += tr[k].midi < midiDepuisHz (120.0) ? 1 : 0;
        }
    std::printf ("  %-26s %7zu %7d %9.2f %9.2f %9.3f %6d %5d\n", nom, at.delais.size(), at.manquees, at.delais.empty() ? NAN : m,
                 centile (at.delais, 0.5), reference > 0 ? 100.0 * voisees / reference : NAN, series, graves);
}

void sectionAttaques (std::vector<Essai>& essais, std::vector<Essai>& prereglages, double fs)
{
    std::printf ("\n9. Voicing onsets and coverage, fresh detector on the input\n");
    std::printf ("   Synthetic: an onset is where the glottis starts after 50 ms or more at rest; the delay runs to the\n");
    std::printf ("   first voiced analysis completed (300 ms at most, else 'missed'); coverage: analyses whose whole\n");
    std::printf ("   window is sung and sustained, share called voiced. Recordings (no annotation): an onset is where the\n");
    std::printf ("   5 ms level leaves 50 ms or more below -30 dB of the file's loud level and goes on above -20 dB;\n");
    std::printf ("   coverage column: share of all analyses called voiced. 'runs': voiced runs the detector started,\n");
    std::printf ("   'low': of those, started on a candidate below 120 Hz.\n\n");
    std::printf ("  %-26s %7s %7s %9s %9s %9s %6s %5s\n", "signal", "onsets", "missed", "mean ms", "median ms", "coverage%", "runs",
                 "low");
    for (auto* liste : { &essais, &prereglages })
        for (auto& e : *liste)
        {
            const auto& r = e.rendu;
            std::vector<long> debuts;
            // Starts as if the rest had already lasted long enough, so a voice sung from the first
            // sample counts as an onset.
            long repos = std::lround (0.05 * fs);
            for (size_t i = 0; i < r.f0Instantane.size(); ++i)
            {
                if (r.f0Instantane[i] > 0.0)
                {
                    // A pause shorter than 50 ms inside a phrase does not make a new onset,
                    // because repos has not reached the limit when the voice returns.
                    if (repos >= std::lround (0.05 * fs))
                        debuts.push_back ((long) i);
                    repos = 0;
                }
                else
                    ++repos;
            }
            const auto tr = analyser (r.echantillons, fs);
            int voisees = 0, reference = 0;
            // An analysis is held to account only if its whole window is sung. Windows across an
            // onset or a release may fairly go either way and are left out of the reference.
            for (const auto& t : tr)
                if (r.veriteFenetre ((double) (t.fin - t.fenetre) / fs, (double) t.fin / fs).voise)
                {
                    ++reference;
                    voisees += t.voise ? 1 : 0;
                }
            imprimerAttaques (e.nom, tr, attaques (tr, debuts, fs), voisees, reference);
        }

    pourChaqueEnregistrement (26, [&] (const char* nom, const voix::Son& son, const std::vector<float>& x) {
        // Levels are taken over adjoining blocks of 5 ms, which also sets how finely an onset can
        // be placed.
        const long n = std::lround (0.005 * son.fs);
        std::vector<double> niveaux;
        for (long i = 0; i + n <= (long) x.size(); i += n)
            niveaux.push_back (10.0 * std::log10 (energie (x, i, i + n) / (double) n + 1e-20));
        // The 95th percentile and not the maximum, so one loud peak does not shift both
        // thresholds.
        const double fort = centile (niveaux, 0.95);
        // The onset is where the level leaves the quiet, once it has gone on to the loud level.
        std::vector<long> debuts;
        // calme counts the quiet blocks in a row; montee holds the sample where the level last
        // left a long quiet, or -1 when no rise is pending. Take twelve blocks at -50 dB relative
        // to the loud level, then -25, -22 and -15: the rise is noted at block 12 and confirmed at
        // block 14, and the onset recorded is that of block 12.
        long calme = 0, montee = -1;
        for (size_t k = 0; k < niveaux.size(); ++k)
        {
            if (niveaux[k] < fort - 30.0)
            {
                // A quiet of 50 ms or more drops a rise that never became loud, such as a faint
                // noise between phrases. A shorter dip leaves it pending.
                if (++calme * n >= std::lround (0.05 * son.fs))
                    montee = -1;
                continue;
            }
            if (calme * n >= std::lround (0.05 * son.fs))
                montee = (long) k * n;
            calme = 0;
            if (montee >= 0 && niveaux[k] > fort - 20.0)
            {
                // Recorded once and then cleared, so the following loud blocks do not add the same
                // onset again.
                debuts.push_back (montee);
                montee = -1;
            }
        }
        const auto tr = analyser (x, son.fs);
        int voisees = 0;
        for (const auto& t : tr)
            voisees += t.voise ? 1 : 0;
        // With no annotation there is no way to tell which frames ought to be voiced, so all
        // analyses form the reference and the column is a plain share.
        imprimerAttaques (nom, tr, attaques (tr, debuts, son.fs), voisees, (int) tr.size());
    });
}

// ---------------------------------------------------------------------------------------------
// Period-to-period steadiness

// Walks a signal period by period from sample a to b: each period is the lag (0.85-1.15 of the
// previous one, parabola-refined) that best matches the next one-period window to the current
// one; a match below 0.8 restarts the walk one rough period later. `periodeApprochee` (sample)
// gives the rough period where the walk (re)starts, 0 where nothing is sung. Returns the
// distance in cents between successive periods, with the frequency (Hz) of the later one.
struct PasDePeriode
{
    double cents = 0.0, hz = 0.0;
};

template<typename F>
std::vector<PasDePeriode> periodeAPeriode (const std::vector<float>& x, long a, long b, double fs, F&& periodeApprochee)
{
    std::vector<PasDePeriode> pas;
    // Normalised correlation between the window at t and the one tau samples later, with linear
    // interpolation for a fractional tau. Normalising makes it indifferent to a swell or fade
    // between the two periods. It reads one sample past the second window, which the caller must
    // leave room for; silence gives 0, which the walk treats as no match.
    auto ncc = [&] (long t, double tau, long W) {
        const long k = (long) std::floor (tau);
        const double f = tau - (double) k;
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (long i = 0; i < W; ++i)
        {
            const double u = x[(size_t) (t + i)];
            const double v = (1.0 - f) * x[(size_t) (t + k + i)] + f * x[(size_t) (t + k + i + 1)];
            xy += u * v;
            xx += u * u;
            yy += v * v;
        }
        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
    };
    double precedente = 0.0;
    for (long t = a; t < b;)
    {
        // Follows the last measured period while the walk holds, and asks for the rough one at the
        // start or after a break.
        double P = precedente > 0.0 ? precedente : periodeApprochee (t);
        // Nothing is sung here, so the walk moves on by 5 ms and forgets the last period. The step
        // is at least one sample, which ensures the loop ends.
        if (P <= 2.0)
        {
            t += std::max (1L, std::lround (0.005 * fs));
            precedente = 0.0;
            continue;
        }
        // The window stays one expected period long for all the lags tried, so their scores are
        // comparable. With P = 200 the lags run from 170 to 230.
        const long W = std::lround (P);
        const long lo = (long) std::floor (0.85 * P), hi = (long) std::ceil (1.15 * P);
        // The longest lag, the window and the sample used for interpolation must all fit before
        // the end of the range and of the signal.
        if (t + hi + W + 2 >= b || t + hi + W + 2 >= (long) x.size())
            break;
        long meilleur = -1;
        double cm = -2.0;
        std::vector<double> c ((size_t) (hi - lo + 1));
        for (long tau = lo; tau <= hi; ++tau)
        {
            c[(size_t) (tau - lo)] = ncc (t, (double) tau, W);
            if (c[(size_t) (tau - lo)] > cm)
            {
                cm = c[(size_t) (tau - lo)];
                meilleur = tau;
            }
        }
        // A best lag on the edge of the range may not be a true peak, and the refinement below
        // needs a neighbour on both sides. Clearing precedente keeps the break from being recorded
        // as a jump in period.
        if (cm < 0.8 || meilleur == lo || meilleur == hi)
        {
            t += W;
            precedente = 0.0;
            continue;
        }
        const double g = c[(size_t) (meilleur - 1 - lo)], m = c[(size_t) (meilleur - lo)], d = c[(size_t) (meilleur + 1 - lo)];
        const double den = g - 2.0 * m + d;
        // Top of the parabola through the three scores. With 0.90, 0.98 and 0.94 the curvature is
        // -0.12 and the shift 0.5 x (-0.04) / (-0.12), about +0.17 sample. Whole-sample lags would
        // be too coarse: near 200 samples, one sample is already 8.6 cents. A flat top gets no
        // shift.
        const double tau = (double) meilleur + (den < -1e-12 ? std::clamp (0.5 * (g - d) / den, -0.5, 0.5) : 0.0);
        // A step needs two periods in a row, so the first one after a start or a break only sets
        // the reference.
        if (precedente > 0.0)
            pas.push_back ({ std::abs (1200.0 * std::log2 (tau / precedente)), fs / tau });
        precedente = tau;
        t += std::lround (tau);
    }
    return pas;
}

void sectionPeriodes (std::vector<Essai>& essais, std::vector<Essai>& prereglages)
{
    std::printf ("\n10. Period-to-period steadiness on the held parts (speed 20), by pitch band of the sung note\n");
    std::printf ("   Median and 95th percentile of the distance in cents between successive periods, input / output;\n");
    std::printf ("   n: period steps measured on the output.\n\n");
    std::printf ("  %-26s %6s | %-24s | %-24s | %-24s\n", "signal", "kHz", "      below 110 Hz", "      110-160 Hz",
                 "      above 160 Hz");
    std::printf ("  %-26s %6s | %5s %5s %5s %5s %4s| %5s %5s %5s %5s %4s| %5s %5s %5s %5s %4s\n", "", "", "in", "out", "in95",
                 "out95", "n", "in", "out", "in95", "out95", "n", "in", "out", "in95", "out95", "n");
    auto mesurer = [&] (const char* nom, const voix::Partition& part, const voix::Rendu& rendu, unsigned masque, double fs) {
        const auto ts = tenues (part, rendu, masque, sautDe (20.0));
        const auto p = passer (rendu.echantillons, fs, reglagesDe (masque, 20.0));
        // Rough period of the input from the true pitch, in samples, or 0 where nothing is sung,
        // which makes the walk skip ahead.
        const auto approchee = [&] (long t) {
            const auto v = rendu.verite ((double) t / fs);
            return v.voise ? fs / v.f0 : 0.0;
        };
        std::vector<double> entree[3], sortie[3];
        auto bande = [] (double hz) { return hz < 110.0 ? 0 : (hz < 160.0 ? 1 : 2); };
        for (const auto& te : ts)
        {
            const long a = std::lround (te.debut * fs), b = std::lround (te.fin * fs);
            const double f0 = rendu.veriteFenetre (te.debut, te.fin).f0;
            if (f0 <= 0.0)
                continue;
            // The band comes from the sung pitch and is used for input and output alike, so both
            // columns describe the same notes even if the correction moves one across a border.
            const int k = bande (f0);
            for (const auto& s : periodeAPeriode (rendu.echantillons, a, b, fs, approchee))
                entree[k].push_back (s.cents);
            // The output sits on the intended note: its rough period comes from there.
            const double Pn = fs / hzDepuisMidi (te.note);
            for (const auto& s : periodeAPeriode (p.sortie, a + p.L, b + p.L, fs, [&] (long) { return Pn; }))
                sortie[k].push_back (s.cents);
        }
        std::printf ("  %-26s %6.1f |", nom, fs / 1000.0);
        for (int k = 0; k < 3; ++k)
        {
            if (sortie[k].empty())
                std::printf (" %5s %5s %5s %5s %4s|", "-", "-", "-", "-", "0");
            else
                std::printf (" %5.2f %5.2f %5.1f %5.1f %4zu|", centile (entree[k], 0.5), centile (sortie[k], 0.5),
                             centile (entree[k], 0.95), centile (sortie[k], 0.95), sortie[k].size());
        }
        std::printf ("\n");
    };
    // Taken from the first held-note signal, so essais must not be empty. The presets have to be
    // rendered at the same rate.
    const double fs = essais.front().rendu.fs;
    for (auto& e : essais)
        mesurer (e.nom, e.partition, e.rendu, masqueDoMajeur, fs);
    for (auto& e : prereglages)
        mesurer (e.nom, e.partition, e.rendu, masqueChromatique, fs);
    // Renders the low preset again at another rate with the seed main uses, so a change in its row
    // comes from the rate and not from another performance.
    for (double autre : { 48000.0 })
        for (auto& e : prereglages)
            if (std::string (e.nom) == "grave")
                mesurer (e.nom, e.partition, voix::synthetiser (e.partition, autre, 1), masqueChromatique, autre);

    // Real singing in the low band: the output's distance to the nearest note where the sung
    // pitch is 75-130 Hz.
    std::printf ("\n  recordings, frames sung at 75-130 Hz: median |dev| to the nearest note and share within 10 c\n");
    std::printf ("  %-20s %7s %9s %9s %9s %9s\n", "file", "frames", "in med c", "out med c", "in <=10%", "out <=10%");
    pourChaqueEnregistrement (20, [&] (const char* nom, const voix::Son& son, const std::vector<float>& x) {
        const auto p = passer (x, son.fs, reglagesDe (masqueChromatique, 20.0));
        const auto tin = analyser (x, son.fs);
        const auto tout = analyser (p.sortie, son.fs);
        std::vector<double> din, dout;
        // Moves forward through the output frames along with the input frames and is not reset
        // between them, which makes the pairing a single pass over both lists.
        size_t j = 0;
        for (const auto& t : tin)
        {
            // The choice is made on the input pitch alone, so an output that went astray is still
            // measured.
            if (! t.voise || t.midi < midiDepuisHz (75.0) || t.midi > midiDepuisHz (130.0))
                continue;
            din.push_back (std::abs (t.midi - std::round (t.midi)) * 100.0);
            // The output frame describing the same input instant.
            while (j < tout.size() && tout[j].t - p.L < t.t)
                ++j;
            // The partner must describe the same instant to within 5 ms. Where the output is
            // unvoiced there or has no such frame, the input alone is counted, so dout can be
            // shorter than din.
            if (j < tout.size() && tout[j].voise && std::abs (tout[j].t - p.L - t.t) < 0.005 * son.fs)
                dout.push_back (std::abs (tout[j].midi - std::round (tout[j].midi)) * 100.0);
        }
        auto part10 = [] (const std::vector<double>& v) {
            return v.empty() ? NAN : 100.0 * (double) std::count_if (v.begin(), v.end(), [] (double c) { return c <= 10.0; }) / (double) v.size();
        };
        std::printf ("  %-20s %7zu %9.2f %9.2f %9.1f %9.1f\n", nom, din.size(), centile (din, 0.5), centile (dout, 0.5), part10 (din),
                     part10 (dout));
    });
}

// ---------------------------------------------------------------------------------------------
// Octave drops

struct Reglage
{
    const char* nom;
    Reglages r;
};

std::vector<Reglage> reglagesOctaves()
{
    Reglages defaut = reglagesDe (masqueChromatique, 20.0);
    Reglages robot = reglagesDe (masqueChromatique, 0.0);
    Reglages humain = reglagesDe (masqueChromatique, 20.0);
    // Set after reglagesDe, which puts both at zero. This variant has the engine move the pitch on
    // purpose, which should still never amount to half an octave.
    humain.humanize = 60.0f;
    humain.vibrato = 50.0f;
    Reglages formant = reglagesDe (masqueChromatique, 20.0, 0.0, false, 3.0);
    return { { "default", defaut }, { "robot", robot }, { "hum60 vib+50", humain }, { "formant+3 raw", formant } };
}

// x delayed by L samples (zeros first), as long as x.
std::vector<float> retardee (const std::vector<float>& x, int L)
{
    // With L = 2, {1, 2, 3, 4} becomes {0, 0, 1, 2}. When L covers the whole signal the result is
    // all zeros.
    std::vector<float> y (x.size(), 0.0f);
    if ((size_t) L < x.size())
        std::copy (x.begin(), x.end() - L, y.begin() + L);
    return y;
}

// Output frames far below (or above) the pitch sung at the same input instant.
struct Octaves
{
    // The base of the printed percentage. Frames counted in inchangees are included here although
    // they are left out of bas.
    int voisees = 0; // voiced output frames where the input is sung
    int bas = 0; // of those, more than 600 c below the sung pitch
    int haut = 0; // more than 600 c above
    int moteurBas = 0; // frames where the engine's own produced pitch is far below
    int basVoises = 0; // low frames where the engine's grains were voiced (elsewhere it passes the input)
    int basEntree = 0; // low frames that read as low on the input delayed by the latency too
    int inchangees = 0; // frames that would be low but whose samples are the delayed input's, unchanged
    std::vector<double> instants; // input time (s) of the low frames
};

// `chante (t)`: the sung pitch (MIDI) at input sample t, 0 where nothing is sung. A frame counts
// as low (high) only if it is so against the sung pitch all through the 40 ms either side, so that
// an abrupt leap is not charged for the time any detector needs to see it (two periods and more,
// 27 ms at 73 Hz).
// A frame whose final period was read across a leap of more than 600 c in the sung pitch is not
// charged: no single pitch was sung over what it heard, and any detector may find the period
// common to both notes there (twice the lower one's over a legato octave up).
// `entree`: the same detector's frames on `retardee`, the input delayed by the latency, analysis
// for analysis with the output's (the same samples complete them), so that a frame the input
// itself reads low there is told from one the engine made. A frame whose span the engine passed
// through unchanged is the singer's own signal: it is counted apart ('as input'), not as low;
// the sung pitch there comes from another analysis of those samples, whose window starts
// elsewhere.
template<typename F>
Octaves compterOctaves (const std::vector<Trame>& sortie, const std::vector<Trame>& entree,
                        const std::vector<float>& retardee, const Passage& p, double fs, F&& chante)
{
    const int L = p.L;
    Octaves o;
    const double pas = 0.005 * fs;
    // True when midi lies more than 6 semitones under every sung pitch found from 40 ms before to
    // 40 ms after, in steps of 5 ms. Moments without singing are passed over, so at least one sung
    // moment has to be ensured beforehand; the test on m does that.
    const auto basContre = [&] (double tin, double midi) {
        bool bas = true;
        for (int k = -8; k <= 8; ++k)
            if (const double mk = chante (tin + k * pas); mk > 0.0)
                bas = bas && midi < mk - 6.0;
        return bas;
    };
    for (size_t n = 0; n < sortie.size(); ++n)
    {
        const auto& t = sortie[n];
        const double tin = t.t - L;
        const double m = chante (tin);
        if (m <= 0.0 || ! t.voise)
            continue;
        // The span the final period came from: the stamp sits at its centre.
        double bas0 = m, haut0 = m;
        // Because the stamp is the centre, the span begins as far before it as fin lies after it:
        // with fin = 10000 and t = 9700 it starts at 9400. The sung pitch is sampled along it
        // every millisecond.
        for (double u = 2.0 * t.t - (double) t.fin; u <= (double) t.fin; u += 0.001 * fs)
            if (const double mu = chante (u - L); mu > 0.0)
                bas0 = std::min (bas0, mu), haut0 = std::max (haut0, mu);
        if (haut0 - bas0 > 6.0)
            continue;
        ++o.voisees;
        // The engine's own pitch is read at the output sample, without taking L off, since
        // produite is indexed like the output.
        const long i = std::lround (t.t);
        const double moteur = i >= 0 && i < (long) p.produite.size() ? p.produite[(size_t) i] : 0.0;
        // moteurBas starts false when the engine was unvoiced, so a frame it merely passed through
        // cannot be charged to it.
        bool bas = true, haut = true, moteurBas = moteur > 0.0;
        for (int k = -8; k <= 8; ++k)
            if (const double mk = chante (tin + k * pas); mk > 0.0)
            {
                // Limits are strict: against a sung 60, a reading of 53.9 is low and one of 54.0
                // is not. Since the pitch at the frame itself is sung, a frame cannot be both low
                // and high.
                bas = bas && t.midi < mk - 6.0;
                haut = haut && t.midi > mk + 6.0;
                moteurBas = moteurBas && moteur < mk - 6.0;
            }
        o.moteurBas += moteurBas ? 1 : 0;
        if (bas)
        {
            const auto a = (size_t) std::max (0.0, 2.0 * t.t - (double) t.fin);
            const auto b = std::min ({ (size_t) t.fin + 1, p.sortie.size(), retardee.size() });
            // Compares the exact samples the final period was read from. The copy must be
            // bit-identical, so a faint trace of a crossfade or of a grain is enough for the frame
            // to be charged as low.
            if (a < b && std::equal (p.sortie.begin() + (long) a, p.sortie.begin() + (long) b, retardee.begin() + (long) a))
            {
                ++o.inchangees;
                continue;
            }
            ++o.bas;
            o.basVoises += moteur > 0.0 ? 1 : 0;
            // Pairs frames by index, which holds because both lists come from signals of equal
            // length analysed in the same way. The same 40 ms rule is applied to the input
            // reading, so the two verdicts can be compared.
            o.basEntree += n < entree.size() && entree[n].voise && basContre (tin, entree[n].midi) ? 1 : 0;
            o.instants.push_back (tin / fs);
        }
        o.haut += haut ? 1 : 0;
    }
    return o;
}

void imprimerOctaves (const char* nom, const char* reglage, const Octaves& o)
{
    std::printf ("  %-22s %-14s %7d %6d %6d %6d %7.3f %6d %7d %6d", nom, reglage, o.voisees, o.bas, o.basVoises,
                 o.basEntree, o.voisees > 0 ? 100.0 * o.bas / o.voisees : 0.0, o.haut, o.moteurBas, o.inchangees);
    // Where the drops are: the start of each run of low frames.
    double fin = -1.0;
    int montres = 0;
    for (double t : o.instants)
    {
        // A gap of more than 50 ms starts a new run, and at most six starts are printed. Low
        // frames at 1.00, 1.01, 1.02 and 1.50 s show as 1.00 and 1.50. fin moves on with each
        // frame, printed or not, so a long run is not split.
        if (t > fin + 0.05 && montres < 6)
        {
            std::printf ("%s%.2f", montres == 0 ? "  at " : " ", t);
            ++montres;
        }
        fin = t;
    }
    std::printf ("\n");
}

void sectionOctaves (std::vector<Essai>& essais, std::vector<Essai>& prereglages, double fs)
{
    std::printf ("\n11. Octave drops: output frames more than 600 c below the pitch sung at the same instant\n");
    std::printf ("   Synthetic: sung pitch = truth, frames where it is sustained; recordings: a fresh detector on the\n");
    std::printf ("   input. 'hum60 vib+50': Humanize 60, Vibrato +50; 'formant+3 raw': Formant +3, Preserve off.\n");
    std::printf ("   'leaps': legato octave leaps and period-doubled onsets. 'up': frames more than 600 c above;\n");
    std::printf ("   'engine': frames where the pitch the engine itself produced is more than 600 c below; 'voiced':\n");
    std::printf ("   low frames while the engine's grains were voiced (elsewhere it passes the singer through); 'in low':\n");
    std::printf ("   low frames whose analysis reads low on the input delayed by the latency too (the singer's own signal);\n");
    std::printf ("   'as input': frames that would be low but whose samples are the delayed input's unchanged (not in 'low').\n\n");
    std::printf ("  %-22s %-14s %7s %6s %6s %6s %7s %6s %7s %6s\n", "signal", "settings", "frames", "low", "voiced", "in low",
                 "low %", "up", "engine", "as in");
    // Built here because no other section uses these scores. They hold octave leaps, the case in
    // which a detector is most tempted to pick the wrong octave.
    std::vector<Essai> pieges;
    for (bool grave : { false, true })
    {
        Essai e { grave ? "leaps, male" : "leaps, female", voix::sautsDOctave (grave), {} };
        e.rendu = voix::synthetiser (e.partition, fs, 3);
        pieges.push_back (e);
    }
    for (const auto& reglage : reglagesOctaves())
    {
        for (auto* liste : { &pieges, &essais, &prereglages })
            for (auto& e : *liste)
            {
                const auto p = passer (e.rendu.echantillons, fs, reglage.r);
                const auto& r = e.rendu;
                const auto xr = retardee (r.echantillons, p.L);
                // The sung pitch comes from the truth, which is asked in seconds whereas
                // compterOctaves counts in input samples. Returning 0 marks moments that are not
                // sung.
                imprimerOctaves (e.nom, reglage.nom, compterOctaves (analyser (p.sortie, fs), analyser (xr, fs), xr, p, fs, [&] (double t) {
                                     const auto v = r.verite (t / fs);
                                     return v.voise ? midiDepuisHz (v.f0) : 0.0;
                                 }));
            }
        pourChaqueEnregistrement (22, [&] (const char* nom, const voix::Son& son, const std::vector<float>& x) {
            const auto p = passer (x, son.fs, reglage.r);
            const auto entree = analyser (x, son.fs);
            const auto xr = retardee (x, p.L);
            // A recording has no written truth, so the detector's reading of the undelayed input
            // takes its place.
            imprimerOctaves (nom, reglage.nom, compterOctaves (analyser (p.sortie, son.fs), analyser (xr, son.fs), xr, p, son.fs, [&] (double t) {
                                 // The input frame nearest in time, if it is voiced and within 5 ms.
                                 const auto it = std::lower_bound (entree.begin(), entree.end(), t,
                                                                   [] (const Trame& a, double v) { return a.t < v; });
                                 // Both conditions hold together only when there are no frames at
                                 // all.
                                 if (it == entree.end() && it == entree.begin())
                                     return 0.0;
                                 // The search gives the first frame at or after t; past the end
                                 // the last frame is used. The frame before is then preferred if
                                 // it lies closer.
                                 auto k = it == entree.end() ? it - 1 : it;
                                 if (it != entree.begin() && std::abs ((it - 1)->t - t) < std::abs (k->t - t))
                                     k = it - 1;
                                 if (std::abs (k->t - t) > 0.005 * son.fs || ! k->voise)
                                     return 0.0;
                                 return k->midi;
                             }));
        });
        std::printf ("\n");
    }
}

} // namespace

// Builds the shared test voices, then runs the chosen sections in numerical order, whatever the
// order of the arguments. The voices are rendered even when a section does without them, so a
// single section still pays for that.
int main (int argc, char** argv)
{
    // Section numbers given on the command line run only those sections.
    const auto voulue = [&] (int n) {
        // No argument selects all sections. An argument that is not a number reads as 0 and
        // selects none.
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::atoi (argv[i]) == n)
                return true;
        return false;
    };
    const auto debut = std::chrono::steady_clock::now();
    const double fs = 44100.0;
    std::printf ("Lirao engine: correction quality (44.1 kHz unless stated, mono, 512-sample chunks, Mix 100 %%)\n");

    // The female and the male scale, each sung with known offsets. Sections 2, 6, 9, 10 and 11
    // reuse these very renders, so their rows can be compared with those of section 1.
    std::vector<Essai> essais;
    for (auto timbre : { voix::Timbre::femme, voix::Timbre::homme })
    {
        Essai e { timbre == voix::Timbre::femme ? "female held, C major" : "male held, C major", partitionFausse (timbre), {} };
        e.rendu = voix::synthetiser (e.partition, fs, 11);
        essais.push_back (e);
    }
    std::vector<Essai> prereglages;
    // sectionPeriodes looks for the preset called grave by name, so renaming it here would
    // silently drop its 48 kHz row.
    for (const char* nom : { "tenue-fausse", "vibrato", "melodie", "grave", "aigu" })
    {
        Essai e { nom, {}, {} };
        voix::partitionPrereglage (nom, e.partition);
        e.rendu = voix::synthetiser (e.partition, fs, 1);
        prereglages.push_back (e);
    }

    if (voulue (1))
    {
        sectionPrecision (essais, prereglages, fs);
        sectionPlancher (fs);

        // One case at 48 kHz: the detector decimates differently and the latency is 480 samples.
        const double fs48 = 48000.0;
        std::printf ("\n  at 48 kHz:\n");
        for (auto& e : essais)
        {
            // Rendered again from the score instead of resampled, so the truth remains exact at
            // the new rate. The latency is read from this run and not carried over from 44.1 kHz.
            const auto rendu = voix::synthetiser (e.partition, fs48, 11);
            const auto ts = tenues (e.partition, rendu, masqueDoMajeur, sautDe (20.0));
            const auto p = passer (rendu.echantillons, fs48, reglagesDe (masqueDoMajeur, 20.0));
            Ecarts ec;
            mesurerEcarts (analyser (p.sortie, fs48), rendu, ts, p.L, ec);
            imprimerEcarts (e.nom, 20.0, ec);
        }
    }
    if (voulue (2))
        sectionAtteinte (essais, fs);
    if (voulue (3))
        sectionFormants (fs);
    if (voulue (4))
        sectionTransparence (fs);
    if (voulue (5))
        sectionBruit (fs);
    if (voulue (6))
    {
        sectionNiveau (essais, prereglages, fs);
        sectionSortiesVoisement (essais, prereglages, fs);
    }
    if (voulue (7))
        sectionEnregistrements();
    if (voulue (8))
        sectionSouffles (fs);
    if (voulue (9))
        sectionAttaques (essais, prereglages, fs);
    if (voulue (10))
        sectionPeriodes (essais, prereglages);
    if (voulue (11))
        sectionOctaves (essais, prereglages, fs);

    // Includes rendering the test voices as well as the sections.
    const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - debut).count();
    std::printf ("\nrun time %.1f s\n", s);
    return 0;
}
