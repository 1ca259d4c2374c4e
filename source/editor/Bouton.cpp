/*
 * Draws a rotary knob and ties it to one plugin parameter. The slider child receives the mouse and
 * holds the value; each change repaints the knob, whose paint reads that value back and turns it
 * into an angle. The same angle drives the coloured arc and the pointer, while centreY keeps the
 * drawing and the slider's mouse area aligned.
 */
#include "editor/Bouton.h"

#include "editor/Apparence.h"
#include "editor/Dessin.h"

#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
// The arc covers 270 degrees, with its gap at the bottom.
constexpr float debutArc = -0.75f * pi;
constexpr float finArc = 0.75f * pi;

juce::Point<float> surCercle (float cx, float cy, float rayon, float theta)
{
    // Sine goes to x and minus cosine to y because y grows downwards: theta 0 is straight above
    // the centre, pi / 2 is to its right.
    return { cx + rayon * std::sin (theta), cy - rayon * std::cos (theta) };
}

void arc (juce::Graphics& g, float cx, float cy, float rayon, float de, float a, float epaisseur)
{
    juce::Path p;
    // addCentredArc also measures clockwise from the top, so angles pass through unchanged. The
    // last argument starts a new sub-path.
    p.addCentredArc (cx, cy, rayon, rayon, 0.0f, de, a, true);
    g.strokePath (p, traitArrondi (epaisseur));
}

void rayonTrace (juce::Graphics& g, float cx, float cy, float theta, float r1, float r2, float epaisseur)
{
    trait (g, surCercle (cx, cy, r1, theta), surCercle (cx, cy, r2, theta), epaisseur);
}
} // namespace

ZuveroruVuredi::Bouton::Bouton (juce::AudioProcessorValueTreeState& etat, const juce::String& identifiant,
                                const juce::String& titreBouton, bool grandBouton, bool accentClair,
                                std::function<juce::String (double)> texte, const juce::String& minimum,
                                const juce::String& maximum, const juce::String& indicationBouton)
    : titre (titreBouton), texteMin (minimum), texteMax (maximum), indication (indicationBouton),
      grand (grandBouton), accentClairActif (accentClair), texteValeur (std::move (texte))
{
    // Null for an unknown identifier; the knob is then built without an attachment or a reset
    // value.
    auto* parametre = etat.getParameter (identifiant);

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The same arc as debutArc to finArc, one turn further on, because JUCE wants non-negative
    // angles: 1.25 pi - 2 pi = -0.75 pi.
    slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    if (parametre != nullptr)
    {
        // The default is normalised from 0 to 1, whereas the slider works in the parameter's own
        // units.
        const auto defaut = parametre->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parametre->getDefaultValue()));
        slider.setDoubleClickReturnValue (true, parametre->getNormalisableRange().snapToLegalValue (defaut));
    }
    // Pixels of drag for the full range, so the large knob moves more finely.
    slider.setMouseDragSensitivity (grand ? 320 : 240);
    slider.setLookAndFeel (&SansDessin::instance());
    // The slider paints nothing visible, so the parent must be redrawn when the value moves.
    slider.onValueChange = [this] { repaint(); };

    addAndMakeVisible (slider);
    // The attachment also gives the slider the parameter's range, on which angle and bipolaire
    // rely.
    if (parametre != nullptr)
        attachement = std::make_unique<juce::SliderParameterAttachment> (*parametre, slider, nullptr);

    setInterceptsMouseClicks (false, true);
}

ZuveroruVuredi::Bouton::~Bouton()
{
    // The attachment refers to the slider, so it goes first. The shared look is then detached
    // before the slider is destroyed.
    attachement.reset();
    slider.setLookAndFeel (nullptr);
}

void ZuveroruVuredi::Bouton::resized()
{
    // The square just contains the arc: 2 × 58 plus a 7 stroke is 123 within 126, and 2 × 28 plus
    // 4.5 is 60.5 within 66. Ticks and labels lie partly or wholly outside it. These sizes must
    // follow A and epaisseurArc in paint.
    const int d = grand ? 126 : 66;
    const float cx = (float) getWidth() / 2.0f;
    // Halves round away from zero (a 175-pixel knob puts its slider at x = 55).
    slider.setBounds ((int) std::lround (cx - (float) d / 2.0f), (int) std::lround (centreY() - (float) d / 2.0f), d, d);
}

void ZuveroruVuredi::Bouton::setTooltip (const juce::String& texte)
{
    SettableTooltipClient::setTooltip (texte);
    slider.setTooltip (texte);
}

float ZuveroruVuredi::Bouton::angle (double valeur)
{
    // Uses the slider's own mapping, so a skewed range is respected. On a linear range from -24 to
    // 24, value 0 has proportion 0.5 and angle 0, pointing up.
    return (float) slider.valueToProportionOfLength (valeur) * 1.5f * pi - 0.75f * pi;
}

std::function<juce::String (double)> ZuveroruVuredi::Bouton::valeurEntiere (const juce::String& unite)
{
    // The unit is captured by copy, so the returned function can outlive the argument. Halves
    // round away from zero: 19.5 gives 20.
    return [unite] (double v) { return juce::String ((juce::int64) std::llround (v)) + " " + unite; };
}

std::function<juce::String (double)> ZuveroruVuredi::Bouton::valeurSignee (int decimales, const juce::String& unite)
{
    return [decimales, unite] (double v) { return texteSigne (v, decimales) + " " + unite; };
}

bool ZuveroruVuredi::Bouton::bipolaire() const
{
    // Both comparisons are strict: a range from 0 to 100 has one pole and fills from its left end.
    return slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
}

// Paints from back to front, so the order of the blocks matters: the cap covers its shadow, and
// the pointer lies over the cap.
void ZuveroruVuredi::Bouton::paint (juce::Graphics& g)
{
    const auto& p = palette();
    const float largeurBouton = (float) getWidth();
    const float cx = largeurBouton / 2.0f, cy = centreY();
    const float A = grand ? 58.0f : 28.0f;
    const float R = grand ? 44.0f : 20.0f;
    const float epaisseurArc = grand ? 7.0f : 4.5f;

    const bool deuxPoles = bipolaire();
    const float a = angle (slider.getValue());
    const float a0 = deuxPoles ? angle (0.0) : debutArc;
    // The tolerance is about 0.2 % of the travel; within it no value arc is drawn and the pointer
    // stays neutral.
    const bool aLOrigine = std::abs (a - a0) < 0.01f;
    const juce::Colour c (accentClairActif ? p.accentClair : p.accent);

    // Title.
    g.setColour (juce::Colour (p.texte));
    g.setFont (policeEtiquette (grand ? 15.0f : 11.5f));
    g.drawText (titre, juce::Rectangle<float> (0.0f, 0.0f, largeurBouton, juce::jmin ((float) getHeight(), grand ? 20.0f : 16.0f)),
                juce::Justification::centred, true);

    // Track, then the value arc from the origin.
    g.setColour (juce::Colour (p.fondJauge));
    arc (g, cx, cy, A, debutArc, finArc, epaisseurArc);
    if (! aLOrigine)
    {
        // For a value below the origin, a is smaller than a0; sorting them keeps the arc running
        // clockwise.
        const float de = juce::jmin (a, a0), jusqua = juce::jmax (a, a0);
        if (grand)
        {
            // Two wide, faint strokes form a glow; the solid arc has to come after them to stay
            // crisp.
            g.setColour (c.withAlpha ((juce::uint8) 0x1A));
            arc (g, cx, cy, A, de, jusqua, 22.0f);
            g.setColour (c.withAlpha ((juce::uint8) 0x2E));
            arc (g, cx, cy, A, de, jusqua, 13.0f);
        }
        g.setColour (c);
        arc (g, cx, cy, A, de, jusqua, epaisseurArc);
    }

    // Ticks.
    const int n = grand ? 20 : 10;
    const juce::Colour mineure = juce::Colour (p.texteDiscret).withAlpha (juce::jmin (p.intensite * 0.5f, 1.0f));
    for (int i = 0; i <= n; ++i)
    {
        const float theta = (float) i * 1.5f * pi / (float) n - 0.75f * pi;
        // The ends are major, and so is the middle when there are two poles. Both tick counts are
        // even, so a tick does fall there: i = 10 of 20.
        const bool majeure = i == 0 || i == n || (deuxPoles && 2 * i == n);
        const float r1 = A + (grand ? 9.0f : 6.0f);
        const float r2 = A + (grand ? (majeure ? 16.0f : 13.0f) : (majeure ? 11.0f : 9.0f));
        g.setColour (majeure ? juce::Colour (p.texteFort) : mineure);
        rayonTrace (g, cx, cy, theta, r1, r2, majeure ? 1.6f : 1.0f);
    }

    // Texts at the two ends of the arc.
    g.setColour (juce::Colour (p.texteDiscret));
    g.setFont (police (grand ? 11.0f : 9.5f, gras));
    const float rho = A + (grand ? 20.0f : 13.0f);
    const auto bout = surCercle (cx, cy, rho, debutArc);
    // Both ends of the arc are at the same height, so one top serves both labels. The 14-high box
    // is centred 8 below the arc's end.
    const float haut = bout.y + 8.0f - 7.0f;
    g.drawText (texteMin, juce::Rectangle<float> (bout.x - 14.0f - 32.0f, haut, 64.0f, 14.0f), juce::Justification::centred, false);
    const auto autreBout = surCercle (cx, cy, rho, finArc);
    g.drawText (texteMax, juce::Rectangle<float> (autreBout.x + 14.0f - 32.0f, haut, 64.0f, 14.0f), juce::Justification::centred, false);

    // Cap shadow, body, knurling.
    g.setColour (juce::Colour (p.ombreBouton));
    // A diameter, slightly wider than the cap's 2 R; the shadow is also lowered by 0.14 R.
    const float ombre = 2.15f * R;
    g.fillEllipse (cx - ombre / 2.0f, cy + 0.14f * R - ombre / 2.0f, ombre, ombre);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3D3A32), cx - R, cy - R,
                                             juce::Colour (0xFF060504), cx + R, cy + R, false));
    g.fillEllipse (cx - R, cy - R, 2.0f * R, 2.0f * R);

    // An even count lets light and dark lines alternate without a seam where the circle closes.
    const int stries = grand ? 72 : 40;
    for (int j = 0; j < stries; ++j)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (j % 2 == 0 ? 28 : 8)));
        rayonTrace (g, cx, cy, (float) j * 2.0f * pi / (float) stries, 0.84f * R, 0.985f * R, 1.0f);
    }

    // Inner cap: ring, then face.
    const float S = 0.78f * R;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xB2));
    g.drawEllipse (cx - S, cy - S, 2.0f * S, 2.0f * S, 1.2f);
    // The final true makes the gradient radial, centred up and to the left like the highlight
    // below.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF47433A), cx - 0.35f * S, cy - 0.45f * S,
                                             juce::Colour (0xFF0E0C09), cx + 0.6f * S, cy + 0.7f * S, true));
    g.fillEllipse (cx - S, cy - S, 2.0f * S, 2.0f * S);

    // Highlight.
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x14));
    g.fillEllipse (cx - 0.3f * S - 0.45f * S, cy - 0.45f * S - 0.25f * S, 0.9f * S, 0.5f * S);

    // Pointer.
    const auto pied = surCercle (cx, cy, 0.24f * R, a), pointe = surCercle (cx, cy, 0.92f * R, a);
    if (grand && ! aLOrigine)
    {
        g.setColour (c.withAlpha ((juce::uint8) 0x59));
        trait (g, pied, pointe, 7.0f);
    }
    // A dark, slightly thicker copy shifted down and right is drawn first, leaving a thin shadow
    // beside the pointer.
    const juce::Point<float> decalage (0.8f, 0.8f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    trait (g, pied + decalage, pointe + decalage, grand ? 3.6f : 2.6f);
    g.setColour (aLOrigine ? juce::Colour (0xFFF6F2EA) : c.interpolatedWith (juce::Colours::white, 0.45f));
    trait (g, pied, pointe, grand ? 3.2f : 2.4f);

    // Value text, then the hint.
    const float d = grand ? 28.0f : 18.0f, h = grand ? 24.0f : 15.0f;
    g.setColour (accentClairActif ? juce::Colour (p.texte) : c);
    g.setFont (policeMono (grand ? 21.0f : 12.5f, gras));
    // Calling an empty std::function would throw, so the plain number is the fallback.
    const auto valeur = texteValeur ? texteValeur (slider.getValue()) : juce::String (slider.getValue());
    g.drawText (valeur, juce::Rectangle<float> (0.0f, cy + A + d - h / 2.0f, largeurBouton, h), juce::Justification::centred, true);

    if (indication.isNotEmpty())
    {
        g.setColour (juce::Colour (p.texteDiscret));
        g.setFont (police (11.5f));
        // On the large knob this box spans y = 204 to 218 (104 + 58 + 28 + 14, then 14 high); a
        // shorter component clips the hint.
        g.drawText (indication, juce::Rectangle<float> (0.0f, cy + A + d + 14.0f, largeurBouton, 14.0f), juce::Justification::centred, true);
    }
}
