// Tests of the correction law: noteProche and Loi::hauteurVisee.

#include "engine/Loi.h"

#include "engine/Hauteur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr unsigned toutes = 0xFFF; // all twelve notes
constexpr unsigned doMajeur = 0xAB5; // C D E F G A B

Reglages reglages (unsigned notes, float vitesse, float humanize, float vibrato, float transpose)
{
    Reglages r;
    r.notes = static_cast<uint16_t> (notes);
    r.vitesse = vitesse;
    r.humanize = humanize;
    r.vibrato = vibrato;
    r.transpose = transpose;
    return r;
}

// Sung pitch around 60.1 with a 5.5 Hz vibrato of +-0.4 semitone and a little
// deterministic jitter. The decision pitch stays well inside 59.425..60.575,
// so the target note stays 60 (checked by the tests).
double voixVibrato (double t)
{
    return 60.1 + 0.4 * std::sin (2.0 * pi * 5.5 * t) + 0.03 * std::sin (2.0 * pi * 37.0 * t);
}

// Reference slow deviation (note choice stage): three one-poles of 60 ms fed with the
// law's last pitch minus the note, started at that deviation.
struct EcartLentRef
{
    double s1 = 0, s2 = 0, s3 = 0;
    void debut (double ecart) { s1 = s2 = s3 = ecart; }
    void avancer (double ecart, double dt)
    {
        const double a = 1.0 - std::exp (-dt / 0.06);
        s1 += a * (ecart - s1);
        s2 += a * (s1 - s2);
        s3 += a * (s2 - s3);
    }
};
} // namespace

// ---------------------------------------------------------------- noteProche

struct CasNote
{
    double x;
    unsigned masque;
    int attendu;
    const char* quoi;
};

TEST (Loi, NoteProcheTable)
{
    const CasNote cas[] = {
        // With only C and D allowed the tie is at 61.0 (61.5 is nearer D).
        { 61.0, 0x005, 60, "tie between C and D: the lower note" },
        { 61.5, 0x005, 62, "61.5 is nearer D" },
        { 60.9, 0x005, 60, "just below the tie" },
        { 61.1, 0x005, 62, "just above the tie" },
        { 60.5, toutes, 60, "tie with all notes: lower" },
        { 60.6, toutes, 61, "nearest semitone" },
        { 60.4, toutes, 60, "nearest semitone" },
        { 66.0, doMajeur, 65, "F#: tie F/G, lower" },
        { 66.5, doMajeur, 67, "nearest allowed is G" },
        { 61.5, doMajeur, 62, "C# not allowed" },
        { 60.0, 0x000, -1, "empty mask" },
        { 60.0, 0x1000, -1, "only bits above the twelfth: empty" },
        { 60.2, 0x1001, 60, "bits above the twelfth ignored" },
        { 59.9, 0x001, 60, "only C, from below: next octave" },
        { 65.9, 0x001, 60, "only C, 5.9 below vs 6.1 above" },
        { 66.0, 0x001, 60, "only C, tie across octaves: lower" },
        { 66.1, 0x001, 72, "only C, nearer the C above" },
        { 71.6, 0x001, 72, "only C, wraps up into the next octave" },
        { 60.2, 0x800, 59, "only B, wraps down into the previous octave" },
        { 45.0, 0x800, 47, "only B: 47 (2 away) rather than 35" },
        { 41.0, 0x800, 35, "only B: tie 35/47 at 41, lower" },
        { 100.9, 0x040, 102, "only F#, high register" },
    };
    for (const auto& c : cas)
        EXPECT_EQ (noteProche (c.x, c.masque), c.attendu) << c.quoi << " (x = " << c.x << ")";
}

// ---------------------------------------------- robot and vibrato (one table)

struct CasRobot
{
    const char* nom;
    unsigned masque;
    float vibrato;
    float transpose;
    double e; // expected transposition
    bool garderVibrato; // expected result includes the fast deviation f
};

// Retune Speed 0 and Humanize 0: the result is noteCible + e from the first
// grain of the note on (vibrato 0 or -100), or noteCible + e + f with vibrato
// +100, f = last pitch - noteCible - slow deviation.
TEST (Loi, RobotEtVibrato)
{
    const CasRobot cas[] = {
        { "vibrato 0", toutes, 0.0f, 0.0f, 0.0, false },
        { "vibrato 0, C major, +5", doMajeur, 0.0f, 5.0f, 5.0, false },
        { "vibrato 0, transpose -2.5", toutes, 0.0f, -2.5f, -3.0, false },
        { "vibrato -100", toutes, -100.0f, 0.0f, 0.0, false },
        { "vibrato -100, transpose +12", doMajeur, -100.0f, 12.0f, 12.0, false },
        { "vibrato +100", toutes, 100.0f, 0.0f, 0.0, true },
        { "vibrato +100, transpose -7", doMajeur, 100.0f, -7.0f, -7.0, true },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const Reglages r = reglages (c.masque, 0.0f, 0.0f, c.vibrato, c.transpose);
        Loi loi;
        loi.reinitialiser();
        EcartLentRef ref;
        const double dt = 0.004;
        double mini = 1e9, maxi = -1e9;
        for (int i = 0; i < 500; ++i)
        {
            const double p = loi.hauteurVisee (voixVibrato (i * dt), dt, r);
            ASSERT_TRUE (loi.suit());
            ASSERT_EQ (loi.noteCible(), 60.0) << "grain " << i;
            const double ecart = loi.derniereHauteur() - loi.noteCible();
            if (i == 0)
                ref.debut (ecart);
            else
                ref.avancer (ecart, dt);
            if (c.garderVibrato)
            {
                const double f = ecart - ref.s3;
                EXPECT_NEAR (p, loi.noteCible() + c.e + f, 1e-12) << "grain " << i;
            }
            else
            {
                EXPECT_EQ (p, loi.noteCible() + c.e) << "grain " << i; // exactly
            }
            mini = std::min (mini, p);
            maxi = std::max (maxi, p);
        }
        if (c.garderVibrato)
        {
            EXPECT_GT (maxi - mini, 0.5); // the vibrato really is on top
        }
    }
}

// ------------------------------------------------------------ retune decay

struct CasDecroissance
{
    float vitesse;
    double dt;
};

// A steady 60.3 in C major, Transpose 0, Humanize 0, Vibrato 0: noteCible = 60
// and the result after a total time t (sum of the dt of all grains, the first
// included) is 60 + 0.3 exp(-t / tau), tau = vitesse / 3000 s.
TEST (Loi, DecroissanceVersLaNote)
{
    const CasDecroissance cas[] = {
        { 0.0f, 0.004 },
        { 5.0f, 0.004 },
        { 20.0f, 0.004 },
        { 20.0f, 0.0023 },
        { 50.0f, 0.001 },
        { 150.0f, 0.004 },
        { 400.0f, 0.0071 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("vitesse " + std::to_string (c.vitesse) + " dt " + std::to_string (c.dt));
        const Reglages r = reglages (doMajeur, c.vitesse, 0.0f, 0.0f, 0.0f);
        const double tau = c.vitesse / 3000.0;
        Loi loi;
        loi.reinitialiser();
        double t = 0.0;
        while (t < 1.5)
        {
            const double p = loi.hauteurVisee (60.3, c.dt, r);
            t += c.dt;
            ASSERT_EQ (loi.noteCible(), 60.0);
            if (c.vitesse == 0.0f)
                ASSERT_EQ (p, 60.0);
            else
                ASSERT_NEAR (p, 60.0 + 0.3 * std::exp (-t / tau), 1e-12) << "t = " << t;
        }
        if (c.vitesse == 20.0f)
        {
            // about 95 % of the correction is done after `vitesse` ms
            Loi l2;
            double p = 0;
            for (int i = 0; i < 20; ++i)
                p = l2.hauteurVisee (60.3, 0.001, r);
            EXPECT_NEAR ((60.3 - p) / 0.3, 0.95, 0.001);
        }
    }
}

// ------------------------------------------------------------- hysteresis

// All notes allowed, tracking note 60. The decision pitch is the sung pitch
// smoothed with a 12 ms constant, so feeding 60.55 or 60.8 at ordinary grain
// rates would only approach it (and 60.8 would already switch on the way, at
// 60.575). To put the decision pitch exactly on the value in one step, the
// note is started at 60.0 and the next grain comes dt = 1 s later:
// 1 - exp(-1 / 0.012) is 1.0 in double, so decision = 60 + 1.0 * (x - 60) = x.
// The median does not interfere (only two pitches in the history).
TEST (Loi, HysteresisUnPas)
{
    const Reglages r = reglages (toutes, 20.0f, 0.0f, 0.0f, 0.0f);
    {
        Loi loi;
        loi.hauteurVisee (60.0, 0.004, r);
        ASSERT_EQ (loi.noteCible(), 60.0);
        loi.hauteurVisee (60.55, 1.0, r);
        EXPECT_DOUBLE_EQ (loi.hauteurDecision(), 60.55);
        EXPECT_EQ (loi.noteCible(), 60.0); // 0.55 is not above 0.45 + 0.15
    }
    {
        Loi loi;
        loi.hauteurVisee (60.0, 0.004, r);
        ASSERT_EQ (loi.noteCible(), 60.0);
        loi.hauteurVisee (60.8, 1.0, r);
        EXPECT_DOUBLE_EQ (loi.hauteurDecision(), 60.8);
        EXPECT_EQ (loi.noteCible(), 61.0); // 0.8 is above 0.2 + 0.15
        EXPECT_EQ (loi.ageNote(), 0.0);
    }
}

// The grid tuned away from 440 Hz: the nearest allowed note, the hysteresis boundaries and the
// robot output all move with it, and the classes of the mask are those of the tuned notes. At
// A4 = 415.3 Hz, a G#4 sung on the 440 grid (68) is an A of that grid.
TEST (Loi, GrilleAccordee)
{
    struct Cas
    {
        float diapason;
        unsigned masque;
        double chante; // on the 440 grid
        int note; // of the tuned grid
    };
    const Cas cas[] = {
        { 432.0f, toutes, 69.0, 69 }, // 32 cents sharp of 432's A4, still A4
        { 432.0f, toutes, 68.6, 69 }, // 4 cents sharp of 440's G#4, yet nearer 432's A4
        { 446.0f, toutes, 69.2, 69 },
        { 415.3f, 1u << 9, 68.0, 69 },
        { 480.0f, 1u << 9, 70.4, 69 },
        { 400.0f, toutes, 67.0, 69 },
    };
    for (const auto& c : cas)
    {
        const double o = decalageDiapason (c.diapason);
        Reglages r = reglages (c.masque, 0.0f, 0.0f, 0.0f, 0.0f);
        r.diapason = c.diapason;
        Loi loi;
        double p = 0.0;
        for (int i = 0; i < 5; ++i)
            p = loi.hauteurVisee (c.chante, 0.004, r);
        EXPECT_NEAR (loi.noteCible(), c.note + o, 1e-12) << c.diapason << " " << c.chante;
        EXPECT_NEAR (p, c.note + o, 1e-12) << "robot: on the tuned note";
        EXPECT_NEAR (loi.derniereHauteur(), c.chante, 1e-12) << "the sung pitch is reported as sung";
    }

    // Hysteresis around the tuned notes: 0.55 above 60 of the 432 grid stays, 0.8 moves on.
    Reglages r = reglages (toutes, 20.0f, 0.0f, 0.0f, 0.0f);
    r.diapason = 432.0f;
    const double o = decalageDiapason (432.0);
    for (const auto& [ecart, attendue] : { std::pair { 0.55, 60.0 }, std::pair { 0.8, 61.0 } })
    {
        Loi loi;
        loi.hauteurVisee (60.0 + o, 0.004, r);
        ASSERT_NEAR (loi.noteCible(), 60.0 + o, 1e-12);
        loi.hauteurVisee (60.0 + o + ecart, 1.0, r);
        EXPECT_NEAR (loi.noteCible(), attendue + o, 1e-12) << ecart;
    }
    EXPECT_EQ (decalageDiapason (440.0), 0.0);
}

// The same at an ordinary grain rate: a voice held at 60.55 after a note start
// at 60.0 brings the decision pitch up to 60.55 (from below) and never leaves
// 60; a voice at 60.8 switches to 61 on the first grain whose decision pitch
// exceeds 60.575 (abs(d - 60) > abs(d - 61) + 0.15; the fourth grain at 4 ms),
// without a jump of the produced pitch (the slow deviation is shifted, c0 is
// not).
TEST (Loi, HysteresisProgressive)
{
    const Reglages r = reglages (toutes, 100.0f, 0.0f, 0.0f, 0.0f);
    const double dt = 0.004;
    {
        Loi loi;
        loi.hauteurVisee (60.0, dt, r);
        for (int i = 0; i < 500; ++i)
        {
            loi.hauteurVisee (60.55, dt, r);
            ASSERT_EQ (loi.noteCible(), 60.0);
        }
        EXPECT_NEAR (loi.hauteurDecision(), 60.55, 1e-12);
    }
    {
        Loi loi;
        double precedent = loi.hauteurVisee (60.0, dt, r);
        bool bascule = false;
        for (int i = 0; i < 500; ++i)
        {
            const double p = loi.hauteurVisee (60.8, dt, r);
            const double d = loi.hauteurDecision();
            if (! bascule)
            {
                if (d > 60.575)
                {
                    EXPECT_EQ (loi.noteCible(), 61.0) << "grain " << i;
                    bascule = true;
                }
                else
                {
                    EXPECT_EQ (loi.noteCible(), 60.0) << "grain " << i;
                }
            }
            else
            {
                EXPECT_EQ (loi.noteCible(), 61.0);
            }
            // Grain 0 lets the fast part of the 0.8 step through (Vibrato 0
            // keeps what is quicker than tau); afterwards the produced pitch
            // moves smoothly, also on the switch grain (a missing shift of the
            // slow deviation would make it jump by a semitone there).
            if (i > 0)
            {
                EXPECT_LT (std::abs (p - precedent), 0.1) << "grain " << i;
            }
            precedent = p;
        }
        EXPECT_TRUE (bascule);
        EXPECT_NEAR (precedent, 61.0, 1e-6); // glided to the new note
    }
}

// The mask changes under a held note (a key change, a MIDI note played): a target it no
// longer allows is left on the next grain, whatever the hysteresis would keep; a target it
// still allows keeps the hysteresis.
TEST (Loi, CibleQuiNEstPlusPermise)
{
    const double dt = 0.004;
    struct Cas
    {
        unsigned apres;
        double attendue;
        const char* quoi;
    };
    const Cas cas[] = {
        { 1u << 2, 62.0, "only D: from 60.4 the law leaves C for D" },
        { 1u << 0 | 1u << 1, 60.0, "C still allowed: 60.4 keeps C, C# is not closer by 0.15" },
        { 1u << 11, 59.0, "only B" },
    };
    for (const auto& c : cas)
    {
        Loi loi;
        const Reglages avant = reglages (doMajeur, 0.0f, 0.0f, -100.0f, 0.0f);
        for (int i = 0; i < 50; ++i)
            loi.hauteurVisee (60.4, dt, avant);
        ASSERT_EQ (loi.noteCible(), 60.0) << c.quoi;
        const Reglages apres = reglages (c.apres, 0.0f, 0.0f, -100.0f, 0.0f);
        const double produite = loi.hauteurVisee (60.4, dt, apres);
        EXPECT_EQ (loi.noteCible(), c.attendue) << c.quoi;
        // Robot speed, no vibrato: the produced pitch is the note at once.
        EXPECT_NEAR (produite, c.attendue, 1e-9) << c.quoi;
    }
}

// ------------------------------------------------------------ all notes off

TEST (Loi, AucuneNote)
{
    const float transposes[] = { 0.0f, 3.0f, -12.0f, 2.5f };
    const double chantees[] = { 60.3, 61.77, 72.2, 48.05, 60.3, 84.9, 60.31 };
    for (float tr : transposes)
    {
        const Reglages r = reglages (0x000, 20.0f, 50.0f, 30.0f, tr);
        const double e = std::round (static_cast<double> (tr));
        Loi loi;
        for (double x : chantees)
        {
            EXPECT_EQ (loi.hauteurVisee (x, 0.004, r), x + e);
            EXPECT_FALSE (loi.suit());
            EXPECT_EQ (loi.derniereHauteur(), x);
        }
    }
    // Notes switched off in the middle of a note: the next grain with notes on
    // starts a new note from scratch.
    Loi loi;
    const Reglages robot = reglages (toutes, 0.0f, 0.0f, 0.0f, 0.0f);
    loi.hauteurVisee (60.2, 0.004, robot);
    loi.hauteurVisee (60.2, 0.004, robot);
    EXPECT_EQ (loi.hauteurVisee (60.2, 0.004, reglages (0, 0.0f, 0.0f, 0.0f, 0.0f)), 60.2);
    EXPECT_EQ (loi.hauteurVisee (64.3, 0.004, robot), 64.0);
    EXPECT_EQ (loi.tailleHistorique(), 1);
}

// -------------------------------------------------------- octave fold-back

// A single-grain octave error is folded back and forgotten.
// A note held long enough to be established (over 0.1 s at 7 ms a grain).
constexpr int grainsEtablis = 20;

TEST (Loi, SautOctaveUnGrain)
{
    const Reglages r = reglages (toutes, 0.0f, 0.0f, 0.0f, 0.0f);
    const double dt = 0.007;
    Loi loi;
    for (int i = 0; i < grainsEtablis; ++i)
        loi.hauteurVisee (60.0, dt, r);
    // A one-grain drop in an established note is folded back up.
    EXPECT_EQ (loi.hauteurVisee (47.9, dt, r), 60.0);
    EXPECT_EQ (loi.noteCible(), 60.0);
    EXPECT_EQ (loi.derniereHauteur(), 60.0); // median of 60, 60, 59.9
    EXPECT_DOUBLE_EQ (loi.tempsSaut(), dt);
    EXPECT_EQ (loi.hauteurVisee (60.0, dt, r), 60.0);
    EXPECT_EQ (loi.tempsSaut(), 0.0);
}

struct CasSaut
{
    double saut; // jump of the detected pitch from 60
};

// A sustained drop by an octave, an octave and a fifth or two octaves (within 1.2 of the
// interval) in an established note is folded back while the accumulated jump time is below
// 0.15 s. With dt = 7 ms that is grains 1..22 (jump time before grain 22 is 0.147, before grain
// 23 it is 0.154). Once the budget is spent the leap is no longer folded; being more than 7
// semitones from the last pitch it then goes through the outlier hold (held while the outlier
// time is below 15 ms: grains 23 and 24 at 7 and 14 ms) and is taken as a new note on grain 25
// (21 ms). The folded pitch stays within the hysteresis of note 60 (-12.5 folds to 59.5). See
// the note in Loi.cpp on why the jump time is not reset while the interval still matches.
TEST (Loi, SautOctaveSoutenu)
{
    const CasSaut cas[] = { { -12.1 }, { -18.95 }, { -23.9 }, { -12.5 } };
    const Reglages r = reglages (toutes, 0.0f, 0.0f, 0.0f, 0.0f);
    const double dt = 0.007;
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("saut " + std::to_string (c.saut));
        Loi loi;
        for (int i = 0; i < grainsEtablis; ++i)
            loi.hauteurVisee (60.0, dt, r);
        const double x = 60.0 + c.saut;
        for (int g = 1; g <= 22; ++g)
        {
            EXPECT_EQ (loi.hauteurVisee (x, dt, r), 60.0) << "grain " << g;
            EXPECT_TRUE (loi.suit());
            EXPECT_EQ (loi.noteCible(), 60.0);
            EXPECT_NEAR (loi.derniereHauteur(), 60.0, 1.2) << "folded back";
            EXPECT_NEAR (loi.tempsSaut(), g * dt, 1e-12);
            EXPECT_EQ (loi.tempsAberrant(), 0.0);
        }
        const double plie = loi.derniereHauteur();
        for (int g = 23; g <= 24; ++g)
        {
            EXPECT_EQ (loi.hauteurVisee (x, dt, r), 60.0) << "grain " << g;
            EXPECT_EQ (loi.derniereHauteur(), plie) << "held";
            EXPECT_GE (loi.tempsSaut(), 0.15);
            EXPECT_NEAR (loi.tempsAberrant(), (g - 22) * dt, 1e-12);
        }
        const double attendue = noteProche (x, toutes);
        EXPECT_EQ (loi.hauteurVisee (x, dt, r), attendue) << "grain 25: taken";
        EXPECT_EQ (loi.noteCible(), attendue);
        EXPECT_EQ (loi.derniereHauteur(), x);
        EXPECT_EQ (loi.tempsSaut(), 0.0);
        EXPECT_EQ (loi.tempsAberrant(), 0.0);
        for (int g = 26; g < 60; ++g)
        {
            EXPECT_EQ (loi.hauteurVisee (x, dt, r), attendue) << "grain " << g;
            EXPECT_EQ (loi.tempsSaut(), 0.0);
        }
    }
}

// A jump up by one of the intervals, or any such jump in a note's first 0.1 s, is the detector
// leaving a wrong octave (or a real leap): it starts a new note on that very grain, never folded
// nor held. Folding it would keep the wrong octave sounding for up to 0.15 s.
TEST (Loi, SautQuiCommenceUneNote)
{
    struct Cas
    {
        double saut;
        int grainsAvant; // grains of the note before the jump
    };
    const Cas cas[] = {
        { 12.1, grainsEtablis },
        { 11.6, grainsEtablis },
        { 19.1, grainsEtablis },
        { 24.1, grainsEtablis },
        { 12.1, 5 },
        { -12.1, 5 },
        { -18.95, 10 },
        { 23.9, 2 },
    };
    const Reglages r = reglages (toutes, 0.0f, 0.0f, 0.0f, 0.0f);
    const double dt = 0.007;
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("saut " + std::to_string (c.saut) + " after " + std::to_string (c.grainsAvant) + " grains");
        Loi loi;
        for (int i = 0; i < c.grainsAvant; ++i)
            loi.hauteurVisee (60.0, dt, r);
        const double x = 60.0 + c.saut;
        const double attendue = noteProche (x, toutes);
        for (int g = 0; g < 10; ++g)
        {
            EXPECT_EQ (loi.hauteurVisee (x, dt, r), attendue) << "grain " << g;
            EXPECT_EQ (loi.noteCible(), attendue);
            EXPECT_EQ (loi.derniereHauteur(), x);
            EXPECT_EQ (loi.tempsSaut(), 0.0);
            EXPECT_EQ (loi.tempsAberrant(), 0.0);
        }
    }
}

// ------------------------------------------------------------ outlier hold

struct CasAberrant
{
    double dt;
    double saut; // not near 12, 19.02 or 24, more than 7
    int retenus; // grains held (outlier time still below 15 ms)
};

TEST (Loi, Aberrant)
{
    const CasAberrant cas[] = {
        { 0.004, 8.0, 3 }, // 4, 8, 12 ms held; 16 ms restarts
        { 0.006, -9.5, 2 }, // 6, 12 ms held; 18 ms restarts
        { 0.002, 7.5, 7 }, // 2..14 ms held; 16 ms restarts
        { 0.02, 30.0, 0 }, // 20 ms at once: restarts on the first grain
    };
    const Reglages r = reglages (toutes, 0.0f, 0.0f, 0.0f, 0.0f);
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("dt " + std::to_string (c.dt) + " saut " + std::to_string (c.saut));
        Loi loi;
        for (int i = 0; i < 5; ++i)
            loi.hauteurVisee (60.0, c.dt, r);
        const double x = 60.0 + c.saut;
        for (int g = 1; g <= c.retenus; ++g)
        {
            EXPECT_EQ (loi.hauteurVisee (x, c.dt, r), 60.0) << "grain " << g;
            EXPECT_EQ (loi.derniereHauteur(), 60.0);
            EXPECT_EQ (loi.noteCible(), 60.0);
            EXPECT_NEAR (loi.tempsAberrant(), g * c.dt, 1e-12);
        }
        const double attendue = noteProche (x, toutes);
        EXPECT_EQ (loi.hauteurVisee (x, c.dt, r), attendue) << "restarted on the same call";
        EXPECT_TRUE (loi.suit());
        EXPECT_EQ (loi.noteCible(), attendue);
        EXPECT_EQ (loi.derniereHauteur(), x);
        EXPECT_EQ (loi.tempsAberrant(), 0.0);
        EXPECT_EQ (loi.ageNote(), 0.0);
        EXPECT_EQ (loi.tailleHistorique(), 1);
    }

    // A short outlier is ignored and its time forgotten.
    Loi loi;
    for (int i = 0; i < 5; ++i)
        loi.hauteurVisee (60.0, 0.004, r);
    loi.hauteurVisee (68.0, 0.004, r);
    loi.hauteurVisee (68.0, 0.004, r);
    EXPECT_EQ (loi.hauteurVisee (60.0, 0.004, r), 60.0);
    EXPECT_EQ (loi.tempsAberrant(), 0.0);
    EXPECT_EQ (loi.noteCible(), 60.0);
}

// ----------------------------------------------------------------- median

TEST (Loi, Mediane)
{
    const Reglages r = reglages (toutes, 0.0f, 0.0f, 0.0f, 0.0f);
    Loi loi;
    loi.hauteurVisee (60.0, 0.004, r);
    EXPECT_EQ (loi.tailleHistorique(), 1);
    loi.hauteurVisee (60.2, 0.004, r);
    EXPECT_EQ (loi.derniereHauteur(), 60.2); // two pitches: no median yet
    loi.hauteurVisee (62.5, 0.004, r); // spike of 2.3: below the outlier limit
    EXPECT_EQ (loi.derniereHauteur(), 60.2); // median of 60, 60.2, 62.5
    loi.hauteurVisee (60.1, 0.004, r);
    EXPECT_EQ (loi.derniereHauteur(), 60.2); // median of 60.2, 62.5, 60.1
    EXPECT_EQ (loi.tailleHistorique(), 3);
}

// --------------------------------------------------------------- humanize

// Steady 60.3, all notes, Vitesse 150 ms (tau 0.05 s), Vibrato 0. The
// uncorrected part r = p - 60 = m - c0 decays by exp(-dt / tau) per grain, so
// tau can be measured from two consecutive grains. Humanize adds
// H % x clamp((age - 0.12) x 4, 0, 1) x 0.8 s: nothing while the note is
// younger than 0.12 s, the full amount from 0.37 s.
TEST (Loi, Humanize)
{
    const float humanizes[] = { 0.0f, 50.0f, 100.0f };
    const double dt = 0.004;
    for (float h : humanizes)
    {
        SCOPED_TRACE ("humanize " + std::to_string (h));
        const Reglages r = reglages (toutes, 150.0f, h, 0.0f, 0.0f);
        const Reglages sans = reglages (toutes, 150.0f, 0.0f, 0.0f, 0.0f);
        Loi loi, temoin;
        double reste = loi.hauteurVisee (60.3, dt, r) - 60.0;
        temoin.hauteurVisee (60.3, dt, sans);
        for (int i = 1; i < 150; ++i)
        {
            const double p = loi.hauteurVisee (60.3, dt, r);
            const double pt = temoin.hauteurVisee (60.3, dt, sans);
            ASSERT_NEAR (loi.ageNote(), i * dt, 1e-12);
            if (i < 30) // age < 0.12 s: identical to Humanize 0
            {
                EXPECT_EQ (p, pt) << "grain " << i;
            }
            else if (h > 0.0f && i >= 32)
            {
                EXPECT_GT (p, pt) << "grain " << i; // relaxed: less corrected
            }
            const double nouveauReste = p - 60.0;
            const double tauMesure = -dt / std::log (nouveauReste / reste);
            const double age = loi.ageNote();
            const double tauAttendu =
                h * 0.01 * std::min (std::max ((age - 0.12) * 4.0, 0.0), 1.0) * 0.8 + 0.05;
            EXPECT_NEAR (tauMesure, tauAttendu, 1e-6) << "grain " << i;
            reste = nouveauReste;
        }
        if (h == 100.0f)
        {
            // past 0.37 s the time constant is 0.85 s
            double a = loi.hauteurVisee (60.3, dt, r) - 60.0;
            double b = loi.hauteurVisee (60.3, dt, r) - 60.0;
            EXPECT_NEAR (-dt / std::log (b / a), 0.85, 1e-6);
        }
    }
}

// ---------------------------------------------------------------- transpose

struct CasTranspose
{
    float transpose;
    double e;
};

TEST (Loi, Transpose)
{
    const CasTranspose cas[] = {
        { 0.0f, 0.0 },
        { 2.5f, 3.0 },
        { -2.5f, -3.0 },
        { 0.5f, 1.0 },
        { -0.5f, -1.0 },
        { 2.4f, 2.0 },
        { -2.6f, -3.0 },
        { 11.5f, 12.0 },
        { -11.5f, -12.0 },
        { 12.4f, 12.0 },
        { 13.0f, 12.0 },
        { -20.0f, -12.0 },
        { -12.6f, -12.0 },
        { 7.0f, 7.0 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("transpose " + std::to_string (c.transpose));
        Loi robot;
        EXPECT_EQ (robot.hauteurVisee (60.2, 0.004, reglages (toutes, 0.0f, 0.0f, 0.0f, c.transpose)),
                   60.0 + c.e);
        Loi sansNote;
        EXPECT_EQ (sansNote.hauteurVisee (60.2, 0.004, reglages (0, 0.0f, 0.0f, 0.0f, c.transpose)),
                   60.2 + c.e);
    }
}

// ----------------------------------------------------- state and lifecycle

TEST (Loi, ReinitialiserEtArretSuivi)
{
    const Reglages r = reglages (doMajeur, 0.0f, 0.0f, 0.0f, 0.0f);
    Loi loi;
    EXPECT_FALSE (loi.suit());
    for (int i = 0; i < 50; ++i)
        loi.hauteurVisee (voixVibrato (i * 0.004), 0.004, r);
    ASSERT_TRUE (loi.suit());

    // Unvoiced grain: tracking cleared, the next voiced grain starts
    // a new note on the nearest allowed note, without hysteresis or median.
    Loi suite = loi;
    suite.arreterSuivi();
    EXPECT_FALSE (suite.suit());
    EXPECT_EQ (suite.hauteurVisee (64.3, 0.004, r), 64.0);
    EXPECT_EQ (suite.noteCible(), 64.0);
    EXPECT_EQ (suite.tailleHistorique(), 1);
    // Without clearing, the same grain is still steered by the old note.
    EXPECT_EQ (loi.hauteurVisee (64.3, 0.004, r), 60.0);

    loi.reinitialiser();
    EXPECT_FALSE (loi.suit());
    EXPECT_EQ (loi.noteCible(), 0.0);
    EXPECT_EQ (loi.derniereHauteur(), 0.0);
    EXPECT_EQ (loi.hauteurDecision(), 0.0);
    EXPECT_EQ (loi.tempsSaut(), 0.0);
    EXPECT_EQ (loi.tempsAberrant(), 0.0);
    EXPECT_EQ (loi.ecartLent(), 0.0);
    EXPECT_EQ (loi.ageNote(), 0.0);
    EXPECT_EQ (loi.tailleHistorique(), 0);
}
