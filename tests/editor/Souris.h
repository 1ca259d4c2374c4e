#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Mouse events delivered straight to a component, without a window or a display.
inline juce::MouseEvent evenementSouris (juce::Component& c, juce::Point<float> position, int clics = 1,
                                         juce::ModifierKeys touches = {}, juce::Point<float> depart = { -1.0f, -1.0f })
{
    const auto maintenant = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, touches,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, maintenant,
                             depart.x < 0.0f ? position : depart, maintenant, clics, depart.x >= 0.0f);
}

// A left-button press and release at one point.
inline void cliquer (juce::Component& c, juce::Point<float> position)
{
    const auto gauche = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    c.mouseDown (evenementSouris (c, position, 1, gauche));
    c.mouseUp (evenementSouris (c, position, 1, {}));
}
