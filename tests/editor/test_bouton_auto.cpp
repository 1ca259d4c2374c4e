/*
 * Takes the AUTO button through a listening pass, a failed start and the pulse of its dot,
 * checking labels, states, pixels and clicks. A bench joins the button to a real processor and
 * freezes its clock, which makes renders comparable with reference images. The tests advance the
 * recording with entendre, step the analysis timer by hand, then call rafraichir; a click updates
 * the button without that call.
 */
#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Apparence.h"
#include "editor/BoutonAuto.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using belvoro::autoreglage::Auto;

juce::String utf8 (const char* t)
{
    return juce::String (juce::CharPointer_UTF8 (t));
}

struct BancAuto
{
    BancAuto()
    {
        bouton.setSize (196, 32);
        bouton.horlogeSecondes = [] { return 0.0; }; // pulse halfway: f = 0.5
        bouton.surClic = [this] { ++clics; };
        bouton.rafraichir();
    }

    // Declared before the button, which keeps a pointer to it and is therefore destroyed first.
    ZovozizoDidurevod p;
    ZuveroruVuredi::BoutonAuto bouton { &p };
    int clics = 0;
};
} // namespace

TEST (BoutonAuto, LibellesAuFilDUnePasse)
{
    BancAuto b;
    b.p.prepareToPlay (48000.0, 512);
    auto& a = b.p.autoReglage();
    std::atomic<bool> libre { false };
    // Blocks until the test sets libre, so that the Calcul state lasts long enough to be examined.
    // The timer call below returns meanwhile, so this runs on another thread.
    a.analyse = [&] (const juce::AudioBuffer<float>&, double) {
        while (! libre.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        belvoro::autoreglage::Resultat r;
        r.reglages = { { "gamme", 2.0f } };
        r.message = "A minor";
        return r;
    };

    EXPECT_EQ (b.bouton.libelle(), "AUTO");
    EXPECT_TRUE (commeReference (rendre (b.bouton), "auto-repos"));

    cliquer (b.bouton, { 100.0f, 16.0f });
    EXPECT_EQ (b.clics, 1);
    EXPECT_EQ (b.bouton.etatAffiche(), Auto::Ecoute);
    EXPECT_EQ (b.bouton.libelle(), utf8 ("LANCE LA LECTURE…"));

    // 2.5 of 6 seconds recorded: 3.5 remain, shown as 4 s. After 3 more, 0.5 remains, shown as 1
    // s.
    entendre (a, 2.5);
    b.bouton.rafraichir();
    EXPECT_EQ (b.bouton.libelle(), utf8 ("ÉCOUTE… 4 s"));
    EXPECT_NEAR (b.bouton.progressionAffichee(), 2.5f / 6.0f, 1e-4f);
    const auto ecoute = rendre (b.bouton);
    EXPECT_TRUE (commeReference (ecoute, "auto-ecoute-4s"));
    // The bar: 151 pixels of track from x = 34.5, 41.7 % of it filled.
    const int yBarre = 31 - 6 + 1;
    // The fill ends near 34.5 + 0.417 * 151 = 97.4, between the two sampled points.
    EXPECT_EQ (ecoute.getPixelAt (90, yBarre), juce::Colour (palette().accent));
    EXPECT_NE (ecoute.getPixelAt (105, yBarre), juce::Colour (palette().accent));

    entendre (a, 3.0);
    b.bouton.rafraichir();
    EXPECT_EQ (b.bouton.libelle(), utf8 ("ÉCOUTE… 1 s"));
    entendre (a, 1.0);
    b.bouton.rafraichir();
    EXPECT_EQ (b.bouton.etatAffiche(), Auto::Ecoute);
    EXPECT_EQ (b.bouton.libelle(), utf8 ("CALCUL…")) << "full recording, analysis not started yet";

    a.timerCallback();
    b.bouton.rafraichir();
    EXPECT_EQ (b.bouton.etatAffiche(), Auto::Calcul);
    EXPECT_EQ (b.bouton.libelle(), utf8 ("CALCUL…"));
    EXPECT_TRUE (commeReference (rendre (b.bouton), "auto-calcul"));

    libre = true;
    // The timer callback takes up the finished result. The bound of 2000 rounds turns a stuck
    // analysis into failed checks below.
    for (int i = 0; i < 2000 && a.etat() == Auto::Calcul; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        a.timerCallback();
    }
    b.bouton.rafraichir();
    EXPECT_EQ (b.bouton.etatAffiche(), Auto::Applique);
    EXPECT_EQ (b.bouton.libelle(), "ANNULER L'AUTO");
    EXPECT_EQ (brut (b.p, "gamme"), 2.0f);
    EXPECT_TRUE (commeReference (rendre (b.bouton), "auto-applique"));

    // Released outside: nothing. Inside: the previous settings come back.
    b.bouton.mouseUp (evenementSouris (b.bouton, { 196.0f, 16.0f }));
    b.bouton.mouseUp (evenementSouris (b.bouton, { 100.0f, -1.0f }));
    EXPECT_EQ (b.clics, 1);
    EXPECT_EQ (a.etat(), Auto::Applique);
    cliquer (b.bouton, { 195.0f, 31.0f });
    EXPECT_EQ (b.clics, 2);
    EXPECT_EQ (b.bouton.libelle(), "AUTO") << "refreshed at once by the click";
    EXPECT_EQ (brut (b.p, "gamme"), 0.0f);
}

TEST (BoutonAuto, EchecAvantLaPreparation)
{
    BancAuto b;
    // Without prepareToPlay the click ends in Echec. The label stays AUTO, so the failure shows in
    // the status text and the colours.
    cliquer (b.bouton, { 100.0f, 16.0f });
    EXPECT_EQ (b.bouton.etatAffiche(), Auto::Echec);
    EXPECT_EQ (b.bouton.libelle(), "AUTO");
    EXPECT_TRUE (b.p.autoReglage().statut().startsWith ("Auto : "));
    const auto image = rendre (b.bouton);
    EXPECT_TRUE (commeReference (image, "auto-echec"));
    // Amber outline, unlit dot.
    const auto bord = image.getPixelAt (100, 0);
    EXPECT_GT (bord.getRed(), bord.getBlue() + 60);
    EXPECT_EQ (image.getPixelAt (18, 16), juce::Colour (palette().pastilleEteinte));

    b.bouton.mouseEnter (evenementSouris (b.bouton, { 100.0f, 16.0f }));
    EXPECT_TRUE (commeReference (rendre (b.bouton), "auto-echec-survol"));
}

TEST (BoutonAuto, LeVoyantPulsePendantLEcouteSeulement)
{
    BancAuto b;
    b.p.prepareToPlay (48000.0, 512);
    const double pi = juce::MathConstants<double>::pi;
    // f = 0.5 + 0.5 sin (6 t): 1 at t = pi / 12, 0 at t = -pi / 12, one cycle in about 1.05 s.
    const auto voyant = [&] (double t) {
        // Freezes the clock at t, so the sampled dot depends on the chosen phase and not on real
        // time.
        b.bouton.horlogeSecondes = [t] { return t; };
        return rendre (b.bouton).getPixelAt (18, 16);
    };
    EXPECT_EQ (voyant (pi / 12.0), voyant (-pi / 12.0)) << "at rest the dot stays still";

    cliquer (b.bouton, { 100.0f, 16.0f });
    ASSERT_EQ (b.bouton.etatAffiche(), Auto::Ecoute);
    EXPECT_EQ (voyant (pi / 12.0), juce::Colour (palette().accentClair));
    EXPECT_EQ (voyant (-pi / 12.0), juce::Colour (palette().accent));
    EXPECT_EQ (voyant (-pi / 12.0 + 2.0 * pi / 6.0), juce::Colour (palette().accent));
}
