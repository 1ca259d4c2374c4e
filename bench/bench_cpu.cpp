// Real-time factor of the whole processor (seconds of audio per second of CPU), with a plain
// copy loop measured in the same run as a baseline.
#include "Detecteur.h"
#include "Moteur.h"
#include "Voix.h"
#include "ZovozizoDidurevod.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace
{
double cpuSecondes()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

juce::AudioBuffer<float> signal (int canaux, int n, double fs)
{
    // The synthesised melody, looped: notes, glides, consonants, breaths and silence keep
    // every path of the engine busy in realistic proportions.
    const auto voix = voix::prereglage ("melodie", fs, 1);
    juce::AudioBuffer<float> b (canaux, n);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, voix.echantillons[(size_t) i % voix.echantillons.size()]);
    return b;
}

struct Mesure
{
    double plugin, copie;
};

Mesure mesurer (double fs, int canaux, int bloc, double secondes)
{
    const int n = (int) (fs * secondes);
    const auto source = signal (canaux, n, fs);

    ZovozizoDidurevod p;
    juce::AudioProcessor::BusesLayout d;
    const auto ensemble = canaux == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    d.inputBuses.add (ensemble);
    d.outputBuses.add (ensemble);
    p.setBusesLayout (d);
    p.prepareToPlay (fs, bloc);

    juce::AudioBuffer<float> tampon (canaux, bloc);
    juce::MidiBuffer midi;

    const double t0 = cpuSecondes();
    for (int debut = 0; debut + bloc <= n; debut += bloc)
    {
        for (int c = 0; c < canaux; ++c)
            tampon.copyFrom (c, 0, source, c, debut, bloc);
        p.processBlock (tampon, midi);
    }
    const double tPlugin = cpuSecondes() - t0;

    // Baseline: the same block copies with a trivial gain instead of the processor.
    volatile float puits = 0;
    const double t1 = cpuSecondes();
    for (int debut = 0; debut + bloc <= n; debut += bloc)
    {
        for (int c = 0; c < canaux; ++c)
        {
            tampon.copyFrom (c, 0, source, c, debut, bloc);
            auto* x = tampon.getWritePointer (c);
            for (int i = 0; i < bloc; ++i)
                x[i] *= 0.5f;
        }
        puits = puits + tampon.getSample (0, 0);
    }
    const double tCopie = cpuSecondes() - t1;
    return { secondes / tPlugin, secondes / std::max (tCopie, 1e-9) };
}
// CPU nanoseconds per sample of the detector alone and of the whole engine (mono, the same
// melody), so that the share of each stage can be followed from one run to the next.
void etapes (double fs, double secondes)
{
    const auto voix = voix::prereglage ("melodie", fs, 1);
    const auto& x = voix.echantillons;
    const int n = (int) (fs * secondes);
    std::vector<float> source ((size_t) n);
    for (int i = 0; i < n; ++i)
        source[(size_t) i] = x[(size_t) i % x.size()];

    Detecteur d;
    d.preparer (fs);
    long analyses = 0;
    const double t0 = cpuSecondes();
    for (const float v : source)
        analyses += d.pousser (v) ? 1 : 0;
    const double tDetecteur = cpuSecondes() - t0;

    Moteur m;
    m.preparer (fs, 512, 1);
    const Reglages reglages;
    std::vector<float> tampon (512);
    float* canaux[1] = { tampon.data() };
    const double t1 = cpuSecondes();
    for (int debut = 0; debut + 512 <= n; debut += 512)
    {
        std::copy (source.begin() + debut, source.begin() + debut + 512, tampon.begin());
        m.traiter (canaux, 1, 512, reglages, {});
    }
    const double tMoteur = cpuSecondes() - t1;

    const double ns = 1e9 / (double) n;
    std::printf ("%-8.0f %14.1f %14.1f %14.1f %10.0f %10.0f   (%ld analyses)\n", fs, tDetecteur * ns, tMoteur * ns,
                 (tMoteur - tDetecteur) * ns, secondes / tDetecteur, secondes / tMoteur, analyses);
}
} // namespace

int main (int argc, char** argv)
{
    const double secondes = argc > 1 ? std::atof (argv[1]) : 20.0;
    std::printf ("Lirao processBlock, 512-sample blocks, %.0f s of audio per case\n", secondes);
    std::printf ("%-8s %-7s %16s %16s\n", "rate", "chans", "plug-in (x RT)", "copy loop (x RT)");
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const int canaux : { 1, 2 })
        {
            const auto m = mesurer (fs, canaux, 512, secondes);
            std::fflush (stdout);
            std::printf ("%-8.0f %-7d %16.0f %16.0f\n", fs, canaux, m.plugin, m.copie);
        }

    std::printf ("\nEngine stages, mono, CPU ns per sample and x real time\n");
    std::printf ("%-8s %14s %14s %14s %10s %10s\n", "rate", "detector", "engine", "engine - det.", "det. xRT",
                 "engine xRT");
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        etapes (fs, secondes);
        std::fflush (stdout);
    }
    return 0;
}
