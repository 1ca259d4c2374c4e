// The member against a test leader on real loopback sockets.

#include "ChefEssai.h"
#include "Surveillance.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <numeric>
#include <thread>
#include <unistd.h>

using namespace belvoro::reseau;

namespace
{
// Posts a tick to the message thread every 2 ms from its own thread and keeps the longest wait
// of a tick: how long anything else held the message thread while the test pumped it.
class Pouls
{
public:
    Pouls()
        : fil ([this] {
              while (! arret)
              {
                  const double t = maintenantMs();
                  juce::MessageManager::callAsync ([e = etat, t] {
                      if (t >= e->depuis)
                          e->pire = std::max (e->pire.load(), maintenantMs() - t);
                  });
                  std::this_thread::sleep_for (std::chrono::milliseconds (2));
              }
          })
    {
    }
    ~Pouls()
    {
        arret = true;
        fil.join();
    }

    // Forgets the ticks posted so far (the test may not have been pumping meanwhile).
    void remettre()
    {
        etat->depuis = maintenantMs();
        etat->pire = 0.0;
    }
    double pire() const { return etat->pire.load(); }

private:
    struct Etat
    {
        std::atomic<double> depuis { 0.0 }, pire { 0.0 };
    };
    std::shared_ptr<Etat> etat = std::make_shared<Etat>();
    std::atomic<bool> arret { false };
    std::thread fil;
};
// Generous: a loaded machine or a sanitizer stretches the wait; a payload parsed on the message
// thread held it for seconds.
constexpr double pireEcartPermisMs = 500.0;

double memoireResidenteMo()
{
    long pages = 0, residentes = 0;
    std::ifstream ("/proc/self/statm") >> pages >> residentes;
    return (double) residentes * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

juce::MemoryBlock trameReglage (const char* parametre, const juce::var& brut)
{
    const auto charge = versCharge (message ("regler", { { "parametre", parametre }, { "brut", brut } }));
    return trame (charge.getData(), charge.getSize());
}
} // namespace

// The leader on the fourth port, the three before it refused: found on the first scan, and
// "bonjour" is the member's first message.
TEST (Membre, TrouveLeChefEtSePresente)
{
    const int base = portEssai (1);
    ChefEssai chef (base + 3);
    ASSERT_TRUE (chef.ouvert);

    ZovozizoDidurevod p;
    ASSERT_TRUE (attendreQue ([&] { return p.membreReseau().relie.load() && chef.nombreRecus() > 0; }, 2000));
    const auto b = chef.recus().front();
    EXPECT_EQ (b["type"].toString(), "bonjour");
    EXPECT_EQ (b["id"].toString(), p.membreReseau().id);
    EXPECT_EQ (b["plugin"].toString(), "Lirao");
    EXPECT_EQ (b["piste"].toString(), "");
    EXPECT_EQ (b["logiciel"].toString(), juce::String (juce::PluginHostType().getHostDescription()));
    EXPECT_EQ (b["parametres"].size(), parametres::nombre);
}

// The leader goes away and comes back: the link drops, the member finds it again with the same
// id and the track name it learnt meanwhile; a second instance has its own id and connection.
TEST (Membre, ReconnexionMemeIdPisteCourante)
{
    const int base = portEssai (2);
    auto chef = std::make_unique<ChefEssai> (base);
    ZovozizoDidurevod p, q;
    ASSERT_TRUE (attendreQue ([&] { return chef->recus ("bonjour").size() == 2; }, 2000));
    const auto ids = chef->recus ("bonjour");
    EXPECT_NE (ids[0]["id"].toString(), ids[1]["id"].toString());
    EXPECT_EQ (chef->nombreConnexions(), 2);

    chef.reset();
    ASSERT_TRUE (attendreQue ([&] { return ! p.membreReseau().relie && ! q.membreReseau().relie; }, 1000));

    juce::AudioProcessor::TrackProperties piste;
    piste.name = "Voix lead";
    p.updateTrackProperties (piste);

    chef = std::make_unique<ChefEssai> (base);
    ASSERT_TRUE (attendreQue ([&] { return chef->recus ("bonjour").size() == 2; }, 4000));
    for (const auto& b : chef->recus ("bonjour"))
    {
        if (b["id"].toString() == p.membreReseau().id)
            EXPECT_EQ (b["piste"].toString(), "Voix lead");
        else
            EXPECT_EQ (b["id"].toString(), q.membreReseau().id);
    }
    EXPECT_TRUE (chef->recus ("piste").empty()); // recorded while away, carried by "bonjour"
}

// One "parametres" after an automation change; none when a value moves and comes back within
// one period, nor while nothing changes.
TEST (Membre, ListeDesParametresSeulementQuandElleChange)
{
    PluginRelie relie (3);
    auto& chef = relie.chef;
    auto& p = relie.p;
    pomper (600);
    EXPECT_TRUE (chef.recus ("parametres").empty());

    automatiser (p, "vitesse", 100.0f);
    const auto m = chef.attendre ("parametres", 1000);
    ASSERT_TRUE (m.isObject());
    EXPECT_NEAR ((double) m["parametres"][parametres::vitesse]["brut"], 100.0, 1e-3);
    pomper (600);
    EXPECT_EQ (chef.recus ("parametres").size(), 1u);

    automatiser (p, "mix", 20.0f);
    automatiser (p, "mix", 100.0f);
    pomper (700);
    EXPECT_EQ (chef.recus ("parametres").size(), 1u);
}

// "regler" from the leader: a plain value beyond the range and a normalised one beyond 1, each
// as one host gesture; an unknown parameter is ignored.
TEST (Membre, ReglerDepuisLeChef)
{
    PluginRelie relie (4);
    auto& chef = relie.chef;
    auto& p = relie.p;
    EcouteurHote hote (p);

    chef.envoyer (juce::JSON::parse (R"({"type":"regler","parametre":"vitesse","brut":1000})"));
    ASSERT_TRUE (attendreQue ([&] { return brut (p, "vitesse") == 400.0f; }, 1000));
    chef.envoyer (juce::JSON::parse (R"({"type":"regler","parametre":"inconnu","brut":1})"));
    chef.envoyer (juce::JSON::parse (R"({"type":"regler","parametre":"mix","valeur":1.5})"));
    ASSERT_TRUE (attendreQue ([&] { return brut (p, "mix") == 100.0f && hote.totalGestes() == 2; }, 1000));
    pomper (50);

    const int vitesse = p.etatParametres().getParameter ("vitesse")->getParameterIndex();
    const int mix = p.etatParametres().getParameter ("mix")->getParameterIndex();
    EXPECT_EQ (hote.totalGestes(), 2);
    EXPECT_EQ (hote.debuts[vitesse], 1);
    EXPECT_EQ (hote.fins[vitesse], 1);
    EXPECT_EQ (hote.debuts[mix], 1);
    EXPECT_EQ (hote.fins[mix], 1);
}

// Frames as they arrive on the member's socket: empty frames keep the stream in step, unreadable
// payloads are ignored.
TEST (Membre, TramesDuChef)
{
    PluginRelie relie (5);
    auto& chef = relie.chef;
    auto& p = relie.p;

    chef.envoyerOctets (trame (nullptr, 0));
    chef.envoyerOctets (trameDeTexte ("pas du json"));
    chef.envoyerOctets (trameDeTexte ("[1, 2, 3]"));
    chef.envoyerOctets (trameDeTexte ("\"regler\""));
    chef.envoyerOctets (trameReglage ("vitesse", 50.0));
    ASSERT_TRUE (attendreQue ([&] { return brut (p, "vitesse") == 50.0f; }, 1000));
    EXPECT_TRUE (p.membreReseau().relie);
}

// A frame cut short by the connection's end is never delivered.
TEST (Membre, TrameCoupee)
{
    PluginRelie relie (6);
    auto& chef = relie.chef;
    auto& p = relie.p;

    const auto complete = trameReglage ("vitesse", 77.0);
    chef.envoyerOctets (juce::MemoryBlock (complete.getData(), complete.getSize() - 3));
    pomper (100);
    chef.raccrocher();
    // The member finds the same leader again at once.
    ASSERT_TRUE (attendreQue ([&] { return chef.recus ("bonjour").size() == 2; }, 4000));
    pomper (100);
    EXPECT_NE (brut (p, "vitesse"), 77.0f);
}

// A header that cannot be read leaves the stream out of step for good: the member closes that
// connection and looks for the leader again from the next port, so a broken leader that keeps
// listening does not keep it from the real one. It comes back with the same id.
TEST (Membre, EnteteIlliblePuisLeChefSuivant)
{
    const int base = portEssai (9);
    juce::MemoryBlock longueurMax32 (8);
    auto* o = static_cast<uint8_t*> (longueurMax32.getData());
    const uint32_t champs[2] = { magie, 0x7FFFFFF0u };
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            o[4 * c + k] = (uint8_t) (champs[c] >> (8 * k));
    juce::MemoryBlock fausseMagie (trameReglage ("vitesse", 70.0));
    static_cast<uint8_t*> (fausseMagie.getData())[0] ^= 1;
    const std::pair<const char*, juce::MemoryBlock> cas[] = {
        { "wrong magic", fausseMagie },
        { "length near 2^31", longueurMax32 },
        { "payload over 64 KiB (100,000 keys)", trameDeTexte (objetDeCles (100000)) },
    };

    for (const auto& [nom, octets] : cas)
    {
        ChefEssai casse (base), bon (base + 1);
        ASSERT_TRUE (casse.ouvert && bon.ouvert) << nom;
        ZovozizoDidurevod p;
        const auto salut = casse.attendre ("bonjour", 2000);
        ASSERT_TRUE (salut.isObject()) << nom;

        // Sent beside the message thread: the member stops reading, so a long payload waits.
        std::thread envoi ([&, &octets = octets] {
            casse.envoyerOctets (octets, 2000);
            casse.envoyerOctets (trameReglage ("vitesse", 70.0), 500);
        });
        const bool trouve = attendreQue ([&] { return bon.recus ("bonjour").size() == 1; }, 4000);
        envoi.join();
        ASSERT_TRUE (trouve) << nom;
        EXPECT_EQ (bon.recus ("bonjour")[0]["id"].toString(), salut["id"].toString()) << nom;
        EXPECT_EQ (casse.recus ("bonjour").size(), 1u) << nom; // not greeted again first
        EXPECT_NE (brut (p, "vitesse"), 70.0f) << nom;

        // The new link works both ways.
        bon.envoyer (message ("regler", { { "parametre", "vitesse" }, { "brut", 90.0 } }));
        EXPECT_TRUE (attendreQue ([&] { return brut (p, "vitesse") == 90.0f; }, 1000)) << nom;
        EXPECT_TRUE (p.membreReseau().relie) << nom;
    }
}

// Payloads that would overflow the stack in JUCE's parser or hold the message thread for
// seconds: none reaches the parser, the message thread keeps ticking, nothing moves, and the
// stream stays in step.
TEST (Membre, ChargesHostiles)
{
    PluginRelie relie (10);
    auto& chef = relie.chef;
    auto& p = relie.p;
    EcouteurHote hote (p);
    Pouls pouls;

    const char invalide[] = { '[', '"', (char) 0xF0, (char) 0x9F, '"', ']' };
    const auto objet = trameDeTexte (objetDeCles (6000));
    juce::MemoryBlock cleRepetees;
    for (int i = 0; i < 20; ++i)
        cleRepetees.append (objet.getData(), objet.getSize());
    const std::pair<const char*, juce::MemoryBlock> cas[] = {
        { "50 KB of [", trameDeTexte (juce::String::repeatedString ("[", 50000)) },
        { "a regler nested 1000 deep", trameDeTexte (imbrique (1000, R"({"type":"regler","parametre":"mix","brut":0})")) },
        { "20 objects of 6000 keys", cleRepetees },
        { "not UTF-8", trame (invalide, sizeof (invalide)) },
    };

    float vitesse = 300.0f; // away from the default, so each setting shows
    for (const auto& [nom, octets] : cas)
    {
        hote.effacer();
        // Compared before and after: on a loaded machine a first connect may time out after the
        // leader accepted it.
        const int connexions = chef.nombreConnexions();
        ASSERT_TRUE (chef.envoyerOctets (octets)) << nom;
        pouls.remettre();
        pomper (300);
        EXPECT_LT (pouls.pire(), pireEcartPermisMs) << nom;
        EXPECT_EQ (hote.totalGestes(), 0) << nom;
        EXPECT_EQ (chef.nombreConnexions(), connexions) << nom;

        vitesse += 10.0f;
        chef.envoyerOctets (trameReglage ("vitesse", vitesse));
        EXPECT_TRUE (attendreQue ([&] { return brut (p, "vitesse") == vitesse; }, 1000)) << nom;
        std::cout << nom << ": longest wait of the message thread " << pouls.pire() << " ms\n";
    }
    EXPECT_LE (p.membreReseau().attenteMaximale(), Canal::attenteMax);
}

// A leader that floods settings: the latest value of a parameter replaces one still waiting,
// the pending messages stay few, the host sees a small share of the gestures, the message
// thread keeps ticking and memory does not follow the flood.
TEST (Membre, AvalancheDeReglages)
{
    PluginRelie relie (11);
    auto& chef = relie.chef;
    auto& p = relie.p;
    EcouteurHote hote (p);
    const int vitesse = p.etatParametres().getParameter ("vitesse")->getParameterIndex();

    // The last value is one the flood never sends before it (0 to 399 come round again and
    // again), so that seeing it means the flood has been read to its end.
    constexpr int nombre = 400000;
    constexpr int derniere = 400;
    juce::MemoryOutputStream flux; // grows geometrically, unlike appending to a block
    for (int i = 0; i < nombre; ++i)
        flux << trameReglage ("vitesse", i == nombre - 1 ? derniere : i % 400);
    const auto avalanche = flux.getMemoryBlock();
    const double avant = memoireResidenteMo();

    Pouls pouls;
    std::atomic<bool> envoye { false };
    const double debut = maintenantMs();
    std::thread chefPresse ([&] { envoye = chef.envoyerOctets (avalanche, 60000); });
    const bool fini = attendreQue ([&] { return envoye && brut (p, "vitesse") == (float) derniere; }, 60000);
    const double duree = maintenantMs() - debut;
    chefPresse.join();
    ASSERT_TRUE (fini);
    pomper (100);

    const double croissance = memoireResidenteMo() - avant;
    std::cout << nombre << " settings (" << avalanche.getSize() / 1024 << " KiB): " << hote.debuts[vitesse]
              << " gestures, at most " << p.membreReseau().attenteMaximale() << " waiting, longest wait of the message thread "
              << pouls.pire() << " ms over " << duree << " ms, resident memory +" << croissance << " MB\n";
    EXPECT_EQ (brut (p, "vitesse"), (float) derniere);
    EXPECT_EQ (hote.debuts[vitesse], hote.fins[vitesse]);
    // One gesture per interval at most, the first at once.
    EXPECT_LE (hote.debuts[vitesse], (int) (duree / p.membreReseau().intervalleReglagesMs) + 1);
    EXPECT_LE (p.membreReseau().attenteMaximale(), Canal::attenteMax);
    EXPECT_LT (pouls.pire(), pireEcartPermisMs);
    // A sanitizer keeps freed memory in quarantine, so resident memory says nothing there.
    if (Surveillance::possible())
        EXPECT_LT (croissance, 40.0);
}

// Settings of one parameter reach the host at most once per interval: the first at once, later
// ones wait for its turn, the newest replacing an older one, and the last is always applied.
// Each parameter has its own turn; one at rest for an interval goes through at once again.
TEST (Membre, CadenceDesReglages)
{
    Membre m ("Lirao", "plugin", "1.0.0");
    double maintenant = 1000.0;
    m.horlogeMs = [&] { return maintenant; };
    juce::StringArray appliques;
    m.reglerBrut = [&] (const juce::String& id, float v) { appliques.add (id + "=" + juce::String (v)); };

    struct Pas
    {
        double t;
        const char* parametre;
        float valeur;
        const char* apres; // every setting applied so far
    };
    const Pas pas[] = {
        { 0, "mix", 1, "mix=1" },
        { 10, "mix", 2, "mix=1" },
        { 20, "mix", 3, "mix=1" },
        { 25, "vitesse", 50, "mix=1 vitesse=50" },
        // Its turn: the newest value goes, the one left waiting is superseded.
        { 31, "mix", 4, "mix=1 vitesse=50 mix=4" },
        { 40, "vitesse", 60, "mix=1 vitesse=50 mix=4" },
        // The waiting speed goes with the next message when no timer came first.
        { 200, "mix", 5, "mix=1 vitesse=50 mix=4 mix=5 vitesse=60" },
        { 400, "mix", 6, "mix=1 vitesse=50 mix=4 mix=5 vitesse=60 mix=6" },
    };
    for (const auto& e : pas)
    {
        maintenant = 1000.0 + e.t;
        m.recevoir (message ("regler", { { "parametre", e.parametre }, { "brut", e.valeur } }));
        EXPECT_EQ (appliques.joinIntoString (" "), e.apres) << e.t << " ms";
    }

    // The one left waiting is applied on the message thread when its turn comes.
    m.recevoir (message ("regler", { { "parametre", "mix" }, { "brut", 7 } }));
    maintenant += 30.0;
    EXPECT_TRUE (attendreQue ([&] { return appliques[appliques.size() - 1] == "mix=7"; }, 1000));
    EXPECT_EQ (appliques.size(), 7);
}

// Values of "regler" as they arrive in a frame: only a finite number within single precision
// moves the parameter, as one gesture, clamped into its range.
TEST (Membre, ValeursDeReglage)
{
    PluginRelie relie (12);
    auto& chef = relie.chef;
    auto& p = relie.p;
    EcouteurHote hote (p);
    // Every case sets "mix" again at once: the cadence is another test's.
    p.membreReseau().intervalleReglagesMs = 0.0;
    const int mix = p.etatParametres().getParameter ("mix")->getParameterIndex();

    struct Cas
    {
        const char* valeur;
        int gestes;
        float mixSiBrut, mixSiValeur; // "mix" afterwards, in %, when the value came as each key
    };
    const Cas cas[] = {
        { R"("abc")", 0, 60, 60 },
        { R"("nan")", 0, 60, 60 },
        { "null", 0, 60, 60 },
        { "{}", 0, 60, 60 },
        { "[1]", 0, 60, 60 },
        { "true", 0, 60, 60 },
        { "-1e308", 0, 60, 60 },
        { "1e308", 0, 60, 60 },
        { "1e999", 0, 60, 60 },
        { "25", 1, 25, 100 },
        { "0.25", 1, 0, 25 },
        { "1e6", 1, 100, 100 },
        { "-3.5", 1, 0, 0 },
    };
    for (const char* cle : { "brut", "valeur" })
    {
        for (const auto& c : cas)
        {
            automatiser (p, "mix", 60.0f);
            hote.effacer();
            const auto texte = juce::String (R"({"type":"regler","parametre":"mix",")") + cle + "\":" + c.valeur + "}";
            chef.envoyerOctets (trameDeTexte (texte));
            // A setting of another parameter behind it: once it shows, the case was handled.
            const float temoin = brut (p, "vitesse") == 200.0f ? 201.0f : 200.0f;
            chef.envoyerOctets (trameReglage ("vitesse", temoin));
            ASSERT_TRUE (attendreQue ([&] { return brut (p, "vitesse") == temoin; }, 1000)) << texte;

            EXPECT_EQ (hote.debuts[mix], c.gestes) << texte;
            EXPECT_EQ (hote.fins[mix], c.gestes) << texte;
            EXPECT_NEAR (brut (p, "mix"), juce::String (cle) == "brut" ? c.mixSiBrut : c.mixSiValeur, 0.051) << texte;
        }
    }
}

// Closing the old connection waits for a callback running on the message thread; it must not
// do so under the lock every sender takes.
TEST (Membre, LAncienneConnexionSeFermeHorsDuVerrou)
{
    const int base = portEssai (13);
    ChefEssai chef (base);
    Membre m ("Lirao", "plugin", "1.0.0");
    std::atomic<bool> fini { false };
    m.surMessage = [&] (const juce::var&) {
        // The link drops (as a failed write would) while this runs: the link thread replaces the
        // connection, and closing the old one waits for this callback.
        m.relie = false;
        m.notify();
        std::this_thread::sleep_for (std::chrono::milliseconds (800));
    };
    m.startThread();
    ASSERT_TRUE (chef.attendre ("bonjour", 2000).isObject());

    double pire = 0.0;
    std::thread expediteur ([&] {
        while (! fini)
        {
            pire = std::max (pire, dureeMs ([&] { m.envoyer (message ("piste", { { "piste", "x" } })); }));
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    chef.envoyer (message ("autre"));
    const bool revenu = attendreQue ([&] { return chef.recus ("bonjour").size() == 2; }, 4000);
    fini = true;
    expediteur.join();
    EXPECT_TRUE (revenu);
    EXPECT_LT (pire, 300.0);
}

// A header that cannot be read ends the link on the reading thread: sends stop at once, even
// while the message thread is busy elsewhere (here: never pumped).
TEST (Membre, EnteteIllibleSansLeFilDeMessages)
{
    PluginRelie relie (16);
    auto& membre = relie.p.membreReseau();
    ASSERT_TRUE (membre.relie.load());
    juce::MemoryBlock faux (trameReglage ("vitesse", 70.0));
    static_cast<uint8_t*> (faux.getData())[0] ^= 1;
    relie.chef.envoyerOctets (faux);
    const double fin = maintenantMs() + 2000.0;
    while (membre.relie && maintenantMs() < fin)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_FALSE (membre.relie);
}

// A leader that stopped reading holds a send for up to the write bound; the host's track name
// never waits for it, and goes to the leader from the link thread.
TEST (Membre, PisteSansAttendreLeChef)
{
    const int base = portEssai (17);
    ChefEssai chef (base, false);
    ZovozizoDidurevod p;
    auto& membre = p.membreReseau();
    ASSERT_TRUE (attendreQue ([&] { return membre.relie.load(); }, 2000));

    const auto gros = message ("mesures", { { "bourrage", juce::String::repeatedString ("x", 1 << 16) } });
    std::atomic<bool> arret { false };
    std::thread bourreur ([&] {
        while (! arret && membre.relie)
            membre.envoyer (gros);
    });
    double pire = 0.0;
    juce::AudioProcessor::TrackProperties piste;
    for (int i = 0; membre.relie && i < 400; ++i)
    {
        piste.name = "Piste " + juce::String (i);
        pire = std::max (pire, dureeMs ([&] { p.updateTrackProperties (piste); }));
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    arret = true;
    bourreur.join();
    std::cout << "longest track-name call while sends waited: " << pire << " ms\n";
    EXPECT_LT (pire, membre.delaiEcritureMs / 4.0);
}

// Destroying the plug-in at any moment of a scan (no leader) returns within the thread's limit.
TEST (Membre, DestructionPendantUneRecherche)
{
    portEssai (7);
    for (const int apresMs : { 0, 30, 300, 2100 })
    {
        auto p = std::make_unique<ZovozizoDidurevod>();
        std::this_thread::sleep_for (std::chrono::milliseconds (apresMs));
        EXPECT_LT (dureeMs ([&] { p.reset(); }), 3000.0) << apresMs;
    }
}

// A leader that accepts and never reads: once its buffer is full a send gives up within the
// bound and the link drops; the track-name call and the plug-in's destruction stay prompt.
TEST (Membre, ChefQuiNeLitPlus)
{
    const int base = portEssai (8);
    ChefEssai chef (base, false);
    auto p = std::make_unique<ZovozizoDidurevod>();
    auto& membre = p->membreReseau();
    ASSERT_TRUE (attendreQue ([&] { return membre.relie.load(); }, 2000));

    const auto gros = message ("mesures", { { "bourrage", juce::String::repeatedString ("x", 1 << 16) } });
    double pire = 0.0;
    int envois = 0;
    while (membre.relie && envois < 2000)
    {
        pire = std::max (pire, dureeMs ([&] { membre.envoyer (gros); }));
        ++envois;
    }
    EXPECT_FALSE (membre.relie) << envois << " sends of 64 KiB all went through";
    EXPECT_LT (pire, membre.delaiEcritureMs + 500.0);

    juce::AudioProcessor::TrackProperties piste;
    piste.name = "Choeurs";
    EXPECT_LT (dureeMs ([&] { p->updateTrackProperties (piste); }), 1500.0);

    // Reconnected to the same silent leader: fill it again, then remove the plug-in mid-send.
    ASSERT_TRUE (attendreQue ([&] { return membre.relie.load(); }, 4000));
    std::atomic<bool> arret { false };
    std::thread bourreur ([&] {
        while (! arret)
            membre.envoyer (gros);
    });
    // The link thread now has a changed list to send into the full buffer too.
    automatiser (*p, "vitesse", 250.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    arret = true;
    bourreur.join();
    EXPECT_LT (dureeMs ([&] { p.reset(); }), 3000.0);
}
