#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Screenshots of a hosted editor as the window system shows it. A plug-in's view is a native
// child window drawn by the module's own copy of the framework, so a component snapshot of the
// host's window would miss it: the pixels are read back from the display server instead.
namespace capture
{
// Without a display, runs this program again under a virtual X server (`xvfb-run -a`) and
// does not return; returns true when a display is there or not needed on this platform,
// false with `erreur` filled when neither works.
bool assurerAffichage (int argc, char** argv, juce::String& erreur);

// Keeps X protocol errors from ending the program. The host's and the plug-in's copies of the
// framework each save and restore the process-wide X error handler, so unloading a module
// after a scan can leave Xlib's default handler, which exits on any error; call this once
// the plug-in is loaded, before opening its window.
void tolererErreursX();

// The pixels of `composant` as they are on screen (physical pixels). An invalid image and
// `erreur` filled when the window is not showing or the platform cannot be read back.
juce::Image capturer (juce::Component& composant, juce::String& erreur);
} // namespace capture
