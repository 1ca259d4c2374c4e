#include "engine/Marques.h"

#include "engine/Arrondis.h"
#include "engine/Noyaux.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using arrondis::plafond;
using arrondis::plancher;
inline int64_t arrondi (double x) noexcept { return arrondis::proche (x); }

#if LIRAO_AVX2
LIRAO_CIBLE_AVX2 void produitEtEnergieAvx2 (const double* x, const double* y, int n, double& croise, double& energie)
{
    noyaux::produitEtEnergie<double, 8, 32> (x, y, n, croise, energie);
}
#endif

#if LIRAO_AVX2
LIRAO_CIBLE_AVX2 double produitAvx2 (const double* x, const double* y, int n)
{
    return noyaux::produit<double, 8> (x, y, n);
}

#endif

// Four lags' cross products in single precision, sixteen lanes either way (each lane's sum stays
// short), returned in double.
#if LIRAO_AVX2
LIRAO_CIBLE_AVX2 void produitsQuatreRetardsAvx2 (const float* x, const float* y, int n, float* out)
{
    noyaux::produitsQuatreRetards<float, 16, 32> (x, y, n, out);
}
#endif

inline void produitsQuatreRetards (const float* x, const float* y, int n, double* out, bool avx2)
{
    float q[4];
#if LIRAO_AVX2
    if (avx2)
        produitsQuatreRetardsAvx2 (x, y, n, q);
    else
#endif
        noyaux::produitsQuatreRetards<float, 16> (x, y, n, q);
    (void) avx2;
    for (int l = 0; l < 4; ++l)
        out[l] = q[l];
}

// A window of the 2 kHz ring as floats, in at most two contiguous runs, for the sweep.
void copierSimples (const VueAnneaux& v, int64_t debut, int64_t n, float* destination)
{
    noyaux::parMorceaux (debut, n, v.masque, [&] (int64_t k, int64_t position, int64_t longueur) {
        std::memcpy (destination + k, v.passeBas + position, sizeof (float) * (size_t) longueur);
    });
}

// Half-width of the alignment's search around a predicted mark: 4 % of the period, 2 at least,
// and more, up to 10 %, when the period moves fast without a steady trend the prediction could
// follow (`ecart`: how far the guess may be off).
inline int64_t rayonAlignement (double q, double ecart = 0.0) noexcept
{
    return std::max<int64_t> (2, plafond (std::clamp (ecart, 0.04 * q, 0.1 * q)));
}

inline double produit (const double* x, const double* y, int n, bool avx2)
{
#if LIRAO_AVX2
    if (avx2)
        return produitAvx2 (x, y, n);
#endif
    (void) avx2;
    return noyaux::produit<double, 4> (x, y, n);
}

// Normalised correlation from a cross term and the two energies (0 when either is silent).
inline double normalisee (double croise, double energieA, double energieB)
{
    return (energieA > 0.0 && energieB > 0.0) ? croise / std::sqrt (energieA * energieB) : 0.0;
}

inline void produitEtEnergie (const double* x, const double* y, int n, double& croise, double& energie, bool avx2)
{
#if LIRAO_AVX2
    if (avx2)
        return produitEtEnergieAvx2 (x, y, n, croise, energie);
#endif
    (void) avx2;
    noyaux::produitEtEnergie<double, 4> (x, y, n, croise, energie);
}

// Above 48 kHz a search first finds the best lag on a coarse grid; the correlation of the
// 2 kHz low-passed ring has a single peak within one coarse step, so from that lag the full-rate
// lags are computed only up the slope. c (lags bas - 1 .. haut + 1, at table[lag - origine])
// is computed on demand by `calculer (lag)` and kept, so that the parabola reads both
// neighbours of the returned lag.
template<typename F>
int64_t monterPente (double* table, int64_t origine, int64_t depart, int64_t bas, int64_t haut, F&& calculer)
{
    for (int64_t j = bas - 1; j <= haut + 1; ++j)
        table[j - origine] = -3.0; // not computed yet (a correlation is at least -1)
    const auto c = [&] (int64_t j) {
        double& v = table[j - origine];
        if (v < -2.0)
            v = calculer (j);
        return v;
    };
    int64_t m = depart;
    for (;;)
    {
        const double ici = c (m), gauche = c (m - 1), droite = c (m + 1);
        if (droite > ici && m < haut)
            ++m;
        else if (gauche > ici && m > bas)
            --m;
        else
            return m;
    }
}
// Correlations of x against y + lag over n samples for every lag from bas - 1 to haut + 1, into
// table[lag - origine]: four lags per pass over x, each lag's energy following from the
// previous one's (y must hold three samples past the last lag's window). Returns the best lag
// within [bas, haut] (the first of equals) and its correlation in `score`.
int64_t balayer (const double* x, const double* y, const float* xs, const float* ys, int n, double E0, int64_t bas,
                 int64_t haut, double* table, int64_t origine, double& score, bool avx2)
{
    double croises[4] = {}, inutile = 0.0, Et = 0.0;
    produitEtEnergie (x, y + bas - 1, n, inutile, Et, avx2);
    int64_t meilleur = -1;
    for (int64_t tau = bas - 1; tau <= haut + 1; ++tau)
    {
        const int64_t l = (tau - (bas - 1)) % 4;
        if (l == 0)
            produitsQuatreRetards (xs, ys + tau, n, croises, avx2);
        if (tau > bas - 1)
            Et += y[tau + n - 1] * y[tau + n - 1] - y[tau - 1] * y[tau - 1];
        const double c = normalisee (croises[l], E0, Et);
        table[tau - origine] = c;
        if (tau >= bas && tau <= haut && c > score)
        {
            score = c;
            meilleur = tau;
        }
    }
    return meilleur;
}
// The best lag of a coarse search with its neighbours' values: a parabola through the three
// predicts where the full-rate peak lies, so that the climb starts there.
struct MeilleurGrossier
{
    int64_t lag = -1;
    double valeur = -2.0;
    double gauche = std::numeric_limits<double>::quiet_NaN(), droite = gauche, precedent = gauche;
    bool attendDroite = false;

    void ajouter (int64_t tau, double c)
    {
        if (attendDroite)
        {
            droite = c;
            attendDroite = false;
        }
        if (c > valeur)
        {
            valeur = c;
            lag = tau;
            gauche = precedent;
            droite = std::numeric_limits<double>::quiet_NaN();
            attendDroite = true;
        }
        precedent = c;
    }

    // The lag where the climb starts, within [bas, haut].
    int64_t depart (int64_t pas, int64_t bas, int64_t haut) const
    {
        const double a = gauche - 2.0 * valeur + droite;
        if (! (a < -1e-12))
            return lag;
        const double decalage = std::clamp ((gauche - droite) * 0.5 / a, -0.5, 0.5) * (double) pas;
        return std::clamp (lag + arrondi (decalage), bas, haut);
    }
};
} // namespace

void Marques::preparer (double frequence)
{
    fs = frequence;
    avx2 = noyaux::avx2Disponible();
    correlations.assign ((std::size_t) std::ceil (0.25 * fs / 70.0) + 8, 0.0);
    echantillons.assign ((std::size_t) (std::ceil (2.2 * fs / 70.0) + std::ceil (0.002 * fs) + 64), 0.0);
    echantillonsSimples.assign (echantillons.size(), 0.0f);
    // Every lag up to 48 kHz; above, a grid of about 22 kHz.
    pasGrossier = fs > 50000.0 ? (int) std::floor (fs / 22050.0) : 1;
    echantillonsGrossiers.assign (echantillons.size() / (std::size_t) pasGrossier + 1, 0.0);
    // The alignment's template is 0.6 of the longest period, its search a few percent either side.
    modele.assign ((std::size_t) std::ceil (0.6 * fs / 70.0) + 8, 0.0);
    modeleSimple.assign (modele.size(), 0.0f);
    modeleGrossier.assign (modele.size() / (std::size_t) pasGrossier + 1, 0.0);
    alignements.assign ((std::size_t) std::ceil (0.2 * fs / 70.0) + 8, 0.0);
    reinitialiser();
}

void Marques::reinitialiser()
{
    instants.fill (0.0);
    periodes.fill (0.0);
    compte = 0;
    suivante = 0;
    actif = false;
    periodeCourante = 0.0;
    enAttente = false;
}

int Marques::largeurEnergie (double P) const
{
    return (int) std::max<int64_t> (1, std::min<int64_t> ((int64_t) (P / 8.0), arrondi (0.0004 * fs)));
}

int64_t Marques::piquerEnergie (int64_t premier, int64_t dernier, int B, const VueAnneaux& v) const
{
    auto carre = [&v] (int64_t t) {
        const double x = v.mono[t & v.masque];
        return x * x;
    };

    double E = 0.0;
    for (int64_t j = premier - B; j <= premier + B; ++j)
        E += carre (j);

    int64_t meilleur = premier;
    double Emeilleur = E;
    // The squares entering and leaving the window, copied out of the ring a run at a time.
    constexpr int run = 64;
    double entrants[run], sortants[run];
    const auto carres = [&v] (int64_t debut, int n, double* sortie) {
        noyaux::parMorceaux (debut, n, v.masque, [&] (int64_t k, int64_t position, int64_t longueur) {
            noyaux::carresEnDouble (v.mono + position, (int) longueur, sortie + k);
        });
    };
    for (int64_t j0 = premier + 1; j0 <= dernier; j0 += run)
    {
        const int n = (int) std::min<int64_t> (run, dernier - j0 + 1);
        carres (j0 + B, n, entrants);
        carres (j0 - B - 1, n, sortants);
        for (int k = 0; k < n; ++k)
        {
            E += entrants[k] - sortants[k];
            // Near-ties keep the earlier position.
            if (E > Emeilleur * 1.000001)
            {
                meilleur = j0 + k;
                Emeilleur = E;
            }
        }
    }
    return meilleur;
}

int64_t Marques::limiteAttente (int64_t m, double P) const
{
    return m + plafond (1.06 * P) + 2 + std::max (arrondi (0.001 * fs), arrondi (0.5 * P));
}

bool Marques::correlerPeriode (int64_t m, double P, const VueAnneaux& v, double& periode, double& score)
{
    if (limiteAttente (m, P) >= v.T)
        return false;

    const int64_t H = std::max (arrondi (0.001 * fs), arrondi (0.5 * P));
    const int64_t lo = plancher (0.94 * P);
    const int64_t hi = plafond (1.06 * P);

    score = -2.0;
    const int64_t nbEchantillons = 2 * H + hi + 3;
    const int64_t nbCopies = nbEchantillons + 3; // up to lag hi + 4, where four lags share a pass
    const int64_t nbCorrelations = hi - lo + 3;
    // An undersized buffer stops the tracking instead of reading out of bounds.
    if ((int64_t) echantillons.size() < nbCopies || (int64_t) correlations.size() < nbCorrelations)
        return true;

    // The window, in at most two contiguous runs of the ring (so that the conversion vectorises).
    double* y = echantillons.data();
    noyaux::parMorceaux (m - H, nbCopies, v.masque, [&] (int64_t k, int64_t position, int64_t longueur) {
        noyaux::copierEnDouble (v.passeBas + position, (int) longueur, y + k);
    });

    const int n = (int) (2 * H + 1);
    const double E0 = produit (y, y, n, avx2);
    double inutile = 0.0;

    double* ncc = correlations.data(); // ncc[tau - (lo - 1)]

    // Above 48 kHz a long period would cost up to a million multiply-adds in one sample: the
    // lags are first searched every `pasGrossier` samples on every `pasGrossier`-th sample (the
    // signal is low-passed at 2 kHz, so the correlation is smooth at that scale), then at full
    // rate around the best of them.
    int64_t candidatMin = lo, candidatMax = hi, grossier = -1;
    if (pasGrossier > 1)
    {
        const int64_t s = pasGrossier;
        double* yd = echantillonsGrossiers.data();
        const int64_t nd = (nbEchantillons + s - 1) / s;
        for (int64_t k = 0; k < nd; ++k)
            yd[k] = y[k * s];
        const int nn = (int) ((n + s - 1) / s);
        double Ed = 0.0;
        produitEtEnergie (yd, yd, nn, inutile, Ed, avx2);
        MeilleurGrossier g;
        for (int64_t tau = (lo + s - 1) / s * s; tau <= hi; tau += s)
        {
            if (tau / s + nn > nd)
                break;
            double croise = 0.0, Et = 0.0;
            produitEtEnergie (yd, yd + tau / s, nn, croise, Et, avx2);
            g.ajouter (tau, normalisee (croise, Ed, Et));
        }
        if (g.lag >= 0)
        {
            candidatMin = std::max (lo, g.lag - s);
            candidatMax = std::min (hi, g.lag + s);
            grossier = g.depart (s, candidatMin, candidatMax);
        }
    }

    int64_t meilleur = -1;
    if (grossier >= 0)
    {
        meilleur = monterPente (ncc, lo - 1, grossier, candidatMin, candidatMax, [&] (int64_t tau) {
            double croise = 0.0, Et = 0.0;
            produitEtEnergie (y, y + tau, n, croise, Et, avx2);
            return normalisee (croise, E0, Et);
        });
        score = ncc[meilleur - (lo - 1)];
    }
    else
    {
        // Every candidate lag and its two neighbours (for the parabola).
        float* ys = echantillonsSimples.data();
        copierSimples (v, m - H, nbCopies, ys);
        meilleur = balayer (y, y, ys, ys, n, E0, candidatMin, candidatMax, ncc, lo - 1, score, avx2);
    }

    if (meilleur >= 0)
    {
        periode = (double) meilleur;
        const double gauche = ncc[meilleur - 1 - (lo - 1)];
        const double milieu = ncc[meilleur - (lo - 1)];
        const double droite = ncc[meilleur + 1 - (lo - 1)];
        const double a = gauche - 2.0 * milieu + droite;
        if (a < -1e-12)
            periode = (double) meilleur + std::clamp ((gauche - droite) * 0.5 / a, -0.5, 0.5);
    }
    return true;
}

bool Marques::periodeRepetee (double P, const VueAnneaux& v, double seuil)
{
    const int64_t s = pasGrossier;
    // A short period is judged over up to two of them (6 ms at most): a breath's formant
    // ringing can repeat for one period of a few milliseconds, not for two.
    const int64_t n = arrondi (std::max (P, std::min (2.0 * P, 0.006 * fs))) / s;
    const int64_t lo = plancher (0.94 * P / (double) s), hi = plafond (1.06 * P / (double) s);
    // A ringing keeps its phase for a few milliseconds, a voice for many periods: the last
    // 12 ms must also repeat period to period and, above 200 Hz (where a first formant rings),
    // the newest window still match the whole number of periods back that spans 10 ms, within
    // 6 % of one period. Lower down a spoken voice glides too fast for that far match.
    const int64_t n12 = arrondi (std::max (P, 0.012 * fs)) / s;
    const double k = std::max (1.0, std::ceil (0.010 * fs / P));
    const int64_t loinBas = plancher ((k - 0.06) * P / (double) s), loinHaut = plafond ((k + 0.06) * P / (double) s);
    const bool loin = P < 0.005 * fs;
    const int64_t L = std::max (n12 + hi, loin ? n + loinHaut : 0);
    const int64_t debut = v.T - L * s;
    double* y = s > 1 ? echantillonsGrossiers.data() : echantillons.data();
    const auto taille = (int64_t) (s > 1 ? echantillonsGrossiers.size() : echantillons.size());
    if (n < 4 || debut < 0 || L * s > v.masque || L > taille)
        return false;
    if (s == 1)
        noyaux::parMorceaux (debut, L, v.masque, [&] (int64_t i, int64_t position, int64_t longueur) {
            noyaux::copierEnDouble (v.passeBas + position, (int) longueur, y + i);
        });
    else
        for (int64_t i = 0; i < L; ++i)
            y[i] = (double) v.passeBas[(debut + i * s) & v.masque];
    // The newest w samples against earlier ones at each lag from de to a.
    const auto repete = [&] (int64_t w, int64_t de, int64_t a, double seuilLag) {
        const double* x = y + L - w;
        double inutile = 0.0, E0 = 0.0;
        produitEtEnergie (x, x, (int) w, inutile, E0, avx2);
        for (int64_t tau = de; tau <= a; ++tau)
        {
            double croise = 0.0, Et = 0.0;
            produitEtEnergie (x, x - tau, (int) w, croise, Et, avx2);
            if (normalisee (croise, E0, Et) >= seuilLag)
                return true;
        }
        return false;
    };
    return repete (n, lo, hi, seuil) && (n12 == n || repete (n12, lo, hi, seuilTenu))
           && (! loin || repete (n, loinBas, loinHaut, seuilLointain));
}

void Marques::premiere (double P, const VueAnneaux& v)
{
    if (P < 2.0)
        return;
    const int B = largeurEnergie (P);
    const int64_t fin = v.T - std::max (arrondi (0.5 * P), arrondi (0.001 * fs)) - B - 2;
    const int64_t debut = fin - plafond (P);
    if (debut - B < 0)
        return;

    instants[0] = (double) piquerEnergie (debut, fin, B, v);
    periodes[0] = P;
    compte = 1;
    suivante = 1;
    periodeCourante = P;
    actif = true;
}

void Marques::suivre (bool voise, double P, const VueAnneaux& v)
{
    if (! actif || compte == 0)
        return;
    if (! voise)
    {
        actif = false;
        return;
    }
    if (P < 2.0)
        return;

    const double dernier = temps (0);
    if (enAttente && dernier == attenteMarque && P == attentePeriode && v.T <= attenteLimite)
        return;
    const int64_t mr = arrondi (dernier);

    double p = 0.0, s = -2.0;
    if (! correlerPeriode (mr, P, v, p, s))
    {
        // The next period is not fully in yet.
        enAttente = true;
        attenteMarque = dernier;
        attentePeriode = P;
        attenteLimite = limiteAttente (mr, P);
        return;
    }

    // Did the detector's period move by more than a quarter octave from the marks' period?
    const bool saut = compte > 1 && periodeCourante > 2.0 && std::abs (std::log2 (P / periodeCourante)) > 0.25;

    if (saut && s < 0.6)
    {
        double p2 = 0.0, s2 = -2.0;
        if (! correlerPeriode (mr, periodeCourante, v, p2, s2))
            return;
        if (s2 >= 0.8)
        {
            p = p2;
            s = s2;
        }
    }

    if (s < 0.5)
    {
        actif = false; // the voice no longer repeats
        return;
    }

    const bool grand = std::abs (std::log2 (p / std::max (periodeCourante, 2.0))) > 0.25;
    const int w = largeurEnergie (p);
    double u = dernier + p;
    const int64_t vu = arrondi (u);
    const int64_t A = (int64_t) (grand ? p / 2.0 : p / 3.0);

    if (A + w + vu < v.T)
    {
        const auto pic = (double) piquerEnergie (vu - A, vu + A, w, v);
        if (grand)
            u = pic;
        else if (std::abs (pic - u) > 0.1 * p)
            u += std::clamp (0.1 * (pic - u), -0.002 * p, 0.002 * p);
    }

    instants[(std::size_t) suivante] = u;
    periodes[(std::size_t) suivante] = p;
    suivante = (suivante + 1) % capacite;
    compte = std::min (compte + 1, capacite);

    periodeCourante = (compte > 2 && ! grand) ? ((u - dernier) + periodeCourante) / 2.0 : u - dernier;
}

double Marques::alignerPrediction (double e, double ecart, const VueAnneaux& v)
{
    const double f = temps (0);
    const double q = periodeCourante;
    const int64_t W = arrondi (0.6 * q);
    const int64_t D = rayonAlignement (q, ecart);
    const int64_t centre = arrondi (e - f);
    if (W < 8 || centre < 1)
        return e;
    // The windows are centred on the marks when the candidates' far side has arrived, else they
    // end there: the period around a mark carries its pulse, the stretch before it only the
    // last one's decay.
    const int64_t fin = std::min<int64_t> (arrondi (0.3 * q), v.T - 2 - (arrondi (f) + centre + D + 1));
    if (fin < 0)
        return e;
    const int64_t debutModele = arrondi (f) + fin - W;
    const int64_t debutRecherche = debutModele + centre - D - 1;
    const int64_t nbRecherche = W + 2 * D + 3;
    const int64_t nbCopies = nbRecherche + 3; // the sweep's passes of four lags read three more
    if ((int64_t) modele.size() < W || (int64_t) echantillons.size() < nbCopies
        || (int64_t) alignements.size() < 2 * D + 3 || v.T - debutModele > v.masque)
        return e;

    double* x = modele.data();
    double* y = echantillons.data();
    noyaux::parMorceaux (debutModele, W, v.masque, [&] (int64_t k, int64_t position, int64_t longueur) {
        noyaux::copierEnDouble (v.passeBas + position, (int) longueur, x + k);
    });
    noyaux::parMorceaux (debutRecherche, nbCopies, v.masque, [&] (int64_t k, int64_t position, int64_t longueur) {
        noyaux::copierEnDouble (v.passeBas + position, (int) longueur, y + k);
    });
    const double E0 = produit (x, x, (int) W, avx2);
    double inutile = 0.0;

    // y + j holds the candidate lag centre - D - 1 + j; ncc[j] is its correlation.
    double* ncc = alignements.data();
    int64_t jMin = 1, jMax = 2 * D + 1, jDepart = -1;
    if (pasGrossier > 1)
    {
        // Above 48 kHz the lags are first searched on a coarse grid, then at full rate around
        // the best of them.
        const int64_t s = pasGrossier;
        const int64_t n = W / s;
        double* xd = modeleGrossier.data();
        double* yd = echantillonsGrossiers.data();
        if (n < 8 || (int64_t) modeleGrossier.size() < n || (int64_t) echantillonsGrossiers.size() < (nbRecherche + s - 1) / s)
            return e;
        for (int64_t k = 0; k < n; ++k)
            xd[k] = x[k * s];
        // The search on the same grid, from lag 1 on: lag 1 + m s starts at yd + m.
        const int64_t nd = (nbRecherche - 1 + s - 1) / s;
        for (int64_t k = 0; k < nd; ++k)
            yd[k] = y[1 + k * s];
        double Ed = 0.0;
        produitEtEnergie (xd, xd, (int) n, inutile, Ed, avx2);
        MeilleurGrossier g;
        for (int64_t j = 1; j <= 2 * D + 1; j += s)
        {
            double croise = 0.0, Et = 0.0;
            produitEtEnergie (xd, yd + (j - 1) / s, (int) n, croise, Et, avx2);
            g.ajouter (j, normalisee (croise, Ed, Et));
        }
        const int64_t jm = g.lag;
        jMin = std::max<int64_t> (1, jm - s);
        jMax = std::min<int64_t> (2 * D + 1, jm + s);
        jDepart = jm >= 0 ? g.depart (s, jMin, jMax) : -1;
    }

    const auto correler = [&] (int64_t j) {
        double croise = 0.0, Et = 0.0;
        produitEtEnergie (x, y + j, (int) W, croise, Et, avx2);
        return normalisee (croise, E0, Et);
    };
    int64_t meilleur = -1;
    double score = -2.0;
    if (jDepart >= 0)
    {
        meilleur = monterPente (ncc, 0, jDepart, jMin, jMax, correler);
        score = ncc[meilleur];
    }
    else
    {
        float* xs = modeleSimple.data();
        float* ys = echantillonsSimples.data();
        copierSimples (v, debutModele, W, xs);
        copierSimples (v, debutRecherche, nbCopies, ys);
        meilleur = balayer (x, y, xs, ys, (int) W, E0, jMin, jMax, ncc, 0, score, avx2);
    }
    // A best lag at the edge of the search is a neighbouring cycle's slope, or a cycle shorter or
    // longer than the guess (creak): searched again to 10 %, the wider answer is taken only beyond
    // that edge, on its side; else the guess stands.
    const bool auBord = meilleur <= 1 || meilleur >= 2 * D + 1;
    if (auBord && (double) D < 0.1 * q - 1.0)
    {
        const double large = alignerPrediction (e, 0.1 * q, v);
        const double bord = f + (double) (centre - D - 1 + meilleur);
        return (meilleur <= 1 ? large < bord - 0.5 : large > bord + 0.5) ? large : e;
    }
    if (auBord || score < 0.7)
        return e;
    double decalage = 0.0;
    const double a = ncc[meilleur - 1] - 2.0 * ncc[meilleur] + ncc[meilleur + 1];
    if (a < -1e-12)
        decalage = std::clamp ((ncc[meilleur - 1] - ncc[meilleur + 1]) * 0.5 / a, -0.5, 0.5);
    // The marks are not on integer samples: the template's fractional part carries over.
    return f + (double) (centre - D - 1 + meilleur) + decalage;
}

double Marques::choisirMarque (double a, double b, double& F, const VueAnneaux* v)
{
    constexpr double aucune = std::numeric_limits<double>::quiet_NaN();
    if (compte == 0 || periodeCourante < 2.0)
        return aucune;

    const double f = temps (0);
    const double q = periodeCourante;

    if (a > f + 0.5 * q)
    {
        if (! actif && a > f + 1.5 * q)
            return aucune;
        int64_t k = arrondi ((a - f) / q);
        if (k > 3)
            return aucune;
        // In a glide the smoothed period trails the voice by about one step, and each period to
        // come moves by one more: k periods ahead lie k q + (k + 3) k s / 2 on, s the step. Only
        // a steady trend counts: the last three steps the same way, each between 0.6 % of the
        // period (a held voice's jitter stays below) and 4 % (a leap goes beyond).
        double s = 0.0, mouvement = 0.0;
        if (compte >= 4)
        {
            const double d1 = periode (0) - periode (1), d2 = periode (1) - periode (2), d3 = periode (2) - periode (3);
            const double petit = std::min ({ std::abs (d1), std::abs (d2), std::abs (d3) });
            const double grand = std::max ({ std::abs (d1), std::abs (d2), std::abs (d3) });
            if (d1 * d2 > 0.0 && d2 * d3 > 0.0 && petit > 0.006 * q && grand < 0.04 * q)
                s = std::copysign (petit, d1);
            else
                mouvement = std::max (std::abs (d1), std::abs (d2));
        }
        const auto prevue = [&] (int64_t n) { return f + (double) n * (q + 0.5 * (double) (n + 3) * s); };
        while (prevue (k) > b && k > 0)
            --k;
        // Given the rings, never a cycle that has not come in: a guess misses the glottis by
        // several samples, which below 110 Hz is every grain and a wobble of several cents.
        const bool aligner = v != nullptr && actif;
        if (aligner)
            while (k > 0 && prevue (k) + (double) rayonAlignement (q, 1.5 * (double) k * mouvement) + 3.0 > (double) v->T)
                --k;
        if (k > 0)
        {
            F = compte > 1 ? 0.5 * (periode (0) + periode (1)) : periode (0);
            const double e = prevue (k);
            if (! aligner)
                return e;
            const double aligne = alignerPrediction (e, 1.5 * (double) k * mouvement, *v);
            return aligne <= b ? aligne : e;
        }
    }

    // Nearest stored mark not later than b, ties to the earlier one. Marks never go back in
    // time, so the search runs from the newest and stops once the marks only get farther.
    int choisi = -1;
    double distance = 0.0;
    for (int k = 0; k < compte; ++k)
    {
        const double t = temps (k);
        if (t > b)
            continue;
        const double d = std::abs (t - a);
        if (choisi < 0 || d <= distance)
        {
            choisi = k;
            distance = d;
        }
        else if (t < a)
            break;
    }
    if (choisi < 0 || distance > 2.0 * q)
        return aucune;

    const bool plusAncienne = choisi == compte - 1;
    const bool plusRecente = choisi == 0;
    if (plusAncienne && plusRecente)
        F = q;
    else if (plusAncienne)
        F = periode (choisi - 1);
    else if (plusRecente)
        F = periode (0);
    else
        F = 0.5 * (periode (choisi) + periode (choisi - 1));
    if (F < 2.0)
        F = q;
    return temps (choisi);
}
