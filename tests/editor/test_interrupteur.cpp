/*
 * Checks the on/off switch bound to the "preserver" parameter, built alone without the window
 * around it. Simulated clicks go in, and the results are read from the switch's state, the raw
 * parameter and the gestures a host would see. Reference pictures cover both states.
 */
#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Apparence.h"
#include "editor/Interrupteur.h"

#include <gtest/gtest.h>

TEST (Interrupteur, BasculeDansSaBoiteSeulement)
{
    ZovozizoDidurevod p;
    ZuveroruVuredi::Interrupteur inter (*p.etatParametres().getParameter ("preserver"));
    inter.setSize (330, 80);
    // Centred across the width: (330 - 170) / 2 = 80. The box ends at 250 and 58, and those two
    // edges lie outside it while the left and top ones lie inside.
    EXPECT_EQ (inter.boite(), juce::Rectangle<float> (80.0f, 24.0f, 170.0f, 34.0f));
    EXPECT_TRUE (inter.estAllume());

    EcouteurHote hote (p);
    // Title, caption, beside the box, its right and bottom edges: nothing.
    for (const auto& q : { juce::Point<float> (165.0f, 8.0f), juce::Point<float> (165.0f, 70.0f),
                           juce::Point<float> (50.0f, 40.0f), juce::Point<float> (79.9f, 40.0f),
                           juce::Point<float> (250.0f, 40.0f), juce::Point<float> (165.0f, 58.0f) })
        cliquer (inter, q);
    EXPECT_EQ (hote.totalGestes(), 0);
    EXPECT_TRUE (inter.estAllume());

    cliquer (inter, { 80.0f, 24.0f });
    EXPECT_FALSE (inter.estAllume());
    EXPECT_EQ (brut (p, "preserver"), 0.0f);
    cliquer (inter, { 249.5f, 57.5f });
    EXPECT_TRUE (inter.estAllume());
    EXPECT_EQ (brut (p, "preserver"), 1.0f);
    EXPECT_EQ (hote.totalGestes(), 2);
    // Two gestures but one entry: both clicks touched the same parameter.
    EXPECT_EQ (hote.fins.size(), 1u);

    // The host's automation shows at once.
    automatiser (p, "preserver", 0.0f);
    EXPECT_FALSE (inter.estAllume());
}

TEST (Interrupteur, Peinture)
{
    ZovozizoDidurevod p;
    ZuveroruVuredi::Interrupteur inter (*p.etatParametres().getParameter ("preserver"));
    inter.setSize (330, 80);
    EXPECT_TRUE (commeReference (rendre (inter), "interrupteur-on"));
    automatiser (p, "preserver", 0.0f);
    inter.mouseEnter (evenementSouris (inter, { 165.0f, 40.0f }));
    EXPECT_TRUE (commeReference (rendre (inter), "interrupteur-off-survol"));
}
