#pragma once

#include <juce_graphics/juce_graphics.h>

// Stroke with curved joints and round ends, the only kind the widgets draw.
inline juce::PathStrokeType traitArrondi (float epaisseur)
{
    return { epaisseur, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// A straight stroke with round ends.
inline void trait (juce::Graphics& g, juce::Point<float> de, juce::Point<float> a, float epaisseur)
{
    juce::Path p;
    p.startNewSubPath (de);
    p.lineTo (a);
    g.strokePath (p, traitArrondi (epaisseur));
}

// Text fitted on one line, squeezed down to `echelleMin` of its width before an ellipsis.
inline void texteAjuste (juce::Graphics& g, const juce::String& texte, juce::Rectangle<int> zone,
                         juce::Justification justification, float echelleMin)
{
    g.drawFittedText (texte, zone, justification, 1, echelleMin);
}
