#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/Biquad.h"
#include "engine/Detecteur.h"
#include "engine/Loi.h"
#include "engine/Marques.h"
#include "engine/Noyaux.h"
#include "engine/Reglages.h"
#include "engine/TableSinc.h"

// Where the engine leaves its per-sample pitch values (MIDI note numbers, 0 = none).
// Any pointer may be null; each array holds at least the chunk length.
struct SortiesMoteur
{
    float* hauteurEntree = nullptr;
    float* hauteurSortie = nullptr;
    float* noteCible = nullptr;
    // When not null: the end of each run of unchanged pitch values, in order, the last one at
    // the chunk length (so at most one per sample), for callers that sum the values run by run.
    int* finsSeries = nullptr;
};

// One read head of the overlap-add resynthesis.
struct Grain
{
    bool actif = false;
    double centre = 0.0; // engine time at full level
    double source = 0.0; // input time read at the centre
    double taux = 1.0; // input samples per output sample
    double gain = 1.0;
    double montee = 0.0; // length of the sin^2 rise ending at the centre (0: none)
    double descente = -1.0; // length of the cos^2 fall; -1 until the successor exists
    int64_t tDescente = INT64_MAX; // the sample from which the fall applies (its successor's planning)
    double descenteMax = 0.0;
    bool voise = false;
    float hauteurEntree = 0.0f;
    float hauteurSortie = 0.0f;
    float noteCible = 0.0f;

    // A grain reading at rate 1 keeps the same fraction for its whole life, so its taps and
    // the distance from the clock to its first tap are worked out once, at its first sample.
    bool prisesPretes = false;
    int64_t decalage = 0;
    alignas (32) std::array<float, 16> prises {};

    // The window's cosine advances by a fixed angle per sample, so four samples on it follows
    // four samples back by a two-term recurrence: the cosines of the group of four samples from
    // `tPhase`, those of the group before it, and twice the cosine of four steps. Groups are
    // counted from the slope's first sample, so where blocks end changes nothing. `phase` says
    // which slope it belongs to (0 none, 1 rise, 2 fall).
    int phase = 0;
    int64_t tPhase = 0;
    alignas (32) std::array<double, 4> cosGroupe {};
    alignas (32) std::array<double, 4> cosGroupeAvant {};
    double deuxCosQuatrePas = 0.0;
};

// The pitch-correction engine. Plain C++, one thread at a time: `preparer` off the audio
// thread, `traiter` on it (no allocation, no lock).
class Moteur
{
public:
    static constexpr int tailleMorceauMax = 1024;
    static constexpr int nbGrains = 4;
    static constexpr int maxPrises = 36; // interpolation taps of one grain, at most
    static constexpr int64_t queueMiroir = 40; // ring entries repeated after the end
    // Samples analysed before their resynthesis runs, grain by grain, over the whole stretch.
    static constexpr int tailleTranche = 128;

    Moteur();

    void preparer (double frequence, int canaux);
    int latence() const noexcept { return latenceEchantillons; }

    // Processes `nb` samples of up to two channels in place.
    void traiter (float* const* canaux, int nbCanaux, int nb, const Reglages& reglages,
                  const SortiesMoteur& sorties);

    // Read-only views, for the processor and for tests.
    double frequence() const noexcept { return fs; }
    int canaux() const noexcept { return nbCanauxMoteur; }
    int64_t tailleAnneau() const noexcept { return tailleAnneaux; }
    double etatMix() const noexcept { return mixLisse; }
    double etatGain() const noexcept { return gainLisse; }
    const Grain& grain (int i) const noexcept { return grains[(std::size_t) i]; }
    int grainCourant() const noexcept { return courant; }
    bool prepare() const noexcept { return ! anneaux[0].empty(); }
    const Detecteur& detecteur() const noexcept { return detecteurPitch; }
    const Marques& marques() const noexcept { return marquesVoix; }
    const Loi& loi() const noexcept { return loiCorrection; }
    const TableSinc& table() const noexcept { return sinc; }
    // Wet sample of the last processed sample, before the mix.
    float dernierHumide (int canal) const noexcept { return humideDernier[(std::size_t) canal]; }

private:
    void planifierGrain (int64_t t, int indice);
    template<int C>
    LIRAO_EN_LIGNE void analyserTranche (float* const* canauxAudio, int debut, int nb, const SortiesMoteur& sorties);
    template<int V, int C>
    LIRAO_EN_LIGNE void resynthetiserTranche (int64_t t0, int nb);
    template<int V, int C>
    LIRAO_EN_LIGNE void rendreGrain (Grain& g, int64_t t0, int a, int b);
    template<int C>
    LIRAO_EN_LIGNE void melangerTranche (float* const* canauxAudio, int debut, int nb, double mixCible, double gainCible,
                                         double k);
    bool cheminVoise (double C, double Fr, double& c, double& e, double& r, Grain& nouveau);
    void cheminNonVoise (double C, double Fr, double& c, double& e, double& r, Grain& nouveau);
    double periodeDe (double note) const noexcept;
    VueAnneaux vue() const noexcept { return { anneauMono.data(), anneauPasseBas.data(), masque, T }; }
    // The sample loop and the resynthesis, built for V lanes of tap sums (4 everywhere, 8 where
    // the processor has AVX2) and C channels.
    template<int V, int C>
    LIRAO_EN_LIGNE void traiterEchantillons (float* const* canauxAudio, int nb, double mixCible, double gainCible,
                                             double k, const SortiesMoteur& sorties);
#if LIRAO_AVX2
    LIRAO_CIBLE_AVX2 void traiterAvx2 (float* const* canauxAudio, int c, int nb, double mixCible, double gainCible,
                                       double k, const SortiesMoteur& sorties);
#endif

    double fs = 48000.0;
    int latenceEchantillons = 480;
    int nbCanauxMoteur = 2;
    int64_t tailleAnneaux = 32768;
    int64_t masque = 32767;
    int64_t T = 0;

    std::array<std::vector<float>, 2> anneaux; // raw input per channel
    std::vector<float> anneauPasseBas; // mono after the 2 kHz pre-filter
    std::vector<float> anneauMono; // unfiltered mono

    Biquad preFiltre;
    SectionParQuatre preFiltreGroupes;
    double s1 = 0, s2 = 0; // the pre-filter's states at the start of the group of four under way

    Detecteur detecteurPitch;
    Marques marquesVoix;
    Loi loiCorrection;

    std::array<Grain, nbGrains> grains {};
    int courant = 0;

    // Within a stretch, a grain replaced in its slot still sounds up to its replacement: it is
    // kept here until the resynthesis has rendered it.
    struct Remplace
    {
        Grain grain;
        int place = 0;
        int debut = 0; // first sample of the stretch it sounds in
        int fin = 0; // first sample it no longer sounds in
    };
    static constexpr int remplacesMax = tailleTranche + 16;
    std::array<Remplace, remplacesMax> remplaces {};
    int nbRemplaces = 0;
    std::array<int, nbGrains> debutPlace {}; // first sample of the stretch of each slot's grain

    alignas (32) std::array<std::array<float, tailleTranche + 8>, 2> humides {};
    alignas (32) std::array<float, tailleTranche + 8> poids {};
    std::array<std::pair<int, int>, nbGrains + remplacesMax> autresGrains {}; // spans of the grains other than the pass-through
    std::array<float, tailleTranche> monoTranche {};
    std::array<double, tailleTranche> passeBasTranche {};
    uint32_t aleatoire = 0x1234567u;
    double derniereHauteurProduite = 0.0;
    double dernierCreation = 0.0;
    int64_t voixVue = INT64_MIN / 2; // the last analysis that heard a periodic voice

    float hauteurEntree = 0.0f, hauteurSortie = 0.0f, noteCible = 0.0f;
    int nbFinsSeries = 0; // runs ended so far in this call
    int finSerie = 0; // end of the last of them

    std::array<float, 2> humideDernier {};
    double mixLisse = 1.0, gainLisse = 1.0;
    bool premierBloc = true;
    Reglages reglages;

    TableSinc sinc;
    bool avx2 = false; // the processor runs the wider tap sums
};
