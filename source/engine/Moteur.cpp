#include "engine/Moteur.h"

#include "engine/Arrondis.h"
#include "engine/Echantillonnage.h"
#include "engine/Hauteur.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
// 120 dB above full scale: no real signal comes near it.
constexpr float echantillonMax = 1.0e6f;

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

// The same over the sixteen taps of a unit-rate grain, with the count known so that the
// loop unrolls.
template<int V>
LIRAO_EN_LIGNE float produitSeize (const float* x, const float* c) noexcept
{
    float voie[V] = {};
    for (int m = 0; m < 16; m += V)
        for (int j = 0; j < V; ++j)
            voie[j] += x[m + j] * c[m + j];
    return noyaux::replier<float, V> (voie);
}

// cos((t - origine) * pi / longueur) for a grain's slope: direct at the slope's first sample
// (or after a gap), then by cos(n + 1) = 2 cos(step) cos(n) - cos(n - 1).
LIRAO_EN_LIGNE double cosinusPente (Grain& g, int phase, int64_t t, double ecart, double longueur) noexcept
{
    if (g.phase == phase && g.tPhase == t - 1)
    {
        const double suivant = g.deuxCosPas * g.cosPhase - g.cosAvant;
        g.cosAvant = g.cosPhase;
        g.cosPhase = suivant;
        g.tPhase = t;
        return suivant;
    }
    const double pas = pi / longueur;
    const double theta = ecart * pas;
    const double c0 = std::cos (theta), s0 = std::sin (theta);
    const double cp = std::cos (pas), sp = std::sin (pas);
    g.phase = phase;
    g.tPhase = t;
    g.cosPhase = c0;
    g.cosAvant = c0 * cp + s0 * sp; // cos(theta - pas)
    g.deuxCosPas = 2.0 * cp;
    return c0;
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

// The per-sample loop, built for V lanes of tap sums and C channels.
template<int V, int C>
LIRAO_EN_LIGNE void Moteur::traiterEchantillons (float* const* canauxAudio, int nb, double mixCible, double gainCible,
                                                 double k, const SortiesMoteur& sorties)
{
    for (int i = 0; i < nb; ++i)
    {
        const int64_t ici = T & masque;

        float somme = 0.0f;
        for (int ch = 0; ch < C; ++ch)
        {
            float x = canauxAudio[ch][i];
            // Non-finite samples become silence and absurd ones are bounded, so that no sum
            // or square below can overflow.
            if (! (std::abs (x) <= echantillonMax))
                x = std::isfinite (x) ? std::copysign (echantillonMax, x) : 0.0f;
            auto& anneau = anneaux[(size_t) ch];
            anneau[(size_t) ici] = x;
            if (ici < queueMiroir)
                anneau[(size_t) (ici + tailleAnneaux)] = x;
            somme += x;
        }
        const float mono = somme / (float) C;

        // Transposed direct form II, double precision.
        const double y = preFiltre.b0 * mono + s1;
        s1 = preFiltre.b1 * mono - preFiltre.a1 * y + s2;
        s2 = preFiltre.b2 * mono - preFiltre.a2 * y;
        if (std::abs (s1) < 1e-30)
            s1 = 0.0;
        if (std::abs (s2) < 1e-30)
            s2 = 0.0;
        anneauPasseBas[(size_t) ici] = std::abs (y) < 1e-30 ? 0.0f : (float) y;
        anneauMono[(size_t) ici] = mono;

        ++T;

        if (detecteurPitch.pousser (mono) && detecteurPitch.estVoise() && detecteurPitch.serieVoisee() >= 2
            && ! marquesVoix.actives())
            marquesVoix.premiere (detecteurPitch.periode(), vue());
        marquesVoix.suivreMarques (detecteurPitch.estVoise(), detecteurPitch.periode(), vue());

        const int64_t t = T - 1;
        for (int n = 0; n < 8 && (double) t >= grains[(size_t) courant].centre; ++n)
            planifierGrain();

        float* humide = humideDernier.data();
        humide[0] = humide[1] = 0.0f;
        resynthetiserAvec<V> (t, humide, C);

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

        const int64_t retard = (T - 1 - latenceEchantillons) & masque;
        for (int ch = 0; ch < C; ++ch)
        {
            const float sec = anneaux[(size_t) ch][(size_t) retard];
            float sortie;
            if (mixLisse == 0.0)
                sortie = sec;
            else if (mixLisse == 1.0)
                sortie = humide[ch];
            else
                sortie = sec + (humide[ch] - sec) * (float) mixLisse;
            if (gainLisse != 1.0)
                sortie *= (float) gainLisse;
            canauxAudio[ch][i] = sortie;
        }

        if (sorties.hauteurEntree != nullptr)
            sorties.hauteurEntree[i] = hauteurEntree;
        if (sorties.hauteurSortie != nullptr)
            sorties.hauteurSortie[i] = hauteurSortie;
        if (sorties.noteCible != nullptr)
            sorties.noteCible[i] = noteCible;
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
    e = marquesVoix.choisirMarque (C + g - L, limite, F);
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
    const double p = std::clamp (visee, 16.0, 108.0);
    const double P = periodeDe (p);

    r = reglages.preserver ? Fr : std::clamp (std::pow (2.0, (p - x) / 12.0) * Fr, 0.5, 2.0);
    c = C + P;
    nouveau.descenteMax = F / r;
    nouveau.montee = std::min (F / r, P);

    // Never read input that has not arrived, interpolation taps included.
    const double lim = c - std::max (0.0, r - 1.0) * (F / r) - nouveau.montee * std::max (0.0, 1.0 - r)
                       - 10.0 * std::max (r, 1.0);
    while (e > lim)
        e -= F;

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
    if (std::abs (Fr - 1.0) < 1e-9)
    {
        c = std::floor (C) + s;
        nouveau.descenteMax = 1e9;
        r = 1.0;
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
    e = c - latenceEchantillons;
    nouveau.montee = std::min (nouveau.descenteMax, c - C);
    nouveau.gain = 1.0;
    nouveau.voise = false;
}

void Moteur::planifierGrain()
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
    hauteurEntree = cur.voise ? cur.hauteurEntree : 0.0f;
    hauteurSortie = cur.voise ? cur.hauteurSortie : 0.0f;
    noteCible = cur.voise ? cur.noteCible : 0.0f;
    dernierCreation = C;

    int place = -1;
    for (int i = 0; i < nbGrains && place < 0; ++i)
        if (i != courant && ! grains[(size_t) i].actif)
            place = i;
    if (place < 0)
    {
        for (int i = 0; i < nbGrains; ++i)
            if (i != courant && (place < 0 || grains[(size_t) i].centre < grains[(size_t) place].centre))
                place = i;
    }

    nouveau.actif = true;
    nouveau.centre = c;
    nouveau.source = e;
    nouveau.taux = r;
    nouveau.descente = -1.0;
    grains[(size_t) place] = nouveau;
    courant = place;
}

template<int V>
LIRAO_EN_LIGNE void Moteur::resynthetiserAvec (int64_t t, float* humide, int c)
{
    const double td = (double) t;
    const float* table = sinc.donnees();

    for (auto& g : grains)
    {
        if (! g.actif)
            continue;

        // sin^2 rise, held level, cos^2 fall, with sin^2 = (1 - cos 2x) / 2 and
        // cos^2 = (1 + cos 2x) / 2.
        double w;
        if (td < g.centre)
        {
            const double debut = g.centre - g.montee;
            if (g.montee <= 0.0 || td <= debut)
                continue;
            w = 0.5 - 0.5 * cosinusPente (g, 1, t, td - debut, g.montee);
        }
        else if (g.descente < 0.0)
            w = 1.0;
        else if (td >= g.centre + g.descente)
        {
            g.actif = false;
            continue;
        }
        else
            w = 0.5 + 0.5 * cosinusPente (g, 2, t, td - g.centre, g.descente);

        if (g.taux == 1.0)
        {
            if (! g.prisesPretes)
            {
                const double q = (td - g.centre) + g.source;
                const int64_t base = arrondis::plancher (q) - 7;
                coefficientsUnitaires (sinc, (double) base - q, g.prises.data());
                g.decalage = base - t;
                g.prisesPretes = true;
            }
            const float poids = (float) (w * g.gain);
            const size_t debut = (size_t) ((t + g.decalage) & masque);
            for (int ch = 0; ch < c; ++ch)
                humide[ch] += produitSeize<V> (anneaux[(size_t) ch].data() + debut, g.prises.data()) * poids;
            continue;
        }

        const double q = (td - g.centre) * g.taux + g.source;
        const double a = std::max (g.taux, 1.0);
        const int k = a == 1.0 ? 8 : std::min ((int) arrondis::plafond (8.0 * a), maxPrises / 2);
        const int64_t base = arrondis::plancher (q) - k + 1;
        // The tap sum works V at a time: pad with zero coefficients up to a multiple of V.
        const int nbPrises = (2 * k + V - 1) & ~(V - 1);

        alignas (32) float coef[maxPrises + 8];
        if (a == 1.0)
            coefficientsUnitaires (sinc, (double) base - q, coef);
        else
        {
            const double echelle = 512.0 / a;
            for (int m = 2 * k; m < nbPrises; ++m)
                coef[m] = 0.0f;
            for (int m = 0; m < 2 * k; ++m)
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

        const float poids = (float) (w * g.gain / a);
        const size_t debut = (size_t) (base & masque);
        for (int ch = 0; ch < c; ++ch)
            humide[ch] += produitPrises<V> (anneaux[(size_t) ch].data() + debut, coef, nbPrises) * poids;
    }
}
