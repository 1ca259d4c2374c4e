/*
 * Runs listening passes on request and reports on them. A message is stored with its number, then
 * the listener is clicked into a new pass, at once or after a running analysis has ended. The
 * measurement's reply is kept for polling, while the result handed back to the listener carries no
 * settings. The mutex guards the request, the reply and the counters shared between the caller and
 * the analysis, and a generation counter separates a current reply from one whose request has been
 * replaced.
 */
#include "auto/EcouteChef.h"

#include <cmath>
#include <limits>
#include <optional>

namespace belvoro::autoreglage
{
EcouteChef::~EcouteChef()
{
    stopTimer();
}

namespace
{
// The request number: absent reads as 0 (no status); a whole JSON number within 32 bits, else
// nothing (a cast of 1e10 or 2.5 to an integer would be undefined or silently another number).
std::optional<int32_t> numeroDemande (const juce::var& n)
{
    if (n.isVoid() || n.isUndefined())
        return 0;
    if (! (n.isInt() || n.isInt64() || n.isDouble()))
        return std::nullopt;
    const double d = n;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // 3.0 passes and becomes 3.
    if (! (d >= (double) std::numeric_limits<int32_t>::min() && d <= (double) std::numeric_limits<int32_t>::max())
        || d != std::floor (d))
        return std::nullopt;
    return (int32_t) d;
}
} // namespace

// Returns false, with nothing changed, for another message type or an unusable number.
bool EcouteChef::recevoir (const juce::var& message, juce::AudioProcessorValueTreeState& etat)
{
    if (message["type"].toString() != "ecoute-chef")
        return false;
    const auto n = numeroDemande (message["n"]);
    if (! n)
        return false;

    {
        std::lock_guard<std::mutex> l (verrou);
        // These fields change under one lock, so a status poll cannot pair the new number with the
        // old reply. The generation rises even when a sender reuses a number, which the number
        // alone would not reveal.
        demande = message;
        numero = *n;
        reponse = juce::var();
        numeroRepondu = 0;
        debut = horlogeMs();
        ++generation;
    }
    // The pointer is kept for a delayed start from the timer, so the parameter state has to
    // outlive this object's use of it. The launch comes after the unlock because it takes the same
    // mutex.
    parametres = &etat;
    lancer();
    return true;
}

void EcouteChef::lancer()
{
    if (parametres == nullptr)
        return;

    // The analysis may end meanwhile on its worker: one reading decides.
    const auto etatAuditeur = auditeur.etat();
    // During an analysis the listened generation stays put. If request 6 arrives while 5 is being
    // analysed, this stays at 5, the generations differ, and the reply to 5 is dropped.
    if (etatAuditeur != Auto::Calcul)
    {
        std::lock_guard<std::mutex> l (verrou);
        generationEcoutee = generation;
    }

    switch (etatAuditeur)
    {
        case Auto::Calcul:
            // The running analysis cannot be stopped; the new pass starts once it ends.
            enAttente = true;
            startTimer (100);
            return;

        case Auto::Ecoute:
        case Auto::Applique:
            // Stop the recording (or leave the finished pass; nothing was applied, so nothing
            // moves back), then start again.
            auditeur.cliquer (*parametres);
            // The first click brought the listener back to rest, so this one begins the recording.
            auditeur.cliquer (*parametres);
            return;

        case Auto::Repos:
        case Auto::Echec:
            auditeur.cliquer (*parametres);
            return;
    }
}

void EcouteChef::timerCallback()
{
    if (! enAttente)
    {
        stopTimer();
        return;
    }
    if (auditeur.etat() != Auto::Calcul)
    {
        // Cleared before the launch, which may set it again and restart the timer.
        enAttente = false;
        stopTimer();
        lancer();
    }
}

bool EcouteChef::estActive() const
{
    double d;
    {
        std::lock_guard<std::mutex> l (verrou);
        // The lock covers just the copy, and the clock is called outside it. A start of zero means
        // that no request has come in.
        d = debut;
    }
    return d > 0.0 && horlogeMs() - d < dureeActiveMs;
}

juce::var EcouteChef::etat() const
{
    juce::var copie;
    int32_t n, repondu;
    double d;
    {
        std::lock_guard<std::mutex> l (verrou);
        copie = reponse;
        n = numero;
        repondu = numeroRepondu;
        d = debut;
    }
    // An empty value tells the caller that there is no numbered request to report on.
    if (n == 0 || ! (d > 0.0))
        return {};

    auto* o = new juce::DynamicObject();
    juce::var statut (o);
    o->setProperty ("n", n);

    const auto s = auditeur.etat();
    const bool attente = enAttente;

    // A stored reply counts as soon as its number matches, even if the listener has not yet left
    // its calculating state. While a new pass waits, the old one's state is ignored.
    if (! attente && repondu == n && copie.isObject())
    {
        o->setProperty ("fini", true);
        if (auto* r = copie.getDynamicObject(); r != nullptr && r->hasProperty ("erreur"))
            o->setProperty ("erreur", r->getProperty ("erreur"));
        else
            o->setProperty ("resultat", copie);
    }
    else if (! attente && s == Auto::Echec)
    {
        o->setProperty ("fini", true);
        o->setProperty ("erreur", auditeur.statut()
                                      .fromFirstOccurrenceOf ("Auto : ", false, false)
                                      .upToFirstOccurrenceOf (".", false, false));
    }
    else
    {
        // Progress is the filled share of the capture: 144000 of 288000 samples gives 0.5. The
        // test avoids dividing by a zero capacity, and a waiting pass is shown as calculating.
        const int32_t capacite = auditeur.capacite();
        o->setProperty ("fini", false);
        o->setProperty ("phase", s == Auto::Calcul || attente ? "calcul" : "ecoute");
        o->setProperty ("progression", capacite < 1 ? 0.0 : (double) ((float) auditeur.position() / (float) capacite));
    }
    return statut;
}

Resultat EcouteChef::analyser (const juce::AudioBuffer<float>& tampon, double sampleRate)
{
    juce::var requete;
    int32_t n;
    uint64_t g;
    {
        std::lock_guard<std::mutex> l (verrou);
        // The request and its generation are copied together, then the lock is released so that
        // polls and new requests need not wait for the measurement.
        requete = demande;
        n = numero;
        g = generationEcoutee;
    }

    juce::var reponseCalculee;
    if (mesurer)
    {
        try
        {
            reponseCalculee = mesurer (tampon, sampleRate, requete);
        }
        catch (...)
        {
            reponseCalculee = juce::var();
        }
    }

    // The settings list stays empty, so the listener finishes its pass without moving a parameter.
    // A reply that is not an object, including one lost to an exception, becomes an error.
    Resultat r;
    r.message = juce::String (juce::CharPointer_UTF8 ("Mesuré pour le mix auto d'Odalvine."));
    if (auto* o = reponseCalculee.getDynamicObject())
        r.erreur = o->hasProperty ("erreur") ? o->getProperty ("erreur").toString() : juce::String();
    else
        r.erreur = juce::String (juce::CharPointer_UTF8 ("la mesure a échoué"));

    {
        std::lock_guard<std::mutex> l (verrou);
        // A request that arrived during the measurement has raised the generation, so this reply
        // is discarded instead of answering the wrong request. The result is still returned, which
        // lets the listener end its pass and the waiting one begin.
        if (generation == g)
        {
            reponse = reponseCalculee;
            numeroRepondu = n;
        }
    }
    return r;
}
} // namespace belvoro::autoreglage
