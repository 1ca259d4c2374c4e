/*
 * Checks the editor's shared look: number texts, colours, fonts, the look-and-feel that hides
 * sliders, and the watcher of the dark theme. Most tests run a table of inputs and expected
 * results through one function, with a message naming the case that failed. The theme test drives
 * the program-wide `forcageTheme` and must put it back, since the tests share one process.
 */
#include "Images.h"
#include "editor/Apparence.h"

#include <gtest/gtest.h>

namespace
{
// The typographic minus sign, U+2212, not the ASCII hyphen; the explicit UTF-8 pointer keeps JUCE
// from reading its bytes as plain ASCII.
const juce::String moins (juce::CharPointer_UTF8 ("−"));
}

TEST (Apparence, TextesDesNombres)
{
    struct Cas
    {
        bool signe;
        double valeur;
        int decimales;
        juce::String attendu;
    };
    // The texts use a decimal comma and round halves away from zero: 2.5 without decimals gives
    // +3, and -2.5 gives 3 after a minus. The sign follows the rounded value: 0.04 with one
    // decimal is shown as 0,0 with no sign, while 0.05 already reads +0,1.
    const Cas cas[] = {
        { false, 21.333, 1, "21,3" },
        { false, 10.0, 1, "10,0" },
        { false, 0.0, 2, "0,00" },
        { false, 1024.0, 0, "1024" },
        { false, 2.5, 2, "2,50" },
        { true, 6.0, 1, "+6,0" },
        { true, 0.04, 1, "0,0" },
        { true, -0.04, 1, "0,0" },
        { true, 0.05, 1, "+0,1" },
        { true, -0.05, 1, moins + "0,1" },
        { true, -12.0, 0, moins + "12" },
        { true, -3.0, 0, moins + "3" },
        { true, 0.0, 0, "0" },
        { true, 2.5, 0, "+3" },
        { true, -2.5, 0, moins + "3" },
        { true, 11.96, 1, "+12,0" },
    };
    for (const auto& c : cas)
    {
        const auto texte = c.signe ? texteSigne (c.valeur, c.decimales) : texteNombre (c.valeur, c.decimales);
        EXPECT_EQ (texte, c.attendu) << (c.signe ? "texteSigne (" : "texteNombre (") << c.valeur << ", "
                                     << c.decimales << ")";
        // Looks for the hyphen by itself, so the failure says which character is wrong where two
        // texts look alike.
        EXPECT_FALSE (texte.containsChar ('-')) << "ASCII hyphen in " << texte;
    }
}

TEST (Apparence, AlphaIntensite)
{
    const juce::Colour discret (palette().texteDiscret);
    struct Cas
    {
        float a;
        uint32_t attendu;
    };
    // The intensity replaces the colour's own alpha, 0xA6 here, instead of scaling it. It is
    // clamped to 0..1, then rounded to a byte: 0.6 x 255 = 153 = 0x99, 0.5 gives 127.5 and so
    // 0x80, and 0.999 gives 254.7 and so 0xFF.
    const Cas cas[] = {
        { 0.6f, 0x99FFF6F0 },
        { 0.0f, 0x00FFF6F0 },
        { -0.5f, 0x00FFF6F0 },
        { 1.0f, 0xFFFFF6F0 },
        { 3.0f, 0xFFFFF6F0 },
        { 0.5f, 0x80FFF6F0 },
        { 0.001f, 0x00FFF6F0 },
        { 0.999f, 0xFFFFF6F0 },
    };
    for (const auto& c : cas)
        EXPECT_EQ (alphaIntensite (discret, c.a).getARGB(), c.attendu) << "a = " << c.a;
}

TEST (Apparence, PaletteDeLEditeur)
{
    // Holds a pointer to member, so one loop can read each colour from the palette, and the
    // field's name for the message.
    struct Champ
    {
        uint32_t Palette::*champ;
        uint32_t valeur;
        const char* nom;
    };
#define CHAMP(n, v)        \
    {                      \
        &Palette::n, v, #n \
    }
    const Champ champs[] = {
        CHAMP (fondCarte, 0xCC2A1236),
        CHAMP (contourPanneau, 0x21FFFFFF),
        CHAMP (contourControle, 0x38FFFFFF),
        CHAMP (texte, 0xFFFFF6F0),
        CHAMP (texteFort, 0xFFEEDCD6),
        CHAMP (texteDiscret, 0xA6FFF6F0),
        CHAMP (alerte, 0xFFF59E0B),
        CHAMP (panneauHaut, 0xC72A1236),
        CHAMP (panneauBas, 0xDB1C0C25),
        CHAMP (ecranHaut, 0xD61F0D28),
        CHAMP (ecranBas, 0xE6170A1E),
        CHAMP (grilleInterdite, 0x1AFFC29A),
        CHAMP (grille, 0x33FFC29A),
        CHAMP (courbeEntree, 0xFFCDBDC8),
        CHAMP (fondJauge, 0xFF1A0B21),
        CHAMP (toucheBlancheEteinte, 0xFF4A2A4E),
        CHAMP (toucheNoireEteinte, 0xFF180A1F),
        CHAMP (bordToucheBlanche, 0x99000000),
        CHAMP (bordToucheNoire, 0xFF000000),
        CHAMP (texteToucheNoire, 0x8CF4EFE4),
        CHAMP (survolTouche, 0x1FFFFFFF),
        CHAMP (anneauCible, 0xE6FFFFFF),
        CHAMP (accentClair, 0xFFFFC29A),
        CHAMP (accent, 0xFFFF8A4C),
        CHAMP (texteAuto, 0xFFFFC29A),
        CHAMP (toucheAllumeeHaut, 0xFFFFC29A),
        CHAMP (toucheAllumeeMilieu, 0xFFFF8A4C),
        CHAMP (toucheAllumeeBas, 0xFFE0532A),
        CHAMP (pastilleEteinte, 0xFF4A2A4E),
        CHAMP (ombreBouton, 0x73000000),
        CHAMP (refletPanneau, 0x14FFFFFF),
        CHAMP (separateurVertical, 0x66000000),
        CHAMP (separateurHorizontal, 0x52000000),
        CHAMP (separateurClair, 0x12FFFFFF),
        CHAMP (logoTexte, 0xFFFFFFFF),
        CHAMP (logoDebut, 0xFFFFC29A),
        CHAMP (logoFin, 0xFFE0532A),
        CHAMP (fondBulle, 0xFF2A1236),
    };
#undef CHAMP
    // Compares addresses: the current palette must be the editor's own record, not an equal copy.
    EXPECT_EQ (paletteCourante, &paletteEditeur);
    // Every colour field is listed once: the record holds exactly these and the float.
    EXPECT_EQ (sizeof (Palette), sizeof (champs) / sizeof (champs[0]) * sizeof (uint32_t) + sizeof (float));
    for (const auto& c : champs)
        EXPECT_EQ (paletteEditeur.*(c.champ), c.valeur) << c.nom;
    // The one field that is not a colour, counted apart in the size check above.
    EXPECT_EQ (paletteEditeur.intensite, 1.0f);
    EXPECT_EQ (encreSombre, 0xFF2A0A12u);
}

TEST (Apparence, Polices)
{
    const auto p = police (12.0f);
    EXPECT_EQ (p.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    EXPECT_FLOAT_EQ (p.getHeight(), 12.0f);
    EXPECT_FALSE (p.isBold());
    EXPECT_FALSE (p.isItalic());

    const auto gi = police (9.0f, gras | italique);
    EXPECT_TRUE (gi.isBold());
    EXPECT_TRUE (gi.isItalic());
    // JUCE builds the style name from both flags, so this also catches a font where one of them
    // replaced the other.
    EXPECT_EQ (gi.getTypefaceStyle(), "Bold Italic");

    const auto m = policeMono (21.0f, gras);
    EXPECT_EQ (m.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_TRUE (m.isBold());
    // Monospaced means every digit takes the same width: value texts do not jitter.
    EXPECT_FLOAT_EQ (m.getStringWidthFloat ("111"), m.getStringWidthFloat ("888"));

    const auto e = policeEtiquette (11.5f);
    EXPECT_TRUE (e.isBold());
    // Extra kerning is a fraction of the font height: 0.16 x 11.5 adds about 1.8 pixels per
    // character.
    EXPECT_FLOAT_EQ (e.getExtraKerningFactor(), 0.16f);
    // Same size and weight on both sides, so the spacing alone must make the text over 10 % wider.
    EXPECT_GT (e.getStringWidthFloat ("NOTES"), police (11.5f, gras).getStringWidthFloat ("NOTES") * 1.1f);
}

TEST (Apparence, SansDessinNeDessineAucunCurseur)
{
    juce::Slider curseur (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    curseur.setLookAndFeel (&SansDessin::instance());
    curseur.setBounds (0, 0, 66, 66);
    curseur.setValue (0.7);
    const auto image = rendre (curseur);
    // Any pixel that is not the background was painted by the slider. ASSERT stops at the first
    // one; EXPECT could report up to 66 x 66 failures.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (pixel (image, x, y), fondEssai) << x << "," << y;
    // The slider lets go of the shared look-and-feel before it is destroyed.
    curseur.setLookAndFeel (nullptr);
}

TEST (Apparence, SuiviNeRappelleQuAuChangement)
{
    // Set before the watcher is built, because its constructor already records the current state.
    // In this test 1 stands for light and 2 for dark.
    forcageTheme = 1;
    std::vector<bool> appels;
    {
        belvoro::theme::Suivi suivi ([&] (bool sombre) { appels.push_back (sombre); });
        EXPECT_FALSE (suivi.dernierEtat);

        forcageTheme = 2;
        suivi.darkModeSettingChanged();
        // Same state as the call before, so it must not add an entry to `appels`.
        suivi.darkModeSettingChanged();
        EXPECT_EQ (appels, std::vector<bool> { true });
        EXPECT_TRUE (suivi.dernierEtat);

        forcageTheme = 1;
        suivi.darkModeSettingChanged();
        EXPECT_EQ (appels, (std::vector<bool> { true, false }));

        // Without a callback a change is only remembered.
        suivi.rappel = nullptr;
        forcageTheme = 2;
        suivi.darkModeSettingChanged();
        EXPECT_TRUE (suivi.dernierEtat);
    }
    // With 0 the theme follows the desktop again, which the last check confirms. Left at 2, it
    // would force dark on the tests that run later.
    forcageTheme = 0;
    EXPECT_EQ (estSombre(), juce::Desktop::getInstance().isDarkModeActive());
}
