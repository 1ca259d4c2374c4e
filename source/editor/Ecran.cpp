/*
 * Draws the pitch display: input and output curves over a note grid, beside a card with the target
 * note and a cents meter. The histories are ring buffers, and histoPosition is the running count
 * of their entries. rafraichir() copies that count and the settings, then eases the vertical
 * window toward the range of the recent notes. paint() lays down the grid, the curves, the card
 * and the legend in that order; the curves use the copied count, while carte() reads the processor
 * afresh. resized() has to set the two zones before anything can be placed.
 */
#include "editor/Ecran.h"

#include "editor/Dessin.h"
#include "engine/Hauteur.h"

#include <cmath>

namespace
{

// The second modulo brings negative notes into 0..11: -1 gives -1 + 12 = 11.
int classeDeHauteur (int note) noexcept { return ((note % 12) + 12) % 12; }

juce::String nomDeNote (int note)
{
    // Octaves follow the convention in which MIDI note 60 is C4: 60 / 12 - 1 = 4.
    return juce::String (parametres::nomsNotes[classeDeHauteur (note)]) + juce::String (note / 12 - 1);
}

juce::Colour couleur (juce::Colour c, juce::uint8 alpha) { return c.withAlpha (alpha); }
} // namespace

ZuveroruVuredi::Ecran::Ecran (ZovozizoDidurevod& p) : processeur (&p) {}

void ZuveroruVuredi::Ecran::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The card keeps its width and the trace takes what is left. At a width of 800 the card runs
    // from 568 to 784 and the trace from 52 to 544. The 52 pixels on the left hold the note names.
    zoneCible = { w - 232.0f, 12.0f, 216.0f, h - 24.0f };
    zoneTrace = { 52.0f, 34.0f, w - 308.0f, h - 48.0f };
}

float ZuveroruVuredi::Ecran::lireEntree (const std::array<std::atomic<float>, ZovozizoDidurevod::tailleHistorique>& anneau,
                                         int32_t indice, int32_t limite) const noexcept
{
    // An index before the first entry, or not below the limit, reads as 0, which callers take as
    // no pitch. A history shorter than the window therefore needs no special case.
    if (indice < 0 || indice >= limite)
        return 0.0f;
    return anneau[ZovozizoDidurevod::indexHistorique (indice)].load (std::memory_order_relaxed);
}

bool ZuveroruVuredi::Ecran::rafraichir()
{
    auto& p = *processeur;
    // Read once, so that entries added meanwhile do not move the range scanned below.
    const int32_t c = p.histoPosition.load();
    const Reglages r = p.reglagesCourants();

    const auto d = (float) decalageDiapason (r.diapason);
    // Compares with the stored values before they are overwritten. The last two terms keep the
    // repaints coming while the window is still gliding, even if no new entry arrives.
    const bool repeindre = c != compteur || r.notes != notes || r.tonique != tonique || d != decalage
                           || std::abs (centre - centreCible) > 0.01f
                           || std::abs (demiEtendue - demiEtendueCible) > 0.01f;
    compteur = c;
    notes = r.notes;
    tonique = r.tonique;
    decalage = d;

    int vues = 0;
    // The bounds start inverted, so the first pitch found sets both. Input and output are scanned
    // together to keep both curves in view.
    float bas = 1000.0f, haut = -1000.0f;
    for (int32_t i = c - entreesAffichees; i < c; ++i)
    {
        for (const float v : { lireEntree (p.histoEntree, i, c), lireEntree (p.histoSortie, i, c) })
        {
            if (v > 0.0f)
            {
                ++vues;
                bas = std::min (bas, v);
                haut = std::max (haut, v);
            }
        }
    }
    // With ten readings or fewer, as in silence, the window keeps its previous targets instead of
    // jumping to a few stray notes.
    if (vues > 10)
    {
        // Rounding the centre to half a semitone keeps small variations from moving the window.
        // For notes from 50 to 66.2, the sum 116.2 rounds to 116 and the centre is 58; the
        // half-range is 8.1 + 1.5 = 9.6, rounded up to 10. A narrow range still gets 6.5 semitones
        // on each side.
        centreCible = std::round ((bas + haut) / 2.0f * 2.0f) / 2.0f;
        demiEtendueCible = juce::jlimit (6.5f, 12.0f, std::ceil ((haut - bas) / 2.0f + 1.5f));
    }

    auto glisser = [] (float& valeur, float cible) {
        // Covers 18 % of the remaining distance at each call: from 60 toward 62 it goes to 60.36,
        // then to about 60.66. The pace thus depends on how often rafraichir() is called. The snap
        // at 0.01 ends the glide and matches the threshold of the repaint test.
        valeur += (cible - valeur) * 0.18f;
        if (std::abs (valeur - cible) <= 0.01f)
            valeur = cible;
    };
    glisser (centre, centreCible);
    glisser (demiEtendue, demiEtendueCible);

    if (repeindre)
        repaint();
    return repeindre;
}

float ZuveroruVuredi::Ecran::ordonnee (float note) const noexcept
{
    const float bas = centre - demiEtendue;
    // Screen y grows downward, so the height is subtracted from the bottom edge. With a centre of
    // 60 and a half-range of 6.5, note 53.5 lies at the bottom and 66.5 at the top. Notes beyond
    // these are not clamped; callers filter them.
    return zoneTrace.getY() + zoneTrace.getHeight() - (note - bas) / (2.0f * demiEtendue) * zoneTrace.getHeight();
}

float ZuveroruVuredi::Ecran::abscisseCents (float cents) const noexcept
{
    const float g = zoneCible.getX() + 18.0f, e = zoneCible.getWidth() - 36.0f;
    // Deviations beyond 50 cents stay at the end of the scale. The 18-pixel margins must match
    // those of the bar in dessinerCarte(). For a card 216 wide the scale is 180, so +25 cents lies
    // 0.75 * 180 = 135 pixels from its left end.
    return g + (juce::jlimit (-50.0f, 50.0f, cents) + 50.0f) / 100.0f * e;
}

std::vector<ZuveroruVuredi::Ecran::LigneGrille> ZuveroruVuredi::Ecran::lignesGrille() const
{
    std::vector<LigneGrille> lignes;
    // The lines of the tuned grid, named as their notes.
    const int premiere = (int) std::floor (centre - demiEtendue - decalage);
    // Lines are drawn at n + decalage, so the shift is taken off before looking for whole notes. A
    // centre of 60, a half-range of 6.5 and a shift of 0.3 give notes 53 to 67. The rounding goes
    // outward, and the loop drops lines that fall outside the trace.
    const int derniere = (int) std::ceil (centre + demiEtendue - decalage);
    lignes.reserve ((size_t) std::max (0, derniere - premiere + 1));

    float derniereEtiquette = 0.0f;
    bool etiquetteVue = false;
    for (int n = premiere; n <= derniere; ++n)
    {
        const float y = ordonnee ((float) n + decalage);
        if (y < zoneTrace.getY() - 0.5f || y > zoneTrace.getBottom() + 0.5f)
            continue;

        LigneGrille l;
        l.note = n;
        l.y = y;
        const int pc = classeDeHauteur (n);
        l.permise = ((notes >> pc) & 1) != 0;
        l.cle = pc == tonique;
        // Notes rise through the loop while y falls, so derniereEtiquette - y is the distance to
        // the label below. Under 11 pixels the names would crowd each other and the line goes
        // unnamed, except for the key note, which is always named.
        if (l.permise && (l.cle || ! etiquetteVue || derniereEtiquette - y >= 11.0f))
        {
            l.etiquette = true;
            etiquetteVue = true;
            derniereEtiquette = y;
        }
        lignes.push_back (l);
    }
    return lignes;
}

ZuveroruVuredi::Ecran::Carte ZuveroruVuredi::Ecran::carte() const
{
    auto& p = *processeur;
    const int32_t c = p.histoPosition.load();

    int n = 0;
    double entree = 0.0, sortie = 0.0;
    float cible = 0.0f;
    // Averages input and output over the recent entries that have an input pitch. The target is
    // not averaged: it ends up as that of the latest such entry, since a mean of two notes would
    // name neither.
    for (int32_t i = c - entreesCarte; i < c; ++i)
    {
        const float e = lireEntree (p.histoEntree, i, c);
        if (e > 0.0f)
        {
            ++n;
            entree += e;
            sortie += lireEntree (p.histoSortie, i, c);
            cible = lireEntree (p.histoNote, i, c);
        }
    }

    const Reglages r = p.reglagesCourants();
    Carte k;
    k.transposition = (int) std::lround (r.transpose);
    k.titre = k.transposition != 0 ? "TARGET NOTE (TRANSPOSED)" : "TARGET NOTE";
    k.donnees = n > 0 && cible > 0.0f;
    // Leaves the note, its name and its octave unset, so users of the card must test donnees
    // before drawing them. The two dashes can be shown as they are.
    if (! k.donnees)
    {
        k.valeurEntree = k.valeurSortie = juce::String (juce::CharPointer_UTF8 ("—"));
        return k;
    }

    // n cannot be zero here, as donnees requires at least one entry.
    entree /= n;
    sortie /= n;
    k.note = (int) noteAccordee (k.transposition + cible, r.diapason);
    k.nom = parametres::nomsNotes[classeDeHauteur (k.note)];
    k.octave = juce::String (k.note / 12 - 1);
    // The input is measured against the target as sung, the output against the transposed one.
    // With a target of 60, a transposition of 2, an input of 60.1 and an output of 62.02, the
    // deviations are +10 and +2 cents.
    k.ecartEntree = (float) ((entree - cible) * 100.0);
    k.ecartSortie = (float) ((sortie - cible - k.transposition) * 100.0);
    k.valeurEntree = texteSigne (k.ecartEntree, 0) + " c";
    k.valeurSortie = texteSigne (k.ecartSortie, 0) + " c";
    return k;
}

void ZuveroruVuredi::Ecran::paint (juce::Graphics& g)
{
    const Palette& pal = *paletteCourante;
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto& t = zoneTrace;

    // Panel.
    g.setGradientFill (juce::ColourGradient (juce::Colour (pal.ecranHaut), 0.0f, 0.0f, juce::Colour (pal.ecranBas), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);
    g.setColour (juce::Colour (pal.contourPanneau));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), 10.0f, 1.0f);

    // Note grid.
    const float tirets[] = { 2.0f, 4.0f };
    // Forbidden notes get a faint dashed line without a name. Allowed ones are rounded to a whole
    // pixel so that the thin line stays sharp.
    for (const auto& l : lignesGrille())
    {
        if (! l.permise)
        {
            g.setColour (juce::Colour (pal.grilleInterdite));
            g.drawDashedLine ({ t.getX(), l.y, t.getRight(), l.y }, tirets, 2, 1.0f);
            continue;
        }
        g.setColour (l.cle ? couleur (juce::Colour (pal.accent), 0x4C) : juce::Colour (pal.grille));
        g.fillRect (t.getX(), std::round (l.y), t.getWidth(), 1.0f);
        if (l.etiquette)
        {
            g.setColour (juce::Colour (l.cle ? pal.accentClair : pal.texteDiscret));
            g.setFont (policeMono (10.0f, l.cle ? 1 : 0));
            g.drawText (nomDeNote (l.note), juce::Rectangle<float> (t.getX() - 48.0f, l.y - 7.0f, 42.0f, 14.0f),
                        juce::Justification::centredRight, true);
        }
    }

    // Tells whether the window holds any pitch at all, which decides on the hint drawn last, over
    // the empty grid.
    const bool voix = dessinerCourbes (g);
    dessinerCarte (g);
    dessinerLegende (g);

    g.setColour (alphaIntensite (juce::Colour (pal.texteDiscret), 0.6f));
    g.setFont (policeEtiquette (9.0f));
    g.drawText ("4 SEC", juce::Rectangle<float> (t.getX(), 10.0f, std::max (t.getWidth() - 2.0f, 0.0f), 16.0f),
                juce::Justification::centredRight, true);

    if (! voix)
    {
        const juce::String phrase (juce::CharPointer_UTF8 ("Chante (ou joue une voix) : sa hauteur s'affiche ici."));
        const auto police13 = police (13.0f, 0);
        const float d = police13.getStringWidthFloat (phrase) + 36.0f;
        const juce::Rectangle<float> boite (t.getX() + t.getWidth() / 2.0f - d / 2.0f, t.getY() + t.getHeight() / 2.0f - 15.0f, d, 30.0f);
        g.setColour (juce::Colour (pal.ecranHaut));
        g.fillRoundedRectangle (boite, 15.0f);
        g.setColour (juce::Colour (pal.contourControle));
        g.drawRoundedRectangle (boite.getX() + 0.5f, boite.getY() + 0.5f, std::max (d - 1.0f, 0.0f), 29.0f, 15.0f, 1.0f);
        g.setColour (juce::Colour (pal.texteFort));
        g.setFont (police13);
        g.drawText (phrase, boite, juce::Justification::centred, true);
    }
}

bool ZuveroruVuredi::Ecran::dessinerCourbes (juce::Graphics& g) const
{
    const Palette& pal = *paletteCourante;
    const auto& t = zoneTrace;
    auto& p = *processeur;

    // Restores the clip on return; without it the card and the legend would be cut to the trace
    // area. The clip leaves two pixels more above and below for the thickness of the strokes.
    juce::Graphics::ScopedSaveState etat (g);
    g.reduceClipRegion ((int) std::lround (t.getX()), (int) std::lround (t.getY()) - 2,
                        std::max ((int) std::lround (t.getWidth()), 0), (int) std::lround (t.getHeight()) + 4);

    bool voix = false;
    auto chemin = [&] (const std::array<std::atomic<float>, ZovozizoDidurevod::tailleHistorique>& anneau) {
        juce::Path trace;
        bool enCours = false;
        for (int j = 0; j < entreesAffichees; ++j)
        {
            // j = 0 is the oldest entry shown. Using the stored count rather than a fresh one
            // gives both curves the same span of entries.
            const float v = lireEntree (anneau, compteur + j - entreesAffichees, compteur);
            // Set before the range test, so that a voice outside the visible notes still hides the
            // hint.
            if (v > 0.0f)
                voix = true;
            const float y = ordonnee (v);
            if (v <= 0.0f || y < t.getY() - 3.0f || y > t.getBottom() + 3.0f)
            {
                // Ends the current stretch, and the next valid pitch starts a new one. Otherwise a
                // straight line would bridge every silence.
                enCours = false;
                continue;
            }
            // Half a step centres each entry in its column, which keeps the first and last points
            // off the edges.
            const float x = t.getX() + ((float) j + 0.5f) * t.getWidth() / (float) entreesAffichees;
            if (enCours)
                trace.lineTo (x, y);
            else
                trace.startNewSubPath (x, y);
            enCours = true;
        }
        return trace;
    };

    const auto entree = chemin (p.histoEntree);
    g.setColour (couleur (juce::Colour (pal.courbeEntree), 0xBF));
    g.strokePath (entree, traitArrondi (1.4f));

    const auto sortie = chemin (p.histoSortie);
    // A wide translucent stroke under the thin one gives the output curve its glow; drawn after
    // the input, it lies on top where they meet.
    g.setColour (couleur (juce::Colour (pal.accent), 0x38));
    g.strokePath (sortie, traitArrondi (6.0f));
    g.setColour (juce::Colour (pal.accent));
    g.strokePath (sortie, traitArrondi (2.2f));
    return voix;
}

void ZuveroruVuredi::Ecran::dessinerLegende (juce::Graphics& g) const
{
    const Palette& pal = *paletteCourante;
    juce::Rectangle<float> l (zoneTrace.getX(), 10.0f, zoneTrace.getWidth(), 16.0f);
    const auto police115 = police (11.5f, 0);
    g.setFont (police115);

    const std::pair<const char*, juce::Colour> entrees[] = { { "Input Pitch", juce::Colour (pal.courbeEntree) },
                                                             { "Output Pitch", juce::Colour (pal.accent) } };
    for (const auto& [texte, nuance] : entrees)
    {
        g.setColour (nuance);
        g.fillRoundedRectangle (l.getX(), l.getY() + l.getHeight() / 2.0f - 2.0f, 14.0f, 4.0f, 2.0f);
        g.setColour (juce::Colour (pal.texteFort));
        g.drawText (texte, juce::Rectangle<float> (l.getX() + 19.0f, l.getY(), std::max (l.getWidth() - 19.0f, 0.0f), l.getHeight()),
                    juce::Justification::centredLeft, true);
        // Each entry uses up its part of the row: a 14-pixel swatch, a 5-pixel gap, the text and
        // 20 pixels of space. The cap keeps the advance within the width that is left.
        const float avance = std::min (l.getWidth(), police115.getStringWidthFloat (texte) + 19.0f + 20.0f);
        l.removeFromLeft (avance);
    }
}

void ZuveroruVuredi::Ecran::dessinerCarte (juce::Graphics& g) const
{
    const Palette& pal = *paletteCourante;
    const auto& c = zoneCible;
    const Carte k = carte();

    g.setColour (juce::Colour (pal.fondCarte).withAlpha ((juce::uint8) 0xB2));
    g.fillRoundedRectangle (c, 9.0f);
    g.setColour (juce::Colour (pal.contourPanneau));
    g.drawRoundedRectangle (c.getX() + 0.5f, c.getY() + 0.5f, std::max (c.getWidth() - 1.0f, 0.0f),
                            std::max (c.getHeight() - 1.0f, 0.0f), 9.0f, 1.0f);

    g.setColour (alphaIntensite (juce::Colour (pal.texteDiscret), 0.65f));
    g.setFont (policeEtiquette (9.0f));
    g.drawText (k.titre, juce::Rectangle<float> (c.getX() + 14.0f, c.getY() + 10.0f, c.getWidth() - 28.0f, 12.0f),
                juce::Justification::centredLeft, true);

    const float v = c.getY() + 24.0f;
    if (k.donnees)
    {
        const auto policeNom = police (50.0f, 1), policeOctave = police (20.0f, 1);
        const float e = policeNom.getStringWidthFloat (k.nom), j = policeOctave.getStringWidthFloat (k.octave);
        // Centres name and octave as one block. Widths of 40 and 12 with the gap of 4 make 56, so
        // the name starts 28 pixels left of the middle.
        const float x0 = c.getX() + c.getWidth() / 2.0f - (e + 4.0f + j) / 2.0f;
        g.setColour (juce::Colour (pal.accent));
        g.setFont (policeNom);
        g.drawText (k.nom, juce::Rectangle<float> (x0, v, e + 2.0f, 62.0f), juce::Justification::centredLeft, false);
        g.setColour (alphaIntensite (juce::Colour (pal.accentClair), 0.8f));
        g.setFont (policeOctave);
        g.drawText (k.octave, juce::Rectangle<float> (x0 + e + 4.0f, v + 22.0f, j + 2.0f, 30.0f), juce::Justification::centredLeft, false);
    }
    else
    {
        g.setColour (alphaIntensite (juce::Colour (pal.texteDiscret), 0.4f));
        g.setFont (police (46.0f, 1));
        g.drawText (juce::String (juce::CharPointer_UTF8 ("—")), juce::Rectangle<float> (c.getX(), v, c.getWidth(), 62.0f),
                    juce::Justification::centred, true);
    }

    // Cents meter.
    const float gauche = c.getX() + 18.0f, largeurJauge = c.getWidth() - 36.0f, h0 = v + 84.0f;
    g.setColour (juce::Colour (pal.fondJauge));
    g.fillRoundedRectangle (gauche, h0, largeurJauge, 8.0f, 4.0f);
    g.setColour (couleur (juce::Colour (pal.accent), 0x2E));
    // Marks the middle tenth of the scale, from -5 to +5 cents: 81 to 99 pixels on a bar of 180.
    g.fillRoundedRectangle (gauche + 0.45f * largeurJauge, h0, 0.1f * largeurJauge, 8.0f, 3.0f);

    const auto discret = alphaIntensite (juce::Colour (pal.texteDiscret), 0.6f);
    g.setFont (police (9.5f, 0));
    for (const int valeur : { -50, -25, 0, 25, 50 })
    {
        const float x = abscisseCents ((float) valeur);
        g.setColour (valeur == 0 ? juce::Colour (pal.texteFort) : discret);
        g.fillRect (std::round (x), h0 + 10.0f, 1.0f, valeur == 0 ? 5.0f : 3.0f);
        const juce::String etiquette = valeur == 0  ? juce::String ("0")
                                       : valeur > 0 ? "+" + juce::String (valeur)
                                                    : juce::String (juce::CharPointer_UTF8 ("−")) + juce::String (-valeur);
        g.setColour (discret);
        g.drawText (etiquette, juce::Rectangle<float> (x - 16.0f, h0 + 15.0f, 32.0f, 12.0f), juce::Justification::centred, true);
    }

    if (k.donnees)
    {
        // The input is a pointer above the bar, the output a dot on its middle line, so both stay
        // readable when they coincide. abscisseCents() keeps them on the scale however large the
        // error.
        const float xe = abscisseCents (k.ecartEntree);
        juce::Path triangle;
        triangle.addTriangle (xe - 5.0f, h0 - 9.0f, xe + 5.0f, h0 - 9.0f, xe, h0 - 1.0f);
        g.setColour (juce::Colour (pal.texte));
        g.fillPath (triangle);
        g.drawLine (xe, h0 - 1.0f, xe, h0 + 9.0f, 1.5f);

        const float xs = abscisseCents (k.ecartSortie);
        g.setColour (couleur (juce::Colour (pal.accent), 0x4C));
        g.fillEllipse (xs - 8.0f, h0 + 4.0f - 8.0f, 16.0f, 16.0f);
        g.setColour (juce::Colour (pal.accent));
        g.fillEllipse (xs - 4.5f, h0 + 4.0f - 4.5f, 9.0f, 9.0f);
    }

    // Input and Output rows.
    const std::tuple<const char*, float, juce::String, juce::Colour> rangees[] = {
        { "Input", h0 + 34.0f, k.valeurEntree, juce::Colour (pal.texte) },
        { "Output", h0 + 53.0f, k.valeurSortie, juce::Colour (pal.accent) }
    };
    // Needs no case for missing data, because carte() has then already put dashes in both values.
    for (const auto& [nom, y, valeur, nuance] : rangees)
    {
        const juce::Rectangle<float> rangee (c.getX() + 14.0f, y, c.getWidth() - 28.0f, 16.0f);
        g.setColour (juce::Colour (pal.texteDiscret));
        g.setFont (police (11.5f, 0));
        g.drawText (nom, rangee, juce::Justification::centredLeft, true);
        g.setColour (nuance);
        g.setFont (policeMono (12.5f, 1));
        g.drawText (valeur, rangee, juce::Justification::centredRight, true);
    }

    if (! k.donnees)
    {
        // The palette's intensity can push the product above 1, and an alpha has to stay within
        // 0..1.
        g.setColour (juce::Colour (pal.texteDiscret).withAlpha (std::min (pal.intensite * 0.55f, 1.0f)));
        g.setFont (police (11.0f, 0));
        g.drawText ("pas de chant en ce moment", juce::Rectangle<float> (c.getX(), c.getBottom() - 24.0f, c.getWidth(), 14.0f),
                    juce::Justification::centred, true);
    }
}
