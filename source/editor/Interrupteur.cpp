/*
 * Shows a two-state box that mirrors a bool parameter. A click does not touch `allume`: it asks
 * the attachment to set the parameter, and the attachment's callback then writes `allume` and
 * repaints, so host automation and clicks follow the same path. The hover flag is local and
 * changes just the fill. Painting and the hit test both take their rectangle from `boite`, which
 * keeps the clickable area on the drawn one.
 */
#include "editor/Interrupteur.h"

#include "editor/Apparence.h"

ZuveroruVuredi::Interrupteur::Interrupteur (juce::RangedAudioParameter& preserver)
    : attachement (preserver, [this] (float valeur) {
          allume = valeur > 0.5f;
          repaint();
      })
{
    // The callback otherwise waits for a change, so this first push brings `allume` to the
    // parameter's present value.
    attachement.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Rectangle<float> ZuveroruVuredi::Interrupteur::boite() const
{
    const float w = (float) getWidth(), l = juce::jmin (w, 170.0f);
    // Below 170 pixels the box takes the full width; in a component 200 wide it starts at x = 15.
    return { (w - l) / 2.0f, 24.0f, l, 34.0f };
}

void ZuveroruVuredi::Interrupteur::mouseEnter (const juce::MouseEvent&)
{
    survol = true;
    repaint();
}

void ZuveroruVuredi::Interrupteur::mouseExit (const juce::MouseEvent&)
{
    survol = false;
    repaint();
}

void ZuveroruVuredi::Interrupteur::mouseUp (const juce::MouseEvent& e)
{
    const auto b = boite();
    const auto q = e.position;
    // JUCE sends the release to the component that was pressed, even if the pointer has since left
    // it, hence the test. The right and bottom edges are excluded.
    if (b.getX() <= q.x && q.x < b.getRight() && b.getY() <= q.y && q.y < b.getBottom())
        attachement.setValueAsCompleteGesture (allume ? 0.0f : 1.0f);
}

void ZuveroruVuredi::Interrupteur::paint (juce::Graphics& g)
{
    const auto& p = palette();
    const auto b = boite();
    const float l = b.getWidth(), m = b.getX();
    const juce::Colour accent (p.accent);

    g.setColour (juce::Colour (p.texte));
    g.setFont (policeEtiquette (11.5f));
    g.drawText ("PRESERVE", juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), juce::jmin ((float) getHeight(), 16.0f)),
                juce::Justification::centred, true);

    g.setColour (juce::Colour (survol ? p.contourControle : p.fondCarte));
    g.fillRoundedRectangle (b, 7.0f);
    g.setColour (allume ? accent.withAlpha ((juce::uint8) 0xCC) : juce::Colour (p.contourControle));
    g.drawRoundedRectangle (m + 0.5f, 24.5f, juce::jmax (l - 1.0f, 0.0f), 33.0f, 7.0f, 1.0f);

    if (allume)
    {
        g.setColour (accent.withAlpha ((juce::uint8) 0x40));
        g.fillEllipse (m + 11.0f, 32.0f, 18.0f, 18.0f);
    }
    g.setColour (allume ? accent : juce::Colour (p.pastilleEteinte));
    g.fillEllipse (m + 15.5f, 36.5f, 9.0f, 9.0f);

    g.setColour (juce::Colour (allume ? p.texte : p.texteFort));
    g.setFont (police (12.0f, gras));
    g.drawText (allume ? "On" : "Off", juce::Rectangle<float> (m + 34.0f, 24.0f, juce::jmax (l - 34.0f, 0.0f), 34.0f),
                juce::Justification::centredLeft, true);

    // The cap matters once `intensite` passes about 1.11, where 0.9 times it would exceed the
    // largest alpha of 1.
    g.setColour (allume ? juce::Colour (p.accentClair).withAlpha (juce::jmin (0.9f * p.intensite, 1.0f))
                        : juce::Colour (p.texteDiscret));
    g.setFont (police (10.5f));
    g.drawText (allume ? "le timbre reste naturel" : "le timbre suit la note",
                juce::Rectangle<float> (m - 20.0f, 63.0f, l + 40.0f, 13.0f), juce::Justification::centred, true);
}
