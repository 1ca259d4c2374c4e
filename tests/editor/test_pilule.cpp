/*
 * Drives a 96 x 24 pill with synthetic mouse events, counting callbacks, then compares its resting
 * and hovered renderings with references.
 */
#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Apparence.h"
#include "editor/Pilule.h"

#include <gtest/gtest.h>

TEST (Pilule, AgitAuRelachementDedansSeulement)
{
    ZuveroruVuredi::Pilule pilule ("ALL");
    pilule.setSize (96, 24);
    int clics = 0;
    pilule.surClic = [&] { ++clics; };
    const auto gauche = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    pilule.mouseDown (evenementSouris (pilule, { 40.0f, 12.0f }, 1, gauche));
    // Pressed inside but released at x = 140, past the width.
    pilule.mouseUp (evenementSouris (pilule, { 140.0f, 12.0f }, 1, {}, { 40.0f, 12.0f }));
    // y = 24 equals the height, so it is already outside: rows run from 0 to 23.
    pilule.mouseUp (evenementSouris (pilule, { 40.0f, 24.0f }, 1, {}, { 40.0f, 12.0f }));
    EXPECT_EQ (clics, 0);
    cliquer (pilule, { 95.0f, 23.0f });
    EXPECT_EQ (clics, 1);

    // With no callback set, a click must still go through harmlessly.
    pilule.surClic = nullptr;
    cliquer (pilule, { 40.0f, 12.0f });

    EXPECT_TRUE (commeReference (rendre (pilule), "pilule-all"));
    pilule.mouseEnter (evenementSouris (pilule, { 40.0f, 12.0f }));
    EXPECT_TRUE (pilule.survole());
    EXPECT_TRUE (commeReference (rendre (pilule), "pilule-all-survol"));
    pilule.mouseExit (evenementSouris (pilule, { 140.0f, 12.0f }));
    EXPECT_FALSE (pilule.survole());
}
