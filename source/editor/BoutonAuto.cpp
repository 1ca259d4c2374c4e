/*
 * Turns the state of the processor's automatic setting pass into a label, a progress fraction and
 * a pulse, and sends clicks back to it. rafraichir() copies the state into texte, etatVu and
 * progression, and paint() takes them from there, so a new state shows after the next refresh.
 * mouseUp() hands the click to the pass and refreshes straight away. The hover flag is separate:
 * it changes the fill and nothing else.
 */
#include "editor/BoutonAuto.h"

#include "editor/Apparence.h"
#include "editor/Dessin.h"
#include "plugin/ZovozizoDidurevod.h"

#include <cmath>

using belvoro::autoreglage::Auto;

ZuveroruVuredi::BoutonAuto::BoutonAuto (ZovozizoDidurevod* p) : processeur (p)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ZuveroruVuredi::BoutonAuto::rafraichir()
{
    if (processeur == nullptr)
        return;
    const auto& a = processeur->autoReglage();
    const auto s = a.etat();
    const int32_t position = a.position(), capacite = a.capacite();
    // A capacity of zero counts as no progress, which avoids a division by zero.
    const float q = capacite > 0 ? (float) position / (float) capacite : 0.0f;

    juce::String nouveau ("AUTO");
    if (s == Auto::Ecoute)
    {
        // Splits the remaining fraction into six steps, rounded up: q = 0.25 leaves 0.75 * 6 =
        // 4.5, shown as 5 s. A full buffer gives 0 and shows the computing label even though the
        // state is still Ecoute.
        const int k = (int) std::ceil ((1.0 - (double) q) * 6.0);
        if (k <= 0)
            nouveau = juce::CharPointer_UTF8 ("CALCUL…");
        else if (position > 0)
            nouveau = juce::String (juce::CharPointer_UTF8 ("ÉCOUTE… ")) + juce::String (k) + " s";
        else
            nouveau = juce::CharPointer_UTF8 ("LANCE LA LECTURE…");
    }
    else if (s == Auto::Calcul)
        nouveau = juce::CharPointer_UTF8 ("CALCUL…");
    else if (s == Auto::Applique)
        nouveau = "ANNULER L'AUTO";

    // Reads the state of the previous refresh, before it is overwritten below. The start of a pass
    // is caught by s != etatVu instead.
    const bool enCours = etatVu == Auto::Ecoute || etatVu == Auto::Calcul;
    const bool changement = nouveau != texte || s != etatVu || std::abs (q - progression) > 0.004f || enCours;
    texte = nouveau;
    etatVu = s;
    progression = q;
    if (changement)
        repaint();
}

void ZuveroruVuredi::BoutonAuto::mouseEnter (const juce::MouseEvent&)
{
    survol = true;
    repaint();
}

void ZuveroruVuredi::BoutonAuto::mouseExit (const juce::MouseEvent&)
{
    survol = false;
    repaint();
}

void ZuveroruVuredi::BoutonAuto::mouseUp (const juce::MouseEvent& e)
{
    const auto q = e.getPosition();
    // JUCE sends the release to the component that was pressed, even if the pointer has since left
    // it, so letting go outside cancels the click.
    if (q.x < 0 || q.y < 0 || q.x >= getWidth() || q.y >= getHeight() || processeur == nullptr)
        return;
    processeur->autoReglage().cliquer (processeur->etatParametres());
    // Refresh before surClic, so that a callback reading libelle() or etatAffiche() gets the state
    // after the click.
    rafraichir();
    if (surClic)
        surClic();
}

void ZuveroruVuredi::BoutonAuto::paint (juce::Graphics& g)
{
    const auto& p = palette();
    const int s = etatVu;
    const float w = juce::jmax ((float) getWidth() - 1.0f, 0.0f), h = juce::jmax ((float) getHeight() - 1.0f, 0.0f);
    const juce::Rectangle<float> r (0.5f, 0.5f, w, h);
    const bool enCours = s == Auto::Ecoute || s == Auto::Calcul;
    const juce::Colour accent (p.accent);

    // Pulse between 0 and 1, with a period of 2 pi / 6, about one second; it stays at 0 outside a
    // pass.
    const float f = enCours ? 0.5f + 0.5f * (float) std::sin (6.0 * horlogeSecondes()) : 0.0f;

    if (s == Auto::Applique)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (p.toucheAllumeeHaut), 0.5f, 0.5f,
                                                 juce::Colour (p.toucheAllumeeBas), w + 0.5f, h + 0.5f, false));
        g.fillRoundedRectangle (r, 7.0f);
        if (survol)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
            g.fillRoundedRectangle (r, 7.0f);
        }
    }
    else
    {
        g.setColour (juce::Colour (survol ? p.contourControle : p.fondCarte));
        g.fillRoundedRectangle (r, 7.0f);
        if (s == Auto::Echec)
            g.setColour (juce::Colour (p.alerte).withAlpha ((juce::uint8) 0xCC));
        else
            g.setColour (accent.withAlpha (enCours ? 0.55f + 0.4f * f : 0.7f));
        g.drawRoundedRectangle (r, 7.0f, 1.0f);
    }

    const float y0 = h / 2.0f + 0.5f;
    if (enCours)
    {
        // Halo and dot share the centre x = 18.5: 9.5 + 9 and 14 + 4.5.
        g.setColour (accent.withAlpha (0.15f + 0.25f * f));
        g.fillEllipse (9.5f, y0 - 9.0f, 18.0f, 18.0f);
    }
    if (s == Auto::Applique)
        g.setColour (juce::Colour (encreSombre));
    else if (enCours)
        g.setColour (accent.interpolatedWith (juce::Colour (p.accentClair), f));
    else
        g.setColour (juce::Colour (p.pastilleEteinte));
    g.fillEllipse (14.0f, y0 - 4.5f, 9.0f, 9.0f);

    g.setColour (juce::Colour (s == Auto::Applique ? encreSombre : p.texte));
    g.setFont (policeEtiquette (11.5f));
    texteAjuste (g, texte, { 34, 0, juce::roundToInt (juce::jmax (juce::jmax (w - 34.0f, 0.0f) - 8.0f, 0.0f)), juce::roundToInt (h) },
                 juce::Justification::centred, 0.8f);

    if (s == Auto::Ecoute)
    {
        // The track runs from 34.5 to w - 9.5. The filled part is clamped to it, in case the
        // position exceeds the capacity.
        const float y1 = h + 0.5f - 6.0f, L = w - 44.0f;
        g.setColour (juce::Colour (p.contourControle));
        g.fillRoundedRectangle (34.5f, y1, L, 2.5f, 1.2f);
        g.setColour (accent);
        g.fillRoundedRectangle (34.5f, y1, juce::jmax (L * juce::jlimit (0.0f, 1.0f, progression), 0.0f), 2.5f, 1.2f);
    }
}
