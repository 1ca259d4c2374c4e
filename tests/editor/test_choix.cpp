/*
 * Checks the selector used for KEY and SCALE: arrows that step and wrap, a middle zone that opens
 * a list, hover zones and painting. The bench swaps the real popup for a capture of its menu,
 * options and callback, so a test can inspect the list and then play the user's answer itself.
 * Changes are checked in three places: the parameter's value, the gestures the host hears and the
 * selector's own callback.
 */
#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Apparence.h"
#include "editor/Choix.h"

#include <gtest/gtest.h>

namespace
{
// A selector as the editor builds it (KEY 150 x 58, SCALE 210 x 58), counting its callbacks
// and capturing the list instead of opening it.
struct BancChoix
{
    explicit BancChoix (const juce::String& id)
        : choix (
            *p.etatParametres().getParameter (id), id == "tonique" ? "KEY" : "SCALE",
            [id] (int i) {
                return juce::String (id == "tonique" ? parametres::nomsNotes[juce::jlimit (0, 11, i)]
                                                     : parametres::nomsGammes[juce::jlimit (0, 9, i)]);
            },
            [this] { ++changements; })
    {
        choix.setSize (id == "tonique" ? 150 : 210, 58);
        // Stands in for the popup. Keeping r lets a test answer later, or after the selector is
        // gone; nothing is chosen until reponse is called.
        choix.afficherMenu = [this] (juce::PopupMenu m, juce::PopupMenu::Options options, std::function<void (int)> r) {
            menu = m;
            cibleMenu = options.getTargetComponent();
            largeurMenu = options.getMinimumWidth();
            reponse = std::move (r);
        };
    }

    // Members are initialised in declaration order: choix takes a parameter of p in its
    // constructor, so p has to come first and choix stays last.
    ZovozizoDidurevod p;
    int changements = 0;
    juce::PopupMenu menu;
    juce::Component* cibleMenu = nullptr;
    int largeurMenu = 0;
    std::function<void (int)> reponse;
    ZuveroruVuredi::Choix choix;
};

struct Element
{
    int id;
    juce::String texte;
    bool coche;
};

// Flattens the menu's items, in order, into plain values that can be compared after the iterator
// has moved on.
std::vector<Element> elements (const juce::PopupMenu& m)
{
    std::vector<Element> liste;
    for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
        liste.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isTicked });
    return liste;
}
} // namespace

TEST (Choix, LesFlechesTournentEnRond)
{
    struct Cas
    {
        const char* id;
        float depart;
        float x;
        int attendu;
    };
    // Twelve notes and ten scales: left from 0 gives 11 or 9, and right from the last index gives
    // 0.
    const Cas cas[] = {
        { "tonique", 0.0f, 10.0f, 11 }, // C, left: B
        { "tonique", 0.0f, 140.0f, 1 }, // C, right: C#
        { "tonique", 11.0f, 140.0f, 0 }, // B, right: C
        { "tonique", 5.0f, 10.0f, 4 },
        { "gamme", 9.0f, 200.0f, 0 }, // Blues, right: Chromatic
        { "gamme", 0.0f, 10.0f, 9 },
    };
    for (const auto& c : cas)
    {
        BancChoix b (c.id);
        automatiser (b.p, c.id, c.depart);
        EXPECT_EQ (b.choix.indiceAffiche(), (int) c.depart) << "the selector follows its parameter";
        // Created after the automation, so that the total below counts the click's gesture alone.
        EcouteurHote hote (b.p);
        b.choix.mouseDown (evenementSouris (b.choix, { c.x, 39.0f }));
        EXPECT_EQ ((int) brut (b.p, c.id), c.attendu) << c.id << " from " << c.depart;
        EXPECT_EQ (b.choix.indiceAffiche(), c.attendu);
        EXPECT_EQ (hote.totalGestes(), 1);
        EXPECT_EQ (b.changements, 1);
    }
}

TEST (Choix, LaListeCocheLElementCourant)
{
    BancChoix b ("gamme");
    automatiser (b.p, "gamme", 3.0f);
    // x = 105 is the middle of the 210 pixel width, between the arrows, so the press asks for the
    // list.
    b.choix.mouseDown (evenementSouris (b.choix, { 105.0f, 39.0f }));
    ASSERT_TRUE (b.reponse != nullptr);
    EXPECT_EQ (b.cibleMenu, &b.choix);
    EXPECT_GE (b.largeurMenu, 210);
    const auto liste = elements (b.menu);
    ASSERT_EQ (liste.size(), 10u);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (liste[(size_t) i].id, i + 1);
        EXPECT_EQ (liste[(size_t) i].texte, parametres::nomsGammes[i]);
        EXPECT_EQ (liste[(size_t) i].coche, i == 3) << i;
    }
    EXPECT_EQ (b.changements, 0) << "opening the list changes nothing";

    // Choosing the current item again is still one gesture, and relights the scale.
    EcouteurHote hote (b.p);
    // Item ids are the index plus one, leaving 0 for a dismissed menu: 4 picks index 3, already
    // current, and 10 picks index 9.
    b.reponse (4);
    EXPECT_EQ (brut (b.p, "gamme"), 3.0f);
    EXPECT_EQ (hote.totalGestes(), 1);
    EXPECT_EQ (b.changements, 1);

    b.reponse (10);
    EXPECT_EQ (brut (b.p, "gamme"), 9.0f);
    // Dismissed: nothing.
    b.reponse (0);
    EXPECT_EQ (brut (b.p, "gamme"), 9.0f);
    EXPECT_EQ (hote.totalGestes(), 2);
    EXPECT_EQ (b.changements, 2);
}

TEST (Choix, ReponseApresFermetureIgnoree)
{
    ZovozizoDidurevod p;
    EcouteurHote hote (p);
    std::function<void (int)> reponse;
    int changements = 0;
    {
        // The inner scope destroys the selector while its answer is still held outside. The
        // processor outlives it, so the late answer can be shown to leave the parameter, the
        // gestures and the callback count untouched.
        ZuveroruVuredi::Choix choix (
            *p.etatParametres().getParameter ("tonique"), "KEY",
            [] (int i) { return juce::String (parametres::nomsNotes[i]); }, [&] { ++changements; });
        choix.setSize (150, 58);
        choix.afficherMenu = [&] (juce::PopupMenu, juce::PopupMenu::Options, std::function<void (int)> r) { reponse = r; };
        choix.mouseDown (evenementSouris (choix, { 75.0f, 30.0f }));
    }
    ASSERT_TRUE (reponse != nullptr);
    reponse (5);
    EXPECT_EQ (brut (p, "tonique"), 0.0f);
    EXPECT_EQ (hote.totalGestes(), 0);
    EXPECT_EQ (changements, 0);
}

TEST (Choix, AuDessusDeLaBoiteRien)
{
    BancChoix b ("tonique");
    EcouteurHote hote (b.p);
    // 21.9 lies just above the box and 56 just past its lower edge; x = 10 would hit the left
    // arrow at a height inside it.
    for (const float y : { 5.0f, 21.9f, 56.0f })
        b.choix.mouseDown (evenementSouris (b.choix, { 10.0f, y }));
    EXPECT_EQ (hote.totalGestes(), 0);
    EXPECT_TRUE (b.reponse == nullptr);

    // Columns are x, y and the expected zone: 0 left arrow, 1 middle, 2 right arrow, -1 outside
    // the box.
    const float survols[][3] = { { 10.0f, 30.0f, 0 }, { 75.0f, 30.0f, 1 }, { 130.0f, 50.0f, 2 }, { 75.0f, 10.0f, -1 } };
    for (const auto& s : survols)
    {
        b.choix.mouseMove (evenementSouris (b.choix, { s[0], s[1] }));
        EXPECT_EQ (b.choix.zoneSurvol(), (int) s[2]);
    }
}

TEST (Choix, Peinture)
{
    BancChoix cle ("tonique");
    EXPECT_TRUE (commeReference (rendre (cle.choix), "choix-key-c"));

    BancChoix gamme ("gamme");
    automatiser (gamme.p, "gamme", 7.0f);
    gamme.choix.mouseMove (evenementSouris (gamme.choix, { 200.0f, 39.0f }));
    EXPECT_TRUE (commeReference (rendre (gamme.choix), "choix-scale-pentatonic-survol-droite"));
}
