/*
 * Turns mono samples into a pitch track, then into figures on how far the singing lies from the
 * allowed notes. Suivi feeds the detector sample by sample and keeps one frame per analysis;
 * mesurer reduces a track to a voiced share and two percentiles, and correctionMoyenne compares
 * two tracks frame by frame. ligne and json only format those results. A height of 0 means
 * unvoiced throughout, and such frames are left out of the distances.
 */
#include "rapport/Rapport.h"

#include "engine/Detecteur.h"
#include "engine/Hauteur.h"
#include "engine/Loi.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rapport
{
Suivi::Suivi (double frequence)
    : fs (frequence)
{
    detecteur.preparer (frequence);
}

void Suivi::pousser (const float* mono, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        // NaN and infinite samples become silence before they reach the detector, yet still count,
        // so later times don't shift.
        const float x = std::isfinite (mono[i]) ? mono[i] : 0.0f;
        ++compte;
        if (! detecteur.pousser (x))
            continue;
        Trame t;
        t.temps = (double) compte / fs;
        // An unvoiced frame is stored too, with height 0, so that two tracks of the same timing
        // stay aligned by index.
        if (detecteur.estVoise() && detecteur.periode() > 0.0)
            t.hauteur = (float) midiDepuisHz (fs / detecteur.periode());
        resultat.push_back (t);
    }
}

std::vector<Trame> suivreHauteur (const std::vector<float>& mono, double frequence)
{
    Suivi s (frequence);
    s.pousser (mono.data(), mono.size());
    return s.trames();
}

namespace
{
// Interpolates between the two nearest ranks; `v` is a copy because it gets sorted. For 10, 20, 40
// and q = 0.95 the position is 1.9, giving 20 + 20 * 0.9 = 38. An empty list gives 0.
double centile (std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const double pos = q * (double) (v.size() - 1);
    const auto i = (size_t) pos;
    const double f = pos - (double) i;
    return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * f : v[i];
}
} // namespace

Mesures mesurer (const std::vector<Trame>& trames, unsigned masque, double diapason)
{
    return mesurer (
        trames, [masque] (double) { return masque; }, diapason);
}

Mesures mesurer (const std::vector<Trame>& trames, const std::function<unsigned (double)>& masqueA, double diapason)
{
    const double decalage = decalageDiapason (diapason);
    Mesures m;
    m.trames = (int) trames.size();
    std::vector<double> distances;
    for (const auto& t : trames)
    {
        if (t.hauteur <= 0.0f)
            continue;
        // Bits above the twelve pitch classes are dropped first, so a mask with only those set
        // also counts as empty.
        const unsigned masque = masqueA (t.temps) & 0xFFF;
        // Moves the height onto the grid tuned to `diapason`, where allowed notes are whole
        // numbers.
        const double x = t.hauteur - decalage;
        distances.push_back (100.0 * std::abs (x - noteProche (x, masque != 0 ? masque : 0xFFF)));
    }
    m.partVoisee = trames.empty() ? 0.0 : (double) distances.size() / (double) trames.size();
    m.medianeCents = centile (distances, 0.5);
    m.p95Cents = centile (distances, 0.95);
    return m;
}

double correctionMoyenne (const std::vector<Trame>& entree, const std::vector<Trame>& sortie)
{
    double somme = 0.0;
    int n = 0;
    // Pairs frames by index and stops at the shorter track. A move from 60.0 to 60.5 counts as 50
    // cents, and one down by as much counts the same.
    for (size_t i = 0; i < std::min (entree.size(), sortie.size()); ++i)
        if (entree[i].hauteur > 0.0f && sortie[i].hauteur > 0.0f)
        {
            somme += 100.0 * std::abs (sortie[i].hauteur - entree[i].hauteur);
            ++n;
        }
    return n > 0 ? somme / n : 0.0;
}

std::string ligne (const char* nom, const Mesures& m)
{
    char texte[256];
    std::snprintf (texte, sizeof texte, "%-7s voiced %5.1f %%, distance to the nearest allowed note: median %5.1f cents, 95th percentile %5.1f cents",
                   nom, 100.0 * m.partVoisee, m.medianeCents, m.p95Cents);
    return texte;
}

std::string json (const Mesures& entree, const Mesures& sortie, double correction, double manquantes, double diapason)
{
    auto objet = [] (const Mesures& m) {
        char texte[256];
        std::snprintf (texte, sizeof texte, "{\"voiced\": %.4f, \"median_cents\": %.2f, \"p95_cents\": %.2f}",
                       m.partVoisee, m.medianeCents, m.p95Cents);
        return std::string (texte);
    };
    // Starts with the bare correction value: its key is written in the return below, so the two
    // must change together.
    char fin[128];
    std::snprintf (fin, sizeof fin, "%.2f, \"input_missing_seconds\": %.3f, \"tuning_hz\": %.1f", correction, manquantes,
                   diapason);
    return "{\"input\": " + objet (entree) + ", \"output\": " + objet (sortie) + ", \"mean_correction_cents\": " + fin + "}";
}
} // namespace rapport
