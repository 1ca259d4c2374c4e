/*
 * Declares the plug-in's parameters, names them by slot and writes new values to them.
 * creerDisposition adds them in the order identifiant follows, which is what lets a slot number
 * stand for a host position. Both setters look the parameter up in the tree, bring the value to
 * 0..1 and go through reglerParGeste. The text functions reach the float parameters as plain
 * function pointers by way of flottant.
 */
#include "plugin/Parametres.h"

#include <cmath>

namespace parametres
{
namespace
{
// Indexed directly by slot, so the order must match the first ten entries of Emplacement.
const char* const identifiantsReglages[10] = { id::tonique, id::gamme, id::vitesse, id::humanize, id::vibrato,
                                               id::formant, id::preserver, id::transpose, id::mix, id::sortie };

// A host can leave NaN in a parameter: its text is then the default's, the value the audio
// uses in its place.
juce::AudioParameterFloatAttributes attributs (const juce::String& unite, juce::String (*texte) (float), float defaut)
{
    // The lambda outlives this call, hence the captures by value. It ignores the length the host
    // asks for, so texts are not shortened.
    return juce::AudioParameterFloatAttributes()
        .withLabel (unite)
        .withStringFromValueFunction ([texte, defaut] (float v, int) { return texte (std::isfinite (v) ? v : defaut); });
}

std::unique_ptr<juce::AudioParameterFloat> flottant (const char* id, const char* nom,
                                                     juce::NormalisableRange<float> plage, float defaut,
                                                     const char* unite, juce::String (*texte) (float))
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, nom, plage, defaut,
                                                        attributs (unite, texte, defaut));
}
} // namespace

juce::String identifiant (int emplacement)
{
    // Expects a slot from 0 to 22, without checking. Slot 13 is neither in the table nor the
    // tuning, so it becomes 13 - 10 = 3, "n3".
    if (emplacement < premiereNote)
        return identifiantsReglages[emplacement];
    if (emplacement == diapason)
        return id::diapason;
    return identifiantNote (emplacement - premiereNote);
}

juce::String identifiantNote (int classe)
{
    return "n" + juce::String (classe);
}

void reglerParGeste (juce::AudioProcessorParameter& p, float normalise)
{
    // The value is passed on as it comes: it must already be finite and within 0..1, as the two
    // setters below ensure.
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalise);
    p.endChangeGesture();
}

void reglerNormalise (juce::AudioProcessorValueTreeState& etat, const juce::String& id, float normalise)
{
    // NaN needs its own test because every comparison with it is false, so jlimit would let it
    // through.
    if (auto* p = etat.getParameter (id); p != nullptr && std::isfinite (normalise))
        reglerParGeste (*p, juce::jlimit (0.0f, 1.0f, normalise));
}

void reglerBrut (juce::AudioProcessorValueTreeState& etat, const juce::String& id, float brut)
{
    auto* p = etat.getParameter (id);
    if (p == nullptr || ! std::isfinite (brut))
        return;
    const auto& plage = p->getNormalisableRange();
    // Clamping comes first so that the snap and the conversion work inside the range. For Formant,
    // 4.56 snaps to 4.6 and becomes 16.6 / 24, about 0.69; 30 ends at 12, which is 1.0.
    reglerParGeste (*p, plage.convertTo0to1 (plage.snapToLegalValue (juce::jlimit (plage.start, plage.end, brut))));
}

int masqueGamme (int tonique, int gamme)
{
    // Stopping at 9 keeps the two spare zero rows out of reach; they would allow no note at all.
    const int g = juce::jlimit (0, 9, gamme);
    // C++ keeps the sign of a remainder, so 12 is added before the second one: a key of -1 becomes
    // 11.
    const int t = ((tonique % 12) + 12) % 12;
    const int m = masquesGammes[(size_t) g];
    // Rotates the mask within 12 bits, so intervals passing the octave come back at the bottom. D
    // major: 0xAB5 moved up by 2 gives 0x2AD4, its top bits return as 0x2, and the result is
    // 0xAD6.
    return ((m << t) | (m >> (12 - t))) & 0xFFF;
}

juce::String texteEntier (float valeur)
{
    return juce::String (std::lround (valeur));
}

juce::String texteEntierSigne (float valeur)
{
    // The sign is chosen after rounding, so 0.4 reads "0" and not "+0".
    const long n = std::lround (valeur);
    return n > 0 ? "+" + juce::String (n) : juce::String (n);
}

juce::String texteDecimalSigne (float valeur)
{
    auto texte = juce::String (valeur, 1);
    // A tiny negative residue of the 0.1 grid must not read "-0.0".
    if (texte == "-0.0")
        texte = "0.0";
    // 0.04 lies between zero and the first step of 0.1, so a tiny positive residue gets no plus
    // sign.
    return valeur > 0.04f ? "+" + texte : texte;
}

juce::String texteDecimal (float valeur)
{
    return juce::String (valeur, 1);
}

juce::AudioProcessorValueTreeState::ParameterLayout creerDisposition()
{
    // Normalised 0.5 lands on 60 ms, i.e. 0.15 of the travel.
    const float inclinaison = std::log (0.5f) / std::log (0.15f);

    // The order of the calls below is the host order and must agree with Emplacement.
    juce::AudioProcessorValueTreeState::ParameterLayout disposition;

    // The index of a choice is what masqueGamme receives, so the scale names must stay aligned
    // with the rows of masquesGammes.
    juce::StringArray notes, gammes;
    for (auto* n : nomsNotes)
        notes.add (n);
    for (auto* g : nomsGammes)
        gammes.add (g);

    disposition.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id::tonique, 1 }, "Key", notes, 0));
    disposition.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id::gamme, 1 }, "Scale", gammes, 0));
    disposition.add (flottant (id::vitesse, "Retune Speed", { 0.0f, 400.0f, 1.0f, inclinaison }, 20.0f, "ms", texteEntier));
    disposition.add (flottant (id::humanize, "Humanize", { 0.0f, 100.0f, 1.0f }, 0.0f, "%", texteEntier));
    disposition.add (flottant (id::vibrato, "Vibrato", { -100.0f, 100.0f, 1.0f }, 0.0f, "%", texteEntierSigne));
    disposition.add (flottant (id::formant, "Formant", { -12.0f, 12.0f, 0.1f }, 0.0f, "st", texteDecimalSigne));
    disposition.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id::preserver, 1 }, "Preserve Formants", true));
    disposition.add (flottant (id::transpose, "Transpose", { -12.0f, 12.0f, 1.0f }, 0.0f, "st", texteEntierSigne));
    disposition.add (flottant (id::mix, "Mix", { 0.0f, 100.0f, 1.0f }, 100.0f, "%", texteEntier));
    disposition.add (flottant (id::sortie, "Output", { -12.0f, 12.0f, 0.1f }, 0.0f, "dB", texteDecimalSigne));

    // All toggles start on, which agrees with the default key and scale: C Chromatic gives 0xFFF.
    for (int i = 0; i < 12; ++i)
        disposition.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { identifiantNote (i), 1 },
                                                                     juce::String ("Note ") + nomsNotes[i], true));
    disposition.add (flottant (id::diapason, "Tuning", { 400.0f, 480.0f, 0.1f }, 440.0f, "Hz", texteDecimal));
    return disposition;
}
} // namespace parametres
