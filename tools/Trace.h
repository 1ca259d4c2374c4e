#pragma once

#include "rapport/Rapport.h"

#include <juce_graphics/juce_graphics.h>

// Draws the sung and the corrected pitch over time on the grid of allowed notes, tuned to
// A4 = `diapason` Hz.
juce::Image tracerHauteurs (const std::vector<rapport::Trame>& entree, const std::vector<rapport::Trame>& sortie,
                            unsigned masque, double diapason = 440.0, int largeur = 1400, int hauteur = 700);
