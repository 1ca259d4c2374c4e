#include "Commun.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzz
{
void echec (const juce::String& raison)
{
    std::fprintf (stderr, "\n*** %s\n", raison.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}

namespace
{
bool normaliseValide (float v)
{
    return std::isfinite (v) && v >= 0.0f && v <= 1.0f;
}

// Sees every value handed to a parameter, the framework's own restores included.
struct Gardien : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float valeur) override
    {
        if (! normaliseValide (valeur))
            echec ("parameter " + p->getParameters()[index]->getName (40) + " was handed " + juce::String (valeur));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

ZovozizoDidurevod& processeur()
{
    // Never destroyed, and kept reachable for the leak checker: the fuzzer leaves through
    // exit(), with the processor's threads running.
    struct Monde
    {
        juce::ScopedJuceInitialiser_GUI juce;
        Gardien gardien;
        ZovozizoDidurevod processeur;
    };
    static Monde* monde = [] {
        // Below the ephemeral range, so that a connection attempt can never meet itself.
        setenv ("BELVORO_PORT_ESSAI", "29860", 1);
        auto* m = new Monde();
        m->processeur.addListener (&m->gardien);
        return m;
    }();
    return monde->processeur;
}

std::vector<float> verifierParametres (ZovozizoDidurevod& p, const char* apres)
{
    std::vector<float> valeurs;
    for (int i = 0; i < parametres::nombre; ++i)
    {
        const auto id = parametres::identifiant (i);
        const float brut = p.etatParametres().getRawParameterValue (id)->load();
        const auto& plage = p.etatParametres().getParameter (id)->getNormalisableRange();
        if (! (std::isfinite (brut) && brut >= plage.start && brut <= plage.end))
            echec (juce::String (apres) + ": " + id + " holds " + juce::String (brut) + ", outside ["
                   + juce::String (plage.start) + ", " + juce::String (plage.end) + "]");
        valeurs.push_back (brut);
    }
    return valeurs;
}

void pomperParfois()
{
    static int n = 0;
    if (++n % 256 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}
} // namespace fuzz
