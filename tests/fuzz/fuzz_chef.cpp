// The leader's messages as the member dispatches them: any payload text, read as JSON and
// handed to the processor's own member, whose settings go to the real parameter tree. No value
// that is not a finite number in range may reach a parameter (the processor's guard stops the
// run on the spot), the parameters stay in range after every message, and the member never
// hands the host two gestures of one parameter closer than its interval.

#include "Commun.h"
#include "network/Messages.h"

#include <map>

namespace
{
struct Cadence : juce::AudioProcessorListener
{
    explicit Cadence (ZovozizoDidurevod& p) : membre (p.membreReseau()) {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override
    {
        // The relighting timer's gestures are its own; only those the member makes count here.
        if (! dansLeMembre)
            return;
        const double maintenant = membre.horlogeMs();
        const auto precedent = derniers.find (index);
        if (precedent != derniers.end() && maintenant - precedent->second < membre.intervalleReglagesMs - 1e-6)
            fuzz::echec ("two settings of " + p->getParameters()[index]->getName (40) + " within "
                         + juce::String (maintenant - precedent->second) + " ms");
        derniers[index] = maintenant;
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    belvoro::reseau::Membre& membre;
    bool dansLeMembre = false;
    std::map<int, double> derniers;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* donnees, size_t taille)
{
    auto& p = fuzz::processeur();
    static Cadence* cadence = [&p] {
        auto* c = new Cadence (p);
        p.addListener (c);
        return c;
    }();

    const juce::MemoryBlock charge (donnees, taille);
    cadence->dansLeMembre = true;
    p.membreReseau().recevoir (belvoro::reseau::depuisCharge (charge));
    cadence->dansLeMembre = false;
    fuzz::verifierParametres (p, "after the message");

    fuzz::pomperParfois();
    return 0;
}
