#include "Membre.h"

#include "Messages.h"

#include <cstdlib>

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
} // namespace

Membre::Membre (const juce::String& p, const juce::String& r, const juce::String& v)
    : juce::Thread ("Reseau Belvoro"), plugin (p), role (r), version (v), id (nouvelId())
{
}

Membre::~Membre()
{
    signalThreadShouldExit();
    notify();
    stopThread (3000);
    std::lock_guard<std::mutex> l (verrou);
    connexion.reset();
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
        std::lock_guard<std::mutex> l (verrou);
        if (nom == piste)
            return;
        piste = nom;
    }
    envoyer (message ("piste", { { "piste", nom } }));
}

juce::var Membre::bonjour()
{
    juce::String nom;
    {
        std::lock_guard<std::mutex> l (verrou);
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

void Membre::recevoir (const juce::var& m)
{
    const auto type = m["type"].toString();
    if (type == "regler")
    {
        const auto parametre = m["parametre"].toString();
        auto* o = m.getDynamicObject();
        if (o != nullptr && o->hasProperty ("brut"))
        {
            if (reglerBrut)
                reglerBrut (parametre, (float) (double) m["brut"]);
        }
        else if (reglerValeur)
            reglerValeur (parametre, (float) (double) m["valeur"]);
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
    const int base = portDeBase();
    for (int port = base; port <= base + 5 && ! threadShouldExit(); ++port)
    {
        auto essai = std::make_unique<Connexion> (*this);
        if (essai->connecter ("127.0.0.1", port, 250))
        {
            std::lock_guard<std::mutex> l (verrou);
            connexion = std::move (essai);
            relie = true;
            derniersParametres.clear();
            break;
        }
    }

    if (relie)
    {
        auto salut = bonjour();
        derniersParametres = texteJson (salut["parametres"]);
        std::lock_guard<std::mutex> l (verrou);
        // The name may have changed since the hello was built; the leader gets the current one.
        salut.getDynamicObject()->setProperty ("piste", piste);
        ecrire (salut);
    }
    else
    {
        std::lock_guard<std::mutex> l (verrou);
        connexion.reset();
    }
}

void Membre::Connexion::messageReceived (const juce::MemoryBlock& charge)
{
    membre.recevoir (depuisCharge (charge));
}
} // namespace belvoro::reseau
