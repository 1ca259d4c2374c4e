// The whole editor window: layout, status line, ALL and the selectors, theme follow-up,
// no parameter write on open or close, and reference pictures of the window.
#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Bouton.h"
#include "editor/BoutonAuto.h"
#include "editor/Choix.h"
#include "editor/Clavier.h"
#include "editor/Diapason.h"
#include "editor/Ecran.h"
#include "editor/Interrupteur.h"
#include "editor/Pilule.h"
#include "network/Messages.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Zone = juce::Rectangle<int>;

// Declare the processor before the window this returns, as the tests here do: locals are destroyed
// in reverse order, so the editor goes first and never outlives the processor it refers to.
std::unique_ptr<ZuveroruVuredi> ouvrir (ZovozizoDidurevod& p)
{
    return std::unique_ptr<ZuveroruVuredi> (dynamic_cast<ZuveroruVuredi*> (p.createEditor()));
}

// Paints the window into an image of its size.
juce::Image rendreFenetre (ZuveroruVuredi& e)
{
    // Starts fully transparent, so two renderings can be compared pixel by pixel without leftover
    // memory showing through.
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g (image);
    // Draws the child components too, and needs no window on a screen.
    e.paintEntireComponent (g, false);
    return image;
}

// A sung phrase in A minor, a little off key, corrected onto the notes, with short breaths.
void remplirVoix (ZovozizoDidurevod& p, int entrees)
{
    // MIDI note numbers, 57 being the A below middle C.
    const float notes[] = { 57, 60, 64, 62, 60, 59, 57, 64 };
    for (int i = 0; i < entrees; ++i)
    {
        // Each note lasts 50 entries and the eight notes loop. Entry 120 gives 120 / 50 = 2, so
        // the third note, 64. The last 6 entries of each 50 are the breath, stored as 0 in all
        // three histories.
        const int n = (i / 50) % 8;
        const bool souffle = i % 50 >= 44;
        const float cible = notes[n];
        // In semitones: each note starts 0.3 flat and closes in on its target, with about 0.11
        // left after 8 entries, while a slow wobble of up to 0.12 goes on throughout.
        const float chante = cible - 0.3f * std::exp (-(float) (i % 50) / 8.0f) + 0.12f * std::sin ((float) i * 0.55f);
        // The histories are rings: past tailleHistorique entries, the oldest are overwritten.
        const auto j = (size_t) (i % ZovozizoDidurevod::tailleHistorique);
        p.histoEntree[j].store (souffle ? 0.0f : chante);
        p.histoSortie[j].store (souffle ? 0.0f : cible + 0.02f * std::sin ((float) i * 0.55f));
        p.histoNote[j].store (souffle ? 0.0f : cible);
    }
    // Stored after the entries it counts, and as a running total that is not wrapped to the ring
    // size.
    p.histoPosition.store (entrees);
}

// The accents and the middle dot are UTF-8 bytes, and juce::String expects plain ASCII from a bare
// char pointer, hence the CharPointer_UTF8 here and in the status texts below.
const juce::String relie (juce::CharPointer_UTF8 (" · relié à Odalvine"));
} // namespace

TEST (Fenetre, DispositionA1040Sur740)
{
    ZovozizoDidurevod p;
    auto e = ouvrir (p);
    ASSERT_NE (e, nullptr);
    EXPECT_EQ (e->getWidth(), 1040);
    EXPECT_EQ (e->getHeight(), 740);
    EXPECT_FALSE (e->isResizable());

    const auto z = e->zones();
    // Each rectangle is x, y, width, height. The panels leave 16 pixels on both sides (16 + 1008 +
    // 16 = 1040) and 8 between one another: the display ends at 56 + 226 = 282 and the notes start
    // at 290. Moving one panel therefore shifts the rows of everything inside and below it.
    const std::pair<const char*, std::pair<Zone, Zone>> cas[] = {
        { "zoneEntete", { z.entete, { 16, 12, 1008, 36 } } },
        { "zoneEcran", { z.ecran, { 16, 56, 1008, 226 } } },
        { "zoneNotes", { z.notes, { 16, 290, 1008, 84 } } },
        { "zoneReglages", { z.reglages, { 16, 382, 1008, 270 } } },
        { "zoneStatut", { z.statut, { 22, 658, 996, 18 } } },
        { "AUTO", { e->boutonAutomatique().getBounds(), { 828, 14, 196, 32 } } },
        { "display", { e->ecranHauteur().getBounds(), { 16, 56, 1008, 226 } } },
        { "KEY", { e->choixTonalite().getBounds(), { 36, 302, 150, 58 } } },
        { "SCALE selector", { e->choixDeGamme().getBounds(), { 204, 302, 210, 58 } } },
        { "tuning, over KEY's title row", { e->diapasonLa().getBounds(), { 86, 300, 100, 19 } } },
        { "keyboard", { e->clavierNotes().getBounds(), { 448, 300, 336, 64 } } },
        { "ALL", { e->piluleTout().getBounds(), { 804, 306, 96, 24 } } },
        { "SCALE button", { e->piluleDeGamme().getBounds(), { 908, 306, 96, 24 } } },
        { "Retune Speed", { e->bouton (0).getBounds(), { 40, 394, 226, 246 } } },
        { "Humanize", { e->bouton (1).getBounds(), { 312, 392, 175, 124 } } },
        { "Vibrato", { e->bouton (2).getBounds(), { 487, 392, 175, 124 } } },
        { "Mix", { e->bouton (3).getBounds(), { 662, 392, 175, 124 } } },
        { "Output", { e->bouton (4).getBounds(), { 837, 392, 175, 124 } } },
        { "Transpose", { e->bouton (5).getBounds(), { 312, 522, 175, 124 } } },
        { "Formant", { e->bouton (6).getBounds(), { 487, 522, 175, 124 } } },
        { "PRESERVE", { e->interrupteurPreserver().getBounds(), { 672, 542, 330, 80 } } },
    };
    for (const auto& [nom, bornes] : cas)
        EXPECT_EQ (bornes.first, bornes.second) << nom;

    // The pitch display's own plot and card.
    EXPECT_EQ (e->ecranHauteur().zoneDuTrace(), juce::Rectangle<float> (52, 34, 700, 178));
    // Both are in the display's own coordinates, so the plot starts at (68, 90) in the window. The
    // plot ends at 752, 24 pixels before the card, and the card ends 16 pixels before the
    // display's right edge.
    EXPECT_EQ (e->ecranHauteur().zoneDeCarte(), juce::Rectangle<float> (776, 12, 216, 202));
}

TEST (Fenetre, LigneDeStatut)
{
    ZovozizoDidurevod p;
    auto e = ouvrir (p);
    const juce::String phrase (juce::CharPointer_UTF8 ("Les consonnes et les souffles ne sont jamais corrigés · latence "));
    const juce::String fin (juce::CharPointer_UTF8 (" ms (compensée par le logiciel)"));

    // No sample rate yet: 10 ms.
    EXPECT_EQ (e->ligneStatut().phrase, phrase + "10,0" + fin);

    // As a host does: the rate first, then prepare.
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    // 1024 samples at 48000 Hz are 21.33 ms, shown as "21,3" with a decimal comma. Set after
    // prepareToPlay(), so that this value is the last one written.
    p.setLatencySamples (1024);
    EXPECT_EQ (e->ligneStatut().phrase, phrase + "21,3" + fin);
    e->lienEtabli = [] { return true; };
    EXPECT_EQ (e->ligneStatut().phrase, phrase + "21,3" + fin + relie);
    EXPECT_TRUE (e->ligneStatut().message.isEmpty());

    // A message from the AUTO pass: prefix, bold message, latency on the right.
    p.autoReglage().definirStatut ("Tonalité : A Minor");
    // A message reaches the status line through a timer tick, called by hand because no message
    // loop runs in this test.
    e->timerCallback();
    auto l = e->ligneStatut();
    EXPECT_EQ (l.message, p.autoReglage().statut());
    EXPECT_EQ (l.prefixe, "AUTO  ");
    EXPECT_FALSE (l.echec);
    EXPECT_EQ (l.droite, "latence 21,3 ms" + relie);

    // A failed pass: no prefix.
    ZovozizoDidurevod neuf;
    // A fresh processor, since p has been prepared by now. It has no sample rate and its window
    // has no lienEtabli, so the right-hand text falls back to 10,0 ms without the link suffix.
    auto e2 = ouvrir (neuf);
    neuf.autoReglage().cliquer (neuf.etatParametres()); // not prepared: fails
    ASSERT_EQ (neuf.autoReglage().etat(), belvoro::autoreglage::Auto::Echec);
    e2->timerCallback();
    l = e2->ligneStatut();
    EXPECT_TRUE (l.echec);
    EXPECT_TRUE (l.prefixe.isEmpty());
    EXPECT_TRUE (l.message.startsWith ("Auto : "));
    EXPECT_EQ (l.droite, "latence 10,0 ms");
}

// "MIDI" under NOTES while notes held on a MIDI keyboard rule, in the keyboard's cyan; the
// window is otherwise unchanged, and goes back to how it was once they are released.
TEST (Fenetre, EtiquetteMidiSousNotes)
{
    ZovozizoDidurevod p;
    auto e = ouvrir (p);
    // One tick before the first picture, so that both pictures come from a window that has already
    // refreshed.
    e->timerCallback();
    const auto sans = rendreFenetre (*e);
    const auto zone = e->zoneEtiquetteMidi();
    EXPECT_TRUE (e->zones().notes.contains (zone));
    // If the two areas overlapped, cyan drawn by the keyboard could be counted as the label's.
    EXPECT_FALSE (zone.intersects (e->clavierNotes().getBounds()));

    // A bit mask: bit 2 alone is set here, and 0 further down means that no note is held.
    p.notesJouees.store (1 << 2);
    e->timerCallback();
    const auto avec = rendreFenetre (*e);
    int cyan = 0, ailleurs = 0;
    for (int y = 0; y < avec.getHeight(); ++y)
        for (int x = 0; x < avec.getWidth(); ++x)
        {
            if (pixel (avec, x, y) == pixel (sans, x, y))
                continue;
            // The keyboard may change as well, since it shows the held note. A changed pixel
            // anywhere else counts as a fault.
            const bool dedans = zone.contains (x, y) || e->clavierNotes().getBounds().contains (x, y);
            ailleurs += ! dedans;
            // An exact colour match, so the blended edges of the letters are not counted.
            cyan += zone.contains (x, y) && pixel (avec, x, y) == couleurMidi;
        }
    EXPECT_GT (cyan, 10);
    EXPECT_EQ (ailleurs, 0);

    p.notesJouees.store (0);
    e->timerCallback();
    EXPECT_EQ (pixelsHorsTolerance (rendreFenetre (*e), sans), 0);
}

TEST (Fenetre, UnLongMessageEstSerrepuisCoupeSansRetourALaLigne)
{
    ZovozizoDidurevod p;
    auto e = ouvrir (p);
    const auto zone = e->zones().statut;

    // The base picture has a short message rather than none: the prefix and the latency text are
    // then in both pictures, and what differs is the message's own ink.
    p.autoReglage().definirStatut ("x");
    e->timerCallback();
    const auto court = rendreFenetre (*e);
    p.autoReglage().definirStatut (juce::String::repeatedString ("un message bien trop long pour la ligne ", 8));
    e->timerCallback();
    const auto long_ = rendreFenetre (*e);

    // The rightmost column that differs, or -1 if the pictures are identical.
    int droite = -1;
    for (int y = 0; y < long_.getHeight(); ++y)
        for (int x = 0; x < long_.getWidth(); ++x)
            if (court.getPixelAt (x, y) != long_.getPixelAt (x, y))
            {
                // ASSERT leaves the test at the first stray pixel instead of reporting thousands
                // of them.
                ASSERT_TRUE (zone.contains (x, y)) << "message ink outside the status line at " << x << "," << y;
                droite = std::max (droite, x);
            }
    // Needed before the check below, which a message that was never drawn (-1) would pass.
    ASSERT_GT (droite, zone.getX() + 400) << "the message was not drawn across the line";

    // It stops before the latency text, leaving the 16-pixel gap.
    const int largeurDroite = juce::roundToInt (police (11.0f, 0).getStringWidthFloat (e->ligneStatut().droite)) + 4;
    EXPECT_LE (droite, zone.getRight() - largeurDroite - 16);
}

TEST (Fenetre, AllEtScaleDepuisLaFenetre)
{
    ZovozizoDidurevod p;
    auto e = ouvrir (p);
    EcouteurHote hote (p);

    for (const char* id : { "n1", "n3", "n6" })
        automatiser (p, id, 0.0f);
    // Drops what the automation above recorded, so that the counts below belong to the click.
    hote.effacer();
    ASSERT_NE (e->piluleTout().surClic, nullptr);
    e->piluleTout().surClic();
    // One gesture for each of the three notes that were off; notes already lit are not written
    // again, which is why a second click makes none.
    EXPECT_EQ (hote.totalGestes(), 3);
    EXPECT_EQ (masqueNotes (p), 0xFFF);

    hote.effacer();
    e->piluleTout().surClic();
    EXPECT_EQ (hote.totalGestes(), 0);

    // The KEY arrow relights the scale at once, without the processor's own timer.
    automatiser (p, "gamme", 1.0f); // Major
    auto& cle = e->choixTonalite();
    cliquer (cle, { (float) cle.getWidth() - 10.0f, 39.0f }); // right arrow: C -> C#
    EXPECT_EQ (p.reglagesCourants().tonique, 1);
    EXPECT_EQ (masqueNotes (p), parametres::masqueGamme (1, 1));

    auto& gamme = e->choixDeGamme();
    cliquer (gamme, { 10.0f, 39.0f }); // left arrow: Major -> Chromatic
    EXPECT_EQ (p.reglagesCourants().gamme, 0);
    EXPECT_EQ (masqueNotes (p), 0xFFF);

    // The SCALE button puts the scale's notes back.
    automatiser (p, "gamme", 2.0f);
    automatiser (p, "n0", 1.0f);
    // The tonic is still 1 from the KEY click, hence the mask for (1, 2). No message loop has run
    // since the automation, so it is the button that relights the notes.
    e->piluleDeGamme().surClic();
    EXPECT_EQ (masqueNotes (p), parametres::masqueGamme (1, 2));
}

TEST (Fenetre, UnChangementDeThemeRepeintUneFoisSansChangerDeCouleur)
{
    struct Temoin : juce::Component
    {
        // JUCE passes a look-and-feel change down to child components, so this counts how often
        // the window announces one. It is added hidden and leaves no trace in the pictures.
        int changements = 0;
        void lookAndFeelChanged() override { ++changements; }
    };

    // Set before the window opens, so that the later switch to 2 is a real change of mode.
    forcageTheme = 1; // light
    ZovozizoDidurevod p;
    auto e = ouvrir (p);
    Temoin temoin;
    e->addChildComponent (temoin);
    const auto avant = rendreFenetre (*e);

    forcageTheme = 2; // the desktop turns dark
    for (int i = 0; i < 29; ++i)
        e->timerCallback();
    EXPECT_EQ (temoin.changements, 0) << "polled before the 30th tick";
    e->timerCallback();
    EXPECT_EQ (temoin.changements, 1);
    // Three more polls at one per 30 ticks, with the mode unchanged.
    for (int i = 0; i < 90; ++i)
        e->timerCallback();
    EXPECT_EQ (temoin.changements, 1) << "the same mode applied again";
    // A global shared with the other tests, so it has to be put back.
    forcageTheme = 0;

    const auto apres = rendreFenetre (*e);
    int differents = 0;
    for (int y = 0; y < avant.getHeight(); ++y)
        for (int x = 0; x < avant.getWidth(); ++x)
            differents += avant.getPixelAt (x, y) != apres.getPixelAt (x, y);
    EXPECT_EQ (differents, 0);
    e->removeChildComponent (&temoin);
}

TEST (Fenetre, OuvrirEtFermerNEcritAucunParametre)
{
    ZovozizoDidurevod p;
    p.prepareToPlay (48000.0, 512);
    automatiser (p, "tonique", 4.0f);
    automatiser (p, "vitesse", 120.0f);
    pomper (120); // the processor relights the notes for the new key
    std::vector<float> valeurs;
    // Taken once the notes have been relit; any earlier, the processor's own writes would look
    // like the window's.
    for (auto* param : p.getParameters())
        valeurs.push_back (param->getValue());

    EcouteurHote hote (p);
    // The second round covers reopening a window on a processor that has already had one.
    for (int fois = 0; fois < 2; ++fois)
    {
        auto e = ouvrir (p);
        pomper (150);
        e.reset();
        // Runs the message loop after closing too, so that a write left pending by the window
        // would still be caught.
        pomper (50);
    }
    EXPECT_EQ (hote.totalGestes(), 0);
    EXPECT_TRUE (hote.changements.empty());
    for (size_t i = 0; i < valeurs.size(); ++i)
        EXPECT_EQ (p.getParameters()[(int) i]->getValue(), valeurs[i]) << p.getParameters()[(int) i]->getName (40);
}

// A host can leave NaN in any parameter (the framework's clamps let it through): the window
// opens, refreshes and paints as usual, and the session link's parameter list stays JSON.
TEST (Fenetre, ParametresNonFinis)
{
    ZovozizoDidurevod p;
    p.prepareToPlay (48000.0, 512);
    for (auto* param : p.getParameters())
        param->setValue (std::numeric_limits<float>::quiet_NaN());
    auto e = ouvrir (p);
    for (int i = 0; i < 5; ++i)
        e->timerCallback();
    const auto image = rendreFenetre (*e);
    EXPECT_EQ (image.getWidth(), 1040);
    // JSON has no NaN. The search covers the whole text, so a parameter whose name contains "nan"
    // would fail it as well.
    const auto texte = belvoro::reseau::texteJson (belvoro::reseau::listeParametres (p));
    EXPECT_FALSE (texte.containsIgnoreCase ("nan")) << texte;
    EXPECT_TRUE (juce::JSON::parse (texte).isArray());
}

TEST (Fenetre, ImagesDeReferenceDeLaFenetre)
{
    ZovozizoDidurevod p;
    auto e = ouvrir (p);
    e->timerCallback();
    EXPECT_TRUE (commeReference (rendreFenetre (*e), "fenetre-repos"));

    // A voice is singing, the last note still held: the view follows it and the card shows it.
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    automatiser (p, "tonique", 9.0f);
    automatiser (p, "gamme", 2.0f);
    p.appliquerGamme();
    // Entry 719 falls in the 15th note (719 / 50 = 14, 14 % 8 = 6, note 57) at position 19, before
    // the breath that starts at 44, so the voice is still sounding at the end.
    remplirVoix (p, 720);
    for (int i = 0; i < 60; ++i)
        e->timerCallback();
    // Stops here if the card is empty, rather than comparing a picture without a voice.
    ASSERT_TRUE (e->ecranHauteur().carte().donnees);
    EXPECT_TRUE (commeReference (rendreFenetre (*e), "fenetre-voix"));
}

TEST (Fenetre, ImagesDeReferencePendantEtApresUnePasseAuto)
{
    using belvoro::autoreglage::Auto;
    ZovozizoDidurevod p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    auto& a = p.autoReglage();
    // A fixed clock and a canned analysis make the pass give the same result on every run.
    a.horlogeMs = [] { return 1000.0; };
    a.analyse = [] (const juce::AudioBuffer<float>&, double) {
        belvoro::autoreglage::Resultat r;
        r.reglages = { { "tonique", 9.0f }, { "gamme", 2.0f } };
        r.message = "A minor";
        return r;
    };
    auto e = ouvrir (p);
    e->boutonAutomatique().horlogeSecondes = [] { return 0.0; }; // the pulse stands still
    remplirVoix (p, 720);

    cliquer (e->boutonAutomatique(), { 100.0f, 16.0f });
    // 2.5 leaves the pass listening; the further 3.5 below, 6 in all, lets it move on to the
    // analysis.
    entendre (a, 2.5);
    for (int i = 0; i < 60; ++i)
        e->timerCallback();
    ASSERT_EQ (a.etat(), Auto::Ecoute);
    EXPECT_TRUE (e->ligneStatut().message.isEmpty()) << "a listening pass clears the last message";
    EXPECT_TRUE (commeReference (rendreFenetre (*e), "fenetre-auto-ecoute"));

    entendre (a, 3.5);
    // Ticks the pass by hand and sleeps between rounds to leave time for work outside this thread.
    // The bound of 2000 rounds makes a stuck pass fail the ASSERT below instead of hanging.
    for (int i = 0; i < 2000 && a.etat() != Auto::Applique; ++i)
    {
        a.timerCallback();
        juce::Thread::sleep (1);
    }
    ASSERT_EQ (a.etat(), Auto::Applique);
    pomper (150); // the processor relights the notes of the found key
    for (int i = 0; i < 3; ++i)
        e->timerCallback();
    EXPECT_EQ (e->ligneStatut().message, "A minor");
    EXPECT_EQ (e->ligneStatut().prefixe, "AUTO  ");
    EXPECT_EQ (e->choixTonalite().indiceAffiche(), 9);
    EXPECT_EQ (e->clavierNotes().masqueAffiche(), parametres::masqueGamme (9, 2));
    EXPECT_TRUE (commeReference (rendreFenetre (*e), "fenetre-auto-applique"));
}
