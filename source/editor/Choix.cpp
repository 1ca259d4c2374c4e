/*
 * Shows the current item of a parameter between two arrows and turns clicks into parameter
 * changes. A click goes through zoneA() to choisir(), at once for an arrow, or later through the
 * menu's answer. choisir() writes the parameter, and the attachment's callback brings the value
 * back into indice, so clicks and host changes update the display by the same path. Zones are
 * numbered 0 for the left arrow, 1 for the middle, 2 for the right arrow and -1 for none.
 */
#include "editor/Choix.h"

#include "editor/Apparence.h"
#include "editor/Dessin.h"
#include "plugin/Parametres.h"

#include <cmath>

ZuveroruVuredi::Choix::Choix (juce::RangedAudioParameter& p, const juce::String& titreChoix,
                              std::function<juce::String (int)> texte, std::function<void()> changement)
    : parametre (p), titre (titreChoix), texteElement (std::move (texte)), surChangement (std::move (changement)),
      attachement (p, [this] (float valeur) {
          // Rounds rather than truncates, so that a float just under a whole index, such as
          // 1.9999, still gives 2.
          indice = (int32_t) std::lround (valeur);
          repaint();
      })
{
    afficherMenu = [] (juce::PopupMenu m, juce::PopupMenu::Options options, std::function<void (int)> reponse) {
        m.showMenuAsync (options, std::move (reponse));
    };
    // The attachment does not report the starting value by itself; without this call indice would
    // show 0 until the first change. It belongs in the body because indice is declared after
    // attachement and gets its initial 0 later.
    attachement.sendInitialUpdate();
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

int ZuveroruVuredi::Choix::zoneA (juce::Point<float> position) const
{
    const float w = (float) getWidth();
    // Matches the box drawn in paint(), 34 pixels high from y = 22; the title above it does not
    // react. At a width of 200, x below 30 is the left arrow and x from 170 the right one.
    if (position.y < 22.0f || position.y >= 56.0f || position.x < 0.0f || position.x >= w)
        return -1;
    if (position.x < 30.0f)
        return 0;
    if (position.x >= w - 30.0f)
        return 2;
    return 1;
}

void ZuveroruVuredi::Choix::mouseMove (const juce::MouseEvent& e)
{
    const int zone = zoneA (e.position);
    if (zone != zoneSurvolee)
    {
        zoneSurvolee = zone;
        repaint();
    }
}

void ZuveroruVuredi::Choix::mouseExit (const juce::MouseEvent&)
{
    zoneSurvolee = -1;
    repaint();
}

void ZuveroruVuredi::Choix::choisir (int nouvelIndice)
{
    // Straight to the parameter: the attachment skips a value equal to the current one, and
    // choosing the current item again must still reach the host as a gesture.
    parametres::reglerParGeste (parametre, parametre.convertTo0to1 ((float) nouvelIndice));
    if (surChangement)
        surChangement();
}

juce::PopupMenu ZuveroruVuredi::Choix::menu() const
{
    juce::PopupMenu m;
    for (int i = 0; i < nombreElements(); ++i)
        m.addItem (i + 1, texteElement ? texteElement (i) : juce::String (i), true, i == indice);
    return m;
}

void ZuveroruVuredi::Choix::mouseDown (const juce::MouseEvent& e)
{
    const int n = nombreElements();
    switch (zoneA (e.position))
    {
        case 0:
            // Adding n keeps the remainder from going negative: index 0 of 5 gives 4 % 5 = 4, the
            // last item. nombreElements() is at least 1, so the modulo cannot divide by zero.
            choisir ((indice + n - 1) % n);
            break;
        case 2:
            choisir ((indice + 1) % n);
            break;
        case 1:
        {
            if (! afficherMenu)
                break;
            const auto options = juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth());
            // The window may close while the list is open: the answer then finds no selector.
            afficherMenu (menu(), options, [choix = juce::Component::SafePointer<Choix> (this)] (int r) {
                if (r >= 1 && choix != nullptr)
                    choix->choisir (r - 1);
            });
            break;
        }
        default:
            break;
    }
}

void ZuveroruVuredi::Choix::paint (juce::Graphics& g)
{
    const auto& p = palette();
    const float w = (float) getWidth();

    g.setColour (juce::Colour (p.texte));
    g.setFont (policeEtiquette (11.5f));
    g.drawText (titre, juce::Rectangle<float> (0.0f, 0.0f, w, juce::jmin ((float) getHeight(), 16.0f)),
                juce::Justification::centredLeft, true);

    // The whole box lights up for a hover in any zone; the arrow colours below tell which one.
    g.setColour (zoneSurvolee >= 0 ? juce::Colour (p.contourControle).withAlpha ((juce::uint8) 0x99) : juce::Colour (p.fondCarte));
    g.fillRoundedRectangle (0.0f, 22.0f, w, 34.0f, 7.0f);
    g.setColour (juce::Colour (p.contourControle));
    g.drawRoundedRectangle (0.5f, 22.5f, juce::jmax (w - 1.0f, 0.0f), 33.0f, 7.0f, 1.0f);

    const auto couleurFleche = [&] (int zone) { return juce::Colour (zoneSurvolee == zone ? p.accent : p.texteDiscret); };
    juce::Path gauche, droite;
    const float vg = 15.0f, vd = w - 15.0f;
    gauche.addTriangle (vg + 4.0f, 33.0f, vg + 4.0f, 45.0f, vg - 5.0f, 39.0f);
    droite.addTriangle (vd - 4.0f, 33.0f, vd - 4.0f, 45.0f, vd + 5.0f, 39.0f);
    g.setColour (couleurFleche (0));
    g.fillPath (gauche);
    g.setColour (couleurFleche (2));
    g.fillPath (droite);

    g.setColour (juce::Colour (p.accentClair));
    g.setFont (police (14.0f, gras));
    // The 30 pixels left free on each side are the arrow zones of zoneA().
    texteAjuste (g, texteElement ? texteElement (indice) : juce::String (indice),
                 { 30, 22, juce::roundToInt (juce::jmax (w - 60.0f, 0.0f)), 34 }, juce::Justification::centred, 0.8f);
}
