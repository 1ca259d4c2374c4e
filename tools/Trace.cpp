/*
 * Draws two pitch curves over a grid of notes and returns the image. A first pass over both series
 * finds the pitch range and the duration, which fix the two mappings, from pitch to height and
 * from time to width. The grid, the time marks and the curves all go through these mappings, so
 * they stay aligned whatever the image size. Pitches are in semitones, and a pitch of zero or less
 * marks a frame without voice.
 */
#include "Trace.h"

#include "engine/Hauteur.h"
#include "plugin/Parametres.h"

namespace
{
juce::String nomNote (int note)
{
    // Note 69 gives index 9 and octave 69 / 12 - 1 = 4. The added 12 keeps the index in range for
    // a negative note, as % keeps the sign in C++.
    return juce::String (parametres::nomsNotes[((note % 12) + 12) % 12]) + juce::String (note / 12 - 1);
}
} // namespace

juce::Image tracerHauteurs (const std::vector<rapport::Trame>& entree, const std::vector<rapport::Trame>& sortie,
                            unsigned masque, double diapason, int largeur, int hauteur)
{
    // Bit n allows the notes whose remainder by 12 is n. A mask with none of its 12 low bits set
    // counts as all notes allowed.
    const unsigned notes = (masque & 0xFFF) != 0 ? (masque & 0xFFF) : 0xFFF;

    // Range: the sung and produced pitches, with a margin, at least an octave.
    float bas = 1000.0f, haut = -1000.0f;
    double duree = 0.0;
    for (const auto* serie : { &entree, &sortie })
        for (const auto& t : *serie)
        {
            // Frames without voice still lengthen the time axis, though they do not affect the
            // pitch range.
            duree = std::max (duree, t.temps);
            if (t.hauteur > 0.0f)
            {
                bas = std::min (bas, t.hauteur);
                haut = std::max (haut, t.hauteur);
            }
        }
    // The starting bounds are still crossed when no frame had a pitch; an arbitrary octave then
    // stands in.
    if (bas > haut)
    {
        bas = 57.0f;
        haut = 69.0f;
    }
    bas = std::floor (bas) - 2.0f;
    haut = std::ceil (haut) + 2.0f;
    // Pitches from 60.3 to 64.2 give 58 to 67 with the margin, which is 9 semitones; the range is
    // then widened around 62.5 to run from 56.5 to 68.5.
    if (haut - bas < 12.0f)
    {
        const float milieu = 0.5f * (bas + haut);
        bas = milieu - 6.0f;
        haut = milieu + 6.0f;
    }
    // Keeps the time mapping from dividing by zero when there are no frames or all are at time 0.
    duree = std::max (duree, 0.001);

    juce::Image image (juce::Image::RGB, largeur, hauteur, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff16131f));

    const juce::Rectangle<float> zone (70.0f, 20.0f, (float) largeur - 90.0f, (float) hauteur - 60.0f);
    auto y = [&] (float note) { return zone.getBottom() - (note - bas) / (haut - bas) * zone.getHeight(); };
    auto x = [&] (double t) { return zone.getX() + (float) (t / duree) * zone.getWidth(); };

    g.setFont (juce::Font (13.0f));
    const auto d = (float) decalageDiapason (diapason);
    // Lines are drawn at note + d, so the bounds are shifted the other way: with bas = 58 and d =
    // -0.3, the first note is 59, drawn at 58.7.
    for (int note = (int) std::ceil (bas - d); note <= (int) (haut - d); ++note)
    {
        const bool permise = (notes >> (((note % 12) + 12) % 12)) & 1u;
        g.setColour (permise ? juce::Colour (0x55ffffff) : juce::Colour (0x14ffffff));
        g.drawHorizontalLine ((int) std::round (y ((float) note + d)), zone.getX(), zone.getRight());
        if (permise)
        {
            g.setColour (juce::Colour (0xccffffff));
            g.drawText (nomNote (note), juce::Rectangle<float> (4.0f, y ((float) note + d) - 8.0f, 60.0f, 16.0f),
                        juce::Justification::centredRight);
        }
    }

    g.setColour (juce::Colour (0x99ffffff));
    for (int s = 0; s <= (int) duree; ++s)
    {
        const float px = x (s);
        g.drawVerticalLine ((int) std::round (px), zone.getBottom(), zone.getBottom() + 5.0f);
        g.drawText (juce::String (s) + " s", juce::Rectangle<float> (px - 30.0f, zone.getBottom() + 8.0f, 60.0f, 16.0f),
                    juce::Justification::centred);
    }

    // Curves, broken wherever the voice stops.
    auto courbe = [&] (const std::vector<rapport::Trame>& serie, juce::Colour couleur, float epaisseur) {
        juce::Path chemin;
        bool ouvert = false;
        for (const auto& t : serie)
        {
            // Closing the subpath here makes the next voiced frame start a new one, so no line is
            // drawn across the silence.
            if (t.hauteur <= 0.0f)
            {
                ouvert = false;
                continue;
            }
            const juce::Point<float> p (x (t.temps), y (t.hauteur));
            if (ouvert)
                chemin.lineTo (p);
            else
                chemin.startNewSubPath (p);
            ouvert = true;
        }
        g.setColour (couleur);
        g.strokePath (chemin, juce::PathStrokeType (epaisseur, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    // The corrected curve is drawn second and so lies on top where the two meet.
    courbe (entree, juce::Colour (0xffa9a4b8), 2.0f);
    courbe (sortie, juce::Colour (0xffff8a3d), 2.0f);

    g.setColour (juce::Colour (0xffa9a4b8));
    g.drawText ("sung", juce::Rectangle<float> (zone.getRight() - 190.0f, zone.getY(), 80.0f, 18.0f), juce::Justification::centredRight);
    g.setColour (juce::Colour (0xffff8a3d));
    g.drawText ("corrected", juce::Rectangle<float> (zone.getRight() - 100.0f, zone.getY(), 90.0f, 18.0f), juce::Justification::centredRight);
    return image;
}
