// The connection under the member: sends after the peer left, the bounded mailbox.

#include "ChefEssai.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace belvoro::reseau;

namespace
{
// A bare connection for the channel's own tests; messages carry a number "k".
struct CanalEssai : Canal
{
    explicit CanalEssai (bool surFilMessages) : Canal (surFilMessages) {}
    ~CanalEssai() override { fermer(); }

    void connectionLost() override {}
    juce::var lire (const juce::MemoryBlock& charge) override { return depuisCharge (charge); }
    void messageReceived (const juce::var& m) override { recus.push_back ((int) m["k"]); }

    std::vector<int> recus;
};

juce::MemoryBlock flot (int debut, int nombre)
{
    juce::MemoryOutputStream b;
    for (int k = debut; k < debut + nombre; ++k)
        b << trameDeTexte ("{\"type\":\"x\",\"k\":" + juce::String (k) + "}");
    return b.getMemoryBlock();
}
} // namespace

// The peer closed: the next sends fail instead of raising SIGPIPE, which ends a host that does
// not ignore the signal (this test binary does not).
TEST (Canal, EnvoiApresFermetureSansSIGPIPE)
{
    struct sigaction actuelle
    {};
    sigaction (SIGPIPE, nullptr, &actuelle);
    ASSERT_EQ (actuelle.sa_handler, SIG_DFL) << "this test needs SIGPIPE's default action";

    const int port = portEssai (14);
    juce::StreamingSocket ecoute;
    ASSERT_TRUE (ecoute.createListener (port, "127.0.0.1"));
    CanalEssai canal (false);
    ASSERT_TRUE (canal.connecter ("127.0.0.1", port, 1000));
    std::unique_ptr<juce::StreamingSocket> accepte (ecoute.waitForNextConnection());
    ASSERT_NE (accepte, nullptr);
    accepte->close();

    bool refuse = false;
    for (int k = 0; k < 100 && ! refuse; ++k)
    {
        refuse = ! canal.envoyer (juce::MemoryBlock ("{}", 2), 100);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_TRUE (refuse);
    // Broken for good: a later send fails at once.
    EXPECT_FALSE (canal.envoyer (juce::MemoryBlock ("{}", 2), 100));
}

// A peer that floods distinct messages while the message thread is busy: reading pauses at the
// mailbox's bound, then everything arrives in order; closing while it is full is prompt.
TEST (Canal, BoiteAuxLettresBornee)
{
    const int port = portEssai (15);
    juce::StreamingSocket ecoute;
    ASSERT_TRUE (ecoute.createListener (port, "127.0.0.1"));
    auto canal = std::make_unique<CanalEssai> (true);
    ASSERT_TRUE (canal->connecter ("127.0.0.1", port, 1000));
    std::unique_ptr<juce::StreamingSocket> pair (ecoute.waitForNextConnection());
    ASSERT_NE (pair, nullptr);

    constexpr int nombre = 3000;
    std::thread ecrivain ([&] { ecrireTout (*pair, flot (0, nombre), maintenantMs() + 20000); });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (canal->attenteMaximale(), Canal::attenteMax);
    EXPECT_TRUE (canal->recus.empty());

    EXPECT_TRUE (attendreQue ([&] { return canal->recus.size() == (size_t) nombre; }, 20000));
    ecrivain.join();
    std::vector<int> attendus (nombre);
    std::iota (attendus.begin(), attendus.end(), 0);
    EXPECT_EQ (canal->recus, attendus);
    EXPECT_EQ (canal->attenteMaximale(), Canal::attenteMax);

    std::thread encore ([&] { ecrireTout (*pair, flot (nombre, nombre), maintenantMs() + 5000); });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_LT (dureeMs ([&] { canal.reset(); }), 1000.0);
    encore.join();
    pomper (50); // the call still queued finds the channel gone
}
