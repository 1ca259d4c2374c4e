/*
 * Checks the logo by its geometry and by its pixels. The first test draws twice, then reads the
 * parse counter and the bounds of the shared paths; the second compares a rendering with a stored
 * reference image. The last one tests the comparison itself, so that a pass in the reference test
 * means something.
 */
#include "Images.h"
#include "editor/Apparence.h"
#include "editor/Logo.h"

#include <gtest/gtest.h>

TEST (Logo, CheminsAnalysesUneFoisEtDansLeursUnites)
{
    juce::Image image (juce::Image::ARGB, 140, 40, true);
    juce::Graphics g (image);
    dessinerLogo (g, { 10.0f, 20.0f }, 15.0f, juce::Colours::white, 1.0f, juce::Colour (palette().logoDebut),
                  juce::Colour (palette().logoFin));
    // Same drawing again: if each call parsed the paths, the counter checked below would reach 2.
    dessinerLogo (g, { 10.0f, 20.0f }, 15.0f, juce::Colours::white, 1.0f, juce::Colour (palette().logoDebut),
                  juce::Colour (palette().logoFin));
    EXPECT_EQ (LogoChemins::analyses.load(), 1);
    // Compares addresses, so an equal copy would not pass.
    EXPECT_EQ (&LogoChemins::obtenir(), &LogoChemins::obtenir());
    EXPECT_EQ (LogoChemins::analyses.load(), 1);

    const auto& c = LogoChemins::obtenir();
    // Marks end by 37 and bars start at 30, so the union takes its top, 24, from the marks and its
    // bottom, 90, from the bars.
    const auto icone = c.limitesBarres.getUnion (c.limitesMarques);
    EXPECT_NEAR (icone.getX(), 4.5f, 0.01f);
    EXPECT_NEAR (icone.getRight(), 95.5f, 0.01f);
    EXPECT_NEAR (icone.getY(), 24.0f, 0.01f);
    EXPECT_NEAR (icone.getBottom(), 90.0f, 0.01f);
    EXPECT_NEAR (c.limitesBarres.getY(), 30.0f, 0.01f);
    EXPECT_GE (c.limitesMarques.getY(), 24.0f - 0.01f);
    EXPECT_LE (c.limitesMarques.getBottom(), 37.0f + 0.01f);
    // Cap height 750 on the baseline; the ink stays inside the word's advance.
    EXPECT_NEAR (c.limitesMot.getBottom(), 0.0f, 16.0f);
    // y grows downwards, hence the negative top for letters standing on a baseline at 0.
    EXPECT_LE (c.limitesMot.getY(), -750.0f);
    EXPECT_GE (c.limitesMot.getX(), 0.0f);
    EXPECT_LE (c.limitesMot.getRight(), 3338.0f);
}

TEST (Logo, Rendu)
{
    // At the editor's size, and four times larger to show the outlines.
    juce::Image image (juce::Image::ARGB, 460, 120, true);
    {
        // The inner scope destroys the context before the image is compared.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (fondEssai));
        const juce::Colour debut (palette().logoDebut), fin (palette().logoFin);
        dessinerLogo (g, { 16.0f, 30.0f }, 15.0f, juce::Colour (palette().logoTexte), 1.0f, debut, fin);
        dessinerLogo (g, { 140.0f, 30.0f }, 15.0f, juce::Colour (palette().logoTexte), 0.5f, debut, fin);
        dessinerLogo (g, { 16.0f, 82.0f }, 45.0f, juce::Colour (palette().logoTexte), 1.0f, debut, fin);
    }
    EXPECT_TRUE (commeReference (image, "logo"));
}

TEST (Logo, UnDecalageDUnPixelSeVoit)
{
    // The reference comparison must catch a drawing that moved by one pixel, and pass the same one.
    const auto dessiner = [] (float x) {
        juce::Image image (juce::Image::ARGB, 140, 40, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (fondEssai));
        dessinerLogo (g, { x, 20.0f }, 15.0f, juce::Colours::white, 1.0f, juce::Colour (palette().logoDebut),
                      juce::Colour (palette().logoFin));
        return image;
    };
    EXPECT_EQ (pixelsHorsTolerance (dessiner (10.0f), dessiner (10.0f)), 0);
    // Integer division: 5600 / 500 gives 11, so at least 12 pixels must differ.
    EXPECT_GT (pixelsHorsTolerance (dessiner (10.0f), dessiner (11.0f)), 140 * 40 / 500);
}
