// The saved-state reader: any bytes a host hands back as the plug-in's state. The parameters
// must stay finite and within their ranges, and whatever state results must save and restore
// to itself.

#include "Commun.h"

#include <climits>
#include <cstdlib>

namespace
{
// The XML text of a saved state, for the report.
juce::String texte (const juce::MemoryBlock& etat)
{
    if (etat.getSize() <= 8)
        return "(" + juce::String ((int) etat.getSize()) + " bytes)";
    return juce::String::fromUTF8 (static_cast<const char*> (etat.getData()) + 8, (int) etat.getSize() - 8);
}
void regler (ZovozizoDidurevod& p, const juce::String& id, float brut)
{
    auto* parametre = p.etatParametres().getParameter (id);
    parametre->beginChangeGesture();
    parametre->setValueNotifyingHost (parametre->convertTo0to1 (brut));
    parametre->endChangeGesture();
}

juce::MemoryBlock sauver (ZovozizoDidurevod& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

// A state block around any text, as the plug-in frames its XML.
juce::MemoryBlock bloc (const juce::String& xml, int longueur)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream flux (b, false);
    flux.writeInt (0x21324356);
    flux.writeInt (longueur);
    flux << xml;
    flux.writeByte (0);
    return b;
}

// The seed corpus: states the plug-in saves after a host's settings, and a few broken ones.
void ecrireSemences (const juce::File& dossier)
{
    auto& p = fuzz::processeur();
    dossier.createDirectory();
    auto ecrire = [&] (const char* nom, const juce::MemoryBlock& b) { dossier.getChildFile (nom).replaceWithData (b.getData(), b.getSize()); };

    ecrire ("defaut", sauver (p));

    regler (p, "tonique", 9);
    regler (p, "gamme", 2);
    regler (p, "vitesse", 20);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200); // the notes follow the key
    const auto laMineur = sauver (p);
    ecrire ("la-mineur", laMineur);

    // Every parameter at one end of its range, alternately.
    for (int i = 0; i < parametres::nombre; ++i)
    {
        const auto id = parametres::identifiant (i);
        const auto& plage = p.etatParametres().getParameter (id)->getNormalisableRange();
        regler (p, id, i % 2 == 0 ? plage.end : plage.start);
    }
    ecrire ("bornes", sauver (p));

    juce::MemoryBlock tronque (laMineur.getData(), laMineur.getSize() / 2);
    ecrire ("tronque", tronque);
    const auto xml = texte (laMineur);
    ecrire ("longueur-au-dela", bloc (xml, (int) xml.getNumBytesAsUTF8() + 1000));
    ecrire ("valeurs-hostiles",
            bloc ("<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"vitesse\" value=\"1e39\"/><PARAM id=\"mix\" value=\"-inf\"/>"
                  "<PARAM id=\"sortie\" value=\"abc\"/><PARAM id=\"formant\" value=\"\"/><PARAM id=\"vitesse\" value=\"7\"/>"
                  "<PARAM id=\"n3\"><PARAM id=\"n4\" value=\"0\"/></PARAM><PARAM value=\"2\" id=\"tonique\" autre=\"x\"/></LIRAO>",
                  0x7fffffff));
}
} // namespace

// LIRAO_FUZZ_SEMENCES=DIR writes the seed corpus into DIR and exits instead of fuzzing.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (const char* dossier = std::getenv ("LIRAO_FUZZ_SEMENCES"))
    {
        ecrireSemences (juce::File::getCurrentWorkingDirectory().getChildFile (dossier));
        std::exit (0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* donnees, size_t taille)
{
    if (taille > INT_MAX)
        return -1;
    auto& p = fuzz::processeur();

    p.setStateInformation (donnees, (int) taille);
    const auto lues = fuzz::verifierParametres (p, "after the state was read");

    juce::MemoryBlock sauve, resauve;
    p.getStateInformation (sauve);
    p.setStateInformation (sauve.getData(), (int) sauve.getSize());
    const auto relues = fuzz::verifierParametres (p, "after the saved state was read back");
    for (int i = 0; i < parametres::nombre; ++i)
        if (relues[(size_t) i] != lues[(size_t) i])
            fuzz::echec ("reading back the saved state changed " + parametres::identifiant (i) + " from "
                         + juce::String (lues[(size_t) i]) + " to " + juce::String (relues[(size_t) i]));
    p.getStateInformation (resauve);
    if (resauve != sauve)
        fuzz::echec ("the saved state does not save again byte for byte:\n" + texte (sauve) + "\n" + texte (resauve));

    fuzz::pomperParfois();
    return 0;
}
