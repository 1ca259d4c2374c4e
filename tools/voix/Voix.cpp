/*
 * Renders a synthetic sung voice with its exact pitch track, and builds the scores fed to it.
 * Notes first become per-sample controls; a per-sample loop then drives a harmonic source through
 * a cascade of resonant poles, noise events are mixed in, and the sum is scaled to a peak. The f0
 * that advances the glottal phase is stored as ground truth and read back through the Rendu
 * queries. Randomness comes from separate seeded streams, so equal inputs on one platform repeat,
 * and the order of draws within a stream is part of the result.
 */
#include "voix/Voix.h"

#include "engine/Hauteur.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voix
{
namespace
{

constexpr double pi = 3.14159265358979323846;
constexpr double deuxPi = 2.0 * pi;

// splitmix64: tiny, seedable, same sequence on every platform.
class Alea
{
public:
    // The + 1 keeps the second term non-zero for stream 0, so seed 0 with stream 0 does not start
    // from an all-zero state. The first output is thrown away.
    Alea (uint32_t graine, uint64_t flux)
        : etat (uint64_t (graine) * 0x9E3779B97F4A7C15ull ^ (flux + 1) * 0xD1B54A32D192ED03ull)
    {
        suivant();
    }

    uint64_t suivant()
    {
        uint64_t z = (etat += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Keeps the top 53 bits, what a double's mantissa holds, and scales by 2^-53: the largest
    // result is 1 - 2^-53, so 1 is never returned.
    double uniforme() { return double (suivant() >> 11) * (1.0 / 9007199254740992.0); } // [0, 1)
    double symetrique() { return 2.0 * uniforme() - 1.0; } // [-1, 1)
    // Truncation gives 0 to n - 1: with n = 3, a draw of 0.5 gives 1 and 0.99 gives 2.
    int entier (int n) { return int (uniforme() * n); } // [0, n)

private:
    uint64_t etat;
};

// Random streams, so that adding a noise event never changes the jitter sequence.
enum Flux : uint64_t
{
    fluxPeriodes = 1,
    fluxAspiration = 2,
    fluxDerive = 3,
    fluxMelodie = 4,
    // Event i draws from stream 100 + i, so values from 100 upwards belong to events and a new
    // named stream must stay below.
    fluxEvenements = 100
};

double borne (double x, double a, double b) { return std::min (b, std::max (a, x)); }

// 0 -> 0, 1 -> 1, zero slope at both ends.
double lisse (double x)
{
    // The cubic is only monotonic on [0, 1]: unclamped, x = 2 would give -4.
    x = borne (x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

double montee (double x) // raised cosine
{
    // Both ends are cut off explicitly because the cosine would come back down past x = 1.
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    return 0.5 - 0.5 * std::cos (pi * x);
}

// Five formants (Hz) and bandwidths, sung vowels.
struct Formants
{
    double f[5];
    double b[5];
};

// The rows follow the order of the Voyelle enum, which is used directly as the index with no range
// check. Callers must filter out the -1 that marks samples outside notes. The tables are static,
// so the returned reference stays valid.
const Formants& formants (Timbre timbre, Voyelle v)
{
    static const Formants homme[5] = {
        { { 600, 1040, 2250, 2450, 2750 }, { 60, 70, 110, 120, 130 } }, // a
        { { 400, 1620, 2400, 2800, 3100 }, { 40, 80, 100, 120, 120 } }, // e
        { { 250, 1750, 2600, 3050, 3340 }, { 60, 90, 100, 120, 120 } }, // i
        { { 400, 750, 2400, 2600, 2900 }, { 40, 80, 100, 120, 120 } }, // o
        { { 350, 600, 2400, 2675, 2950 }, { 40, 80, 100, 120, 120 } }, // u
    };
    static const Formants femme[5] = {
        { { 800, 1150, 2900, 3900, 4950 }, { 80, 90, 120, 130, 140 } }, // a
        { { 350, 2000, 2800, 3600, 4950 }, { 60, 100, 120, 150, 200 } }, // e
        { { 270, 2140, 2950, 3900, 4950 }, { 60, 90, 100, 120, 120 } }, // i
        { { 450, 800, 2830, 3800, 4950 }, { 70, 80, 100, 130, 135 } }, // o
        { { 325, 700, 2700, 3800, 4950 }, { 50, 60, 170, 180, 200 } }, // u
    };
    const int k = int (v);
    return timbre == Timbre::homme ? homme[k] : femme[k];
}

// RBJ biquad, for the noise colours.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    enum Type
    {
        passeBas,
        passeHaut,
        passeBande
    };

    Biquad (Type type, double f, double q, double fs)
    {
        // Keeps the corner below Nyquist, where sin(w) is still positive and the filter stable. At
        // 16 kHz the 11000 Hz low-pass becomes 7200 Hz.
        f = std::min (f, 0.45 * fs);
        const double w = deuxPi * f / fs, c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        switch (type)
        {
            case passeBas:
                b0 = (1 - c) / 2;
                b1 = 1 - c;
                b2 = (1 - c) / 2;
                break;
            case passeHaut:
                b0 = (1 + c) / 2;
                b1 = -(1 + c);
                b2 = (1 + c) / 2;
                break;
            case passeBande:
                b0 = alpha;
                b1 = 0;
                b2 = -alpha;
                break;
        }
        // Dividing everything by a0 lets traiter() leave that coefficient out of its recurrence.
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }

    // Two-pole resonance of bandwidth b at f, unit gain at DC: one formant of the tract.
    static Biquad formant (double f, double b, double fs)
    {
        // Built as a low-pass only to get an object; the five coefficients are all replaced below.
        // The pole frequency then uses f without the constructor's limit, so the caller must keep
        // f below Nyquist.
        Biquad r (passeBas, f, 0.707, fs);
        // Pole radius from bandwidth: 180 Hz at 48 kHz gives exp(-0.0118), about 0.988. The
        // narrower the band, the closer to 1 and the longer the ringing.
        const double rayon = std::exp (-pi * b / fs);
        r.a1 = -2.0 * rayon * std::cos (deuxPi * f / fs);
        r.a2 = rayon * rayon;
        // The denominator evaluated at zero frequency, hence the unit gain at DC.
        r.b0 = 1.0 + r.a1 + r.a2;
        r.b1 = r.b2 = 0.0;
        return r;
    }

    double traiter (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value has to move first, otherwise x1 would be lost before reaching x2.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Filtered noise for one unvoiced event, added into 'sortie'. The sustained part gets
// a fixed RMS relative to a sung note of level 1 (RMS 1), whatever the sample rate.
void rendreEvenement (const Evenement& ev, Timbre timbre, double fs, Alea& alea, std::vector<double>& sortie)
{
    if (ev.bruit == Bruit::silence || ev.duree <= 0.0)
        return;

    std::vector<Biquad> filtres;
    filtres.reserve (6);
    double rmsVise = 0.0, rampe = 0.0;
    switch (ev.bruit)
    {
        case Bruit::s:
            filtres.push_back (Biquad (Biquad::passeHaut, 4000, 0.707, fs));
            filtres.push_back (Biquad (Biquad::passeBande, 7000, 0.8, fs));
            filtres.push_back (Biquad (Biquad::passeBas, 11000, 0.707, fs));
            rmsVise = 0.3;
            // A quarter of the event, at most 30 ms: 0.10 s gives 25 ms, 0.17 s gives 30 ms.
            rampe = std::min (0.25 * ev.duree, 0.03);
            break;
        case Bruit::ch:
            filtres.push_back (Biquad (Biquad::passeHaut, 1800, 0.707, fs));
            filtres.push_back (Biquad (Biquad::passeBande, 3000, 1.0, fs));
            filtres.push_back (Biquad (Biquad::passeBas, 6000, 0.707, fs));
            rmsVise = 0.3;
            rampe = std::min (0.25 * ev.duree, 0.03);
            break;
        case Bruit::souffleVoyelle:
        {
            // The formants as narrow resonances: what makes a breath look periodic over a
            // short window, unlike the smooth breath below.
            const Formants& f = formants (timbre, ev.voyelle);
            filtres.push_back (Biquad (Biquad::passeHaut, 100, 0.707, fs));
            // Formants too close to Nyquist are dropped, not moved down. At 8 kHz the limit is
            // 3600 Hz, so the female "a" keeps its first three. Bandwidths are tripled relative to
            // the table.
            for (int j = 0; j < 5; ++j)
                if (f.f[j] < 0.45 * fs)
                    filtres.push_back (Biquad::formant (f.f[j], f.b[j] * 3.0, fs));
            rmsVise = 0.08;
            // Each fade takes 35 % of the event, which leaves 30 % at full level in the middle.
            rampe = 0.35 * ev.duree;
            break;
        }
        default: // breath
            filtres.push_back (Biquad (Biquad::passeHaut, 150, 0.707, fs));
            filtres.push_back (Biquad (Biquad::passeBas, 4000, 0.707, fs));
            rmsVise = 0.08;
            rampe = 0.35 * ev.duree;
            break;
    }

    // First sample at or after the start. The 1e-9 absorbs rounding, so a product a hair above
    // 4800 still gives 4800, not 4801. The end uses the same rule and is exclusive, so events that
    // abut share no sample.
    const long n0 = long (std::ceil (ev.debut * fs - 1e-9));
    const long n1 = long (std::ceil ((ev.debut + ev.duree) * fs - 1e-9));
    if (n1 <= n0)
        return;

    auto bruitFiltre = [&]() {
        // A uniform draw on [-1, 1) has variance 1/3; multiplying by the square root of 3 brings
        // it to 1.
        double x = alea.symetrique() * 1.7320508075688772; // unit variance
        // Taken by reference so that each filter keeps its memory from one sample to the next.
        for (auto& f : filtres)
            x = f.traiter (x);
        return x;
    };
    // 20 ms of output is discarded, 960 samples at 48 kHz, so the start-up transient does not
    // enter the RMS measured below.
    for (int k = 0; k < int (0.02 * fs); ++k)
        bruitFiltre(); // let the filters settle

    std::vector<double> tampon (size_t (n1 - n0));
    double somme = 0.0;
    for (auto& x : tampon)
    {
        x = bruitFiltre();
        somme += x * x;
    }
    // Normalised on this very buffer, before the fades, so the filters' own gain does not matter.
    // A target of 0.3 is about -10.5 dB relative to RMS 1, and 0.08 about -22 dB.
    const double gain = somme > 0.0 ? ev.niveau * rmsVise / std::sqrt (somme / double (tampon.size())) : 0.0;

    for (long n = n0; n < n1; ++n)
    {
        // An event may stick out of the render at either end. Only the overlap is written, but the
        // gain was computed on the full event, so clipping it does not change its level.
        if (n < 0 || n >= long (sortie.size()))
            continue;
        const double t = double (n) / fs - ev.debut;
        // The smaller of the rise since the start and the fall towards the end.
        const double env = rampe > 0.0 ? std::min (montee (t / rampe), montee ((ev.duree - t) / rampe)) : 1.0;
        sortie[size_t (n)] += gain * env * tampon[size_t (n - n0)];
    }
}

// Per-sample controls derived from the notes.
struct Controles
{
    // All the vectors have one entry per output sample and share the same index. Samples that no
    // note covers keep the initial values set in calculerControles().
    std::vector<double> hauteur; // MIDI, before drift and jitter
    std::vector<double> enveloppe; // shape times level; 0 = glottis off
    std::vector<uint8_t> voise;
    std::vector<int8_t> voyelle; // -1 outside notes
    std::vector<uint8_t> doublement; // 1 where alternate cycles are weakened
};

// Takes the notes by value because it sorts them. A first pass fixes where each note really ends;
// a second fills the samples note by note in time order, since a tied note reads the pitch its
// predecessor has just written.
Controles calculerControles (std::vector<Note> notes, double fs, size_t n)
{
    Controles c;
    c.hauteur.assign (n, 0.0);
    c.enveloppe.assign (n, 0.0);
    c.voise.assign (n, 0);
    c.voyelle.assign (n, -1);
    c.doublement.assign (n, 0);

    // Stable, so notes with the same start keep their listed order. The earlier one is then cut to
    // zero length below, and the last one listed is heard.
    std::stable_sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return a.debut < b.debut; });

    // Effective ends: a note overlapping the next one is cut where the next starts.
    const size_t nb = notes.size();
    std::vector<double> fins (nb);
    for (size_t i = 0; i < nb; ++i)
    {
        // A negative duration counts as zero.
        fins[i] = notes[i].debut + std::max (0.0, notes[i].duree);
        if (i + 1 < nb)
            fins[i] = std::min (fins[i], std::max (notes[i].debut, notes[i + 1].debut));
    }
    // Tied means a gap of at most 2 ms after the cut above, so an overlapped note is tied to the
    // one that cut it. A note of zero length ties to nothing.
    auto lie = [&] (size_t avant) { // note 'avant' and the next one are legato
        return avant + 1 < nb && fins[avant] > notes[avant].debut && notes[avant + 1].debut - fins[avant] <= 0.002;
    };

    for (size_t i = 0; i < nb; ++i)
    {
        const Note& no = notes[i];
        const double d = no.debut, e = fins[i];
        const bool lieAvant = i > 0 && lie (i - 1);
        const bool lieApres = lie (i);
        // Same rounding as for noise events: when one note ends where the next starts, no sample
        // is left out or written twice. Both bounds are also clamped to the render.
        const long n0 = std::max (0L, long (std::ceil (d * fs - 1e-9)));
        const long n1 = std::min (long (n), long (std::ceil (e * fs - 1e-9)));
        if (n1 <= n0)
            continue;

        // Pitch reached on the sample just before this note, including its glide or vibrato. NaN
        // means there is nothing to glide from.
        const double hauteurAvant = (lieAvant && n0 > 0 && c.enveloppe[size_t (n0 - 1)] > 0.0)
                                        ? c.hauteur[size_t (n0 - 1)]
                                        : std::numeric_limits<double>::quiet_NaN();
        const double niveauAvant = lieAvant ? notes[i - 1].niveau : no.niveau;
        // A tied note crossfades from the previous level over at least 30 ms, even with no
        // portamento, which avoids a step in loudness.
        const double fondu = std::max (no.portamento, 0.03);

        for (long k = n0; k < n1; ++k)
        {
            const double t = double (k) / fs, tau = t - d;
            double p = no.midi + no.ecartCents / 100.0;
            // Measured against the written duration, so a note cut short by the next does not
            // reach midiFin. From 60 to 72 over 2 s, the pitch is 3 semitones up after 0.5 s.
            // ecartCents was added once above and so shifts both ends alike.
            if (no.midiFin > 0.0 && no.duree > 0.0)
                p += (no.midiFin - no.midi) * borne (tau / no.duree, 0.0, 1.0);
            // The sine starts at phase zero when the delay ends and its depth fades in over 0.25
            // s, so the pitch has no jump.
            if (no.vibratoCents != 0.0 && no.vibratoHz > 0.0 && tau > no.vibratoDelai)
            {
                const double u = tau - no.vibratoDelai;
                p += no.vibratoCents / 100.0 * lisse (u / 0.25) * std::sin (deuxPi * no.vibratoHz * u);
            }
            // Starts exactly on the old pitch and lands on p, which may itself be moving. From 60
            // to 72 with 60 ms of portamento, 30 ms in gives 66.
            if (! std::isnan (hauteurAvant) && no.portamento > 0.0 && tau < no.portamento)
                p = hauteurAvant + (p - hauteurAvant) * lisse (tau / no.portamento);

            // A side tied to a neighbour holds 1 instead of ramping. The fall is counted from the
            // effective end e, so a shortened note still closes smoothly.
            const double forme = std::min (lieAvant || no.attaque <= 0.0 ? 1.0 : montee (tau / no.attaque),
                                           lieApres || no.relache <= 0.0 ? 1.0 : montee ((e - t) / no.relache));
            const double poids = lieAvant && tau < fondu ? lisse (tau / fondu) : 1.0;
            const double niveau = niveauAvant + (no.niveau - niveauAvant) * poids;

            c.hauteur[size_t (k)] = p;
            c.enveloppe[size_t (k)] = forme * std::max (0.0, niveau);
            // Half of the ramp is the border: with a 40 ms attack the note counts as voiced from
            // 20 ms on. The test uses the shape alone, so a quiet note is voiced like a loud one.
            c.voise[size_t (k)] = (forme >= 0.5 && niveau > 0.0) ? 1 : 0;
            c.voyelle[size_t (k)] = int8_t (no.voyelle);
            c.doublement[size_t (k)] = tau < no.sousHarmonique ? 1 : 0;
        }
    }
    return c;
}

} // namespace

PointHauteur Rendu::verite (double t) const
{
    PointHauteur p;
    p.t = t;
    if (fs <= 0.0)
        return p;
    // Rounds to the nearest sample and checks the range while still a double, before the
    // conversion to an unsigned index. Outside the render the answer is f0 = 0, unvoiced.
    const double idx = std::floor (t * fs + 0.5);
    if (idx < 0.0 || idx >= double (f0Instantane.size()))
        return p;
    p.f0 = f0Instantane[size_t (idx)];
    p.voise = voiseInstantane[size_t (idx)] != 0;
    return p;
}

// Averages the logarithm of f0, so 100 Hz and 400 Hz give 200 Hz. Samples without a source are
// left out of the mean but make the window unvoiced, so f0 > 0 with voise false is a normal
// answer.
PointHauteur Rendu::veriteFenetre (double t0, double t1) const
{
    PointHauteur p;
    p.t = 0.5 * (t0 + t1);
    if (fs <= 0.0 || f0Instantane.empty())
        return p;
    // Both bounds are inclusive and clamped to the render. A window lying between two samples
    // contains none and returns f0 = 0, unvoiced.
    const long n0 = std::max (0L, long (std::ceil (t0 * fs)));
    const long n1 = std::min (long (f0Instantane.size()) - 1, long (std::floor (t1 * fs)));
    if (n1 < n0)
        return p;
    double sommeLog = 0.0;
    long nbSon = 0;
    bool toutVoise = true;
    for (long n = n0; n <= n1; ++n)
    {
        const double f = f0Instantane[size_t (n)];
        if (f > 0.0)
        {
            sommeLog += std::log (f);
            ++nbSon;
        }
        toutVoise = toutVoise && voiseInstantane[size_t (n)] != 0;
    }
    p.f0 = nbSon > 0 ? std::exp (sommeLog / double (nbSon)) : 0.0;
    p.voise = toutVoise;
    return p;
}

double Partition::dureeTotale() const
{
    // An explicit length wins even when it is shorter than the score; what goes past it is clipped
    // when rendering.
    if (duree > 0.0)
        return duree;
    double fin = 0.0;
    for (const auto& no : notes)
        fin = std::max (fin, no.debut + no.duree);
    for (const auto& ev : bruits)
        fin = std::max (fin, ev.debut + ev.duree);
    return fin + 0.2;
}

// Per sample, the order is: move the tract towards the current vowel, compute pitch and source,
// filter, store. The events are added afterwards and bypass the tract. The peak scaling comes last
// because it needs the complete mix.
Rendu synthetiser (const Partition& partition, double fs, uint32_t graine)
{
    Rendu r;
    // Written as a negation so that NaN is refused too. The empty result keeps fs = 0, which the
    // Rendu queries test for.
    if (! (fs > 0.0))
        return r;
    r.fs = fs;

    const double duree = partition.dureeTotale();
    const size_t n = size_t (std::llround (duree * fs));
    const Controles c = calculerControles (partition.notes, fs, n);

    Alea aleaPeriodes (graine, fluxPeriodes), aleaAspiration (graine, fluxAspiration), aleaDerive (graine, fluxDerive);

    // Slow wander: three slow sines with random rates and phases.
    double deriveF[3], deriveP[3];
    // The amplitudes add up to 1, so the wander cannot exceed deriveCents.
    const double deriveA[3] = { 0.5, 0.3, 0.2 };
    const double deriveBase[3] = { 0.11, 0.23, 0.37 };
    for (int j = 0; j < 3; ++j)
    {
        // Each rate varies by up to 20 % around its base: 0.11 Hz becomes 0.088 to 0.132 Hz.
        deriveF[j] = deriveBase[j] * (0.8 + 0.4 * aleaDerive.uniforme());
        deriveP[j] = deuxPi * aleaDerive.uniforme();
    }

    // Vocal tract: the five vowel formants, gliding towards the vowel sung, then fixed upper
    // poles that keep some energy up to 8-10 kHz instead of the cliff a five-pole cascade
    // leaves above the fifth formant. Bandwidths are widened from the table so that a
    // harmonic landing on a formant does not jump out too much.
    struct Pole
    {
        // The feedback signs are opposite to Biquad's: here a1 * y1 and a2 * y2 are added. y1 and
        // y2 are kept through silences, so the tract rings on after a note.
        double f = 0, b = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
        bool actif = false;
    };
    constexpr int nbPoles = 9;
    const double elargissement = 1.3;
    const bool homme = partition.timbre == Timbre::homme;
    const double fHauts[4] = { homme ? 3700.0 : 6000.0, homme ? 4800.0 : 7100.0, homme ? 6000.0 : 8300.0, homme ? 7300.0 : 9600.0 };
    const double bHauts[4] = { 300.0, 400.0, 550.0, 750.0 };
    Pole poles[nbPoles];
    // The tract starts already shaped for the first vowel sung, rather than gliding to it from "a"
    // during the first note.
    int voyelleCible = 0;
    for (auto v : c.voyelle)
        if (v >= 0)
        {
            voyelleCible = v;
            break;
        }
    {
        const Formants& f = formants (partition.timbre, Voyelle (voyelleCible));
        for (int j = 0; j < nbPoles; ++j)
        {
            poles[j].f = j < 5 ? f.f[j] : fHauts[j - 5];
            poles[j].b = j < 5 ? f.b[j] * elargissement : bHauts[j - 5];
        }
    }
    // One-pole smoothing with a 30 ms time constant: about 63 % of a vowel change is done after 30
    // ms.
    const double alphaFormant = 1.0 - std::exp (-1.0 / (0.03 * fs));

    // Harmonics are tapered off between these two frequencies: nothing reaches Nyquist.
    const double limiteDebut = 0.40 * fs, limiteFin = 0.45 * fs;
    // Weight 1 up to 0.40 fs, 0.5 at 0.425 fs and 0 at 0.45 fs. Loops over harmonics must stop at
    // limiteFin, as the cosine rises again beyond it.
    auto poidsHarmonique = [&] (double fh) {
        return fh <= limiteDebut ? 1.0 : 0.5 + 0.5 * std::cos (pi * (fh - limiteDebut) / (limiteFin - limiteDebut));
    };

    // Mean power of the tract's output for the harmonic series of f at unit source gain.
    // Dividing the source by its root keeps every note at its level whatever the vowel and
    // the pitch (a high note on a low-F1 vowel would otherwise come out 15 dB weaker).
    auto puissanceConduit = [&] (double f) {
        const double w0 = deuxPi * f / fs, c0 = std::cos (w0), s0 = std::sin (w0);
        double ch = 1.0, sh = 0.0, somme = 0.0;
        for (int h = 1; h * f < limiteFin; ++h)
        {
            // Rotates (ch, sh) by one more step of w0, giving the cosine and sine of h * w0
            // without a trigonometric call per harmonic. c2 and s2 follow from the double-angle
            // formulas.
            const double cn = ch * c0 - sh * s0;
            sh = sh * c0 + ch * s0;
            ch = cn;
            const double c2 = 2.0 * ch * ch - 1.0, s2 = 2.0 * sh * ch;
            double g = 1.0;
            for (const Pole& p : poles)
                if (p.actif)
                {
                    // Squared magnitude of the pole's denominator at this harmonic. b0 is the same
                    // DC normalisation as in the filter loop further down; the two must stay in
                    // step.
                    const double re = 1.0 - p.a1 * ch - p.a2 * c2, im = p.a1 * sh + p.a2 * s2, b0 = 1.0 - p.a1 - p.a2;
                    g *= b0 * b0 / (re * re + im * im);
                }
            // A sine of amplitude a has mean power a * a / 2, and g is the power gain of the
            // cascade.
            const double a = poidsHarmonique (h * f) / h;
            somme += 0.5 * a * a * g;
        }
        return somme;
    };
    // At 48 kHz this is 34 samples. The power sum visits each harmonic and pole, so it is
    // refreshed at this pace and smoothed in between.
    const int pasNiveau = std::max (1, int (fs / 1400.0)); // about every 0.7 ms
    const double alphaNiveau = 1.0 - std::exp (-1.0 / (0.0015 * fs));
    // A gainNiveau of zero also means "not set": the next voiced sample computes the gain and
    // takes it without smoothing.
    double gainNiveau = 0.0, cibleNiveau = 0.0;

    // A faint high-passed copy of the excitation bypasses the tract, as real voices keep
    // some breathy, bright energy above 8 kHz that an all-pole cascade removes.
    const double gainDerivation = 0.04;
    const double coefDerivation = std::exp (-deuxPi * 2000.0 / fs);
    double derivX1 = 0.0, derivY1 = 0.0;

    // The phase and cycle parity carry on from note to note and are not reset in silence, which
    // keeps tied notes continuous.
    double phase = 0.0;
    bool cycleImpair = false;
    // This first shimmer draw comes before any jitter draw. After it, each finished cycle draws
    // jitter, then shimmer; another order would change each render for a given seed.
    double jitter = 0.0, gainA = 1.0, gainB = 1.0 + partition.shimmer * aleaPeriodes.symetrique();

    std::vector<double> voixSignal (n, 0.0);
    r.f0Instantane.assign (n, 0.0);
    r.voiseInstantane.assign (n, 0);

    for (size_t k = 0; k < n; ++k)
    {
        const double t = double (k) / fs;
        const double env = c.enveloppe[k];
        // Outside notes the last vowel stays the target, so the tract does not move back during a
        // rest.
        if (c.voyelle[k] >= 0)
            voyelleCible = c.voyelle[k];

        const Formants& cible = formants (partition.timbre, Voyelle (voyelleCible));
        for (int j = 0; j < nbPoles; ++j)
        {
            Pole& p = poles[j];
            if (j < 5)
            {
                p.f += alphaFormant * (cible.f[j] - p.f);
                p.b += alphaFormant * (cible.b[j] * elargissement - p.b);
            }
            // Poles above this limit are bypassed. At 16 kHz it is 7200 Hz: the male pole at 7300
            // Hz drops out, as do the female ones at 8300 and 9600 Hz.
            p.actif = p.f < 0.45 * fs;
            const double rayon = std::exp (-pi * p.b / fs);
            p.a1 = 2.0 * rayon * std::cos (deuxPi * p.f / fs);
            p.a2 = -rayon * rayon;
        }

        double x = 0.0;
        if (env > 0.0)
        {
            double derive = 0.0;
            for (int j = 0; j < 3; ++j)
                derive += deriveA[j] * std::sin (deuxPi * deriveF[j] * t + deriveP[j]);
            // The wander is in cents and the pitch in semitones, hence the division by 100.
            const double fLisse = hzDepuisMidi (c.hauteur[k] + partition.deriveCents / 100.0 * derive);
            const double f = fLisse * (1.0 + jitter);

            // Uses fLisse, so the cycle-to-cycle jitter does not reach the level correction.
            if (gainNiveau == 0.0 || k % pasNiveau == 0)
            {
                const double puissance = puissanceConduit (fLisse);
                cibleNiveau = puissance > 0.0 ? 1.0 / std::sqrt (puissance) : 0.0;
                if (gainNiveau == 0.0)
                    gainNiveau = cibleNiveau;
            }
            gainNiveau += alphaNiveau * (cibleNiveau - gainNiveau);

            // Band-limited sawtooth: sum of sin(h phase) / h, by the Chebyshev recurrence.
            double source = 0.0;
            // sin((h+1) phase) = 2 cos(phase) sin(h phase) - sin((h-1) phase), started from sin(0)
            // = 0 and sin(phase).
            const double deuxCos = 2.0 * std::cos (phase);
            double sPrec = 0.0, s = std::sin (phase);
            for (int h = 1; h * f < limiteFin; ++h)
            {
                source += poidsHarmonique (h * f) * s / h;
                const double sSuiv = deuxCos * s - sPrec;
                sPrec = s;
                s = sSuiv;
            }

            // Slides from gainA to gainB over the cycle. At the wrap gainB becomes the new gainA,
            // so shimmer makes no step between periods.
            double gain = gainA + (gainB - gainA) * (phase / deuxPi);
            if (c.doublement[k] != 0 && cycleImpair)
                gain *= 0.35;
            const double ouverture = 0.25 + 0.75 * (0.5 - 0.5 * std::cos (phase)); // breath rides the open phase
            // The noise follows a floor of 0.25 that rises to 1 at mid-cycle. One draw is made per
            // sounding sample whatever the aspiration, so changing that amount does not shift the
            // sequence.
            const double souffle = partition.aspiration * ouverture * aleaAspiration.symetrique() * 1.7320508075688772;
            x = env * gainNiveau * (gain * source + souffle);

            // The exact frequency used to advance the phase just below, jitter included. It is
            // also stored during soft attacks and releases, where voise stays 0.
            r.f0Instantane[k] = f;
            r.voiseInstantane[k] = c.voise[k];

            phase += deuxPi * f / fs;
            if (phase >= deuxPi)
            {
                phase = std::fmod (phase, deuxPi);
                cycleImpair = ! cycleImpair;
                // Drawn once per completed cycle and held until the next, so f0 changes in small
                // steps at cycle boundaries.
                jitter = partition.jitter * aleaPeriodes.symetrique();
                gainA = gainB;
                gainB = 1.0 + partition.shimmer * aleaPeriodes.symetrique();
            }
        }
        else
            gainNiveau = 0.0; // recomputed at once when the voice comes back

        // One-pole high-pass of the excitation for the bypass.
        const double derivation = coefDerivation * (derivY1 + x - derivX1);
        derivX1 = x;
        // Values this small are flushed to zero so that long silences do not decay into slow
        // denormal arithmetic.
        derivY1 = std::fabs (derivation) < 1e-30 ? 0.0 : derivation;

        for (Pole& p : poles)
        {
            if (! p.actif)
                continue;
            // Each pole filters the output of the one before. The input factor gives it unit gain
            // at DC.
            double y = (1.0 - p.a1 - p.a2) * x + p.a1 * p.y1 + p.a2 * p.y2;
            if (std::fabs (y) < 1e-30)
                y = 0.0;
            p.y2 = p.y1;
            p.y1 = y;
            x = y;
        }
        voixSignal[k] = x + gainDerivation * derivation;
    }

    for (size_t i = 0; i < partition.bruits.size(); ++i)
    {
        // The stream depends on the event's position in the list: inserting one changes the noise
        // of those after it, but not the jitter or aspiration of the voice.
        Alea alea (graine, fluxEvenements + i);
        rendreEvenement (partition.bruits[i], partition.timbre, fs, alea, voixSignal);
    }

    double creteTotale = 0.0;
    for (double v : voixSignal)
        creteTotale = std::max (creteTotale, std::fabs (v));
    // A zero or negative crete falls back to 0.5. With a raw peak of 2.5 that gives a gain of 0.2.
    // A fully silent render gets gain 0 instead of a division by zero.
    const double cible = partition.crete > 0.0 ? partition.crete : 0.5;
    const double g = creteTotale > 0.0 ? cible / creteTotale : 0.0;
    r.echantillons.resize (n);
    for (size_t k = 0; k < n; ++k)
        r.echantillons[k] = float (voixSignal[k] * g);

    for (size_t k = 0;; ++k)
    {
        // Computed from k rather than accumulated, so rounding does not build up. The end is
        // included: 2.5 s gives 251 points.
        const double t = double (k) * 0.01;
        if (t > duree + 1e-9)
            break;
        // The last point can fall just past the last sample, so the lookup is held to n - 1 and
        // the true time put back afterwards. The inner test stops n - 1 from wrapping when n is 0.
        PointHauteur p = r.verite (std::min (t, double (n - (n > 0 ? 1 : 0)) / fs));
        p.t = t;
        r.piste.push_back (p);
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Presets and melodies

namespace
{

// Appends notes one after the other; a gap of 0 ties a note to the previous one.
struct Ecrivain
{
    // Writes into the caller's partition, which must outlive this object. t is the end of the last
    // note: note() moves it, bruit() does not.
    Partition& p;
    double t;

    // The returned reference points into the vector and may dangle after the next call, so finish
    // setting a note before adding another.
    Note& note (double ecart, double duree, double midi, double cents, Voyelle v)
    {
        // With t = 0.45 after the gap and a duration of 0.40, t becomes 0.85, where a following
        // note with gap 0 starts.
        t += ecart;
        Note no;
        no.debut = t;
        no.duree = duree;
        no.midi = midi;
        no.ecartCents = cents;
        no.voyelle = v;
        p.notes.push_back (no);
        t += duree;
        return p.notes.back();
    }

    // Takes an absolute start time, unlike note(), which takes a gap.
    void bruit (double debut, double duree, Bruit b, double niveau = 1.0)
    {
        Evenement ev;
        ev.debut = debut;
        ev.duree = duree;
        ev.bruit = b;
        ev.niveau = niveau;
        p.bruits.push_back (ev);
    }
};

void vibrer (Note& no, double hz, double cents, double delai = 0.3)
{
    no.vibratoHz = hz;
    no.vibratoCents = cents;
    no.vibratoDelai = delai;
}

// Must match the names tested in partitionPrereglage(); a name listed here alone would be
// announced but refused there.
const char* const nomsPrereglages[] = { "tenue-fausse", "vibrato", "melodie", "grave", "aigu", "bruit", "glissando" };

} // namespace

std::vector<std::string> prereglages() { return { std::begin (nomsPrereglages), std::end (nomsPrereglages) }; }

bool partitionPrereglage (const std::string& nom, Partition& p)
{
    // Clears whatever the caller had in p, so each preset only sets what differs from the
    // defaults.
    p = Partition();
    Ecrivain e { p, 0.0 };
    using V = Voyelle;

    if (nom == "tenue-fausse") // A3 sung 40 cents flat
    {
        p.timbre = Timbre::homme;
        p.deriveCents = 2.0;
        // 57 minus 40 cents is 56.6, about 215 Hz instead of 220.
        e.note (0.2, 2.1, 57, -40, V::a);
        p.duree = 2.5;
    }
    else if (nom == "vibrato") // A4, 5.5 Hz, +-50 cents
    {
        p.deriveCents = 2.0;
        vibrer (e.note (0.2, 2.6, 69, 0, V::o), 5.5, 50.0, 0.3);
        p.duree = 3.0;
    }
    else if (nom == "melodie") // A minor, three phrases
    {
        e.bruit (0.25, 0.17, Bruit::s);
        e.note (0.45, 0.40, 69, -15, V::a);
        e.note (0.0, 0.40, 72, 10, V::e);
        e.note (0.0, 0.55, 76, -25, V::o);
        e.note (0.0, 0.30, 74, 5, V::a);
        // A gap of 50 ms is well over the 2 ms limit, so this note gets its own attack.
        e.note (0.05, 0.30, 72, -10, V::i);
        vibrer (e.note (0.0, 0.80, 71, 20, V::a), 5.5, 30.0);
        // Noise times are absolute and must be kept in step with the notes by hand. The phrase
        // ends at 3.25 s and the next starts 0.70 s later, at 3.95: the breath (3.35 to 3.70) and
        // the "ch" (3.78 to 3.93) fit between.
        e.bruit (3.35, 0.35, Bruit::souffle);
        e.bruit (3.78, 0.15, Bruit::ch);
        e.note (0.70, 0.35, 69, -35, V::o);
        e.note (0.0, 0.35, 71, -20, V::a);
        e.note (0.04, 0.35, 72, 15, V::e);
        e.note (0.0, 0.30, 71, 0, V::a);
        e.note (0.0, 0.35, 67, -5, V::u);
        vibrer (e.note (0.0, 0.70, 64, 25, V::o), 5.2, 30.0);
        e.bruit (6.45, 0.25, Bruit::silence);
        e.bruit (6.72, 0.14, Bruit::s);
        e.note (0.49, 0.30, 72, -30, V::a);
        e.note (0.0, 0.30, 71, 8, V::e);
        vibrer (e.note (0.0, 0.90, 69, -12, V::a), 5.5, 35.0);
    }
    else if (nom == "grave") // low male, about 80 to 160 Hz
    {
        p.timbre = Timbre::homme;
        e.note (0.2, 0.50, 45, -10, V::o);
        e.note (0.0, 0.40, 48, 8, V::a);
        e.note (0.0, 0.45, 50, -15, V::a);
        e.note (0.10, 0.60, 40, -20, V::u);
        e.note (0.0, 0.40, 43, 10, V::o);
        e.note (0.0, 0.50, 51, -5, V::a);
        // Placed relative to the cursor: it runs from 0.05 to 0.30 s after the last note, and the
        // next one starts at 0.35.
        e.bruit (e.t + 0.05, 0.25, Bruit::souffle);
        vibrer (e.note (0.35, 0.80, 45, 0, V::o), 5.0, 30.0);
    }
    else if (nom == "aigu") // high female, about 400 to 900 Hz
    {
        e.note (0.2, 0.40, 68, -15, V::a);
        e.note (0.0, 0.40, 71, 5, V::e);
        e.note (0.0, 0.40, 74, -10, V::a);
        e.note (0.0, 0.50, 78, 0, V::o);
        e.bruit (e.t + 0.04, 0.2, Bruit::souffle, 0.7);
        vibrer (e.note (0.30, 0.90, 81, 10, V::a), 5.5, 20.0, 0.5);
        e.note (0.0, 0.40, 76, -5, V::e);
        e.note (0.0, 0.60, 74, 5, V::a);
    }
    else if (nom == "bruit") // breaths and fricatives only
    {
        // The peak scaling would otherwise lift this noise-only score to the default peak of 0.5.
        p.crete = 0.25;
        e.bruit (0.20, 0.50, Bruit::souffle);
        e.bruit (0.90, 0.25, Bruit::s);
        e.bruit (1.15, 0.35, Bruit::silence);
        e.bruit (1.50, 0.25, Bruit::ch);
        e.bruit (1.95, 0.45, Bruit::souffle, 0.7);
        e.bruit (2.60, 0.15, Bruit::s);
        e.bruit (2.85, 0.15, Bruit::ch);
        p.duree = 3.2;
    }
    else if (nom == "glissando") // 70 Hz up to 1000 Hz and back
    {
        p.timbre = Timbre::homme;
        p.deriveCents = 0.0;
        p.jitter = 0.002;
        const double bas = midiDepuisHz (70.0), haut = midiDepuisHz (1000.0);
        Note& montante = e.note (0.2, 2.5, bas, 0, V::a);
        montante.midiFin = haut;
        montante.attaque = 0.03;
        // This call may move the notes in memory, so montante must not be used from here on.
        Note& descendante = e.note (0.0, 2.5, haut, 0, V::a);
        descendante.midiFin = bas;
        // The first note ends at the pitch where this one starts, so a portamento would only bend
        // the start of the descent.
        descendante.portamento = 0.0;
        descendante.relache = 0.06;
    }
    else
    {
        p = Partition();
        return false;
    }
    return true;
}

Rendu prereglage (const std::string& nom, double fs, uint32_t graine)
{
    Partition p;
    if (! partitionPrereglage (nom, p))
        return Rendu();
    return synthetiser (p, fs, graine);
}

Partition melodieEnTonalite (int tonique, bool mineur, double decalageCents, uint32_t graine, Timbre timbre)
{
    static const int majeure[7] = { 0, 2, 4, 5, 7, 9, 11 };
    static const int mineure[7] = { 0, 2, 3, 5, 7, 8, 10 }; // natural minor
    const int* gamme = mineur ? mineure : majeure;
    // The double modulo also folds negative tonics: -1 becomes 11. A female A (9) gives 69, a male
    // one 57.
    const int base = (timbre == Timbre::femme ? 60 : 48) + ((tonique % 12) + 12) % 12;
    auto midiDuDegre = [&] (int degre) {
        // Integer division truncates towards zero, so negative degrees need this form to round
        // down. Degree -3 gives octave -1 and index 4, a fifth above the lower tonic, or 5
        // semitones below base.
        const int octave = degre >= 0 ? degre / 7 : -((6 - degre) / 7);
        return double (base + 12 * octave + gamme[degre - 7 * octave]);
    };

    Alea alea (graine, fluxMelodie);
    Partition p;
    p.timbre = timbre;
    Ecrivain e { p, 0.0 };
    static const Voyelle voyelles[6] = { Voyelle::a, Voyelle::o, Voyelle::e, Voyelle::a, Voyelle::i, Voyelle::u };
    static const double durees[4] = { 0.25, 0.3, 0.4, 0.5 };
    // Repeated entries act as weights: a step of one degree is twice as likely as a leap of two.
    static const int pas[6] = { -2, -1, -1, 1, 1, 2 };
    // One row per phrase. Both choices of the last row are the tonic, so the tune ends there
    // whatever is drawn.
    static const int finsPhrases[3][2] = { { 4, 2 }, { 4, 0 }, { 0, 0 } }; // cadence degrees

    int degre = 0;
    double t = 0.35;
    for (int phrase = 0; phrase < 3; ++phrase)
    {
        if (phrase > 0)
        {
            // Ends 0.33 s into a pause of 0.45 s, before the next phrase begins.
            e.bruit (t + 0.08, 0.25, phrase == 2 ? Bruit::s : Bruit::souffle, phrase == 2 ? 0.8 : 1.0);
            t += 0.45;
            static const int departs[3] = { 0, 2, 4 };
            degre = departs[alea.entier (3)];
        }
        e.t = t;
        const int nbNotes = 5 + alea.entier (2);
        for (int i = 0; i < nbNotes; ++i)
        {
            const bool derniere = i == nbNotes - 1;
            // The first note keeps the starting degree and the last takes a cadence degree. The
            // walk between is held to -3..7, a fourth below the tonic to an octave above; at a
            // limit the same degree can repeat.
            if (i > 0)
                degre = derniere ? finsPhrases[phrase][alea.entier (2)] : int (borne (degre + pas[alea.entier (6)], -3, 7));
            // About 70 % of the notes are tied to the previous one; the others leave a 50 ms gap.
            // No number is drawn for the first note, so changing this test would change the tunes.
            const double ecart = (i == 0 || alea.uniforme() < 0.7) ? 0.0 : 0.05;
            const double duree = derniere ? 0.8 + 0.2 * alea.uniforme() : durees[alea.entier (4)];
            // Keep to a single draw in this argument list: C++ does not fix the order in which
            // arguments are evaluated.
            Note& no = e.note (i == 0 ? 0.0 : ecart, duree, midiDuDegre (degre), decalageCents, voyelles[alea.entier (6)]);
            no.portamento = 0.05;
            if (derniere)
                vibrer (no, 5.5, 25.0);
        }
        t = e.t;
    }
    p.duree = t + 0.25;
    return p;
}

Partition souffleEtNote (Timbre timbre, Voyelle voyelle, bool noteApres)
{
    Partition p;
    p.timbre = timbre;
    Evenement ev;
    ev.debut = 0.1;
    ev.duree = 0.5;
    ev.bruit = Bruit::souffleVoyelle;
    ev.voyelle = voyelle;
    p.bruits.push_back (ev);
    if (noteApres)
    {
        Note no;
        no.debut = 0.65;
        no.duree = 0.8;
        no.midi = timbre == Timbre::homme ? 45.0 : 57.0;
        no.ecartCents = 30.0;
        no.voyelle = voyelle;
        p.notes.push_back (no);
    }
    // Same length with or without the note.
    p.duree = 1.6;
    return p;
}

Partition sautsDOctave (bool grave)
{
    Partition p;
    p.timbre = grave ? Timbre::homme : Timbre::femme;
    const double base = grave ? 48.0 : 57.0; // C3 or A3: the octave below stays above 73 Hz
    double t = 0.2;
    // Legato leaps: up, down, down, up, a fifth-and-octave up and back.
    const double sauts[] = { 0.0, 12.0, 0.0, -12.0, 0.0, 19.0, 0.0 };
    for (double s : sauts)
    {
        Note n;
        n.debut = t;
        n.duree = 0.4;
        // For the male range this gives 50, 62, 50, 38, 50, 69, 50; the lowest, 38, is about 73.4
        // Hz.
        n.midi = base + 2.0 + s;
        n.ecartCents = 10.0;
        n.voyelle = Voyelle::a;
        n.portamento = 0.005;
        p.notes.push_back (n);
        t += 0.4;
    }
    // Separate notes whose onsets are period-doubled.
    t += 0.3;
    for (double s : { 0.0, 5.0, 7.0, 12.0 })
    {
        Note n;
        n.debut = t;
        n.duree = 0.5;
        n.midi = base + s;
        n.voyelle = s == 12.0 ? Voyelle::o : Voyelle::a;
        n.attaque = 0.02;
        // At MIDI 48, 130.8 Hz, six cycles last about 46 ms.
        n.sousHarmonique = 6.0 / (440.0 * std::pow (2.0, (n.midi - 69.0) / 12.0)); // six cycles
        p.notes.push_back (n);
        // Half a second of note and a quarter of rest, so the notes are not tied and each has a
        // real onset.
        t += 0.75;
    }
    p.duree = t + 0.1;
    return p;
}

// Measures the RMS in the window but scales the whole render by one gain, so level ratios are
// kept. Nothing is clipped: samples may exceed 1. The pitch data is left alone.
void mettreAuNiveau (Rendu& rendu, double debut, double fin, double dbfs)
{
    // Negative times are raised to 0 before the conversion to an unsigned type, and both bounds
    // stop at the end of the samples.
    const size_t a = std::min (rendu.echantillons.size(), size_t (std::max (0.0, debut * rendu.fs)));
    const size_t b = std::min (rendu.echantillons.size(), size_t (std::max (0.0, fin * rendu.fs)));
    double somme = 0.0;
    for (size_t i = a; i < b; ++i)
        somme += double (rendu.echantillons[i]) * rendu.echantillons[i];
    // An empty or silent window has no level to correct, so the render stays unchanged.
    if (b <= a || somme <= 0.0)
        return;
    // For -20 dB the target RMS is 0.1; a measured 0.05 gives a gain of 2.
    const double g = std::pow (10.0, dbfs / 20.0) / std::sqrt (somme / double (b - a));
    for (auto& x : rendu.echantillons)
        x = float (x * g);
}

} // namespace voix
