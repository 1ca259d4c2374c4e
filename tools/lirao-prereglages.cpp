// lirao-prereglages: writes the factory presets at build time, from the one table in the plug-in
// (plugin/Prereglages.h): a .vstpreset per preset, saved by the built VST3 module as a host saves
// one, and the LV2 bundle's presets, the processor's own state, listed by its manifest.

#include "hote/HoteVst3.h"
#include "plugin/Prereglages.h"
#include "plugin/ZovozizoDidurevod.h"

#include <cstdlib>
#include <iostream>

namespace
{
[[noreturn]] void echouer (const juce::String& message)
{
    std::cerr << "lirao-prereglages: " << message << std::endl;
    std::exit (1);
}

void ecrire (const juce::File& fichier, const void* donnees, size_t taille)
{
    if (! fichier.getParentDirectory().createDirectory() || ! fichier.replaceWithData (donnees, taille))
        echouer ("cannot write " + fichier.getFullPathName());
}

void ecrireVst3 (const juce::String& module, const juce::File& dossier)
{
    juce::String erreur;
    auto plugin = hote::charger (module, 48000.0, 512, erreur);
    if (plugin.instance == nullptr)
        echouer (erreur);
    // Nothing of an older table stays behind.
    for (const auto& f : dossier.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        f.deleteFile();
    for (const auto& p : prereglages::liste())
    {
        hote::appliquerPrereglage (*plugin.instance, p);
        const auto preset = hote::presetVst3 (*plugin.instance);
        if (preset.isEmpty())
            echouer ("the module gave no preset for " + juce::String (juce::CharPointer_UTF8 (p.nom)));
        ecrire (dossier.getChildFile (juce::String (juce::CharPointer_UTF8 (p.nom)) + ".vstpreset"), preset.getData(),
                preset.getSize());
    }
}

juce::String echapper (const juce::String& texte)
{
    return texte.replace ("\\", "\\\\").replace ("\"", "\\\"");
}

// The presets in prereglages.ttl, each with the state the LV2 module restores, and the
// manifest's entries for them (added after the entries the build wrote, once).
void ecrireLv2 (const juce::File& bundle, const juce::String& uri)
{
    const auto manifeste = bundle.getChildFile ("manifest.ttl");
    if (! manifeste.existsAsFile())
        echouer ("no manifest.ttl in " + bundle.getFullPathName());

    juce::String presets = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                           "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n";
    // The key under which the module stores and restores its whole state.
    presets << "\n<" << uri << ":StateString>\n\ta rdf:Property ;\n\trdfs:label \"Lirao state\" ;\n"
            << "\trdfs:comment \"The plug-in's saved state, as its LV2 module stores it.\" ;\n\trdfs:range atom:String .\n";
    juce::String entrees;
    for (const auto& p : prereglages::liste())
    {
        ZovozizoDidurevod processeur;
        auto& arbre = processeur.etatParametres();
        prereglages::appliquer (p, [&arbre] (const juce::String& id, std::optional<float> brut) {
            if (brut)
                parametres::reglerBrut (arbre, id, *brut);
            else if (auto* parametre = arbre.getParameter (id))
                parametres::reglerParGeste (*parametre, parametre->getDefaultValue());
        });
        juce::MemoryBlock etat;
        processeur.getStateInformation (etat);

        const auto sujet = "<" + uri + "/prereglages/" + p.fichier + ">";
        presets << "\n"
                << sujet << "\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri << "> ;\n\trdfs:label \""
                << echapper (juce::String (juce::CharPointer_UTF8 (p.nom))) << "\" ;\n\tstate:state [\n\t\t<" << uri
                << ":StateString> \"" << etat.toBase64Encoding() << "\"\n\t] .\n";
        entrees << "\n"
                << sujet << "\n\ta pset:Preset ;\n\tlv2:appliesTo <" << uri << "> ;\n\trdfs:seeAlso <prereglages.ttl> .\n";
    }
    ecrire (bundle.getChildFile ("prereglages.ttl"), presets.toRawUTF8(), presets.getNumBytesAsUTF8());

    // The build's own paragraphs (blank-line separated), without the preset entries a previous
    // run added.
    juce::String texte, paragraphe;
    const auto garder = [&] {
        if (paragraphe.trim().isNotEmpty() && ! paragraphe.contains ("a pset:Preset"))
            texte << paragraphe.trimEnd() << "\n\n";
        paragraphe.clear();
    };
    for (const auto& ligne : juce::StringArray::fromLines (manifeste.loadFileAsString()))
    {
        if (ligne.trim().isEmpty())
            garder();
        else
            paragraphe << ligne << "\n";
    }
    garder();
    texte = texte.trimEnd() + "\n" + entrees;
    ecrire (manifeste, texte.toRawUTF8(), texte.getNumBytesAsUTF8());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::cerr << "usage: lirao-prereglages Lirao.vst3 VST3_PRESET_FOLDER Lirao.lv2 LV2_URI" << std::endl;
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    ecrireVst3 (juce::String::fromUTF8 (argv[1]), juce::File (juce::String::fromUTF8 (argv[2])));
    ecrireLv2 (juce::File (juce::String::fromUTF8 (argv[3])), juce::String::fromUTF8 (argv[4]));
    std::cout << "presets: " << prereglages::liste().size() << " written" << std::endl;
    return 0;
}
