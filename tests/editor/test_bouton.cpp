/*
 * Tests the editor's knob against a real processor, without a window: mouse events go straight to
 * its inner slider, and the results are read from the parameter, from a listener playing the host,
 * or from rendered pixels. The helper builds each knob from a parameter id. Tests that count
 * gestures create the listener just before the action, so that earlier parameter changes stay out
 * of the count.
 */
#include "Aides.h"
#include "Images.h"
#include "Souris.h"
#include "editor/Apparence.h"
#include "editor/Bouton.h"

#include <gtest/gtest.h>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
const juce::String moins (juce::CharPointer_UTF8 ("−"));

// A knob as the editor builds it: the large one 226 x 246, the small ones 175 x 124.
std::unique_ptr<ZuveroruVuredi::Bouton> bouton (ZovozizoDidurevod& p, const juce::String& id)
{
    using B = ZuveroruVuredi::Bouton;
    // Ids without a branch of their own, such as humanize, mix and formant, get a percent text and
    // their upper-case id as title.
    std::unique_ptr<B> b;
    if (id == "vitesse")
        b = std::make_unique<B> (p.etatParametres(), id, "RETUNE SPEED", true, false, B::valeurEntiere ("ms"), "ROBOT",
                                 "400", juce::String (juce::CharPointer_UTF8 ("0 : effet robot · 400 : naturel")));
    else if (id == "sortie")
        b = std::make_unique<B> (p.etatParametres(), id, "OUTPUT", false, true, B::valeurSignee (1, "dB"), moins + "12", "+12");
    else if (id == "vibrato")
        b = std::make_unique<B> (p.etatParametres(), id, "VIBRATO", false, false, B::valeurSignee (0, "%"), "SMOOTH", "KEEP");
    else if (id == "transpose")
        b = std::make_unique<B> (p.etatParametres(), id, "TRANSPOSE", false, false, B::valeurSignee (0, "st"), moins + "12", "+12");
    else
        b = std::make_unique<B> (p.etatParametres(), id, id.toUpperCase(), false, false, B::valeurEntiere ("%"), "0", "100");
    b->setSize (id == "vitesse" ? 226 : 175, id == "vitesse" ? 246 : 124);
    return b;
}

int indexDe (ZovozizoDidurevod& p, const juce::String& id)
{
    // getParameter returns null for an unknown id, so the id must exist. The index is the one
    // under which `EcouteurHote` files its gesture counts.
    return p.etatParametres().getParameter (id)->getParameterIndex();
}
} // namespace

TEST (Bouton, CurseurInvisibleSurLeChapeau)
{
    ZovozizoDidurevod p;
    auto grand = bouton (p, "vitesse");
    auto petit = bouton (p, "humanize");
    // Both sliders are centred across the knob: (226 - 126) / 2 = 50 for the large one, and (175 -
    // 66) / 2 = 54.5, rounded to 55, for the small one.
    EXPECT_EQ (grand->curseur().getBounds(), juce::Rectangle<int> (50, 41, 126, 126));
    EXPECT_EQ (petit->curseur().getBounds(), juce::Rectangle<int> (55, 25, 66, 66));
    // The sensitivity is the drag, in pixels, that covers the whole range; the large knob needs a
    // longer one and so is finer.
    EXPECT_EQ (grand->curseur().getMouseDragSensitivity(), 320);
    EXPECT_EQ (petit->curseur().getMouseDragSensitivity(), 240);
    EXPECT_EQ (&petit->curseur().getLookAndFeel(), static_cast<juce::LookAndFeel*> (&SansDessin::instance()));

    // Clicks outside the slider's square go through the knob to whatever is behind it.
    bool dedans = false, enfants = false;
    // Fills both flags: the first is for the knob itself, the second for its children. The slider
    // must still get its clicks.
    petit->getInterceptsMouseClicks (dedans, enfants);
    EXPECT_FALSE (dedans);
    EXPECT_TRUE (enfants);

    // The tooltip shows over the part that takes the mouse.
    petit->setTooltip ("Humanize");
    EXPECT_EQ (petit->curseur().getTooltip(), "Humanize");
}

TEST (Bouton, AngleDeLaValeur)
{
    struct Cas
    {
        const char* id;
        double valeur;
        float angle;
        bool bipolaire;
    };
    // The travel is 270 degrees, from -0.75 pi to 0.75 pi, with 0 straight up. Output at 6 dB lies
    // at 18/24 = 0.75 of -12..12, and 0.75 x 270 - 135 = 67.5 degrees. Speed is skewed: 60 ms, not
    // 200, sits in the middle of 0..400.
    const Cas cas[] = {
        { "vitesse", 60.0, 0.0f, false }, // skewed middle
        { "vitesse", 0.0, -0.75f * pi, false },
        { "vitesse", 400.0, 0.75f * pi, false },
        { "humanize", 50.0, 0.0f, false },
        { "mix", 100.0, 0.75f * pi, false },
        { "vibrato", 0.0, 0.0f, true },
        { "vibrato", -100.0, -0.75f * pi, true },
        { "sortie", 6.0, 0.375f * pi, true }, // 67.5 degrees
        { "transpose", -12.0, -0.75f * pi, true },
        { "formant", 12.0, 0.75f * pi, true },
    };
    ZovozizoDidurevod p;
    for (const auto& c : cas)
    {
        auto b = bouton (p, c.id);
        EXPECT_NEAR (b->angle (c.valeur), c.angle, 1e-3f) << c.id << " " << c.valeur;
        EXPECT_EQ (b->bipolaire(), c.bipolaire) << c.id;
    }
}

TEST (Bouton, GlisserCentVingtPixelsFaitLaMoitieDuTrajet)
{
    ZovozizoDidurevod p;
    EcouteurHote hote (p);
    for (const char* id : { "humanize", "vitesse" })
    {
        auto b = bouton (p, id);
        auto& s = b->curseur();
        // The normalised 0..1 value, which is what a drag moves in proportion to its length,
        // skewed range or not.
        const float depart = p.etatParametres().getParameter (id)->getValue();
        const juce::Point<float> a (33.0f, 33.0f), haut (33.0f, 33.0f - 120.0f);
        const auto gauche = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        s.mouseDown (evenementSouris (s, a, 1, gauche));
        // The fourth argument gives the point where the press began, which also marks the event as
        // a drag and not a click.
        s.mouseDrag (evenementSouris (s, haut, 1, gauche, a));
        s.mouseUp (evenementSouris (s, haut, 1, {}, a));
        // The slider's height in the knob tells the two sizes apart. The 120 pixels are worth
        // 120/320 = 0.375 of the travel on the large knob and 120/240 = 0.5 on the small one,
        // capped at the end of the range.
        const float attendu = std::min (1.0f, depart + (b->centreY() > 100.0f ? 120.0f / 320.0f : 0.5f));
        EXPECT_NEAR (p.etatParametres().getParameter (id)->getValue(), attendu, 0.01f) << id;
        // The press, the move and the release must reach the host as one gesture, opened once and
        // closed once.
        EXPECT_EQ (hote.debuts[indexDe (p, id)], 1) << id;
        EXPECT_EQ (hote.fins[indexDe (p, id)], 1) << id;
    }
    // Half the travel from 0 on a 0..100 range.
    EXPECT_EQ (brut (p, "humanize"), 50.0f);
}

TEST (Bouton, DoubleClicOuAltClicRevientAuDefautEnUnGeste)
{
    struct Cas
    {
        const char* id;
        float ailleurs, defaut;
    };
    // Each starting value differs from the default, so a reset that did nothing would show.
    const Cas cas[] = { { "vitesse", 200.0f, 20.0f }, { "mix", 30.0f, 100.0f }, { "sortie", -7.5f, 0.0f }, { "transpose", 5.0f, 0.0f } };
    for (const bool alt : { false, true })
        for (const auto& c : cas)
        {
            // A new processor per case keeps one reset from hiding the result of the next.
            ZovozizoDidurevod p;
            auto b = bouton (p, c.id);
            automatiser (p, c.id, c.ailleurs);
            EXPECT_NEAR (b->curseur().getValue(), c.ailleurs, 1e-3) << "the slider follows the parameter";
            // Created after `automatiser`, so only the gesture of the reset is counted.
            EcouteurHote hote (p);
            auto& s = b->curseur();
            const juce::Point<float> centre (33.0f, 33.0f);
            if (alt)
            {
                const auto mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
                s.mouseDown (evenementSouris (s, centre, 1, mods));
                // Alt is still held at the release while the button is not, as when a hand lifts
                // the mouse button first.
                s.mouseUp (evenementSouris (s, centre, 1, juce::ModifierKeys (juce::ModifierKeys::altModifier)));
            }
            else
            {
                // Only the double-click event is sent, without the presses that come before it on
                // a real mouse, so the single gesture counted is its own.
                s.mouseDoubleClick (evenementSouris (s, centre, 2, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
            }
            EXPECT_FLOAT_EQ (brut (p, c.id), c.defaut) << c.id << (alt ? " alt-click" : " double-click");
            EXPECT_EQ (hote.totalGestes(), 1) << c.id;
            EXPECT_EQ (hote.fins[indexDe (p, c.id)], 1) << c.id;
        }
}

TEST (Bouton, TextesDesValeurs)
{
    using B = ZuveroruVuredi::Bouton;
    EXPECT_EQ (B::valeurEntiere ("ms") (20.0), "20 ms");
    // Halves round up: 59.5 is shown as 60.
    EXPECT_EQ (B::valeurEntiere ("ms") (59.5), "60 ms");
    EXPECT_EQ (B::valeurEntiere ("%") (0.4), "0 %");
    EXPECT_EQ (B::valeurSignee (1, "dB") (6.0), "+6,0 dB");
    // The sign is chosen after rounding, so no minus stands before 0,0.
    EXPECT_EQ (B::valeurSignee (1, "dB") (-0.04), "0,0 dB");
    EXPECT_EQ (B::valeurSignee (0, "st") (-3.0), moins + "3 st");
    EXPECT_EQ (B::valeurSignee (0, "%") (0.0), "0 %");
}

TEST (Bouton, PeintureAuxValeursRemarquables)
{
    struct Cas
    {
        const char* id;
        float valeur;
        const char* nom;
    };
    // The last column is the name of the reference PNG, without its extension.
    const Cas cas[] = {
        { "vitesse", 20.0f, "bouton-vitesse-20" },
        { "vitesse", 60.0f, "bouton-vitesse-60" },
        { "vibrato", 0.0f, "bouton-vibrato-0" },
        { "sortie", 6.0f, "bouton-sortie-plus6" },
        { "humanize", 100.0f, "bouton-humanize-100" },
        { "humanize", 0.0f, "bouton-humanize-0" },
        { "transpose", -3.0f, "bouton-transpose-moins3" },
    };
    ZovozizoDidurevod p;
    for (const auto& c : cas)
    {
        automatiser (p, c.id, c.valeur);
        auto b = bouton (p, c.id);
        // EXPECT lets the loop go on after a mismatch, so one run leaves a rendered image for each
        // knob that changed.
        EXPECT_TRUE (commeReference (rendre (*b), c.nom));
    }
}

TEST (Bouton, PointeurEtArcALOrigine)
{
    ZovozizoDidurevod p;
    // The centre is half the width, 175 / 2 = 87.5, and the middle of the 66-pixel slider that
    // starts at 25: 25 + 33 = 58.
    const float R = 20.0f, A = 28.0f, cx = 87.5f, cy = 58.0f;

    // Vibrato at 0: pointer straight up in the pale colour, no value arc anywhere on the track.
    auto vibrato = bouton (p, "vibrato");
    auto image = rendre (*vibrato);
    // Samples the pointer 0.6 x 20 = 12 pixels above the centre, which is on it only when it
    // points straight up.
    const auto pointeur = image.getPixelAt ((int) cx, (int) (cy - 0.6f * R));
    EXPECT_GT (pointeur.getRed(), 0xE0);
    EXPECT_GT (pointeur.getGreen(), 0xE0);
    // The top of the track is where a bipolar arc starts, so any arc drawn at 0 would show here.
    EXPECT_EQ (image.getPixelAt ((int) cx, (int) (cy - A)), juce::Colour (palette().fondJauge));

    // Output at +6 dB: light accent on the arc between the top and 67.5 degrees, none beyond.
    automatiser (p, "sortie", 6.0f);
    auto sortie = bouton (p, "sortie");
    image = rendre (*sortie);
    // Angles run clockwise from the top, hence sine for x and minus cosine for y, which grows
    // downwards: 30 degrees is about 14 pixels right of the centre and 24 above it.
    const auto surArc = [&] (float degres) {
        const float t = degres * pi / 180.0f;
        return image.getPixelAt ((int) std::lround (cx + A * std::sin (t)), (int) std::lround (cy - A * std::cos (t)));
    };
    EXPECT_EQ (surArc (30.0f), juce::Colour (palette().accentClair));
    EXPECT_EQ (surArc (-30.0f), juce::Colour (palette().fondJauge));
    // 100 degrees is past the value's 67.5 but still on the track, which ends at 135, so the empty
    // track colour is expected.
    EXPECT_EQ (surArc (100.0f), juce::Colour (palette().fondJauge));
}

TEST (Bouton, ParametreInconnuDessineQuandMeme)
{
    ZovozizoDidurevod p;
    // Neither a parameter nor a text function: the knob has to stand without both.
    ZuveroruVuredi::Bouton b (p.etatParametres(), "inconnu", "INCONNU", false, false, nullptr, "0", "1");
    b.setSize (175, 124);
    // 0 to 10 is the range a JUCE slider has until it is given another.
    EXPECT_EQ (b.curseur().getMinimum(), 0.0);
    EXPECT_EQ (b.curseur().getMaximum(), 10.0) << "the slider keeps its own range";
    EcouteurHote hote (p);
    b.curseur().mouseDoubleClick (evenementSouris (b.curseur(), { 33.0f, 33.0f }, 2));
    // There is no parameter to reset, so the double-click must not open a gesture towards the
    // host.
    EXPECT_EQ (hote.totalGestes(), 0);
    const auto image = rendre (b);
    EXPECT_NE (image.getPixelAt (87, 58), juce::Colour (fondEssai)) << "the cap is drawn";
}
