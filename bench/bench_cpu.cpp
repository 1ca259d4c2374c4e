// What Lirao costs. Instructions per sample counted by callgrind (deterministic, whatever the
// machine is doing) for the engine alone, the whole processor (processBlock with the history
// and the measurement sums) and lirao-render on a long file minus a short one; CPU real-time
// factors of the processor against a plain copy loop measured in the same run (this machine's
// speed drifts by tens of percent, so only the ratio to the copy loop means much); and the
// worst single block at 32-sample buffers on a voice jumping across the range.
//
//   lirao-bench-cpu [SECONDS]   the tables (instruction counts need valgrind on the PATH)
//   lirao-bench-cpu --pire-bloc the worst-block table alone
//   lirao-bench-cpu --cible moteur|processeur FS CHANNELS defaut|robot|formant SECONDS
//                               one measured render, run under callgrind by the table
#include "engine/Detecteur.h"
#include "engine/Moteur.h"
#include "plugin/ZovozizoDidurevod.h"
#include "voix/Voix.h"
#include "voix/Wav.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
double cpuSecondes()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// The synthesised melody, looped: notes, glides, consonants, breaths and silence keep every
// path of the engine busy in realistic proportions.
std::vector<float> melodie (double fs, int n)
{
    const auto voix = voix::prereglage ("melodie", fs, 1);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = voix.echantillons[(size_t) i % voix.echantillons.size()];
    return x;
}

// Settings: "defaut", "robot" (0 ms retune) or "formant" (formants +3 semitones: every voiced
// grain reads at another rate, the interpolation's per-tap path).
struct Cas
{
    double fs;
    int canaux;
    std::string reglage;
};

constexpr int tailleBloc = 512;

// One render of `secondes` of the melody; `pendant` brackets the measured part.
template<typename Debut, typename Fin>
void rendreMoteur (const Cas& c, double secondes, Debut debut, Fin fin)
{
    const int n = (int) (c.fs * secondes);
    const auto source = melodie (c.fs, n);
    Moteur m;
    m.preparer (c.fs, c.canaux);
    Reglages r;
    if (c.reglage == "robot")
        r.vitesse = 0.0f;
    if (c.reglage == "formant")
        r.formant = 3.0f;
    std::vector<float> gauche (tailleBloc), droite (tailleBloc);
    std::vector<float> e (tailleBloc), s (tailleBloc), no (tailleBloc);
    float* canaux[2] = { gauche.data(), droite.data() };
    const SortiesMoteur sorties { e.data(), s.data(), no.data() };
    debut();
    for (int k = 0; k + tailleBloc <= n; k += tailleBloc)
    {
        std::copy (source.begin() + k, source.begin() + k + tailleBloc, gauche.begin());
        std::copy (source.begin() + k, source.begin() + k + tailleBloc, droite.begin());
        m.traiter (canaux, c.canaux, tailleBloc, r, sorties);
    }
    fin();
}

// The processor as a host sets it up: one input and one output bus of `canaux` channels.
void preparer (ZovozizoDidurevod& p, double fs, int canaux, int bloc)
{
    juce::AudioProcessor::BusesLayout d;
    const auto ensemble = canaux == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    d.inputBuses.add (ensemble);
    d.outputBuses.add (ensemble);
    p.setBusesLayout (d);
    p.prepareToPlay (fs, bloc);
}

template<typename Debut, typename Fin>
void rendreProcesseur (const Cas& c, double secondes, Debut debut, Fin fin)
{
    const int n = (int) (c.fs * secondes);
    const auto source = melodie (c.fs, n);
    ZovozizoDidurevod p;
    preparer (p, c.fs, c.canaux, tailleBloc);
    if (c.reglage == "robot")
        p.etatParametres().getRawParameterValue ("vitesse")->store (0.0f);
    if (c.reglage == "formant")
        p.etatParametres().getRawParameterValue ("formant")->store (3.0f);
    juce::AudioBuffer<float> tampon (c.canaux, tailleBloc);
    juce::MidiBuffer midi;
    debut();
    for (int k = 0; k + tailleBloc <= n; k += tailleBloc)
    {
        for (int ch = 0; ch < c.canaux; ++ch)
            tampon.copyFrom (ch, 0, source.data() + k, tailleBloc);
        p.processBlock (tampon, midi);
    }
    fin();
}

// The copy loop: the same block copies with a trivial gain instead of the processor.
double facteurCopie (const Cas& c, double secondes)
{
    const int n = (int) (c.fs * secondes);
    const auto source = melodie (c.fs, n);
    juce::AudioBuffer<float> tampon (c.canaux, tailleBloc);
    volatile float puits = 0;
    const double t0 = cpuSecondes();
    for (int k = 0; k + tailleBloc <= n; k += tailleBloc)
    {
        for (int ch = 0; ch < c.canaux; ++ch)
        {
            tampon.copyFrom (ch, 0, source.data() + k, tailleBloc);
            auto* x = tampon.getWritePointer (ch);
            for (int i = 0; i < tailleBloc; ++i)
                x[i] *= 0.5f;
        }
        puits = puits + tampon.getSample (0, 0);
    }
    return secondes / std::max (cpuSecondes() - t0, 1e-9);
}

double facteurProcesseur (const Cas& c, double secondes)
{
    double t0 = 0, t1 = 0;
    rendreProcesseur (
        c, secondes, [&] { t0 = cpuSecondes(); }, [&] { t1 = cpuSecondes(); });
    return secondes / std::max (t1 - t0, 1e-9);
}

// The child side: one render with callgrind's instrumentation on only around the processing.
int cible (int argc, char** argv)
{
    if (argc < 7)
        return 2;
    const std::string mode = argv[2];
    const Cas c { std::atof (argv[3]), std::atoi (argv[4]), argv[5] };
    const double secondes = std::atof (argv[6]);
    auto debut = [] {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_START_INSTRUMENTATION;
    };
    auto fin = [] { CALLGRIND_STOP_INSTRUMENTATION; };
    if (mode == "moteur")
        rendreMoteur (c, secondes, debut, fin);
    else
    {
        juce::ScopedJuceInitialiser_GUI juce;
        rendreProcesseur (c, secondes, debut, fin);
    }
    return 0;
}

// A voice that jumps across the whole range (73 Hz to 880 Hz and back), where the marks' period
// correlation is longest and starts again after each jump.
std::vector<float> voixSautante (double fs)
{
    voix::Partition p;
    p.timbre = voix::Timbre::homme;
    const double notes[] = { 38, 81, 40, 76, 38, 69, 50, 81, 38, 45 };
    double t = 0.1;
    for (const double m : notes)
    {
        voix::Note n;
        n.debut = t;
        n.duree = 0.45;
        n.midi = m;
        p.notes.push_back (n);
        t += 0.5;
    }
    return voix::synthetiser (p, fs, 7).echantillons;
}

// The longest single processBlock call of the whole processor at 32-sample blocks, in
// microseconds of thread CPU time: the smallest of three renders' maxima, so that one
// preemption of this machine does not count as the plug-in's.
double pireBloc (double fs, const std::vector<float>& source)
{
    constexpr int bloc = 32;
    double meilleur = 1e30;
    for (int essai = 0; essai < 3; ++essai)
    {
        ZovozizoDidurevod p;
        preparer (p, fs, 1, bloc);
        juce::AudioBuffer<float> tampon (1, bloc);
        juce::MidiBuffer midi;
        double pire = 0.0;
        for (size_t k = 0; k + bloc <= source.size(); k += bloc)
        {
            tampon.copyFrom (0, 0, source.data() + k, bloc);
            const double t0 = cpuSecondes();
            p.processBlock (tampon, midi);
            pire = std::max (pire, cpuSecondes() - t0);
        }
        meilleur = std::min (meilleur, pire);
    }
    return meilleur * 1e6;
}

void tablePireBloc()
{
    std::printf ("\nWorst block: the longest processBlock call, 32-sample blocks, mono, a voice jumping between\n"
                 "73 Hz and 880 Hz (thread CPU time, least of three renders' maxima)\n\n%-7s %14s %14s %8s\n",
                 "rate", "worst us", "block us", "share");
    for (const double fs : { 44100.0, 96000.0, 192000.0 })
    {
        const double pire = pireBloc (fs, voixSautante (fs));
        const double duree = 32.0 / fs * 1e6;
        std::printf ("%-7.0f %14.1f %14.1f %7.0f%%\n", fs, pire, duree, 100.0 * pire / duree);
        std::fflush (stdout);
    }
}

std::string executable()
{
    char chemin[4096] = {};
    const auto n = readlink ("/proc/self/exe", chemin, sizeof (chemin) - 1);
    return n > 0 ? std::string (chemin, (size_t) n) : std::string();
}

bool valgrindPresent()
{
    return std::system ("valgrind --version >/dev/null 2>&1") == 0;
}

// Instructions counted by callgrind for a command; -1 when it could not run. `filPrincipal`
// counts the main thread only: lirao-render's background threads (the session link's scan, the
// hosted module's message polling) cost per second of wall time, not per sample, and callgrind
// stretches wall time fifty-fold.
double instructions (const std::string& commande, const std::string& dossier, bool depuisLeDebut, bool filPrincipal)
{
    const auto sortie = dossier + "/callgrind.out";
    const auto lu = filPrincipal ? sortie + "-01" : sortie;
    std::remove (lu.c_str());
    const auto ligne = "valgrind --tool=callgrind --callgrind-out-file=" + sortie
                       + (depuisLeDebut ? "" : " --instr-atstart=no")
                       + (filPrincipal ? " --separate-threads=yes" : "") + " " + commande + " >/dev/null 2>&1";
    if (std::system (ligne.c_str()) != 0)
        return -1.0;
    std::ifstream f (lu);
    std::string l;
    double total = -1.0;
    while (std::getline (f, l))
        if (l.rfind ("summary:", 0) == 0 || l.rfind ("totals:", 0) == 0)
            total = std::atof (l.c_str() + l.find (':') + 1);
    return total;
}

double parEchantillon (const std::string& moi, const char* mode, const Cas& c, double secondes,
                       const std::string& dossier)
{
    char commande[512];
    std::snprintf (commande, sizeof (commande), "%s --cible %s %.0f %d %s %g", moi.c_str(), mode, c.fs, c.canaux,
                   c.reglage.c_str(), secondes);
    const double total = instructions (commande, dossier, false, false);
    const double n = std::floor (c.fs * secondes / tailleBloc) * tailleBloc;
    return total < 0 ? -1.0 : total / n;
}

// lirao-render on a long file minus a short one: start-up, module loading and shut-down cancel.
double parEchantillonRendu (const std::string& dossier, double longues, double courtes)
{
    const double fs = 44100;
    double totaux[2] = {};
    const double durees[2] = { longues, courtes };
    for (int k = 0; k < 2; ++k)
    {
        voix::Son son;
        son.fs = fs;
        son.canaux.push_back (melodie (fs, (int) (fs * durees[k])));
        const auto entree = dossier + "/entree.wav";
        if (! voix::ecrireWav (entree, son, voix::FormatWav::flottant32))
            return -1.0;
        totaux[k] = instructions (std::string (LIRAO_RENDER) + " " + entree + " " + dossier + "/sortie.wav", dossier, true,
                                  true);
        if (totaux[k] < 0)
            return -1.0;
    }
    return (totaux[0] - totaux[1]) / (fs * (longues - courtes));
}

std::string texte (double v, int decimales)
{
    if (v < 0)
        return "-";
    char t[64];
    std::snprintf (t, sizeof (t), "%.*f", decimales, v);
    return t;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::strcmp (argv[1], "--cible") == 0)
        return cible (argc, argv);
    if (argc > 1 && std::strcmp (argv[1], "--pire-bloc") == 0)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        tablePireBloc();
        return 0;
    }

    const double secondes = argc > 1 ? std::atof (argv[1]) : 20.0;
    const double secondesCallgrind = 8.0;
    const auto moi = executable();
    const bool callgrind = valgrindPresent();
    char modele[] = "/tmp/lirao-bench-XXXXXX";
    const std::string dossier = mkdtemp (modele) != nullptr ? modele : "/tmp";

    juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("Lirao: instructions per sample (callgrind, %.0f s of the melody, 512-sample blocks) and CPU\n"
                 "real-time factors (%.0f s per case, this run; x RT = seconds of audio per CPU second)\n",
                 secondesCallgrind, secondes);
    if (! callgrind)
        std::printf ("(valgrind not found: no instruction counts)\n");
    std::printf ("\n%-7s %-3s %-8s %12s %12s %14s %14s %8s\n", "rate", "ch", "setting", "engine Ir/s", "process Ir/s",
                 "process x RT", "copy loop x RT", "ratio");
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const int canaux : { 1, 2 })
            for (const char* reglage : { "defaut", "robot", "formant" })
            {
                if (std::strcmp (reglage, "defaut") != 0 && ! (fs == 44100.0 && canaux == 1))
                    continue;
                const Cas c { fs, canaux, reglage };
                const double moteur = callgrind ? parEchantillon (moi, "moteur", c, secondesCallgrind, dossier) : -1.0;
                const double processeur = callgrind ? parEchantillon (moi, "processeur", c, secondesCallgrind, dossier) : -1.0;
                const double rt = facteurProcesseur (c, secondes);
                const double copie = facteurCopie (c, secondes);
                std::printf ("%-7.0f %-3d %-8s %12s %12s %14.0f %14.0f %8.4f\n", fs, canaux,
                             std::strcmp (reglage, "defaut") == 0 ? "default" : reglage,
                             texte (moteur, 1).c_str(), texte (processeur, 1).c_str(), rt, copie, rt / copie);
                std::fflush (stdout);
            }

    tablePireBloc();

    if (callgrind)
    {
        const double rendu = parEchantillonRendu (dossier, 30.0, 5.0);
        std::printf ("\nlirao-render, 44.1 kHz mono float WAV, default settings, main thread: (Ir of 30 s - Ir of 5 s) / "
                     "samples = %s instructions per sample\n",
                     texte (rendu, 1).c_str());
    }
    std::string nettoyage = "rm -rf " + dossier;
    if (dossier != "/tmp")
        std::system (nettoyage.c_str());
    return 0;
}
