// Editor tests: JUCE's message manager, and fonts pinned to DejaVu so that rendered pixels
// do not depend on which fonts the machine has.
#include "Images.h"

#include <gtest/gtest.h>

namespace
{
juce::Typeface::Ptr chargerPolice (const char* fichier)
{
    juce::MemoryBlock donnees;
    const juce::File f (juce::String ("/usr/share/fonts/truetype/dejavu/") + fichier);
    // The null pointer is what `completes` later sees, so a missing font stops the program before
    // any test runs.
    if (! f.loadFileAsData (donnees))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (donnees.getData(), donnees.getSize());
}

class PolicesEssai : public juce::LookAndFeel_V4
{
public:
    PolicesEssai()
        : sans (chargerPolice ("DejaVuSans.ttf")),
          sansGras (chargerPolice ("DejaVuSans-Bold.ttf")),
          mono (chargerPolice ("DejaVuSansMono.ttf")),
          monoGras (chargerPolice ("DejaVuSansMono-Bold.ttf"))
    {
    }

    bool completes() const { return sans && sansGras && mono && monoGras; }

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& f) override
    {
        // A font asked for under the default monospaced name gets DejaVu Sans Mono; any other
        // name, known or not, gets DejaVu Sans. Only bold selects another file, so italic uses the
        // upright one.
        const bool monospace = f.getTypefaceName() == juce::Font::getDefaultMonospacedFontName();
        if (monospace)
            return f.isBold() ? monoGras : mono;
        return f.isBold() ? sansGras : sans;
    }

private:
    juce::Typeface::Ptr sans, sansGras, mono, monoGras;
};
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Declared before `polices`, hence destroyed after it: the typefaces are released while JUCE
    // is still up.
    juce::ScopedJuceInitialiser_GUI juce;

    PolicesEssai polices;
    if (! polices.completes())
    {
        std::fprintf (stderr, "DejaVu fonts missing (fonts-dejavu-core)\n");
        return 1;
    }
    juce::LookAndFeel::setDefaultLookAndFeel (&polices);
    // A typeface cached before the switch would otherwise still be served in place of the DejaVu
    // one.
    juce::Typeface::clearTypefaceCache();

    const int resultat = RUN_ALL_TESTS();
    // `polices` is a local about to be destroyed; JUCE must not keep it as its default.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return resultat;
}
