// What Lirao costs. Instructions per sample counted by callgrind (deterministic, whatever the
// machine is doing) for the engine alone, the whole processor (processBlock with the history
// and the measurement sums) and lirao-render on a long file minus a short one; CPU real-time
// factors of the processor against a plain copy loop measured in the same run (this machine's
// speed drifts by tens of percent, so only the ratio to the copy loop means much); and the
// worst single block at 32-sample buffers on a voice jumping across the range. Then CPU time as
// a user pays it: the least of several interleaved rounds (noise only ever adds time, and a
// round runs every item in turn so drift hits them alike) for the processor, the copy loop and
// lirao-render as a child process; and perf's per-function shares of a render.
//
//   lirao-bench-cpu [SECONDS]   the tables (instruction counts need valgrind on the PATH)
//   lirao-bench-cpu --pire-bloc the worst-block table alone
//   lirao-bench-cpu --temps [ROUNDS [SECONDS]]
//                               the CPU time table alone (7 rounds, 120 s of audio by default)
//   lirao-bench-cpu --perf [rendu|processeur]
//                               the per-function table alone, of lirao-render or of the processor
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
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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
void rendreProcesseur (const Cas& c, const std::vector<float>& source, Debut debut, Fin fin)
{
    const int n = (int) source.size();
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

// The copy loop: the same block copies with a trivial gain instead of the processor; CPU seconds.
double cpuCopie (const Cas& c, const std::vector<float>& source)
{
    const int n = (int) source.size();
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
    return cpuSecondes() - t0;
}

// CPU seconds of the processBlock calls alone: a fresh processor each time, as a host loads it.
double cpuProcesseur (const Cas& c, const std::vector<float>& source)
{
    double t0 = 0, t1 = 0;
    rendreProcesseur (
        c, source, [&] { t0 = cpuSecondes(); }, [&] { t1 = cpuSecondes(); });
    return t1 - t0;
}

// Under `perf record --control`, sampling too covers only the processing: the order goes down
// one FIFO and perf's acknowledgement comes back up the other.
void commanderPerf (const char* ordre)
{
    const char* commande = std::getenv ("LIRAO_PERF_CTL");
    const char* reponse = std::getenv ("LIRAO_PERF_ACK");
    if (commande == nullptr || reponse == nullptr)
        return;
    std::ofstream (commande) << ordre << std::endl;
    std::ifstream r (reponse);
    std::string accuse;
    std::getline (r, accuse);
}

// The child side: one render with callgrind's instrumentation (or perf's sampling) on only
// around the processing.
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
        commanderPerf ("enable");
    };
    auto fin = [] {
        CALLGRIND_STOP_INSTRUMENTATION;
        commanderPerf ("disable");
    };
    if (mode == "moteur")
        rendreMoteur (c, secondes, debut, fin);
    else
    {
        juce::ScopedJuceInitialiser_GUI juce;
        rendreProcesseur (c, melodie (c.fs, (int) (c.fs * secondes)), debut, fin);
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
// microseconds of thread CPU time. Each block's time is the least over five renders (an
// interrupt or a preemption lands on one render's block, not on the same block of every
// render), and the worst block is the largest of those.
double pireBloc (double fs, const std::vector<float>& source)
{
    constexpr int bloc = 32;
    constexpr int rendus = 5;
    std::vector<double> moindres (source.size() / bloc, 1e30);
    for (int essai = 0; essai < rendus; ++essai)
    {
        ZovozizoDidurevod p;
        preparer (p, fs, 1, bloc);
        juce::AudioBuffer<float> tampon (1, bloc);
        juce::MidiBuffer midi;
        for (size_t k = 0; k + bloc <= source.size(); k += bloc)
        {
            tampon.copyFrom (0, 0, source.data() + k, bloc);
            const double t0 = cpuSecondes();
            p.processBlock (tampon, midi);
            moindres[k / bloc] = std::min (moindres[k / bloc], cpuSecondes() - t0);
        }
    }
    return *std::max_element (moindres.begin(), moindres.end()) * 1e6;
}

void tablePireBloc()
{
    std::printf ("\nWorst block: the longest processBlock call, 32-sample blocks, mono, a voice jumping between\n"
                 "73 Hz and 880 Hz (thread CPU time, each block the least of five renders)\n\n%-7s %14s %14s %8s\n",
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

// `secondes` of the melody at 44.1 kHz mono as a float WAV in `dossier`; its path, empty on failure.
std::string fichierMelodie (const std::string& dossier, const std::string& nom, double secondes)
{
    const double fs = 44100;
    const auto chemin = dossier + "/" + nom;
    return voix::ecrireWav (chemin, melodie (fs, (int) (fs * secondes)), fs, voix::FormatWav::flottant32)
               ? chemin
               : std::string();
}

// lirao-render on a long file minus a short one: start-up, module loading and shut-down cancel.
double parEchantillonRendu (const std::string& dossier, double longues, double courtes)
{
    const double fs = 44100;
    double totaux[2] = {};
    const double durees[2] = { longues, courtes };
    for (int k = 0; k < 2; ++k)
    {
        const auto entree = fichierMelodie (dossier, "entree.wav", durees[k]);
        if (entree.empty())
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

// A child process's CPU time, user and system, all its threads: what the user's machine pays for
// it. -1 when it cannot start or fails.
double cpuEnfant (std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int erreur = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (erreur != 0)
        return -1.0;
    int statut = 0;
    rusage r {};
    if (wait4 (pid, &statut, 0, &r) != pid || ! WIFEXITED (statut) || WEXITSTATUS (statut) != 0)
        return -1.0;
    auto secondes = [] (const timeval& t) { return (double) t.tv_sec + 1e-6 * (double) t.tv_usec; };
    return secondes (r.ru_utime) + secondes (r.ru_stime);
}

// CPU time per second of audio, the least of `tours` rounds. lirao-render's start-up is the
// least run of a one-second file, subtracted from the least run of the long one: a round's
// difference would let one slow start-up pass for a fast render.
void tableTemps (const std::string& dossier, int tours, double secondes)
{
    constexpr double secondesCourtes = 1.0;
    const auto longue = fichierMelodie (dossier, "longue.wav", secondes);
    const auto courte = fichierMelodie (dossier, "courte.wav", secondesCourtes);
    const auto sortie = dossier + "/sortie.wav";
    const auto rendu = [&] (const std::string& entree) {
        return [&, entree] { return cpuEnfant ({ LIRAO_RENDER, "--quiet", entree, sortie }); };
    };
    struct Element
    {
        const char* nom;
        std::function<double()> mesurer;
        double meilleur = 1e30;
        std::vector<double> tours; // each round's figure, in order
    };
    const Cas defaut { 44100, 1, "defaut" }, robot { 44100, 1, "robot" }, defaut48 { 48000, 1, "defaut" };
    const auto source = melodie (44100, (int) (44100 * secondes));
    const auto source48 = melodie (48000, (int) (48000 * secondes));
    std::vector<Element> elements {
        { "processor 44.1k default", [&] { return cpuProcesseur (defaut, source); } },
        { "processor 44.1k robot", [&] { return cpuProcesseur (robot, source); } },
        { "processor 48k default", [&] { return cpuProcesseur (defaut48, source48); } },
        { "copy loop 44.1k", [&] { return cpuCopie (defaut, source); } },
        { "lirao-render long", rendu (longue) },
        { "lirao-render short", rendu (courte) },
    };
    for (int t = 0; t < tours; ++t)
        for (auto& e : elements)
        {
            const double v = e.mesurer();
            e.meilleur = v < 0 || e.meilleur < 0 ? -1.0 : std::min (e.meilleur, v);
            e.tours.push_back (v);
        }

    std::printf ("\nCPU time per second of audio, the least of %d interleaved rounds: %.0f s of the melody, mono,\n"
                 "512-sample blocks; the processor's processBlock calls on this thread; lirao-render as a child\n"
                 "process (user + system, every thread) minus its run on a %.0f s file\n\n%-26s %12s %10s %12s %12s\n",
                 tours, secondes, secondesCourtes, "", "CPU ms per s", "x RT", "/ processor", "/ copy loop");
    const double processeur = elements[0].meilleur / secondes;
    const double copie = elements[3].meilleur / secondes;
    auto ligne = [&] (const char* nom, double parSeconde) {
        if (parSeconde <= 0)
        {
            std::printf ("%-26s %12s\n", nom, "failed");
            return;
        }
        std::printf ("%-26s %12.3f %10.0f %12.3f %12.0f\n", nom, 1e3 * parSeconde, 1.0 / parSeconde,
                     parSeconde / processeur, parSeconde / copie);
    };
    for (int k = 0; k < 4; ++k)
        ligne (elements[(size_t) k].nom, elements[(size_t) k].meilleur / secondes);
    const double longueCpu = elements[4].meilleur, courteCpu = elements[5].meilleur;
    const bool renduMesure = longueCpu > 0 && courteCpu > 0;
    ligne ("lirao-render 44.1k default",
           renduMesure ? (longueCpu - courteCpu) / (secondes - secondesCourtes) : -1.0);
    if (renduMesure)
    {
        std::printf ("(lirao-render's start-up, the %.0f s file's whole run: %.0f ms of CPU; the %.0f s file: %.0f ms)\n",
                     secondesCourtes, 1e3 * courteCpu, secondes, 1e3 * longueCpu);
        // The least of each line can come from different minutes of a machine whose speed
        // drifts; a round's render and processor run back to back, so their ratio drifts less.
        std::vector<double> rapports;
        for (size_t t = 0; t < elements[4].tours.size(); ++t)
            if (elements[4].tours[t] > 0 && elements[0].tours[t] > 0)
                rapports.push_back ((elements[4].tours[t] - courteCpu) / (secondes - secondesCourtes)
                                    / (elements[0].tours[t] / secondes));
        std::sort (rapports.begin(), rapports.end());
        if (! rapports.empty())
        {
            const auto quantile = [&] (double q) { return rapports[(size_t) std::lround (q * (double) (rapports.size() - 1))]; };
            std::printf ("lirao-render / processor, round by round: median %.3f (quartiles %.3f-%.3f, %zu rounds)\n",
                         quantile (0.5), quantile (0.25), quantile (0.75), rapports.size());
        }
    }
    std::fflush (stdout);
}

// The lines of a command's standard output.
std::vector<std::string> lignesDe (const std::string& commande)
{
    std::vector<std::string> lignes;
    if (FILE* f = popen (commande.c_str(), "r"))
    {
        char l[4096];
        while (std::fgets (l, sizeof (l), f) != nullptr)
        {
            std::string s (l);
            while (! s.empty() && (s.back() == '\n' || s.back() == ' '))
                s.pop_back();
            if (! s.empty())
                lignes.push_back (s);
        }
        pclose (f);
    }
    return lignes;
}

// perf's shares (cpu-clock samples: this machine has no hardware counters) of one render of the
// long file by lirao-render, or of the same audio through the processor in this program.
void tablePerf (const std::string& dossier, const std::string& moi, const std::string& quoi)
{
    constexpr double secondes = 120.0;
    if (std::system ("perf --version >/dev/null 2>&1") != 0)
    {
        std::printf ("\n(perf not found: no per-function table; Debian's linux-perf provides it)\n");
        return;
    }
    const auto donnees = dossier + "/perf.data", erreurs = dossier + "/perf.err";
    std::string enregistrer = "perf record -e cpu-clock -o " + donnees;
    if (quoi == "processeur")
    {
        // Sampling starts disabled; the render turns it on around its processBlock calls.
        const auto commande = dossier + "/perf.ctl", reponse = dossier + "/perf.ack";
        if (mkfifo (commande.c_str(), 0600) != 0 || mkfifo (reponse.c_str(), 0600) != 0)
        {
            std::printf ("\n(no FIFO for perf's control in %s: no per-function table)\n", dossier.c_str());
            return;
        }
        enregistrer = "LIRAO_PERF_CTL=" + commande + " LIRAO_PERF_ACK=" + reponse + " " + enregistrer + " -D -1 --control fifo:"
                      + commande + "," + reponse + " -- " + moi + " --cible processeur 44100 1 defaut "
                      + std::to_string ((int) secondes);
    }
    else
        enregistrer += " -- " + std::string (LIRAO_RENDER) + " --quiet " + fichierMelodie (dossier, "longue.wav", secondes)
                       + " " + dossier + "/sortie.wav";
    enregistrer += " >/dev/null 2>" + erreurs;
    if (std::system (enregistrer.c_str()) != 0)
    {
        std::ifstream f (erreurs);
        std::string pourquoi;
        std::getline (f, pourquoi);
        std::printf ("\n(perf record failed here, no per-function table: %s)\n", pourquoi.c_str());
        return;
    }
    const auto rapport = "perf report -i " + donnees + " --stdio --no-children -q -F overhead,";
    std::printf ("\nWhere the time goes: perf cpu-clock samples of %s on %.0f s of the melody,\n"
                 "44.1 kHz mono, default settings, %s; [k] is the kernel\n\n",
                 quoi == "processeur" ? "the processor's processBlock calls" : "lirao-render", secondes,
                 quoi == "processeur" ? "512-sample blocks, nothing else sampled" : "the whole process, start-up included");
    const auto fonctions = lignesDe (rapport + "sym 2>/dev/null");
    for (size_t k = 0; k < fonctions.size() && k < 15; ++k)
        std::printf ("%.110s\n", fonctions[k].c_str());
    std::printf ("\nBy object:\n");
    const auto objets = lignesDe (rapport + "dso 2>/dev/null");
    for (size_t k = 0; k < objets.size() && k < 6; ++k)
        std::printf ("%s\n", objets[k].c_str());
    std::fflush (stdout);
}
} // namespace

// A scratch folder for the WAV files and the profilers' output, removed at the end.
struct Dossier
{
    std::string chemin;
    Dossier()
    {
        char modele[] = "/tmp/lirao-bench-XXXXXX";
        chemin = mkdtemp (modele) != nullptr ? modele : "/tmp";
    }
    ~Dossier()
    {
        if (chemin != "/tmp")
            std::system (("rm -rf " + chemin).c_str());
    }
};

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--cible")
        return cible (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    if (mode == "--pire-bloc")
    {
        tablePireBloc();
        return 0;
    }
    const auto moi = executable();
    const Dossier scratch;
    const auto& dossier = scratch.chemin;
    constexpr int toursParDefaut = 7;
    constexpr double secondesTemps = 120.0;
    if (mode == "--temps")
    {
        tableTemps (dossier, argc > 2 ? std::max (1, std::atoi (argv[2])) : toursParDefaut,
                    argc > 3 ? std::max (5.0, std::atof (argv[3])) : secondesTemps);
        return 0;
    }
    if (mode == "--perf")
    {
        tablePerf (dossier, moi, argc > 2 ? argv[2] : "rendu");
        return 0;
    }

    const double secondes = argc > 1 ? std::atof (argv[1]) : 20.0;
    const double secondesCallgrind = 8.0;
    const bool callgrind = valgrindPresent();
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
                const auto source = melodie (fs, (int) (fs * secondes));
                const double rt = secondes / std::max (cpuProcesseur (c, source), 1e-9);
                const double copie = secondes / std::max (cpuCopie (c, source), 1e-9);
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
    tableTemps (dossier, toursParDefaut, secondesTemps);
    tablePerf (dossier, moi, "rendu");
    return 0;
}
