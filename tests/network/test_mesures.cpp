// The measurement stream as the leader receives it.

#include "ChefEssai.h"

#include <gtest/gtest.h>

namespace
{
constexpr double fs = 48000.0;

// A voice-like tone: harmonics falling off, pitch `midi`, peak about `niveau`.
struct Son
{
    double midi = 69.0;
    float niveau = 0.5f;
    double phase = 0.0;

    void jouer (ZovozizoDidurevod& p, double secondes)
    {
        juce::AudioBuffer<float> tampon (1, 480);
        juce::MidiBuffer midiVide;
        const double f = 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
        for (int fait = 0; fait < (int) (secondes * fs); fait += 480)
        {
            for (int i = 0; i < 480; ++i)
            {
                double v = 0.0;
                for (int h = 1; h <= 8; ++h)
                    v += std::sin (h * phase) / h;
                tampon.setSample (0, i, (float) (niveau * 0.55 * v));
                phase += 2.0 * juce::MathConstants<double>::pi * f / fs;
            }
            p.processBlock (tampon, midiVide);
        }
    }
};

} // namespace

// A sung A4 in tune: the report's pitch is 440 Hz and its distance to the note near 0; the level
// is the input's peak.
TEST (Mesures, LaChanteJuste)
{
    PluginRelie relie (20);
    auto& chef = relie.chef;
    auto& p = relie.p;
    preparerMono (p, fs, 480);

    Son son;
    const auto depuis = chef.nombreRecus();
    // Keep singing until a report covers a well-sung period.
    juce::var m;
    for (int k = 0; k < 20 && ! m.isObject(); ++k)
    {
        son.jouer (p, 0.3);
        pomper (320);
        for (const auto& r : chef.recus ("mesures"))
            if ((double) r["chant"] > 80.0)
                m = r;
    }
    ASSERT_TRUE (m.isObject()) << chef.recus().size() - depuis << " messages";
    EXPECT_NEAR ((double) m["hauteur"], 440.0, 2.0);
    EXPECT_NEAR ((double) m["ecart"], 0.0, 5.0);
    EXPECT_NEAR ((double) m["entree"], 20.0 * std::log10 (0.5 * 0.55 * 2.0), 3.0);
    EXPECT_FALSE (m.getDynamicObject()->hasProperty ("ecouteChef"));
}

// "mesures" stop one second after the last block above the threshold (clock injected).
TEST (Mesures, SilenceArreteLesRapports)
{
    const int base = portEssai (21);
    ZovozizoDidurevod p;
    preparerMono (p, fs, 480);
    // The clock is replaced before the leader appears: the measurement thread reads it only
    // while connected.
    std::atomic<double> maintenant { 10000.0 };
    p.horlogeMs = [&] { return maintenant.load(); };
    ChefEssai chef (base);
    // The leader appears after the plug-in: its member looks for one every 2 s, and a loaded
    // machine (sanitizers, a parallel build) can miss a search.
    ASSERT_TRUE (chef.attendre ("bonjour", 10000).isObject());

    Son son;
    son.jouer (p, 0.1);
    son.niveau = 0.0f;
    maintenant = 10900.0; // silent blocks, 0.9 s after the last sound: still reported
    size_t avant = chef.nombreRecus();
    son.jouer (p, 0.1);
    EXPECT_TRUE (chef.attendre ("mesures", 1000, avant).isObject());

    maintenant = 11001.0;
    pomper (350); // the pass that may have raced the clock change
    avant = chef.nombreRecus();
    for (int k = 0; k < 3; ++k)
    {
        son.jouer (p, 0.1);
        pomper (300);
    }
    EXPECT_EQ (chef.nombreRecus(), avant);
}

// The host names the track: one "piste" per new name, none for properties without a name; names
// that follow each other faster than the link thread looks give the last one.
TEST (Mesures, NomDePiste)
{
    PluginRelie relie (22);
    auto& chef = relie.chef;
    auto& p = relie.p;

    juce::AudioProcessor::TrackProperties proprietes;
    p.updateTrackProperties (proprietes);
    proprietes.name = "Voix";
    p.updateTrackProperties (proprietes);
    p.updateTrackProperties (proprietes);
    pomper (300);
    proprietes.name = "Voix 2";
    p.updateTrackProperties (proprietes);
    pomper (300);
    for (const char* nom : { "a", "b", "Voix 3" })
    {
        proprietes.name = nom;
        p.updateTrackProperties (proprietes);
    }
    pomper (300);

    const auto pistes = chef.recus ("piste");
    ASSERT_GE (pistes.size(), 3u);
    EXPECT_LE (pistes.size(), 5u);
    EXPECT_EQ (pistes[0]["piste"].toString(), "Voix");
    EXPECT_EQ (pistes[1]["piste"].toString(), "Voix 2");
    EXPECT_EQ (pistes.back()["piste"].toString(), "Voix 3");
}

// While a leader request is active the status rides in "mesures", or in its own report when no
// sound flows; a request numbered 0 gives null statuses.
TEST (Mesures, StatutDEcouteDansLeFlux)
{
    PluginRelie relie (23);
    auto& chef = relie.chef;
    auto& p = relie.p;
    preparerMono (p, fs, 480);

    chef.envoyer (juce::JSON::parse (R"({"type":"ecoute-chef","n":12})"));
    auto seul = chef.attendre ("ecoute-chef", 1500);
    ASSERT_TRUE (seul.isObject());
    EXPECT_EQ ((int) seul["ecouteChef"]["n"], 12);
    EXPECT_EQ (seul["ecouteChef"]["phase"].toString(), "ecoute");

    Son son;
    auto depuis = chef.nombreRecus();
    son.jouer (p, 0.3);
    auto m = chef.attendre ("mesures", 1500, depuis);
    ASSERT_TRUE (m.isObject());
    EXPECT_EQ ((int) m["ecouteChef"]["n"], 12);

    chef.envoyer (juce::JSON::parse (R"({"type":"ecoute-chef","n":0})"));
    pomper (100);
    depuis = chef.nombreRecus();
    son.jouer (p, 0.3);
    m = chef.attendre ("mesures", 1500, depuis);
    ASSERT_TRUE (m.isObject());
    ASSERT_TRUE (m.getDynamicObject()->hasProperty ("ecouteChef"));
    EXPECT_TRUE (m["ecouteChef"].isVoid());
    EXPECT_TRUE (belvoro::reseau::texteJson (m).endsWith ("\"ecouteChef\": null}"));
}
