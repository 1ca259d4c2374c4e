#include "engine/Moteur.h"

#include "engine/Arrondis.h"
#include "engine/Echantillonnage.h"
#include "engine/Hauteur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if LIRAO_AVX2
#include <immintrin.h>
#endif

namespace
{
constexpr double pi = 3.14159265358979323846;
// 120 dB above full scale: no real signal comes near it.
constexpr float echantillonMax = 1.0e6f;

// dst[i] = src[i] for samples in range; non-finite ones become silence and absurd ones
// +-echantillonMax, so that no sum or square below can overflow.
LIRAO_EN_LIGNE void bornerEchantillons (const float* src, float* dst, int n) noexcept
{
    int i = 0;
#if defined(__GNUC__)
    // Eight at a time without a branch: the same values.
    typedef float Huit __attribute__ ((vector_size (32)));
    typedef int32_t Bits __attribute__ ((vector_size (32)));
    const Huit maximum = Huit {} + echantillonMax, infini = Huit {} + std::numeric_limits<float>::infinity();
    const Bits sansSigne = Bits {} + 0x7fffffff;
    for (; i + 8 <= n; i += 8)
    {
        Huit x;
        std::memcpy (&x, src + i, sizeof x);
        const Bits bits = (Bits) x;
        const Huit a = (Huit) (bits & sansSigne);
        const Bits dedans = a <= maximum, fini = a < infini;
        const Bits borne = (bits & ~sansSigne) | (Bits) maximum;
        const Bits r = (dedans & bits) | (~dedans & fini & borne);
        std::memcpy (dst + i, &r, sizeof r);
    }
#endif
    for (; i < n; ++i)
    {
        float x = src[i];
        if (! (std::abs (x) <= echantillonMax))
            x = std::isfinite (x) ? std::copysign (echantillonMax, x) : 0.0f;
        dst[i] = x;
    }
}

// dst[i] = (float) src[i], or 0 below 1e-30 in magnitude (nothing there but denormals to come).
LIRAO_EN_LIGNE void versFlottants (const double* src, float* dst, int n) noexcept
{
    int i = 0;
#if defined(__GNUC__)
    typedef double Quatre __attribute__ ((vector_size (32)));
    typedef int64_t Bits __attribute__ ((vector_size (32)));
    typedef float Flottants __attribute__ ((vector_size (16)));
    const Bits sansSigne = Bits {} + 0x7fffffffffffffffLL;
    const Quatre plancher = Quatre {} + 1e-30;
    for (; i + 4 <= n; i += 4)
    {
        Quatre y;
        std::memcpy (&y, src + i, sizeof y);
        const Bits bits = (Bits) y;
        const Bits garde = ~((Quatre) (bits & sansSigne) < plancher); // NaN kept, as below
        const Flottants f = __builtin_convertvector((Quatre) (bits & garde), Flottants);
        std::memcpy (dst + i, &f, sizeof f);
    }
#endif
    for (; i < n; ++i)
        dst[i] = std::abs (src[i]) < 1e-30 ? 0.0f : (float) src[i];
}

// Coefficients m = de..a - 1 of a grain read faster than the input: the table stretched by
// echelle = 512 / rate around the read position q, the first tap at `base`.
LIRAO_EN_LIGNE void coefficientsEtires (const float* table, int64_t base, double q, double echelle, int de, int a,
                                        float* coef) noexcept
{
    for (int m = de; m < a; ++m)
    {
        const double y = ((double) (base + m) - q) * echelle + 4096.0;
        if (y > 0.0 && y < 8192.0)
        {
            const int iy = (int) y;
            const float fr = (float) (y - iy);
            coef[m] = table[iy] + (table[iy + 1] - table[iy]) * fr;
        }
        else
            coef[m] = 0.0f;
    }
}

#if LIRAO_AVX2
// The same for m < nombre and zeros up to `total` (a multiple of four), four taps at a time with
// the table read by gathers. The plain loop, built for AVX2, fuses its two multiply-adds; so does
// this one, and the coefficients are the same. A tap outside the table reads its first entry
// with a zero fraction, which gives the table's zero there.
LIRAO_CIBLE_AVX2 void coefficientsEtiresAvx2 (const float* table, int64_t base, double q, double echelle, int nombre,
                                              int total, float* coef) noexcept
{
    const __m256d position = _mm256_set1_pd (q), etirement = _mm256_set1_pd (echelle);
    const __m256d milieu = _mm256_set1_pd (4096.0), zero = _mm256_setzero_pd(), bout = _mm256_set1_pd (8192.0);
    const __m256d quatre = _mm256_set1_pd (4.0), fin = _mm256_set1_pd ((double) (base + nombre));
    __m256d prise = _mm256_add_pd (_mm256_set1_pd ((double) base), _mm256_setr_pd (0.0, 1.0, 2.0, 3.0)); // exact
    for (int m = 0; m < total; m += 4, prise = _mm256_add_pd (prise, quatre))
    {
        const __m256d y = _mm256_fmadd_pd (_mm256_sub_pd (prise, position), etirement, milieu);
        const __m256d dedans = _mm256_and_pd (_mm256_and_pd (_mm256_cmp_pd (y, zero, _CMP_GT_OQ), _mm256_cmp_pd (y, bout, _CMP_LT_OQ)),
                                              _mm256_cmp_pd (prise, fin, _CMP_LT_OQ));
        const __m256d lu = _mm256_and_pd (y, dedans);
        const __m128i iy = _mm256_cvttpd_epi32 (lu);
        const __m128 fr = _mm256_cvtpd_ps (_mm256_sub_pd (lu, _mm256_cvtepi32_pd (iy)));
        const __m128 t0 = _mm_i32gather_ps (table, iy, 4), t1 = _mm_i32gather_ps (table + 1, iy, 4);
        _mm_storeu_ps (coef + m, _mm_fmadd_ps (fr, _mm_sub_ps (t1, t0), t0));
    }
}
#endif

// Sum of x[m] * c[m] over n taps (a multiple of V), in V lanes of partial sums.
template<int V>
LIRAO_EN_LIGNE float produitPrises (const float* x, const float* c, int n) noexcept
{
    float voie[V] = {};
    for (int m = 0; m < n; m += V)
        for (int j = 0; j < V; ++j)
            voie[j] += x[m + j] * c[m + j];
    return noyaux::replier<float, V> (voie);
}

// Eight output samples of the sixteen-tap filter of a unit-rate grain, weighted by the window
// and added: h[j] += p[j] * sum over m of x[j + m] * c[m]. The lanes run across outputs, so
// each output sums its taps in order whatever lane it lands in.
LIRAO_EN_LIGNE void filtreSeize (const float* x, const float* c, const float* p, float* h) noexcept
{
#if defined(__GNUC__)
    // In one register, written out: left to the vectoriser, the tap loop went scalar as soon as
    // the function it is inlined into grew. Loaded and stored whole: through a local copy the sum
    // went through the stack, and the next group waited for its halves. Without AVX the compiler
    // splits the register in two.
    using Huit = noyaux::Registre<float, 32>::Type;
    Huit somme {}, echantillons, poids, humide;
#if ! defined(__clang__)
#pragma GCC unroll 16
#endif
    for (int m = 0; m < 16; ++m)
    {
        noyaux::charger<float, 32> (echantillons, x + m);
        somme = somme + c[m] * echantillons;
    }
    noyaux::charger<float, 32> (poids, p);
    noyaux::charger<float, 32> (humide, h);
    humide = humide + somme * poids;
    std::memcpy (h, &humide, sizeof humide);
#else
    float acc[8] = {};
    for (int m = 0; m < 16; ++m)
        for (int j = 0; j < 8; ++j)
            acc[j] += c[m] * x[m + j];
    for (int j = 0; j < 8; ++j)
        h[j] += acc[j] * p[j];
#endif
}

// The group of four samples of a grain's slope that holds time t, with cos((t' - origine) * pi /
// longueur) for each t' of it in g.cosGroupe: picked up where the last stretch left it (the
// recurrence steps a whole group at a time), or worked out afresh at the slope's first sample
// (or after a gap), the group then starting at t.
LIRAO_EN_LIGNE void groupePente (Grain& g, int phase, int64_t t, double ecart, double longueur) noexcept
{
    if (g.phase == phase && t >= g.tPhase && t < g.tPhase + 8)
    {
        if (t >= g.tPhase + 4)
        {
            for (int k = 0; k < 4; ++k)
            {
                const double suivant = g.deuxCosQuatrePas * g.cosGroupe[(size_t) k] - g.cosGroupeAvant[(size_t) k];
                g.cosGroupeAvant[(size_t) k] = g.cosGroupe[(size_t) k];
                g.cosGroupe[(size_t) k] = suivant;
            }
            g.tPhase += 4;
        }
        return;
    }
    // cos (theta + k pas) for k = -4 .. 3 by rotations from theta.
    const double pas = pi / longueur;
    const double theta = ecart * pas;
    const double c0 = std::cos (theta), s0 = std::sin (theta);
    const double cp = std::cos (pas), sp = std::sin (pas);
    double c = c0, sn = s0;
    for (int k = 0; k < 4; ++k)
    {
        g.cosGroupe[(size_t) k] = c;
        const double suivant = c * cp - sn * sp;
        sn = sn * cp + c * sp;
        c = suivant;
    }
    c = c0;
    sn = s0;
    for (int k = 3; k >= 0; --k)
    {
        const double precedent = c * cp + sn * sp;
        sn = sn * cp - c * sp;
        c = precedent;
        g.cosGroupeAvant[(size_t) k] = c;
    }
    g.phase = phase;
    g.tPhase = t;
    g.deuxCosQuatrePas = 2.0 * std::cos (4.0 * pas);
}

// Coefficients of the sixteen taps when they all share one fraction: `ecart` is the first
// tap's time minus the read position, in -8..-7, so y = 512 (1 - frac(q)) + 512 m stays
// inside the table.
inline void coefficientsUnitaires (const TableSinc& sinc, double ecart, float* coef) noexcept
{
    const double y0 = ecart * 512.0 + 4096.0;
    const int p = (int) y0;
    const float fr = (float) (y0 - p);
    const float* ligne = sinc.ligne (p);
    const float* pente = sinc.pente (p);
    for (int m = 0; m < TableSinc::prisesUnitaires; ++m)
        coef[m] = ligne[m] + pente[m] * fr;
}

} // namespace

Moteur::Moteur() = default;

void Moteur::preparer (double frequence, int nbCanaux)
{
    fs = frequenceUtilisable (frequence);
    nbCanauxMoteur = std::clamp (nbCanaux, 1, 2);
    latenceEchantillons = (int) std::lround (0.01 * fs);

    tailleAnneaux = arrondis::puissanceDeDeuxAuMoins ((int64_t) std::ceil (0.12 * fs) + latenceEchantillons + 256);
    masque = tailleAnneaux - 1;

    // A mirrored tail after each ring lets the grain taps read contiguously across the wrap.
    const auto tailleAvecMiroir = (size_t) (tailleAnneaux + queueMiroir);
    for (auto& a : anneaux)
        a.assign (tailleAvecMiroir, 0.0f);
    avx2 = noyaux::avx2Disponible();
    anneauPasseBas.assign ((size_t) tailleAnneaux, 0.0f);
    anneauMono.assign ((size_t) tailleAnneaux, 0.0f);

    // 2 kHz Butterworth low-pass for the pitch-mark correlation.
    preFiltre = passeBasButterworth (std::min (0.45 * fs, 2000.0), fs, 0.70710678);
    preFiltreGroupes.preparer (preFiltre);
    s1 = s2 = 0.0;

    detecteurPitch.preparer (fs);
    marquesVoix.preparer (fs);
    loiCorrection.reinitialiser();

    T = 0;

    for (auto& g : grains)
        g = Grain {};
    grains[0].actif = true;
    grains[0].centre = 0.0;
    grains[0].source = -(double) latenceEchantillons;
    grains[0].descenteMax = 1e9;
    courant = 0;
    aleatoire = 0x1234567u;
    derniereHauteurProduite = 0.0;
    dernierCreation = 0.0;
    voixVue = INT64_MIN / 2;

    hauteurEntree = hauteurSortie = noteCible = 0.0f;
    mixLisse = gainLisse = 1.0;
    premierBloc = true;
}

void Moteur::traiter (float* const* canauxAudio, int nbCanaux, int nb, const Reglages& r,
                      const SortiesMoteur& sorties)
{
    const int c = std::min (nbCanauxMoteur, nbCanaux);
    if (nb < 1 || c < 1 || ! prepare())
        return;

    // Whatever the caller filled in, NaN included, the engine works on values in range.
    reglages = reglagesBornes (r);
    const double mixCible = (double) reglages.mix * 0.01;
    const double gainCible = std::pow (10.0, (double) reglages.sortie / 20.0);
    const double k = 1.0 - std::exp (-1.0 / (0.02 * fs));
    if (premierBloc || ! std::isfinite (mixLisse) || ! std::isfinite (gainLisse))
    {
        mixLisse = mixCible;
        gainLisse = gainCible;
        premierBloc = false;
    }
    // A recursive state gone non-finite would hold the analysis off until the next prepare.
    if (! std::isfinite (s1) || ! std::isfinite (s2))
        s1 = s2 = 0.0;
    detecteurPitch.remettreEtatsNonFinis();

#if LIRAO_AVX2
    if (avx2)
        return traiterAvx2 (canauxAudio, c, nb, mixCible, gainCible, k, sorties);
#endif
    if (c == 1)
        traiterEchantillons<4, 1> (canauxAudio, nb, mixCible, gainCible, k, sorties);
    else
        traiterEchantillons<4, 2> (canauxAudio, nb, mixCible, gainCible, k, sorties);
}

#if LIRAO_AVX2
LIRAO_CIBLE_AVX2 void Moteur::traiterAvx2 (float* const* canauxAudio, int c, int nb, double mixCible, double gainCible,
                                           double k, const SortiesMoteur& sorties)
{
    if (c == 1)
        traiterEchantillons<8, 1> (canauxAudio, nb, mixCible, gainCible, k, sorties);
    else
        traiterEchantillons<8, 2> (canauxAudio, nb, mixCible, gainCible, k, sorties);
}
#endif

// The stretch loop, built for V lanes of tap sums and C channels: the analysis and the grain
// planning run sample by sample, then each grain is rendered over the whole stretch.
template<int V, int C>
LIRAO_EN_LIGNE void Moteur::traiterEchantillons (float* const* canauxAudio, int nb, double mixCible, double gainCible,
                                                 double k, const SortiesMoteur& sorties)
{
    nbFinsSeries = 0;
    finSerie = 0;
    for (int debut = 0; debut < nb;)
    {
        const int64_t t0 = T;
        const int n = std::min (tailleTranche, nb - debut);
        analyserTranche<C> (canauxAudio, debut, n, sorties);
        resynthetiserTranche<V, C> (t0, n);
        melangerTranche<C> (canauxAudio, debut, n, mixCible, gainCible, k);
        debut += n;
    }
    if (sorties.finsSeries != nullptr)
        sorties.finsSeries[nbFinsSeries++] = nb;
}

// Rings, pre-filter, detector, marks and grain planning for `nb` samples from `debut`.
template<int C>
LIRAO_EN_LIGNE void Moteur::analyserTranche (float* const* canauxAudio, int debut, int nb, const SortiesMoteur& sorties)
{
    nbRemplaces = 0;
    debutPlace.fill (0);
    const int64_t t0 = T;
    float* mono = monoTranche.data();

    // The rings and the pre-filter for the whole stretch first: the detector and the marks
    // never read past the sample they are at. The stretch covers at most two runs of the rings,
    // walked here by hand: through `noyaux::parMorceaux` the body would be a lambda, which the
    // compiler builds outside the AVX2 target (a tenth more instructions on the whole engine).
    for (int i0 = 0; i0 < nb;)
    {
        const int64_t pos = (t0 + i0) & masque;
        const int n = (int) std::min<int64_t> (nb - i0, tailleAnneaux - pos);
        for (int ch = 0; ch < C; ++ch)
        {
            float* anneau = anneaux[(size_t) ch].data() + pos;
            bornerEchantillons (canauxAudio[ch] + debut + i0, anneau, n);
            if (pos < queueMiroir)
                std::copy (anneau, anneau + std::min<int64_t> (n, queueMiroir - pos), anneau + tailleAnneaux);
        }
        // The channels' mean, eight at a time (the zero added first as the per-sample sum did).
        const float* a0 = anneaux[0].data() + pos;
        const float* a1 = anneaux[(size_t) (C - 1)].data() + pos;
        float* m = mono + i0;
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            float v[8]; // a local copy, so that the compiler need not fear that m overlaps the rings
            for (int j = 0; j < 8; ++j)
                v[j] = C == 1 ? 0.0f + a0[i + j] : ((0.0f + a0[i + j]) + a1[i + j]) / 2.0f;
            for (int j = 0; j < 8; ++j)
                m[i + j] = v[j];
        }
        for (; i < n; ++i)
            m[i] = C == 1 ? 0.0f + a0[i] : ((0.0f + a0[i]) + a1[i]) / 2.0f;
        std::copy (m, m + n, anneauMono.data() + pos);
        i0 += n;
    }
    {
        // Groups of four on the engine clock (times 4k to 4k + 3), so that the values do not
        // depend on where blocks end: a group cut by the stretch's end is worked out again,
        // whole, in the next one (its first inputs from the mono ring).
        double* y = passeBasTranche.data();
        const int64_t fin = t0 + nb;
        double etats[2] = { s1, s2 };
        // A group that starts before the stretch or ends after it, sample by sample.
        const auto aCheval = [&] (int64_t g) {
            float x[4];
            for (int k = 0; k < 4; ++k)
                x[k] = g + k < t0 ? anneauMono[(size_t) ((g + k) & masque)] : g + k < fin ? mono[g + k - t0]
                                                                                          : 0.0f;
            double v[4], suivants[2];
            preFiltreGroupes.groupe (etats, x, v, suivants);
            for (int k = 0; k < 4; ++k)
                if (g + k >= t0 && g + k < fin)
                    y[g + k - t0] = v[k];
            if (g + 4 <= fin)
                std::copy (suivants, suivants + 2, etats);
        };
        int64_t g = t0 & ~(int64_t) 3;
        if (g < t0)
        {
            aCheval (g);
            g += 4;
        }
        {
            // The states in registers from group to group: through the array, each group's
            // recursion waited for them to be stored and read back.
            double e0 = etats[0], e1 = etats[1];
            for (; g + 4 <= fin; g += 4)
            {
                const double s[2] = { e0, e1 };
                double suivants[2];
                preFiltreGroupes.groupe (s, mono + (g - t0), y + (g - t0), suivants);
                e0 = suivants[0];
                e1 = suivants[1];
            }
            etats[0] = e0;
            etats[1] = e1;
        }
        if (g < fin)
            aCheval (g);
        s1 = etats[0];
        s2 = etats[1];
        for (int i0 = 0; i0 < nb;)
        {
            const int64_t pos = (t0 + i0) & masque;
            const int n = (int) std::min<int64_t> (nb - i0, tailleAnneaux - pos);
            versFlottants (y + i0, anneauPasseBas.data() + pos, n);
            i0 += n;
        }
    }

    // The pitch values change only when a grain is planned: written in runs.
    int debutSortie = 0;
    const auto ecrireSorties = [&] (int jusqua) LIRAO_LAMBDA_EN_LIGNE {
        const int n = jusqua - debutSortie;
        if (sorties.hauteurEntree != nullptr)
            noyaux::remplir<float, 8> (sorties.hauteurEntree + debut + debutSortie, n, hauteurEntree);
        if (sorties.hauteurSortie != nullptr)
            noyaux::remplir<float, 8> (sorties.hauteurSortie + debut + debutSortie, n, hauteurSortie);
        if (sorties.noteCible != nullptr)
            noyaux::remplir<float, 8> (sorties.noteCible + debut + debutSortie, n, noteCible);
        debutSortie = jusqua;
    };
    // The grains due at sample i of the stretch (a few at most, should the schedule lag).
    const auto planifier = [&] (int i) LIRAO_LAMBDA_EN_LIGNE {
        const int64_t t = t0 + i;
        if ((double) t < grains[(size_t) courant].centre)
            return;
        ecrireSorties (i);
        // The values may change here: the run so far ends.
        if (sorties.finsSeries != nullptr && debut + i > finSerie)
            sorties.finsSeries[nbFinsSeries++] = finSerie = debut + i;
        for (int p = 0; p < 8 && (double) t >= grains[(size_t) courant].centre; ++p)
            planifierGrain (t, i);
    };

    for (int i = 0; i < nb;)
    {
        // Samples that end no analysis go through the detector at once; the detector's outputs
        // hold meanwhile.
        const int sansAnalyse = detecteurPitch.pousserSansAnalyse (mono + i, nb - i);
        const bool voise = detecteurPitch.estVoise();
        const double periode = detecteurPitch.periode();
        for (int fin = i + sansAnalyse; i < fin; ++i)
        {
            // Skip to the next sample where the marks or the grains have something to do.
            if (const int64_t calme = marquesVoix.calmeJusqua (voise, periode); calme > t0 + i)
            {
                int64_t saut = std::min<int64_t> (fin, calme - t0);
                const double prochain = std::ceil (grains[(size_t) courant].centre) - (double) t0;
                if (prochain < (double) saut)
                    saut = std::max<int64_t> (i, (int64_t) prochain);
                i = (int) saut;
                if (i == fin)
                    break;
            }
            T = t0 + i + 1;
            marquesVoix.suivreMarques (voise, periode, vue());
            planifier (i);
        }
        if (i == nb)
            break;

        // This sample completes an analysis.
        T = t0 + i + 1;
        // The marks (and the voiced grains) start only on a period that repeats at full rate:
        // breath noise through a vowel-shaped tract passes the detector's decimated tests for a
        // few analyses, but its last two periods do not match as a sung voice's do.
        if (detecteurPitch.pousser (mono[i]) && detecteurPitch.estVoise() && detecteurPitch.serieVoisee() >= 2
            && ! marquesVoix.actives() && marquesVoix.periodeRepetee (detecteurPitch.periode(), vue(), 0.95))
            marquesVoix.premiere (detecteurPitch.periode(), vue());
        if (detecteurPitch.estPeriodique())
            voixVue = T;
        marquesVoix.suivreMarques (detecteurPitch.estVoise(), detecteurPitch.periode(), vue());
        planifier (i);
        ++i;
    }
    T = t0 + nb;
    ecrireSorties (nb);
}

// Every grain that sounded in the stretch, slot by slot so that each sample sums the slots in
// the same order whatever the host's block size.
template<int V, int C>
LIRAO_EN_LIGNE void Moteur::resynthetiserTranche (int64_t t0, int nb)
{
    for (int ch = 0; ch < C; ++ch)
        std::memset (humides[(size_t) ch].data(), 0, sizeof (humides[(size_t) ch]));
    // The spans where a grain sounds that does not read the delayed input itself (unvoiced, at
    // rate 1 and unity gain, with no offset), from its slot's first sample to its fall's end.
    const double L = latenceEchantillons;
    int nbAutres = 0;
    const auto noter = [&] (const Grain& g, int de, int a) {
        if (! g.actif || (! g.voise && g.taux == 1.0 && g.gain == 1.0 && g.source - g.centre == -L))
            return;
        if (g.descente >= 0.0)
            a = (int) std::clamp (std::ceil (g.centre + g.descente) - (double) t0 + 1.0, (double) de, (double) a);
        if (a > de && nbAutres < (int) autresGrains.size())
            autresGrains[(size_t) nbAutres++] = { de, a };
    };
    for (int place = 0; place < nbGrains; ++place)
    {
        for (int r = 0; r < nbRemplaces; ++r)
            if (const auto& q = remplaces[(size_t) r]; q.place == place)
            {
                noter (q.grain, q.debut, q.fin);
                rendreGrain<V, C> (remplaces[(size_t) r].grain, t0, q.debut, q.fin);
            }
        noter (grains[(size_t) place], debutPlace[(size_t) place], nb);
        rendreGrain<V, C> (grains[(size_t) place], t0, debutPlace[(size_t) place], nb);
    }
    // Elsewhere the windows add up to one but for rounding: the output is the delayed input
    // itself, so that the pass-through nulls against the dry signal (a rise from silence, whose
    // windows add up to less, stays as rendered).
    const auto reprendre = [&] (int a, int b) {
        for (int ch = 0; ch < C; ++ch)
        {
            const float* anneau = anneaux[(size_t) ch].data();
            float* h = humides[(size_t) ch].data() + a;
            noyaux::parMorceaux (t0 + a - latenceEchantillons, b - a, masque, [&] (int64_t k, int64_t position, int64_t longueur) {
                noyaux::reprendreProches (h + k, anneau + position, (int) longueur);
            });
        }
    };
    // The gaps between the spans, in order (a few spans at most: insertion sort).
    for (int k = 1; k < nbAutres; ++k)
        for (int m = k; m > 0 && autresGrains[(size_t) m].first < autresGrains[(size_t) m - 1].first; --m)
            std::swap (autresGrains[(size_t) m], autresGrains[(size_t) m - 1]);
    int libre = 0;
    for (int k = 0; k < nbAutres; ++k)
    {
        if (autresGrains[(size_t) k].first > libre)
            reprendre (libre, autresGrains[(size_t) k].first);
        libre = std::max (libre, autresGrains[(size_t) k].second);
    }
    if (libre < nb)
        reprendre (libre, nb);
}

template<int C>
LIRAO_EN_LIGNE void Moteur::melangerTranche (float* const* canauxAudio, int debut, int nb, double mixCible,
                                             double gainCible, double k)
{
    const int64_t t0 = T - nb;
    humideDernier[0] = humides[0][(size_t) (nb - 1)];
    humideDernier[1] = C > 1 ? humides[1][(size_t) (nb - 1)] : 0.0f;
    if (mixLisse == 1.0 && mixCible == 1.0 && gainLisse == 1.0 && gainCible == 1.0)
    {
        // Fully wet at unity gain, the default: the output is the resynthesis.
        for (int ch = 0; ch < C; ++ch)
            std::copy (humides[(size_t) ch].begin(), humides[(size_t) ch].begin() + nb, canauxAudio[ch] + debut);
        return;
    }
    for (int i = 0; i < nb; ++i)
    {
        // Once on target the glide changes nothing, so it is skipped.
        if (mixLisse != mixCible)
        {
            mixLisse += (mixCible - mixLisse) * k;
            if (std::abs (mixLisse - mixCible) < 1e-6)
                mixLisse = mixCible;
        }
        if (gainLisse != gainCible)
        {
            gainLisse += (gainCible - gainLisse) * k;
            if (std::abs (gainLisse - gainCible) < gainCible * 1e-6)
                gainLisse = gainCible;
        }

        const int64_t retard = (t0 + i - latenceEchantillons) & masque;
        for (int ch = 0; ch < C; ++ch)
        {
            const float sec = anneaux[(size_t) ch][(size_t) retard];
            const float humide = humides[(size_t) ch][(size_t) i];
            float sortie;
            if (mixLisse == 0.0)
                sortie = sec;
            else if (mixLisse == 1.0)
                sortie = humide;
            else
                sortie = sec + (humide - sec) * (float) mixLisse;
            if (gainLisse != 1.0)
                sortie *= (float) gainLisse;
            canauxAudio[ch][debut + i] = sortie;
        }
    }
}

double Moteur::periodeDe (double m) const noexcept
{
    return fs / hzDepuisMidi (m);
}

bool Moteur::cheminVoise (double C, double Fr, double& c, double& e, double& r, Grain& nouveau)
{
    if (! detecteurPitch.estVoise() || marquesVoix.nombre() == 0 || marquesVoix.periodeMarques() < 2.0)
        return false;

    const double L = latenceEchantillons;
    const double h = marquesVoix.periodeMarques();
    const double d0 = midiDepuisHz (fs / h);

    // First estimates of the produced pitch and the reading rate, to pick a source mark.
    const double u = loiCorrection.suit() ? derniereHauteurProduite : d0 + std::round ((double) reglages.transpose);
    const double g = periodeDe (std::clamp (u, 16.0, 108.0));
    const double t0 = reglages.preserver ? Fr : std::clamp (std::pow (2.0, (u - d0) / 12.0) * Fr, 0.5, 2.0);

    const double limite = C + g - std::max (0.0, t0 - 1.0) * (h / t0) - std::min (h / t0, g) * std::max (0.0, 1.0 - t0)
                          - 10.0 * std::max (t0, 1.0);
    double F = 0.0;
    const VueAnneaux anneauxVus = vue();
    e = marquesVoix.choisirMarque (C + g - L, limite, F, &anneauxVus);
    if (! std::isfinite (e))
        return false;

    const double x = midiDepuisHz (fs / F);
    if (! std::isfinite (x))
        return false;
    const double dt = std::max (C - dernierCreation, 1.0) / fs;
    const double visee = loiCorrection.hauteurVisee (x, dt, reglages);
    if (! std::isfinite (visee))
    {
        // A law state gone non-finite starts again from the next note.
        loiCorrection.reinitialiser();
        return false;
    }
    // Octave guard on the result: a law pitch (less the transposition) far from the pitch sung at
    // the source is a wrong octave the law still holds, below, or a detector's pick far above it
    // that the law followed at a leap; the sung pitch is produced instead. No scale leaves a note
    // more than 6 semitones from the nearest allowed one, so a correction never goes that far.
    const double transposition = transpositionEntiere (reglages);
    const double p = std::clamp (std::abs (visee - transposition - x) > 7.0 ? x + transposition : visee, 16.0, 108.0);
    const double P = periodeDe (p);

    const Grain& avant = grains[(size_t) courant];
    r = reglages.preserver ? Fr : std::clamp (std::pow (2.0, (p - x) / 12.0) * Fr, 0.5, 2.0);
    // Preserve off, the timbre follows the law; half way from the last grain's rate, so that a
    // step of the law in a glide does not give every other period another timbre (which reads
    // as a voice an octave down).
    if (! reglages.preserver && avant.voise && avant.taux > 0.0)
        r = std::sqrt (r * avant.taux);
    c = C + P;
    nouveau.descenteMax = F / r;
    nouveau.montee = std::min (F / r, P);
    if (! avant.voise)
    {
        // Out of the pass-through, the first grain's centre goes where its mark lines up with what
        // the pass-through reads (the delayed input, or near it), so that the crossfade adds one
        // signal to itself rather than to a shifted copy; and it rises over the whole gap, as the
        // unvoiced grain falls.
        const double lu = avant.source - avant.centre + L; // the pass-through's reading less the delayed input's
        const double aligne = e + L - lu + std::round ((C + P - e - L + lu) / F) * F;
        if (avant.actif && std::abs (avant.taux - 1.0) < 1e-9 && aligne >= C + 0.5 * P && aligne <= C + 1.5 * P)
            c = aligne;
        nouveau.montee = c - C;
    }

    // Never read input that has not arrived, interpolation taps included.
    const double lim = c - std::max (0.0, r - 1.0) * (F / r) - nouveau.montee * std::max (0.0, 1.0 - r)
                       - 10.0 * std::max (r, 1.0);
    while (e > lim)
        e -= F;
    // Never before the last grain's source: at a leap down the marks keep the old period for a
    // few milliseconds, and the step back above can land a period behind the last grain, which
    // would play the voice backwards; the last grain's cycle is read again instead.
    if (avant.voise && e < avant.source && avant.source <= lim)
        e = avant.source;

    // Sparser grains when the pitch goes down: compensate the lower overlap.
    nouveau.gain = P > F ? std::pow (P / F, 0.55) : std::pow (P / F, 0.27);
    nouveau.voise = true;
    nouveau.hauteurEntree = (float) loiCorrection.derniereHauteur();
    nouveau.hauteurSortie = (float) p;
    nouveau.noteCible = loiCorrection.suit() ? (float) loiCorrection.noteCible() : 0.0f;
    derniereHauteurProduite = p;
    return true;
}

void Moteur::cheminNonVoise (double C, double Fr, double& c, double& e, double& r, Grain& nouveau)
{
    loiCorrection.arreterSuivi();

    const double s = std::round (0.005 * fs);
    double decalage = 0.0;
    // A formant shift without marks, by short resampled grains, would chop a voice into a buzz
    // at the grains' rate, an octave or more below it: where the grain reads a voice the marks
    // do not follow (an onset before they start, the tail after they stop), it passes the voice
    // through as it is.
    const bool voixSansMarques = (double) (T - voixVue) <= latenceEchantillons + s;
    if (std::abs (Fr - 1.0) < 1e-9 || voixSansMarques)
    {
        c = std::floor (C) + s;
        nouveau.descenteMax = 1e9;
        r = 1.0;
        // Into the pass-through, the first grain reads where the last voiced one reads at the
        // middle of their crossfade, so that the two add up to the voice rather than to a dip;
        // the grains after it come back to the delayed input 8 samples at a time (a shift that
        // small crossfades without a dip below 1 kHz).
        const Grain& avant = grains[(size_t) courant];
        if (avant.actif)
        {
            const double milieu = 0.5 * (C + c);
            const double d = avant.source + (milieu - avant.centre) * avant.taux - (milieu - latenceEchantillons);
            constexpr double retour = 8.0;
            decalage = avant.voise ? d : (d > 0.0 ? std::max (0.0, d - retour) : std::min (0.0, d + retour));
            // Never input that has not arrived (interpolation taps included), never past the ring.
            decalage = std::clamp (decalage, -0.04 * fs, latenceEchantillons - 10.0);
        }
    }
    else
    {
        // Random 4..6 ms grains keep a formant shift from buzzing at a fixed 200 Hz.
        aleatoire = aleatoire * 1664525u + 1013904223u;
        const double v = (double) (aleatoire >> 8) * (1.0 / 16777216.0);
        const double n = std::round ((0.8 + 0.4 * v) * 0.005 * fs);
        c = C + n;
        nouveau.descenteMax = 1.5 * n;
        r = Fr;
    }
    e = c - latenceEchantillons + decalage;
    nouveau.montee = std::min (nouveau.descenteMax, c - C);
    nouveau.gain = 1.0;
    nouveau.voise = false;
}

void Moteur::planifierGrain (int64_t t, int indice)
{
    Grain& cur = grains[(size_t) courant];
    const double C = cur.centre;
    const double Fr = std::pow (2.0, std::clamp ((double) reglages.formant, -12.0, 12.0) / 12.0);

    Grain nouveau;
    double c = 0.0, e = 0.0, r = 1.0;
    if (! cheminVoise (C, Fr, c, e, r, nouveau))
    {
        nouveau = Grain {};
        cheminNonVoise (C, Fr, c, e, r, nouveau);
    }

    cur.descente = std::min (cur.descenteMax, c - C);
    if (cur.voise && ! nouveau.voise)
    {
        // Into the pass-through: the last voiced grain falls as its successor rises, so the two
        // windows add up to one. Past its own period it reads on into its source, no further than
        // the input that has arrived by then.
        double d = c - C;
        if (cur.taux > 1.0)
            d = std::min (d, std::max (cur.descenteMax, (C - cur.source - 10.0 * cur.taux) / (cur.taux - 1.0)));
        cur.descente = std::max (cur.descente, d);
    }
    cur.tDescente = t;
    hauteurEntree = cur.voise ? cur.hauteurEntree : 0.0f;
    hauteurSortie = cur.voise ? cur.hauteurSortie : 0.0f;
    noteCible = cur.voise ? cur.noteCible : 0.0f;
    dernierCreation = C;

    // A grain whose fall ended before this sample is silent for good: its slot is free, even if
    // the resynthesis has not reached it yet.
    const auto libre = [t] (const Grain& g) {
        return ! g.actif || (g.descente >= 0.0 && t - 1 >= g.tDescente && (double) (t - 1) >= g.centre + g.descente);
    };
    int place = -1;
    for (int i = 0; i < nbGrains && place < 0; ++i)
        if (i != courant && libre (grains[(size_t) i]))
            place = i;
    if (place < 0)
    {
        for (int i = 0; i < nbGrains; ++i)
            if (i != courant && (place < 0 || grains[(size_t) i].centre < grains[(size_t) place].centre))
                place = i;
    }

    // The grain leaving the slot still sounds up to this sample. The store holds a grain per
    // sample of the stretch and more: it runs out only at absurd rates (a period under one
    // sample), where the tail is dropped.
    if (grains[(size_t) place].actif && nbRemplaces < remplacesMax)
        remplaces[(size_t) nbRemplaces++] = { grains[(size_t) place], place, debutPlace[(size_t) place], indice };
    debutPlace[(size_t) place] = indice;

    nouveau.actif = true;
    nouveau.centre = c;
    nouveau.source = e;
    nouveau.taux = r;
    nouveau.descente = -1.0;
    grains[(size_t) place] = nouveau;
    courant = place;
}

// One grain over samples [a, b) of the stretch starting at t0, added to the wet buffers.
template<int V, int C>
LIRAO_EN_LIGNE void Moteur::rendreGrain (Grain& g, int64_t t0, int a, int b)
{
    if (! g.actif || a >= b)
        return;
    const float* table = sinc.donnees();
    float* p = poids.data();

    // The window: sin^2 rise, held level, cos^2 fall, with sin^2 = (1 - cos 2x) / 2 and
    // cos^2 = (1 + cos 2x) / 2. The grain sounds from the rise's start to the fall's end, one
    // contiguous run; the fall applies from its successor's planning on.
    const double gainSomme = g.taux == 1.0 ? g.gain : g.gain / std::max (g.taux, 1.0);
    // First sample of [de, b) at or after time x (x's ceiling), as an index.
    const auto indiceDe = [t0, b] (double x, int de) LIRAO_LAMBDA_EN_LIGNE {
        const double k = std::ceil (x) - (double) t0;
        return k <= (double) de ? de : (k >= (double) b ? b : (int) k);
    };
    // One slope over samples [i, jusqua), a group of four at a time (see `groupePente`); the
    // lanes of a group outside the run are left as they are.
    const auto pente = [&] (int i, int jusqua, int phase, double origine, double longueur, double signe) LIRAO_LAMBDA_EN_LIGNE {
        const double niveau = 0.5 * gainSomme, ecart = signe * 0.5 * gainSomme;
        const int64_t debut = t0 + i, fin = t0 + jusqua;
        groupePente (g, phase, debut, (double) debut - origine, longueur);
        const auto bord = [&]() LIRAO_LAMBDA_EN_LIGNE {
            for (int k = 0; k < 4; ++k)
                if (const int64_t tk = g.tPhase + k; tk >= debut && tk < fin)
                    p[tk - t0] = (float) (niveau + ecart * g.cosGroupe[(size_t) k]);
        };
        bord();
        if (g.tPhase + 4 >= fin)
            return;
        // Whole groups in between, the recurrence held in registers.
        int64_t tg = g.tPhase;
#if defined(__GNUC__)
        typedef double Quatre __attribute__ ((vector_size (32)));
        typedef float Flottants __attribute__ ((vector_size (16)));
        Quatre c, avant;
        std::memcpy (&c, g.cosGroupe.data(), sizeof c);
        std::memcpy (&avant, g.cosGroupeAvant.data(), sizeof avant);
        const Quatre deux = Quatre {} + g.deuxCosQuatrePas, n4 = Quatre {} + niveau, e4 = Quatre {} + ecart;
        for (; tg + 8 <= fin; tg += 4)
        {
            const Quatre suivant = deux * c - avant;
            avant = c;
            c = suivant;
            const Flottants f = __builtin_convertvector(n4 + e4 * suivant, Flottants);
            std::memcpy (p + (tg + 4 - t0), &f, sizeof f);
        }
        std::memcpy (g.cosGroupe.data(), &c, sizeof c);
        std::memcpy (g.cosGroupeAvant.data(), &avant, sizeof avant);
#else
        for (; tg + 8 <= fin; tg += 4)
        {
            groupePente (g, phase, tg + 4, 0.0, longueur);
            for (int k = 0; k < 4; ++k)
                p[tg + 4 + k - t0] = (float) (niveau + ecart * g.cosGroupe[(size_t) k]);
        }
#endif
        g.tPhase = tg;
        // The last group, cut by the run's end.
        if (tg + 4 < fin)
        {
            groupePente (g, phase, tg + 4, 0.0, longueur);
            bord();
        }
    };

    const int centre = indiceDe (g.centre, a);
    // The rise starts after centre - montee.
    int premier = g.montee > 0.0 ? indiceDe (std::floor (g.centre - g.montee) + 1.0, a) : centre;
    premier = std::min (premier, centre);
    if (premier >= b)
        return;
    if (premier < centre)
        pente (premier, centre, 1, g.centre - g.montee, g.montee, -1.0);
    int fin = centre;
    if (fin < b)
    {
        // Held until the fall applies.
        const int chute = g.tDescente >= t0 + b ? b : std::max (centre, (int) std::max<int64_t> (g.tDescente - t0, a));
        for (; fin < chute; ++fin)
            p[fin] = (float) gainSomme;
        if (fin < b)
        {
            const int finChute = indiceDe (g.centre + g.descente, fin);
            if (fin < finChute)
                pente (fin, finChute, 2, g.centre, g.descente, 1.0);
            fin = finChute;
            if (fin < b)
                g.actif = false;
        }
    }
    if (fin <= premier)
        return;

    if (g.taux == 1.0)
    {
        // At rate 1 the taps keep one fraction for the grain's life: the sixteen-tap filter runs
        // eight output samples at a time.
        if (! g.prisesPretes)
        {
            const double td = (double) (t0 + premier);
            const double q = (td - g.centre) + g.source;
            const int64_t base = arrondis::plancher (q) - 7;
            coefficientsUnitaires (sinc, (double) base - q, g.prises.data());
            g.decalage = base - (t0 + premier);
            g.prisesPretes = true;
        }
        // Past the run the weights are zero, so whole groups of eight add nothing there (the
        // buffers have room for the last group).
        std::fill (p + fin, p + fin + 8, 0.0f);
        for (int i = premier; i < fin; i += 8)
        {
            const size_t debut = (size_t) ((t0 + i + g.decalage) & masque);
            for (int ch = 0; ch < C; ++ch)
                filtreSeize (anneaux[(size_t) ch].data() + debut, g.prises.data(), p + i, humides[(size_t) ch].data() + i);
        }
        return;
    }

    for (int i = premier; i < fin; ++i)
    {
        const double td = (double) (t0 + i);
        const double q = (td - g.centre) * g.taux + g.source;
        const double ta = std::max (g.taux, 1.0);
        const int k = ta == 1.0 ? 8 : std::min ((int) arrondis::plafond (8.0 * ta), maxPrises / 2);
        const int64_t base = arrondis::plancher (q) - k + 1;
        // The tap sum works V at a time: pad with zero coefficients up to a multiple of V.
        const int nbPrises = (2 * k + V - 1) & ~(V - 1);

        alignas (32) float coef[maxPrises + 8];
        if (ta == 1.0)
            coefficientsUnitaires (sinc, (double) base - q, coef);
        else
        {
#if LIRAO_AVX2
            if constexpr (V == 8)
                coefficientsEtiresAvx2 (table, base, q, 512.0 / ta, 2 * k, nbPrises, coef);
            else
#endif
            {
                for (int m = 2 * k; m < nbPrises; ++m)
                    coef[m] = 0.0f;
                coefficientsEtires (table, base, q, 512.0 / ta, 0, 2 * k, coef);
            }
        }

        const size_t debut = (size_t) (base & masque);
        for (int ch = 0; ch < C; ++ch)
            humides[(size_t) ch][(size_t) i] += produitPrises<V> (anneaux[(size_t) ch].data() + debut, coef, nbPrises) * p[i];
    }
}
