/*
 * Builds the plug-in's editor window, places its widgets and keeps it in step with the processor.
 * A timer polls the processor and the theme, passes the tick on to the pitch display, the keyboard
 * and the auto button, and repaints just the strips whose content changed. Painting begins with a
 * cached background, then adds the logo, panels, separators and status line; the widgets, being
 * child components, come on top. `resized` computes the zones that painting relies on and drops
 * the cached background, so it has to run before the first paint.
 */
#include "editor/ZuveroruVuredi.h"

#include "editor/Bouton.h"
#include "editor/BoutonAuto.h"
#include "editor/Choix.h"
#include "editor/Clavier.h"
#include "editor/Diapason.h"
#include "editor/Ecran.h"
#include "editor/Interrupteur.h"
#include "editor/Logo.h"
#include "editor/Pilule.h"
#include "plugin/Parametres.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// The texts contain accents and typographic signs, while juce::String expects plain ASCII from a
// bare `const char*`; such literals have to pass through here.
juce::String utf8 (const char* texte) { return juce::String (juce::CharPointer_UTF8 (texte)); }

// Rounds to the nearest integer, halves away from zero: 49.5 with " ms" reads "50 ms".
juce::String entier (double v, const char* unite) { return juce::String ((int) std::lround (v)) + unite; }

// Knob arguments and help texts, in the editor's knob order.
struct DescriptionBouton
{
    const char* parametre;
    const char* titre;
    bool grand, accentClair;
    std::function<juce::String (double)> texteValeur;
    // `indication` is null for a knob without a hint line; the constructor turns that into an
    // empty string. The other three are set for each knob.
    const char *gauche, *droite, *indication, *bulle;
};

// The order decides the layout: entry 0 takes the large place on the left and the next six fill
// the grid in `resized`, so moving an entry moves its knob. The table is built on the first call
// and shared by later editors.
const std::array<DescriptionBouton, 7>& descriptionsBoutons()
{
    static const std::array<DescriptionBouton, 7> liste { {
        { parametres::id::vitesse, "RETUNE SPEED", true, false, [] (double v) { return entier (v, " ms"); }, "ROBOT", "400",
          "0 : effet robot · 400 : naturel",
          "Retune Speed : le temps que met la voix pour rejoindre la note juste. 0 ms : d'un coup, la note saute d'une "
          "marche à l'autre — l'effet robot du rap et de la trap. 20 à 80 ms : une correction nette "
          "mais naturelle. 150 à 400 ms : très douce, on ne l'entend pas." },
        { parametres::id::humanize, "HUMANIZE", false, false, [] (double v) { return entier (v, " %"); }, "0", "100", nullptr,
          "Humanize : laisse vivre les notes tenues. Le début de chaque note est corrigé à la vitesse "
          "réglée, puis la correction se relâche si la note dure : ses petites variations naturelles restent." },
        { parametres::id::vibrato, "VIBRATO", false, false, [] (double v) { return texteSigne (v, 0) + " %"; }, "SMOOTH", "KEEP", nullptr,
          "Vibrato : vers SMOOTH, le vibrato chanté est lissé (même avec une correction lente) ; vers KEEP, "
          "il est gardé tel quel (même en effet robot). Au milieu : il suit Retune Speed." },
        { parametres::id::mix, "MIX", false, false, [] (double v) { return entier (v, " %"); }, "DRY", "WET", nullptr,
          "Mix : le mélange avec la voix d'origine. DRY = la voix sans correction, WET = tout corrigé." },
        { parametres::id::sortie, "OUTPUT", false, true, [] (double v) { return texteSigne (v, 1) + " dB"; }, "−12", "+12", nullptr,
          "Output : le volume de sortie." },
        { parametres::id::transpose, "TRANSPOSE", false, false, [] (double v) { return texteSigne (v, 0) + " st"; }, "−12", "+12", nullptr,
          "Transpose : décale toute la voix, en demi-tons (12 = une octave), après la correction. Les consonnes "
          "ne bougent pas." },
        { parametres::id::formant, "FORMANT", false, false, [] (double v) { return texteSigne (v, 1) + " st"; }, "−12", "+12", nullptr,
          "Formant : le timbre de la voix, sans changer la note. Vers le haut : une voix plus petite, plus claire ; vers le "
          "bas : plus grande, plus sombre. À 0 avec Preserve allumé, la voix garde son timbre naturel." },
    } };
    return liste;
}

// The 4 seconds in this text repeat `Ecran::entreesAffichees`, 400 entries of 10 ms, so the two
// have to change together.
const char* const bulleEcran =
    "La hauteur de la voix, les 4 dernières secondes : en gris Input Pitch (la voix chantée), en jaune Output "
    "Pitch (la voix corrigée). Les lignes marquées sont les notes permises (Key, Scale, clavier). À "
    "droite : Target Note (la note visée), et l'écart de la voix chantée en cents (100 cents = un "
    "demi-ton) ; le point jaune, c'est ce qui sort.";
const char* const bulleClavier =
    "Les notes permises : la voix est ramenée sur la plus proche des notes allumées. Clique une touche pour "
    "l'allumer ou l'éteindre (changer de Key ou de Scale rallume les notes de la gamme). Le point marque la tonique ; "
    "la touche cerclée est la note visée en ce moment. Tant que des notes sont tenues sur un clavier MIDI "
    "(MIDI s'affiche), ce sont elles les notes permises, marquées d'une barre bleue.";
const char* const bulleTonique =
    "Key : la tonalité (la note de base de la gamme). Pas sûr ? Clique sur AUTO en haut : il l'écoute "
    "et la trouve.";
const char* const bulleGamme =
    "Scale : la gamme. Chromatic = les 12 notes (la plus proche gagne) ; Major / Minor = majeure / mineure ; Harmonic Minor, "
    "Dorian, Phrygian… les couleurs du rap ; Pentatonic = 5 notes seulement (très sûr).";
const char* const bulleDiapason =
    "Diapason : la fréquence du La (A4) sur laquelle toutes les notes s'accordent. 440 Hz d'habitude ; 432, 442 "
    "ou 415… pour chanter avec un instrument accordé autrement. Glisse vers le haut ou le bas pour le régler "
    "(un dixième de Hz par point), double-clic : retour à 440 Hz.";
const char* const bulleToutes = "All : allume les 12 notes (la note la plus proche gagne, sans gamme).";
const char* const bulleBoutonGamme = "Scale : remet les notes de la gamme choisie (Key, Scale).";
const char* const bullePreserver =
    "Preserve : allumé, le timbre de la voix (ses formants) reste en place quand la note change — pas de voix "
    "de « Mickey » ni de « géant ». Éteint, le timbre suit la note (un effet assumé).";
const char* const bulleAuto =
    "Auto : lance la lecture et clique. Il écoute ta voix 6 secondes, trouve sa tonalité et règle Key, "
    "Scale (et les notes du clavier) avec une correction naturelle (Retune Speed 50 ms). Clique encore pour revenir aux "
    "réglages d'avant.";

const char* const slogan = "la correction de razuzizi : du naturel transparent à l'effet robot";
// The latency figure is appended directly, hence the trailing space.
const char* const phraseStatut = "Les consonnes et les souffles ne sont jamais corrigés · latence ";
// Carries its own leading separator, so leaving it out when there is no link leaves no stray dot
// in the line.
const char* const texteRelie = " · relié à Odalvine";

// Clamps instead of failing: with 12 names, index 12 gives the last one and -1 the first. `nombre`
// has to be at least 1.
juce::String nomElement (const char* const* noms, int nombre, int i) { return noms[juce::jlimit (0, nombre - 1, i)]; }
} // namespace

// Background picture and the panel shadows, rendered once per size and device scale.
struct ZuveroruVuredi::Fond
{
    struct PanneauFond
    {
        float x, y, largeur, hauteur, rayon;
    };

    // Borrowed from the data embedded in the binary, so it is never freed here.
    const void* jpeg = nullptr;
    size_t tailleJpeg = 0;
    juce::Image image;
    // Records that decoding was attempted, not that it succeeded, so a picture that fails is not
    // tried again at each new size.
    bool decode = false;
    juce::Image rendu; // reference counted
    // In logical pixels; `rendreFond` applies the device scale when it draws their shadows.
    std::vector<PanneauFond> panneaux;
};

ZuveroruVuredi::ZuveroruVuredi (ZovozizoDidurevod& p)
    : AudioProcessorEditor (p), processeur (p), bulles (this, 500)
{
    suivi = std::make_unique<belvoro::theme::Suivi> ([this] (bool) { appliquerTheme(); });
    fond = std::make_unique<Fond>();
    fond->jpeg = BinaryData::fond_jpg;
    fond->tailleJpeg = (size_t) BinaryData::fond_jpgSize;
    // A lone flag polled for display, with no other data depending on it, so relaxed ordering is
    // enough; a value seen late is picked up on a following tick.
    lienEtabli = [&p] { return p.membreReseau().relie.load (std::memory_order_relaxed); };

    auto& arbre = p.etatParametres();

    ecran = std::make_unique<Ecran> (p);
    ecran->setTooltip (utf8 (bulleEcran));
    addAndMakeVisible (*ecran);

    const auto& descriptions = descriptionsBoutons();
    // The descriptions are indexed by the size of `boutons`, so both arrays need the same length
    // and order.
    for (size_t i = 0; i < boutons.size(); ++i)
    {
        const auto& d = descriptions[i];
        boutons[i] = std::make_unique<Bouton> (arbre, d.parametre, d.titre, d.grand, d.accentClair, d.texteValeur,
                                               utf8 (d.gauche), utf8 (d.droite),
                                               d.indication != nullptr ? utf8 (d.indication) : juce::String());
    }
    for (size_t i = 0; i < boutons.size(); ++i)
        boutons[i]->setTooltip (utf8 (descriptions[i].bulle));
    for (auto& b : boutons)
        addAndMakeVisible (*b);

    clavier = std::make_unique<Clavier> (&p);
    clavier->setTooltip (utf8 (bulleClavier));
    addAndMakeVisible (*clavier);

    // Shared by both selectors and the SCALE pill, so the pill repeats exactly what a change of
    // key or scale triggers.
    auto appliquer = [this] { processeur.appliquerGamme(); };
    // `getParameter` returns null for an unknown identifier and the result is dereferenced at
    // once, so each identifier used this way has to exist in the parameter tree.
    choixTonique = std::make_unique<Choix> (
        *arbre.getParameter (parametres::id::tonique), "KEY",
        [] (int i) { return nomElement (parametres::nomsNotes, 12, i); }, appliquer);
    choixGamme = std::make_unique<Choix> (
        *arbre.getParameter (parametres::id::gamme), "SCALE",
        [] (int i) { return nomElement (parametres::nomsGammes, 10, i); }, appliquer);
    choixTonique->setTooltip (utf8 (bulleTonique));
    choixGamme->setTooltip (utf8 (bulleGamme));
    addAndMakeVisible (*choixTonique);
    addAndMakeVisible (*choixGamme);

    // Over the right of KEY's title row: the selector leaves that strip empty.
    diapason = std::make_unique<Diapason> (*arbre.getParameter (parametres::id::diapason));
    diapason->setTooltip (utf8 (bulleDiapason));
    // Has to be added after the KEY selector: the two overlap, and later siblings lie in front and
    // receive the mouse.
    addAndMakeVisible (*diapason);

    piluleToutes = std::make_unique<Pilule> ("ALL");
    piluleToutes->setTooltip (utf8 (bulleToutes));
    piluleToutes->surClic = [this] { allumerToutesLesNotes(); };
    piluleGamme = std::make_unique<Pilule> ("SCALE");
    piluleGamme->setTooltip (utf8 (bulleBoutonGamme));
    piluleGamme->surClic = appliquer;
    addAndMakeVisible (*piluleToutes);
    addAndMakeVisible (*piluleGamme);

    interrupteur = std::make_unique<Interrupteur> (*arbre.getParameter (parametres::id::preserver));
    interrupteur->setTooltip (utf8 (bullePreserver));
    addAndMakeVisible (*interrupteur);

    boutonAuto = std::make_unique<BoutonAuto> (&p);
    boutonAuto->setTooltip (utf8 (bulleAuto));
    // The timer is not running yet, so its per-tick call is made once by hand.
    boutonAuto->rafraichir();
    // Redraws the strip at once, since the failure state and latency are read while drawing; the
    // message text itself is renewed by the timer.
    boutonAuto->surClic = [this] { repaint (zoneStatut); };
    addAndMakeVisible (*boutonAuto);

    // Calls `resized` before returning, and that places the widgets through their pointers, so
    // they all have to exist by this line.
    setSize (largeur, hauteur);

    setLookAndFeel (&apparence);
    sendLookAndFeelChange();

    appliquerTheme();
    // About 30 ticks a second. Started last because the callback uses the widgets, the theme
    // watcher and the status fields.
    startTimer (33);
}

ZuveroruVuredi::~ZuveroruVuredi()
{
    // Comes first so that no tick can reach a widget or the watcher once they start to go.
    stopTimer();
    // `apparence` is a member of this editor, and JUCE requires a look-and-feel to be detached
    // before it is destroyed.
    setLookAndFeel (nullptr);
    fond.reset();
    // Its callback captures this editor and repaints it, so it goes while the widgets still exist.
    suivi.reset();
    // Widgets go in the reverse order of their creation.
    boutonAuto.reset();
    interrupteur.reset();
    piluleGamme.reset();
    piluleToutes.reset();
    diapason.reset();
    choixGamme.reset();
    choixTonique.reset();
    clavier.reset();
    for (auto b = boutons.rbegin(); b != boutons.rend(); ++b)
        b->reset();
    ecran.reset();
}

// The palette pointer and the tooltip colours are set before the change is announced, so a
// component that reads them while handling the notice finds the new values. The constructor calls
// this once, and later calls come through the watcher's callback.
void ZuveroruVuredi::appliquerTheme()
{
    paletteCourante = &paletteEditeur;
    const Palette& pal = *paletteCourante;
    apparence.setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (pal.fondBulle));
    apparence.setColour (juce::TooltipWindow::textColourId, juce::Colour (pal.texte));
    apparence.setColour (juce::TooltipWindow::outlineColourId, juce::Colour (pal.contourControle));
    sendLookAndFeelChange();
    repaint();
}

void ZuveroruVuredi::resized()
{
    const int w = getWidth(), h = getHeight();
    juce::ignoreUnused (h);
    // Rows have fixed heights and just their widths follow the window. The three panels cover y =
    // 56 to 282, 290 to 374 and 382 to 652, 8 pixels apart, with the status line below them at
    // 658.
    zoneEntete = { 16, 12, w - 32, 36 };
    zoneEcran = { 16, 56, w - 32, 226 };
    zoneNotes = { 16, 290, w - 32, 84 };
    zoneReglages = { 16, 382, w - 32, 270 };
    zoneStatut = { 22, 658, w - 44, 18 };

    // Column width of the small knobs: the grid starts 296 pixels into the panel and 12 stay free
    // on the right, which makes 308. A panel 968 wide gives (968 - 308) / 4 = 165; a remainder of
    // the division widens the right margin.
    const int c = (zoneReglages.getWidth() - 308) / 4;
    boutonAuto->setBounds (zoneEntete.getRight() - 196, zoneEntete.getY() + zoneEntete.getHeight() / 2 - 16, 196, 32);
    ecran->setBounds (zoneEcran);
    choixTonique->setBounds (zoneNotes.getX() + 20, zoneNotes.getY() + 12, 150, 58);
    choixGamme->setBounds (zoneNotes.getX() + 188, zoneNotes.getY() + 12, 210, 58);
    // Shares its right edge with the KEY selector (70 + 100 = 20 + 150) and covers the top 17
    // pixels of it.
    diapason->setBounds (zoneNotes.getX() + 70, zoneNotes.getY() + 10, 100, 19);
    clavier->setBounds (zoneNotes.getX() + 432, zoneNotes.getY() + 10, 336, zoneNotes.getHeight() - 20);
    piluleToutes->setBounds (zoneNotes.getRight() - 220, zoneNotes.getY() + 16, 96, 24);
    piluleGamme->setBounds (zoneNotes.getRight() - 116, zoneNotes.getY() + 16, 96, 24);
    boutons[0]->setBounds (zoneReglages.getX() + 24, zoneReglages.getY() + 12, 226, 246);
    for (int k = 0; k < 6; ++k)
    {
        // Four columns, then a second row: k = 3 ends the first row, while k = 4 and 5 land in
        // columns 0 and 1 of the second, which leaves columns 2 and 3 to the switch.
        const int rangee = k / 4, colonne = k % 4;
        boutons[(size_t) k + 1]->setBounds (zoneReglages.getX() + 296 + colonne * c,
                                            zoneReglages.getY() + (rangee == 0 ? 10 : 140), c, 124);
    }
    // Spans the two free columns with 10 pixels of margin on each side: 296 + 10 from the left, 2c
    // - 20 wide.
    interrupteur->setBounds (zoneReglages.getX() + 306 + 2 * c, zoneReglages.getY() + 160, 2 * c - 20, 80);

    // Rebuilt from nothing, or each resize would add another set of shadows. The auto button's
    // bounds are read here, so it has to be placed beforehand.
    fond->panneaux.clear();
    for (const auto& [zone, rayon] : { std::pair { zoneEcran, 10.0f }, std::pair { zoneNotes, 10.0f },
                                       std::pair { zoneReglages, 10.0f }, std::pair { boutonAuto->getBounds(), 7.0f } })
        fond->panneaux.push_back ({ (float) zone.getX(), (float) zone.getY(), (float) zone.getWidth(), (float) zone.getHeight(), rayon });
    // The size test in `rendreFond` would not notice panels that moved within an unchanged window,
    // so the picture is dropped explicitly.
    fond->rendu = {};
}

void ZuveroruVuredi::rendreFond (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // Rendering in device pixels keeps the picture sharp: at a scale of 1.5, a width of 1000
    // becomes 1500. Scales under 1 still render at full logical size.
    const float s = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int lp = juce::roundToInt ((float) w * s), hp = juce::roundToInt ((float) h * s);
    if (lp < 1 || hp < 1)
        return;

    auto& f = *fond;
    // Repaints reuse the picture while its pixel size matches, so moving the window to a screen
    // with another scale also triggers a new rendering.
    if (! f.rendu.isValid() || f.rendu.getWidth() != lp || f.rendu.getHeight() != hp)
    {
        if (! f.decode)
        {
            f.decode = true;
            // The cache can share the decoded picture between open editors. If decoding fails the
            // image is invalid, and the plain fill below takes its place.
            if (f.jpeg != nullptr && f.tailleJpeg > 0)
                f.image = juce::ImageCache::getFromMemory (f.jpeg, (int) f.tailleJpeg);
        }

        juce::Image rendu (juce::Image::ARGB, lp, hp, true);
        juce::Graphics gr (rendu);
        if (f.image.isValid())
            gr.drawImage (f.image, juce::Rectangle<float> (0.0f, 0.0f, (float) lp, (float) hp),
                          juce::RectanglePlacement::fillDestination);
        else
            gr.fillAll (juce::Colour (0xFF1A1A22));

        // Set after the photograph, which was drawn in device pixels; the panels are in logical
        // pixels and need the scale.
        gr.addTransform (juce::AffineTransform::scale (s));
        // Alpha 107 of 255 is about 42 % black, blurred over 20 pixels and dropped by 6. The
        // panels are painted over these shadows later.
        const juce::DropShadow ombre (juce::Colours::black.withAlpha ((juce::uint8) 107), 20, { 0, 6 });
        for (const auto& pf : f.panneaux)
        {
            juce::Path chemin;
            chemin.addRoundedRectangle (pf.x, pf.y, pf.largeur, pf.hauteur, pf.rayon);
            ombre.drawForPath (gr, chemin);
        }
        f.rendu = rendu;
    }

    // Images are drawn with the opacity of the current fill, so it is reset to full first.
    g.setOpacity (1.0f);
    // The target is in logical pixels, so at scales of 1 and above the picture maps back to the
    // device pixel for pixel.
    g.drawImage (f.rendu, juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h));
}

void ZuveroruVuredi::paint (juce::Graphics& g)
{
    rendreFond (g);
    const Palette& pal = *paletteCourante;

    dessinerLogo (g, { (float) zoneEntete.getX(), (float) (zoneEntete.getY() + zoneEntete.getHeight() / 2) }, 15.0f,
                  juce::Colour (pal.logoTexte), 1.0f, juce::Colour (pal.logoDebut), juce::Colour (pal.logoFin));

    g.setColour (juce::Colour (pal.texteDiscret));
    g.setFont (police (12.0f, 0));
    // At a cap height of 15 the logo's last letter ends about 95 pixels from its left side, so
    // starting at 113 leaves a gap of some 18.
    g.drawText (utf8 (slogan),
                juce::Rectangle<int> (zoneEntete.getX() + 113, zoneEntete.getY(), std::max (0, zoneEntete.getWidth() - 113), zoneEntete.getHeight()),
                juce::Justification::centredLeft, false);

    // NOTES panel.
    dessinerPanneau (g, zoneNotes, false);
    g.setColour (juce::Colour (pal.texte));
    g.setFont (policeEtiquette (11.5f));
    g.drawText ("NOTES", juce::Rectangle<int> (clavier->getX() - 52, zoneNotes.getY() + 12, 46, 16), juce::Justification::centredRight, true);
    // Uses the copy kept by the timer, so the label on screen agrees with the state that last
    // asked for a repaint.
    if (midiAffiche)
    {
        g.setColour (juce::Colour (couleurMidi));
        g.setFont (policeEtiquette (10.0f));
        g.drawText ("MIDI", zoneEtiquetteMidi(), juce::Justification::centredRight, true);
    }
    g.setColour (juce::Colour (pal.texteDiscret));
    g.setFont (police (10.5f, 0));
    const auto tout = piluleToutes->getBounds();
    // The two pills together span 200 pixels; the 208 here reach 4 beyond them on each side, which
    // centres the text under the pair.
    g.drawFittedText (utf8 ("allumée = permise\nun clic : allumer / éteindre"),
                      juce::Rectangle<int> (tout.getX() - 4, tout.getBottom() + 6, 208, 30), juce::Justification::centred, 2, 0.9f);

    // Knobs panel and its separators.
    dessinerPanneau (g, zoneReglages, true);
    // Falls in the gap between the large knob, which ends 250 pixels into the panel, and the grid,
    // which starts at 296. Two adjacent one-pixel lines of different colours form the groove.
    const int xs = zoneReglages.getX() + 276, haut = zoneReglages.getY() + 20, bas = zoneReglages.getBottom() - 20;
    if (bas > haut)
    {
        g.setColour (juce::Colour (pal.separateurVertical));
        g.fillRect (xs, haut, 1, bas - haut);
        g.setColour (juce::Colour (pal.separateurClair));
        g.fillRect (xs + 1, haut, 1, bas - haut);
    }
    // The first row of knobs ends at 10 + 124 = 134 and the second starts at 140, so the two lines
    // at 136 and 137 fit between them.
    const int ys = zoneReglages.getY() + 136, gauche = zoneReglages.getX() + 300, droite = zoneReglages.getRight() - 24;
    if (droite > gauche)
    {
        g.setColour (juce::Colour (pal.separateurHorizontal));
        g.fillRect (gauche, ys, droite - gauche, 1);
        g.setColour (juce::Colour (pal.separateurClair));
        g.fillRect (gauche, ys + 1, droite - gauche, 1);
    }

    dessinerStatut (g);
}

void ZuveroruVuredi::dessinerPanneau (juce::Graphics& g, juce::Rectangle<int> zone, bool lueur)
{
    const Palette& pal = *paletteCourante;
    const auto z = zone.toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (pal.panneauHaut), 0.0f, z.getY(), juce::Colour (pal.panneauBas), 0.0f, z.getBottom(), false));
    g.fillRoundedRectangle (z, 10.0f);

    if (lueur)
    {
        // Soft glow behind the large knob.
        juce::Graphics::ScopedSaveState etat (g);
        // The glow's centre lies 12 + 96 = 108 pixels below the panel's top while its radius is
        // 130, so without the clip it would spill 22 pixels above the panel. The saved state then
        // restores the clip.
        g.reduceClipRegion (zone);
        const auto k = boutons[0]->getBounds().toFloat();
        const juce::Point<float> centre (k.getX() + k.getWidth() * 0.5f, k.getY() + 96.0f);
        const juce::Colour accent (pal.accent);
        // Radial, from about 7 % opacity to nothing at 130 pixels, exactly where the ellipse ends,
        // so the disc shows no edge.
        g.setGradientFill (juce::ColourGradient (accent.withAlpha ((juce::uint8) 0x12), centre, accent.withAlpha ((juce::uint8) 0),
                                                 centre.translated (130.0f, 0.0f), true));
        g.fillEllipse (centre.x - 130.0f, centre.y - 130.0f, 260.0f, 260.0f);
    }

    g.setColour (juce::Colour (pal.contourPanneau));
    g.drawRoundedRectangle (z.getX() + 0.5f, z.getY() + 0.5f, std::max (z.getWidth() - 1.0f, 0.0f), std::max (z.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);
    // Inset by the corner radius on both sides, so the highlight covers just the straight part of
    // the top edge.
    const float largeurReflet = z.getRight() - 10.0f - (z.getX() + 10.0f);
    if (largeurReflet > 0.0f)
    {
        g.setColour (juce::Colour (pal.refletPanneau));
        g.fillRect (z.getX() + 10.0f, (float) zone.getY() + 1.0f, largeurReflet, 1.0f);
    }
}

juce::String ZuveroruVuredi::texteLatence() const
{
    const double frequence = processeur.getSampleRate();
    // The sample rate is zero until the processor has been given one, and a nominal 10 ms then
    // avoids dividing by zero. Otherwise 480 samples at 48000 Hz give 10.0.
    const double ms = frequence > 0.0 ? processeur.getLatencySamples() * 1000.0 / frequence : 10.0;
    return texteNombre (ms, 1);
}

// Returns one of two shapes: without a message just `phrase` is filled, otherwise `message`,
// `droite`, `echec` and, unless it failed, `prefixe`. `dessinerStatut` tells them apart by an
// empty `message`.
ZuveroruVuredi::LigneStatut ZuveroruVuredi::ligneStatut() const
{
    LigneStatut l;
    const auto latence = texteLatence();
    // An unset function counts as no link, which avoids calling it empty.
    const juce::String relie = lienEtabli && lienEtabli() ? utf8 (texteRelie) : juce::String();
    if (messageStatut.isEmpty())
    {
        l.phrase = utf8 (phraseStatut) + latence + utf8 (" ms (compensée par le logiciel)") + relie;
        return l;
    }
    l.droite = "latence " + latence + " ms" + relie;
    l.echec = autoEnEchec();
    if (! l.echec)
        l.prefixe = "AUTO  ";
    l.message = messageStatut;
    return l;
}

void ZuveroruVuredi::dessinerStatut (juce::Graphics& g)
{
    const Palette& pal = *paletteCourante;
    const auto l = ligneStatut();
    g.setColour (juce::Colour (pal.texteDiscret));
    g.setFont (police (11.0f, 0));
    if (l.message.isEmpty())
    {
        g.drawFittedText (l.phrase, zoneStatut, juce::Justification::centredLeft, 1, 0.85f);
        return;
    }

    // Pieces are cut from this rectangle in order of priority: latency on the right, then the
    // prefix on the left, and the message gets what remains.
    auto reste = zoneStatut;
    // Measured with the font set above, so that call has to come first. The 4 extra pixels absorb
    // rounding, and the minimum keeps the piece within the strip.
    const int largeurDroite = std::min (reste.getWidth(), juce::roundToInt (g.getCurrentFont().getStringWidthFloat (l.droite)) + 4);
    g.drawText (l.droite, reste.removeFromRight (largeurDroite), juce::Justification::centredRight, false);
    reste.removeFromRight (std::min (reste.getWidth(), 16));

    if (l.prefixe.isNotEmpty())
    {
        const auto policePrefixe = policeEtiquette (10.5f);
        g.setColour (juce::Colour (pal.texteAuto));
        g.setFont (policePrefixe);
        const int largeurPrefixe = std::min (reste.getWidth(), juce::roundToInt (policePrefixe.getStringWidthFloat (l.prefixe)) + 2);
        g.drawText (l.prefixe, reste.removeFromLeft (largeurPrefixe), juce::Justification::centredLeft, false);
    }

    g.setColour (juce::Colour (l.echec ? pal.alerte : pal.texte));
    g.setFont (police (11.5f, l.echec ? 0 : 1));
    // The text may be squeezed to 80 % of its width before it is cut short with an ellipsis.
    g.drawFittedText (l.message, reste, juce::Justification::centredLeft, 1, 0.8f);
}

void ZuveroruVuredi::allumerToutesLesNotes()
{
    for (int i = 0; i < 12; ++i)
    {
        auto* p = processeur.etatParametres().getParameter (parametres::identifiantNote (i));
        // Notes already lit are skipped, which spares the host a gesture that would change
        // nothing.
        if (p != nullptr && p->getValue() < 0.5f)
            parametres::reglerParGeste (*p, 1.0f);
    }
}

void ZuveroruVuredi::timerCallback()
{
    // The theme is looked up on every 30th tick, about once a second (30 × 33 ms = 990 ms),
    // instead of at the display's rate.
    if (++ticsTheme > 29)
    {
        ticsTheme = 0;
        const bool sombre = estSombre();
        if (sombre != suivi->dernierEtat)
        {
            // Recorded before the callback runs, so the same change is not announced again at the
            // next check.
            suivi->dernierEtat = sombre;
            if (suivi->rappel)
                suivi->rappel (sombre);
        }
    }

    // The link, MIDI and status checks share one pattern: compare with the value last shown, store
    // it, and repaint one small zone. An idle editor thus asks for no repaint here, though it
    // polls 30 times a second.
    const bool relie = lienEtabli && lienEtabli();
    if (relie != relieAffiche)
    {
        relieAffiche = relie;
        repaint (zoneStatut);
    }

    // Just the low twelve bits count, so other bits in the word cannot light the label.
    const bool midi = (processeur.notesJouees.load (std::memory_order_relaxed) & 0xFFF) != 0;
    if (midi != midiAffiche)
    {
        midiAffiche = midi;
        repaint (zoneEtiquetteMidi());
    }

    ecran->rafraichir();
    clavier->rafraichir();
    boutonAuto->rafraichir();

    const auto statut = statutAuto();
    if (statut != messageStatut)
    {
        messageStatut = statut;
        repaint (zoneStatut);
    }
}

// Used both to draw the label and to invalidate it, so a repaint covers exactly what was drawn. It
// starts 2 pixels under the NOTES title, which ends at 12 + 16 = 28.
juce::Rectangle<int> ZuveroruVuredi::zoneEtiquetteMidi() const
{
    return { clavier->getX() - 52, zoneNotes.getY() + 30, 46, 14 };
}

bool ZuveroruVuredi::autoEnEchec() const
{
    return processeur.autoReglage().etat() == belvoro::autoreglage::Auto::Echec;
}

// An empty result means there is nothing to report, and `ligneStatut` then falls back to the
// standing phrase.
juce::String ZuveroruVuredi::statutAuto() const
{
    return processeur.autoReglage().statut();
}
