/*
 * Drains the processor's sums at intervals on its own thread and, while linked, reports them if
 * sound is recent; an active listening's status joins that report or goes alone.
 */
#include "network/FilMesures.h"

#include "network/Messages.h"

void ZovozizoDidurevod::FilMesures::run()
{
    while (! threadShouldExit())
    {
        wait (300);
        if (threadShouldExit())
            return;
        passe();
    }
}

void ZovozizoDidurevod::FilMesures::passe()
{
    auto& p = *processeur;

    // Emptied before the link test, so that sums from unlinked time don't pile up into the first
    // report after linking.
    belvoro::reseau::Sommes s;
    s.crete = p.creteMax.exchange (0.0f);
    s.hauteurs = p.sommeHauteurs.exchange (0.0);
    s.ecarts = p.sommeEcarts.exchange (0.0);
    s.corrections = p.sommeCorrections.exchange (0.0);
    s.echantillons = p.nbEchantillons.exchange (0);
    s.voises = p.nbVoises.exchange (0);

    if (! p.membre.relie)
        return;

    const double maintenant = p.horlogeMs();
    const bool ecoute = p.ecouteChef.estActive();
    // Sound 1000 ms old or more sends no measures, even if samples were counted.
    if (maintenant - p.dernierSonMs.load() < 1000.0 && s.echantillons > 0)
    {
        auto m = belvoro::reseau::messageMesures (s);
        if (ecoute)
            m.getDynamicObject()->setProperty ("ecouteChef", p.ecouteChef.etat());
        p.membre.envoyer (m);
    }
    else if (ecoute)
        p.membre.envoyer (belvoro::reseau::message ("ecoute-chef", { { "ecouteChef", p.ecouteChef.etat() } }));
}
