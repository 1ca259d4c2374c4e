/*
 * Makes sure a display is available, then copies the pixels of a component out of its native
 * window through Xlib. The display has to be settled first, since a successful restart under a
 * virtual server replaces the process and runs the program from its beginning. A read-back opens a
 * display connection of its own and learns of failures through erreurX, which the error handler
 * fills. Without X11, the same functions need no display and report that capture is unsupported.
 */
#include "capture/Capture.h"

#if LIRAO_CAPTURE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>
#endif

namespace capture
{
#if LIRAO_CAPTURE_X11

namespace
{
// Set by the X error handler while a read-back is in flight.
int erreurX = 0;

int noterErreurX (Display*, XErrorEvent* e)
{
    // Returning lets Xlib carry on. A later error overwrites an earlier one, so only the last code
    // is kept.
    erreurX = e->error_code;
    return 0;
}

// Scales a channel read through `masque` to 0..255, for any visual layout.
juce::uint8 canal (unsigned long pixel, unsigned long masque)
{
    // A zero mask has no set bit for the loop below to stop at.
    if (masque == 0)
        return 0;
    int decalage = 0;
    while (((masque >> decalage) & 1ul) == 0)
        ++decalage;
    // The channel's largest value: mask 0xF800 gives a shift of 11 and plein 31, so a field of 16
    // becomes 16 * 255 / 31 = 131.
    const unsigned long plein = masque >> decalage;
    return (juce::uint8) (((pixel & masque) >> decalage) * 255ul / plein);
}
} // namespace

bool assurerAffichage (int argc, char** argv, juce::String& erreur)
{
    if (const char* d = std::getenv ("DISPLAY"); d != nullptr && *d != 0)
        return true;

    // Marks the second run, so a virtual server that brings no display cannot loop.
    if (std::getenv ("LIRAO_SOUS_XVFB") != nullptr)
    {
        erreur = "no X display, even under xvfb-run";
        return false;
    }
    ::setenv ("LIRAO_SOUS_XVFB", "1", 1);

    // 24-bit colour and room for any editor; xvfb-run's default screen is 640 x 480 x 8.
    std::vector<std::string> arguments { "xvfb-run", "-a", "-s", "-screen 0 2560x1600x24 -nolisten tcp",
                                         juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                             .getFullPathName()
                                             .toStdString() };
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back (argv[i]);
    std::vector<char*> pointeurs;
    for (auto& a : arguments)
        pointeurs.push_back (a.data());
    // execvp needs the closing null. The pointers lead into the strings of arguments, which must
    // not change from here on.
    pointeurs.push_back (nullptr);

    ::execvp (pointeurs[0], pointeurs.data());
    // Reached only when execvp fails, because success never returns.
    erreur = "no X display, and xvfb-run cannot be started (install xvfb)";
    return false;
}

void tolererErreursX()
{
    XSetErrorHandler (noterErreurX);
}

juce::Image capturer (juce::Component& composant, juce::String& erreur)
{
    auto* pair = composant.getPeer();
    if (pair == nullptr || ! composant.isShowing())
    {
        erreur = "the editor window is not showing";
        return {};
    }

    // The window's own area in physical pixels.
    const auto zone = pair->getComponent().getLocalArea (&composant, composant.getLocalBounds());
    const auto echelle = pair->getPlatformScaleFactor();
    // Rounded outwards to keep partly covered pixels: x 3 and width 101 at scale 1.5 span 4.5 to
    // 156, read as 4 to 156.
    const auto physique = (zone.toDouble() * echelle).getSmallestIntegerContainer();

    Display* affichage = XOpenDisplay (nullptr);
    if (affichage == nullptr)
    {
        erreur = "cannot open the X display";
        return {};
    }

    const auto fenetre = (::Window) (juce::pointer_sized_uint) pair->getNativeHandle();
    juce::Image image;
    // Cleared so that a code left by an earlier capture is not reported for this one.
    erreurX = 0;
    auto* ancien = XSetErrorHandler (noterErreurX);
    XWindowAttributes attributs {};
    XImage* lu = nullptr;
    if (XGetWindowAttributes (affichage, fenetre, &attributs) != 0 && attributs.map_state == IsViewable)
        lu = XGetImage (affichage, fenetre, physique.getX(), physique.getY(), (unsigned) physique.getWidth(),
                        (unsigned) physique.getHeight(), AllPlanes, ZPixmap);
    // Brings in pending errors while noterErreurX is still installed; after the next line they
    // would go to the previous handler.
    XSync (affichage, False);
    XSetErrorHandler (ancien);

    if (lu == nullptr)
        erreur = erreurX != 0 ? "the editor window is not wholly on the screen (X error " + juce::String (erreurX) + ")"
                              : juce::String ("the editor window is not mapped");
    else
    {
        // Left uncleared because the loops write each pixel.
        image = juce::Image (juce::Image::RGB, lu->width, lu->height, false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < lu->height; ++y)
            for (int x = 0; x < lu->width; ++x)
            {
                const auto p = XGetPixel (lu, x, y);
                pixels.setPixelColour (x, y, juce::Colour (canal (p, lu->red_mask), canal (p, lu->green_mask), canal (p, lu->blue_mask)));
            }
        XDestroyImage (lu);
    }
    XCloseDisplay (affichage);
    return image;
}

#else

void tolererErreursX()
{}

bool assurerAffichage (int, char**, juce::String&)
{
    return true;
}

juce::Image capturer (juce::Component&, juce::String& erreur)
{
    erreur = "editor snapshots are not supported on this platform (X11 only)";
    return {};
}

#endif
} // namespace capture
