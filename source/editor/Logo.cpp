/*
 * Draws the logo from three vector paths: bars, dashes and wordmark. The paths are parsed from the
 * strings below on the first call and shared by later ones; each drawing just derives two
 * transforms from the requested height, one for the icon and one for the word, so the logo stays
 * sharp at any size.
 */
#include "editor/Logo.h"

namespace
{
// Nine rounded bars 7 units wide at a pitch of 10.5, on the baseline y = 90.
const char* const donneesBarres =
    "M4.5 69.5A3.5 3.5 0 0 1 11.5 69.5V86.5A3.5 3.5 0 0 1 4.5 86.5Z"
    "M15 59.5A3.5 3.5 0 0 1 22 59.5V86.5A3.5 3.5 0 0 1 15 86.5Z"
    "M25.5 49.5A3.5 3.5 0 0 1 32.5 49.5V86.5A3.5 3.5 0 0 1 25.5 86.5Z"
    "M36 53.5A3.5 3.5 0 0 1 43 53.5V86.5A3.5 3.5 0 0 1 36 86.5Z"
    "M46.5 33.5A3.5 3.5 0 0 1 53.5 33.5V86.5A3.5 3.5 0 0 1 46.5 86.5Z"
    "M57 50.5A3.5 3.5 0 0 1 64 50.5V86.5A3.5 3.5 0 0 1 57 86.5Z"
    "M67.5 43.5A3.5 3.5 0 0 1 74.5 43.5V86.5A3.5 3.5 0 0 1 67.5 86.5Z"
    "M78 56.5A3.5 3.5 0 0 1 85 56.5V86.5A3.5 3.5 0 0 1 78 86.5Z"
    "M88.5 67.5A3.5 3.5 0 0 1 95.5 67.5V86.5A3.5 3.5 0 0 1 88.5 86.5Z";

// Three dashes above the fourth, sixth and eighth bars.
const char* const donneesMarques =
    "M36 31.5A3.5 3.5 0 0 1 43 31.5V33.5A3.5 3.5 0 0 1 36 33.5Z"
    "M57 27.5A3.5 3.5 0 0 1 64 27.5V29.5A3.5 3.5 0 0 1 57 29.5Z"
    "M78 30.5A3.5 3.5 0 0 1 85 30.5V32.5A3.5 3.5 0 0 1 78 32.5Z";

// "Lirao" in bold geometric letters; advance of the word 3338 units.
const char* const donneesMot =
    "M70 -750H245V0H70Z"
    "M225 -150H630V0H225Z"
    "M820 -570H995V0H820Z"
    "M819.5 -695A88 88 0 1 1 995.5 -695A88 88 0 1 1 819.5 -695Z"
    "M1185 -570H1360V0H1185Z"
    "M1300 -420C1370 -545 1490 -585 1660 -585V-420C1520 -420 1410 -380 1360 -250H1300Z"
    "M1810 -285A300 300 0 1 1 2410 -285A300 300 0 1 1 1810 -285Z"
    "M1970 -285A140 140 0 1 0 2250 -285A140 140 0 1 0 1970 -285Z"
    "M2260 -570H2435V0H2260Z"
    "M2625 -285A300 300 0 1 1 3225 -285A300 300 0 1 1 2625 -285Z"
    "M2785 -285A140 140 0 1 0 3065 -285A140 140 0 1 0 2785 -285Z";
} // namespace

std::atomic<int> LogoChemins::analyses { 0 };

// The bounds are computed from the paths, so the header has to declare the paths first: members
// are built in declaration order, whatever the order here.
LogoChemins::LogoChemins()
    : barres (juce::Drawable::parseSVGPath (donneesBarres)),
      marques (juce::Drawable::parseSVGPath (donneesMarques)),
      mot (juce::Drawable::parseSVGPath (donneesMot)),
      limitesBarres (barres.getBounds()),
      limitesMarques (marques.getBounds()),
      limitesMot (mot.getBounds())
{
    ++analyses;
}

const LogoChemins& LogoChemins::obtenir()
{
    // Function-local static: built once, thread-safely, on the first drawing.
    static const LogoChemins chemins;
    return chemins;
}

void dessinerLogo (juce::Graphics& g, juce::Point<float> origine, float hauteur, juce::Colour couleurMot,
                   float opacite, juce::Colour couleurDebut, juce::Colour couleurFin)
{
    const auto& chemins = LogoChemins::obtenir();
    const float x0 = origine.x, y0 = origine.y, h = hauteur;

    // 80 icon units span 1.5 cap heights: for h = 15, e is 0.28125. The shift brings the first
    // bar's left edge (4.5) to x0 and icon height 50 to y0, which leaves the bars' feet 11.25
    // pixels below y0.
    const float e = h * 1.5f / 80.0f;
    const auto icone = juce::AffineTransform::scale (e).translated (x0 - 4.5f * e, y0 - 50.0f * e);

    const auto barres = chemins.limitesBarres.transformedBy (icone);
    const auto marques = chemins.limitesMarques.transformedBy (icone);
    // One gradient runs over the union, bottom left to top right, so bars and dashes share a
    // single colour ramp.
    const auto b = barres.getUnion (marques);
    const juce::ColourGradient degrade (couleurDebut, b.getX(), b.getBottom(), couleurFin, b.getRight(), b.getY(), false);

    juce::Graphics::ScopedSaveState etat (g);
    g.setGradientFill (degrade);
    // Opacity modifies the current fill, so it has to come after the gradient. The second call
    // replaces the first value instead of multiplying it.
    g.setOpacity (opacite);
    g.fillPath (chemins.barres, icone);
    g.setOpacity (0.38f * opacite);
    g.fillPath (chemins.marques, icone);

    const float s = h / 750.0f;
    const auto mot = juce::AffineTransform::scale (s).translated (x0 + 91.0f * e + 0.35f * h - 18.0f * s, y0 + 0.5f * h);
    // The word's own alpha is scaled, not replaced; the cap keeps the cast to eight bits from
    // overflowing when `opacite` exceeds 1.
    const float alpha = juce::jmin (255.0f, (float) couleurMot.getAlpha() * opacite);
    g.setColour (couleurMot.withAlpha ((juce::uint8) juce::roundToInt (alpha)));
    g.fillPath (chemins.mot, mot);
}
