#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

// Colours of the editor, ARGB (alpha in the top byte), and the one float that scales the
// alphas given through `alphaIntensite`.
struct Palette
{
    uint32_t fondCarte;
    uint32_t contourPanneau;
    uint32_t contourControle;
    uint32_t texte;
    uint32_t texteFort;
    uint32_t texteDiscret;
    uint32_t alerte;
    uint32_t panneauHaut;
    uint32_t panneauBas;
    uint32_t ecranHaut;
    uint32_t ecranBas;
    uint32_t grilleInterdite;
    uint32_t grille;
    uint32_t courbeEntree;
    uint32_t fondJauge;
    uint32_t toucheBlancheEteinte;
    uint32_t toucheNoireEteinte;
    uint32_t bordToucheBlanche;
    uint32_t bordToucheNoire;
    uint32_t texteToucheNoire;
    uint32_t survolTouche;
    uint32_t anneauCible;
    uint32_t accentClair;
    uint32_t accent;
    uint32_t texteAuto;
    uint32_t toucheAllumeeHaut;
    uint32_t toucheAllumeeMilieu;
    uint32_t toucheAllumeeBas;
    uint32_t pastilleEteinte;
    uint32_t ombreBouton;
    uint32_t refletPanneau;
    uint32_t separateurVertical;
    uint32_t separateurHorizontal;
    uint32_t separateurClair;
    uint32_t logoTexte;
    uint32_t logoDebut;
    uint32_t logoFin;
    uint32_t fondBulle;
    float intensite;
};

// The editor's palette (the same in light and dark mode) and the one in use.
extern const Palette paletteEditeur;
extern const Palette* paletteCourante;

inline const Palette& palette() noexcept { return *paletteCourante; }

// Ink for text and marks drawn on lit (orange) surfaces.
inline constexpr uint32_t encreSombre = 0xFF2A0A12;

// Notes held on a MIDI keyboard: a colour no other mark of the keyboard uses.
inline constexpr uint32_t couleurMidi = 0xFF3CD8E6;

// The colour with its alpha set to a × intensite (clamped to one byte).
juce::Colour alphaIntensite (juce::Colour couleur, float a);

// Fonts. Style flags as in juce::Font: bold 1, italic 2.
inline constexpr int gras = 1;
inline constexpr int italique = 2;

juce::Font police (float hauteur, int style = 0);
juce::Font policeMono (float hauteur, int style = 0);
// Bold with wide-spaced letters, for titles.
juce::Font policeEtiquette (float hauteur);

// Numbers with a French decimal comma; signed ones with "+" or U+2212.
juce::String texteNombre (double valeur, int decimales);
juce::String texteSigne (double valeur, int decimales);

// Rotary sliders that use it draw nothing: the knobs draw themselves.
class SansDessin : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override {}

    static SansDessin& instance();
};

// 1 forces light, 2 forces dark, anything else follows the desktop.
extern int forcageTheme;

bool estSombre();

namespace belvoro::theme
{
// Calls `rappel` with the new flag when the desktop's dark mode changes.
class Suivi : public juce::DarkModeSettingListener
{
public:
    explicit Suivi (std::function<void (bool)> rappelChangement);
    ~Suivi() override;

    void darkModeSettingChanged() override;

    std::function<void (bool)> rappel;
    bool dernierEtat = false;

private:
    JUCE_DECLARE_NON_COPYABLE (Suivi)
};
} // namespace belvoro::theme
