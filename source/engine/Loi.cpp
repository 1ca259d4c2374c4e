#include "engine/Loi.h"

#include "engine/Hauteur.h"

#include <algorithm>
#include <cmath>

int noteProche (double x, unsigned masque)
{
    masque &= 0xFFFu;
    if (masque == 0)
        return -1;

    const int base = static_cast<int> (std::floor (x));
    int meilleure = -1;
    double meilleurEcart = 0.0;
    // Ascending k with a strict comparison: on a tie the lower note stays. Above x the distance
    // only grows, so the search ends at the first note farther than the best.
    int classe = (((base - 12) % 12) + 12) % 12;
    for (int k = base - 12; k <= base + 13; ++k, classe = classe == 11 ? 0 : classe + 1)
    {
        if ((masque & (1u << classe)) == 0)
            continue;
        const double ecart = std::abs (x - k);
        if (meilleure >= 0 && (double) k > x && ecart >= meilleurEcart)
            break;
        if (meilleure < 0 || ecart < meilleurEcart)
        {
            meilleure = k;
            meilleurEcart = ecart;
        }
    }
    return meilleure;
}

void Loi::reinitialiser()
{
    *this = Loi {};
}

namespace
{
double mediane3 (double a, double b, double c)
{
    return std::max (std::min (a, b), std::min (std::max (a, b), c));
}
} // namespace

double Loi::hauteurVisee (double x, double dt, const Reglages& r)
{
    // Measured from the tuned grid, whose notes are then whole numbers. A change of tuning
    // moves the note being followed with the grid.
    decalage = decalageDiapason (static_cast<double> (r.diapason));
    x -= decalage;

    // Octave-error fold-back and outlier hold, only while a note is
    //    followed and the median history is not empty.
    if (suivi && nbHisto > 0)
    {
        const double last = derniere;

        // Fold-back: a jump by an octave, an octave and a fifth or two octaves is
        //    folded back for at most 0.15 s in total.
        //    The jump time is reset only when x matches none of the
        //    intervals. Resetting it whenever the time limit stops the fold
        //    would restart the fold-back on the next grain, and a real octave
        //    leap would never be accepted. A spent budget leaves x unfolded
        //    and the jump time unchanged, so the leap goes on to the outlier
        //    hold below and restarts as a new note.
        //    Only a drop in an established note is folded: a jump up, or any jump in a note's
        //    first 0.1 s, is the detector leaving a wrong octave (or a real leap) and starts a
        //    new note at once; folding it would hold the wrong octave.
        static const double ecarts[6] = { 12.0, -12.0, 19.02, -19.02, 24.0, -24.0 };
        bool intervalle = false, nouvelle = false;
        for (double d : ecarts)
        {
            if (std::abs (x - last - d) < 1.2)
            {
                intervalle = true;
                if (d > 0.0 || age < 0.1)
                    nouvelle = true;
                else if (saut < 0.15)
                {
                    x -= d;
                    saut += dt;
                }
                break;
            }
        }
        if (! intervalle)
            saut = 0.0;

        // Outlier hold.
        if (nouvelle)
        {
            suivi = false;
            aberrant = 0.0;
        }
        else if (std::abs (x - last) > 7.0)
        {
            aberrant += dt;
            if (aberrant < 0.015)
            {
                x = last; // the jump is ignored
            }
            else
            {
                suivi = false; // a new note starts from scratch below
                aberrant = 0.0;
            }
        }
        else
        {
            aberrant = 0.0;
        }
    }

    // Median of the last three pitches.
    if (! suivi)
        nbHisto = 0;
    if (nbHisto == 3)
    {
        histo[0] = histo[1];
        histo[1] = histo[2];
        nbHisto = 2;
    }
    histo[nbHisto++] = x;
    if (nbHisto == 3)
        x = mediane3 (histo[0], histo[1], histo[2]);

    // Last pitch.
    derniere = x;

    // Transposition, whole semitones, halves away from zero.
    const double e = transpositionEntiere (r);

    // No allowed note: only transpose.
    const unsigned masque = static_cast<unsigned> (r.notes) & 0xFFFu;
    if (masque == 0)
    {
        suivi = false;
        return x + e + decalage;
    }

    // Note choice and slow deviation.
    if (! suivi)
    {
        decision = x;
        suivi = true;
        cible = static_cast<double> (noteProche (x, masque));
        saut = 0.0;
        aberrant = 0.0;
        c0 = 0.0;
        c1 = 0.0;
        age = 0.0;
        s1 = s2 = s3 = x - cible;
    }
    else
    {
        decision += (1.0 - std::exp (-dt / 0.012)) * (x - decision);
        const double k = static_cast<double> (noteProche (decision, masque));
        // A note the mask no longer allows (a key change, a MIDI note released) is left at
        // once; the hysteresis only weighs allowed notes against each other.
        const int classe = ((static_cast<int> (cible) % 12) + 12) % 12;
        const bool permise = (masque & (1u << classe)) != 0;
        if (k != cible && (! permise || std::abs (decision - cible) > std::abs (decision - k) + 0.15))
        {
            const double delta = k - cible;
            cible = k;
            age = 0.0;
            s1 -= delta;
            s2 -= delta;
            s3 -= delta;
        }
        else
        {
            age += dt;
        }
        const double a = 1.0 - std::exp (-dt / 0.06);
        s1 += a * (x - cible - s1);
        s2 += a * (s1 - s2);
        s3 += a * (s2 - s3);
    }
    const double m = s3; // slow deviation from the note
    const double f = x - cible - m; // fast deviation (vibrato, jitter)

    // Retune time constant, seconds.
    const double humanize = std::clamp (static_cast<double> (r.humanize), 0.0, 100.0);
    const double tau = humanize * 0.01 * std::clamp ((age - 0.12) * 4.0, 0.0, 1.0) * 0.8
                       + std::max (static_cast<double> (r.vitesse), 0.0) * 0.001 / 3.0;

    // Followers. With g = 1 the followers take the values exactly (same
    //    result as c += 1 * (v - c), without its rounding), so that the robot
    //    setting yields exactly noteCible + e.
    const double g = tau <= 1e-6 ? 1.0 : 1.0 - std::exp (-dt / tau);
    if (g >= 1.0)
    {
        c0 = m;
        c1 = f;
    }
    else
    {
        c0 += g * (m - c0);
        c1 += g * (f - c1);
    }

    // Vibrato: smooth (v < 0) or keep (v > 0) the fast deviation.
    const double v = std::clamp (static_cast<double> (r.vibrato), -100.0, 100.0) * 0.01;
    const double w = v < 0.0 ? (1.0 + v) * (f - c1) : v * c1 + (f - c1);

    // Produced pitch.
    return cible + (m - c0) + w + e + decalage;
}
