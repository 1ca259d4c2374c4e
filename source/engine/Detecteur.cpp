#include "engine/Detecteur.h"

#include "engine/Arrondis.h"
#include "engine/Echantillonnage.h"
#include "engine/Noyaux.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if LIRAO_AVX2
#include <immintrin.h>
#endif

namespace
{
constexpr int kMaximaMax = 64;
// fs / 11000 at the highest rate the engine takes (768 kHz).
constexpr int kDecimationMax = 70;

using arrondis::puissanceDeDeuxAuMoins;

// The square-difference sweep of the refinement, plain and (where the processor has it) AVX2,
// in single precision: sixteen lanes keep each lane's sum short.
#if LIRAO_AVX2
LIRAO_CIBLE_AVX2 void carreesAvx2 (const float* x, int premier, int dernier, int n, float* d)
{
    noyaux::differencesCarrees<float, 16, 32> (x, premier, dernier, n, d);
}

LIRAO_CIBLE_AVX2 void carreesEspaceesAvx2 (const float* x, int premier, int pas, int n, float* d)
{
    noyaux::differencesQuatreRetards<float, 16, 32> (x, premier, n, d, pas);
}
#endif

void carrees (const float* x, int premier, int dernier, int n, double* d, bool avx2)
{
    float q[kDecimationMax + 16];
#if LIRAO_AVX2
    if (avx2)
        carreesAvx2 (x, premier, dernier, n, q);
    else
#endif
        noyaux::differencesCarrees<float, 16> (x, premier, dernier, n, q);
    (void) avx2;
    for (int l = 0; l <= dernier - premier; ++l)
        d[l] = q[l];
}

// Lags premier, premier + pas, + 2 pas and + 3 pas into d[0], d[pas], d[2 pas], d[3 pas], each
// with the value `carrees` gives it.
void carreesEspacees (const float* x, int premier, int pas, int n, double* d, bool avx2)
{
    float q[4];
#if LIRAO_AVX2
    if (avx2)
        carreesEspaceesAvx2 (x, premier, pas, n, q);
    else
#endif
        noyaux::differencesQuatreRetards<float, 16> (x, premier, n, q, pas);
    (void) avx2;
    for (int l = 0; l < 4; ++l)
        d[l * pas] = q[l];
}

// Sum of squares (double) of `longueur` contiguous floats, four lanes either way; the AVX2 build
// holds them in one register and keeps the multiply and the add apart, so both give the same sum.
#if LIRAO_AVX2
LIRAO_CIBLE_AVX2 LIRAO_SANS_FMA double sommeCarresAvx2 (const float* v, int longueur)
{
    __m256d voies = _mm256_setzero_pd();
    int i = 0;
    for (; i + 8 <= longueur; i += 8)
    {
        const __m256d a = _mm256_cvtps_pd (_mm_loadu_ps (v + i)), b = _mm256_cvtps_pd (_mm_loadu_ps (v + i + 4));
        voies = _mm256_add_pd (voies, _mm256_mul_pd (a, a));
        voies = _mm256_add_pd (voies, _mm256_mul_pd (b, b));
    }
    alignas (32) double acc[4];
    _mm256_store_pd (acc, voies);
    return noyaux::sommeCarres (v + i, longueur - i, acc);
}
#endif

#if LIRAO_AVX2
// max (Etau, 0) + E0 for four lags, zeroed where it is not above 1e-20, as floats.
LIRAO_CIBLE_AVX2 LIRAO_SANS_FMA inline __m128 diviseursAvx2 (__m256d et, __m256d energie0)
{
    const __m256d m = _mm256_add_pd (_mm256_max_pd (_mm256_setzero_pd(), et), energie0);
    return _mm256_cvtpd_ps (_mm256_and_pd (_mm256_cmp_pd (m, _mm256_set1_pd (1e-20), _CMP_GT_OQ), m));
}

// e[tau] = x[-tau]^2 - x[W - tau]^2 for tau = t..t + 3, with x[-tau] = r[W - 1 + tau] and
// x[W - tau] = r[tau - 1].
LIRAO_CIBLE_AVX2 LIRAO_SANS_FMA inline __m256d pasEnergiesAvx2 (const float* r, int W, int t)
{
    LIRAO_SANS_CONTRACTION
    const __m256d avant = _mm256_cvtps_pd (_mm_loadu_ps (r + W - 1 + t));
    const __m256d sortant = _mm256_cvtps_pd (_mm_loadu_ps (r + t - 1));
    return _mm256_sub_pd (_mm256_mul_pd (avant, avant), _mm256_mul_pd (sortant, sortant));
}

// The running sum Etau through four steps e, in order, and the four sums: lane by lane in
// registers, since a vector reloaded from four stores would wait for them.
LIRAO_CIBLE_AVX2 LIRAO_SANS_FMA inline __m256d cumulerAvx2 (__m256d e, double& Etau)
{
    const __m128d bas = _mm256_castpd256_pd128 (e), haut = _mm256_extractf128_pd (e, 1);
    const double s0 = Etau + _mm_cvtsd_f64 (bas);
    const double s1 = s0 + _mm_cvtsd_f64 (_mm_unpackhi_pd (bas, bas));
    const double s2 = s1 + _mm_cvtsd_f64 (haut);
    const double s3 = s2 + _mm_cvtsd_f64 (_mm_unpackhi_pd (haut, haut));
    Etau = s3;
    return _mm256_setr_pd (s0, s1, s2, s3);
}

// The normalised square differences, nv[tau] for tau = 1..maxLag, by the same operations as the
// plain loop in `Detecteur::analyser` (so the same values), eight lags at a time: the lag
// energies' steps in vectors, their running sum in order, then the divisions, which the next
// group's running sum does not wait for. r is the window reversed (r[j] = x[W - 1 - j]).
LIRAO_CIBLE_AVX2 LIRAO_SANS_FMA void normaliserAvx2 (const float* r, int W, int maxLag, double E0, const float* d,
                                                     float* nv)
{
    LIRAO_SANS_CONTRACTION
    const __m256d energie0 = _mm256_set1_pd (E0);
    const __m256 un = _mm256_set1_ps (1.0f);
    double Etau = E0;
    int tau = 1;
    for (; tau + 7 <= maxLag; tau += 8)
    {
        const __m256d somme0 = cumulerAvx2 (pasEnergiesAvx2 (r, W, tau), Etau);
        const __m256d somme1 = cumulerAvx2 (pasEnergiesAvx2 (r, W, tau + 4), Etau);
        const __m256 m = _mm256_set_m128 (diviseursAvx2 (somme1, energie0), diviseursAvx2 (somme0, energie0));
        const __m256 valide = _mm256_cmp_ps (m, _mm256_setzero_ps(), _CMP_GT_OQ);
        const __m256 q = _mm256_sub_ps (un, _mm256_div_ps (_mm256_loadu_ps (d + tau), _mm256_blendv_ps (un, m, valide)));
        _mm256_storeu_ps (nv + tau, _mm256_and_ps (valide, q));
    }
    for (; tau <= maxLag; ++tau)
    {
        const double avant = r[W - 1 + tau], sortant = r[tau - 1];
        Etau += avant * avant - sortant * sortant;
        const double m = std::max (Etau, 0.0) + E0;
        nv[tau] = m > 1e-20 ? 1.0f - d[tau] / static_cast<float> (m) : 0.0f;
    }
}
#endif

inline double sommeCarres (const float* v, int longueur, bool avx2)
{
#if LIRAO_AVX2
    if (avx2)
        return sommeCarresAvx2 (v, longueur);
#endif
    (void) avx2;
    double acc[4] = {};
    return noyaux::sommeCarres (v, longueur, acc);
}
} // namespace

void Detecteur::preparer (double fsDemande)
{
    avx2 = noyaux::avx2Disponible();
    fs_ = frequenceUtilisable (fsDemande);

    D = std::max (1, static_cast<int> (std::floor (fs_ / 11000.0)));
    c = fs_ / D;
    minLag = std::max (2, static_cast<int> (std::floor (c / 1000.0)));
    maxLag = static_cast<int> (std::ceil (c / 70.0)) + 2;
    W = maxLag;
    hop = std::max (1, static_cast<int> (std::lround (c * 0.002)));

    // Fourth-order Butterworth low-pass, two sections.
    fc = std::min ({ 0.3 * c, 3000.0, 0.45 * fs_ });
    const double Qs[2] = { 0.5411961, 1.30656296 };
    antiRepliement.preparer (passeBasButterworth (fc, fs_, Qs[0]), passeBasButterworth (fc, fs_, Qs[1]), D);

    const size_t tailleDecime = puissanceDeDeuxAuMoins (static_cast<size_t> (maxLag + W + 16));
    const int periodeMaxBrute = static_cast<int> (std::ceil (fs_ / 70.0));
    const size_t tailleBrut = puissanceDeDeuxAuMoins (static_cast<size_t> (3 * (periodeMaxBrute + 2 * D) + 88));

    anneauDecime.assign (tailleDecime, 0.0f);
    anneauBrut.assign (tailleBrut, 0.0f);
    masqueDecime = static_cast<uint32_t> (tailleDecime - 1);
    masqueBrut = static_cast<uint32_t> (tailleBrut - 1);
    trame.assign (static_cast<size_t> (W + maxLag + 4), 0.0f);
    pasLignes = (maxLag + 7) / 8 * 8;
    nbBlocs = std::max (1, W / hop);
    tete = W - nbBlocs * hop;
    differences.assign (static_cast<size_t> (pasLignes + 2), 0.0f);
    // Reads reach the padded lags past the frame, pasLignes - maxLag + 8 further back at most.
    tailleInverse = static_cast<uint32_t> (puissanceDeDeuxAuMoins (static_cast<size_t> (W + maxLag + 16)));
    inverse.assign (2 * static_cast<size_t> (tailleInverse), 0.0f);
    blocs.assign (static_cast<size_t> (nbBlocs * pasLignes), 0.0f);
    ligneSuivante = 0;
    blocsValides = 0;
    n.assign (static_cast<size_t> (maxLag + 2), 1.0f);
    copie.assign (tailleBrut, 0.0f);
    // Refinement lags s .. h + 2: at most D + 6 of them.
    differencesFines.assign (static_cast<size_t> (D + 16), 0.0);
    maxima.assign (kMaximaMax, 0);

    nbBruts = 0;
    nbDecimes = 0;
    compteurDecimation = 0;
    compteurPas = 0;
    nbMaxima = 0;

    voise = false;
    serie = 0;
    periodeFine = 0.0;
    periodeLissee = 0.0;
    clarteCourante = 0.0f;
    periodique = false;
    historique[0] = historique[1] = historique[2] = 0.0;
    nbHistorique = 0;
    prepare = true;
}

bool Detecteur::pousser (float x)
{
    if (! prepare)
        return false;
    // One sample is a stretch that may end with an analysis.
    if (pousserSansAnalyse (&x, 1) == 1)
        return false;

    anneauBrut[static_cast<size_t> (static_cast<uint32_t> (nbBruts) & masqueBrut)] = x;
    ++nbBruts;
    ecrireDecime (decimerDepuisAnneau (nbBruts));
    compteurDecimation = 0;
    compteurPas = 0;
    analyser();
    return true;
}

LIRAO_EN_LIGNE void Detecteur::ecrireDecime (double v)
{
    const float decime = std::fabs (v) < plancherEtats ? 0.0f : static_cast<float> (v);
    anneauDecime[static_cast<size_t> (static_cast<uint32_t> (nbDecimes) & masqueDecime)] = decime;
    // The reversed copy: newest first from any position, without a wrap.
    const size_t i = tailleInverse - 1 - (static_cast<uint32_t> (nbDecimes) & (tailleInverse - 1));
    inverse[i] = decime;
    inverse[i + tailleInverse] = decime;
    ++nbDecimes;
    ++compteurPas;
}

LIRAO_EN_LIGNE double Detecteur::decimer (const float* x, int i, int64_t bruts) noexcept
{
    if (i + 1 >= D)
        return antiRepliement.etape (x + i + 1 - D);
    return decimerDepuisAnneau (bruts);
}

// The same when the stretch began in an earlier call: from the raw ring.
double Detecteur::decimerDepuisAnneau (int64_t bruts) noexcept
{
    float bloc[kDecimationMax];
    for (int k = 0; k < D; ++k)
        bloc[k] = anneauBrut[static_cast<size_t> (static_cast<uint32_t> (bruts - D + k) & masqueBrut)];
    return antiRepliement.etape (bloc);
}

LIRAO_EN_LIGNE int Detecteur::pousserCascade (const float* x, int nombre)
{
    // Decimated samples to come before the one that completes an analysis: the pitch counter
    // and the decimated count both step once for each, so the first that meets both conditions
    // is known in advance, and with it the samples this call may take.
    const int64_t cadre = static_cast<int64_t> (W + maxLag);
    const int64_t avant = D - 1 - compteurDecimation; // x[avant] is the next decimated sample
    const int64_t arret = std::max<int64_t> ({ 0, hop - 1 - compteurPas, cadre - 1 - nbDecimes });
    const int prises = static_cast<int> (std::min<int64_t> (nombre, avant + arret * D));

    // All of them into the raw ring first: a stretch that began in an earlier call reads it. A
    // few samples (a caller pushing one at a time) are stored one by one, a call to memcpy
    // costing more.
    const int64_t bruts = nbBruts;
    if (prises < 16)
        for (int k = 0; k < prises; ++k)
            anneauBrut[static_cast<uint32_t> (bruts + k) & masqueBrut] = x[k];
    else
        noyaux::parMorceaux (bruts, prises, masqueBrut, [&] (int64_t k, int64_t position, int64_t longueur) {
            std::memcpy (anneauBrut.data() + position, x + k, static_cast<size_t> (longueur) * sizeof (float));
        });
    int64_t p = avant;
    for (; p < prises; p += D)
        ecrireDecime (decimer (x, static_cast<int> (p), bruts + p + 1));
    nbBruts = bruts + prises;
    compteurDecimation = static_cast<int32_t> (D - 1 - (p - prises));
    return prises;
}

#if LIRAO_AVX2
// The same operations in the three-operand encoding, which saves the copies the older one needs
// (no fused multiply-adds, so the same values).
LIRAO_CIBLE_AVX2 LIRAO_SANS_FMA int Detecteur::pousserCascadeAvx2 (const float* x,
                                                                   int nombre)
{
    return pousserCascade (x, nombre);
}
#endif

int Detecteur::pousserSansAnalyse (const float* x, int nombre)
{
    if (! prepare)
        return 0;
#if LIRAO_AVX2
    if (avx2)
        return pousserCascadeAvx2 (x, nombre);
#endif
    return pousserCascade (x, nombre);
}

void Detecteur::remettreEtatsNonFinis()
{
    antiRepliement.remettreSiNonFinis();
}

template<int V>
LIRAO_EN_LIGNE void Detecteur::differencesParBlocs (const float* x, const float* r)
{
    // A block of samples x[debut .. debut + longueur - 1] reads r from W - 1 - debut on.
    // After prepare every block is summed once; afterwards only the newest one.
    for (int j = blocsValides < nbBlocs ? nbBlocs - 1 : 0; j >= 0; --j)
    {
        const int debut = W - (j + 1) * hop;
        noyaux::differencesParRetards<float, V> (x + debut, r + (W - 1 - debut), 1, maxLag, hop,
                                                 blocs.data() + static_cast<size_t> (ligneSuivante) * pasLignes);
        ligneSuivante = (ligneSuivante + 1) % nbBlocs;
    }
    blocsValides = nbBlocs;

    // The head's sums and then the rows, oldest first, added in registers.
    noyaux::differencesParRetards<float, V> (x, r + (W - 1), 1, maxLag, tete, differences.data() + 1, blocs.data(),
                                             pasLignes, ligneSuivante, nbBlocs);
}

#if LIRAO_AVX2
LIRAO_CIBLE_AVX2 void Detecteur::differencesParBlocsAvx2 (const float* x, const float* r)
{
    differencesParBlocs<8> (x, r);
}
#endif

// The vertex of the parabola through nv at tau - 1, tau, tau + 1 (the key maximum's value and
// no offset where it does not open downwards). Judged at the lags alone, a period that falls
// between two decimated lags reads lower at either than its multiple that lands nearer a whole
// lag, and a high voice would lose its octave to it.
Detecteur::Sommet Detecteur::sommet (const float* nv, int tau)
{
    const float gauche = nv[tau - 1], centre = nv[tau], droite = nv[tau + 1];
    const double a = static_cast<double> (gauche) - 2.0 * centre + droite;
    if (a >= -1e-12)
        return { centre, 0.0 };
    const double ecart = static_cast<double> (gauche) - droite;
    const double delta = std::clamp (ecart * 0.5 / a, -0.5, 0.5);
    return { static_cast<float> (std::min (1.0, centre - ecart * 0.25 * delta)), delta };
}

int Detecteur::choisirCandidat (const int* lags, int nombre, const float* nv)
{
    nombre = std::min (nombre, kMaximaMax);
    float hauteurs[kMaximaMax];
    int h = 0;
    for (int i = 0; i < nombre; ++i)
    {
        hauteurs[i] = sommet (nv, lags[i]).hauteur;
        if (hauteurs[i] > hauteurs[h])
            h = i;
    }
    const float seuil = 0.9f * hauteurs[h];
    for (int i = 0; i < nombre; ++i)
        if (hauteurs[i] >= seuil)
            return lags[i];
    return lags[h];
}

int Detecteur::garderOctave (const int* lags, int nombre, const float* nv, int candidat, double p)
{
    const double r = candidat / p;
    const bool saut = (r > 1.8 && r < 2.2) || (r > 0.45 && r < 0.55) || (r > 2.8 && r < 3.2)
                      || (r > 0.31 && r < 0.36);
    if (! saut)
        return candidat;
    const double tolerance = std::max (0.06 * p, 1.5);
    // A longer candidate gives way to the previous, shorter period when that is nearly as clear;
    // a shorter one only to a longer period that is clearly better: the period twice as long
    // repeats too, and holding on to it would keep a wrong octave.
    const float plancher = candidat > p ? nv[candidat] - 0.05f : nv[candidat] + 0.05f;
    for (int i = 0; i < nombre; ++i)
        if (std::fabs (lags[i] - p) <= tolerance && nv[lags[i]] >= plancher)
            return lags[i];
    return candidat;
}

double Detecteur::lisser (double ancien, double precedent, double P)
{
    const double med = std::max (std::min (ancien, precedent), std::min (std::max (ancien, precedent), P));
    // A previous estimate within 0.03 of P would also do, but the median is then at least as
    // close, so testing the median is enough.
    return std::fabs (std::log (med / P)) <= 0.03 ? med : P;
}

void Detecteur::analyser()
{
    const int L = W + maxLag;
    float* f = trame.data();

    // Frame: newest W + maxLag decimated samples, oldest first.
    {
        const size_t pos = static_cast<size_t> (static_cast<uint32_t> (nbDecimes - L) & masqueDecime);
        const int premierMorceau = std::min (L, static_cast<int> (anneauDecime.size() - pos));
        std::copy (anneauDecime.data() + pos, anneauDecime.data() + pos + premierMorceau, f);
        std::copy (anneauDecime.data(), anneauDecime.data() + (L - premierMorceau), f + premierMorceau);
    }
    const float* x = f + maxLag; // x[0..W-1] current window, x[-k] earlier samples

    // Energies.
    const double E0 = sommeCarres (x, W, avx2);
    // Eraw (the sum of the squares of the newest W x D raw samples) is only read by the voicing
    // tests, so it is computed there, when there is a key maximum at all.

    // Square differences, by blocks (see `blocs`), and normalised values.
    float* d = differences.data();
    float* nv = n.data();
    nv[0] = 1.0f;
    // r[j] = x[W - 1 - j]: the newest decimated sample first.
    const size_t newest = tailleInverse - 1 - (static_cast<uint32_t> (nbDecimes - 1) & (tailleInverse - 1));
    const float* r = inverse.data() + newest;
#if LIRAO_AVX2
    if (avx2)
    {
        differencesParBlocsAvx2 (x, r);
        normaliserAvx2 (r, W, maxLag, E0, d, nv);
    }
    else
#endif
    {
        differencesParBlocs<4> (x, r);
        double Etau = E0;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            const double avant = x[-tau];
            const double sortant = x[W - tau];
            Etau += avant * avant - sortant * sortant;
            const double m = std::max (Etau, 0.0) + E0;
            nv[tau] = m > 1e-20 ? 1.0f - d[tau] / static_cast<float> (m) : 0.0f;
        }
    }

    // Key maxima.
    nbMaxima = 0;
    {
        int tau = 1;
        while (tau <= maxLag - 1 && nv[tau] > 0.0f)
            ++tau;
        bool dansRegion = false;
        int meilleur = 0;
        for (; tau <= maxLag - 1; ++tau)
        {
            if (nv[tau] > 0.0f)
            {
                if (! dansRegion)
                {
                    dansRegion = true;
                    meilleur = tau;
                }
                else if (nv[tau] > nv[meilleur])
                    meilleur = tau;
            }
            else if (dansRegion)
            {
                dansRegion = false;
                if (meilleur >= minLag && nbMaxima < kMaximaMax)
                    maxima[static_cast<size_t> (nbMaxima++)] = meilleur;
            }
        }
        if (dansRegion && meilleur >= minLag && nbMaxima < kMaximaMax && meilleur < maxLag - 1)
            maxima[static_cast<size_t> (nbMaxima++)] = meilleur;
    }

    bool voiseMaintenant = false;
    periodique = false;
    float pic = 0.0f;
    double lagFractionnaire = 0.0;
    int tau = 0;

    if (nbMaxima > 0)
    {
        // Candidate.
        tau = choisirCandidat (maxima.data(), nbMaxima, nv);

        // Octave guard.
        if (voise && serie >= 3 && periodeLissee > 0.0)
            tau = garderOctave (maxima.data(), nbMaxima, nv, tau, periodeLissee / D);

        // Parabolic peak.
        pic = nv[tau];
        lagFractionnaire = tau;
        if (tau >= 2 && tau < maxLag)
        {
            const Sommet v = sommet (nv, tau);
            pic = v.hauteur;
            lagFractionnaire = tau + v.decalage;
        }

        // Voicing tests.
        // The tests are evaluated cheapest first and stop at the first failure; the outcome is
        // the conjunction of all five.
        const bool dansPlage = tau >= minLag && tau < maxLag - 1;
        const bool clair = pic >= (voise ? 0.6f : 0.75f);
        bool fort = false, basseBande = false, stable = false;
        if (dansPlage && clair)
        {
            const double Eraw = energieBrute (nbBruts - static_cast<int64_t> (W) * D, W * D);
            fort = Eraw / (static_cast<double> (W) * D) > 1e-7;
            basseBande = Eraw > 0.0 && D * E0 / Eraw > 0.3;
        }
        if (dansPlage && clair && fort && basseBande)
        {
            stable = true;
            const int64_t p = std::lround (std::max (static_cast<double> (D) * tau, 0.004 * fs_));
            const int64_t g = std::max<int64_t> (2 * p, std::lround (0.012 * fs_));
            if (p + g < static_cast<int64_t> (anneauBrut.size()) && p + g < nbBruts)
            {
                const double recent = energieBrute (nbBruts - p, static_cast<int> (p));
                const double ancien = energieBrute (nbBruts - g - p, static_cast<int> (p));
                stable = recent >= 0.2 * ancien && (voise || recent <= 5.0 * ancien);
            }
        }
        voiseMaintenant = fort && basseBande && clair && stable && dansPlage;
        periodique = dansPlage && clair && fort && basseBande;
    }

    clarteCourante = std::max (pic, 0.0f);
    if (! voiseMaintenant)
    {
        // Unvoiced outcome.
        voise = false;
        serie = 0;
        nbHistorique = 0;
        periodeFine = 0.0;
        periodeLissee = 0.0;
        return;
    }

    // Voiced outcome: median of three.
    const double P = D * lagFractionnaire;
    if (nbHistorique == 3)
    {
        historique[0] = historique[1];
        historique[1] = historique[2];
        historique[2] = P;
    }
    else
        historique[nbHistorique++] = P;

    const double choisi = nbHistorique == 3 ? lisser (historique[0], historique[1], P) : P;
    periodeLissee = choisi;
    periodeFine = affiner (choisi);
    ++serie;
    voise = true;
}

double Detecteur::energieBrute (int64_t debut, int nombre) const
{
    // Ring positions debut .. debut + nombre - 1, in at most two contiguous pieces.
    const size_t pos = static_cast<size_t> (static_cast<uint32_t> (debut) & masqueBrut);
    const int premierMorceau = std::min (nombre, static_cast<int> (anneauBrut.size() - pos));
    return sommeCarres (anneauBrut.data() + pos, premierMorceau, avx2)
           + sommeCarres (anneauBrut.data(), nombre - premierMorceau, avx2);
}

double Detecteur::affiner (double P)
{
    // At full rate the coarse period is already exact.
    if (D == 1 && P > 2.0)
        return P;

    // Window length and the lags around the coarse period.
    const int half = D / 2;
    const int tailleBrut = static_cast<int> (anneauBrut.size());
    const int plafondP = static_cast<int> (std::ceil (P));
    const int N = std::min (std::max (tailleBrut - 2 * D - plafondP - 8, 64),
                            std::max (static_cast<int> (std::lround (std::max (0.005 * fs_, 2.0 * P))), 64));
    const int h = plafondP + half;
    const int s = std::max (2, static_cast<int> (std::floor (P)) - half - 2);

    // Not enough samples yet: keep the coarse period.
    const int total = N + h + 4;
    if (nbBruts < total || tailleBrut < total || static_cast<int> (copie.size()) < total)
        return P;

    // Copy, oldest first; the reference window is the newest N samples.
    float* y = copie.data();
    {
        const int64_t debut = nbBruts - total;
        const size_t pos = static_cast<size_t> (static_cast<uint32_t> (debut) & masqueBrut);
        const int premierMorceau = std::min (total, tailleBrut - static_cast<int> (pos));
        std::memcpy (y, anneauBrut.data() + pos, sizeof (float) * (size_t) premierMorceau);
        std::memcpy (y + premierMorceau, anneauBrut.data(), sizeof (float) * (size_t) (total - premierMorceau));
    }
    const float* fenetreRef = y + (total - N);

    // Square differences of lags s .. h + 2: the minimum is searched there,
    // and the parabola around it reads m - 1 and m + 1 only when s < m < h + 2, so lags s - 1 and
    // h + 3 would never be read.
    const int premier = s;
    const int dernier = h + 2;
    if (dernier - premier + 1 > static_cast<int> (differencesFines.size()))
        return P;
    double* dk = differencesFines.data();
    int m = s;
    // Above 48 kHz the valley around the period spans many lags: four lags spread over the range
    // in one pass find it, then passes of four neighbouring lags follow its slope down to the
    // floor. At full rate or 44.1/48 kHz every lag is computed, as the sweep below.
    if (D < 8)
    {
        carrees (fenetreRef, premier, dernier, N, dk, avx2);
        for (int k = s + 1; k <= dernier; ++k)
            if (dk[k - premier] < dk[m - premier])
                m = k;
    }
    else
    {
        std::fill (dk, dk + (dernier - premier + 1), -1.0); // not computed yet
        const auto calculer = [&] (int de, int a) {
            de = std::max (de, premier);
            a = std::min (a, dernier);
            while (de <= a && dk[de - premier] >= 0.0)
                ++de;
            while (a >= de && dk[a - premier] >= 0.0)
                --a;
            if (de <= a)
                carrees (fenetreRef, de, a, N, dk + (de - premier), avx2);
        };
        const int e = (dernier - premier) / 3;
        carreesEspacees (fenetreRef, premier, e, N, dk, avx2);
        for (int l = 1; l < 4; ++l)
            if (dk[l * e] < dk[m - premier])
                m = premier + l * e;
        for (;;)
        {
            if (m > premier && dk[m - 1 - premier] < 0.0)
                calculer (m - 4, m - 1);
            if (m < dernier && dk[m + 1 - premier] < 0.0)
                calculer (m + 1, m + 4);
            if (m > premier && dk[m - 1 - premier] < dk[m - premier])
                --m;
            else if (m < dernier && dk[m + 1 - premier] < dk[m - premier])
                ++m;
            else
                break;
        }
    }

    // Parabolic refinement around the minimum, or the minimum itself when it is plausible.
    if (m > s && m < h + 2)
    {
        const double dm1 = dk[m - 1 - premier], d0 = dk[m - premier], dp1 = dk[m + 1 - premier];
        const double a = dm1 - 2.0 * d0 + dp1;
        if (a > 1e-20)
            return m + std::clamp ((dm1 - dp1) * 0.5 / a, -0.5, 0.5);
    }
    return std::fabs (m - P) < D + 1 ? static_cast<double> (m) : P;
}
