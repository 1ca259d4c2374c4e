#include "Detecteur.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kPlancher = 1e-30; // recursive states below this are flushed
constexpr int kMaximaMax = 64;

size_t puissanceDeDeuxAuMoins(size_t v)
{
    size_t t = 1;
    while (t < v)
        t <<= 1;
    return t;
}

inline double vider(double v)
{
    return std::fabs(v) < kPlancher ? 0.0 : v;
}

// Square differences of the analysis, single precision: out[l] = sum over k < longueur of
// (x[k] - x[k - tau - l])^2 for l = 0..3. Four lags at once share the loads of x[k]; each lag
// keeps four independent accumulators, so that the compiler can hold them in vector registers
// (no fast-math needed, the order of the additions is fixed by the code).
inline void differencesQuatreRetards(const float* x, int tau, int longueur, float* out)
{
    float acc0[4] = {}, acc1[4] = {}, acc2[4] = {}, acc3[4] = {};
    const float* y0 = x - tau;
    const float* y1 = y0 - 1;
    const float* y2 = y0 - 2;
    const float* y3 = y0 - 3;
    int k = 0;
    for (; k + 4 <= longueur; k += 4)
    {
        for (int j = 0; j < 4; ++j)
        {
            const float a = x[k + j];
            const float e0 = a - y0[k + j];
            const float e1 = a - y1[k + j];
            const float e2 = a - y2[k + j];
            const float e3 = a - y3[k + j];
            acc0[j] += e0 * e0;
            acc1[j] += e1 * e1;
            acc2[j] += e2 * e2;
            acc3[j] += e3 * e3;
        }
    }
    float s[4] = { (acc0[0] + acc0[2]) + (acc0[1] + acc0[3]), (acc1[0] + acc1[2]) + (acc1[1] + acc1[3]),
                   (acc2[0] + acc2[2]) + (acc2[1] + acc2[3]), (acc3[0] + acc3[2]) + (acc3[1] + acc3[3]) };
    for (; k < longueur; ++k)
    {
        const float a = x[k];
        const float e0 = a - y0[k];
        const float e1 = a - y1[k];
        const float e2 = a - y2[k];
        const float e3 = a - y3[k];
        s[0] += e0 * e0;
        s[1] += e1 * e1;
        s[2] += e2 * e2;
        s[3] += e3 * e3;
    }
    for (int l = 0; l < 4; ++l)
        out[l] = s[l];
}

// One lag, same accumulation pattern (lane j of four, then the tail).
inline float differencesUnRetard(const float* x, int tau, int longueur)
{
    float acc[4] = {};
    const float* y = x - tau;
    int k = 0;
    for (; k + 4 <= longueur; k += 4)
    {
        for (int j = 0; j < 4; ++j)
        {
            const float e = x[k + j] - y[k + j];
            acc[j] += e * e;
        }
    }
    float s = (acc[0] + acc[2]) + (acc[1] + acc[3]);
    for (; k < longueur; ++k)
    {
        const float e = x[k] - y[k];
        s += e * e;
    }
    return s;
}

// Square differences of the refinement, double precision: out[l] = sum over i < longueur of
// (y[i] - y[i - lag - l])^2 for l = 0..3, four lags at once, two accumulators each (one vector).
inline void differencesQuatreRetardsDouble(const double* y, int lag, int longueur, double* out)
{
    double acc0[2] = {}, acc1[2] = {}, acc2[2] = {}, acc3[2] = {};
    const double* z0 = y - lag;
    const double* z1 = z0 - 1;
    const double* z2 = z0 - 2;
    const double* z3 = z0 - 3;
    int i = 0;
    for (; i + 2 <= longueur; i += 2)
    {
        for (int j = 0; j < 2; ++j)
        {
            const double a = y[i + j];
            const double e0 = a - z0[i + j];
            const double e1 = a - z1[i + j];
            const double e2 = a - z2[i + j];
            const double e3 = a - z3[i + j];
            acc0[j] += e0 * e0;
            acc1[j] += e1 * e1;
            acc2[j] += e2 * e2;
            acc3[j] += e3 * e3;
        }
    }
    double s[4] = { acc0[0] + acc0[1], acc1[0] + acc1[1], acc2[0] + acc2[1], acc3[0] + acc3[1] };
    for (; i < longueur; ++i)
    {
        const double a = y[i];
        const double e0 = a - z0[i];
        const double e1 = a - z1[i];
        const double e2 = a - z2[i];
        const double e3 = a - z3[i];
        s[0] += e0 * e0;
        s[1] += e1 * e1;
        s[2] += e2 * e2;
        s[3] += e3 * e3;
    }
    for (int l = 0; l < 4; ++l)
        out[l] = s[l];
}

// One lag, same pattern.
inline double differencesUnRetardDouble(const double* y, int lag, int longueur)
{
    double acc[2] = {};
    const double* z = y - lag;
    int i = 0;
    for (; i + 2 <= longueur; i += 2)
    {
        for (int j = 0; j < 2; ++j)
        {
            const double e = y[i + j] - z[i + j];
            acc[j] += e * e;
        }
    }
    double s = acc[0] + acc[1];
    for (; i < longueur; ++i)
    {
        const double e = y[i] - z[i];
        s += e * e;
    }
    return s;
}

// Float to double copy of `longueur` contiguous samples (blocked so that it vectorises).
inline void copierEnDouble(const float* source, int longueur, double* destination)
{
    int i = 0;
    for (; i + 4 <= longueur; i += 4)
        for (int j = 0; j < 4; ++j)
            destination[i + j] = source[i + j];
    for (; i < longueur; ++i)
        destination[i] = source[i];
}

// Sum of squares (double) of `longueur` contiguous floats.
inline double sommeCarres(const float* v, int longueur)
{
    double acc[4] = {};
    int i = 0;
    for (; i + 4 <= longueur; i += 4)
    {
        for (int j = 0; j < 4; ++j)
        {
            const double e = v[i + j];
            acc[j] += e * e;
        }
    }
    double s = (acc[0] + acc[2]) + (acc[1] + acc[3]);
    for (; i < longueur; ++i)
        s += static_cast<double>(v[i]) * v[i];
    return s;
}
} // namespace

void Detecteur::preparer(double fsDemande)
{
    fs_ = fsDemande > 0.0 ? fsDemande : 48000.0;

    D = std::max(1, static_cast<int>(std::floor(fs_ / 11000.0)));
    c = fs_ / D;
    minLag = std::max(2, static_cast<int>(std::floor(c / 1000.0)));
    maxLag = static_cast<int>(std::ceil(c / 70.0)) + 2;
    W = maxLag;
    hop = std::max(1, static_cast<int>(std::lround(c * 0.002)));

    // Fourth-order Butterworth low-pass, two biquads by the bilinear transform.
    fc = std::min({ 0.3 * c, 3000.0, 0.45 * fs_ });
    const double K = std::tan(kPi * fc / fs_);
    const double Qs[2] = { 0.5411961, 1.30656296 };
    for (int e = 0; e < 2; ++e)
    {
        const double Q = Qs[e];
        const double norm = 1.0 + K / Q + K * K;
        b0[e] = K * K / norm;
        b1[e] = 2.0 * K * K / norm;
        b2[e] = b0[e];
        a1[e] = 2.0 * (K * K - 1.0) / norm;
        a2[e] = (1.0 - K / Q + K * K) / norm;
        s1[e] = 0.0;
        s2[e] = 0.0;
    }

    const size_t tailleDecime = puissanceDeDeuxAuMoins(static_cast<size_t>(maxLag + W + 16));
    const int periodeMaxBrute = static_cast<int>(std::ceil(fs_ / 70.0));
    const size_t tailleBrut = puissanceDeDeuxAuMoins(static_cast<size_t>(3 * (periodeMaxBrute + 2 * D) + 88));

    anneauDecime.assign(tailleDecime, 0.0f);
    anneauBrut.assign(tailleBrut, 0.0f);
    masqueDecime = static_cast<uint32_t>(tailleDecime - 1);
    masqueBrut = static_cast<uint32_t>(tailleBrut - 1);
    trame.assign(static_cast<size_t>(W + maxLag + 4), 0.0f);
    differences.assign(static_cast<size_t>(maxLag + 2), 0.0f);
    n.assign(static_cast<size_t>(maxLag + 2), 1.0f);
    copie.assign(tailleBrut, 0.0);
    // Refinement lags s .. h + 2: at most D + 6 of them.
    differencesFines.assign(static_cast<size_t>(D + 16), 0.0);
    maxima.assign(kMaximaMax, 0);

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
    historique[0] = historique[1] = historique[2] = 0.0;
    nbHistorique = 0;
    prepare = true;
}

bool Detecteur::pousser(float x)
{
    if (!prepare)
        return false;

    // 1. Raw ring.
    anneauBrut[static_cast<size_t>(static_cast<uint32_t>(nbBruts) & masqueBrut)] = x;
    ++nbBruts;

    // 2. Anti-alias cascade, transposed direct form II in double precision.
    double v = x;
    for (int e = 0; e < 2; ++e)
    {
        const double y = b0[e] * v + s1[e];
        s1[e] = vider(b1[e] * v - a1[e] * y + s2[e]);
        s2[e] = vider(b2[e] * v - a2[e] * y);
        v = y;
    }

    // 3. Decimation.
    if (++compteurDecimation < D)
        return false;
    compteurDecimation = 0;
    anneauDecime[static_cast<size_t>(static_cast<uint32_t>(nbDecimes) & masqueDecime)] =
        std::fabs(v) < kPlancher ? 0.0f : static_cast<float>(v);
    ++nbDecimes;
    ++compteurPas;

    // 4. Every hop, once the frame is full.
    if (compteurPas < hop || nbDecimes < static_cast<int64_t>(W + maxLag))
        return false;

    // 5.
    compteurPas = 0;
    analyser();
    return true;
}

int Detecteur::choisirCandidat(const int* lags, int nombre, const float* nv)
{
    int h = lags[0];
    for (int i = 1; i < nombre; ++i)
        if (nv[lags[i]] > nv[h])
            h = lags[i];
    const float seuil = 0.9f * nv[h];
    for (int i = 0; i < nombre; ++i)
        if (nv[lags[i]] >= seuil)
            return lags[i];
    return h;
}

int Detecteur::garderOctave(const int* lags, int nombre, const float* nv, int candidat, double p)
{
    const double r = candidat / p;
    const bool saut = (r > 1.8 && r < 2.2) || (r > 0.45 && r < 0.55) || (r > 2.8 && r < 3.2)
                      || (r > 0.31 && r < 0.36);
    if (!saut)
        return candidat;
    const double tolerance = std::max(0.06 * p, 1.5);
    const float plancher = nv[candidat] - 0.05f;
    for (int i = 0; i < nombre; ++i)
        if (std::fabs(lags[i] - p) <= tolerance && nv[lags[i]] >= plancher)
            return lags[i];
    return candidat;
}

double Detecteur::lisser(double ancien, double precedent, double P)
{
    const double med = std::max(std::min(ancien, precedent), std::min(std::max(ancien, precedent), P));
    if (std::fabs(std::log(med / P)) <= 0.03)
        return med;
    // Kept for clarity, though it cannot change the outcome: when the previous estimate is
    // within 0.03 of P, the median of the three is at least as close.
    if (std::fabs(std::log(precedent / P)) < 0.03)
        return precedent;
    return P;
}

void Detecteur::analyser()
{
    const int L = W + maxLag;
    float* f = trame.data();

    // 1. Frame: newest W + maxLag decimated samples, oldest first.
    {
        const size_t pos = static_cast<size_t>(static_cast<uint32_t>(nbDecimes - L) & masqueDecime);
        const int premierMorceau = std::min(L, static_cast<int>(anneauDecime.size() - pos));
        std::copy(anneauDecime.data() + pos, anneauDecime.data() + pos + premierMorceau, f);
        std::copy(anneauDecime.data(), anneauDecime.data() + (L - premierMorceau), f + premierMorceau);
    }
    const float* x = f + maxLag; // x[0..W-1] current window, x[-k] earlier samples

    // 2. Energies.
    const double E0 = sommeCarres(x, W);
    // Eraw (the sum of the squares of the newest W x D raw samples) is only read by the voicing
    // tests, so it is computed there, when there is a key maximum at all.

    // 3. Square differences (four lags at a time) and normalised values.
    float* d = differences.data();
    float* nv = n.data();
    {
        int tau = 1;
        for (; tau + 3 <= maxLag; tau += 4)
            differencesQuatreRetards(x, tau, W, d + tau);
        for (; tau <= maxLag; ++tau)
            d[tau] = differencesUnRetard(x, tau, W);
    }
    nv[0] = 1.0f;
    double Etau = E0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const double avant = x[-tau];
        const double sortant = x[W - tau];
        Etau += avant * avant - sortant * sortant;
        const double m = std::max(Etau, 0.0) + E0;
        nv[tau] = m > 1e-20 ? 1.0f - d[tau] / static_cast<float>(m) : 0.0f;
    }

    // 4. Key maxima.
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
                if (!dansRegion)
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
                    maxima[static_cast<size_t>(nbMaxima++)] = meilleur;
            }
        }
        if (dansRegion && meilleur >= minLag && nbMaxima < kMaximaMax && meilleur < maxLag - 1)
            maxima[static_cast<size_t>(nbMaxima++)] = meilleur;
    }

    bool voiseMaintenant = false;
    float pic = 0.0f;
    double lagFractionnaire = 0.0;
    int tau = 0;

    if (nbMaxima > 0)
    {
        // 6. Candidate.
        tau = choisirCandidat(maxima.data(), nbMaxima, nv);

        // 7. Octave guard.
        if (voise && serie >= 3 && periodeLissee > 0.0)
            tau = garderOctave(maxima.data(), nbMaxima, nv, tau, periodeLissee / D);

        // 8. Parabolic peak.
        pic = nv[tau];
        lagFractionnaire = tau;
        if (tau >= 2 && tau < maxLag)
        {
            const float gauche = nv[tau - 1];
            const float centre = nv[tau];
            const float droite = nv[tau + 1];
            const double a = static_cast<double>(gauche) - 2.0 * centre + droite;
            if (a < -1e-12)
            {
                const double ecart = static_cast<double>(gauche) - droite;
                const double delta = std::clamp(ecart * 0.5 / a, -0.5, 0.5);
                pic = static_cast<float>(std::min(1.0, centre - ecart * 0.25 * delta));
                lagFractionnaire = tau + delta;
            }
        }

        // 9. Voicing tests.
        // The tests are evaluated cheapest first and stop at the first failure; the outcome is
        // the conjunction of all five.
        const bool dansPlage = tau >= minLag && tau < maxLag - 1;
        const bool clair = pic >= (voise ? 0.6f : 0.75f);
        bool fort = false, basseBande = false, stable = false;
        if (dansPlage && clair)
        {
            const double Eraw = energieBrute(nbBruts - static_cast<int64_t>(W) * D, W * D);
            fort = Eraw / (static_cast<double>(W) * D) > 1e-7;
            basseBande = Eraw > 0.0 && D * E0 / Eraw > 0.3;
        }
        if (dansPlage && clair && fort && basseBande)
        {
            stable = true;
            const int64_t p = std::lround(std::max(static_cast<double>(D) * tau, 0.004 * fs_));
            const int64_t g = std::max<int64_t>(2 * p, std::lround(0.012 * fs_));
            if (p + g < static_cast<int64_t>(anneauBrut.size()) && p + g < nbBruts)
            {
                const double recent = energieBrute(nbBruts - p, static_cast<int>(p));
                const double ancien = energieBrute(nbBruts - g - p, static_cast<int>(p));
                stable = recent >= 0.2 * ancien && (voise || recent <= 5.0 * ancien);
            }
        }
        voiseMaintenant = fort && basseBande && clair && stable && dansPlage;
    }

    clarteCourante = std::max(pic, 0.0f);
    if (!voiseMaintenant)
    {
        // 10. Unvoiced outcome.
        voise = false;
        serie = 0;
        nbHistorique = 0;
        periodeFine = 0.0;
        periodeLissee = 0.0;
        return;
    }

    // 11. Voiced outcome: median of three.
    const double P = D * lagFractionnaire;
    if (nbHistorique == 3)
    {
        historique[0] = historique[1];
        historique[1] = historique[2];
        historique[2] = P;
    }
    else
        historique[nbHistorique++] = P;

    const double choisi = nbHistorique == 3 ? lisser(historique[0], historique[1], P) : P;
    periodeLissee = choisi;
    periodeFine = affiner(choisi);
    ++serie;
    voise = true;
}

double Detecteur::energieBrute(int64_t debut, int nombre) const
{
    // Ring positions debut .. debut + nombre - 1, in at most two contiguous pieces.
    const size_t pos = static_cast<size_t>(static_cast<uint32_t>(debut) & masqueBrut);
    const int premierMorceau = std::min(nombre, static_cast<int>(anneauBrut.size() - pos));
    return sommeCarres(anneauBrut.data() + pos, premierMorceau)
           + sommeCarres(anneauBrut.data(), nombre - premierMorceau);
}

double Detecteur::affiner(double P)
{
    // 1.
    if (D == 1 && P > 2.0)
        return P;

    // 2.
    const int half = D / 2;
    const int tailleBrut = static_cast<int>(anneauBrut.size());
    const int plafondP = static_cast<int>(std::ceil(P));
    const int N = std::min(std::max(tailleBrut - 2 * D - plafondP - 8, 64),
                           std::max(static_cast<int>(std::lround(std::max(0.005 * fs_, 2.0 * P))), 64));
    const int h = plafondP + half;
    const int s = std::max(2, static_cast<int>(std::floor(P)) - half - 2);

    // 3.
    const int total = N + h + 4;
    if (nbBruts < total || tailleBrut < total || static_cast<int>(copie.size()) < total)
        return P;

    // 4. Copy, oldest first; the reference window is the newest N samples.
    double* y = copie.data();
    {
        const int64_t debut = nbBruts - total;
        const size_t pos = static_cast<size_t>(static_cast<uint32_t>(debut) & masqueBrut);
        const int premierMorceau = std::min(total, tailleBrut - static_cast<int>(pos));
        copierEnDouble(anneauBrut.data() + pos, premierMorceau, y);
        copierEnDouble(anneauBrut.data(), total - premierMorceau, y + premierMorceau);
    }
    const double* fenetreRef = y + (total - N);

    // 5. Square differences (double precision). The text computes lags s - 1 .. h + 3, but only
    // s .. h + 2 are ever read (the minimum is searched there and the parabola around it uses
    // m - 1 and m + 1 only when s < m < h + 2), so the two outer lags are skipped.
    const int premier = s;
    const int dernier = h + 2;
    if (dernier - premier + 1 > static_cast<int>(differencesFines.size()))
        return P;
    double* dk = differencesFines.data();
    {
        int k = premier;
        for (; k + 3 <= dernier; k += 4)
            differencesQuatreRetardsDouble(fenetreRef, k, N, dk + (k - premier));
        for (; k <= dernier; ++k)
            dk[k - premier] = differencesUnRetardDouble(fenetreRef, k, N);
    }

    int m = s;
    for (int k = s + 1; k <= h + 2; ++k)
        if (dk[k - premier] < dk[m - premier])
            m = k;

    // 6.
    if (m > s && m < h + 2)
    {
        const double dm1 = dk[m - 1 - premier], d0 = dk[m - premier], dp1 = dk[m + 1 - premier];
        const double a = dm1 - 2.0 * d0 + dp1;
        if (a > 1e-20)
            return m + std::clamp((dm1 - dp1) * 0.5 / a, -0.5, 0.5);
    }
    return std::fabs(m - P) < D + 1 ? static_cast<double>(m) : P;
}
