/*
 * Checks rendered images against reference PNGs, or rewrites those PNGs when the environment asks
 * for it. A comparison goes from the cheapest check to the dearest: the reference loads, the sizes
 * agree, then few enough pixels differ. Each of these failures first saves the rendered image, so
 * that it can be looked at beside the reference.
 */
#include "Images.h"

#include <cmath>
#include <cstdlib>

namespace
{
// Anti-aliasing and font rasterising may move a few edge pixels by a few levels; a shape that
// moved or changed colour changes many pixels by much more.
constexpr int toleranceCanal = 24;

juce::File dossierReferences()
{
    return juce::File (LIRAO_REFERENCES);
}

bool ecrirePng (const juce::Image& image, const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    // A JUCE FileOutputStream opens an existing file at its end; without the deletion the new PNG
    // would be appended to the old one.
    f.deleteFile();
    juce::FileOutputStream sortie (f);
    juce::PNGImageFormat png;
    return sortie.openedOk() && png.writeImageToStream (image, sortie);
}
} // namespace

::testing::AssertionResult commeReference (const juce::Image& image, const juce::String& nom)
{
    const auto fichier = dossierReferences().getChildFile (nom + ".png");
    const char* regenerer = std::getenv ("LIRAO_REGENERER");
    // Only the exact value 1 regenerates. Nothing is compared in that mode, so the test passes as
    // soon as the file is written.
    if (regenerer != nullptr && std::string (regenerer) == "1")
    {
        if (! ecrirePng (image, fichier))
            return ::testing::AssertionFailure() << "cannot write " << fichier.getFullPathName();
        return ::testing::AssertionSuccess();
    }

    const auto reference = juce::ImageFileFormat::loadFrom (fichier);
    const auto ecart = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                           .getParentDirectory()
                           .getChildFile ("ecarts")
                           .getChildFile (nom + ".png");
    if (! reference.isValid())
    {
        // The result is not looked at: the assertion fails either way.
        ecrirePng (image, ecart);
        return ::testing::AssertionFailure() << "no reference " << fichier.getFullPathName()
                                             << " (LIRAO_REGENERER=1 writes it)";
    }
    // Must come before the pixel count, which walks the first image's dimensions and reads both
    // images at the same coordinates.
    if (reference.getWidth() != image.getWidth() || reference.getHeight() != image.getHeight())
    {
        ecrirePng (image, ecart);
        return ::testing::AssertionFailure() << nom << ": size " << image.getWidth() << "x" << image.getHeight()
                                             << ", reference " << reference.getWidth() << "x" << reference.getHeight();
    }

    // One pixel in 500, and never less than 2: a 175 x 124 image has 21700 pixels and may have 43
    // out of tolerance, a 226 x 246 one 111.
    const int maxHorsTolerance = juce::jmax (2, image.getWidth() * image.getHeight() / 500);
    const int horsTolerance = pixelsHorsTolerance (image, reference);
    if (horsTolerance > maxHorsTolerance)
    {
        ecrirePng (image, ecart);
        return ::testing::AssertionFailure() << nom << ": " << horsTolerance << " pixels differ by more than "
                                             << toleranceCanal << ", rendered image in " << ecart.getFullPathName();
    }
    return ::testing::AssertionSuccess();
}

int pixelsHorsTolerance (const juce::Image& image, const juce::Image& reference)
{
    int horsTolerance = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), b = reference.getPixelAt (x, y);
            // The worst of the four channels decides. The 8-bit values are promoted to int, so a
            // difference can go negative before abs. A gap of exactly 24 is still accepted.
            const int d = juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                      std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
            if (d > toleranceCanal)
                ++horsTolerance;
        }
    return horsTolerance;
}
