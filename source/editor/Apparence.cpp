/*
 * Supplies the editor's shared look: colours, fonts, number texts, an empty slider style and the
 * light or dark state. Drawing code reads colours through palette(), which follows
 * paletteCourante. estSombre combines forcageTheme with the desktop setting, and Suivi uses it to
 * report real changes only.
 */
#include "editor/Apparence.h"

#include "editor/CompatJuce.h"

#include <cmath>

// Filled by position: the order must match the fields of Palette. Since all the colours share one
// type, two swapped entries would still compile.
const Palette paletteEditeur {
    0xCC2A1236, // fondCarte
    0x21FFFFFF, // contourPanneau
    0x38FFFFFF, // contourControle
    0xFFFFF6F0, // texte
    0xFFEEDCD6, // texteFort
    0xA6FFF6F0, // texteDiscret
    0xFFF59E0B, // alerte
    0xC72A1236, // panneauHaut
    0xDB1C0C25, // panneauBas
    0xD61F0D28, // ecranHaut
    0xE6170A1E, // ecranBas
    0x1AFFC29A, // grilleInterdite
    0x33FFC29A, // grille
    0xFFCDBDC8, // courbeEntree
    0xFF1A0B21, // fondJauge
    0xFF4A2A4E, // toucheBlancheEteinte
    0xFF180A1F, // toucheNoireEteinte
    0x99000000, // bordToucheBlanche
    0xFF000000, // bordToucheNoire
    0x8CF4EFE4, // texteToucheNoire
    0x1FFFFFFF, // survolTouche
    0xE6FFFFFF, // anneauCible
    0xFFFFC29A, // accentClair
    0xFFFF8A4C, // accent
    0xFFFFC29A, // texteAuto
    0xFFFFC29A, // toucheAllumeeHaut
    0xFFFF8A4C, // toucheAllumeeMilieu
    0xFFE0532A, // toucheAllumeeBas
    0xFF4A2A4E, // pastilleEteinte
    0x73000000, // ombreBouton
    0x14FFFFFF, // refletPanneau
    0x66000000, // separateurVertical
    0x52000000, // separateurHorizontal
    0x12FFFFFF, // separateurClair
    0xFFFFFFFF, // logoTexte
    0xFFFFC29A, // logoDebut
    0xFFE0532A, // logoFin
    0xFF2A1236, // fondBulle
    1.0f, // intensite
};

// palette() dereferences this without a null check, so it must point to a live Palette.
const Palette* paletteCourante = &paletteEditeur;

int forcageTheme = 0;

juce::Colour alphaIntensite (juce::Colour couleur, float a)
{
    // Replaces the colour's own alpha instead of multiplying it. With intensite 1, a = 0.5 gives
    // 127.5, rounded to 128; zero or less gives 0.
    const float x = std::min (a * palette().intensite, 1.0f);
    uint8_t octet = 0;
    if (x >= 1.0f)
        octet = 255;
    else if (x > 0.0f)
        octet = (uint8_t) std::lround (x * 255.0f);
    return couleur.withAlpha (octet);
}

namespace
{
const char* nomStyle (int style)
{
    const bool b = (style & gras) != 0, i = (style & italique) != 0;
    return b ? (i ? "Bold Italic" : "Bold") : (i ? "Italic" : "Regular");
}

juce::Font policeNommee (const juce::String& nom, float hauteur, int style)
{
    // Drops style bits other than bold and italic, so the flags and the style name agree.
    const int drapeaux = style & (gras | italique);
    return creerPolice (OptionsPolice (nom, hauteur, drapeaux).withStyle (nomStyle (drapeaux)));
}
} // namespace

juce::Font police (float hauteur, int style)
{
    return policeNommee ({}, hauteur, style);
}

juce::Font policeMono (float hauteur, int style)
{
    // JUCE's placeholder name for the platform's default monospaced typeface.
    return policeNommee ("<Monospaced>", hauteur, style);
}

juce::Font policeEtiquette (float hauteur)
{
    // The kerning factor is a share of the height: 0.16 adds 2.4 units per letter at height 15.
    return creerPolice (OptionsPolice ({}, hauteur, gras).withStyle (nomStyle (gras)).withKerningFactor (0.16f));
}

juce::String texteNombre (double valeur, int decimales)
{
    return juce::String (valeur, decimales).replace (".", ",");
}

juce::String texteSigne (double valeur, int decimales)
{
    const double a = std::pow (10.0, decimales);
    // Rounding comes before the sign is chosen: with one decimal, -0.04 becomes zero and shows
    // "0,0" without a sign, while -0.05 shows "−0,1".
    const double v = std::round (a * valeur) / a; // std::round: halves away from zero
    const auto chiffres = texteNombre (std::abs (v), decimales);
    if (v > 0.0)
        return "+" + chiffres;
    if (v < 0.0)
        return juce::String (juce::CharPointer_UTF8 ("−")) + chiffres;
    return chiffres;
}

SansDessin& SansDessin::instance()
{
    // Built on first use and shared; sliders keep only a pointer to it.
    static SansDessin unique;
    return unique;
}

bool estSombre()
{
    if (forcageTheme == 1)
        return false;
    if (forcageTheme == 2)
        return true;
    return juce::Desktop::getInstance().isDarkModeActive();
}

namespace belvoro::theme
{
Suivi::Suivi (std::function<void (bool)> rappelChangement)
    : rappel (std::move (rappelChangement)), dernierEtat (estSombre())
{
    juce::Desktop::getInstance().addDarkModeSettingListener (this);
}

Suivi::~Suivi()
{
    // Unregisters first, so no notification can arrive once the callback is cleared.
    juce::Desktop::getInstance().removeDarkModeSettingListener (this);
    rappel = nullptr;
}

void Suivi::darkModeSettingChanged()
{
    // Under a forced theme this value stays the same, so a desktop change triggers no callback.
    const bool d = estSombre();
    if (d == dernierEtat)
        return;
    dernierEtat = d;
    if (rappel)
        rappel (d);
}
} // namespace belvoro::theme
