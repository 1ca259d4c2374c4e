#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

// The logo's outlines, parsed once from path data on first use. Icon in icon units (bars
// standing on y = 90), wordmark in font units (baseline y = 0, cap height 750).
struct LogoChemins
{
    juce::Path barres, marques, mot;
    juce::Rectangle<float> limitesBarres, limitesMarques, limitesMot;

    static const LogoChemins& obtenir();

    // How many times the outlines were parsed (once per process).
    static std::atomic<int> analyses;

private:
    LogoChemins();
};

// Icon with its left side at `origine.x` and its vertical middle at `origine.y`, wordmark to
// its right, `hauteur` being the wordmark's cap height in pixels.
void dessinerLogo (juce::Graphics& g, juce::Point<float> origine, float hauteur, juce::Colour couleurMot,
                   float opacite, juce::Colour couleurDebut, juce::Colour couleurFin);
