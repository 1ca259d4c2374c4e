// The reference pitch beside KEY: drag, wheel and double-click, one gesture each, and its look.
#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Diapason.h"

#include <gtest/gtest.h>

namespace
{
struct Banc
{
    Banc() { diapason.setSize (100, 19); }

    ZovozizoDidurevod p;
    ZuveroruVuredi::Diapason diapason { *p.etatParametres().getParameter ("diapason") };
};

const auto gauche = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
} // namespace

// A tenth of a hertz per pixel of vertical travel, clamped to the range, one gesture per drag.
TEST (Diapason, GlisserParDixiemesDeHertz)
{
    struct Cas
    {
        float depart;
        float pixels; // upwards
        float attendu;
    };
    const Cas cas[] = { { 440.0f, 80.0f, 448.0f }, { 440.0f, -80.0f, 432.0f }, { 478.0f, 300.0f, 480.0f }, { 400.5f, -30.0f, 400.0f } };
    for (const auto& c : cas)
    {
        Banc b;
        automatiser (b.p, "diapason", c.depart);
        EcouteurHote hote (b.p);
        auto& s = b.diapason.glissiere();
        const juce::Point<float> a (50.0f, 9.0f), fin (50.0f, 9.0f - c.pixels);
        s.mouseDown (evenementSouris (s, a, 1, gauche));
        s.mouseDrag (evenementSouris (s, fin, 1, gauche, a));
        s.mouseUp (evenementSouris (s, fin, 1, {}, a));
        EXPECT_NEAR (brut (b.p, "diapason"), c.attendu, 0.051f) << c.depart << " + " << c.pixels << " px";
        EXPECT_EQ (hote.debuts[parametres::diapason], 1);
        EXPECT_EQ (hote.fins[parametres::diapason], 1);
    }
}

TEST (Diapason, DoubleClicRevientA440EnUnGeste)
{
    Banc b;
    automatiser (b.p, "diapason", 415.3f);
    EXPECT_EQ (b.diapason.texteAffiche(), "A4 415,3 Hz");
    EcouteurHote hote (b.p);
    auto& s = b.diapason.glissiere();
    s.mouseDoubleClick (evenementSouris (s, { 50.0f, 9.0f }, 2, gauche));
    EXPECT_EQ (brut (b.p, "diapason"), 440.0f);
    EXPECT_EQ (hote.totalGestes(), 1);
    EXPECT_EQ (b.diapason.texteAffiche(), "A4 440,0 Hz");
    // The slider takes the mouse, so it carries the help text.
    b.diapason.setTooltip ("aide");
    EXPECT_EQ (s.getTooltip(), "aide");
}

TEST (Diapason, Peinture)
{
    for (const auto& [valeur, nom] : { std::pair { 440.0f, "diapason-440" }, std::pair { 432.0f, "diapason-432" } })
    {
        Banc b;
        automatiser (b.p, "diapason", valeur);
        EXPECT_TRUE (commeReference (rendre (b.diapason), nom));
    }
}
