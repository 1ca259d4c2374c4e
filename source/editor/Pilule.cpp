/*
 * Draws a text label in a capsule that lights up under the pointer, and runs the owner's callback
 * when a press ends inside it.
 */
#include "editor/Pilule.h"

#include "editor/Apparence.h"

ZuveroruVuredi::Pilule::Pilule (const juce::String& t) : texte (t)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ZuveroruVuredi::Pilule::mouseEnter (const juce::MouseEvent&)
{
    survol = true;
    repaint();
}

void ZuveroruVuredi::Pilule::mouseExit (const juce::MouseEvent&)
{
    survol = false;
    repaint();
}

void ZuveroruVuredi::Pilule::mouseUp (const juce::MouseEvent& e)
{
    // The release arrives here even when the pointer was dragged away, so leaving the pill cancels
    // the click. Calling an empty std::function would throw.
    if (getLocalBounds().contains (e.getPosition()) && surClic)
        surClic();
}

void ZuveroruVuredi::Pilule::paint (juce::Graphics& g)
{
    const auto& p = palette();
    // The half-pixel inset keeps the one-pixel outline inside the component and on whole pixels.
    const juce::Rectangle<float> r (0.5f, 0.5f, juce::jmax ((float) getWidth() - 1.0f, 0.0f),
                                    juce::jmax ((float) getHeight() - 1.0f, 0.0f));
    const float rayon = r.getHeight() / 2.0f;

    g.setColour (juce::Colour (survol ? p.contourControle : p.fondCarte));
    g.fillRoundedRectangle (r, rayon);
    g.setColour (juce::Colour (survol ? p.accent : p.contourControle));
    g.drawRoundedRectangle (r, rayon, 1.0f);

    g.setColour (juce::Colour (survol ? p.texte : p.texteFort));
    g.setFont (policeEtiquette (10.0f));
    g.drawText (texte, getLocalBounds().toFloat(), juce::Justification::centred, true);
}
