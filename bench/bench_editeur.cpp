// Paint time of each editor widget, and of all of them laid out as in the window, into an
// image of the window's size. Prints figures; asserts nothing.
#include "editor/Apparence.h"
#include "editor/Bouton.h"
#include "editor/BoutonAuto.h"
#include "editor/Choix.h"
#include "editor/Clavier.h"
#include "editor/Interrupteur.h"
#include "editor/Logo.h"
#include "editor/Pilule.h"
#include "plugin/ZovozizoDidurevod.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
using Horloge = std::chrono::steady_clock;

// Median of several runs of `repetitions` paints, in microseconds per paint.
double mesurer (const std::function<void()>& peindre, int repetitions)
{
    // Seven batches are timed and the fourth smallest is returned, so up to three batches slowed
    // by the scheduler or by first-use work leave the result unchanged. The odd count gives the
    // sorted list a true middle element, at index 3.
    std::vector<double> essais;
    for (int e = 0; e < 7; ++e)
    {
        const auto debut = Horloge::now();
        for (int i = 0; i < repetitions; ++i)
            peindre();
        // The clock is read around the whole batch and the total divided by `repetitions`, so the
        // cost of reading it is spread over the batch. A batch of 200 paints lasting 5000 us is
        // stored as 25 us.
        essais.push_back (std::chrono::duration<double, std::micro> (Horloge::now() - debut).count() / repetitions);
    }
    std::sort (essais.begin(), essais.end());
    return essais[essais.size() / 2];
}

// The index is clamped before the lookup, so a value outside the parameter's range gives the first
// or last name instead of reading past the table.
juce::String nomNote (int i) { return parametres::nomsNotes[juce::jlimit (0, 11, i)]; }
juce::String nomGamme (int i) { return parametres::nomsGammes[juce::jlimit (0, 9, i)]; }
} // namespace

int main()
{
    // Declared before the processor and the components so that it is destroyed after them: JUCE
    // GUI objects need the initialised toolkit for their whole life.
    juce::ScopedJuceInitialiser_GUI juce;
    ZovozizoDidurevod p;
    auto& etat = p.etatParametres();
    using B = ZuveroruVuredi::Bouton;
    // Held as a juce::String so that `moins + "12"` concatenates. The explicit UTF-8 pointer is
    // needed because the sign is not ASCII.
    const juce::String moins (juce::CharPointer_UTF8 ("−"));

    // The window's layout at 1040 x 740 (knob columns C = 175).
    juce::Component fenetre;
    fenetre.setSize (1040, 740);

    std::vector<std::unique_ptr<juce::Component>> widgets;
    std::vector<const char*> noms;
    // `noms` and `widgets` grow together, so index i names widget i in the loop below. The
    // component is attached to `fenetre` before the move, which leaves `c` empty. The window holds
    // no ownership: `widgets` does, and being declared after `fenetre` it is destroyed first.
    auto ajouter = [&] (const char* nom, std::unique_ptr<juce::Component> c, juce::Rectangle<int> zone) {
        c->setBounds (zone);
        fenetre.addAndMakeVisible (*c);
        noms.push_back (nom);
        widgets.push_back (std::move (c));
    };

    ajouter ("Retune Speed knob (large)",
             std::make_unique<B> (etat, "vitesse", "RETUNE SPEED", true, false, B::valeurEntiere ("ms"), "ROBOT", "400",
                                  juce::String (juce::CharPointer_UTF8 ("0 : effet robot · 400 : naturel"))),
             { 40, 394, 226, 246 });
    ajouter ("Humanize knob", std::make_unique<B> (etat, "humanize", "HUMANIZE", false, false, B::valeurEntiere ("%"), "0", "100"),
             { 312, 392, 175, 124 });
    ajouter ("Vibrato knob", std::make_unique<B> (etat, "vibrato", "VIBRATO", false, false, B::valeurSignee (0, "%"), "SMOOTH", "KEEP"),
             { 487, 392, 175, 124 });
    ajouter ("Mix knob", std::make_unique<B> (etat, "mix", "MIX", false, false, B::valeurEntiere ("%"), "DRY", "WET"),
             { 662, 392, 175, 124 });
    ajouter ("Output knob", std::make_unique<B> (etat, "sortie", "OUTPUT", false, true, B::valeurSignee (1, "dB"), moins + "12", "+12"),
             { 837, 392, 175, 124 });
    ajouter ("Transpose knob", std::make_unique<B> (etat, "transpose", "TRANSPOSE", false, false, B::valeurSignee (0, "st"), moins + "12", "+12"),
             { 312, 522, 175, 124 });
    ajouter ("Formant knob", std::make_unique<B> (etat, "formant", "FORMANT", false, false, B::valeurSignee (1, "st"), moins + "12", "+12"),
             { 487, 522, 175, 124 });
    auto clavier = std::make_unique<ZuveroruVuredi::Clavier> (&p);
    // No message loop runs in this program, so the refresh is called by hand before the widget is
    // painted. The AUTO button gets the same treatment.
    clavier->rafraichir();
    ajouter ("Keyboard", std::move (clavier), { 448, 300, 336, 64 });
    ajouter ("KEY selector", std::make_unique<ZuveroruVuredi::Choix> (*etat.getParameter ("tonique"), "KEY", nomNote, nullptr),
             { 36, 302, 150, 58 });
    ajouter ("SCALE selector", std::make_unique<ZuveroruVuredi::Choix> (*etat.getParameter ("gamme"), "SCALE", nomGamme, nullptr),
             { 204, 302, 210, 58 });
    ajouter ("PRESERVE switch", std::make_unique<ZuveroruVuredi::Interrupteur> (*etat.getParameter ("preserver")),
             { 672, 542, 330, 80 });
    ajouter ("ALL pill", std::make_unique<ZuveroruVuredi::Pilule> ("ALL"), { 804, 306, 96, 24 });
    ajouter ("SCALE pill", std::make_unique<ZuveroruVuredi::Pilule> ("SCALE"), { 908, 306, 96, 24 });
    auto boutonAuto = std::make_unique<ZuveroruVuredi::BoutonAuto> (&p);
    boutonAuto->rafraichir();
    ajouter ("AUTO button", std::move (boutonAuto), { 828, 14, 196, 32 });

    // Some values away from the defaults so that the value arcs are drawn.
    for (auto [id, v] : { std::pair { "humanize", 40.0f }, { "vibrato", -30.0f }, { "sortie", 3.5f }, { "formant", 2.0f } })
        etat.getParameter (id)->setValueNotifyingHost (etat.getParameter (id)->convertTo0to1 (v));

    std::printf ("Paint time per widget (median of 7 runs, microseconds per paint):\n");
    double somme = 0.0;
    for (size_t i = 0; i < widgets.size(); ++i)
    {
        auto& w = *widgets[i];
        // Each widget gets a transparent image of exactly its own size, so the time depends on its
        // own drawing and not on the area around it.
        juce::Image image (juce::Image::ARGB, w.getWidth(), w.getHeight(), true);
        // A new Graphics is made for each paint, so the clip, colour and font set by one paint
        // cannot carry into the next. Its creation is part of the measured time.
        const double us = mesurer ([&] {
            juce::Graphics g (image);
            w.paintEntireComponent (g, false);
        },
                                   200);
        // Sums the per-widget medians, to set the cost of separate paints beside that of the
        // single full-window paint measured further down.
        somme += us;
        std::printf ("  %-28s %4d x %-4d %8.1f us\n", noms[i], w.getWidth(), w.getHeight(), us);
    }

    juce::Image logo (juce::Image::ARGB, 140, 36, true);
    const double usLogo = mesurer ([&] {
        juce::Graphics g (logo);
        dessinerLogo (g, { 0.0f, 18.0f }, 15.0f, juce::Colour (palette().logoTexte), 1.0f,
                      juce::Colour (palette().logoDebut), juce::Colour (palette().logoFin));
    },
                                   200);
    std::printf ("  %-28s %4d x %-4d %8.1f us\n", "Logo (height 15)", 140, 36, usLogo);

    juce::Image ecran (juce::Image::ARGB, 1040, 740, true);
    // Background, logo and the whole component tree are painted in one pass. Fewer repetitions are
    // used than for single widgets because each paint covers the full window.
    const double usTout = mesurer ([&] {
        juce::Graphics g (ecran);
        g.fillAll (juce::Colour (0xFF1C0C25));
        dessinerLogo (g, { 16.0f, 30.0f }, 15.0f, juce::Colour (palette().logoTexte), 1.0f,
                      juce::Colour (palette().logoDebut), juce::Colour (palette().logoFin));
        fenetre.paintEntireComponent (g, false);
    },
                                   50);
    std::printf ("\nAll widgets and the logo in a 1040 x 740 image: %.1f us per paint (%.2f ms; sum of the parts %.1f us)\n",
                 usTout, usTout / 1000.0, somme + usLogo);
    // The timer period is 33000 us, so a full paint of 3300 us would print 10 % of one core.
    std::printf ("At the editor's 33 ms timer that is %.1f %% of one core if everything repainted every tick.\n",
                 100.0 * usTout / 33000.0);
    return 0;
}
