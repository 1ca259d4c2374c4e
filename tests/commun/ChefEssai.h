#pragma once

// A leader for the link tests, written on the raw socket so that tests can also send it
// broken frames. It accepts members one after the other, greets each with "bienvenue" and
// keeps every message it reads. Waits pump the message thread, where the member's callbacks
// run.

#include "Aides.h"
#include "PortsEssai.h"
#include "network/Canal.h"
#include "network/Messages.h"
#include "network/Trames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

// First port of a test: each test gets its own six, so parallel runs do not meet. The module
// reads the variable once per process; a process running several tests keeps the first one's
// ports, which is still safe because its tests run one after the other.
inline int portEssai (int numero)
{
    setenv ("BELVORO_PORT_ESSAI", juce::String (basePortsEssai() + 10 * numero).toRawUTF8(), 1);
    return belvoro::reseau::portDeBase();
}

inline double maintenantMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

template<typename Fonction>
double dureeMs (Fonction&& f)
{
    const double t0 = maintenantMs();
    f();
    return maintenantMs() - t0;
}

// Pumps the message thread until `condition` holds or `ms` pass.
template<typename Condition>
bool attendreQue (Condition condition, int ms)
{
    const auto fin = maintenantMs() + ms;
    while (! condition())
    {
        if (maintenantMs() > fin)
            return false;
        pomper (5);
    }
    return true;
}

// Writes all the bytes, waiting while the peer's buffer is full, until the clock passes `finMs`;
// false if it gave up or the socket failed. Never raises SIGPIPE.
inline bool ecrireTout (juce::StreamingSocket& prise, const juce::MemoryBlock& octets, double finMs)
{
    auto* p = static_cast<const char*> (octets.getData());
    size_t reste = octets.getSize();
    while (reste > 0)
    {
        const int n = belvoro::reseau::ecrireSansSignal (prise, p, (int) std::min (reste, (size_t) 1 << 16));
        if (n > 0)
        {
            p += n;
            reste -= (size_t) n;
            continue;
        }
        if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || maintenantMs() > finMs)
            return false;
        // Not `waitUntilReady`: it fails at once while another thread waits to read the socket.
        juce::Thread::sleep (1);
    }
    return true;
}

class ChefEssai : public juce::Thread
{
public:
    explicit ChefEssai (int port, bool lire = true) : juce::Thread ("Chef essai"), lecture (lire)
    {
        ouvert = ecoute.createListener (port, "127.0.0.1");
        if (ouvert)
            startThread();
    }

    ~ChefEssai() override
    {
        stopThread (4000);
        ecoute.close();
    }

    bool ouvert = false;

    // Every member's connection is served on this one thread, polling in turn.
    void run() override
    {
        std::vector<char> tampon (65536);
        while (! threadShouldExit())
        {
            if (ecoute.waitUntilReady (true, 5) == 1)
            {
                auto membre = std::make_shared<Membre>();
                membre->prise.reset (ecoute.waitForNextConnection());
                if (membre->prise != nullptr)
                {
                    membre->lecteur.livrer = [this] (juce::MemoryBlock&& charge) {
                        std::lock_guard<std::mutex> l (verrou);
                        messages.push_back (belvoro::reseau::depuisCharge (charge, belvoro::reseau::limitesChef));
                    };
                    std::lock_guard<std::mutex> l (verrou);
                    membres.push_back (std::move (membre));
                    ++connexions;
                    ecrire (*membres.back()->prise, belvoro::reseau::message ("bienvenue"));
                }
            }

            std::lock_guard<std::mutex> l (verrou);
            if (aRaccrocher.exchange (false))
                membres.clear();
            if (! lecture)
                continue;
            for (auto it = membres.begin(); it != membres.end();)
            {
                auto& m = **it;
                const int pret = m.prise->waitUntilReady (true, 0);
                const int n = pret == 0 ? 0 : (pret < 0 ? -1 : m.prise->read (tampon.data(), (int) tampon.size(), false));
                if (n < 0 || (pret == 1 && n == 0))
                {
                    it = membres.erase (it);
                    continue;
                }
                if (n > 0)
                {
                    // The delivery callback takes the lock itself.
                    verrou.unlock();
                    m.lecteur.pousser (tampon.data(), (size_t) n);
                    verrou.lock();
                }
                ++it;
            }
        }
    }

    // Frames a message the way the member expects it, to every connected member.
    void envoyer (const juce::var& m)
    {
        const auto charge = belvoro::reseau::versCharge (m);
        envoyerOctets (belvoro::reseau::trame (charge.getData(), charge.getSize()));
    }

    // Writes all the bytes to every connected member, waiting while a member's buffer is full
    // (without the lock, so this leader goes on reading) for up to `ms`; false if it gave up.
    bool envoyerOctets (const juce::MemoryBlock& octets, int ms = 10000)
    {
        std::vector<std::shared_ptr<Membre>> destinataires;
        {
            std::lock_guard<std::mutex> l (verrou);
            destinataires = membres;
        }
        const double fin = maintenantMs() + ms;
        bool tout = true;
        for (auto& m : destinataires)
            tout = ecrireTout (*m->prise, octets, fin) && tout;
        return tout;
    }

    // Closes every member's connection; new ones are accepted again.
    void raccrocher() { aRaccrocher = true; }

    int nombreConnexions()
    {
        std::lock_guard<std::mutex> l (verrou);
        return connexions;
    }

    std::vector<juce::var> recus()
    {
        std::lock_guard<std::mutex> l (verrou);
        return messages;
    }

    std::vector<juce::var> recus (const juce::String& type)
    {
        std::vector<juce::var> choisis;
        for (auto& m : recus())
            if (m["type"].toString() == type)
                choisis.push_back (m);
        return choisis;
    }

    // The first message of that type received from index `depuis` on.
    juce::var attendre (const juce::String& type, int ms, size_t depuis = 0)
    {
        juce::var trouve;
        attendreQue (
            [&] {
                const auto tous = recus();
                for (size_t i = depuis; i < tous.size(); ++i)
                    if (tous[i]["type"].toString() == type)
                    {
                        trouve = tous[i];
                        return true;
                    }
                return false;
            },
            ms);
        return trouve;
    }

    size_t nombreRecus()
    {
        std::lock_guard<std::mutex> l (verrou);
        return messages.size();
    }

private:
    struct Membre
    {
        std::unique_ptr<juce::StreamingSocket> prise;
        belvoro::reseau::LecteurTrames lecteur;
    };

    static void ecrire (juce::StreamingSocket& prise, const juce::var& m)
    {
        const auto charge = belvoro::reseau::versCharge (m);
        const auto t = belvoro::reseau::trame (charge.getData(), charge.getSize());
        belvoro::reseau::ecrireSansSignal (prise, t.getData(), (int) t.getSize());
    }

    const bool lecture;
    juce::StreamingSocket ecoute;
    std::mutex verrou;
    // Shared with a send in progress, which may outlive the connection's place here.
    std::vector<std::shared_ptr<Membre>> membres;
    std::atomic<bool> aRaccrocher { false };
    int connexions = 0;
    std::vector<juce::var> messages;
};

// A plug-in already greeted by a test leader on the test's own ports.
struct PluginRelie
{
    explicit PluginRelie (int numero) : chef (portEssai (numero))
    {
        EXPECT_TRUE (chef.attendre ("bonjour", 2000).isObject());
    }

    ChefEssai chef;
    ZovozizoDidurevod p;
};

inline void preparerMono (ZovozizoDidurevod& p, double fs, int bloc)
{
    juce::AudioProcessor::BusesLayout d;
    d.inputBuses.add (juce::AudioChannelSet::mono());
    d.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (p.setBusesLayout (d));
    p.prepareToPlay (fs, bloc);
}

// Payloads a hostile leader may send: arrays nested `profondeur` deep, and an object with `n`
// distinct keys.
inline juce::String imbrique (int profondeur, const char* dedans = "")
{
    return juce::String::repeatedString ("[", profondeur) + dedans + juce::String::repeatedString ("]", profondeur);
}

inline juce::String objetDeCles (int n)
{
    juce::MemoryOutputStream t;
    t << "{";
    for (int i = 0; i < n; ++i)
        t << (i > 0 ? "," : "") << "\"" << juce::String::toHexString (i) << "\":0";
    t << "}";
    return t.toString();
}

inline juce::MemoryBlock trameDeTexte (const juce::String& texte)
{
    return belvoro::reseau::trame (texte.toRawUTF8(), texte.getNumBytesAsUTF8());
}

// The keys of a message object, in their order.
inline juce::StringArray cles (const juce::var& v)
{
    juce::StringArray c;
    if (auto* o = v.getDynamicObject())
        for (auto& p : o->getProperties())
            c.add (p.name.toString());
    return c;
}
