#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The engine's rings as the pitch marks read them: sample t lives at index t & masque, and
// T is the number of samples written (the newest is at T - 1).
struct VueAnneaux
{
    const float* mono = nullptr; // unfiltered mono, for the energy peaks
    const float* passeBas = nullptr; // 2 kHz low-passed mono, for the period correlation
    int64_t masque = 0;
    int64_t T = 0;
};

// Glottal pitch marks: one point per voice period, on the short-time energy peak of that
// period, so that successive grains take corresponding slices of successive periods.
class Marques
{
public:
    static constexpr int capacite = 64;

    void preparer (double frequence);
    void reinitialiser();

    // Places the first mark once the detector is reliably voiced, with its period P.
    void premiere (double P, const VueAnneaux& v);
    // Whether the newest period of the low-passed ring repeats the one before it (correlation
    // at least `seuil` at a lag within 6 % of P), the last 12 ms repeat period to period (at
    // least `seuilTenu`) and, for periods under 5 ms, the newest window still matches the whole
    // number of periods back that spans 10 ms (at least `seuilLointain`); read on a grid of
    // about 22 kHz at most.
    static constexpr double seuilTenu = 0.8;
    static constexpr double seuilLointain = 0.75;
    bool periodeRepetee (double P, const VueAnneaux& v, double seuil);
    // Once per sample: follows the voice by one mark per period while it repeats. Most samples
    // only wait for the next period to come in, which is checked here inline.
    void suivreMarques (bool voise, double P, const VueAnneaux& v)
    {
        if (v.T > calmeJusqua (voise, P))
            suivre (voise, P, v);
    }
    // The newest sample count T up to which `suivreMarques (voise, P, ...)` does nothing
    // (INT64_MIN when it may act at once), so that callers can skip those samples.
    int64_t calmeJusqua (bool voise, double P) const noexcept
    {
        if (! actif)
            return INT64_MAX;
        if (voise && enAttente && P == attentePeriode && compte > 0 && temps (0) == attenteMarque)
            return attenteLimite;
        return INT64_MIN;
    }
    // Mark for a grain that would like to read at time a and may read no later than b;
    // NaN when none fits. F receives the voice period at that mark. Given the rings (and the
    // marks active), a mark past the newest confirmed one is taken only from cycles that have
    // come in, and aligned on them.
    double choisirMarque (double a, double b, double& F, const VueAnneaux* v = nullptr);
    // The prediction e (whole periods after the newest mark f) moved to where the signal around
    // it best matches the signal around f, reading only samples before v.T: within 4 % of a
    // period, or `ecart` (how far the guess may be off) up to 10 %; past the edge of that search
    // a second one to 10 % is taken only beyond the edge. e itself when the match is unclear
    // (below 0.7), at the edge of the search, or when e's neighbourhood has not come in.
    double alignerPrediction (double e, double ecart, const VueAnneaux& v);

    int64_t piquerEnergie (int64_t premier, int64_t dernier, int B, const VueAnneaux& v) const;
    bool correlerPeriode (int64_t m, double P, const VueAnneaux& v, double& periode, double& score);

    bool actives() const noexcept { return actif; }
    int nombre() const noexcept { return compte; }
    double periodeMarques() const noexcept { return periodeCourante; }
    // k = 0 is the newest mark, k = nombre() - 1 the oldest.
    double temps (int k) const noexcept { return instants[index (k)]; }
    double periode (int k) const noexcept { return periodes[index (k)]; }

private:
    std::size_t index (int k) const noexcept
    {
        return (std::size_t) (unsigned) (suivante - 1 - k + 2 * capacite) % capacite;
    }
    void suivre (bool voise, double P, const VueAnneaux& v);
    int largeurEnergie (double P) const;
    // The newest time that still leaves `correlerPeriode` (m, P) not ready.
    int64_t limiteAttente (int64_t m, double P) const;

    double fs = 48000.0;
    bool avx2 = false;
    std::array<double, capacite> instants {};
    std::array<double, capacite> periodes {};
    int compte = 0;
    int suivante = 0;
    bool actif = false;
    double periodeCourante = 0.0;

    // The correlation waits for a whole next period; until the newest mark or the period
    // changes, the wait ends at a known time and the samples before it skip the check.
    bool enAttente = false;
    double attenteMarque = 0.0;
    double attentePeriode = 0.0;
    int64_t attenteLimite = 0;

    std::vector<double> correlations;
    std::vector<double> echantillons;
    int pasGrossier = 1; // stride of the first lag search (1 up to 48 kHz: every lag)
    std::vector<double> echantillonsGrossiers;
    std::vector<double> modele, modeleGrossier, alignements;
    // The same windows in single precision, for the sweep's cross products.
    std::vector<float> echantillonsSimples, modeleSimple;
};
