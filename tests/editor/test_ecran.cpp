// The pitch display, fed from the processor's history directly.
#include "Aides.h"
#include "Images.h"
#include "editor/Ecran.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Fixture that plays the engine's part: tests write pitches into the processor's history and call
// rafraichir themselves, so view movement is counted in ticks and not in time.
struct EcranEssai : ::testing::Test
{
    ZovozizoDidurevod processeur;
    ZuveroruVuredi::Ecran ecran { processeur };

    void SetUp() override { ecran.setBounds (0, 0, 1008, 226); }

    void ecrire (float entree, float sortie, float note)
    {
        // The position counts entries written and keeps growing; the modulo picks the slot. It is
        // stored last, so a reader that sees the new count finds the entry already filled in.
        const int32_t c = processeur.histoPosition.load();
        const auto i = (size_t) (c % ZovozizoDidurevod::tailleHistorique);
        processeur.histoEntree[i].store (entree);
        processeur.histoSortie[i].store (sortie);
        processeur.histoNote[i].store (note);
        processeur.histoPosition.store (c + 1);
    }

    void ecrireRepete (int fois, float entree, float sortie, float note)
    {
        for (int k = 0; k < fois; ++k)
            ecrire (entree, sortie, note);
    }

    // Ticks until the view stops moving (bounded); the first tick sets the targets.
    int ticsJusquAuRepos()
    {
        // The exact comparison works because the view lands on its targets instead of just nearing
        // them. If it never did, the count would stop at 500.
        int n = 0;
        do
        {
            ecran.rafraichir();
            ++n;
        } while (n < 500 && (ecran.centreVue() != ecran.centreVise() || ecran.demiEtendueVue() != ecran.demiEtendueVisee()));
        return n;
    }

    // Taken at scale 1 from the component's own bounds, so a pixel's coordinates in the image are
    // those of the component.
    juce::Image rendu() { return ecran.createComponentSnapshot (ecran.getLocalBounds(), true, 1.0f); }
};

struct CasEtendue
{
    const char* nom;
    std::vector<float> phrase; // sung = output, one entry each
    float centre, demiEtendue;
};

// A rising chromatic scale, both ends included, with parNote entries per semitone: 60 to 79 by 10
// gives 20 notes and 200 entries.
std::vector<float> montee (float de, float a, int parNote)
{
    std::vector<float> v;
    for (float n = de; n <= a; n += 1.0f)
        v.insert (v.end(), (size_t) parNote, n);
    return v;
}
} // namespace

TEST_F (EcranEssai, LaVueSuitLaVoixDansSesBornes)
{
    // The expected half range is half the sung span plus 1.5, held between 6.5 and 12. From 60 to
    // 79 that is 9.5 + 1.5 = 11; a held note gives 1.5, raised to 6.5; from 50 to 80 it is 16.5,
    // cut to 12. Five entries are too few to move the view from its start, 60 and 7.5.
    const CasEtendue cas[] = {
        { "la tenu", std::vector<float> (100, 69.0f), 69.0f, 6.5f },
        { "phrase do4 a sol5", montee (60.0f, 79.0f, 10), 69.5f, 11.0f },
        { "plus de 21 demi-tons", montee (50.0f, 80.0f, 10), 65.0f, 12.0f },
        { "cinq valeurs par anneau seulement", std::vector<float> (5, 72.0f), 60.0f, 7.5f },
    };
    for (const auto& k : cas)
    {
        SCOPED_TRACE (k.nom);
        // A new processor for each case, so that no pitch from the previous phrase counts in the
        // range.
        ZovozizoDidurevod p;
        ZuveroruVuredi::Ecran e (p);
        e.setBounds (0, 0, 1008, 226);
        for (size_t i = 0; i < k.phrase.size(); ++i)
        {
            const auto j = i % ZovozizoDidurevod::tailleHistorique;
            p.histoEntree[j].store (k.phrase[i]);
            p.histoSortie[j].store (k.phrase[i]);
        }
        p.histoPosition.store ((int32_t) k.phrase.size());
        for (int t = 0; t < 200; ++t)
            e.rafraichir();
        EXPECT_FLOAT_EQ (e.centreVise(), k.centre);
        EXPECT_FLOAT_EQ (e.demiEtendueVisee(), k.demiEtendue);
        EXPECT_FLOAT_EQ (e.centreVue(), k.centre);
        EXPECT_FLOAT_EQ (e.demiEtendueVue(), k.demiEtendue);
    }
}

TEST_F (EcranEssai, UnLaTenuArriveEnTrenteCinqTicsPuisPlusRienNeSeRepeint)
{
    ecrireRepete (50, 69.0f, 69.0f, 69.0f);
    // Writing history does not move the view by itself; it takes a tick.
    EXPECT_EQ (ecran.centreVue(), 60.0f);
    EXPECT_EQ (ticsJusquAuRepos(), 35);
    EXPECT_EQ (ecran.centreVue(), 69.0f);
    EXPECT_EQ (ecran.demiEtendueVue(), 6.5f);

    // Settled and nothing new: a tick asks for no repaint; one new entry does.
    EXPECT_FALSE (ecran.rafraichir());
    ecrire (69.0f, 69.0f, 69.0f);
    EXPECT_TRUE (ecran.rafraichir());
    EXPECT_FALSE (ecran.rafraichir());

    // Silence keeps the last view.
    ecrireRepete (600, 0.0f, 0.0f, 0.0f);
    for (int t = 0; t < 50; ++t)
        ecran.rafraichir();
    EXPECT_EQ (ecran.centreVue(), 69.0f);
}

TEST_F (EcranEssai, GrilleDeDoMajeur)
{
    automatiser (processeur, "tonique", 0.0f);
    automatiser (processeur, "gamme", 1.0f);
    processeur.appliquerGamme();
    ecran.rafraichir();

    // Start view: 60 +- 7.5, about 11.9 pixels per semitone, so every allowed note is labelled.
    const auto lignes = ecran.lignesGrille();
    ASSERT_EQ (lignes.size(), 15u); // 53 .. 67; 52 and 68 fall outside the plot
    const int majeur = parametres::masqueGamme (0, 1);
    for (const auto& l : lignes)
    {
        SCOPED_TRACE (l.note);
        const int pc = l.note % 12;
        EXPECT_EQ (l.permise, ((majeur >> pc) & 1) != 0);
        EXPECT_EQ (l.cle, pc == 0);
        EXPECT_EQ (l.etiquette, l.permise);
        EXPECT_NEAR (l.y, ecran.ordonnee ((float) l.note), 1e-4f);
    }
    // Lines run from low to high notes while y grows downwards, so the lower note has the larger
    // y. The plot's 178 pixels cover 15 semitones.
    EXPECT_NEAR (lignes[1].y - lignes[2].y, 178.0f / 15.0f, 1e-3f);

    // In the picture: C's row in the accent, D's in the grid colour, C#'s dashed.
    const auto image = rendu();
    const auto t = ecran.zoneDuTrace();
    auto pixel = [&] (float x, float y) { return image.getPixelAt ((int) x, (int) std::round (y)); };
    // Four pixels above the row is background: with about 11.9 pixels between rows, no other line
    // comes that close.
    const auto fondC = pixel (t.getX() + 20.0f, ecran.ordonnee (60.0f) - 4.0f);
    const auto rangeeC = pixel (t.getX() + 20.0f, ecran.ordonnee (60.0f));
    const auto rangeeD = pixel (t.getX() + 20.0f, ecran.ordonnee (62.0f));
    EXPECT_GT (rangeeC.getRed() - fondC.getRed(), 30) << "C row is not in the accent";
    EXPECT_GT (rangeeC.getRed() - rangeeD.getRed(), 10) << "C row looks like any allowed row";
    EXPECT_GT (rangeeD.getRed(), fondC.getRed()) << "D row is missing";

    // The line may straddle two pixel rows, so both are summed and compared with twice the
    // background, with a margin of 2. Over 24 columns a solid line would leave no unlit ones, and
    // a missing line no lit ones.
    const int yDiese = (int) std::floor (ecran.ordonnee (61.0f));
    int allumes = 0, eteints = 0;
    for (int x = (int) t.getX(); x < (int) t.getX() + 24; ++x)
    {
        const auto c = image.getPixelAt (x, yDiese).getRed() + image.getPixelAt (x, yDiese + 1).getRed();
        const auto f = image.getPixelAt (x, yDiese - 4).getRed() * 2;
        (c > f + 2 ? allumes : eteints)++;
    }
    EXPECT_GT (allumes, 4) << "C# row not drawn";
    EXPECT_GT (eteints, 8) << "C# row is not dashed";
}

TEST_F (EcranEssai, LesEtiquettesSEclaircissentMaisLaToniqueResteLabellisee)
{
    automatiser (processeur, "tonique", 2.0f); // D, chromatic: every note allowed
    automatiser (processeur, "gamme", 0.0f);
    processeur.appliquerGamme();
    // One entry per element, 36 notes by 4. The span of 35 semitones is far beyond the limit,
    // hence the half range of 12 below.
    for (const float n : montee (45.0f, 80.0f, 4))
        ecrire (n, n, n);
    ticsJusquAuRepos();
    ASSERT_EQ (ecran.demiEtendueVue(), 12.0f);

    const auto lignes = ecran.lignesGrille();
    int etiquettes = 0;
    // Stands for no label so far, which exempts the first one from the spacing check.
    float derniere = 1e9f;
    for (const auto& l : lignes)
    {
        SCOPED_TRACE (l.note);
        EXPECT_TRUE (l.permise);
        if (l.cle)
            EXPECT_TRUE (l.etiquette);
        if (! l.etiquette)
            continue;
        ++etiquettes;
        // At 24 semitones over 178 pixels, rows are about 7.4 pixels apart, too close for labels
        // 11 pixels apart. The tonic is labelled regardless, so its own gap is not checked, but
        // the next label's gap to it is.
        if (! l.cle && derniere < 1e9f)
            EXPECT_GE (derniere - l.y, 11.0f);
        derniere = l.y;
    }
    EXPECT_LT (etiquettes, (int) lignes.size() * 2 / 3) << "labels of neighbouring notes were not thinned";
    EXPECT_GT (etiquettes, (int) lignes.size() / 3);
}

TEST_F (EcranEssai, LaCarteMontreLaNoteVisee)
{
    struct Cas
    {
        const char* nom;
        float entree, sortie, note, transposition;
        const char *titre, *nomNote, *octave, *valeurEntree, *valeurSortie;
    };
    // Cents are measured from the target: 69.3 against 69 reads +30. With a transposition of 3 the
    // input is still compared with 69, but the output with 72, and the card names that note, C5.
    const Cas cas[] = {
        { "la juste", 69.0f, 69.0f, 69.0f, 0.0f, "TARGET NOTE", "A", "4", "0 c", "0 c" },
        { "30 cents trop haut", 69.3f, 69.0f, 69.0f, 0.0f, "TARGET NOTE", "A", "4", "+30 c", "0 c" },
        { "30 cents trop bas, sortie pas encore arrivee", 68.7f, 68.9f, 69.0f, 0.0f, "TARGET NOTE", "A", "4",
          "−30 c", "−10 c" },
        { "transpose de +3", 69.0f, 72.0f, 69.0f, 3.0f, "TARGET NOTE (TRANSPOSED)", "C", "5", "0 c", "0 c" },
        { "do4", 60.2f, 60.0f, 60.0f, 0.0f, "TARGET NOTE", "C", "4", "+20 c", "0 c" },
    };
    for (const auto& k : cas)
    {
        SCOPED_TRACE (k.nom);
        automatiser (processeur, "transpose", k.transposition);
        // Ten entries push the previous case out of the card's short window, which the breath test
        // below puts at five entries.
        ecrireRepete (10, k.entree, k.sortie, k.note);
        const auto carte = ecran.carte();
        EXPECT_TRUE (carte.donnees);
        EXPECT_EQ (carte.titre, k.titre);
        EXPECT_EQ (carte.nom, k.nomNote);
        EXPECT_EQ (carte.octave, k.octave);
        EXPECT_EQ (carte.valeurEntree, juce::String (juce::CharPointer_UTF8 (k.valeurEntree)));
        EXPECT_EQ (carte.valeurSortie, juce::String (juce::CharPointer_UTF8 (k.valeurSortie)));
    }
}

// On a retuned grid the lines are its notes, named as such, and the card measures against them:
// at A4 = 400 Hz the A lies 1.65 semitones below 440's, where a G would be named.
TEST_F (EcranEssai, GrilleEtCarteDuDiapason)
{
    for (const float diapason : { 432.0f, 400.0f, 480.0f })
    {
        SCOPED_TRACE (diapason);
        // Offset of the grid in semitones: about -0.32 at 432 Hz, -1.65 at 400 Hz and +1.51 at 480
        // Hz.
        const float o = (float) (12.0 * std::log2 (diapason / 440.0));
        automatiser (processeur, "diapason", diapason);
        ecran.rafraichir();
        const auto lignes = ecran.lignesGrille();
        ASSERT_FALSE (lignes.empty());
        for (const auto& l : lignes)
            EXPECT_NEAR (l.y, ecran.ordonnee ((float) l.note + o), 1e-3f) << l.note;
        // The whole plot is covered: no line is missing at either end.
        EXPECT_GT (lignes.front().y, ecran.zoneDuTrace().getBottom() - 12.0f);
        EXPECT_LT (lignes.back().y, ecran.zoneDuTrace().getY() + 12.0f);

        // Sung 0.2 semitone above the shifted A, so the card has to read +20 c whatever the
        // tuning.
        ecrireRepete (10, 69.0f + o + 0.2f, 69.0f + o, 69.0f + o);
        const auto carte = ecran.carte();
        EXPECT_EQ (carte.nom, "A");
        EXPECT_EQ (carte.octave, "4");
        EXPECT_EQ (carte.valeurEntree, "+20 c");
        EXPECT_EQ (carte.valeurSortie, "0 c");
    }
}

TEST_F (EcranEssai, LeTriangleDuCentimetreSuitLEcartEtResteEnButee)
{
    const auto c = ecran.zoneDeCarte();
    // The meter is inset by 18 pixels on both sides and spans -50 to +50 cents: 30 falls at (30 +
    // 50) / 100 = 0.8 of its width, while 80 and -400 stop at the ends.
    const float g = c.getX() + 18.0f, e = c.getWidth() - 36.0f;
    EXPECT_FLOAT_EQ (ecran.abscisseCents (30.0f), g + 0.8f * e);
    EXPECT_FLOAT_EQ (ecran.abscisseCents (0.0f), g + 0.5f * e);
    EXPECT_FLOAT_EQ (ecran.abscisseCents (80.0f), g + e);
    EXPECT_FLOAT_EQ (ecran.abscisseCents (-400.0f), g);

    // The painted triangle sits at 80 % of the meter; nothing is drawn there without data.
    const float h0 = c.getY() + 108.0f;
    const int x80 = (int) std::round (g + 0.8f * e);
    auto clair = [] (juce::Colour p) { return p.getRed() > 220 && p.getGreen() > 210 && p.getBlue() > 200; };
    // Checked before there is data, so that the bright pixel found later can be put down to the
    // triangle. The last check, 12 pixels to the left, shows that the shape is narrow.
    EXPECT_FALSE (clair (rendu().getPixelAt (x80, (int) h0 - 7)));
    ecrireRepete (10, 69.3f, 69.0f, 69.0f);
    const auto image = rendu();
    EXPECT_TRUE (clair (image.getPixelAt (x80, (int) h0 - 7)));
    EXPECT_FALSE (clair (image.getPixelAt (x80 - 12, (int) h0 - 7)));
}

TEST_F (EcranEssai, UnSouffleDePlusDeCinquanteMillisecondesVideLaCarte)
{
    ecrireRepete (20, 69.0f, 69.0f, 69.0f);
    ecrireRepete (4, 0.0f, 0.0f, 0.0f);
    EXPECT_TRUE (ecran.carte().donnees) << "40 ms of breath still leaves one voiced entry";
    // The fifth silent entry in a row pushes the last voiced one out of the window.
    ecrire (0.0f, 0.0f, 0.0f);
    const auto carte = ecran.carte();
    EXPECT_FALSE (carte.donnees);
    const juce::String tiret (juce::CharPointer_UTF8 ("—"));
    EXPECT_EQ (carte.valeurEntree, tiret);
    EXPECT_EQ (carte.valeurSortie, tiret);

    // A target of 0 (engine not aiming) is no data either.
    ecrireRepete (5, 69.0f, 69.0f, 0.0f);
    EXPECT_FALSE (ecran.carte().donnees);
}

TEST_F (EcranEssai, ImagesDeReference)
{
    // Nothing sung yet: the empty-state box and the card without data.
    ecran.rafraichir();
    EXPECT_TRUE (commeReference (rendu(), "ecran-vide"));

    // A phrase in A minor, a little flat at each onset, corrected onto the notes, with breaths.
    automatiser (processeur, "tonique", 9.0f);
    automatiser (processeur, "gamme", 2.0f);
    processeur.appliquerGamme();
    const float notes[] = { 57, 60, 64, 62, 60, 59, 57, 64 };
    // 50 entries per note, the last 6 silent. Entry 689 is number 39 of its note, so the five
    // latest are voiced; stopping in a breath could leave the card empty.
    for (int i = 0; i < 690; ++i) // ends inside a sung note, so the card has data
    {
        const int n = (i / 50) % 8;
        const float cible = notes[n];
        // The sung pitch starts 0.3 semitone flat and closes in exponentially, by a factor e every
        // 8 entries, with a 0.12 wobble; the output keeps a wobble of just 0.02 around the target.
        if (i % 50 >= 44)
            ecrire (0.0f, 0.0f, 0.0f);
        else
            ecrire (cible - 0.3f * std::exp (-(float) (i % 50) / 8.0f) + 0.12f * std::sin ((float) i * 0.55f),
                    cible + 0.02f * std::sin ((float) i * 0.55f), cible);
    }
    // The view has to be at rest before the picture is taken, or the reference would depend on how
    // far it had travelled.
    ticsJusquAuRepos();
    EXPECT_TRUE (commeReference (rendu(), "ecran-voix"));
}
