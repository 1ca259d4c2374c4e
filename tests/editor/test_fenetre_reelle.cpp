// Lirao's window as a DAW opens it: lirao-render hosts the built module's own view in a real X
// window and saves what the display server shows. Runs under xvfb-run (see CMakeLists.txt).
#include "Outils.h"
#include "editor/Apparence.h"
#include "plugin/ZovozizoDidurevod.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

namespace
{
// A sung-like buzz gliding through a few notes around A3, so the editor has a voice to show.
juce::AudioBuffer<float> melodie (double fs, double secondes)
{
    juce::AudioBuffer<float> b (1, (int) (secondes * fs));
    const double notes[] = { 57.3, 59.2, 60.6, 57.8 };
    double phase = 0.0;
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const double t = i / fs;
        const double m = notes[(int) (t / secondes * 4.0) % 4];
        phase += 440.0 * std::pow (2.0, (m - 69.0) / 12.0) / fs;
        const double p = phase - std::floor (phase);
        b.setSample (0, i, (float) (0.35 * (2.0 * p - 1.0) * std::min (1.0, i / 2000.0)));
    }
    return b;
}

// The share of pixels whose colour differs by more than a small rendering tolerance.
double partDifferente (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 1.0;
    int64_t differents = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                            std::abs (p.getBlue() - q.getBlue()) })
                > 24)
                ++differents;
        }
    return (double) differents / ((double) a.getWidth() * a.getHeight());
}

struct Teintes
{
    size_t nombre = 0; // distinct colours
    juce::Colour dominante; // the most frequent one
    double partNoire = 0; // share of pure black, the host window's own background
};

Teintes teintes (const juce::Image& image)
{
    std::map<juce::uint32, int> compte;
    int noirs = 0, total = 0;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y).withAlpha ((juce::uint8) 255);
            ++compte[c.getARGB()];
            noirs += c == juce::Colours::black ? 1 : 0;
            ++total;
        }
    Teintes t;
    t.nombre = compte.size();
    t.partNoire = total > 0 ? (double) noirs / total : 1.0;
    const auto m = std::max_element (compte.begin(), compte.end(),
                                     [] (const auto& a, const auto& b) { return a.second < b.second; });
    if (m != compte.end())
        t.dominante = juce::Colour (m->first);
    return t;
}

// Pixels of the pitch plot drawn in the output curve's colour, and the mean row they sit on.
struct Courbe
{
    int pixels = 0;
    double yMoyen = 0;
};

Courbe courbeDeSortie (const juce::Image& image, juce::Rectangle<int> trace, juce::Colour accent = juce::Colour (palette().accent))
{
    Courbe c;
    double somme = 0;
    for (int y = trace.getY(); y < trace.getBottom(); ++y)
        for (int x = trace.getX(); x < trace.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - accent.getRed()) + std::abs (p.getGreen() - accent.getGreen())
                    + std::abs (p.getBlue() - accent.getBlue())
                <= 30)
            {
                ++c.pixels;
                somme += y;
            }
        }
    c.yMoyen = c.pixels > 0 ? somme / c.pixels : 0.0;
    return c;
}
} // namespace

TEST (FenetreReelle, CaptureDeLEditeurDansUnHote)
{
    outils::Dossier d;
    const double fs = 48000;
    outils::ecrireWav (d / "voix.wav", melodie (fs, 1.5), fs, 16);
    juce::AudioBuffer<float> silence (1, (int) fs);
    silence.clear();
    outils::ecrireWav (d / "silence.wav", silence, fs, 16);

    const auto voix = d / "voix.png", muette = d / "silence.png";
    const auto debut = juce::Time::getMillisecondCounterHiRes();
    // Played at A4 = 432 Hz, the silent file at 440: the tuning beside KEY shows the difference.
    const auto r = outils::lancer (LIRAO_RENDER, { "--set", "diapason=432", "--editor-snapshot", voix.getFullPathName(),
                                                   "--editor-snapshot-every", "500", (d / "voix.wav").getFullPathName(),
                                                   (d / "voix-sortie.wav").getFullPathName() });
    const auto duree = juce::Time::getMillisecondCounterHiRes() - debut;
    ASSERT_EQ (r.code, 0) << r.sortie;
    // The window stays open while the file plays at its own speed.
    EXPECT_GE (duree, 1450.0);
    const auto s = outils::lancer (LIRAO_RENDER, { "--editor-snapshot", muette.getFullPathName(),
                                                   (d / "silence.wav").getFullPathName(),
                                                   (d / "silence-sortie.wav").getFullPathName() });
    ASSERT_EQ (s.code, 0) << s.sortie;

    // The same editor drawn here, off screen, by the plug-in's own code: whatever its size,
    // the window must have it.
    ZovozizoDidurevod processeur;
    std::unique_ptr<juce::AudioProcessorEditor> editeur (processeur.createEditor());
    ASSERT_NE (editeur, nullptr);
    const auto reference = editeur->createComponentSnapshot (editeur->getLocalBounds(), true, 1.0f);
    const bool generique = dynamic_cast<juce::GenericAudioProcessorEditor*> (editeur.get()) != nullptr;
    editeur.reset();

    const auto imageVoix = juce::ImageFileFormat::loadFrom (voix);
    const auto imageMuette = juce::ImageFileFormat::loadFrom (muette);
    ASSERT_TRUE (imageVoix.isValid()) << r.sortie;
    ASSERT_TRUE (imageMuette.isValid()) << s.sortie;
    EXPECT_EQ (imageVoix.getBounds(), reference.getBounds());
    EXPECT_EQ (imageMuette.getBounds(), reference.getBounds());

    // Real pixels of the plug-in, not the host's empty black window.
    const auto vues = teintes (imageVoix);
    EXPECT_GT (vues.nombre, 16u);
    EXPECT_LT (vues.partNoire, 0.5);

    // The series: one picture per 500 ms of playback (1.5 s plus the latency flush).
    for (int i = 1; i <= 3; ++i)
    {
        const auto numerotee = juce::ImageFileFormat::loadFrom (d.dossier.getFile().getChildFile (
            "voix-" + juce::String (i).paddedLeft ('0', 4) + ".png"));
        ASSERT_TRUE (numerotee.isValid()) << i << "\n"
                                          << r.sortie;
        EXPECT_EQ (numerotee.getBounds(), reference.getBounds()) << i;
    }
    EXPECT_FALSE ((d / "voix-0004.png").exists());
    // Written as the playback reaches 0.5 s and 1.5 s: a second apart at the file's speed,
    // however long the window took to open. A loaded machine may paint the first one late (880 ms
    // apart seen under a parallel test run); unpaced, they would be milliseconds apart.
    const auto ecrite = [&] (const char* nom) { return std::filesystem::last_write_time (std::filesystem::path ((d / nom).getFullPathName().toStdString())); };
    const auto ecart = std::chrono::duration_cast<std::chrono::milliseconds> (ecrite ("voix-0003.png") - ecrite ("voix-0001.png"));
    EXPECT_GE (ecart.count(), 700);

    if (generique)
    {
        // The generic editor shows only parameters (its rows may sit differently in the host),
        // so only its window colour can be matched.
        const auto attendue = teintes (reference).dominante;
        EXPECT_LE (std::abs (vues.dominante.getRed() - attendue.getRed())
                       + std::abs (vues.dominante.getGreen() - attendue.getGreen())
                       + std::abs (vues.dominante.getBlue() - attendue.getBlue()),
                   12)
            << vues.dominante.toDisplayString (false) << " vs " << attendue.toDisplayString (false);
    }
    else
    {
        // The played window shows the corrected curve in the pitch plot; the silent one has
        // none. Plot: the display at (16, 56), its plot at (52, 34) inside, 700 x 178.
        EXPECT_GT (partDifferente (imageVoix, imageMuette), 0.005);
        const juce::Rectangle<int> trace (16 + 52, 56 + 34, 700, 178);
        const auto chantee = courbeDeSortie (imageVoix, trace), muette = courbeDeSortie (imageMuette, trace);
        EXPECT_GT (chantee.pixels, 300) << "no output curve in the played window";
        EXPECT_LT (muette.pixels, 20) << "curve ink in the silent window";
        // The melody stays within 57..61 and the view centres on it: the curve sits mid-plot.
        EXPECT_NEAR (chantee.yMoyen, trace.getCentreY(), trace.getHeight() * 0.25);
        // Time runs to the right: the 1.5 s sung sit in the right part of the 4 s plot.
        const auto droite = courbeDeSortie (imageVoix, trace.withTrimmedLeft (trace.getWidth() / 2));
        EXPECT_GT (droite.pixels, chantee.pixels * 9 / 10);

        // The tuning, over the right of KEY's title row (the notes panel at (16, 290)): away from
        // 440 its value takes the light accent.
        const juce::Rectangle<int> diapason (16 + 70, 290 + 10, 100, 19);
        const juce::Colour clair (palette().accentClair);
        EXPECT_GT (courbeDeSortie (imageVoix, diapason, clair).pixels, 15) << "no retuned value beside KEY";
        EXPECT_LT (courbeDeSortie (imageMuette, diapason, clair).pixels, 3) << "440 Hz drawn as a retuned value";
    }
}
