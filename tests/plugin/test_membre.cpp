// The member against a test leader on real loopback sockets.

#include "ChefEssai.h"

#include <gtest/gtest.h>

#include <thread>

using namespace belvoro::reseau;

namespace
{
double maintenantMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

template <typename Fonction>
double dureeMs (Fonction&& f)
{
    const double t0 = maintenantMs();
    f();
    return maintenantMs() - t0;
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
// payloads are ignored, a bad header ends reading for good.
TEST (Membre, TramesDuChef)
{
    PluginRelie relie (5);
    auto& chef = relie.chef;
    auto& p = relie.p;

    auto regler = [] (float v) {
        return versCharge (message ("regler", { { "parametre", "vitesse" }, { "brut", v } }));
    };
    auto trameDe = [] (const juce::MemoryBlock& c) { return trame (c.getData(), c.getSize()); };
    auto texte = [&] (const char* t) { return trameDe (juce::MemoryBlock (t, std::strlen (t))); };

    chef.envoyerOctets (trame (nullptr, 0));
    chef.envoyerOctets (texte ("pas du json"));
    chef.envoyerOctets (texte ("[1, 2, 3]"));
    chef.envoyerOctets (texte ("\"regler\""));
    chef.envoyerOctets (trameDe (regler (50.0f)));
    ASSERT_TRUE (attendreQue ([&] { return brut (p, "vitesse") == 50.0f; }, 1000));

    // A length far above anything the link carries: reading stops, nothing is reserved, the
    // host lives on and the next frames are not read.
    juce::MemoryBlock entete (8);
    auto* o = static_cast<uint8_t*> (entete.getData());
    const uint32_t champs[2] = { magie, 0x7FFFFFF0u };
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            o[4 * c + k] = (uint8_t) (champs[c] >> (8 * k));
    chef.envoyerOctets (entete);
    chef.envoyerOctets (trameDe (regler (70.0f)));
    pomper (400);
    EXPECT_EQ (brut (p, "vitesse"), 50.0f);
    // Not a loss either: the member still sends.
    EXPECT_TRUE (p.membreReseau().relie);
}

TEST (Membre, MauvaiseMagieEtTrameCoupee)
{
    PluginRelie relie (6);
    auto& chef = relie.chef;
    auto& p = relie.p;

    // A frame cut short by the connection's end is never delivered.
    const auto charge = versCharge (message ("regler", { { "parametre", "vitesse" }, { "brut", 77.0 } }));
    const auto complete = trame (charge.getData(), charge.getSize());
    chef.envoyerOctets (juce::MemoryBlock (complete.getData(), complete.getSize() - 3));
    pomper (100);
    chef.raccrocher();
    ASSERT_TRUE (attendreQue ([&] { return ! p.membreReseau().relie; }, 1000));
    pomper (100);
    EXPECT_NE (brut (p, "vitesse"), 77.0f);

    // The member comes back; a wrong magic then ends reading on that connection.
    ASSERT_TRUE (attendreQue ([&] { return chef.recus ("bonjour").size() == 2; }, 4000));
    juce::MemoryBlock faux (complete);
    static_cast<uint8_t*> (faux.getData())[0] ^= 1;
    chef.envoyerOctets (faux);
    chef.envoyerOctets (complete);
    pomper (400);
    EXPECT_NE (brut (p, "vitesse"), 77.0f);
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
