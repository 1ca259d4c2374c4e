#pragma once

#include "network/Canal.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace belvoro::reseau
{
// The first of the six loopback ports where the leader may listen: `BELVORO_PORT_ESSAI` when
// it reads as a number from 1025 to 65530 (the six must be real ports), else 47860. Read once
// for the whole module.
int portDeBase();
// The rule itself, for a given text of the variable.
int portDepuisTexte (const juce::String& texte);

// The member side of the session link: finds the leader on the loopback ports, keeps one
// connection, greets the leader, keeps it up to date with the parameter list, applies its
// settings and passes its other messages on.
class Membre : public juce::Thread
{
public:
    class Connexion;

    Membre (const juce::String& plugin, const juce::String& role, const juce::String& version);
    ~Membre() override;

    std::function<juce::var()> listeParametres;
    std::function<void (const juce::String&, float)> reglerValeur;
    std::function<void (const juce::String&, float)> reglerBrut;
    std::function<void (const juce::var&)> surMessage;

    juce::String logiciel;
    const juce::String plugin, role, version;
    const bool surFilMessages = true;
    const juce::String id;

    // Longest a send may wait for the leader to take a frame before the link counts as lost.
    int delaiEcritureMs = 1000;
    // Shortest time between two settings of one parameter from the leader: each is a host
    // gesture (automation, undo), so a flood must not reach the host as one. A setting that
    // comes sooner waits, and the last one waiting is applied when the time is up.
    double intervalleReglagesMs = 30.0;
    std::function<double()> horlogeMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Any thread: sends one message if connected, else drops it.
    void envoyer (const juce::var& message);
    // Any thread, without waiting: records the track name; the link thread tells the leader
    // when it changed.
    void changerPiste (const juce::String& nom);
    // Message thread: one message from the leader. A "regler" moves a parameter only when
    // "parametre" is a string and the value a finite number within single precision.
    void recevoir (const juce::var& message);
    juce::var bonjour();
    // The most leader messages that waited at once for the message thread on the current
    // connection.
    size_t attenteMaximale();

    std::atomic<bool> relie { false };

private:
    struct Reglage
    {
        juce::String parametre;
        float valeur;
        bool brut;
    };
    // Per parameter: when its last setting was applied, and the one waiting.
    struct Cadence
    {
        double dernier = 0.0;
        std::optional<Reglage> enAttente;
    };
    class Relance;

    static std::optional<Reglage> lireReglage (const juce::var& message);
    void regler (const Reglage& r);
    // Message thread: applies the settings whose time has come and forgets parameters at rest;
    // returns how long until the next one waiting is due (negative when none waits).
    double appliquerEnAttente();

    void run() override;
    void chercherChef();
    // Writes under `verrou`, which the caller holds; a frame that could not be written whole
    // ends the link.
    void ecrire (const juce::var& message);

    std::unique_ptr<Connexion> connexion;
    std::mutex verrou;
    // The track name has a lock of its own: the host's thread never waits behind a send.
    std::mutex verrouPiste;
    juce::String piste;
    bool pisteAEnvoyer = false; // under verrouPiste
    std::map<juce::String, Cadence> cadences; // message thread
    std::unique_ptr<Relance> relance;
    juce::String derniersParametres;
    // Port of the connection last made; the scan after losing it starts at the next one, so a
    // leader that broke the link is tried last.
    int dernierPort = 0;

    JUCE_DECLARE_NON_COPYABLE (Membre)
};

class Membre::Connexion : public Canal
{
public:
    explicit Connexion (Membre& m) : Canal (m.surFilMessages, (uint32_t) limitesMembre.octets), membre (m) {}
    ~Connexion() override { fermer(); }

private:
    void connectionMade() override {}
    void connexionRompue() override;
    void connectionLost() override;
    // Parsed on the reading thread, within the member's limits.
    juce::var lire (const juce::MemoryBlock& charge) override;
    // A newer setting of a parameter replaces one still waiting: the latest value wins.
    juce::String cleDeRemplacement (const juce::var& message) const override;
    void messageReceived (const juce::var& message) override;

    Membre& membre;
};
} // namespace belvoro::reseau
