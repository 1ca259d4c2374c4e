/*
 * Builds the JSON values sent over the session link and converts them to and from frame payloads.
 * Parameter descriptions and measurement reports are both assembled through objet, the second by
 * way of message. versCharge serialises a value for sending, while depuisCharge screens received
 * bytes with chargeAcceptable before parsing them. No state is kept between calls.
 */
#include "network/Messages.h"

#include "engine/Hauteur.h"

#include <cmath>

namespace belvoro::reseau
{
juce::var objet (std::initializer_list<Cle> cles)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [cle, valeur] : cles)
        o->setProperty (cle, valeur);
    return juce::var (o);
}

juce::var message (const char* type, std::initializer_list<Cle> cles)
{
    // "type" goes in first to lead the text; a second "type" among the keys would replace its
    // value in place.
    juce::var m = objet ({ { "type", juce::String (type) } });
    for (const auto& [cle, valeur] : cles)
        m.getDynamicObject()->setProperty (cle, valeur);
    return m;
}

juce::String texteJson (const juce::var& valeur)
{
    return juce::JSON::toString (valeur, true, 15);
}

juce::MemoryBlock versCharge (const juce::var& valeur)
{
    const auto texte = texteJson (valeur);
    return { texte.toRawUTF8(), texte.getNumBytesAsUTF8() };
}

juce::var depuisCharge (const juce::MemoryBlock& charge, const LimitesJson& limites)
{
    if (charge.isEmpty() || ! chargeAcceptable (charge.getData(), charge.getSize(), limites))
        return {};
    // The size check above makes the cast to int lossless: both sets of limits in Trames.h stay
    // within 1 MiB.
    return juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (charge.getData()), (int) charge.getSize()));
}

juce::var descriptionParametre (const juce::RangedAudioParameter& p)
{
    // A host can leave NaN in a parameter; the leader gets the default rather than broken JSON.
    const float valeur = std::isfinite (p.getValue()) ? p.getValue() : p.getDefaultValue();
    const auto& plage = p.getNormalisableRange();
    // On a range of -12 to 12 in steps of 1, 0.7 converts to 4.8 and is sent as 5, while "valeur"
    // still carries 0.7.
    const float brut = plage.snapToLegalValue (plage.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, valeur)));

    auto texte = p.getText (valeur, 1024);
    const auto unite = p.getLabel();
    if (unite.isNotEmpty() && ! texte.endsWith (unite))
        texte << " " << unite;

    return objet ({ { "id", p.getParameterID() },
                    { "nom", p.getName (40) },
                    { "valeur", (double) valeur },
                    { "brut", (double) brut },
                    { "texte", texte },
                    { "pas", p.getNumSteps() } });
}

juce::var listeParametres (const juce::AudioProcessor& processeur)
{
    juce::Array<juce::var> liste;
    for (auto* p : processeur.getParameters())
        if (auto* r = dynamic_cast<const juce::RangedAudioParameter*> (p))
            liste.add (descriptionParametre (*r));
    return liste;
}

juce::var messageMesures (const Sommes& s)
{
    const double e = (double) std::max<int64_t> (s.voises, 1);
    const bool chante = s.voises >= 1;

    // The floor keeps silence finite, since log10 (0) is minus infinity. A peak of 0.5 gives about
    // -6 dB.
    float entree = -150.0f;
    if (s.crete > 0.0f)
        entree = std::max (-150.0f, 20.0f * std::log10 (s.crete));

    // The mean is taken over note numbers and converted once. With no voiced sample it is 0, not
    // the frequency of note 0.
    const double hauteur = chante ? hzDepuisMidi (s.hauteurs / e) : 0.0;
    return message ("mesures", { { "entree", (double) entree },
                                 { "chant", (double) s.voises * 100.0 / (double) s.echantillons },
                                 { "hauteur", hauteur },
                                 { "ecart", chante ? s.ecarts / e : 0.0 },
                                 { "correction", chante ? s.corrections / e : 0.0 } });
}
} // namespace belvoro::reseau
