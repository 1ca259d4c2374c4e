#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The factory presets: one table, from which the build writes the VST3 and LV2 preset files and
// lirao-render --preset applies them. A preset sets the parameters it names, as plain values;
// every other parameter keeps its default, so that a preset always sounds the same.
namespace prereglages
{
struct Prereglage
{
    const char* nom; // shown to the user, French like the interface
    const char* fichier; // ASCII, for file names and LV2 URIs
    std::vector<std::pair<const char*, float>> valeurs; // parameter identifier, plain value
};

const std::vector<Prereglage>& liste();

// The preset of that name (or file name), or nothing.
const Prereglage* trouver (const juce::String& nom);

// The names, one per line, as an error message lists them.
juce::String noms();

// Every parameter in host order through `regler`: the preset's plain value, or nothing for the
// parameter's default.
void appliquer (const Prereglage& p, const std::function<void (const juce::String& id, std::optional<float> brut)>& regler);
} // namespace prereglages
