#include "network/Membre.h"

#include "network/Messages.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace belvoro::reseau
{
int portDepuisTexte (const juce::String& texte)
{
    // Leading blanks, a sign and digits, like atoi; anything else reads as 0. The six ports
    // from the base must all exist.
    const long long lu = std::strtoll (texte.toRawUTF8(), nullptr, 10);
    return lu <= 1024 || lu > 65535 - 5 ? 47860 : (int) lu;
}

int portDeBase()
{
    static const int port = portDepuisTexte (juce::SystemStats::getEnvironmentVariable ("BELVORO_PORT_ESSAI", {}));
    return port;
}

namespace
{
juce::String nouvelId()
{
    return juce::Uuid().toDashedString().removeCharacters ("-").toLowerCase();
}

// Far more parameters than any plug-in of the session has: a leader naming more than this many
// within one interval is ignored for the new names rather than held in memory.
constexpr size_t parametresSuivisMax = 256;
} // namespace

// Message thread: applies settings that waited for their parameter's turn.
class Membre::Relance : public juce::Timer
{
public:
    explicit Relance (Membre& m) : membre (m) {}
    ~Relance() override { stopTimer(); }

    void programmer (double dansMs)
    {
        const int ms = std::max (1, (int) std::ceil (dansMs));
        if (! isTimerRunning() || ms < getTimerInterval())
            startTimer (ms);
    }

private:
    void timerCallback() override
    {
        stopTimer();
        const double reste = membre.appliquerEnAttente();
        if (reste >= 0.0)
            programmer (reste);
    }

    Membre& membre;
};

// A "regler" as the member may apply it: "brut" when the key is there, whatever it holds, else
// "valeur". Texts, null, booleans, containers and numbers that are not finite in single
// precision give nothing.
std::optional<Membre::Reglage> Membre::lireReglage (const juce::var& m)
{
    const auto& parametre = m["parametre"];
    if (m["type"].toString() != "regler" || ! parametre.isString())
        return {};
    auto* o = m.getDynamicObject();
    const bool brut = o != nullptr && o->hasProperty ("brut");
    const auto& v = m[brut ? "brut" : "valeur"];
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return {};
    const double d = v;
    if (! std::isfinite (d) || std::abs (d) > FLT_MAX)
        return {};
    return Reglage { parametre.toString(), (float) d, brut };
}

Membre::Membre (const juce::String& p, const juce::String& r, const juce::String& v)
    : juce::Thread ("Reseau Belvoro"), plugin (p), role (r), version (v), id (nouvelId()),
      relance (std::make_unique<Relance> (*this))
{
}

Membre::~Membre()
{
    relance->stopTimer();
    signalThreadShouldExit();
    notify();
    stopThread (3000);
    std::unique_ptr<Connexion> ancienne;
    {
        std::lock_guard<std::mutex> l (verrou);
        ancienne = std::move (connexion);
    }
    // Closing stops a reading thread: never under the lock every sender takes.
    ancienne.reset();
}

void Membre::ecrire (const juce::var& message)
{
    if (connexion != nullptr && ! connexion->envoyer (versCharge (message), delaiEcritureMs))
        relie = false; // the leader stopped reading or went away; the next pass looks again
}

void Membre::envoyer (const juce::var& message)
{
    std::lock_guard<std::mutex> l (verrou);
    if (relie)
        ecrire (message);
}

void Membre::changerPiste (const juce::String& nom)
{
    {
        std::lock_guard<std::mutex> l (verrouPiste);
        if (nom == piste)
            return;
        piste = nom;
        pisteAEnvoyer = true;
    }
    notify();
}

juce::var Membre::bonjour()
{
    juce::String nom;
    {
        std::lock_guard<std::mutex> l (verrouPiste);
        nom = piste;
    }
    return message ("bonjour", { { "id", id },
                                 { "plugin", plugin },
                                 { "role", role },
                                 { "version", version },
                                 { "piste", nom },
                                 { "logiciel", logiciel },
                                 { "parametres", listeParametres ? listeParametres() : juce::var (juce::Array<juce::var>()) } });
}

size_t Membre::attenteMaximale()
{
    std::lock_guard<std::mutex> l (verrou);
    return connexion != nullptr ? connexion->attenteMaximale() : 0;
}

void Membre::regler (const Reglage& r)
{
    if (auto& f = r.brut ? reglerBrut : reglerValeur)
        f (r.parametre, r.valeur);
}

double Membre::appliquerEnAttente()
{
    const double maintenant = horlogeMs();
    double prochain = -1.0;
    for (auto it = cadences.begin(); it != cadences.end();)
    {
        auto& c = it->second;
        const double ecoule = maintenant - c.dernier;
        // A clock that went back counts as a turn come.
        const bool tour = ecoule >= intervalleReglagesMs || ecoule < 0.0;
        if (c.enAttente && tour)
        {
            const auto r = std::move (*c.enAttente);
            c.enAttente.reset();
            c.dernier = maintenant;
            regler (r);
            ++it;
            continue;
        }
        if (c.enAttente)
            prochain = prochain < 0.0 ? intervalleReglagesMs - ecoule
                                      : std::min (prochain, intervalleReglagesMs - ecoule);
        // At rest for a whole interval: its next setting goes through at once anyway.
        if (! c.enAttente && tour)
        {
            it = cadences.erase (it);
            continue;
        }
        ++it;
    }
    return prochain;
}

void Membre::recevoir (const juce::var& m)
{
    const auto type = m["type"].toString();
    if (type == "regler")
    {
        if (auto r = lireReglage (m))
        {
            auto it = cadences.find (r->parametre);
            if (it == cadences.end())
            {
                if (cadences.size() >= parametresSuivisMax)
                    return;
                // Never set before: its turn has come.
                it = cadences.emplace (r->parametre, Cadence { -std::numeric_limits<double>::infinity(), {} }).first;
            }
            // The newest value is the one to apply, now if its turn has come, else when it does.
            it->second.enAttente = std::move (*r);
            if (const double reste = appliquerEnAttente(); reste >= 0.0)
                relance->programmer (reste);
        }
    }
    else if (type == "bienvenue")
    {
    }
    else if (surMessage)
        surMessage (m);
}

void Membre::run()
{
    while (! threadShouldExit())
    {
        if (relie)
        {
            juce::String nom;
            bool renomme = false;
            {
                std::lock_guard<std::mutex> l (verrouPiste);
                renomme = std::exchange (pisteAEnvoyer, false);
                nom = piste;
            }
            if (renomme)
            {
                std::lock_guard<std::mutex> l (verrou);
                if (relie)
                    ecrire (message ("piste", { { "piste", nom } }));
            }
            if (listeParametres)
            {
                const auto liste = listeParametres();
                const auto texte = texteJson (liste);
                if (texte != derniersParametres)
                {
                    derniersParametres = texte;
                    std::lock_guard<std::mutex> l (verrou);
                    if (relie)
                        ecrire (message ("parametres", { { "parametres", liste } }));
                }
            }
            wait (250);
        }
        else
        {
            chercherChef();
            wait (relie ? 250 : 2000);
        }
    }
}

void Membre::chercherChef()
{
    // The lost connection goes first; closing it stops its reading thread, outside the lock.
    std::unique_ptr<Connexion> ancienne;
    {
        std::lock_guard<std::mutex> l (verrou);
        ancienne = std::move (connexion);
    }
    ancienne.reset();

    const int base = portDeBase();
    const int depart = dernierPort >= base && dernierPort < base + 5 ? dernierPort + 1 - base : 0;
    for (int k = 0; k < 6 && ! threadShouldExit(); ++k)
    {
        const int port = base + (depart + k) % 6;
        auto essai = std::make_unique<Connexion> (*this);
        if (essai->connecter ("127.0.0.1", port, 250))
        {
            std::lock_guard<std::mutex> l (verrou);
            connexion = std::move (essai);
            relie = true;
            derniersParametres.clear();
            dernierPort = port;
            break;
        }
    }

    if (relie)
    {
        auto salut = bonjour();
        derniersParametres = texteJson (salut["parametres"]);
        {
            // The name may have changed since the hello was built; the leader gets the current
            // one, and no separate "piste" for it.
            std::lock_guard<std::mutex> l (verrouPiste);
            salut.getDynamicObject()->setProperty ("piste", piste);
            pisteAEnvoyer = false;
        }
        std::lock_guard<std::mutex> l (verrou);
        ecrire (salut);
    }
}

void Membre::Connexion::connexionRompue()
{
    // At once on the reading thread: sends stop now, whatever the message thread is doing.
    membre.relie = false;
}

void Membre::Connexion::connectionLost()
{
    // The link thread looks again at its next tick: a leader that accepts and breaks the link
    // at once costs at most four connections a second.
    membre.relie = false;
}

juce::var Membre::Connexion::lire (const juce::MemoryBlock& charge)
{
    return depuisCharge (charge, limitesMembre);
}

juce::String Membre::Connexion::cleDeRemplacement (const juce::var& message) const
{
    const auto r = lireReglage (message);
    return r ? "regler " + r->parametre : juce::String();
}

void Membre::Connexion::messageReceived (const juce::var& message)
{
    membre.recevoir (message);
}
} // namespace belvoro::reseau
