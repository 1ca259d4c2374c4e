// Tests of the pitch detector: derived settings, voicing, accuracy, run count,
// octave guard, onset and release energy tests, that `pousser` never allocates, and the
// anti-alias cascade and the pre-filter stepped several samples at a time.

#include "engine/Detecteur.h"
#include "voix/Wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Enregistrements.h"
#include "Surveillance.h"

namespace
{
struct CompteurAllocations
{
    Surveillance surveillance;
    int64_t allocations() const { return surveillance.comptes().allocations; }
};
} // namespace

namespace
{
constexpr double pi = 3.14159265358979323846;

// One analysis as seen by a caller.
struct Analyse
{
    int64_t fin = 0; // number of samples pushed when the analysis completed
    bool voise = false;
    int32_t serie = 0;
    double periode = 0.0;
    double grossiere = 0.0;
    float clarte = 0.0f;
};

std::vector<Analyse> analyser (Detecteur& d, const std::vector<float>& signal, int64_t depart = 0)
{
    std::vector<Analyse> sortie;
    for (size_t i = 0; i < signal.size(); ++i)
        if (d.pousser (signal[i]))
            sortie.push_back ({ depart + static_cast<int64_t> (i) + 1, d.estVoise(), d.serieVoisee(), d.periode(),
                                d.periodeGrossiere(), d.clarte() });
    return sortie;
}

std::vector<float> sinus (double fs, double f, double amplitude, double secondes)
{
    std::vector<float> s (static_cast<size_t> (std::lround (fs * secondes)));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float> (amplitude * std::sin (2.0 * pi * f * static_cast<double> (i) / fs));
    return s;
}

// Deterministic uniform white noise in [-amplitude, amplitude].
std::vector<float> bruitBlanc (size_t n, double amplitude, uint32_t graine = 12345u)
{
    std::vector<float> s (n);
    uint32_t etat = graine;
    for (auto& v : s)
    {
        etat = etat * 1664525u + 1013904223u;
        v = static_cast<float> (amplitude * (static_cast<double> (etat >> 8) / 8388608.0 - 1.0));
    }
    return s;
}

// White noise through a fourth-order Butterworth high-pass at fc (two biquads, bilinear
// transform): a hiss whose energy lies above fc.
std::vector<float> souffle (double fs, double fc, double amplitude, double secondes)
{
    std::vector<float> s = bruitBlanc (static_cast<size_t> (std::lround (fs * secondes)), amplitude, 777u);
    const double K = std::tan (pi * fc / fs);
    for (double Q : { 0.5411961, 1.30656296 })
    {
        const double norm = 1.0 + K / Q + K * K;
        const double b0 = 1.0 / norm, b1 = -2.0 / norm, b2 = 1.0 / norm;
        const double a1 = 2.0 * (K * K - 1.0) / norm, a2 = (1.0 - K / Q + K * K) / norm;
        double z1 = 0.0, z2 = 0.0;
        for (auto& v : s)
        {
            const double y = b0 * v + z1;
            z1 = b1 * v - a1 * y + z2;
            z2 = b2 * v - a2 * y;
            v = static_cast<float> (y);
        }
    }
    return s;
}

// Band-limited sawtooth (harmonics k below 0.45 fs with amplitude 1/k).
std::vector<float> dentDeScie (double fs, double f, double amplitude, double secondes)
{
    std::vector<float> s (static_cast<size_t> (std::lround (fs * secondes)));
    const int K = static_cast<int> (0.45 * fs / f);
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        double v = 0.0;
        for (int k = 1; k <= K; ++k)
            v += std::sin (2.0 * pi * k * f * t) / k;
        s[i] = static_cast<float> (amplitude * 2.0 / pi * v);
    }
    return s;
}

// Band-limited pulse train, voice-like: cosine harmonics up to 5 kHz with a gentle roll-off,
// normalised to the given peak.
std::vector<float> impulsions (double fs, double f, double amplitude, double secondes)
{
    std::vector<float> s (static_cast<size_t> (std::lround (fs * secondes)));
    const int K = std::max (1, static_cast<int> (5000.0 / f));
    double crete = 0.0;
    for (int k = 1; k <= K; ++k)
        crete += 1.0 / std::sqrt (static_cast<double> (k));
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        double v = 0.0;
        for (int k = 1; k <= K; ++k)
            v += std::cos (2.0 * pi * k * f * t) / std::sqrt (static_cast<double> (k));
        s[i] = static_cast<float> (amplitude * v / crete);
    }
    return s;
}

void ajouter (std::vector<float>& a, const std::vector<float>& b) { a.insert (a.end(), b.begin(), b.end()); }

double cents (double periode, double attendue) { return 1200.0 * std::log2 (periode / attendue); }

// Energy of `longueur` samples of s ending `avant` samples before the sample s[fin - 1].
double energie (const std::vector<float>& s, int64_t fin, int64_t avant, int64_t longueur)
{
    double e = 0.0;
    for (int64_t i = fin - avant - longueur; i < fin - avant; ++i)
        if (i >= 0)
            e += static_cast<double> (s[static_cast<size_t> (i)]) * s[static_cast<size_t> (i)];
    return e;
}

// ---------------------------------------------------------------------------------------------
struct Derives
{
    double fs;
    int D;
    double c;
    double fc;
    int minLag;
    int maxLag;
    int hop;
    int anneauDecime;
    int anneauBrut;
};

TEST (Detecteur, ReglagesDerives)
{
    const Derives table[] = {
        { 44100.0, 4, 11025.0, 3000.0, 11, 160, 22, 512, 2048 },
        { 48000.0, 4, 12000.0, 3000.0, 12, 174, 24, 512, 4096 },
        { 96000.0, 8, 12000.0, 3000.0, 12, 174, 24, 512, 8192 },
        { 16000.0, 1, 16000.0, 3000.0, 16, 231, 32, 512, 1024 },
    };
    for (const auto& r : table)
    {
        SCOPED_TRACE ("fs = " + std::to_string (r.fs));
        Detecteur d;
        d.preparer (r.fs);
        EXPECT_EQ (d.decimation(), r.D);
        EXPECT_DOUBLE_EQ (d.cadenceAnalyse(), r.c);
        EXPECT_DOUBLE_EQ (d.coupure(), r.fc);
        EXPECT_EQ (d.retardMin(), r.minLag);
        EXPECT_EQ (d.retardMax(), r.maxLag);
        EXPECT_EQ (d.fenetre(), r.maxLag);
        EXPECT_EQ (d.pas(), r.hop);
        EXPECT_EQ (d.tailleAnneauDecime(), r.anneauDecime);
        EXPECT_EQ (d.tailleAnneauBrut(), r.anneauBrut);
        EXPECT_FALSE (d.estVoise());
        EXPECT_EQ (d.serieVoisee(), 0);
        EXPECT_EQ (d.periode(), 0.0);
    }
}

TEST (Detecteur, FrequenceNulleCompteCommeQuaranteHuitKilohertz)
{
    Detecteur d;
    d.preparer (0.0);
    EXPECT_DOUBLE_EQ (d.cadenceAnalyse() * d.decimation(), 48000.0);
    EXPECT_EQ (d.retardMax(), 174);
    d.preparer (-1.0);
    EXPECT_DOUBLE_EQ (d.cadenceAnalyse() * d.decimation(), 48000.0);
}

TEST (Detecteur, NonPrepareNeFaitRien)
{
    Detecteur d;
    for (int i = 0; i < 10000; ++i)
        EXPECT_FALSE (d.pousser (0.5f));
}

TEST (Detecteur, PremiereAnalyseEtCadence)
{
    // First analysis once W + maxLag decimated samples exist (and the hop counter is full),
    // then one every D x hop samples.
    Detecteur d;
    d.preparer (48000.0);
    const auto a = analyser (d, sinus (48000.0, 220.0, 0.5, 0.1));
    ASSERT_GE (a.size(), 10u);
    EXPECT_EQ (a[0].fin, 4 * (174 + 174)); // the hop counter kept counting while the frame filled
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_EQ (a[i].fin - a[i - 1].fin, 4 * 24);
}

// The square differences are kept per block between analyses: over a signal whose pitch,
// level and content keep changing (a stale or misplaced block would show), every analysis
// must still give the normalised values of its own frame, computed here directly.
TEST (Detecteur, NsdfEgaleLeCalculDirectDeChaqueTrame)
{
    for (const double fs : { 44100.0, 48000.0, 16000.0 })
    {
        Detecteur d;
        d.preparer (fs);
        const int W = d.fenetre(), maxLag = d.retardMax();
        uint32_t alea = 12345;
        double phase = 0.0;
        int analyses = 0;
        double pire = 0.0;
        for (int i = 0; i < static_cast<int> (0.6 * fs); ++i)
        {
            const double t = i / fs;
            phase += 2.0 * 3.14159265358979 * (110.0 + 600.0 * t) / fs; // rising glide
            alea = alea * 1664525u + 1013904223u;
            const double bruit = (static_cast<double> (alea >> 8) / 16777216.0 - 0.5) * (t > 0.3 ? 0.4 : 0.02);
            const double niveau = 0.05 + 0.5 * std::fabs (std::sin (7.0 * t));
            if (! d.pousser (static_cast<float> (niveau * std::sin (phase) + bruit)))
                continue;
            ++analyses;
            const float* x = d.trameAnalysee() + maxLag;
            double E0 = 0.0;
            for (int k = 0; k < W; ++k)
                E0 += static_cast<double> (x[k]) * x[k];
            for (int tau = 1; tau <= maxLag; ++tau)
            {
                double dt = 0.0, Et = 0.0;
                for (int k = 0; k < W; ++k)
                {
                    const double e = static_cast<double> (x[k]) - x[k - tau];
                    dt += e * e;
                    Et += static_cast<double> (x[k - tau]) * x[k - tau];
                }
                const double attendu = 1.0 - dt / (Et + E0);
                pire = std::max (pire, std::fabs (attendu - d.nsdf (tau)));
            }
        }
        EXPECT_GT (analyses, 100) << fs;
        EXPECT_LT (pire, 1e-4) << fs;
    }
}

// ---------------------------------------------------------------------------------------------
TEST (Detecteur, Sinus220HzVoiseDesLesPremieresAnalyses)
{
    Detecteur d;
    d.preparer (48000.0);
    const auto a = analyser (d, sinus (48000.0, 220.0, 0.5, 0.5));
    ASSERT_GE (a.size(), 200u);
    EXPECT_TRUE (a[0].voise);
    for (size_t i = 0; i < a.size(); ++i)
    {
        SCOPED_TRACE ("analyse " + std::to_string (i));
        ASSERT_TRUE (a[i].voise);
        EXPECT_EQ (a[i].serie, static_cast<int32_t> (i) + 1);
        EXPECT_NEAR (a[i].periode, 48000.0 / 220.0, 0.05);
        EXPECT_NEAR (a[i].grossiere, 48000.0 / 220.0, 0.5);
        EXPECT_GT (a[i].clarte, 0.99f);
        EXPECT_LE (a[i].clarte, 1.0f);
    }
}

struct CasSinus
{
    double fs;
    double f;
};

TEST (Detecteur, SinusAuxAutresFrequencesDEchantillonnage)
{
    // 16 kHz runs without decimation (no refinement); 96 kHz decimates by 8.
    const CasSinus cas[] = { { 16000.0, 220.0 }, { 44100.0, 220.0 }, { 96000.0, 220.0 }, { 44100.0, 990.0 }, { 48000.0, 75.0 } };
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("fs = " + std::to_string (c.fs) + ", f = " + std::to_string (c.f));
        Detecteur d;
        d.preparer (c.fs);
        const auto a = analyser (d, sinus (c.fs, c.f, 0.5, 0.5));
        ASSERT_GE (a.size(), 100u);
        for (size_t i = 5; i < a.size(); ++i)
        {
            ASSERT_TRUE (a[i].voise) << "analyse " << i;
            ASSERT_NEAR (cents (a[i].periode, c.fs / c.f), 0.0, 2.0) << "analyse " << i;
        }
    }
}

struct CasMuet
{
    const char* nom;
    std::vector<float> signal;
};

TEST (Detecteur, SignauxNonVoises)
{
    const double fs = 48000.0;
    const CasMuet cas[] = {
        { "sinus 220 Hz a 0,0002 (moyenne quadratique sous 1e-7)", sinus (fs, 220.0, 0.0002, 1.0) },
        { "bruit blanc", bruitBlanc (48000, 0.5) },
        { "souffle au-dessus de 4 kHz", souffle (fs, 4000.0, 0.5, 1.0) },
        { "sinus 60 Hz (repetition au-dela du dernier retard)", sinus (fs, 60.0, 0.5, 1.0) },
        { "silence", std::vector<float> (48000, 0.0f) },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Detecteur d;
        d.preparer (fs);
        const auto a = analyser (d, c.signal);
        ASSERT_GE (a.size(), 400u);
        for (const auto& x : a)
        {
            ASSERT_FALSE (x.voise) << "at sample " << x.fin;
            EXPECT_EQ (x.serie, 0);
            EXPECT_EQ (x.periode, 0.0);
            EXPECT_EQ (x.grossiere, 0.0);
            EXPECT_GE (x.clarte, 0.0f);
        }
    }
}

TEST (Detecteur, SinusFaibleGardeSaClarte)
{
    // Unvoiced only by level: the peak is still reported.
    Detecteur d;
    d.preparer (48000.0);
    const auto a = analyser (d, sinus (48000.0, 220.0, 0.0002, 0.2));
    ASSERT_FALSE (a.empty());
    EXPECT_FALSE (a.back().voise);
    EXPECT_GT (a.back().clarte, 0.99f);
}

TEST (Detecteur, SouffleFortSurUnSonClairNEstPasVoise)
{
    // A clear 220 Hz tone buried in a strong hiss above 5 kHz (a voiced fricative): the decimated
    // signal is clear, but less than 30 % of the energy lies below the anti-alias cut-off.
    const double fs = 48000.0;
    std::vector<float> s = souffle (fs, 5000.0, 1.0, 0.5);
    const auto ton = sinus (fs, 220.0, 0.1, 0.5);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] += ton[i];
    Detecteur d;
    d.preparer (fs);
    const auto a = analyser (d, s);
    ASSERT_GE (a.size(), 200u);
    for (const auto& x : a)
    {
        ASSERT_FALSE (x.voise) << "at sample " << x.fin;
        EXPECT_GT (x.clarte, 0.75f); // it is the low-band test that refuses it
    }
    // The same tone without the hiss is voiced.
    Detecteur seul;
    seul.preparer (fs);
    EXPECT_TRUE (analyser (seul, ton).back().voise);
}

// Hysteresis of the clarity threshold: 0.75 to enter, 0.6 to stay. A 220 Hz tone in deterministic
// low-passed noise gives peaks spread over about 0.56 to 0.84; it follows a clean second of the
// same tone, so the detector enters it voiced.
TEST (Detecteur, HystereseDeClarte)
{
    const double fs = 48000.0;
    std::vector<float> bruit = bruitBlanc (static_cast<size_t> (2 * fs), 1.0, 4242u);
    {
        const double K = std::tan (pi * 2000.0 / fs);
        for (double Q : { 0.5411961, 1.30656296 })
        {
            const double norm = 1.0 + K / Q + K * K;
            const double b0 = K * K / norm, b1 = 2.0 * b0, b2 = b0;
            const double a1 = 2.0 * (K * K - 1.0) / norm, a2 = (1.0 - K / Q + K * K) / norm;
            double z1 = 0.0, z2 = 0.0;
            for (auto& v : bruit)
            {
                const double y = b0 * v + z1;
                z1 = b1 * v - a1 * y + z2;
                z2 = b2 * v - a2 * y;
                v = static_cast<float> (y);
            }
        }
    }
    std::vector<float> s = sinus (fs, 220.0, 0.5, 3.0);
    for (size_t i = 0; i < bruit.size(); ++i)
        s[static_cast<size_t> (fs) + i] += 1.5f * bruit[i];

    Detecteur d;
    d.preparer (fs);
    const auto a = analyser (d, s);
    bool precedent = false;
    int gardees = 0, refusees = 0;
    for (const auto& x : a)
    {
        if (x.voise)
        {
            ASSERT_GE (x.clarte, precedent ? 0.6f : 0.75f) << "at sample " << x.fin;
        }
        if (precedent && x.voise && x.clarte < 0.75f)
            ++gardees; // kept only thanks to the lower threshold
        if (! precedent && ! x.voise && x.clarte >= 0.6f && x.clarte < 0.75f)
            ++refusees; // would have stayed voiced, but may not enter
        precedent = x.voise;
    }
    EXPECT_GT (gardees, 10);
    EXPECT_GT (refusees, 0);
}

// ---------------------------------------------------------------------------------------------
struct CasTimbre
{
    double f;
    bool dent; // sawtooth, else pulse train
};

TEST (Detecteur, DentDeScieEtImpulsionsA441kHz)
{
    const double fs = 44100.0;
    const CasTimbre cas[] = { { 82.41, true }, { 110.0, true }, { 196.0, true }, { 329.63, true }, { 523.25, true }, { 880.0, true }, { 87.31, false }, { 146.83, false }, { 261.63, false }, { 440.0, false }, { 659.26, false }, { 900.0, false } };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (std::string (c.dent ? "dent de scie " : "impulsions ") + std::to_string (c.f) + " Hz");
        Detecteur d;
        d.preparer (fs);
        const auto s = c.dent ? dentDeScie (fs, c.f, 0.4, 0.4) : impulsions (fs, c.f, 0.6, 0.4);
        const auto a = analyser (d, s);
        ASSERT_GE (a.size(), 150u);
        double pire = 0.0;
        for (size_t i = 3; i < a.size(); ++i)
        {
            ASSERT_TRUE (a[i].voise) << "analyse " << i;
            pire = std::max (pire, std::fabs (cents (a[i].periode, fs / c.f)));
        }
        EXPECT_LT (pire, 3.0);
    }
}

// ---------------------------------------------------------------------------------------------
TEST (Detecteur, SerieVoiseeCompteEtRevientAZero)
{
    const double fs = 48000.0;
    std::vector<float> s = sinus (fs, 300.0, 0.5, 0.3);
    ajouter (s, std::vector<float> (4800, 0.0f)); // 100 ms of silence
    ajouter (s, sinus (fs, 300.0, 0.5, 0.3));
    ajouter (s, bruitBlanc (4800, 0.5));
    ajouter (s, sinus (fs, 300.0, 0.5, 0.1));

    Detecteur d;
    d.preparer (fs);
    const auto a = analyser (d, s);
    int32_t precedente = 0;
    int remisesAZero = 0, departs = 0;
    int32_t plusLongue = 0;
    for (const auto& x : a)
    {
        if (x.voise)
        {
            ASSERT_EQ (x.serie, precedente + 1) << "at sample " << x.fin;
            EXPECT_GT (x.periode, 0.0);
            EXPECT_GT (x.grossiere, 0.0);
            if (x.serie == 1)
                ++departs;
        }
        else
        {
            ASSERT_EQ (x.serie, 0) << "at sample " << x.fin;
            EXPECT_EQ (x.periode, 0.0);
            EXPECT_EQ (x.grossiere, 0.0);
            if (precedente > 0)
                ++remisesAZero;
        }
        plusLongue = std::max (plusLongue, x.serie);
        precedente = x.serie;
    }
    EXPECT_EQ (departs, 3);
    EXPECT_EQ (remisesAZero, 2);
    EXPECT_GT (plusLongue, 100);
}

// ---------------------------------------------------------------------------------------------
// Octave guard through its seam: synthetic normalised values and key maxima.
TEST (Detecteur, GardeOctaveSurValeursSynthetiques)
{
    std::vector<float> n (200, 0.0f);
    const int lags[] = { 30, 60, 90, 120 };
    n[30] = 0.87f;
    n[60] = 0.91f;
    n[90] = 0.88f;
    n[120] = 1.0f;

    // Without the guard the candidate is the first key maximum at >= 0.9 x 1.0: lag 60.
    EXPECT_EQ (Detecteur::choisirCandidat (lags, 4, n.data()), 60);
    // Previous period 30: r = 2, and lag 30 is within 0.05 of n(60): it is kept.
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 30.0), 30);
    // Within max(0.06 p, 1.5) of p.
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 31.4), 30);
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 28.4), 30);
    // Maximum near p too low (more than 0.05 under the candidate): keep the candidate.
    n[30] = 0.85f;
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 30.0), 60);
    n[30] = 0.87f;
    // r outside the four intervals: no change (r = 60 / 38 = 1.58).
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 38.0), 60);
    // Upward jump (a shorter candidate): the previous, longer period is kept only when its key
    // maximum beats the candidate's by 0.05, since the period twice as long repeats too.
    // Previous period 120, candidate 60 (r = 0.5): n(120) = 1.0 >= 0.91 + 0.05.
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 120.0), 120);
    n[120] = 0.94f; // only 0.03 better: the candidate is taken
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 120.0), 60);
    n[120] = 1.0f;
    // Third and third-below: r = 3 (candidate 90 against 30) and r = 1/3 (candidate 30 against
    // 90, where n(90) = 0.88 is not 0.05 above n(30) = 0.87, then is).
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 90, 30.0), 30);
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 30, 90.0), 30);
    n[90] = 0.93f;
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 30, 90.0), 90);
    n[90] = 0.88f;
    // No key maximum near p at all: keep the candidate.
    EXPECT_EQ (Detecteur::garderOctave (lags, 4, n.data(), 60, 33.0), 60);
    // Ties on the highest key maximum: the first one counts.
    const int deux[] = { 40, 80 };
    n[40] = 0.5f;
    n[80] = 0.5f;
    EXPECT_EQ (Detecteur::choisirCandidat (deux, 2, n.data()), 40);
}

// A period that falls between two decimated lags (a high voice) reads lower at both than its
// double, which lands on a whole lag; the candidate is judged on the peak between the lags, so
// the octave is kept.
TEST (Detecteur, CandidatEntreDeuxRetards)
{
    std::vector<float> n (100, 0.0f);
    const int lags[] = { 18, 37 };
    n[17] = 0.60f;
    n[18] = 0.88f;
    n[19] = 0.88f;
    n[20] = 0.60f;
    n[36] = 0.97f;
    n[37] = 0.99f;
    n[38] = 0.97f;
    // On the lags alone 0.88 < 0.9 x 0.99 and lag 37 would win; the parabola peaks at 18.5.
    EXPECT_NEAR (Detecteur::sommet (n.data(), 18).hauteur, 0.915f, 1e-6);
    EXPECT_EQ (Detecteur::choisirCandidat (lags, 2, n.data()), 18);
    // A maximum that really is lower stays behind its double.
    n[19] = 0.70f;
    EXPECT_EQ (Detecteur::choisirCandidat (lags, 2, n.data()), 37);
}

TEST (Detecteur, MedianeDeTrois)
{
    // Small steps are smoothed: the median of the three (here the previous estimate) when it lies
    // within 0.03 (natural log) of the new one.
    EXPECT_DOUBLE_EQ (Detecteur::lisser (210.0, 215.0, 220.0), 215.0);
    EXPECT_DOUBLE_EQ (Detecteur::lisser (216.0, 222.0, 225.0), 222.0);
    EXPECT_DOUBLE_EQ (Detecteur::lisser (218.0, 218.5, 218.2), 218.2);
    // An isolated outlier in the history is voted out.
    EXPECT_DOUBLE_EQ (Detecteur::lisser (218.0, 436.0, 218.4), 218.4);
    // A real jump is followed at once: the median is too far from the new estimate.
    EXPECT_DOUBLE_EQ (Detecteur::lisser (100.0, 100.0, 200.0), 200.0);
    EXPECT_DOUBLE_EQ (Detecteur::lisser (218.0, 218.5, 436.0), 436.0);
    // The limit 0.03 is inclusive for the median.
    const double P = 200.0, med = 200.0 * std::exp (-0.0299);
    EXPECT_DOUBLE_EQ (Detecteur::lisser (150.0, med, P), med);
    const double loin = 200.0 * std::exp (-0.031);
    EXPECT_DOUBLE_EQ (Detecteur::lisser (150.0, loin, P), P);
}

// Octave guard on a signal. A steady 400 Hz sine (period 120 samples = 30 decimated lags at
// 48 kHz) is voiced for 200 ms; then subharmonics at 200 Hz and 100 Hz are added (power shares
// about 2 % and 4.5 %). The signal then repeats every 4 periods, so n(120 decimated) is about 1,
// n(60) about 1 - 2 x 0.045 = 0.91 and n(30) = n(90) about 1 - 2 x 0.02 - 0.045 = 0.88: in many
// analyses lag 30 falls just under 0.9 x n(120) while lag 60 stays above it, so the candidate
// choice picks lag 60 (twice the period), and lag 30 lies within 0.05 of its height. Each such
// analysis is a jump to twice the period that the guard must refuse. The test recomputes the
// unguarded candidate of every analysis with the detector's own key maxima and n values, and
// checks that whenever it is twice the period, the coarse period stayed at 120 samples.
TEST (Detecteur, GardeOctaveGardeLAnciennePeriode)
{
    const double fs = 48000.0, f = 400.0, a2 = 0.15, a4 = 0.22;
    std::vector<float> s (static_cast<size_t> (fs));
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        double x = std::sin (2.0 * pi * f * t);
        if (t >= 0.2)
            x = (x + a2 * std::sin (pi * f * t) + a4 * std::sin (0.5 * pi * f * t)) / std::sqrt (1.0 + a2 * a2 + a4 * a4);
        s[i] = static_cast<float> (0.4 * x);
    }

    Detecteur d;
    d.preparer (fs);
    const int D = d.decimation();
    const int T = 30; // decimated lags
    int sautsRefuses = 0;
    std::vector<int> km;
    std::vector<float> n (static_cast<size_t> (d.retardMax() + 2));
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (! d.pousser (s[i]))
            continue;
        const double t = static_cast<double> (i) / fs;
        ASSERT_TRUE (d.estVoise()) << "t = " << t;
        ASSERT_NEAR (d.periodeGrossiere(), D * T, 2.0) << "t = " << t;
        if (t < 0.2)
            continue;
        km.clear();
        for (int k = 0; k < d.nombreMaximaCles(); ++k)
            km.push_back (d.maximumCle (k));
        for (int k = 0; k <= d.retardMax(); ++k)
            n[static_cast<size_t> (k)] = d.nsdf (k);
        ASSERT_FALSE (km.empty());
        const int sansGarde = Detecteur::choisirCandidat (km.data(), static_cast<int> (km.size()), n.data());
        if (std::abs (sansGarde - 2 * T) <= 1)
            ++sautsRefuses;
    }
    EXPECT_GE (sautsRefuses, 20);
}

// The guard needs three voiced analyses in a row: from a cold start the same mixture may settle
// on a multiple of the period, which shows that the candidate rule alone does not hold 120.
TEST (Detecteur, GardeOctaveInactiveAuDepart)
{
    const double fs = 48000.0, f = 400.0, a2 = 0.15, a4 = 0.22;
    std::vector<float> s (static_cast<size_t> (0.5 * fs));
    for (size_t i = 0; i < s.size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        const double x = (std::sin (2.0 * pi * f * t) + a2 * std::sin (pi * f * t) + a4 * std::sin (0.5 * pi * f * t))
                         / std::sqrt (1.0 + a2 * a2 + a4 * a4);
        s[i] = static_cast<float> (0.4 * x);
    }
    Detecteur d;
    d.preparer (fs);
    const auto a = analyser (d, s);
    ASSERT_FALSE (a.empty());
    bool ailleurs = false;
    for (const auto& x : a)
        if (x.voise && std::fabs (x.grossiere - 120.0) > 10.0)
            ailleurs = true;
    EXPECT_TRUE (ailleurs);
}

// ---------------------------------------------------------------------------------------------
// Onset. At 48 kHz a 300 Hz tone (lag 40, D x lag = 160 < 192) gives p = 192 samples
// (4 ms) and g = max(384, 576) = 576 samples (12 ms): recent = energy of the newest 192 samples,
// older = energy of the 192 samples ending 576 samples before the newest.
TEST (Detecteur, AttaqueRefuseeTantQueLEnergieRecenteDepasseCinqFois)
{
    const double fs = 48000.0;
    std::vector<float> s (static_cast<size_t> (0.1 * fs), 0.0f);
    ajouter (s, sinus (fs, 300.0, 0.5, 0.3));

    Detecteur d;
    d.preparer (fs);
    const auto a = analyser (d, s);
    bool voise = false;
    int refusees = 0;
    int64_t premierVoise = -1;
    for (const auto& x : a)
    {
        const double recent = energie (s, x.fin, 0, 192);
        const double ancien = energie (s, x.fin, 576, 192);
        if (x.voise && ! voise)
        {
            // Entering voicing: the onset test held.
            EXPECT_LE (recent, 5.0 * ancien) << "at sample " << x.fin;
            if (premierVoise < 0)
                premierVoise = x.fin;
        }
        if (! x.voise && x.clarte >= 0.75f && recent > 5.0 * ancien && x.fin > 4800)
            ++refusees; // clear, loud and low but refused by the onset test
        voise = x.voise;
    }
    EXPECT_GT (refusees, 0);
    ASSERT_GT (premierVoise, 0);
    // The older window (samples fin - 768 .. fin - 577) must hold at least a fifth of the tone's
    // 192-sample energy, i.e. about 39 samples of the tone that starts at sample 4800: voicing
    // starts with the first analysis (one every 96 samples) after sample 4800 + 576 + 39.
    EXPECT_GE (premierVoise, 4800 + 576 + 38);
    EXPECT_LE (premierVoise, 4800 + 576 + 39 + 96);
    EXPECT_TRUE (a.back().voise);
}

TEST (Detecteur, RelacheFinitLeVoisementSousVingtPourCent)
{
    const double fs = 48000.0;
    // Drop of the level to 0.08 (energy ratio 0.0256 < 0.2): voicing ends although the tone is
    // still loud enough and clear, and comes back once both windows hold the quieter tone.
    std::vector<float> s = sinus (fs, 300.0, 0.5, 0.3);
    {
        auto suite = sinus (fs, 300.0, 0.08, 0.3);
        const double phase = 2.0 * pi * 300.0 * static_cast<double> (s.size()) / fs;
        for (size_t i = 0; i < suite.size(); ++i)
            suite[i] = static_cast<float> (0.08 * std::sin (phase + 2.0 * pi * 300.0 * static_cast<double> (i) / fs));
        ajouter (s, suite);
    }
    const int64_t chute = static_cast<int64_t> (0.3 * fs);

    Detecteur d;
    d.preparer (fs);
    const auto a = analyser (d, s);
    int coupees = 0;
    bool revoise = false;
    for (const auto& x : a)
    {
        const double recent = energie (s, x.fin, 0, 192);
        const double ancien = energie (s, x.fin, 576, 192);
        if (x.fin <= chute)
        {
            ASSERT_TRUE (x.voise) << "at sample " << x.fin;
            continue;
        }
        if (recent < 0.2 * ancien)
        {
            EXPECT_FALSE (x.voise) << "at sample " << x.fin;
            if (! x.voise && x.clarte >= 0.6f)
                ++coupees;
        }
        if (x.voise && x.fin > chute + 1000)
            revoise = true;
    }
    EXPECT_GT (coupees, 0);
    EXPECT_TRUE (revoise);
    EXPECT_TRUE (a.back().voise);
}

TEST (Detecteur, BaisseModereeGardeLeVoisement)
{
    // Drop to 0.3 (energy ratio 0.36 >= 0.2): stays voiced throughout.
    const double fs = 48000.0;
    std::vector<float> s (static_cast<size_t> (0.6 * fs));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float> ((i < s.size() / 2 ? 0.5 : 0.3) * std::sin (2.0 * pi * 300.0 * static_cast<double> (i) / fs));
    Detecteur d;
    d.preparer (fs);
    const auto a = analyser (d, s);
    ASSERT_GE (a.size(), 250u);
    for (const auto& x : a)
        ASSERT_TRUE (x.voise) << "at sample " << x.fin;
}

// ---------------------------------------------------------------------------------------------
TEST (Detecteur, PousserNAlloueRien)
{
    const double fs = 44100.0;
    std::vector<float> s = dentDeScie (fs, 220.0, 0.4, 0.5);
    ajouter (s, bruitBlanc (22050, 0.3));
    ajouter (s, std::vector<float> (22050, 0.0f));
    ajouter (s, impulsions (fs, 95.0, 0.5, 0.5));

    Detecteur d;
    d.preparer (fs);
    int analyses = 0, voisees = 0;
    int64_t allocations = -1;
    {
        CompteurAllocations compteur;
        for (float x : s)
            if (d.pousser (x))
            {
                ++analyses;
                voisees += d.estVoise() ? 1 : 0;
            }
        allocations = compteur.allocations();
    }
    EXPECT_GT (analyses, 500);
    EXPECT_GT (voisees, 200);

    SAUTER_SANS_SURVEILLANCE();
    EXPECT_EQ (allocations, 0);
    // The counter does see allocations (a direct call cannot be elided by the compiler).
    {
        CompteurAllocations compteur;
        void* p = ::operator new (64);
        ::operator delete (p);
        EXPECT_GT (compteur.allocations(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Real voice (tests/../shared/data/voice): a sung E4 is voiced nearly throughout near MIDI 64.
TEST (Detecteur, VoixChanteeE4)
{
    EXIGER_ENREGISTREMENTS (dossier);
    voix::Son son;
    std::string erreur;
    ASSERT_TRUE (voix::lireWav (dossier + "/soprano-E4.wav", son, &erreur)) << erreur;
    ASSERT_EQ (son.fs, 44100.0);
    const auto& s = son.canaux.front();
    Detecteur d;
    d.preparer (44100.0);
    const auto a = analyser (d, s);
    std::vector<double> notes;
    for (const auto& x : a)
        if (x.voise)
            notes.push_back (69.0 + 12.0 * std::log2 (44100.0 / x.periode / 440.0));
    ASSERT_GT (notes.size(), a.size() * 9 / 10);
    std::sort (notes.begin(), notes.end());
    // The singer sits about 11 cents flat.
    EXPECT_NEAR (notes[notes.size() / 2], 64.0, 0.2);
}

} // namespace

// The anti-alias cascade stepped D samples at a time gives, at every D-th sample, what its two
// sections give run one sample at a time (within rounding), from any rate's decimation and
// through loud, quiet and silent stretches; a state gone non-finite starts it again from zero.
TEST (CascadeDecimee, EgaleAuxSectionsUnEchantillonALaFois)
{
    for (const double fs : { 11025.0, 44100.0, 96000.0, 192000.0, 768000.0 })
    {
        const int D = std::max (1, (int) std::floor (fs / 11000.0));
        const double fc = std::min ({ 0.3 * fs / D, 3000.0, 0.45 * fs });
        const Biquad a = passeBasButterworth (fc, fs, 0.5411961), b = passeBasButterworth (fc, fs, 1.30656296);
        CascadeDecimee cascade;
        cascade.preparer (a, b, D);
        ASSERT_EQ (cascade.decimation(), D);

        double s[4] = {};
        uint32_t graine = 12345;
        std::vector<float> x ((size_t) D);
        double pire = 0.0, crete = 0.0;
        const int blocs = 20000 / D + 50;
        for (int bloc = 0; bloc < blocs; ++bloc)
        {
            // Noise, then a tone a thousand times quieter, then silence.
            double y = 0.0;
            for (int k = 0; k < D; ++k)
            {
                const int n = bloc * D + k;
                graine = graine * 1664525u + 1013904223u;
                const double bruit = (double) (graine >> 8) / 16777216.0 - 0.5;
                x[(size_t) k] = (float) (n < 8000 ? bruit : n < 16000 ? 1e-3 * std::sin (0.05 * n)
                                                                      : 0.0);
                const double u = a.b0 * x[(size_t) k] + s[0];
                s[0] = a.b1 * x[(size_t) k] - a.a1 * u + s[1];
                s[1] = a.b2 * x[(size_t) k] - a.a2 * u;
                y = b.b0 * u + s[2];
                s[2] = b.b1 * u - b.a1 * y + s[3];
                s[3] = b.b2 * u - b.a2 * y;
            }
            const double z = cascade.etape (x.data());
            pire = std::max (pire, std::abs (z - y));
            crete = std::max (crete, std::abs (y));
        }
        EXPECT_GT (crete, 0.02) << fs;
        EXPECT_LT (pire, 1e-12) << fs;
        // Past the silence the states have been flushed: nothing comes out but zeros.
        std::fill (x.begin(), x.end(), 0.0f);
        for (int bloc = 0; bloc < 200000 / D; ++bloc)
            cascade.etape (x.data());
        EXPECT_EQ (cascade.etape (x.data()), 0.0) << fs;

        x[0] = std::numeric_limits<float>::infinity();
        cascade.etape (x.data());
        cascade.remettreSiNonFinis();
        x[0] = 0.0f;
        EXPECT_EQ (cascade.etape (x.data()), 0.0) << fs;
    }
}

// The engine's pre-filter, four outputs at a time, gives what the section gives one sample at
// a time (within rounding) at every rate, and a group's first outputs do not wait for its last
// inputs: worked out with those still missing (zeros), they are already the final values.
TEST (SectionParQuatre, EgaleALaRecursion)
{
    for (const double fs : { 8000.0, 44100.0, 192000.0 })
    {
        const Biquad b = passeBasButterworth (std::min (0.45 * fs, 2000.0), fs, 0.70710678);
        SectionParQuatre section;
        section.preparer (b);
        double s[2] = {}, e[2] = {};
        uint32_t graine = 777;
        double pire = 0.0;
        for (int groupe = 0; groupe < 4000; ++groupe)
        {
            float x[4];
            double attendu[4];
            for (int k = 0; k < 4; ++k)
            {
                graine = graine * 1664525u + 1013904223u;
                x[k] = (float) ((double) (graine >> 8) / 16777216.0 - 0.5);
                const double y = b.b0 * x[k] + s[0];
                s[0] = b.b1 * x[k] - b.a1 * y + s[1];
                s[1] = b.b2 * x[k] - b.a2 * y;
                attendu[k] = y;
            }
            double y[4], suivants[2];
            for (int connus = 1; connus < 4; ++connus)
            {
                float partiel[4] = { x[0], x[1], x[2], x[3] };
                std::fill (partiel + connus, partiel + 4, 0.0f);
                double v[4], inutiles[2];
                section.groupe (e, partiel, v, inutiles);
                section.groupe (e, x, y, suivants);
                for (int k = 0; k < connus; ++k)
                    ASSERT_EQ (v[k], y[k]) << fs << " group " << groupe << " row " << k;
            }
            for (int k = 0; k < 4; ++k)
                pire = std::max (pire, std::abs (y[k] - attendu[k]));
            e[0] = suivants[0];
            e[1] = suivants[1];
        }
        EXPECT_LT (pire, 1e-12) << fs;
    }
}
