/*
 * Holds the factory presets in one constant table, finds them by name and plays them out parameter
 * by parameter. appliquer changes nothing itself: it walks the slots of Parametres.h and leaves
 * the writing to its callback.
 */
#include "plugin/Prereglages.h"

#include "plugin/Parametres.h"

namespace prereglages
{
const std::vector<Prereglage>& liste()
{
    // Built on the first call and kept until the program ends, so pointers from trouver stay
    // valid. A key that matches no parameter identifier would be ignored silently.
    static const std::vector<Prereglage> table {
        { "Naturel transparent", "naturel-transparent", { { "vitesse", 80.0f }, { "humanize", 40.0f }, { "vibrato", 30.0f } } },
        { "Pop serré", "pop-serre", { { "vitesse", 15.0f }, { "humanize", 10.0f } } },
        { "Robot", "robot", { { "vitesse", 0.0f }, { "vibrato", -100.0f } } },
        { "Voix grave douce", "voix-grave-douce", { { "vitesse", 50.0f }, { "humanize", 30.0f }, { "vibrato", 20.0f }, { "formant", -1.0f } } },
        { "Doublure à l'octave", "doublure-octave", { { "vitesse", 30.0f }, { "transpose", -12.0f }, { "mix", 50.0f } } },
        { "Petit personnage", "petit-personnage", { { "vitesse", 10.0f }, { "transpose", 5.0f }, { "formant", 4.5f } } },
        { "Géant", "geant", { { "vitesse", 20.0f }, { "transpose", -5.0f }, { "formant", -4.0f }, { "sortie", 2.0f } } },
    };
    return table;
}

const Prereglage* trouver (const juce::String& nom)
{
    // Display names hold accents and must be read as UTF-8. Case counts: "Robot" and "robot"
    // match, "ROBOT" does not.
    for (const auto& p : liste())
        if (nom == juce::String (juce::CharPointer_UTF8 (p.nom)) || nom == p.fichier)
            return &p;
    return nullptr;
}

juce::String noms()
{
    juce::StringArray n;
    for (const auto& p : liste())
        n.add (juce::String (juce::CharPointer_UTF8 (p.nom)));
    return n.joinIntoString ("\n");
}

void appliquer (const Prereglage& p, const std::function<void (const juce::String& id, std::optional<float> brut)>& regler)
{
    for (int i = 0; i < parametres::nombre; ++i)
    {
        const auto id = parametres::identifiant (i);
        // Empty is not the same as zero: "Robot" sends 0 for vitesse, whose default is 20, and
        // empty for each parameter it does not name.
        std::optional<float> brut;
        for (const auto& [cle, valeur] : p.valeurs)
            if (id == cle)
                brut = valeur;
        regler (id, brut);
    }
}
} // namespace prereglages
