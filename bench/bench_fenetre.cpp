// Cost of the editor on the message thread: a full-window paint (first one with the
// background render, then from the cache), a pitch-display-only paint with a full history,
// and one 33 ms timer tick while nothing changes. Prints figures only.
#include "editor/Ecran.h"
#include "editor/ZuveroruVuredi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
double maintenantMs()
{
    using namespace std::chrono;
    return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
}

// Median time of `fois` runs of `f`, in milliseconds.
template<typename F>
double mediane (int fois, F&& f)
{
    std::vector<double> t;
    t.reserve ((size_t) fois);
    for (int i = 0; i < fois; ++i)
    {
        const double debut = maintenantMs();
        f();
        t.push_back (maintenantMs() - debut);
    }
    std::sort (t.begin(), t.end());
    return t[t.size() / 2];
}

// Four seconds of a sung phrase with vibrato and short breaths, corrected towards the notes.
void remplirHistorique (ZovozizoDidurevod& p)
{
    const float notes[] = { 57, 60, 62, 64, 62, 60, 59, 57 };
    for (int i = 0; i < ZovozizoDidurevod::tailleHistorique; ++i)
    {
        const int n = (i / 50) % 8;
        const bool souffle = i % 50 >= 45;
        const float cible = notes[n];
        const float chante = cible + 0.25f * std::sin ((float) i * 0.6f) - 0.2f;
        p.histoEntree[(size_t) i].store (souffle ? 0.0f : chante);
        p.histoSortie[(size_t) i].store (souffle ? 0.0f : cible + 0.03f * std::sin ((float) i * 0.6f));
        p.histoNote[(size_t) i].store (souffle ? 0.0f : cible);
    }
    p.histoPosition.store (ZovozizoDidurevod::tailleHistorique);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    ZovozizoDidurevod processeur;
    processeur.prepareToPlay (48000.0, 512);
    remplirHistorique (processeur);

    auto editeur = std::unique_ptr<ZuveroruVuredi> (static_cast<ZuveroruVuredi*> (processeur.createEditor()));
    for (int i = 0; i < 60; ++i)
        editeur->timerCallback(); // let the view settle on the phrase

    juce::Image image (juce::Image::ARGB, editeur->getWidth(), editeur->getHeight(), true);
    auto peindre = [&] {
        juce::Graphics g (image);
        editeur->paintEntireComponent (g, false);
    };

    const double debut = maintenantMs();
    peindre();
    const double premiere = maintenantMs() - debut;
    const double complete = mediane (100, peindre);

    // Baseline of the same run: one opaque blit of a window-sized picture.
    juce::Image copie = image.createCopy();
    const double blit = mediane (200, [&] {
        juce::Graphics g (image);
        g.drawImageAt (copie, 0, 0);
    });

    auto& ecran = editeur->ecranHauteur();
    juce::Image imageEcran (juce::Image::ARGB, ecran.getWidth(), ecran.getHeight(), true);
    const double seulEcran = mediane (200, [&] {
        juce::Graphics g (imageEcran);
        ecran.paintEntireComponent (g, false);
    });

    const int tics = 20000;
    const double debutTics = maintenantMs();
    for (int i = 0; i < tics; ++i)
        editeur->timerCallback();
    const double tic = (maintenantMs() - debutTics) / tics;

    std::printf ("editor paint, 1040 x 740, median of 100 (software renderer):\n");
    std::printf ("  first paint (background render)   %8.3f ms\n", premiere);
    std::printf ("  full window from the cache        %8.3f ms   (%.1f x one window blit of %.3f ms)\n",
                 complete, complete / blit, blit);
    std::printf ("  pitch display only, full history  %8.3f ms\n", seulEcran);
    std::printf ("idle 33 ms timer tick (nothing changes): %.4f ms (%.2f %% of the 33 ms period)\n",
                 tic, tic / 33.0 * 100.0);
    return 0;
}
