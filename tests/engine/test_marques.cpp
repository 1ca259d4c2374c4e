#include "engine/Marques.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
// Rings filled from a signal function, as the engine would have written them.
struct Anneaux
{
    explicit Anneaux (std::function<double (int64_t)> signal, int64_t taille = 8192)
        : mono ((size_t) taille), passeBas ((size_t) taille), masque (taille - 1), f (std::move (signal))
    {
    }

    // Writes samples up to time T (exclusive).
    void avancer (int64_t jusque)
    {
        for (; T < jusque; ++T)
        {
            const double x = f (T);
            // A gentle one-pole smoothing stands in for the 2 kHz pre-filter.
            etat += 0.5 * (x - etat);
            mono[(size_t) (T & masque)] = (float) x;
            passeBas[(size_t) (T & masque)] = (float) etat;
        }
    }

    VueAnneaux vue() const { return { mono.data(), passeBas.data(), masque, T }; }

    std::vector<float> mono, passeBas;
    int64_t masque;
    int64_t T = 0;
    double etat = 0.0;
    std::function<double (int64_t)> f;
};

// Distance between two phases on a circle of the given period.
double ecartDePhase (double t, double reference, double periode)
{
    const double d = std::fmod (std::abs (t - reference), periode);
    return std::min (d, periode - d);
}

double dentDeScie (double t, double periode)
{
    const double phase = std::fmod (t, periode) / periode;
    return 0.8 * (2.0 * phase - 1.0);
}

// Pulses ringing at 23 samples a cycle from each time in `impulsions`, for `duree` samples.
double impulsionsSonnantes (const std::vector<double>& impulsions, int64_t t, double duree)
{
    double x = 0.0;
    for (double p : impulsions)
        if ((double) t >= p && (double) t < p + duree)
            x += std::exp (-((double) t - p) / 40.0) * std::sin (2.0 * 3.14159265358979 * ((double) t - p) / 23.0);
    return x;
}

// The pulse nearest t.
double plusProche (const std::vector<double>& impulsions, double t)
{
    return *std::min_element (impulsions.begin(), impulsions.end(),
                              [t] (double a, double b) { return std::abs (a - t) < std::abs (b - t); });
}

// The spacing of the pulses around t, as a detector would report it.
double espacementAutour (const std::vector<double>& impulsions, int64_t t)
{
    const auto it = std::upper_bound (impulsions.begin() + 1, impulsions.end() - 1, (double) t);
    return *it - *(it - 1);
}

// Marks started at 48 kHz on the first 1000 samples of a 200-sample pulse train.
void demarrerSur200 (Marques& m, Anneaux& a)
{
    m.preparer (48000);
    a.avancer (1000);
    m.premiere (200.0, a.vue());
}

// Follows a signal sample by sample as the engine does, with a known voice period.
void suivreJusque (Marques& m, Anneaux& a, int64_t fin, const std::function<double (int64_t)>& periode)
{
    while (a.T < fin)
    {
        a.avancer (a.T + 1);
        m.suivreMarques (true, periode (a.T), a.vue());
    }
}
} // namespace

TEST (Marques, DentDeScieStable)
{
    Anneaux a ([] (int64_t t) { return dentDeScie ((double) t, 240.0); });
    Marques m;
    m.preparer (48000);
    a.avancer (4800);
    m.premiere (240.0, a.vue());
    ASSERT_TRUE (m.actives());
    ASSERT_EQ (m.nombre(), 1);
    const double premiere = m.temps (0);

    suivreJusque (m, a, 4800 + 240 * 40, [] (int64_t) { return 240.0; });
    EXPECT_TRUE (m.actives());
    EXPECT_GE (m.nombre(), 38);
    for (int k = 0; k + 1 < m.nombre(); ++k)
    {
        EXPECT_NEAR (m.temps (k) - m.temps (k + 1), 240.0, 0.05) << k;
        EXPECT_LT (ecartDePhase (m.temps (k), premiere, 240.0), 0.5) << k;
    }
    EXPECT_NEAR (m.periodeMarques(), 240.0, 0.05);
    // Marks lag about one and a half periods behind the newest sample.
    EXPECT_LT (a.T - m.temps (0), 2.5 * 240.0);
}

TEST (Marques, LaSoixanteCinquiemeEcraseLaPlusAncienne)
{
    Anneaux a ([] (int64_t t) { return dentDeScie ((double) t, 100.0); });
    Marques m;
    m.preparer (48000);
    a.avancer (2000);
    m.premiere (100.0, a.vue());
    suivreJusque (m, a, 2000, [] (int64_t) { return 100.0; });
    int64_t fin = a.T;
    while (m.nombre() < 64)
        suivreJusque (m, a, fin += 1, [] (int64_t) { return 100.0; });
    const double deuxieme = m.temps (62);
    const double premiere = m.temps (63);
    const double nombreAvant = m.nombre();
    while (m.temps (0) < premiere + 64 * 100.0 - 1.0)
        suivreJusque (m, a, fin += 1, [] (int64_t) { return 100.0; });
    EXPECT_EQ (nombreAvant, 64);
    EXPECT_EQ (m.nombre(), 64);
    EXPECT_EQ (m.temps (63), deuxieme);
}

TEST (Marques, GrandSautSurLePicDEnergie)
{
    // The period drops from 240 to 180 (0.415 octave) at t = 6000.
    auto periode = [] (int64_t t) { return t < 6000 ? 240.0 : 180.0; };
    auto signal = [] (int64_t t) {
        // One sharp pulse per period, so the energy peak is unambiguous.
        const double debut = t < 6000 ? 0.0 : 6000.0;
        const double P = t < 6000 ? 240.0 : 180.0;
        const double phase = std::fmod ((double) t - debut, P);
        return phase < 4 ? 0.9 : 0.02 * std::sin (0.3 * (double) t);
    };
    Anneaux a (signal);
    Marques m;
    m.preparer (48000);
    a.avancer (3000);
    m.premiere (240.0, a.vue());
    suivreJusque (m, a, 9000, periode);
    ASSERT_TRUE (m.actives());
    // The marks after the change sit on pulses of the new period.
    int surLesPics = 0;
    for (int k = 0; k < m.nombre(); ++k)
    {
        const double t = m.temps (k);
        if (t > 6400)
        {
            EXPECT_LT (ecartDePhase (t, 6001.5, 180.0), 4.0) << t; // on a pulse, not between
            ++surLesPics;
        }
    }
    EXPECT_GE (surLesPics, 10);
    EXPECT_NEAR (m.periodeMarques(), 180.0, 1.0);
}

TEST (Marques, ChoisirMarque)
{
    Anneaux a ([] (int64_t t) { return dentDeScie ((double) t, 200.0); });
    Marques m;
    m.preparer (48000);
    double F = 0.0;
    EXPECT_TRUE (std::isnan (m.choisirMarque (100.0, 1e9, F))) << "no marks yet";

    a.avancer (4000);
    m.premiere (200.0, a.vue());
    suivreJusque (m, a, 8000, [] (int64_t) { return 200.0; });
    const double f = m.temps (0), q = m.periodeMarques();

    struct Cas
    {
        const char* nom;
        double a, b, attendu;
    };
    const Cas cas[] = {
        { "2.4 periods ahead", f + 2.4 * q, 1e9, f + 2.0 * q },
        { "3.6 periods ahead", f + 3.6 * q, 1e9, NAN },
        { "held back by the limit", f + 2.4 * q, f + 1.5 * q, f + q },
        { "limit before any extrapolation", f + 0.9 * q, f + 0.2 * q, f },
        { "nearest stored mark", m.temps (5) + 0.3 * q, 1e9, m.temps (5) },
        { "just before halfway: the earlier", 0.5 * (m.temps (5) + m.temps (4)) - 0.01 * q, 1e9, m.temps (5) },
        { "just past halfway: the later", 0.5 * (m.temps (5) + m.temps (4)) + 0.01 * q, 1e9, m.temps (4) },
        { "the nearest is past the limit", m.temps (3) - 0.1 * q, m.temps (3) - 0.01 * q, m.temps (4) },
        { "oldest mark", m.temps (m.nombre() - 1) - 0.4 * q, 1e9, m.temps (m.nombre() - 1) },
        { "too far behind", m.temps (m.nombre() - 1) - 2.5 * q, 1e9, NAN },
    };
    for (const auto& c : cas)
    {
        const double r = m.choisirMarque (c.a, c.b, F);
        if (std::isnan (c.attendu))
            EXPECT_TRUE (std::isnan (r)) << c.nom;
        else
        {
            EXPECT_DOUBLE_EQ (r, c.attendu) << c.nom;
            EXPECT_NEAR (F, 200.0, 0.5) << c.nom;
        }
    }

    // Inactive marks still answer, but extrapolate at most 1.5 periods.
    m.suivreMarques (false, 0.0, a.vue());
    EXPECT_FALSE (m.actives());
    EXPECT_DOUBLE_EQ (m.choisirMarque (f + 1.2 * q, 1e9, F), f + q);
    EXPECT_TRUE (std::isnan (m.choisirMarque (f + 1.7 * q, 1e9, F)));
}

TEST (Marques, PiquerEnergie)
{
    Anneaux plat ([] (int64_t) { return 0.25; });
    plat.avancer (1000);
    Marques m;
    m.preparer (48000);
    EXPECT_EQ (m.piquerEnergie (100, 400, 5, plat.vue()), 100);
    EXPECT_EQ (m.piquerEnergie (300, 200, 5, plat.vue()), 300);

    Anneaux pic ([] (int64_t t) { return t == 517 ? 1.0 : 0.01; });
    pic.avancer (1000);
    // The window that centres on the spike: 517 within the search range.
    EXPECT_EQ (m.piquerEnergie (400, 700, 3, pic.vue()), 514) << "first window that holds the spike wins";
}

TEST (Marques, SansRepetitionLeSuiviSArrete)
{
    uint32_t graine = 1;
    Anneaux a ([&graine] (int64_t t) {
        if (t < 3000)
            return dentDeScie ((double) t, 200.0);
        graine = graine * 1664525u + 1013904223u;
        return (double) (graine >> 8) / 16777216.0 - 0.5;
    });
    Marques m;
    m.preparer (48000);
    a.avancer (2500);
    m.premiere (200.0, a.vue());
    suivreJusque (m, a, 6000, [] (int64_t) { return 200.0; });
    EXPECT_FALSE (m.actives());
    EXPECT_GE (m.nombre(), 2); // it did follow the voice before the noise
}

// A grain's source mark past the newest confirmed one: a guess (newest mark plus the smoothed
// period) misses a voice whose cycles vary by a few samples; aligned on the cycle that has come
// in, it lands on the pulse. A cycle that has not come in is never guessed at, and where the
// signal no longer repeats the guess stands.
TEST (Marques, MarqueAligneeSurLeCycleArrive)
{
    // Ringing pulses whose spacing varies by up to 4 samples from one cycle to the next; noise
    // from 60 samples before the first pulse past 20000.
    std::vector<double> impulsions { 100.0 };
    for (int n = 1; impulsions.back() < 30000.0; ++n)
        impulsions.push_back (impulsions.back() + 200.0 + 4.0 * std::sin (1.7 * n));
    const double bascule = *std::lower_bound (impulsions.begin(), impulsions.end(), 20000.0) - 60.0;
    const auto signal = [&] (int64_t t) {
        if ((double) t >= bascule)
            return 0.3 * std::sin (0.37 * (double) t * (double) t);
        return impulsionsSonnantes (impulsions, t, 180.0);
    };
    const auto prochaine = [&] (double t) { return plusProche (impulsions, t); };
    Anneaux a (signal, 1 << 15);
    Marques m;
    demarrerSur200 (m, a);
    ASSERT_TRUE (m.actives());

    double pireDevine = 0.0, pireAligne = 0.0;
    int alignees = 0, retenues = 0;
    for (int64_t fin = 1200; fin < 19500; fin += 37)
    {
        suivreJusque (m, a, fin, [] (int64_t) { return 200.0; });
        ASSERT_TRUE (m.actives());
        const double f = m.temps (0), q = m.periodeMarques();
        const auto vue = a.vue();
        double F = 0.0;
        const double e = m.choisirMarque (f + q, 1e9, F, &vue);
        ASSERT_TRUE (std::isfinite (e));
        // The guess without the rings: one period on, with any trend of the periods.
        const double devine = m.choisirMarque (f + q, 1e9, F);
        if (devine + 11.0 > (double) a.T)
        {
            // The next cycle (and its search) has not fully come in: the newest confirmed mark.
            EXPECT_EQ (e, f) << fin;
            ++retenues;
            continue;
        }
        // The marks sit a fixed offset from the pulses; the grain's mark must keep it.
        const double decalage = f - prochaine (f);
        pireAligne = std::max (pireAligne, std::abs (e - decalage - prochaine (e)));
        pireDevine = std::max (pireDevine, std::abs (devine - decalage - prochaine (devine)));
        EXPECT_LE (e, (double) a.T) << fin;
        ++alignees;
    }
    EXPECT_GT (alignees, 100);
    EXPECT_GT (retenues, 100);
    EXPECT_LT (pireAligne, 0.5) << "aligned on the pulse that came in";
    EXPECT_GT (pireDevine, 3.0) << "the fixture must make the guess miss";

    // Noise where the next pulse would be: until the marks check that period and stop, they
    // stay active, nothing matches around the next cycle, and the guess stands.
    int devinees = 0;
    while (a.T < bascule + 400)
    {
        a.avancer (a.T + 1);
        m.suivreMarques (true, 200.0, a.vue());
        if (! m.actives())
            break;
        const double f = m.temps (0), q = m.periodeMarques();
        double F = 0.0;
        const double devine = m.choisirMarque (f + q, 1e9, F);
        if (f < bascule - 260.0 || devine + 11.0 > (double) a.T)
            continue;
        const auto vue = a.vue();
        EXPECT_DOUBLE_EQ (m.choisirMarque (f + q, 1e9, F, &vue), devine) << a.T;
        ++devinees;
    }
    EXPECT_GT (devinees, 20);
}

// Speech-like intonation and creak: the next cycle comes more than the usual 4 % reach away from
// a guess one period on, either because the period swings by 5 % a cycle with no steady trend or
// because one cycle in a steady train is 6 % short. The grain's mark still lands on the pulse.
TEST (Marques, AlignementAuDelaDeLaPortee)
{
    struct Cas
    {
        const char* nom;
        std::vector<double> pas; // added to 200 samples, cycle after cycle
    };
    const Cas cas[] = { { "swinging period", { 0.0, 10.0, 0.0, -10.0 } },
                        { "one short cycle in eight", { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -12.0 } } };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        std::vector<double> impulsions { 100.0 };
        for (size_t n = 0; impulsions.back() < 12000.0; ++n)
            impulsions.push_back (impulsions.back() + 200.0 + c.pas[n % c.pas.size()]);
        const auto signal = [&] (int64_t t) { return impulsionsSonnantes (impulsions, t, 180.0); };
        const auto espacement = [&] (int64_t t) { return espacementAutour (impulsions, t); };
        Anneaux a (signal, 1 << 15);
        Marques m;
        demarrerSur200 (m, a);
        ASSERT_TRUE (m.actives());

        double pireAligne = 0.0, pireDevine = 0.0;
        int alignees = 0;
        for (int64_t fin = 1500; fin < 11000; fin += 23)
        {
            suivreJusque (m, a, fin, espacement);
            ASSERT_TRUE (m.actives());
            const double f = m.temps (0), q = m.periodeMarques();
            const double decalage = f - plusProche (impulsions, f);
            const auto vue = a.vue();
            double F = 0.0;
            const double e = m.choisirMarque (f + q, 1e9, F, &vue);
            const double devine = m.choisirMarque (f + q, 1e9, F);
            if (e == f || devine + 20.0 > (double) a.T)
                continue; // the next cycle has not fully come in
            pireAligne = std::max (pireAligne, std::abs (e - decalage - plusProche (impulsions, e)));
            pireDevine = std::max (pireDevine, std::abs (devine - decalage - plusProche (impulsions, devine)));
            ++alignees;
        }
        EXPECT_GT (alignees, 50);
        EXPECT_LT (pireAligne, 0.5) << "aligned on the pulse that came in";
        EXPECT_GT (pireDevine, 9.0) << "the fixture must make the guess miss by more than 4 %";
    }
}

// A fast glide (1.5 % a period, up or down): the smoothed period trails the voice, so a guess one
// period on from it lands several samples off the next cycle. The guess carries the trend of the
// last periods and lands on it.
TEST (Marques, PredictionSuitLeGlissando)
{
    for (double pas : { -0.015, 0.015 })
    {
        SCOPED_TRACE (pas < 0.0 ? "glide up" : "glide down");
        std::vector<double> impulsions { 100.0 };
        double periode = pas < 0.0 ? 320.0 : 180.0;
        while (impulsions.size() < 36)
        {
            impulsions.push_back (impulsions.back() + periode);
            periode *= 1.0 + pas;
        }
        const auto signal = [&] (int64_t t) { return impulsionsSonnantes (impulsions, t, 150.0); };
        const auto espacement = [&] (int64_t t) { return espacementAutour (impulsions, t); };
        const auto prochaine = [&] (double t) { return plusProche (impulsions, t); };
        Anneaux a (signal, 1 << 15);
        Marques m;
        m.preparer (48000);
        a.avancer (700);
        m.premiere (espacement (700), a.vue());
        ASSERT_TRUE (m.actives());

        double pireTendance = 0.0, pireLisse = 0.0;
        int jugees = 0;
        for (int64_t fin = 2500; fin < (int64_t) impulsions[30]; fin += 29)
        {
            suivreJusque (m, a, fin, espacement);
            ASSERT_TRUE (m.actives());
            const double f = m.temps (0), q = m.periodeMarques();
            const double decalage = f - prochaine (f);
            double F = 0.0;
            const double e = m.choisirMarque (f + q, 1e9, F);
            ASSERT_TRUE (std::isfinite (e));
            pireTendance = std::max (pireTendance, std::abs (e - decalage - prochaine (e)));
            pireLisse = std::max (pireLisse, std::abs (f + q - decalage - prochaine (f + q)));
            ++jugees;
        }
        EXPECT_GT (jugees, 100);
        EXPECT_LT (pireTendance, 1.5) << "the guess with the trend";
        EXPECT_GT (pireLisse, 4.0) << "the fixture must make a guess from the smoothed period miss";
    }
}

// The marks start only on a period that repeats at full rate and keeps its phase: a sung
// period does at any pitch (the far match judges periods under 5 ms), narrow-band noise (a
// breath's formant ringing) does not, even where a decimated detector may call it periodic.
// Above 48 kHz the check reads a coarser grid and must agree.
TEST (Marques, PeriodeRepetee)
{
    struct Cas
    {
        const char* nom;
        double fs;
        enum
        {
            dent,
            bruit
        } signal;
        double f0; // the period judged (the sawtooth's pitch)
        double resonance, largeur; // the noise's ringing, Hz
        bool attendu;
    };
    const Cas cas[] = {
        { "sawtooth 110 Hz, 48 kHz", 48000, Cas::dent, 110, 0, 0, true },
        { "sawtooth 110 Hz, 192 kHz", 192000, Cas::dent, 110, 0, 0, true },
        { "sawtooth 440 Hz, 48 kHz", 48000, Cas::dent, 440, 0, 0, true },
        { "sawtooth 440 Hz, 192 kHz", 192000, Cas::dent, 440, 0, 0, true },
        { "330 Hz ringing judged at 110 Hz, 48 kHz", 48000, Cas::bruit, 110, 330, 60, false },
        { "330 Hz ringing judged at 110 Hz, 192 kHz", 192000, Cas::bruit, 110, 330, 60, false },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const double P = c.fs / c.f0;
        const double rayon = std::exp (-3.14159265358979 * c.largeur / c.fs);
        const double a1 = 2.0 * rayon * std::cos (2.0 * 3.14159265358979 * c.resonance / c.fs), a2 = -rayon * rayon;
        uint32_t graine = 12345u;
        double y1 = 0.0, y2 = 0.0;
        Anneaux a (
            [&] (int64_t t) {
                if (c.signal == Cas::dent)
                    return dentDeScie ((double) t, P);
                graine = graine * 1664525u + 1013904223u;
                const double x = (double) (graine >> 8) / 16777216.0 - 0.5;
                const double y = x + a1 * y1 + a2 * y2;
                y2 = y1;
                y1 = y;
                return 0.05 * y;
            },
            1 << 16);
        Marques m;
        m.preparer (c.fs);
        a.avancer (64);
        EXPECT_FALSE (m.periodeRepetee (P, a.vue(), 0.95)) << "too few samples yet";
        int oui = 0, essais = 0;
        for (int64_t fin = (int64_t) (0.04 * c.fs); fin < (int64_t) (0.6 * c.fs); fin += (int64_t) (0.001 * c.fs))
        {
            a.avancer (fin);
            oui += m.periodeRepetee (P, a.vue(), 0.95) ? 1 : 0;
            ++essais;
        }
        if (c.attendu)
            EXPECT_EQ (oui, essais);
        else
            EXPECT_LE (oui, essais / 50) << oui << " of " << essais;
    }
}
