// The listening pass the leader asks for, driven through the processor as the member delivers
// requests.

#include "Aides.h"
#include "ChefEssai.h"
#include "auto/Tonalite.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <condition_variable>

namespace
{
constexpr double fs = 44100.0;

// A sung melody in A minor, mono, played from a position in blocks of 512.
struct Chanteur
{
    std::vector<float> voix = voix::synthetiser (voix::melodieEnTonalite (9, true, 0.0, 3), fs, 3).echantillons;
    size_t position = 0;

    void jouer (ZovozizoDidurevod& p, double secondes, bool silence = false)
    {
        juce::AudioBuffer<float> tampon (1, 512);
        juce::MidiBuffer midi;
        for (int fait = 0; fait < (int) (secondes * fs); fait += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                tampon.setSample (0, i, silence ? 0.0f : voix[position]);
                position = (position + 1) % voix.size();
            }
            p.processBlock (tampon, midi);
        }
    }

    // Sings until the listener has its six seconds and leaves the recording (its timer runs
    // on the message thread).
    bool chanterJusquAuCalcul (ZovozizoDidurevod& p, const belvoro::autoreglage::Auto& auditeur)
    {
        for (int k = 0; k < 120 && auditeur.etat() == belvoro::autoreglage::Auto::Ecoute; ++k)
        {
            jouer (p, 0.25);
            pomper (5);
        }
        return auditeur.etat() != belvoro::autoreglage::Auto::Ecoute;
    }
};

juce::var requete (int n)
{
    return juce::JSON::parse ("{\"type\":\"ecoute-chef\",\"n\":" + juce::String (n) + "}");
}

std::vector<float> valeurs (ZovozizoDidurevod& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

juce::String phase (const juce::var& e)
{
    return e["phase"].toString();
}
} // namespace

// While a sung passage plays: "ecoute" with rising progress, then "calcul", then the measurement;
// no parameter moves.
TEST (EcouteChef, PasseCompleteSansToucherAuxParametres)
{
    ZovozizoDidurevod p;
    preparerMono (p, fs, 512);
    Chanteur chanteur;
    EcouteurHote hote (p);
    const auto avant = valeurs (p);
    auto& ecoute = p.ecouteDuChef();

    p.membreReseau().recevoir (requete (5)); // as the leader's message arrives
    EXPECT_TRUE (ecoute.estActive());

    float precedente = -1.0f;
    for (int k = 0; k < 5; ++k)
    {
        chanteur.jouer (p, 1.0);
        const auto e = ecoute.etat();
        EXPECT_EQ ((int) e["n"], 5);
        EXPECT_FALSE ((bool) e["fini"]);
        EXPECT_EQ (phase (e), "ecoute");
        EXPECT_EQ (cles (e), juce::StringArray ({ "n", "fini", "phase", "progression" }));
        EXPECT_GT ((float) e["progression"], precedente);
        precedente = (float) e["progression"];
    }

    bool vuCalcul = false;
    juce::var fin;
    attendreQue (
        [&] {
            chanteur.jouer (p, 0.05);
            const auto e = ecoute.etat();
            vuCalcul |= phase (e) == "calcul";
            if ((bool) e["fini"])
                fin = e;
            return fin.isObject();
        },
        20000);

    EXPECT_TRUE (vuCalcul);
    ASSERT_TRUE (fin.isObject());
    EXPECT_EQ (cles (fin), juce::StringArray ({ "n", "fini", "resultat" }));
    const auto r = fin["resultat"];
    EXPECT_EQ (cles (r), juce::StringArray ({ "histogramme", "secondes", "tonalite", "confiance", "sure" }));
    EXPECT_EQ (r["histogramme"].size(), 123);
    EXPECT_GT ((double) r["secondes"], 1.5);
    EXPECT_DOUBLE_EQ ((double) r["secondes"], (double) r["histogramme"][122]);
    // How well the key is found is the estimation's business; here the answer must be one,
    // and the very measurement of what the listener recorded: the melody's first six seconds
    // of sounding blocks, as the audio thread received them.
    const auto tonalite = r["tonalite"].toString();
    EXPECT_TRUE (tonalite.endsWith (" Minor") || tonalite.endsWith (" Major")) << tonalite;
    juce::AudioBuffer<float> entendu (1, (int) std::ceil (fs * belvoro::autoreglage::Auto::secondesCapture));
    juce::AudioBuffer<float> bloc (1, 512);
    for (int n = 0, debut = 0; n < entendu.getNumSamples(); debut += 512)
    {
        for (int i = 0; i < 512; ++i)
            bloc.setSample (0, i, chanteur.voix[(size_t) (debut + i) % chanteur.voix.size()]);
        if (! belvoro::autoreglage::Auto::blocSonore (bloc))
            continue;
        const int k = std::min (512, entendu.getNumSamples() - n);
        entendu.copyFrom (0, n, bloc, 0, 0, k);
        n += k;
    }
    const auto direct = belvoro::autoreglage::mesureTonalite (entendu, fs, {});
    EXPECT_EQ (tonalite, direct["tonalite"].toString());
    EXPECT_EQ (juce::JSON::toString (r), juce::JSON::toString (direct));
    EXPECT_GE ((double) r["confiance"], 0.0);
    EXPECT_LE ((double) r["confiance"], 1.0);

    EXPECT_EQ (valeurs (p), avant);
    EXPECT_EQ (hote.totalGestes(), 0);
}

// A new request while recording starts the recording again under the new number.
TEST (EcouteChef, NouvelleDemandePendantLEcoute)
{
    ZovozizoDidurevod p;
    preparerMono (p, fs, 512);
    Chanteur chanteur;
    auto& ecoute = p.ecouteDuChef();

    p.membreReseau().recevoir (requete (1));
    chanteur.jouer (p, 3.0);
    EXPECT_GT ((float) ecoute.etat()["progression"], 0.3f);

    p.membreReseau().recevoir (requete (2));
    const auto e = ecoute.etat();
    EXPECT_EQ ((int) e["n"], 2);
    EXPECT_EQ (phase (e), "ecoute");
    EXPECT_EQ ((float) e["progression"], 0.0f);
    chanteur.jouer (p, 1.0);
    EXPECT_GT ((float) ecoute.etat()["progression"], 0.1f);
}

// A request during the analysis, with a new number or the same one again: the running answer is
// thrown away, "calcul" is reported for the request, and a new recording follows whose answer is
// the one reported.
TEST (EcouteChef, NouvelleDemandePendantLeCalcul)
{
    for (const int second : { 2, 1 })
    {
        SCOPED_TRACE (second);
        ZovozizoDidurevod p;
        preparerMono (p, fs, 512);
        Chanteur chanteur;
        auto& ecoute = p.ecouteDuChef();

        std::mutex m;
        std::condition_variable cv;
        bool libre = false;
        std::atomic<int> appels { 0 };
        ecoute.mesurer = [&] (const juce::AudioBuffer<float>&, double, const juce::var&) {
            const int k = ++appels;
            if (k == 1)
            {
                std::unique_lock<std::mutex> l (m);
                cv.wait (l, [&] { return libre; });
            }
            return belvoro::reseau::objet ({ { "appel", k } });
        };

        p.membreReseau().recevoir (requete (1));
        ASSERT_TRUE (chanteur.chanterJusquAuCalcul (p, ecoute.auditeur));
        ASSERT_TRUE (attendreQue ([&] { return appels == 1; }, 2000));
        EXPECT_EQ (phase (ecoute.etat()), "calcul");

        p.membreReseau().recevoir (requete (second));
        auto e = ecoute.etat();
        EXPECT_EQ ((int) e["n"], second);
        EXPECT_EQ (phase (e), "calcul");

        {
            std::lock_guard<std::mutex> l (m);
            libre = true;
        }
        cv.notify_all();

        // The first answer never shows; a new recording starts from zero.
        ASSERT_TRUE (attendreQue (
            [&] {
                e = ecoute.etat();
                EXPECT_FALSE ((bool) e["fini"]);
                return phase (e) == "ecoute";
            },
            2000));
        EXPECT_LT ((float) e["progression"], 0.05f);

        ASSERT_TRUE (chanteur.chanterJusquAuCalcul (p, ecoute.auditeur));
        ASSERT_TRUE (attendreQue ([&] { return (bool) ecoute.etat()["fini"]; }, 3000));
        e = ecoute.etat();
        EXPECT_EQ ((int) e["n"], second);
        EXPECT_EQ ((int) e["resultat"]["appel"], 2);
    }
}

// Nothing plays: after the 25-second limit (on the injected clock) the pass ends with the
// "nothing heard" reason, and statuses stop two minutes after the request.
TEST (EcouteChef, TransportArreteEtLimites)
{
    ZovozizoDidurevod p;
    preparerMono (p, fs, 512);
    auto& ecoute = p.ecouteDuChef();
    double maintenant = 1000.0;
    ecoute.horlogeMs = [&] { return maintenant; };
    ecoute.auditeur.horlogeMs = [&] { return maintenant; };

    p.membreReseau().recevoir (requete (9));
    pomper (150);
    auto e = ecoute.etat();
    EXPECT_EQ (phase (e), "ecoute");
    EXPECT_EQ ((float) e["progression"], 0.0f);

    maintenant += 25001.0;
    ASSERT_TRUE (attendreQue ([&] { return (bool) ecoute.etat()["fini"]; }, 1000));
    e = ecoute.etat();
    EXPECT_EQ (cles (e), juce::StringArray ({ "n", "fini", "erreur" }));
    EXPECT_EQ (e["erreur"].toString(),
               juce::String (juce::CharPointer_UTF8 (
                   "je n'ai rien entendu : lance la lecture d'un passage où ta piste joue, puis clique sur Auto")));

    EXPECT_TRUE (ecoute.estActive());
    maintenant += 120000.0;
    EXPECT_FALSE (ecoute.estActive());
}

// Odd requests: "n" 0 or missing runs the pass but reports nothing; other types are refused;
// a plug-in the host has not prepared fails at once with its reason.
TEST (EcouteChef, DemandesParticulieres)
{
    {
        ZovozizoDidurevod p;
        preparerMono (p, fs, 512);
        auto& ecoute = p.ecouteDuChef();
        for (const char* texte : { R"({"type":"ecoute-chef","n":0})", R"({"type":"ecoute-chef"})" })
        {
            p.membreReseau().recevoir (juce::JSON::parse (texte));
            EXPECT_EQ (ecoute.auditeur.etat(), belvoro::autoreglage::Auto::Ecoute) << texte;
            EXPECT_TRUE (ecoute.estActive());
            EXPECT_TRUE (ecoute.etat().isVoid()) << texte;
        }
        EXPECT_FALSE (ecoute.recevoir (juce::JSON::parse (R"({"type":"ecoute","n":4})"), p.etatParametres()));
        EXPECT_TRUE (ecoute.etat().isVoid());
    }
    {
        // Request numbers that are no 32-bit integer leave the request in course as it was.
        ZovozizoDidurevod p;
        preparerMono (p, fs, 512);
        auto& ecoute = p.ecouteDuChef();
        p.membreReseau().recevoir (requete (7));
        ASSERT_EQ ((int) ecoute.etat()["n"], 7);
        for (const char* n : { "1e10", "-1e10", "2147483648", "2.5", "1e999", "\"8\"", "true", "[8]" })
        {
            const auto texte = juce::String (R"({"type":"ecoute-chef","n":)") + n + "}";
            EXPECT_FALSE (ecoute.recevoir (juce::JSON::parse (texte), p.etatParametres())) << texte;
            EXPECT_EQ ((int) ecoute.etat()["n"], 7) << texte;
        }
        EXPECT_TRUE (ecoute.recevoir (juce::JSON::parse (R"({"type":"ecoute-chef","n":2147483647})"), p.etatParametres()));
        EXPECT_EQ ((int) ecoute.etat()["n"], 2147483647);
    }
    {
        ZovozizoDidurevod p;
        auto& ecoute = p.ecouteDuChef();
        p.membreReseau().recevoir (requete (4));
        const auto e = ecoute.etat();
        EXPECT_TRUE ((bool) e["fini"]);
        EXPECT_EQ (e["erreur"].toString(),
                   juce::String (juce::CharPointer_UTF8 ("le plugin n'est pas encore prêt : relance la lecture")));
    }
}

// The measurement may fail in two ways; both end the pass with "la mesure a échoué" or the
// measurement's own reason.
TEST (EcouteChef, MesureEnEchec)
{
    struct Cas
    {
        std::function<juce::var()> mesure;
        const char* erreur;
    };
    const Cas cas[] = {
        { []() -> juce::var { throw std::runtime_error ("non"); }, "la mesure a échoué" },
        { [] { return juce::var (3); }, "la mesure a échoué" },
        { [] { return belvoro::reseau::objet ({ { "erreur", "trop court" } }); }, "trop court" },
    };
    for (const auto& c : cas)
    {
        ZovozizoDidurevod p;
        preparerMono (p, fs, 512);
        Chanteur chanteur;
        auto& ecoute = p.ecouteDuChef();
        ecoute.mesurer = [&] (const juce::AudioBuffer<float>&, double, const juce::var&) { return c.mesure(); };
        p.membreReseau().recevoir (requete (6));
        ASSERT_TRUE (chanteur.chanterJusquAuCalcul (p, ecoute.auditeur));
        ASSERT_TRUE (attendreQue ([&] { return (bool) ecoute.etat()["fini"]; }, 3000));
        EXPECT_EQ (ecoute.etat()["erreur"].toString(), juce::String (juce::CharPointer_UTF8 (c.erreur)));
    }
}

// The AUTO button's pass and the leader's pass are two listeners: neither stops the other.
TEST (EcouteChef, LePasseAutoNEstPasTouche)
{
    ZovozizoDidurevod p;
    preparerMono (p, fs, 512);
    Chanteur chanteur;
    auto& bouton = p.autoReglage();

    bouton.cliquer (p.etatParametres());
    chanteur.jouer (p, 1.0);
    const auto avant = bouton.position();
    p.membreReseau().recevoir (requete (3));
    EXPECT_EQ (bouton.etat(), belvoro::autoreglage::Auto::Ecoute);
    chanteur.jouer (p, 1.0);
    EXPECT_GT (bouton.position(), avant);
    EXPECT_EQ (p.ecouteDuChef().auditeur.etat(), belvoro::autoreglage::Auto::Ecoute);
    EXPECT_GT (p.ecouteDuChef().auditeur.position(), 0);
}
