/*
 * Shows the twelve pitch classes as one octave of keys and toggles a note's parameter on a click.
 * rafraichir() gathers the note mask, the key, the current target and the held MIDI notes from the
 * processor into members, and paint() draws from those members. rectangleTouche() gives the key
 * shapes to both paint() and toucheA(), so what is drawn and what is clicked stay in step. Index i
 * means the same pitch class in the masks, the key rectangles and the parameter identifiers, with
 * C as 0.
 */
#include "editor/Clavier.h"

#include "editor/Apparence.h"
#include "engine/Hauteur.h"
#include "plugin/Parametres.h"
#include "plugin/ZovozizoDidurevod.h"

#include <cmath>

namespace
{
// Position of each white key among the seven; -1 for black keys.
constexpr int positionBlanche[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
} // namespace

ZuveroruVuredi::Clavier::Clavier (ZovozizoDidurevod* p) : processeur (p)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Rectangle<float> ZuveroruVuredi::Clavier::rectangleTouche (int touche) const
{
    const float u = (float) getWidth() / 7.0f, h = (float) getHeight();
    // White keys leave one pixel free on each side. At a width of 350, u is 50 and key 4, the
    // third white one, runs from 101 to 149.
    if (! estNoire (touche))
        return { (float) positionBlanche[touche] * u + 1.0f, 0.0f, u - 2.0f, h };
    // A black key is centred on the border to the right of the white key just below it in pitch,
    // which touche - 1 always is. With u = 50, b is 31 and key 1 runs from 34.5 to 65.5.
    const float b = 0.62f * u;
    return { (float) positionBlanche[touche - 1] * u + u - b / 2.0f, 0.0f, b, 0.6f * h };
}

int ZuveroruVuredi::Clavier::toucheA (juce::Point<float> position) const
{
    const auto contient = [&] (int i) {
        const auto r = rectangleTouche (i);
        return r.getX() <= position.x && position.x < r.getRight() && 0.0f <= position.y && position.y < r.getBottom();
    };
    // The white rectangles run the full height, underneath the black ones, so a point inside both
    // has to go to the black key. The gaps between white keys belong to no key.
    for (int i = 0; i < 12; ++i)
        if (estNoire (i) && contient (i))
            return i;
    for (int i = 0; i < 12; ++i)
        if (! estNoire (i) && contient (i))
            return i;
    return -1;
}

void ZuveroruVuredi::Clavier::rafraichir()
{
    if (processeur == nullptr)
        return;
    const auto r = processeur->reglagesCourants();
    const auto m = (uint16_t) (r.notes & 0xFFF);
    const int k = r.tonique;

    int t = -1;
    // c is one past the latest entry. The acquire keeps the relaxed read of that entry from being
    // moved ahead of the read of the counter.
    const int32_t c = processeur->histoPosition.load (std::memory_order_acquire);
    if (c >= 1)
    {
        const float note = processeur->histoNote[ZovozizoDidurevod::indexHistorique (c - 1)].load (std::memory_order_relaxed);
        // A note of 0 or less means that there is no target, and t stays at -1. The second modulo
        // handles negative notes, since % keeps the sign: -1 gives -1 + 12 = 11.
        if (note > 0.0f)
            t = (int) (((noteAccordee (note, r.diapason) % 12) + 12) % 12);
    }

    const auto j = (uint16_t) (processeur->notesJouees.load (std::memory_order_relaxed) & 0xFFF);

    // The hovered key is not part of this test, because the mouse handlers repaint for it
    // themselves.
    if (m == notes && k == tonique && t == cible && j == jouees)
        return;
    notes = m;
    tonique = k;
    cible = t;
    jouees = j;
    repaint();
}

void ZuveroruVuredi::Clavier::mouseMove (const juce::MouseEvent& e)
{
    const int touche = toucheA (e.position);
    if (touche != survol)
    {
        survol = touche;
        repaint();
    }
}

void ZuveroruVuredi::Clavier::mouseExit (const juce::MouseEvent&)
{
    survol = -1;
    repaint();
}

void ZuveroruVuredi::Clavier::mouseDown (const juce::MouseEvent& e)
{
    const int touche = toucheA (e.position);
    if (touche < 0 || processeur == nullptr)
        return;
    // An identifier that the parameter tree does not know gives null, and the click then changes
    // nothing.
    if (auto* parametre = processeur->etatParametres().getParameter (parametres::identifiantNote (touche)))
        parametres::reglerParGeste (*parametre, parametre->getValue() > 0.5f ? 0.0f : 1.0f);
    // Shows the new state at once instead of at the next refresh from outside.
    rafraichir();
}

void ZuveroruVuredi::Clavier::paint (juce::Graphics& g)
{
    const auto& p = palette();
    // White keys first, black ones over them. In a single pass by index, key 2 would cover the
    // right part of key 1.
    for (const bool passeNoire : { false, true })
        for (int i = 0; i < 12; ++i)
        {
            if (estNoire (i) != passeNoire)
                continue;
            const auto r = rectangleTouche (i);
            const bool noire = passeNoire;
            const bool allumee = ((notes >> i) & 1) != 0;
            const float rayon = noire ? 3.0f : 4.0f;

            if (allumee)
                g.setGradientFill (juce::ColourGradient (juce::Colour (noire ? p.toucheAllumeeMilieu : p.toucheAllumeeHaut), 0.0f, r.getY(),
                                                         juce::Colour (noire ? p.toucheAllumeeBas : p.toucheAllumeeMilieu), 0.0f, r.getBottom(), false));
            else
                g.setColour (juce::Colour (noire ? p.toucheNoireEteinte : p.toucheBlancheEteinte));
            g.fillRoundedRectangle (r, rayon);

            if (i == survol)
            {
                g.setColour (juce::Colour (p.survolTouche));
                g.fillRoundedRectangle (r, rayon);
            }

            g.setColour (juce::Colour (noire ? p.bordToucheNoire : p.bordToucheBlanche));
            g.drawRoundedRectangle (r, rayon, 1.0f);

            // The ring is inset by 1.5 pixels with a stroke of 2, so its outer edge stays half a
            // pixel inside the key.
            if (i == cible)
            {
                g.setColour (juce::Colour (p.anneauCible));
                g.drawRoundedRectangle (r.getX() + 1.5f, 1.5f, juce::jmax (r.getWidth() - 3.0f, 0.0f),
                                        juce::jmax (r.getHeight() - 3.0f, 0.0f), noire ? 2.5f : 3.5f, 2.0f);
            }

            // A held MIDI note: a bar along the key's free edge, the bottom of a white key (black
            // keys cover its top), the top of a black one.
            if (((jouees >> i) & 1) != 0)
            {
                g.setColour (juce::Colour (couleurMidi));
                g.fillRoundedRectangle (r.getX() + 5.0f, noire ? 4.0f : r.getHeight() - 6.0f, juce::jmax (r.getWidth() - 10.0f, 0.0f),
                                        4.0f, 2.0f);
            }

            // Labels hang from each key's own bottom edge. Keys start at y = 0, so the height
            // serves as that edge.
            g.setColour (juce::Colour (allumee ? encreSombre : (noire ? p.texteToucheNoire : p.texteFort)));
            g.setFont (police (noire ? 9.0f : 11.0f, gras));
            g.drawText (parametres::nomsNotes[i], juce::Rectangle<float> (r.getX(), r.getHeight() - (noire ? 15.0f : 18.0f), r.getWidth(), 13.0f),
                        juce::Justification::centred, false);

            if (i == tonique)
            {
                g.setColour (juce::Colour (allumee ? encreSombre : p.accent));
                // Places the dot above the label: on a black key it spans 24 to 18 pixels from the
                // bottom, and the label box starts at 15.
                const float yPoint = r.getHeight() - (noire ? 21.0f : 26.0f) - 3.0f;
                g.fillEllipse (r.getX() + r.getWidth() / 2.0f - 3.0f, yPoint, 6.0f, 6.0f);
            }
        }
}
