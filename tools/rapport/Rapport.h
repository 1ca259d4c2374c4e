#pragma once

#include "engine/Detecteur.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a render did to the pitch, measured with the project's own detector: how much of the
// signal is sung, how far the sung notes lie from the allowed ones, how much was corrected.
namespace rapport
{
struct Trame
{
    double temps = 0.0; // seconds, end of the analysed window
    float hauteur = 0.0f; // MIDI note number, 0 when unvoiced
};

// One frame per detector analysis (every 2 ms).
std::vector<Trame> suivreHauteur (const std::vector<float>& mono, double frequence);

// The same, fed piece by piece as a streamed render goes.
class Suivi
{
public:
    explicit Suivi (double frequence);
    void pousser (const float* mono, size_t n);
    const std::vector<Trame>& trames() const noexcept { return resultat; }

private:
    Detecteur detecteur;
    double fs;
    int64_t compte = 0;
    std::vector<Trame> resultat;
};

struct Mesures
{
    double partVoisee = 0.0; // share of frames with a pitch, 0..1
    double medianeCents = 0.0; // distance to the nearest allowed note, voiced frames
    double p95Cents = 0.0;
    int trames = 0;
};

// `masque`: allowed pitch classes, bit 0 = C (an empty mask counts every note as allowed), on
// the grid tuned to A4 = `diapason` Hz.
Mesures mesurer (const std::vector<Trame>& trames, unsigned masque, double diapason = 440.0);
// The same with allowed notes that change over time: the mask at a frame's time.
Mesures mesurer (const std::vector<Trame>& trames, const std::function<unsigned (double)>& masqueA,
                 double diapason = 440.0);

// Mean |output - input| in cents over the frames voiced in both (same timing).
double correctionMoyenne (const std::vector<Trame>& entree, const std::vector<Trame>& sortie);

std::string ligne (const char* nom, const Mesures& m);
// `manquantes`: seconds the input's header announced but the file did not hold; `diapason`: the
// A4 the distances were measured against.
std::string json (const Mesures& entree, const Mesures& sortie, double correction, double manquantes = 0.0,
                  double diapason = 440.0);
} // namespace rapport
