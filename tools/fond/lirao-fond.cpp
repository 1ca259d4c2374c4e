// lirao-fond: draws the editor's background picture and writes it as a baseline JPEG.
// The committed source/editor/ressources/fond.jpg is its output; run it again to remake it:
//   lirao-fond source/editor/ressources/fond.jpg

#include <juce_graphics/juce_graphics.h>

#include <iostream>

namespace
{
// Twice the editor's 1040 x 740, so the picture stays sharp on high-density screens.
constexpr int largeur = 2080;
constexpr int hauteur = 1480;
constexpr float qualite = 0.76f;

void degrade (juce::Graphics& g)
{
    const auto w = (float) largeur, h = (float) hauteur;
    juce::ColourGradient diagonale (juce::Colour (0xff24103f), 0.0f, 0.0f, juce::Colour (0xffe07a34), w, h, false);
    diagonale.addColour (0.45, juce::Colour (0xff5a1f5e));
    diagonale.addColour (0.75, juce::Colour (0xffa8443f));
    g.setGradientFill (diagonale);
    g.fillAll();

    // A dark veil towards the top so the header text reads on the purple.
    juce::ColourGradient voile (juce::Colour (0x48000000), 0.0f, 0.0f, juce::Colour (0x00000000), 0.0f, h * 0.55f, false);
    g.setGradientFill (voile);
    g.fillAll();
}

// One faint line per semitone, a slightly stronger one per octave, as on a piano roll.
void lignesDeNotes (juce::Graphics& g)
{
    constexpr int pas = 40;
    for (int k = 0, y = pas / 2; y < hauteur; ++k, y += pas)
    {
        g.setColour (juce::Colours::white.withAlpha (k % 12 == 0 ? 0.085f : 0.04f));
        g.fillRect (0, y, largeur, 2);
    }
}

// A held-note melody as a corrector draws it: flat steps joined by short glides, a dot where
// each note lands.
void courbe (juce::Graphics& g)
{
    // Offsets from the middle row, in note lines.
    static const int notes[] = { 0, 2, 2, 4, 5, 4, 2, 0, -1, 0, 3, 5, 7, 5, 4, 2, 4, 0 };
    constexpr int nombre = (int) (sizeof (notes) / sizeof (notes[0]));
    constexpr float pas = 40.0f;
    const float milieu = (float) hauteur * 0.5f + pas * 0.5f;
    const float largeurNote = (float) largeur / (float) nombre;
    const float glisse = largeurNote * 0.18f;

    juce::Path p;
    juce::Array<juce::Point<float>> points;
    for (int i = 0; i < nombre; ++i)
    {
        const float y = milieu - (float) notes[i] * pas;
        const float x0 = (float) i * largeurNote;
        if (i == 0)
            p.startNewSubPath (x0 - 20.0f, y);
        else
        {
            const auto depart = p.getCurrentPosition();
            p.cubicTo (depart.x + glisse * 0.5f, depart.y, x0 + glisse * 0.5f, y, x0 + glisse, y);
        }
        points.add ({ x0 + glisse, y });
        p.lineTo (x0 + largeurNote, y);
    }

    const juce::Colour peche (0xffffc08a);
    g.setColour (peche.withAlpha (0.12f));
    g.strokePath (p, juce::PathStrokeType (18.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (peche.withAlpha (0.42f));
    g.strokePath (p, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    for (const auto& c : points)
    {
        g.setColour (peche.withAlpha (0.18f));
        g.fillEllipse (c.x - 16.0f, c.y - 16.0f, 32.0f, 32.0f);
        g.setColour (peche.withAlpha (0.7f));
        g.fillEllipse (c.x - 8.0f, c.y - 8.0f, 16.0f, 16.0f);
    }
}

juce::Image dessiner()
{
    juce::Image image (juce::Image::RGB, largeur, hauteur, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    degrade (g);
    lignesDeNotes (g);
    courbe (g);
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 || juce::String (argv[1]).startsWith ("-"))
    {
        std::cerr << "usage: lirao-fond OUTPUT.jpg (or OUTPUT.png for a lossless preview)\n";
        return 2;
    }

    const juce::File fichier (juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[1])));
    juce::MemoryOutputStream donnees;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (qualite);
    // A .png name gives a lossless preview of the drawing.
    juce::PNGImageFormat png;
    auto& format = fichier.hasFileExtension ("png") ? static_cast<juce::ImageFileFormat&> (png) : jpeg;
    if (! format.writeImageToStream (dessiner(), donnees) || ! fichier.replaceWithData (donnees.getData(), donnees.getDataSize()))
    {
        std::cerr << "lirao-fond: cannot write " << fichier.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote " << fichier.getFullPathName() << " (" << largeur << " x " << hauteur << ", "
              << donnees.getDataSize() << " bytes)\n";
    return 0;
}
