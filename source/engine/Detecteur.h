#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Biquad.h"
#include "engine/CascadeDecimee.h"
#include "engine/Noyaux.h"

// Pitch detector: normalised square-difference function (McLeod) computed every
// 2 ms on a low-passed, decimated copy of the signal, key-maximum peak picking, octave guard,
// voicing tests with hysteresis, median of three and a refinement of the period at full rate.
// Range 70 Hz to 1000 Hz. Plain C++, no JUCE.
//
// `preparer` allocates every buffer; `pousser` never allocates, locks or waits.
class Detecteur
{
public:
    Detecteur() = default;

    // Computes the settings for the sample rate fs (0 or less counts as 48000), allocates and
    // zeroes every buffer and resets counters, filter states and outputs.
    void preparer (double fs);

    // Pushes one (finite) sample; returns true when this sample completed an analysis.
    // Returns false, doing nothing, before `preparer`.
    bool pousser (float x);
    // Pushes samples from x until the next one would complete an analysis, at most `nombre`; returns
    // how many were taken. Same effect as `pousser` on each, with the filter held in registers.
    int pousserSansAnalyse (const float* x, int nombre);

    // Zeroes the anti-alias cascade if a state has gone non-finite (the engine checks once per
    // chunk), so that one absurd input cannot silence the analysis until the next prepare.
    void remettreEtatsNonFinis();

    // Outputs, valid after `pousser` returned true; they hold until the next analysis.
    bool estVoise() const { return voise; }
    int32_t serieVoisee() const { return serie; }
    double periode() const { return periodeFine; } // samples at fs, 0 when unvoiced
    double periodeGrossiere() const { return periodeLissee; } // before refinement, 0 when unvoiced
    float clarte() const { return clarteCourante; }
    // Clear, loud and in the voice's band, steady or not: a voice, or its onset before it holds.
    bool estPeriodique() const { return periodique; }
    int decimation() const { return D; }
    int pas() const { return hop; }

    // Derived settings (read-only, for callers and tests).
    double cadenceAnalyse() const { return c; } // c = fs / D
    double coupure() const { return fc; } // anti-alias cut-off, Hz
    int retardMin() const { return minLag; }
    int retardMax() const { return maxLag; }
    int fenetre() const { return W; }
    int tailleAnneauDecime() const { return static_cast<int> (anneauDecime.size()); }
    int tailleAnneauBrut() const { return static_cast<int> (anneauBrut.size()); }

    // Views of the last analysis, for tests.
    int nombreMaximaCles() const { return nbMaxima; }
    int maximumCle (int i) const { return maxima[static_cast<std::size_t> (i)]; }
    float nsdf (int tau) const { return n[static_cast<std::size_t> (tau)]; }
    // The decimated frame of the last analysis: W + maxLag samples, oldest first.
    const float* trameAnalysee() const { return trame.data(); }

    // Candidate choice over the key maxima `lags` (lag order, nombre > 0) and the
    // normalised values nv indexed by lag.
    static int choisirCandidat (const int* lags, int nombre, const float* nv);
    // A key maximum between lags: the vertex of the parabola through nv at tau - 1, tau and
    // tau + 1, its height and its offset from tau (within half a lag).
    struct Sommet
    {
        float hauteur;
        double decalage;
    };
    static Sommet sommet (const float* nv, int tau);

    // Octave guard for a candidate lag, given the previous coarse period divided by D
    // (p, decimated samples). Returns the candidate to keep. The caller checks the conditions
    // (previous analysis voiced, run at least 3, previous coarse period above 0).
    static int garderOctave (const int* lags, int nombre, const float* nv, int candidat, double p);

    // Median of three: the oldest estimate, the previous one and the new one P.
    static double lisser (double ancien, double precedent, double P);

private:
    void analyser();
    LIRAO_EN_LIGNE int pousserCascade (const float* x, int nombre); // `pousserSansAnalyse` once prepared
#if LIRAO_AVX2
    LIRAO_CIBLE_AVX2 int pousserCascadeAvx2 (const float* x, int nombre);
#endif
    void ecrireDecime (double v); // one decimated sample into both rings
    // The cascade over the D raw samples that end at x[i] (`bruts` raw samples written so far).
    LIRAO_EN_LIGNE double decimer (const float* x, int i, int64_t bruts) noexcept;
    double decimerDepuisAnneau (int64_t bruts) noexcept;
    // Square differences of the current window for lags 1..maxLag into differences[1..]
    // (see `blocs`), built for V lanes.
    template<int V>
    LIRAO_EN_LIGNE void differencesParBlocs (const float* x, const float* r);
#if LIRAO_AVX2
    LIRAO_CIBLE_AVX2 void differencesParBlocsAvx2 (const float* x, const float* r);
#endif
    double affiner (double P);
    double energieBrute (int64_t debut, int nombre) const; // sum of squares of raw samples

    // Settings.
    double fs_ = 0.0;
    int D = 1;
    double c = 0.0;
    double fc = 0.0;
    int minLag = 2;
    int maxLag = 0;
    int W = 0;
    int hop = 1;
    bool prepare = false;
    bool avx2 = false; // the processor runs the wider square-difference loops

    // Anti-alias cascade: fourth-order Butterworth in two sections, run D samples at a time (only
    // every D-th output is read).
    CascadeDecimee antiRepliement;

    // Buffers (sized in preparer only).
    std::vector<float> anneauDecime;
    std::vector<float> anneauBrut;
    std::vector<float> trame; // W + maxLag + 4
    std::vector<float> differences; // maxLag + 2
    std::vector<float> n; // maxLag + 2
    std::vector<float> copie; // raw ring size: the refinement's window, oldest first
    std::vector<double> differencesFines; // refinement square differences, D + 16
    std::vector<int> maxima; // 64
    // The window is its `tete` oldest samples plus `nbBlocs` blocks of hop samples. Analyses
    // come exactly hop apart, so the square differences of each block (one row of lags) are
    // kept and only the newest block is summed at each analysis.
    std::vector<float> inverse; // decimated ring reversed and written twice (contiguous reads)
    std::vector<float> blocs; // nbBlocs rows of pasLignes lags, a ring
    int nbBlocs = 1;
    int tete = 0;
    int pasLignes = 0;
    int ligneSuivante = 0;
    int blocsValides = 0;
    uint32_t tailleInverse = 0;
    uint32_t masqueDecime = 0;
    uint32_t masqueBrut = 0;

    // Running state.
    int64_t nbBruts = 0;
    int64_t nbDecimes = 0;
    int32_t compteurDecimation = 0;
    int32_t compteurPas = 0;
    int nbMaxima = 0;

    // Outputs and history.
    bool voise = false;
    int32_t serie = 0;
    double periodeFine = 0.0;
    double periodeLissee = 0.0;
    float clarteCourante = 0.0f;
    bool periodique = false;
    double historique[3] {};
    int nbHistorique = 0;
};
