#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Apparence.h"
#include "editor/Clavier.h"

#include <gtest/gtest.h>

namespace
{
struct Banc
{
    Banc()
    {
        clavier.setSize (336, 64);
        clavier.rafraichir();
    }

    void viser (float note, int position = 1)
    {
        const int n = ZovozizoDidurevod::tailleHistorique;
        p.histoNote[(size_t) (((position - 1) % n + n) % n)].store (note);
        p.histoPosition.store (position);
        clavier.rafraichir();
    }

    ZovozizoDidurevod p;
    ZuveroruVuredi::Clavier clavier { &p };
};
} // namespace

TEST (Clavier, GeometrieDesTouches)
{
    Banc b;
    EXPECT_EQ (b.clavier.rectangleTouche (0), juce::Rectangle<float> (1.0f, 0.0f, 46.0f, 64.0f));
    EXPECT_EQ (b.clavier.rectangleTouche (11), juce::Rectangle<float> (289.0f, 0.0f, 46.0f, 64.0f));
    const auto noire = b.clavier.rectangleTouche (1);
    EXPECT_NEAR (noire.getX(), 48.0f - 29.76f / 2.0f, 1e-4f);
    EXPECT_NEAR (noire.getWidth(), 29.76f, 1e-4f);
    EXPECT_NEAR (noire.getHeight(), 38.4f, 1e-4f);
    EXPECT_NEAR (b.clavier.rectangleTouche (10).getCentreX(), 6.0f * 48.0f, 1e-4f);
}

TEST (Clavier, LesNoiresCouvrentLesBlanches)
{
    struct Cas
    {
        float x, y;
        int touche;
    };
    const Cas cas[] = {
        { 40.0f, 10.0f, 1 },
        { 40.0f, 50.0f, 0 }, // boundary C | D: upper 60 % black, lower white
        { 56.0f, 10.0f, 1 },
        { 56.0f, 50.0f, 2 },
        { 40.0f, 38.3f, 1 },
        { 40.0f, 38.5f, 0 }, // black keys are 38.4 pixels tall
        { 48.0f, 50.0f, -1 },
        { 48.0f, 10.0f, 1 }, // the gap between two white keys
        { 0.5f, 30.0f, -1 },
        { 1.0f, 30.0f, 0 },
        { 334.9f, 30.0f, 11 },
        { 335.0f, 30.0f, -1 },
        { 120.0f, 63.9f, 4 },
        { 120.0f, 64.0f, -1 },
        { 120.0f, -0.1f, -1 },
        { 160.0f, 5.0f, 5 },
        { 144.0f, 5.0f, -1 }, // no black key between E and F
        { 288.0f, 20.0f, 10 },
        { 250.0f, 20.0f, 8 },
        { 264.0f, 20.0f, 9 },
    };
    Banc b;
    for (const auto& c : cas)
        EXPECT_EQ (b.clavier.toucheA ({ c.x, c.y }), c.touche) << c.x << ", " << c.y;
}

TEST (Clavier, UnClicUnGeste)
{
    Banc b;
    EcouteurHote hote (b.p);
    const int indexC = b.p.etatParametres().getParameter ("n0")->getParameterIndex();
    const int indexCd = b.p.etatParametres().getParameter ("n1")->getParameterIndex();

    cliquer (b.clavier, { 20.0f, 50.0f });
    EXPECT_EQ (masqueNotes (b.p), 0xFFE);
    EXPECT_EQ (b.clavier.masqueAffiche(), 0xFFE) << "the key changes at once";
    EXPECT_EQ (hote.debuts[indexC], 1);
    EXPECT_EQ (hote.fins[indexC], 1);
    EXPECT_EQ (hote.totalGestes(), 1);

    cliquer (b.clavier, { 20.0f, 50.0f });
    EXPECT_EQ (masqueNotes (b.p), 0xFFF);
    cliquer (b.clavier, { 48.0f, 10.0f });
    EXPECT_EQ (masqueNotes (b.p), 0xFFD);
    EXPECT_EQ (hote.debuts[indexCd], 1);
    EXPECT_EQ (hote.totalGestes(), 3);

    // Outside every key nothing happens; a drag toggles nothing more.
    cliquer (b.clavier, { 48.0f, 50.0f });
    b.clavier.mouseDrag (evenementSouris (b.clavier, { 100.0f, 50.0f }, 1,
                                          juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), { 20.0f, 50.0f }));
    EXPECT_EQ (hote.totalGestes(), 3);
    EXPECT_EQ (masqueNotes (b.p), 0xFFD);
    // Key and scale are left alone.
    EXPECT_EQ (b.p.reglagesCourants().tonique, 0);
    EXPECT_EQ (b.p.reglagesCourants().gamme, 0);
}

TEST (Clavier, SurvolNeMarqueQueLaToucheSurvolee)
{
    Banc b;
    b.clavier.mouseMove (evenementSouris (b.clavier, { 40.0f, 10.0f }));
    EXPECT_EQ (b.clavier.toucheSurvolee(), 1);
    const auto image = rendre (b.clavier);
    // The white C beneath the hovered C# keeps its plain lit colour at the same height.
    b.clavier.mouseExit (evenementSouris (b.clavier, { 400.0f, 10.0f }));
    EXPECT_EQ (b.clavier.toucheSurvolee(), -1);
    const auto sansSurvol = rendre (b.clavier);
    EXPECT_EQ (image.getPixelAt (10, 10), sansSurvol.getPixelAt (10, 10));
    EXPECT_NE (image.getPixelAt (48, 10), sansSurvol.getPixelAt (48, 10));
}

TEST (Clavier, AnneauSurLaNoteVisee)
{
    struct Cas
    {
        float note;
        int position;
        int cible;
    };
    const Cas cas[] = {
        { 61.6f, 1, 2 }, // 61.6 rounds to 62, a D
        { 61.4f, 1, 1 },
        { 59.5f, 1, 0 }, // half away from zero: 60, a C
        { 0.0f, 1, -1 }, // no target
        { 69.0f, 0, -1 }, // nothing written yet
        { 71.0f, 1025, 11 }, // the ring wraps round
    };
    for (const auto& c : cas)
    {
        Banc b;
        b.viser (c.note, c.position);
        EXPECT_EQ (b.clavier.cibleAffichee(), c.cible) << c.note << " at " << c.position;
    }
    // On a retuned grid the targets are its notes: at A4 = 400 Hz an A sits at 67.35 (a G on
    // the 440 grid), at 480 Hz a C at 61.51.
    for (const auto& [diapason, note, cible] : { std::tuple { 400.0f, 67.35f, 9 }, { 480.0f, 61.51f, 0 }, { 432.0f, 68.68f, 9 } })
    {
        Banc b;
        automatiser (b.p, "diapason", diapason);
        b.viser (note);
        EXPECT_EQ (b.clavier.cibleAffichee(), cible) << diapason;
    }
}

TEST (Clavier, PointDeLaTonique)
{
    Banc b;
    automatiser (b.p, "tonique", 9.0f);
    b.clavier.rafraichir();
    EXPECT_EQ (b.clavier.toniqueAffichee(), 9);

    // The dot's centre on A (white, position 5): x = 5 * 48 + 1 + 23, y = 64 - 26.
    const auto allumee = rendre (b.clavier).getPixelAt (264, 38);
    EXPECT_EQ (allumee, juce::Colour (encreSombre));
    automatiser (b.p, "n9", 0.0f);
    b.clavier.rafraichir();
    EXPECT_EQ (rendre (b.clavier).getPixelAt (264, 38), juce::Colour (palette().accent));
}

TEST (Clavier, Peinture)
{
    Banc b;
    EXPECT_TRUE (commeReference (rendre (b.clavier), "clavier-tout-allume"));

    // A minor, its notes lit, the target on D, the pointer over F#.
    automatiser (b.p, "tonique", 9.0f);
    for (int i = 0; i < 12; ++i)
        automatiser (b.p, "n" + juce::String (i), ((parametres::masqueGamme (9, 2) >> i) & 1) ? 1.0f : 0.0f);
    b.viser (62.2f);
    b.clavier.mouseMove (evenementSouris (b.clavier, { 192.0f, 10.0f }));
    EXPECT_EQ (b.clavier.toucheSurvolee(), 6);
    EXPECT_TRUE (commeReference (rendre (b.clavier), "clavier-la-mineur"));

    // Every key off.
    for (int i = 0; i < 12; ++i)
        automatiser (b.p, "n" + juce::String (i), 0.0f);
    b.clavier.mouseExit (evenementSouris (b.clavier, { 400.0f, 10.0f }));
    b.viser (0.0f);
    EXPECT_EQ (b.clavier.masqueAffiche(), 0);
    EXPECT_TRUE (commeReference (rendre (b.clavier), "clavier-eteint"));
}

// Notes held on a MIDI keyboard: a cyan bar on their keys, on lit and unlit keys alike,
// apart from the toggles, the dot and the ring; and nothing of it once they are released.
TEST (Clavier, NotesJoueesAuClavierMidi)
{
    Banc b;
    automatiser (b.p, "tonique", 9.0f);
    for (int i = 0; i < 12; ++i)
        automatiser (b.p, "n" + juce::String (i), ((parametres::masqueGamme (9, 2) >> i) & 1) ? 1.0f : 0.0f);
    b.viser (62.2f);
    const auto sans = rendre (b.clavier);

    // E (lit, white), F# (unlit, black), A (lit, the tonic).
    b.p.notesJouees.store (1 << 4 | 1 << 6 | 1 << 9);
    b.clavier.rafraichir();
    EXPECT_EQ (b.clavier.joueesAffichees(), 1 << 4 | 1 << 6 | 1 << 9);
    const auto avec = rendre (b.clavier);
    for (int i = 0; i < 12; ++i)
    {
        // The bar: along the bottom of a white key, the top of a black one.
        const auto r = b.clavier.rectangleTouche (i);
        const int x = (int) r.getCentreX(), y = ZuveroruVuredi::Clavier::estNoire (i) ? 6 : 60;
        const bool jouee = i == 4 || i == 6 || i == 9;
        EXPECT_EQ (pixel (avec, x, y) == couleurMidi, jouee) << i;
        EXPECT_EQ (pixel (avec, x, y) == pixel (sans, x, y), ! jouee) << i;
    }
    // The toggles, the dot on A and the ring on D are drawn as before.
    EXPECT_EQ (pixel (avec, 264, 38), pixel (sans, 264, 38));
    EXPECT_EQ (pixel (avec, 72, 40), pixel (sans, 72, 40));
    EXPECT_TRUE (commeReference (avec, "clavier-midi"));

    b.p.notesJouees.store (0);
    b.clavier.rafraichir();
    EXPECT_EQ (pixelsHorsTolerance (rendre (b.clavier), sans), 0);
}
