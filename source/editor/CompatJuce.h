#pragma once

#include <juce_graphics/juce_graphics.h>

// Font options as newer JUCE spells them. JUCE 7 has no juce::FontOptions, so the same
// description is built here and turned into a juce::Font by `creerPolice`; this is the one
// place that knows which JUCE it compiles against.
#if JUCE_MAJOR_VERSION >= 8

using OptionsPolice = juce::FontOptions;

inline juce::Font creerPolice (const OptionsPolice& options)
{
    return juce::Font (options);
}

#else

class OptionsPolice
{
public:
    OptionsPolice() = default;
    OptionsPolice (const juce::String& nomPolice, float hauteurPolice, int stylePolice)
        : nom (nomPolice), hauteur (hauteurPolice), drapeaux (stylePolice)
    {
    }

    OptionsPolice withName (const juce::String& n) const
    {
        auto o = *this;
        o.nom = n;
        return o;
    }
    OptionsPolice withStyle (const juce::String& s) const
    {
        auto o = *this;
        o.style = s;
        return o;
    }
    OptionsPolice withHeight (float h) const
    {
        auto o = *this;
        o.hauteur = h;
        return o;
    }
    OptionsPolice withKerningFactor (float k) const
    {
        auto o = *this;
        o.crenage = k;
        return o;
    }

    friend juce::Font creerPolice (const OptionsPolice& o)
    {
        // An empty name means the default sans-serif face, as in newer JUCE.
        const auto nomReel = o.nom.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : o.nom;
        juce::Font police (nomReel, o.hauteur, o.drapeaux);
        if (o.style.isNotEmpty())
            police.setTypefaceStyle (o.style);
        if (o.crenage != 0.0f)
            police.setExtraKerningFactor (o.crenage);
        return police;
    }

private:
    juce::String nom, style;
    float hauteur = 14.0f;
    int drapeaux = juce::Font::plain;
    float crenage = 0.0f;
};

#endif
