// The editor's background picture: the asset embedded in the plug-in, and the program that
// makes it.
#include "Outils.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

namespace
{
juce::Image embarquee()
{
    return juce::ImageFileFormat::loadFrom (BinaryData::fond_jpg, (size_t) BinaryData::fond_jpgSize);
}

// The frame type of a JPEG stream: 0xC0 for baseline, 0xC2 for progressive, -1 if none.
int typeDeTrame (const juce::uint8* d, int n)
{
    for (int i = 2; i + 3 < n && d[i] == 0xFF;)
    {
        const int marqueur = d[i + 1];
        if (marqueur >= 0xC0 && marqueur <= 0xCF && marqueur != 0xC4 && marqueur != 0xC8 && marqueur != 0xCC)
            return marqueur;
        if (marqueur == 0xDA)
            break;
        i += 2 + ((d[i + 2] << 8) | d[i + 3]);
    }
    return -1;
}
} // namespace

TEST (Fond, ImageEmbarquee)
{
    const auto* octets = reinterpret_cast<const juce::uint8*> (BinaryData::fond_jpg);
    ASSERT_GT (BinaryData::fond_jpgSize, 4);
    EXPECT_EQ (octets[0], 0xFF);
    EXPECT_EQ (octets[1], 0xD8);
    EXPECT_EQ (typeDeTrame (octets, BinaryData::fond_jpgSize), 0xC0) << "not a baseline JPEG";

    const auto image = embarquee();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 2080);
    EXPECT_EQ (image.getHeight(), 1480);

    // Deep purple in the top left corner, warm orange in the bottom right.
    const auto violet = image.getPixelAt (8, 8), orange = image.getPixelAt (2070, 1470);
    EXPECT_GT (violet.getBlue(), violet.getGreen()) << violet.toDisplayString (false);
    EXPECT_GT (violet.getRed(), violet.getGreen()) << violet.toDisplayString (false);
    EXPECT_LT (violet.getBrightness(), 0.35f) << violet.toDisplayString (false);
    EXPECT_GT (orange.getRed(), orange.getGreen()) << orange.toDisplayString (false);
    EXPECT_GT (orange.getGreen(), orange.getBlue()) << orange.toDisplayString (false);
    EXPECT_GT (orange.getBrightness(), 0.7f) << orange.toDisplayString (false);
}

TEST (Fond, LeProgrammeRefaitLImage)
{
    outils::Dossier d;
    const auto fichier = d / "fond.jpg";
    const auto r = outils::lancer (LIRAO_FOND, { fichier.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.sortie;

    const auto refaite = juce::ImageFileFormat::loadFrom (fichier);
    const auto commise = embarquee();
    ASSERT_TRUE (refaite.isValid());
    ASSERT_EQ (refaite.getBounds(), commise.getBounds());

    // Two encodings of the same drawing differ by JPEG rounding at most; an edited drawing
    // that was not committed again shows up as large local differences.
    const juce::Image::BitmapData a (refaite, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (commise, juce::Image::BitmapData::readOnly);
    double somme = 0;
    int64_t loin = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
        {
            const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
            const int e = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()) });
            somme += e;
            loin += e > 12 ? 1 : 0;
        }
    const double pixels = (double) a.width * a.height;
    EXPECT_LT (somme / pixels, 1.5);
    EXPECT_LT ((double) loin / pixels, 0.001);
}
