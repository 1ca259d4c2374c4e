#pragma once

#include "engine/Reglages.h"

// Correction law: target note and correction curve.
// Plain C++17, no JUCE; owned by the engine `Moteur`, called on the audio
// thread once per voiced grain. No allocation, no locking.

// Nearest allowed MIDI note to x for a 12-bit mask of pitch classes (bit 0 = C);
// on a tie the lower note wins. Returns -1 when the mask is empty. Bits above
// the twelfth are ignored.
int noteProche (double x, unsigned masque);

// Law state and the law itself.
class Loi
{
public:
    // All zero, not tracking (called by Moteur::preparer).
    void reinitialiser();

    // Pitch to produce (MIDI, fractional) for the sung pitch x (MIDI) measured
    // at the grain's source mark, dt seconds after the previous grain.
    // Updates the law state. The caller clamps the result to 16..108.
    // The notes are those of the grid tuned to r.diapason: the law runs on pitches measured
    // from that grid, and its results and views are MIDI numbers again.
    double hauteurVisee (double x, double dt, const Reglages& r);

    // Tracking flag: a note is being followed.
    bool suit() const { return suivi; }
    // Clears the tracking flag (unvoiced grain): the next voiced
    // grain starts a new note.
    void arreterSuivi() { suivi = false; }

    // The allowed note being headed for (an integer on the tuned grid).
    double noteCible() const { return cible + decalage; }
    // The sung pitch after fold-back, hold and median (published as the
    // grain's detected pitch).
    double derniereHauteur() const { return derniere + decalage; }

    // Read-only views of the rest of the state (diagnostics and tests).
    double hauteurDecision() const { return decision + decalage; }
    double tempsSaut() const { return saut; }
    double tempsAberrant() const { return aberrant; }
    double ecartLent() const { return s3; }
    double ageNote() const { return age; }
    int tailleHistorique() const { return nbHisto; }

private:
    bool suivi = false; // tracking flag
    double cible = 0.0; // noteCible
    double decision = 0.0; // decision pitch (12 ms smoothing)
    double histo[3] = { 0.0, 0.0, 0.0 }; // median history, oldest first
    int nbHisto = 0; // its count
    double derniere = 0.0; // last pitch
    double saut = 0.0; // jump time, s (suspected octave error)
    double aberrant = 0.0; // outlier time, s
    double s1 = 0.0, s2 = 0.0, s3 = 0.0; // slow deviation cascade (60 ms each)
    double c0 = 0.0, c1 = 0.0; // retune followers (slow, fast)
    double age = 0.0; // note age, s
    double decalage = 0.0; // semitones from the 440 Hz grid to the tuned one
};
