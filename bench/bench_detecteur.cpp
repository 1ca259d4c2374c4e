// Accuracy and cost of the pitch detector: every synthesiser preset at 44.1, 48 and 96 kHz
// against the synthesiser's exact pitch, the real recordings (no truth: plausibility only),
// and real-time factors of the detector alone and of the whole engine. Prints figures only.
#include "engine/Detecteur.h"
#include "engine/Hauteur.h"
#include "engine/Moteur.h"
#include "engine/Reglages.h"
#include "voix/Voix.h"
#include "voix/Wav.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

double cpuSecondes()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

// Linear interpolation between order statistics; NaN when empty.
double centile (std::vector<double> v, double q)
{
    if (v.empty())
        return std::nan ("");
    std::sort (v.begin(), v.end());
    const double pos = q * double (v.size() - 1);
    const size_t i = size_t (std::floor (pos));
    const double f = pos - double (i);
    return i + 1 < v.size() ? v[i] + f * (v[i + 1] - v[i]) : v[i];
}

// Group delay, in samples, of the detector's anti-alias cascade (fourth-order Butterworth
// built as two bilinear biquads) at frequency f. The decimated analysis window lags the raw
// samples by this much, so its truth window is shifted back by it.
double retardGroupe (double fs, double fc, double f)
{
    const double K = std::tan (kPi * fc / fs);
    const double Qs[2] = { 0.5411961, 1.30656296 };
    auto phase = [&] (double w) {
        const std::complex<double> z1 = std::polar (1.0, -w);
        std::complex<double> h = 1.0;
        for (double Q : Qs)
        {
            const double norm = 1.0 + K / Q + K * K;
            const double b0 = K * K / norm, b1 = 2.0 * K * K / norm;
            const double a1 = 2.0 * (K * K - 1.0) / norm, a2 = (1.0 - K / Q + K * K) / norm;
            h *= (b0 + b1 * z1 + b0 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
        }
        return std::arg (h);
    };
    const double w = 2.0 * kPi * f / fs, dw = 1e-5;
    return -(phase (w + dw) - phase (w - dw)) / (2.0 * dw);
}

double centsEntre (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

// ------------------------------------------------------------------------------------------
// Synthetic presets against the truth

struct Ligne
{
    std::string nom;
    double fs = 0;
    long nbVoises = 0, nbTrouves = 0; // truly voiced frames past the first 30 ms, found voiced
    long nbSilences = 0, nbFaux = 0; // frames with nothing sung, called voiced
    long nbHauteurs = 0, nbGrossieres = 0, nbOctaves = 0;
    double mediane = std::nan (""), p95 = std::nan ("");
};

Ligne evaluer (const std::string& nom, double fs)
{
    Ligne l;
    l.nom = nom;
    l.fs = fs;
    const voix::Rendu r = voix::prereglage (nom, fs, 1);

    Detecteur d;
    d.preparer (fs);
    const int D = d.decimation();
    const int trame = d.fenetre() + d.retardMax(); // decimated samples in one analysis frame
    const double retard = retardGroupe (fs, d.coupure(), 200.0);
    const int tailleBrut = d.tailleAnneauBrut();

    std::vector<double> erreurs;
    const size_t total = r.echantillons.size();
    for (size_t k = 0; k < total; ++k)
    {
        if (! d.pousser (r.echantillons[k]))
            continue;
        const double nouveau = double (k); // newest raw sample of this analysis

        // Voicing is decided on the decimated frame (newest sample k, delayed by the filter).
        // A frame counts as truly voiced when the 30 ms ending at its newest filtered sample are
        // sustained voice: this is the "past the first 30 ms of the stretch" rule, and it covers
        // the whole frame ((W + maxLag) x D is about 29 ms at every rate tried).
        const double finTrame = nouveau - retard;
        const voix::PointHauteur recent = r.veriteFenetre ((finTrame - 0.030 * fs) / fs, finTrame / fs);
        // Truly unvoiced: nothing sung anywhere in the frame the detector looked at.
        const double debutTrame = finTrame - double ((trame - 1) * D);
        const voix::PointHauteur cadre = r.veriteFenetre (debutTrame / fs, finTrame / fs);

        if (recent.voise)
        {
            ++l.nbVoises;
            if (d.estVoise())
                ++l.nbTrouves;
        }
        if (cadre.f0 <= 0.0)
        {
            ++l.nbSilences;
            if (d.estVoise())
                ++l.nbFaux;
        }

        if (! d.estVoise())
            continue;
        // The reported period comes from the refinement at full rate: square differences of the
        // newest N raw samples against themselves about one coarse period earlier (no filter
        // delay). So the truth is the log-mean f0 over those N + P samples, and the frame is
        // compared only if that span is sustained voice. N mirrors the detector's own rule.
        // The truth is the glottal f0; the synthesiser's formant filters delay the sound by their
        // group delay (about 1 to 3 ms near a formant). That delay is left uncompensated.
        const double P = d.periodeGrossiere();
        const int N = std::min (std::max (tailleBrut - 2 * D - int (std::ceil (P)) - 8, 64),
                                std::max (int (std::lround (std::max (0.005 * fs, 2.0 * P))), 64));
        const voix::PointHauteur affine = r.veriteFenetre ((nouveau - N + 1 - P) / fs, nouveau / fs);
        if (! affine.voise || affine.f0 <= 0.0 || d.periode() <= 0.0)
            continue;
        const double e = std::fabs (centsEntre (fs / d.periode(), affine.f0));
        erreurs.push_back (e);
        if (e > 50.0)
            ++l.nbGrossieres;
        if (e > 600.0)
            ++l.nbOctaves;
    }
    l.nbHauteurs = long (erreurs.size());
    l.mediane = centile (erreurs, 0.5);
    l.p95 = centile (erreurs, 0.95);
    return l;
}

double partPourCent (long a, long b) { return b > 0 ? 100.0 * double (a) / double (b) : std::nan (""); }

void imprimerPourCent (double v)
{
    if (std::isnan (v))
        std::printf (" %8s", "-");
    else
        std::printf (" %8.2f", v);
}

// ------------------------------------------------------------------------------------------
// Real recordings: no truth, so voicing share, pitch spread and implausible jumps.

void enregistrements()
{
    const std::string dossier = voix::dossierEnregistrements();
    std::printf ("\nReal recordings (%s)\n", dossier.empty() ? "not found" : dossier.c_str());
    if (dossier.empty())
        return;

    std::vector<std::string> fichiers;
    for (const auto& e : std::filesystem::directory_iterator (dossier))
        if (e.is_regular_file() && e.path().extension() == ".wav")
            fichiers.push_back (e.path().string());
    std::sort (fichiers.begin(), fichiers.end());

    std::printf ("Times are those of the analysis (newest sample of its window).\n");
    std::printf ("%-20s %6s %6s %7s | %7s %7s %7s | %6s %6s %6s | %6s\n", "file", "fs", "dur s", "voiced%",
                 "p5 Hz", "p50 Hz", "p95 Hz", "p5 M", "p50 M", "p95 M", "jumps");
    struct Saut
    {
        double t, avant, apres;
    };
    std::vector<std::pair<std::string, std::vector<Saut>>> sautsParFichier;

    for (const auto& chemin : fichiers)
    {
        voix::Son son;
        std::string erreur;
        const std::string nom = std::filesystem::path (chemin).filename().string();
        if (! voix::lireWav (chemin, son, &erreur) || son.longueur() == 0)
        {
            std::printf ("%-20s unreadable: %s\n", nom.c_str(), erreur.c_str());
            continue;
        }
        // Mono sum, as the engine feeds its detector.
        std::vector<float> mono (son.longueur(), 0.0f);
        for (const auto& canal : son.canaux)
            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] += canal[i] / float (son.canaux.size());

        Detecteur d;
        d.preparer (son.fs);
        long nbAnalyses = 0, nbVoisees = 0;
        std::vector<double> hz, midi;
        std::vector<Saut> sauts;
        double precedente = 0.0;
        for (size_t k = 0; k < mono.size(); ++k)
        {
            if (! d.pousser (std::isfinite (mono[k]) ? mono[k] : 0.0f))
                continue;
            ++nbAnalyses;
            if (! d.estVoise() || d.periode() <= 0.0)
            {
                precedente = 0.0;
                continue;
            }
            ++nbVoisees;
            const double f = son.fs / d.periode();
            hz.push_back (f);
            midi.push_back (midiDepuisHz (f));
            // A jump inside one voiced run: the previous analysis was voiced too.
            if (d.serieVoisee() > 1 && precedente > 0.0 && std::fabs (centsEntre (f, precedente)) > 1000.0)
                sauts.push_back ({ double (k) / son.fs, precedente, f });
            precedente = f;
        }
        std::printf ("%-20s %6.0f %6.2f %7.1f | %7.1f %7.1f %7.1f | %6.1f %6.1f %6.1f | %6zu\n", nom.c_str(),
                     son.fs, double (mono.size()) / son.fs, partPourCent (nbVoisees, nbAnalyses),
                     centile (hz, 0.05), centile (hz, 0.5), centile (hz, 0.95), centile (midi, 0.05),
                     centile (midi, 0.5), centile (midi, 0.95), sauts.size());
        sautsParFichier.emplace_back (nom, sauts);
    }
    for (const auto& [nom, sauts] : sautsParFichier)
    {
        if (sauts.empty())
            continue;
        std::printf ("  jumps > 1000 c in a voiced run, %s (first %d of %zu):", nom.c_str(),
                     int (std::min<size_t> (5, sauts.size())), sauts.size());
        for (size_t i = 0; i < sauts.size() && i < 5; ++i)
            std::printf ("%s %.3f s %.1f->%.1f Hz (%+.0f c)", i ? "," : "", sauts[i].t, sauts[i].avant,
                         sauts[i].apres, centsEntre (sauts[i].apres, sauts[i].avant));
        std::printf ("\n");
    }
}

// ------------------------------------------------------------------------------------------
// CPU cost at 48 kHz on the melody preset.

void mesurerCout()
{
    const double fs = 48000.0;
    const int bloc = 512;
    const voix::Rendu r = voix::prereglage ("melodie", fs, 1);
    const std::vector<float>& x = r.echantillons;
    const int n = int (x.size());
    const double dureeAudio = double (n) / fs;
    std::vector<float> tampon (bloc);
    volatile float puits = 0.0f; // keeps the loops from being optimised away

    // Repeats so that each measurement lasts long enough to be read on the thread clock.
    const int passesDetecteur = 8, passesMoteur = 5, passesCopie = 200;

    Detecteur d;
    double t0 = cpuSecondes();
    long analyses = 0;
    for (int p = 0; p < passesDetecteur; ++p)
    {
        d.preparer (fs);
        for (int i = 0; i < n; ++i)
            analyses += d.pousser (x[size_t (i)]) ? 1 : 0;
    }
    const double tDetecteur = cpuSecondes() - t0;
    puits = puits + float (analyses);

    Moteur m;
    const Reglages reglages;
    const SortiesMoteur sorties;
    float* canaux[1] = { tampon.data() };
    t0 = cpuSecondes();
    for (int p = 0; p < passesMoteur; ++p)
    {
        m.preparer (fs, 1);
        for (int debut = 0; debut < n; debut += bloc)
        {
            const int nb = std::min (bloc, n - debut);
            std::copy (x.begin() + debut, x.begin() + debut + nb, tampon.begin());
            m.traiter (canaux, 1, nb, reglages, sorties);
            puits = puits + tampon[0];
        }
    }
    const double tMoteur = cpuSecondes() - t0;

    // Baseline: the same chunk copies with a trivial gain instead of the engine.
    t0 = cpuSecondes();
    for (int p = 0; p < passesCopie; ++p)
        for (int debut = 0; debut < n; debut += bloc)
        {
            const int nb = std::min (bloc, n - debut);
            std::copy (x.begin() + debut, x.begin() + debut + nb, tampon.begin());
            for (int i = 0; i < nb; ++i)
                tampon[size_t (i)] *= 0.5f;
            puits = puits + tampon[0];
        }
    const double tCopie = cpuSecondes() - t0;

    std::printf ("\nCPU at 48 kHz, preset \"melodie\" (%.2f s of audio), real-time factor = audio s / thread CPU s\n",
                 dureeAudio);
    auto ligne = [&] (const char* quoi, int passes, double t) {
        std::printf ("  %-34s %3d passes %8.3f CPU s   x %10.1f real time\n", quoi, passes, t,
                     t > 0 ? passes * dureeAudio / t : std::nan (""));
    };
    ligne ("detector alone (Detecteur)", passesDetecteur, tDetecteur);
    ligne ("whole engine (Moteur, mono, 512)", passesMoteur, tMoteur);
    ligne ("baseline copy loop (512)", passesCopie, tCopie);
}
} // namespace

int main()
{
    const double frequences[3] = { 44100.0, 48000.0, 96000.0 };

    std::printf ("Pitch detector against the synthesiser's truth (seed 1)\n");
    for (double fs : frequences)
    {
        Detecteur d;
        d.preparer (fs);
        std::printf ("  %5.1f kHz: D %d, hop %d (%.3f ms), W = maxLag %d, frame %.1f ms, filter delay %.2f samples\n",
                     fs / 1000.0, d.decimation(), d.pas(), 1000.0 * d.decimation() * d.pas() / fs, d.fenetre(),
                     1000.0 * (d.fenetre() + d.retardMax()) * d.decimation() / fs,
                     retardGroupe (fs, d.coupure(), 200.0));
    }
    std::printf ("voiced: frames whose last 30 ms are sustained voice; found%% = called voiced.\n"
                 "silent: frames with nothing sung in the analysis frame; false%% = called voiced.\n"
                 "pitch: frames voiced in truth over the refinement span and called voiced; |error| in cents.\n\n");
    std::printf ("%-13s %5s | %7s %8s | %7s %8s | %7s %8s %8s %8s %8s\n", "preset", "kHz", "voiced", "found%",
                 "silent", "false%", "pitch", "med c", "p95 c", "gross%", ">600c%");

    std::vector<Ligne> lignes;
    const double debut = cpuSecondes();
    for (const auto& nom : voix::prereglages())
        for (double fs : frequences)
        {
            const Ligne l = evaluer (nom, fs);
            lignes.push_back (l);
            std::printf ("%-13s %5.1f | %7ld", l.nom.c_str(), l.fs / 1000.0, l.nbVoises);
            imprimerPourCent (partPourCent (l.nbTrouves, l.nbVoises));
            std::printf (" | %7ld", l.nbSilences);
            imprimerPourCent (partPourCent (l.nbFaux, l.nbSilences));
            std::printf (" | %7ld", l.nbHauteurs);
            imprimerPourCent (l.mediane);
            imprimerPourCent (l.p95);
            imprimerPourCent (partPourCent (l.nbGrossieres, l.nbHauteurs));
            imprimerPourCent (partPourCent (l.nbOctaves, l.nbHauteurs));
            std::printf ("\n");
            std::fflush (stdout);
        }
    std::printf ("(synthesis and analysis: %.1f CPU s)\n", cpuSecondes() - debut);

    enregistrements();
    mesurerCout();

    std::printf ("\nExpected for comparison: median error < 3 c, gross errors < 1 %% of voiced frames,\n"
                 "voiced frames found >= 97 %%, false voicing on \"bruit\" < 1 %%.\n");
    std::printf ("Rows that miss one of them:");
    int manques = 0;
    for (const auto& l : lignes)
    {
        std::string quoi;
        if (l.nbHauteurs > 0 && l.mediane >= 3.0)
            quoi += " median";
        if (l.nbHauteurs > 0 && partPourCent (l.nbGrossieres, l.nbHauteurs) >= 1.0)
            quoi += " gross";
        if (l.nbVoises > 0 && partPourCent (l.nbTrouves, l.nbVoises) < 97.0)
            quoi += " found";
        if (l.nom == "bruit" && l.nbSilences > 0 && partPourCent (l.nbFaux, l.nbSilences) >= 1.0)
            quoi += " false";
        if (! quoi.empty())
        {
            std::printf ("\n  %s %.1f kHz:%s", l.nom.c_str(), l.fs / 1000.0, quoi.c_str());
            ++manques;
        }
    }
    std::printf ("%s\n", manques ? "" : " none");
    return 0;
}
