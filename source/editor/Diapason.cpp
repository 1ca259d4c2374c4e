/*
 * Shows the reference pitch as a painted pill over a slider child that takes the mouse. The
 * attachment carries values between slider and parameter in both directions, and each change of
 * the slider repaints the pill. paint() and texteAffiche() read the slider itself, so there is no
 * second copy of the value to keep in step.
 */
#include "editor/Diapason.h"

#include "editor/Apparence.h"
#include "editor/Dessin.h"

ZuveroruVuredi::Diapason::Diapason (juce::RangedAudioParameter& p)
{
    const auto& plage = p.getNormalisableRange();
    // The default comes normalised; it is converted to hertz and snapped to a legal step, so that
    // paint() can compare the slider's value with it.
    defaut = plage.snapToLegalValue (p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getDefaultValue())));
    curseur.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    curseur.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    curseur.setDoubleClickReturnValue (true, defaut);
    // A tenth of a hertz per pixel: the whole range is 800 pixels of travel.
    curseur.setMouseDragSensitivity (800);
    curseur.setLookAndFeel (&SansDessin::instance());
    curseur.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    curseur.onValueChange = [this] { repaint(); };
    addAndMakeVisible (curseur);
    attachement = std::make_unique<juce::SliderParameterAttachment> (p, curseur, nullptr);
    // The component itself lets clicks through; its slider child still receives them.
    setInterceptsMouseClicks (false, true);
}

ZuveroruVuredi::Diapason::~Diapason()
{
    // The attachment refers to the slider, so it goes first; the slider then lets go of the shared
    // look-and-feel before being destroyed.
    attachement.reset();
    curseur.setLookAndFeel (nullptr);
}

void ZuveroruVuredi::Diapason::resized()
{
    curseur.setBounds (getLocalBounds());
}

juce::String ZuveroruVuredi::Diapason::texteAffiche() const
{
    return "A4 " + texteNombre (curseur.getValue(), 1) + " Hz";
}

void ZuveroruVuredi::Diapason::paint (juce::Graphics& g)
{
    const auto& p = palette();
    const auto z = getLocalBounds().toFloat().reduced (0.5f);
    const bool survol = curseur.isMouseOverOrDragging();
    // Away from 440 the value takes the accent, so that a retuned grid is seen at a glance.
    const bool accorde = std::abs (curseur.getValue() - defaut) > 0.05;

    g.setColour (juce::Colour (p.fondCarte));
    g.fillRoundedRectangle (z, z.getHeight() / 2.0f);
    g.setColour (juce::Colour (survol ? p.accent : p.contourControle));
    g.drawRoundedRectangle (z, z.getHeight() / 2.0f, 1.0f);

    g.setColour (juce::Colour (accorde ? p.accentClair : p.texte));
    g.setFont (policeMono (10.0f, accorde ? gras : 0));
    texteAjuste (g, texteAffiche(), getLocalBounds().reduced (6, 0), juce::Justification::centred, 0.8f);
}
