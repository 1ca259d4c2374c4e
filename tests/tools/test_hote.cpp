// Lirao as a host sees it: the built VST3 module, loaded through JUCE's VST3 hosting, and
// the command-line renderer that a user runs.
#include "MidiEssai.h"
#include "Outils.h"
#include "PortsEssai.h"
#include "engine/Hauteur.h"
#include "engine/Loi.h"
#include "hote/HoteVst3.h"
#include "plugin/Parametres.h"
#include "plugin/Prereglages.h"
#include "plugin/ZovozizoDidurevod.h"
#include "rapport/Rapport.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstring>
#include <map>
#include <pty.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Uniform noise within ±0.5, well below full scale. The generator runs on from one channel to the
// next, so the channels differ, while a same seed gives the same buffer again in the same build.
juce::AudioBuffer<float> bruit (int canaux, int n, uint32_t graine = 9)
{
    std::mt19937 gen (graine);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    juce::AudioBuffer<float> b (canaux, n);
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, d (gen));
    return b;
}

// Loads the built module for blocks of up to 512 samples. A failed load is only recorded as a test
// failure, and the returned instance is then null, so a caller has to check it before using it.
hote::Plugin charger (double fs = 48000)
{
    juce::String erreur;
    auto p = hote::charger (LIRAO_VST3, fs, 512, erreur);
    EXPECT_NE (p.instance, nullptr) << erreur;
    return p;
}

using outils::Dossier;
using outils::ecrireWav;

// What a WAV file holds. The defaults double as the answer for an unreadable file: no samples and
// a rate of 0.
struct Lu
{
    juce::AudioBuffer<float> audio;
    double fs = 0;
    int bits = 0;
    bool flottant = false;
};

// Reports no failure of its own: a missing or malformed file comes back as an empty Lu, which the
// callers' checks on the sample count then catch.
Lu lireWav (const juce::File& f)
{
    Lu lu;
    juce::WavAudioFormat wav;
    auto flux = f.createInputStream();
    // The reader takes over the released stream, and the true argument has it deleted if no reader
    // can be made, so nothing leaks on either path.
    std::unique_ptr<juce::AudioFormatReader> r (flux != nullptr ? wav.createReaderFor (flux.release(), true) : nullptr);
    if (r == nullptr)
        return lu;
    lu.fs = r->sampleRate;
    lu.bits = (int) r->bitsPerSample;
    lu.flottant = r->usesFloatingPointData;
    lu.audio.setSize ((int) r->numChannels, (int) r->lengthInSamples);
    // Integer samples are converted to float on the way, so 16 and 24 bit files compare in the
    // same units as float ones.
    r->read (&lu.audio, 0, (int) r->lengthInSamples, 0, true, true);
    return lu;
}

outils::Resultat lancer (juce::StringArray arguments)
{
    return outils::lancer (LIRAO_RENDER, std::move (arguments));
}

// A command line lirao-render must refuse: one line with the message, a non-zero exit, and
// no output file.
struct Refus
{
    const char* nom;
    juce::StringArray args;
    const char* message;
};

// Runs each command line and checks the refusal. The cases name the output themselves; the
// argument sortie is only the path that must stay absent, so it has to match the one in the cases.
void refusees (const std::vector<Refus>& cas, const juce::File& sortie)
{
    for (const auto& c : cas)
    {
        // Removed before each run, so a file found afterwards can only come from the run just
        // made.
        sortie.deleteFile();
        const auto r = lancer (c.args);
        EXPECT_NE (r.code, 0) << c.nom;
        EXPECT_TRUE (r.sortie.contains (c.message)) << c.nom << ": " << r.sortie;
        // The final line break is trimmed first; one left inside would mean a second line of
        // output.
        EXPECT_EQ (r.sortie.trim().indexOfChar ('\n'), -1) << c.nom << ": one line, got " << r.sortie;
        EXPECT_FALSE (sortie.exists()) << c.nom;
    }
}
} // namespace

// Checks what a host reads from the module before processing any audio. The category is the VST3
// subcategory string by which hosts sort plug-ins.
TEST (Hote, IdentiteDuModule)
{
    auto p = charger();
    ASSERT_NE (p.instance, nullptr);
    EXPECT_EQ (p.description.name, "Lirao");
    EXPECT_EQ (p.description.manufacturerName, "Belvoro");
    EXPECT_EQ (p.description.version, "1.0.0");
    EXPECT_EQ (p.description.category, "Fx|Pitch Shift");
    EXPECT_FALSE (p.description.isInstrument);
    // A keyboard's notes can set the allowed notes.
    EXPECT_TRUE (p.instance->acceptsMidi());
    // One program: the wrapper then exports no program list at all.
    EXPECT_LE (p.instance->getNumPrograms(), 1);
}

TEST (Hote, ParametresDansLOrdre)
{
    auto p = charger();
    ASSERT_NE (p.instance, nullptr);
    // The order fixes the indices: 0 to 9 are the settings, 10 to 21 the notes n0 to n11, 22 the
    // tuning, 23 the wrapper's bypass. Later tests read parameters by these numbers, for instance
    // 14 for n4, so a parameter inserted here shifts them too.
    const char* ids[] = { "tonique", "gamme", "vitesse", "humanize", "vibrato", "formant", "preserver", "transpose",
                          "mix", "sortie", "n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "n11",
                          "diapason" };
    const char* noms[] = { "Key", "Scale", "Retune Speed", "Humanize", "Vibrato", "Formant", "Preserve Formants",
                           "Transpose", "Mix", "Output" };
    const char* textes[] = { "C", "Chromatic", "20", "0", "0", "0.0", "On", "0", "100", "0.0" };
    const auto& liste = p.instance->getParameters();
    ASSERT_EQ (liste.size(), 24); // ours, then the wrapper's bypass switch
    // Stops before the bypass, which the wrapper adds and which is checked by itself below.
    for (int i = 0; i < 23; ++i)
    {
        EXPECT_EQ (hote::identifiant (*p.instance, *liste[i]), ids[i]);
        if (i < 10)
        {
            EXPECT_EQ (liste[i]->getName (64), noms[i]);
            EXPECT_EQ (liste[i]->getCurrentValueAsText(), textes[i]);
        }
        else if (i < 22)
            EXPECT_EQ (liste[i]->getName (64), juce::String ("Note ") + parametres::nomsNotes[i - 10]);
    }
    EXPECT_EQ (liste[22]->getName (64), "Tuning");
    EXPECT_EQ (liste[22]->getCurrentValueAsText(), "440.0");
    EXPECT_EQ (liste[22]->getLabel(), "Hz");
    EXPECT_EQ (hote::identifiant (*p.instance, *liste[23]), "bypass");
    EXPECT_EQ (liste[2]->getLabel(), "ms");
    EXPECT_EQ (liste[9]->getLabel(), "dB");

    // Values go in as text, as typed by a user, and come back normalised from 0 to 1.
    juce::String erreur;
    ASSERT_TRUE (hote::regler (*p.instance, "vitesse", "60", erreur)) << erreur;
    // 60 ms sits at the middle of the control although 250 ms is accepted elsewhere, so the range
    // is skewed: a linear one would have its middle at 125 ms or more.
    EXPECT_NEAR (liste[2]->getValue(), 0.5f, 1e-3f);
    EXPECT_EQ (liste[2]->getCurrentValueAsText(), "60");
    ASSERT_TRUE (hote::regler (*p.instance, "tonique", "A", erreur));
    EXPECT_EQ (liste[0]->getCurrentValueAsText(), "A");
    // The tuning by tenths of a hertz, clamped to 400..480.
    for (const auto& [donne, texte] : { std::pair { "432", "432.0" }, { "415.34", "415.3" }, { "500", "480.0" }, { "-3", "400.0" } })
    {
        // A number outside the range is accepted and clamped, so regler still returns true: 500
        // reads back as 480.0, and 415.34 is rounded to 415.3.
        ASSERT_TRUE (hote::regler (*p.instance, "diapason", donne, erreur)) << erreur;
        EXPECT_EQ (liste[22]->getCurrentValueAsText(), texte) << donne;
    }
    // Unlike a number out of range, an unknown choice, a text that is no number and an unknown
    // identifier are refused.
    EXPECT_FALSE (hote::regler (*p.instance, "gamme", "Lydian", erreur));
    EXPECT_FALSE (hote::regler (*p.instance, "mix", "beaucoup", erreur));
    EXPECT_FALSE (hote::regler (*p.instance, "inconnu", "1", erreur));
}

// Each factory preset's .vstpreset, as the build wrote it, loads through the VST3 host over
// settings that differ from it and gives exactly its table's values, the defaults elsewhere;
// lirao-render applies the same table by name.
TEST (Hote, Prereglages)
{
    const juce::File dossier (LIRAO_PRESETS_VST3);
    const auto& table = prereglages::liste();
    // Equal counts catch a leftover or extra file, which the loop over the table would not see.
    EXPECT_EQ (dossier.findChildFiles (juce::File::findFiles, false, "*.vstpreset").size(), (int) table.size());
    ZovozizoDidurevod reference; // the ranges, to read the hosted values back as plain ones
    for (const auto& p : table)
    {
        // Names hold accents, such as the one in "Pop serré", so the bytes have to be read as
        // UTF-8 for the file name to match.
        const juce::String nom (juce::CharPointer_UTF8 (p.nom));
        SCOPED_TRACE (nom);
        juce::MemoryBlock fichier;
        ASSERT_TRUE (dossier.getChildFile (nom + ".vstpreset").loadFileAsData (fichier));
        // A new instance for each preset, so nothing carries over from the one before.
        auto plugin = charger();
        ASSERT_NE (plugin.instance, nullptr);
        juce::String erreur;
        // Moves several parameters away from their defaults first. A parameter that the preset
        // file failed to carry would keep its value from here and fail the comparison.
        for (const auto& [id, valeur] : { std::pair { "vitesse", "333" }, { "formant", "7" }, { "mix", "12" }, { "transpose", "9" }, { "diapason", "470" }, { "n4", "0" }, { "tonique", "E" } })
            ASSERT_TRUE (hote::regler (*plugin.instance, id, valeur, erreur)) << erreur;
        ASSERT_TRUE (hote::lirePresetVst3 (*plugin.instance, fichier));
        // The table is walked by the same function that applies a preset, with a callback that
        // compares in place of setting. An entry without a value stands for the parameter's
        // default. A fatal check in here leaves only the callback, not the test.
        prereglages::appliquer (p, [&] (const juce::String& id, std::optional<float> brut) {
            auto* hote = hote::trouver (*plugin.instance, id);
            auto* local = reference.etatParametres().getParameter (id);
            ASSERT_TRUE (hote != nullptr && local != nullptr) << id;
            const float attendu = brut ? *brut : local->convertFrom0to1 (local->getDefaultValue());
            // The host knows only the normalised value, so the reference's own range turns it back
            // into a plain one before the comparison.
            EXPECT_NEAR (local->convertFrom0to1 (hote->getValue()), attendu, 1e-4f) << id;
        });
    }
    auto plugin = charger();
    ASSERT_NE (plugin.instance, nullptr);
    const char bidon[] = "VST3 pas un preset";
    // A block that is no preset has to be refused, not loaded as an empty one.
    EXPECT_FALSE (hote::lirePresetVst3 (*plugin.instance, juce::MemoryBlock (bidon, sizeof bidon)));

    // By name on the command line: listed, applied before --set, an unknown one refused with the list.
    const auto liste = lancer ({ "--list-presets" });
    ASSERT_EQ (liste.code, 0) << liste.sortie;
    EXPECT_EQ (liste.sortie.trim(), prereglages::noms());
    // Robot gives 0 and -100, and the later --set gives 80: a preset must not overwrite what the
    // command line sets explicitly.
    const auto info = juce::JSON::parse (lancer ({ "--info", "--preset", "Robot", "--set", "mix=80" }).sortie);
    ASSERT_TRUE (info.isObject());
    EXPECT_EQ (info["parameters"][parametres::vitesse]["text"].toString(), "0");
    EXPECT_EQ (info["parameters"][parametres::vibrato]["text"].toString(), "-100");
    EXPECT_EQ (info["parameters"][parametres::mix]["text"].toString(), "80");
    // By its name as shown, accents included, or by its file name.
    for (const auto* nom : { "Pop serré", "pop-serre" })
    {
        // Both spellings have to reach the same preset, recognised by its Retune Speed of 15.
        const auto r = lancer ({ "--info", "--preset", juce::String (juce::CharPointer_UTF8 (nom)) });
        const auto accent = juce::JSON::parse (r.sortie);
        ASSERT_TRUE (accent.isObject()) << r.sortie;
        EXPECT_EQ (accent["parameters"][parametres::vitesse]["text"].toString(), "15");
    }
    const auto inconnu = lancer ({ "--info", "--preset", "Chorale" });
    EXPECT_NE (inconnu.code, 0);
    EXPECT_TRUE (inconnu.sortie.contains ("unknown preset: Chorale")) << inconnu.sortie;
    EXPECT_TRUE (inconnu.sortie.contains ("Robot")) << inconnu.sortie;
    // The list of known presets belongs to the error's single line.
    EXPECT_EQ (inconnu.sortie.trim().indexOfChar ('\n'), -1) << inconnu.sortie;
}

TEST (Hote, LatenceEtDispositions)
{
    // The latency is 10 ms at each rate: 48000 / 100 = 480, 44100 / 100 = 441, 96000 / 100 = 960
    // samples.
    for (const auto& [fs, latence] : { std::pair { 48000.0, 480 }, std::pair { 44100.0, 441 }, std::pair { 96000.0, 960 } })
    {
        auto p = charger (fs);
        ASSERT_NE (p.instance, nullptr);
        ASSERT_TRUE (hote::disposer (*p.instance, 1));
        // The latency depends on the rate, so it is read only after the module has been prepared
        // at that rate.
        hote::preparer (*p.instance, fs, 512);
        EXPECT_EQ (p.instance->getLatencySamples(), latence) << fs;
        p.instance->releaseResources();
    }

    auto p = charger();
    // Input and output need the same number of channels: one in and two out is refused, while
    // stereo and then mono again are accepted on the same instance.
    juce::AudioProcessor::BusesLayout monoStereo;
    monoStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.instance->checkBusesLayoutSupported (monoStereo));
    EXPECT_TRUE (hote::disposer (*p.instance, 2));
    EXPECT_TRUE (hote::disposer (*p.instance, 1));
}

TEST (Hote, EtatAllerRetourParLHote)
{
    auto source = charger();
    ASSERT_NE (source.instance, nullptr);
    juce::String erreur;
    // Key and scale changes light the note toggles through the message loop, not at once. Pumping
    // after each setting lets that finish before the next step.
    for (auto [id, valeur] : { std::pair { "gamme", "Major" }, std::pair { "tonique", "D" }, std::pair { "vitesse", "150" },
                               std::pair { "sortie", "-3.5" } })
    {
        ASSERT_TRUE (hote::regler (*source.instance, id, valeur, erreur)) << erreur;
        hote::pomperMessages (120); // relighting
    }
    // A toggle that the key lights, switched off.
    ASSERT_TRUE (hote::regler (*source.instance, "n2", "0", erreur));
    // Set after the relighting of D major has run; otherwise a late update could light D (n2)
    // again and the saved state would lack the user's change.
    hote::pomperMessages (120);

    juce::MemoryBlock etat;
    source.instance->getStateInformation (etat);

    auto cible = charger();
    cible.instance->setStateInformation (etat.getData(), (int) etat.getSize());
    // Gives the restored key and scale time to relight the notes. If loading did trigger that, n2
    // would come back on and the check below would show it.
    hote::pomperMessages (200);
    // Covers the ten settings and twelve notes, indices 0 to 21; the tuning and the bypass are
    // left out.
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ (cible.instance->getParameters()[i]->getCurrentValueAsText(),
                   source.instance->getParameters()[i]->getCurrentValueAsText())
            << hote::identifiant (*source.instance, *source.instance->getParameters()[i]);
    EXPECT_EQ (hote::trouver (*cible.instance, "n2")->getCurrentValueAsText(), "Off");
    EXPECT_EQ (hote::trouver (*cible.instance, "n1")->getCurrentValueAsText(), "On"); // C# is in D major
    // D major has C# and no C, so n0 is off because of the key, while n2 is off only because the
    // saved state says so.
    EXPECT_EQ (hote::trouver (*cible.instance, "n0")->getCurrentValueAsText(), "Off");
}

TEST (Hote, RenduMixZeroEtLatence)
{
    Dossier d;
    const auto entree = bruit (2, 24000);
    // Written as 32 bit float, so the samples survive the file unrounded and can be compared for
    // equality.
    ecrireWav (d / "entree.wav", entree, 48000, 32);

    for (const bool compense : { false, true })
    {
        // With the mix at 0 only the dry signal may come out. The formant shift would change the
        // processed signal, so any leak of it into the output breaks the equality.
        juce::StringArray args { "--set", "mix=0", "--set", "formant=5", (d / "entree.wav").getFullPathName(),
                                 (d / "sortie.wav").getFullPathName() };
        if (! compense)
            args.insert (0, "--no-latency-compensation");
        const auto r = lancer (args);
        ASSERT_EQ (r.code, 0) << r.sortie;
        const auto lu = lireWav (d / "sortie.wav");
        // The length stays that of the input even without compensation: the delayed signal then
        // loses its last 480 samples.
        ASSERT_EQ (lu.audio.getNumSamples(), 24000);
        ASSERT_EQ (lu.audio.getNumChannels(), 2);
        EXPECT_TRUE (lu.flottant);
        // The 10 ms latency at 48 kHz. Uncompensated, samples 0 to 479 are zero and sample 480
        // equals the input's sample 0.
        const int decalage = compense ? 0 : 480;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 24000; ++i)
                ASSERT_EQ (lu.audio.getSample (c, i), i >= decalage ? entree.getSample (c, i - decalage) : 0.0f)
                    << (compense ? "compensated " : "raw ") << i;
    }
}

TEST (Hote, RenduGardeFormatEtCanaux)
{
    Dossier d;
    for (const int bits : { 16, 24 })
    {
        const auto entree = bruit (1, 4410);
        ecrireWav (d / "mono.wav", entree, 44100, bits);
        // Blocks of 100 do not divide 4410 samples: 44 whole blocks leave one of 10, so the short
        // last block is covered too.
        const auto r = lancer ({ "--block", "100", (d / "mono.wav").getFullPathName(), (d / "sortie.wav").getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.sortie;
        const auto lu = lireWav (d / "sortie.wav");
        EXPECT_EQ (lu.fs, 44100.0);
        // The output takes its rate, bit depth and channel count from the input, not from the
        // format the host works in.
        EXPECT_EQ (lu.bits, bits);
        EXPECT_FALSE (lu.flottant);
        EXPECT_EQ (lu.audio.getNumChannels(), 1);
        EXPECT_EQ (lu.audio.getNumSamples(), 4410);
    }
}

TEST (Hote, InfoEnJson)
{
    // The rate given here shows in the latency below: 441 samples, against 480 in the second call,
    // which gives no rate.
    const auto r = lancer ({ "--info", "--rate", "44100", "--channels", "1" });
    ASSERT_EQ (r.code, 0) << r.sortie;
    const auto json = juce::JSON::parse (r.sortie);
    EXPECT_EQ (json["name"].toString(), "Lirao");
    EXPECT_EQ (json["vendor"].toString(), "Belvoro");
    EXPECT_EQ (json["version"].toString(), "1.0.0");
    EXPECT_EQ (json["category"].toString(), "Fx|Pitch Shift");
    EXPECT_EQ ((int) json["latency"], 441);
    EXPECT_TRUE ((bool) json["layouts"]["mono"]);
    EXPECT_TRUE ((bool) json["layouts"]["stereo"]);
    EXPECT_FALSE ((bool) json["layouts"]["mono in/stereo out"]);
    // Validators fail a program without a name: the one program carries the plug-in's.
    const auto* programmes = json["programs"].getArray();
    // Fatal, as getArray returns null when the property is missing or is no array.
    ASSERT_NE (programmes, nullptr);
    ASSERT_EQ (programmes->size(), 1);
    EXPECT_EQ ((*programmes)[0].toString(), "Lirao");
    const auto* liste = json["parameters"].getArray();
    ASSERT_NE (liste, nullptr);
    // The same 24 parameters in the same order as the host sees them, which is why fixed indices
    // can be used.
    ASSERT_EQ (liste->size(), 24);
    EXPECT_EQ ((*liste)[2]["id"].toString(), "vitesse");
    EXPECT_EQ ((*liste)[2]["name"].toString(), "Retune Speed");
    EXPECT_EQ ((*liste)[2]["unit"].toString(), "ms");
    EXPECT_EQ ((*liste)[2]["default"].toString(), "20");
    EXPECT_EQ ((*liste)[22]["id"].toString(), "diapason");
    EXPECT_EQ ((*liste)[22]["unit"].toString(), "Hz");
    EXPECT_EQ ((*liste)[22]["default"].toString(), "440.0");
    EXPECT_EQ ((*liste)[23]["id"].toString(), "bypass");

    const auto avecReglages = juce::JSON::parse (lancer ({ "--info", "--set", "gamme=Minor", "--set", "tonique=A",
                                                           "--set", "vitesse=0" })
                                                     .sortie);
    // Without --rate the module is prepared at 48 kHz, hence 480.
    EXPECT_EQ ((int) avecReglages["latency"], 480);
    EXPECT_EQ (avecReglages["parameters"][0]["text"].toString(), "A");
    EXPECT_EQ (avecReglages["parameters"][1]["text"].toString(), "Minor");
    EXPECT_EQ (avecReglages["parameters"][2]["text"].toString(), "0");
    // A minor relit the notes: F# (n6) is off, G (n7) on.
    EXPECT_EQ (avecReglages["parameters"][16]["text"].toString(), "Off");
    EXPECT_EQ (avecReglages["parameters"][17]["text"].toString(), "On");
}

TEST (Hote, EtatParLaLigneDeCommande)
{
    Dossier d;
    const auto etat = (d / "etat.bin").getFullPathName();
    ecrireWav (d / "entree.wav", bruit (1, 1000), 48000, 16);
    // Saving takes a normal render with input and output; the state is written beside it.
    ASSERT_EQ (lancer ({ "--set", "vitesse=250", "--set", "n4=0", "--save-state", etat, (d / "entree.wav").getFullPathName(),
                         (d / "sortie.wav").getFullPathName() })
                   .code,
               0);
    // Loaded by a second process, so the values can only come from the file.
    const auto json = juce::JSON::parse (lancer ({ "--info", "--load-state", etat }).sortie);
    EXPECT_EQ (json["parameters"][2]["text"].toString(), "250");
    // Index 14 is n4: ten settings come before the notes.
    EXPECT_EQ (json["parameters"][14]["text"].toString(), "Off");
}

// A state the plug-in cannot use must not pass for a loaded one: the render would run with
// default settings and say nothing.
TEST (Hote, EtatInutilisableRefuse)
{
    Dossier d;
    const auto entree = (d / "entree.wav").getFullPathName();
    ecrireWav (d / "entree.wav", bruit (1, 1000), 48000, 16);
    const auto bon = d / "bon.bin";
    // A state saved by the program itself, from which the damaged ones below are made. It is
    // loaded again at the end to show that a good one passes.
    ASSERT_EQ (lancer ({ "--set", "vitesse=250", "--save-state", bon.getFullPathName(), entree,
                         (d / "sortie.wav").getFullPathName() })
                   .code,
               0);
    juce::MemoryBlock etat;
    ASSERT_TRUE (bon.loadFileAsData (etat));
    // Makes sure there is enough to cut: half of it must still hold the envelope's header for the
    // truncated case to mean something.
    ASSERT_GT (etat.getSize(), 100u);

    // Writes the bytes under a name and returns the full path. Creating the file afterwards makes
    // the empty case an existing file of no bytes rather than a missing one.
    auto ecrire = [&d] (const char* nom, const void* donnees, size_t taille) {
        const auto f = d / nom;
        f.replaceWithData (donnees, taille); // deletes the file when there is nothing to write
        f.create();
        return f.getFullPathName();
    };
    juce::MemoryBlock longueurFausse (etat);
    // Byte 5 is the second byte of the little-endian length that follows the four magic bytes, so
    // one more there adds 256.
    static_cast<uint8_t*> (longueurFausse.getData())[5] += 1; // announces 256 bytes more than it holds
    juce::MemoryBlock etatDuPlugin;
    {
        // The plug-in's own tree in the envelope, without the host's wrapping around it.
        juce::XmlElement lirao ("LIRAO");
        juce::AudioProcessor::copyXmlToBinary (lirao, etatDuPlugin);
    }
    juce::MemoryBlock autrePlugin;
    {
        // The host's wrapping is right here: envelope, VST3PluginState, IComponent. Only the tree
        // inside carries another tag than LIRAO, so the refusal has to come from looking at the
        // content.
        juce::MemoryBlock composant;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("AUTRE"), composant);
        juce::XmlElement tete ("VST3PluginState");
        tete.createNewChildElement ("IComponent")->addTextElement (composant.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (tete, autrePlugin);
    }

    // Between them the files fail at each layer: no data, a cut envelope, a wrong length, no
    // envelope at all, no host wrapping, and a foreign tree.
    const std::pair<const char*, juce::String> cas[] = {
        { "vide", ecrire ("vide.bin", "", 0) },
        { "tronque", ecrire ("tronque.bin", etat.getData(), etat.getSize() / 2) },
        { "longueur fausse", ecrire ("longueur.bin", longueurFausse.getData(), longueurFausse.getSize()) },
        { "texte", ecrire ("texte.bin", "<LIRAO/>", 8) },
        { "etat du plug-in seul", ecrire ("plugin.bin", etatDuPlugin.getData(), etatDuPlugin.getSize()) },
        { "autre plug-in", ecrire ("autre.bin", autrePlugin.getData(), autrePlugin.getSize()) },
    };
    for (const auto& [nom, chemin] : cas)
    {
        const auto sortie = d / "sortie.wav";
        // The previous case and the first render use this same path, so it is cleared before its
        // absence is checked.
        sortie.deleteFile();
        const auto r = lancer ({ "--load-state", chemin, entree, sortie.getFullPathName() });
        EXPECT_NE (r.code, 0) << nom;
        EXPECT_TRUE (r.sortie.contains ("unusable state file")) << nom << ": " << r.sortie;
        EXPECT_FALSE (sortie.exists()) << nom;
        // The same file has to be refused when only information is asked for, where no output
        // could give it away.
        EXPECT_NE (lancer ({ "--info", "--load-state", chemin }).code, 0) << nom;
    }
    // The control: the undamaged state still loads, so the refusals above are due to the damage.
    EXPECT_EQ (lancer ({ "--load-state", bon.getFullPathName(), entree, (d / "sortie.wav").getFullPathName() }).code, 0);
}

namespace
{
// A state as the host saved it, with one PARAM's value text replaced inside the plug-in's tree.
juce::MemoryBlock etatAvecValeur (const juce::MemoryBlock& etat, const juce::String& id, const juce::String& texte)
{
    // The state is nested: an envelope holds the host's XML, whose IComponent text is base64 for a
    // second envelope, and that one holds the plug-in's tree. The function opens both, edits, and
    // closes them in reverse order. It expects a state that was really saved and does not check
    // the layers.
    auto tete = juce::AudioProcessor::getXmlFromBinary (etat.getData(), (int) etat.getSize());
    auto* composant = tete->getChildByName ("IComponent");
    juce::MemoryBlock donnees;
    // This is JUCE's own base64 form with the size in front, so it must be paired with
    // toBase64Encoding and not with a standard encoder.
    donnees.fromBase64Encoding (composant->getAllSubText());
    auto arbre = juce::AudioProcessor::getXmlFromBinary (donnees.getData(), (int) donnees.getSize());
    // What the module's wrapper writes after the plug-in's own envelope (magic, length, text, zero).
    const auto tailleArbre = 9 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (donnees.getData()) + 4);
    // The 9 is four bytes of magic, four of length and the closing zero. With a text of 1000 bytes
    // the tree ends at 1009, and whatever lies behind it is kept for later.
    const juce::MemoryBlock suite (static_cast<const char*> (donnees.getData()) + tailleArbre, donnees.getSize() - tailleArbre);
    for (auto* param : arbre->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            param->setAttribute ("value", texte);
    juce::MemoryBlock nouveau;
    // Written anew because the edited text may have another length, which the envelope states. The
    // kept remainder goes back right after it, where the wrapper looks for it.
    juce::AudioProcessor::copyXmlToBinary (*arbre, nouveau);
    nouveau.append (suite.getData(), suite.getSize());
    // addTextElement adds to what is there, so without this the old and the new base64 would run
    // together.
    composant->deleteAllTextElements();
    composant->addTextElement (nouveau.toBase64Encoding());
    juce::MemoryBlock resultat;
    juce::AudioProcessor::copyXmlToBinary (*tete, resultat);
    return resultat;
}
} // namespace

// A project saved with a NaN in a parameter used to crash the module (Retune Speed, Humanize,
// Vibrato, Transpose) or silence it with NaN (Mix, Output, Formant, in bypass too).
TEST (Hote, EtatAvecValeursNonFinies)
{
    Dossier d;
    const auto voix = voix::prereglage ("tenue-fausse", 44100);
    juce::AudioBuffer<float> entree (1, (int) voix.echantillons.size());
    entree.copyFrom (0, 0, voix.echantillons.data(), (int) voix.echantillons.size());
    ecrireWav (d / "voix.wav", entree, 44100, 32);
    const auto etatBon = d / "etat.bin";
    // A render with default settings gives the valid state that each case below alters in one
    // parameter.
    ASSERT_EQ (lancer ({ "--save-state", etatBon.getFullPathName(), (d / "voix.wav").getFullPathName(),
                         (d / "sortie.wav").getFullPathName() })
                   .code,
               0);
    juce::MemoryBlock etat;
    ASSERT_TRUE (etatBon.loadFileAsData (etat));

    for (const auto* id : { "vitesse", "humanize", "vibrato", "transpose", "mix", "sortie", "formant" })
    {
        // Neither text is a finite number, and both get in through the saved tree, past the checks
        // that --set makes.
        for (const auto* texte : { "nan", "" })
        {
            const auto fichier = d / "etat-casse.bin";
            const auto casse = etatAvecValeur (etat, id, texte);
            fichier.replaceWithData (casse.getData(), casse.getSize());
            for (const bool contourne : { false, true })
            {
                juce::StringArray args { "--load-state", fichier.getFullPathName(), (d / "voix.wav").getFullPathName(),
                                         (d / "sortie.wav").getFullPathName() };
                // Bypass takes another path through the processing, so each damaged value is tried
                // with and without it.
                if (contourne)
                    args.insert (0, "--bypass");
                const auto r = lancer (args);
                ASSERT_EQ (r.code, 0) << id << "=" << texte << ": " << r.sortie;
                const auto lu = lireWav (d / "sortie.wav");
                ASSERT_EQ (lu.audio.getNumSamples(), entree.getNumSamples());
                // Checks each sample, as a single NaN may stay local to part of the output.
                for (int i = 0; i < lu.audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (lu.audio.getSample (0, i))) << id << "=" << texte << " sample " << i;
                // Finite samples alone would also be met by silence, so the voice has to be heard
                // as well.
                EXPECT_GT (lu.audio.getRMSLevel (0, 0, lu.audio.getNumSamples()), 0.01f) << id << "=" << texte;
            }
        }
    }
}

TEST (Hote, ErreursDeLaLigneDeCommande)
{
    Dossier d;
    // The input is valid, so in the cases that use it the refusal is due to the one fault under
    // test.
    ecrireWav (d / "entree.wav", bruit (1, 1000), 48000, 16);
    (d / "texte.wav").replaceWithText ("pas un fichier audio");
    const auto entree = (d / "entree.wav").getFullPathName();
    const auto sortie = (d / "sortie.wav");

    // Two of the plug-in cases differ in kind: one path does not exist, while the other is the
    // test's own folder, which exists but is no module.
    const std::vector<Refus> cas = {
        { "entree absente", { (d / "absent.wav").getFullPathName(), sortie.getFullPathName() }, "cannot read input" },
        { "pas un wav", { (d / "texte.wav").getFullPathName(), sortie.getFullPathName() }, "not a WAV file" },
        { "plug-in introuvable", { "--plugin", (d / "rien.vst3").getFullPathName(), entree, sortie.getFullPathName() }, "plug-in" },
        { "plug-in illisible", { "--plugin", d.dossier.getFile().getFullPathName(), entree, sortie.getFullPathName() }, "cannot load plug-in" },
        { "identifiant inconnu", { "--set", "volume=3", entree, sortie.getFullPathName() }, "unknown parameter: volume" },
        { "pas un nombre", { "--set", "mix=fort", entree, sortie.getFullPathName() }, "not a number" },
        { "choix inconnu", { "--set", "gamme=Lydian", entree, sortie.getFullPathName() }, "unknown choice" },
        { "note inconnue", { "--set", "tonique=H", entree, sortie.getFullPathName() }, "unknown choice" },
        { "sans fichier", { entree }, "expected INPUT.wav and OUTPUT.wav" },
        { "option inconnue", { "--vite", entree, sortie.getFullPathName() }, "unknown option" },
        { "capture pas en png", { "--editor-snapshot", (d / "fenetre.jpg").getFullPathName(), entree, sortie.getFullPathName() }, "writes a .png" },
        { "serie sans capture", { "--editor-snapshot-every", "100", entree, sortie.getFullPathName() }, "needs --editor-snapshot" },
        { "serie a zero", { "--editor-snapshot", (d / "f.png").getFullPathName(), "--editor-snapshot-every", "0", entree, sortie.getFullPathName() }, "at least 1 ms" },
        { "capture et info", { "--info", "--editor-snapshot", (d / "f.png").getFullPathName() }, "does not go with --info" },
    };
    refusees (cas, sortie);
}

TEST (Hote, RapportEtTrace)
{
    Dossier d;
    // A tone held 40 cents above A3, with a little vibrato-free noise: the report must see it
    // off the notes before and on them after.
    const double fs = 44100;
    juce::AudioBuffer<float> entree (1, (int) (1.5 * fs));
    // 40 cents are 0.4 semitone, so the tone is 220 * 2^(0.4 / 12), about 225.1 Hz.
    const double f = 220.0 * std::pow (2.0, 0.4 / 12.0);
    double phase = 0.0;
    for (int i = 0; i < entree.getNumSamples(); ++i)
    {
        // A sawtooth: the fraction of the phase runs from 0 to 1, is mapped to -1..1 and scaled by
        // 0.4. Its many harmonics resemble a voice more than a sine would. The first 2000 samples
        // fade in, which avoids a click at the start.
        phase += f / fs;
        const double p = phase - std::floor (phase);
        entree.setSample (0, i, (float) (0.4 * (2.0 * p - 1.0) * std::min (1.0, i / 2000.0)));
    }
    ecrireWav (d / "note.wav", entree, fs, 16);

    // With the key left at C, the major scale allows A and B but not A#. A3 is 40 cents away and
    // B3 160, so the tone is drawn to A3.
    const auto texte = lancer ({ "--set", "gamme=Major", "--report", "--plot", (d / "trace.png").getFullPathName(),
                                 (d / "note.wav").getFullPathName(), (d / "sortie.wav").getFullPathName() });
    ASSERT_EQ (texte.code, 0) << texte.sortie;
    EXPECT_TRUE (texte.sortie.contains ("input ")) << texte.sortie;
    EXPECT_TRUE (texte.sortie.contains ("output ")) << texte.sortie;
    EXPECT_TRUE (texte.sortie.contains ("mean correction applied")) << texte.sortie;

    const auto json = lancer ({ "--set", "gamme=Major", "--report=json", (d / "note.wav").getFullPathName(),
                                (d / "sortie.wav").getFullPathName() });
    // The JSON report is the first line of output; what follows is cut off before parsing.
    const auto premiere = json.sortie.upToFirstOccurrenceOf ("\n", false, false);
    const auto r = juce::JSON::parse (premiere);
    ASSERT_TRUE (r.isObject()) << json.sortie;
    EXPECT_GT ((double) r["input"]["voiced"], 0.9);
    // The three figures have to agree: 40 cents off before, almost none after, and a mean
    // correction of about the 40 between them.
    EXPECT_NEAR ((double) r["input"]["median_cents"], 40.0, 3.0);
    EXPECT_LT ((double) r["output"]["median_cents"], 3.0);
    EXPECT_NEAR ((double) r["mean_correction_cents"], 40.0, 5.0);

    const auto image = juce::ImageFileFormat::loadFrom (d / "trace.png");
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1400);
    EXPECT_EQ (image.getHeight(), 700);

    // An unknown report format is an error, not a fall back to text.
    EXPECT_NE (lancer ({ "--report=xml", (d / "note.wav").getFullPathName(), (d / "s.wav").getFullPathName() }).code, 0);
}

// A sung melody in A minor corrected to the notes of a MIDI file through the hosted module: a
// format 1 file whose tempo doubles after four seconds, D# and G# held for those, C# and F#
// (with running status) for the next three. The report measures against the held notes.
TEST (Hote, MelodieCorrigeeAuxNotesDUnFichierMidi)
{
    using namespace midiessai;
    Dossier d;
    const double fs = 44100;
    // Tonic 9 is A counted in semitones from C; the 0.0 leaves the melody on the standard tuning,
    // and the last argument to each call is the seed.
    const auto chant = voix::synthetiser (voix::melodieEnTonalite (9, true, 0.0, 5), fs, 5).echantillons;
    juce::AudioBuffer<float> entree (1, (int) chant.size());
    entree.copyFrom (0, 0, chant.data(), (int) chant.size());
    ecrireWav (d / "chant.wav", entree, fs, 16);

    // 480 ticks per quarter: 0.5 s each at first, 0.25 s from tick 3840 (4 s) on.
    const Octets fichier = entete (1, 2, 480) + piste (tempo (0, 500000) + tempo (3840, 250000))
                           + piste (Octets { 0x00, 0x90, 63, 100, 0x00, 68, 100 } + variable (3840) + Octets { 0x80, 63, 0, 0x00, 68, 0 }
                                    + Octets { 0x00, 0x90, 61, 100, 0x00, 66, 100 } + variable (5760) + Octets { 61, 0, 0x00, 66, 0 });
    (d / "notes.mid").replaceWithData (fichier.data(), fichier.size());
    const auto chemin = (d / "chant.wav").getFullPathName(), sortie = (d / "corrige.wav").getFullPathName();

    // With a retune speed of 0 the correction is immediate, so the output can be measured against
    // the held notes. These last 3840 / 480 * 0.5 = 4 s and 5760 / 480 * 0.25 = 3 s, the 7.00 s of
    // the report; had the tempo change been missed, it would be 10 s.
    const auto texte = lancer ({ "--set", "vitesse=0", "--midi", (d / "notes.mid").getFullPathName(), "--report", chemin, sortie });
    ASSERT_EQ (texte.code, 0) << texte.sortie;
    std::cout << texte.sortie;
    EXPECT_TRUE (texte.sortie.contains ("allowed notes: the held MIDI notes (4 notes, 7.00 s held)")) << texte.sortie;

    // The same render again with the report as JSON, for figures that can be compared with limits.
    const auto json = lancer ({ "--set", "vitesse=0", "--midi", (d / "notes.mid").getFullPathName(), "--report=json", chemin, sortie });
    ASSERT_EQ (json.code, 0) << json.sortie;
    const auto r = juce::JSON::parse (json.sortie.upToFirstOccurrenceOf ("\n", false, false));
    ASSERT_TRUE (r.isObject()) << json.sortie;
    // As sung, the melody's notes lie one or two semitones from the held ones.
    EXPECT_GT ((double) r["input"]["median_cents"], 60.0);
    // Compared with the more than 60 cents before, this shows that the MIDI notes reached the
    // module and that it followed them.
    EXPECT_LT ((double) r["output"]["median_cents"], 5.0);
    EXPECT_GT ((double) r["output"]["voiced"], 0.5);

    // Without the file the same render keeps the melody's own notes (all twelve allowed).
    const auto sans = juce::JSON::parse (lancer ({ "--set", "vitesse=0", "--report=json", chemin, sortie })
                                             .sortie.upToFirstOccurrenceOf ("\n", false, false));
    // The same voice now measures close to its targets, so the large input figure above comes from
    // the held notes and not from a badly sung melody.
    EXPECT_LT ((double) sans["input"]["median_cents"], 10.0);
}

// A melody in A minor sung on the grid of A4 = 432 Hz (31.8 cents below 440's), rendered at each
// tuning: at 432 it is left on its notes, and the report measures against that grid; at 440 it is
// pulled up onto 440's. The signed figures come from the project's detector on the output.
TEST (Hote, VoixAuDiapason432)
{
    Dossier d;
    // The offset of the 432 Hz grid in semitones: 12 * log2 (432 / 440), about -0.318.
    const double fs = 44100, decalage = decalageDiapason (432.0);
    const auto chant = voix::synthetiser (voix::melodieEnTonalite (9, true, 100.0 * decalage, 3), fs, 3).echantillons;
    juce::AudioBuffer<float> entree (1, (int) chant.size());
    entree.copyFrom (0, 0, chant.data(), (int) chant.size());
    ecrireWav (d / "chant.wav", entree, fs, 24);

    // Median signed distance in cents of the voiced frames to the nearest note of a grid.
    const auto ecartSigne = [&] (const juce::File& f, double diapason) {
        const auto lu = lireWav (f);
        const std::vector<float> mono (lu.audio.getReadPointer (0), lu.audio.getReadPointer (0) + lu.audio.getNumSamples());
        std::vector<double> ecarts;
        // A pitch of 0 marks an unvoiced frame, which has no distance to a note and would distort
        // the median.
        for (const auto& t : rapport::suivreHauteur (mono, fs))
            if (t.hauteur > 0.0f)
            {
                // Taking the grid's offset away puts that grid's notes on whole numbers. A pitch
                // of 56.682 is -31.8 cents against 440, where the offset is 0, but 57.0 and so 0
                // cents against 432. The mask 0xFFF allows all twelve notes.
                const double x = t.hauteur - decalageDiapason (diapason);
                ecarts.push_back (100.0 * (x - noteProche (x, 0xFFF)));
            }
        // Only the element at the middle index needs its sorted place, which is less work than a
        // full sort. With an even count that is the upper of the two middle values.
        std::nth_element (ecarts.begin(), ecarts.begin() + (ptrdiff_t) ecarts.size() / 2, ecarts.end());
        // With no voiced frame there is no middle element to read. The huge value fails the
        // comparisons below instead of passing as a perfect 0.
        return ecarts.empty() ? 1e9 : ecarts[ecarts.size() / 2];
    };

    struct Cas
    {
        const char* diapason;
        double sortieContre432, sortieContre440; // signed medians of the output
    };
    // Rendered at 432 the voice stays on its grid: 0 against 432 and -31.8 against 440. Rendered
    // at 440 it moves up: +31.8 against 432 and 0 against 440.
    for (const auto& c : { Cas { "432", 0.0, 100.0 * decalage }, Cas { "440", -100.0 * decalage, 0.0 } })
    {
        const auto sortie = d / (juce::String ("sortie-") + c.diapason + ".wav").toRawUTF8();
        const auto r = lancer ({ "--set", "tonique=A", "--set", "gamme=Minor", "--set", juce::String ("diapason=") + c.diapason,
                                 "--report=json", (d / "chant.wav").getFullPathName(), sortie.getFullPathName() });
        ASSERT_EQ (r.code, 0) << r.sortie;
        const auto j = juce::JSON::parse (r.sortie.upToFirstOccurrenceOf ("\n", false, false));
        ASSERT_TRUE (j.isObject()) << r.sortie;
        std::cout << "A4 = " << c.diapason << " Hz: " << r.sortie;
        // The tuning in the report has to be the one asked for, since its other figures are
        // measured on that grid.
        EXPECT_DOUBLE_EQ ((double) j["tuning_hz"], juce::String (c.diapason).getDoubleValue());
        // Against the render's own grid the output sits on the notes.
        EXPECT_LT ((double) j["output"]["median_cents"], 4.0) << c.diapason;
        EXPECT_GT ((double) j["output"]["voiced"], 0.5) << c.diapason;
        const double contre432 = ecartSigne (sortie, 432.0), contre440 = ecartSigne (sortie, 440.0);
        std::cout << "  output against 432: " << contre432 << " c, against 440: " << contre440 << " c\n";
        // Measured signed and on both grids: a correction in the wrong direction would show here,
        // while the report's median has no sign.
        EXPECT_NEAR (contre432, c.sortieContre432, 4.0) << c.diapason;
        EXPECT_NEAR (contre440, c.sortieContre440, 4.0) << c.diapason;
        if (juce::String (c.diapason) == "432")
        {
            // Sung on this grid: measured against it, only the singer's own wander to correct.
            EXPECT_LT ((double) j["input"]["median_cents"], 6.0);
            EXPECT_LT ((double) j["mean_correction_cents"], 12.0);
        }
        else
        {
            // The input is 31.8 cents below the nearest 440 notes; the report gives the distance
            // without its sign, hence the positive figure.
            EXPECT_NEAR ((double) j["input"]["median_cents"], -100.0 * decalage, 5.0);
            // The mean correction is as large as the distance between the grids, so the whole
            // shift was made by the pitch correction.
            EXPECT_NEAR ((double) j["mean_correction_cents"], -100.0 * decalage, 6.0);
        }
    }
}

// MIDI files that are not whole or not sane: one line, a non-zero exit, nothing written.
TEST (Hote, FichiersMidiRefuses)
{
    using namespace midiessai;
    Dossier d;
    ecrireWav (d / "entree.wav", bruit (1, 4800), 48000, 16);
    const auto entree = (d / "entree.wav").getFullPathName();
    const auto sortie = d / "sortie.wav";
    const Octets note { 0x00, 0x90, 60, 100 };
    // Creates the file even when there are no bytes to write, as replaceWithData would then leave
    // none.
    auto fichier = [&d] (const char* nom, const Octets& octets) {
        const auto f = d / nom;
        f.replaceWithData (octets.data(), octets.size());
        f.create();
        return f.getFullPathName();
    };
    Octets coupe = entete (0, 1, 480) + piste (note + note);
    // Cuts the end of the track's data while its header still announces the full length.
    coupe.resize (coupe.size() - 5);
    // Dense but well formed: 3000 note-ons at one instant, more than a VST3 block carries.
    Octets dense;
    // The modulo keeps the note number a valid data byte below 128, and the velocity is 1 because
    // a note-on with velocity 0 counts as a note-off. Each delta time is 0, so all 3000 fall into
    // one block.
    for (int i = 0; i < 3000; ++i)
        dense = dense + Octets { 0x00, 0x90, (uint8_t) (i % 128), 1 };

    // The first and last cases need no damaged file: one path is missing, and in the other a good
    // file is combined with an option that excludes it.
    const std::vector<Refus> cas = {
        { "absent", { "--midi", (d / "rien.mid").getFullPathName(), entree, sortie.getFullPathName() }, "cannot read MIDI file" },
        { "a WAV file", { "--midi", entree, entree, sortie.getFullPathName() }, "bad MIDI file (not a MIDI file" },
        { "truncated", { "--midi", fichier ("coupe.mid", coupe), entree, sortie.getFullPathName() }, "bad MIDI file (chunk 1 is cut short)" },
        { "absurd track length",
          { "--midi", fichier ("long.mid", entete (0, 1, 480) + Octets { 'M', 'T', 'r', 'k' } + grand (0x7FFFFFFF, 4) + note), entree,
            sortie.getFullPathName() },
          "cut short" },
        { "65535 tracks", { "--midi", fichier ("pistes.mid", entete (1, 65535, 480) + piste (note)), entree, sortie.getFullPathName() }, "announces 65535 tracks" },
        { "too dense", { "--midi", fichier ("dense.mid", entete (0, 1, 480) + piste (dense)), entree, sortie.getFullPathName() }, "MIDI events in one block" },
        { "with --info", { "--info", "--midi", fichier ("bon.mid", entete (0, 1, 480) + piste (note)) }, "does not go with --info" },
    };
    // The output must be missing for the too dense file as well, whose bytes are valid and whose
    // fault lies in the number of events.
    refusees (cas, sortie);
}

// The key of a finished recording, without a host: the sung melody's key, its measurement as
// JSON, the window of non-silent blocks, and the usage errors.
TEST (Hote, TonaliteParLaLigneDeCommande)
{
    Dossier d;
    const double fs = 44100;
    const auto chant = voix::synthetiser (voix::melodieEnTonalite (9, true, 0.0, 5), fs, 5).echantillons;
    // A second of silence first: it is not part of what is analysed.
    juce::AudioBuffer<float> entree (1, (int) fs + (int) chant.size());
    // A new AudioBuffer is not zeroed, so the leading second has to be cleared explicitly to be
    // silence.
    entree.clear();
    entree.copyFrom (0, (int) fs, chant.data(), (int) chant.size());
    ecrireWav (d / "chant.wav", entree, fs, 16);
    const auto chemin = (d / "chant.wav").getFullPathName();

    const auto texte = lancer ({ "--detect-key", chemin });
    ASSERT_EQ (texte.code, 0) << texte.sortie;
    EXPECT_TRUE (texte.sortie.contains ("key: A Minor\n")) << texte.sortie;
    EXPECT_TRUE (texte.sortie.contains (juce::String::fromUTF8 ("AUTO would show: Tonalité "))) << texte.sortie;
    EXPECT_TRUE (texte.sortie.contains ("tuning offset: ")) << texte.sortie;
    // Reads the number that follows the label; the conversion stops at the unit behind it.
    const auto analyse = texte.sortie.fromFirstOccurrenceOf ("audio analysed: ", false, false).getDoubleValue();
    // The sung part plus a small margin. Had the leading second been counted, the figure would be
    // almost a second higher.
    EXPECT_LT (analyse, chant.size() / fs + 0.05);
    EXPECT_GT (analyse, 6.0);

    const auto fenetre = lancer ({ "--detect-key", "--window", "2.5", chemin });
    ASSERT_EQ (fenetre.code, 0) << fenetre.sortie;
    // The window limits what is analysed, while the text after "of" still tells how much there
    // was.
    EXPECT_TRUE (fenetre.sortie.startsWith ("audio analysed: 2.50 s of ")) << fenetre.sortie;

    const auto json = lancer ({ "--detect-key=json", "--window", "6", chemin });
    ASSERT_EQ (json.code, 0) << json.sortie;
    const auto m = juce::JSON::parse (json.sortie);
    ASSERT_TRUE (m.isObject()) << json.sortie;
    ASSERT_NE (m["histogramme"].getArray(), nullptr);
    EXPECT_EQ (m["histogramme"].getArray()->size(), 123);
    // At most the 6 s of the window, and enough voiced time within it to mean something.
    EXPECT_GT ((double) m["secondes"], 1.5);
    EXPECT_LE ((double) m["secondes"], 6.0);
    EXPECT_TRUE (m["sure"].isBool());
    // Only the form of the name is checked here; the key itself is checked above on the whole
    // melody.
    EXPECT_TRUE (m["tonalite"].toString().endsWith ("Minor") || m["tonalite"].toString().endsWith ("Major"));

    // Silence only: a result, no failure.
    ecrireWav (d / "silence.wav", juce::AudioBuffer<float> (2, 48000), 48000, 16);
    // Without any voice there is no key to name, and that is an ordinary answer with status 0.
    const auto silence = lancer ({ "--detect-key", (d / "silence.wav").getFullPathName() });
    EXPECT_EQ (silence.code, 0);
    EXPECT_TRUE (silence.sortie.contains ("key: none")) << silence.sortie;

    struct Cas
    {
        juce::StringArray args;
        const char* message;
    };
    // Covers the option in the wrong mode, a duration of zero and a negative one, one file too
    // many, a wrong format and a missing input.
    const Cas erreurs[] = {
        { { "--window", "6", chemin, (d / "s.wav").getFullPathName() }, "--window goes with --detect-key" },
        { { "--detect-key", "--window", "0", chemin }, "--window needs a duration" },
        { { "--detect-key", "--window", "-3", chemin }, "--window needs a duration" },
        { { "--detect-key", chemin, (d / "s.wav").getFullPathName() }, "--detect-key takes one INPUT.wav" },
        { { "--detect-key=xml", chemin }, "unknown key output format" },
        { { "--detect-key", (d / "absent.wav").getFullPathName() }, "cannot read input" },
    };
    for (const auto& c : erreurs)
    {
        const auto r = lancer (c.args);
        EXPECT_NE (r.code, 0) << c.message;
        EXPECT_TRUE (r.sortie.contains (c.message)) << r.sortie;
        // The same one-line rule as in refusees, without its check on an output file.
        EXPECT_EQ (r.sortie.trim().indexOfChar ('\n'), -1) << r.sortie;
    }
}

TEST (Hote, TempsReelSuitLaDureeDuFichier)
{
    Dossier d;
    ecrireWav (d / "entree.wav", bruit (1, 2 * 48000), 48000, 16); // two seconds
    // Times the whole child process, start-up and loading included, on a clock with a finer step
    // than a millisecond.
    const auto duree = [&] (juce::StringArray options) {
        options.addArray ({ (d / "entree.wav").getFullPathName(), (d / "sortie.wav").getFullPathName() });
        const auto debut = juce::Time::getMillisecondCounterHiRes();
        const auto r = lancer (options);
        const auto ms = juce::Time::getMillisecondCounterHiRes() - debut;
        EXPECT_EQ (r.code, 0) << r.sortie;
        return ms;
    };
    const auto rythme = duree ({ "--realtime" });
    // Paced like playback: never faster than the file.
    EXPECT_GE (rythme, 1950.0);
    // The same render unpaced, start-up and all, takes far less: what pacing adds is the
    // file's duration, whatever this machine's speed.
    const auto libre = duree ({});
    // Start-up and loading are in both times and cancel out. Of the file's 2000 ms, 200 are left
    // for the time the unpaced render itself takes.
    EXPECT_GE (rythme - libre, 1800.0) << "paced " << rythme << " ms, plain " << libre << " ms";
}

// The whole link through the built module: lirao-leader watches lirao-render play a file in
// real time with a track name; the leader's setting comes back in the parameter list.
TEST (Hote, LiaisonAvecLiraoLeader)
{
    Dossier d;
    ecrireWav (d / "entree.wav", bruit (1, 48000 * 3 / 2), 48000, 16);
    // Both children inherit this port, away from the default ones and from the other tests.
    setenv ("BELVORO_PORT_ESSAI", juce::String (basePortsEssai() + 900).toRawUTF8(), 1);

    // The render starts once the leader accepts connections: on a loaded machine a fixed wait
    // could miss the member's first round of ports, and the next comes 2 s later, after this
    // short file. The probe connects and leaves at once; the leader counts it as a member that
    // said nothing.
    const int port = basePortsEssai() + 900;
    juce::ChildProcess chef;
    ASSERT_TRUE (chef.start (juce::StringArray { LIRAO_LEADER, "--set", "vitesse=50", "--duration", "20" },
                             juce::ChildProcess::wantStdOut));
    bool ecoute = false;
    for (int essai = 0; essai < 200 && ! ecoute; ++essai)
    {
        juce::StreamingSocket sonde;
        ecoute = sonde.connect ("127.0.0.1", port, 100);
        if (! ecoute)
            juce::Thread::sleep (25);
    }
    ASSERT_TRUE (ecoute) << "the leader never listened on " << port;
    const auto r = lancer ({ "--realtime", "--track", "Voix lead", (d / "entree.wav").getFullPathName(),
                             (d / "sortie.wav").getFullPathName() });
    // Every message of the member has been printed, a flushed line each, by the time its render
    // has ended.
    chef.kill();
    ASSERT_EQ (r.code, 0) << r.sortie;
    const auto lignes = juce::StringArray::fromLines (chef.readAllProcessOutput().trim());

    juce::StringArray types;
    bool piste = false, reglee = false;
    for (const auto& ligne : lignes)
    {
        const auto l = juce::JSON::parse (ligne);
        ASSERT_TRUE (l.isObject()) << ligne;
        EXPECT_GE ((int) l["membre"], 1);
        const auto m = l["message"];
        types.addIfNotAlreadyThere (m["type"].toString());
        piste |= m["piste"].toString() == "Voix lead";
        if (m["type"].toString() == "parametres")
            reglee |= std::abs ((double) m["parametres"][parametres::vitesse]["brut"] - 50.0) < 1e-3;
    }
    EXPECT_TRUE (types.contains ("bonjour")) << lignes.joinIntoString ("\n");
    EXPECT_TRUE (types.contains ("mesures")) << lignes.joinIntoString ("\n");
    EXPECT_TRUE (piste);
    EXPECT_TRUE (reglee);
}

namespace
{
// lirao-render run on a pseudo-terminal (as from a shell), with what it printed there and the
// most resident memory it used.
struct SurTerminal
{
    // Keeps -1 if the fork fails or the child dies by a signal, so it cannot be taken for an exit
    // status.
    int code = -1;
    std::string texte;
    // In kilobytes, the unit of ru_maxrss on Linux.
    long memoireKo = 0;
};

SurTerminal lancerSurTerminal (const std::vector<std::string>& arguments)
{
    SurTerminal r;
    // These pointers refer to the characters of programme and copie. Both have to stay alive and
    // unchanged until execv has been called.
    std::vector<char*> argv;
    std::string programme = LIRAO_RENDER;
    argv.push_back (programme.data());
    // A copy, because execv takes non-const characters and the arguments come in as const.
    auto copie = arguments;
    for (auto& a : copie)
        argv.push_back (a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back (nullptr);

    int maitre = -1;
    // Forks with a new pseudo-terminal as the child's standard input, output and error, so the
    // program sees a terminal there. A pipe would not do that.
    const pid_t pid = forkpty (&maitre, nullptr, nullptr, nullptr);
    if (pid < 0)
        return r;
    if (pid == 0)
    {
        execv (argv[0], argv.data());
        // Reached only if execv fails. _exit leaves without running the test program's exit
        // handlers or flushing its buffers a second time; 127 is the shell's status for a command
        // that could not be run.
        _exit (127);
    }
    char tampon[4096];
    // The output is drained before waiting: a child that fills the terminal's buffer blocks, and a
    // parent waiting for its end would then never return.
    for (;;)
    {
        const auto lus = read (maitre, tampon, sizeof (tampon));
        if (lus <= 0)
            break; // EIO once the child has closed its side
        r.texte.append (tampon, (size_t) lus);
    }
    close (maitre);
    int etat = 0;
    rusage usage {};
    // wait4 gives the usage of this one child. The figures for all children together would keep
    // the highest peak so far and hide a later, smaller one.
    if (wait4 (pid, &etat, 0, &usage) == pid && WIFEXITED (etat))
        r.code = WEXITSTATUS (etat);
    r.memoireKo = usage.ru_maxrss;
    return r;
}
} // namespace

// The renderer streams the file: memory does not grow with its length (the whole of a long file
// in memory would be 4 bytes a sample in and out), and a long render shows its progress on a
// terminal, unless --quiet.
TEST (Rendu, FluxMemoireConstanteEtProgression)
{
    Dossier d;
    const auto chant = voix::prereglage ("melodie", 44100).echantillons;
    auto fichier = [&] (const char* nom, double secondes) {
        const int n = (int) (44100 * secondes);
        juce::AudioBuffer<float> b (1, n);
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, chant[(size_t) i % chant.size()]);
        ecrireWav (d / nom, b, 44100, 16);
        return (d / nom).getFullPathName().toStdString();
    };
    const auto court = fichier ("court.wav", 20.0), long_ = fichier ("long.wav", 600.0), reel = fichier ("reel.wav", 2.0);
    const auto sortie = (d / "sortie.wav").getFullPathName().toStdString();

    const auto rc = lancerSurTerminal ({ court, sortie });
    const auto rl = lancerSurTerminal ({ long_, sortie });
    ASSERT_EQ (rc.code, 0) << rc.texte;
    ASSERT_EQ (rl.code, 0) << rl.texte;
    EXPECT_EQ (lireWav (d / "sortie.wav").audio.getNumSamples(), 600 * 44100);
    // 30 times the audio: held in memory it would add over 200 MB.
    EXPECT_LT (rl.memoireKo - rc.memoireKo, 16 * 1024) << rc.memoireKo << " KB for 20 s, " << rl.memoireKo << " KB for 600 s";

    // A render that lasts over a second shows the progress line: percentage, audio time done,
    // speed; and not with --quiet. Paced at real time, so that a fast machine cannot finish first.
    const auto progression = lancerSurTerminal ({ "--realtime", reel, sortie });
    ASSERT_EQ (progression.code, 0) << progression.texte;
    EXPECT_NE (progression.texte.find ("100%"), std::string::npos) << progression.texte;
    EXPECT_NE (progression.texte.find ("of 0:00:02"), std::string::npos) << progression.texte;
    EXPECT_NE (progression.texte.find ("x real time"), std::string::npos) << progression.texte;
    const auto calme = lancerSurTerminal ({ "--quiet", "--realtime", reel, sortie });
    ASSERT_EQ (calme.code, 0);
    EXPECT_EQ (calme.texte.find ("real time"), std::string::npos) << calme.texte;
}

namespace
{
// lirao-render under a fault from outside: a file-size limit, or a signal sent once its temp
// file exists. The status is the shell's: 128 + the signal for a render the signal ended.
struct Issue
{
    // Stays -1 when the pipe cannot be made or the child cannot be waited for, which matches none
    // of the expected statuses.
    int statut = -1;
    std::string texte;
};

// Looks only at files directly in the folder, as the renderer puts its temp file beside the
// target. The name part it searches for has to agree with the one the renderer's temp files get.
bool fichierTemporaire (const juce::File& dossier)
{
    for (const auto& f : dossier.findChildFiles (juce::File::findFiles, false))
        if (f.getFileName().contains ("_temp"))
            return true;
    return false;
}

// `faute`, when given, runs mid-render (once the temp file is there) with the child's pid.
Issue lancerAvecFaute (const juce::StringArray& arguments, rlim_t limiteOctets, const std::function<void (pid_t)>& faute,
                       const juce::File& dossier)
{
    Issue r;
    std::vector<std::string> copie { LIRAO_RENDER };
    for (const auto& a : arguments)
        copie.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : copie)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    int tube[2];
    if (pipe (tube) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2 (tube[1], STDOUT_FILENO);
        dup2 (tube[1], STDERR_FILENO);
        close (tube[0]);
        if (limiteOctets > 0)
        {
            const rlimit limite { limiteOctets, limiteOctets };
            setrlimit (RLIMIT_FSIZE, &limite);
        }
        execv (argv[0], argv.data());
        _exit (127);
    }
    close (tube[1]);
    if (faute)
    {
        // Mid-render: the temp file is there and the output not yet written.
        const auto fin = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        while (! fichierTemporaire (dossier) && juce::Time::getMillisecondCounterHiRes() < fin)
            juce::Thread::sleep (5);
        juce::Thread::sleep (200);
        faute (pid);
    }
    char tampon[4096];
    for (ssize_t lus; (lus = read (tube[0], tampon, sizeof tampon)) > 0;)
        r.texte.append (tampon, (size_t) lus);
    close (tube[0]);
    int etat = 0;
    if (waitpid (pid, &etat, 0) == pid)
        r.statut = WIFEXITED (etat) ? WEXITSTATUS (etat) : (WIFSIGNALED (etat) ? 128 + WTERMSIG (etat) : -1);
    return r;
}

// A WAV file's bytes with its data chunk cut to `octets` or its lengths left at the placeholder.
void retoucherWav (const juce::File& f, int64_t octets, bool provisoire)
{
    juce::MemoryBlock b;
    ASSERT_TRUE (f.loadFileAsData (b));
    auto* p = static_cast<uint8_t*> (b.getData());
    // The chunks start after the 12 bytes of "RIFF", the size and "WAVE".
    size_t donnees = 12;
    // Steps from chunk to chunk: 8 bytes of name and length plus the length itself, read as
    // little-endian. Other chunks may lie before the data, so its offset is not assumed.
    while (donnees + 8 <= b.getSize() && std::memcmp (p + donnees, "data", 4) != 0)
        donnees += 8 + (size_t) (p[donnees + 4] | p[donnees + 5] << 8 | p[donnees + 6] << 16 | p[donnees + 7] << 24);
    ASSERT_LT (donnees + 8, b.getSize());
    // In the first case both length fields, the file's at offset 4 and the data chunk's, become
    // 0xFFFFFFFF while the samples stay. In the second the bytes are cut and the header goes on
    // announcing the old length.
    if (provisoire)
        for (const size_t champ : { (size_t) 4, donnees + 4 })
            std::memset (p + champ, 0xFF, 4);
    else
        b.setSize (donnees + 8 + (size_t) octets);
    ASSERT_TRUE (f.replaceWithData (b.getData(), b.getSize()));
}
} // namespace

// The renderer's files under every fault: the target is either complete or exactly as it was,
// no temp file is left beside it, the status says what happened, and a render refused before
// it starts writes nothing at all (not even --save-state).
TEST (Rendu, FautesDeFichiers)
{
    Dossier d;
    const auto voix = voix::prereglage ("melodie", 48000).echantillons;
    auto ecrireVoix = [&] (const juce::File& f, double secondes) {
        juce::AudioBuffer<float> b (1, (int) (48000 * secondes));
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, voix[(size_t) i % voix.size()]);
        ecrireWav (f, b, 48000, 16);
    };
    const juce::String ancien = "the take that was there before";

    enum class Sortie
    {
        inchangee, // OUTPUT holds what it held before
        absente,
        complete, // a WAV of `echantillons` samples
    };
    struct Cas
    {
        const char* nom;
        rlim_t limite;
        int signal;
        bool tempsReel;
        juce::String sortie; // relative to the folder; "=" is the input itself
        int statut;
        Sortie attendue;
        int echantillons;
        const char* message; // on standard error or in the report
        bool etat; // --save-state written
        bool couper = false; // the input cut to its header mid-render
    };
    const Cas cas[] = {
        { "file-size limit", 64 * 1024, 0, false, "sortie.wav", 1, Sortie::inchangee, 0, "File too large", true },
        { "SIGINT", 0, SIGINT, true, "sortie.wav", 130, Sortie::inchangee, 0, "", true },
        { "SIGTERM", 0, SIGTERM, true, "sortie.wav", 143, Sortie::inchangee, 0, "", true },
        { "missing folder", 0, 0, false, "absent/sortie.wav", 1, Sortie::absente, 0, "output folder does not exist", false },
        { "OUTPUT is a directory", 0, 0, false, "dossier", 1, Sortie::absente, 0, "output is a folder", false },
        { "OUTPUT = INPUT", 0, 0, false, "=", 1, Sortie::inchangee, 0, "output is the input file", false },
        { "OUTPUT links to INPUT", 0, 0, false, "lien.wav", 1, Sortie::inchangee, 0, "output is the input file", false },
        { "truncated input", 0, 0, false, "sortie.wav", 0, Sortie::complete, 500, "input truncated: 2.990 s", true },
        { "placeholder length", 0, 0, false, "sortie.wav", 0, Sortie::complete, 48000, "", true },
        { "input cut short mid-render", 0, 0, true, "sortie.wav", 1, Sortie::inchangee, 0, "could no longer be read", true, true },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const auto dossier = d / c.nom;
        dossier.createDirectory();
        const auto entree = dossier.getChildFile ("entree.wav"), etat = dossier.getChildFile ("etat.bin");
        const juce::String nom (c.nom);
        ecrireVoix (entree, c.tempsReel ? 4.0 : (nom == "placeholder length" ? 1.0 : 3.0));
        if (nom == "truncated input")
            retoucherWav (entree, 1000, false);
        if (nom == "placeholder length")
            retoucherWav (entree, 0, true);
        if (nom == "OUTPUT is a directory")
            dossier.getChildFile ("dossier").createDirectory();
        if (nom == "OUTPUT links to INPUT")
            ASSERT_TRUE (entree.createSymbolicLink (dossier.getChildFile ("lien.wav"), true));
        const auto sortie = c.sortie == "=" ? entree : dossier.getChildFile (c.sortie);
        if (c.sortie == "sortie.wav" && c.attendue == Sortie::inchangee)
            ASSERT_TRUE (sortie.replaceWithText (ancien));
        juce::MemoryBlock avant;
        if (sortie.existsAsFile())
            ASSERT_TRUE (sortie.loadFileAsData (avant));
        const auto fichiersAvant = dossier.findChildFiles (juce::File::findFilesAndDirectories, false).size();

        juce::StringArray args { "--report", "--save-state", etat.getFullPathName() };
        if (c.tempsReel)
            args.add ("--realtime");
        args.addArray ({ entree.getFullPathName(), sortie.getFullPathName() });
        std::function<void (pid_t)> faute;
        if (c.signal != 0)
            faute = [&c] (pid_t pid) { kill (pid, c.signal); };
        if (c.couper)
            faute = [&entree] (pid_t) { ASSERT_EQ (truncate (entree.getFullPathName().toRawUTF8(), 200), 0); };
        const auto r = lancerAvecFaute (args, c.limite, faute, dossier);

        EXPECT_EQ (r.statut, c.statut) << r.texte;
        EXPECT_NE (r.texte.find (c.message), std::string::npos) << r.texte;
        EXPECT_FALSE (fichierTemporaire (dossier));
        EXPECT_EQ (etat.existsAsFile(), c.etat);
        if (c.attendue == Sortie::complete)
        {
            EXPECT_EQ (lireWav (sortie).audio.getNumSamples(), c.echantillons);
            EXPECT_EQ (r.texte.find ("truncated") != std::string::npos, c.echantillons == 500) << r.texte;
        }
        else
        {
            juce::MemoryBlock apres;
            if (sortie.existsAsFile())
                sortie.loadFileAsData (apres);
            EXPECT_EQ (apres, avant);
            EXPECT_EQ (r.texte.find ("wrote"), std::string::npos) << r.texte;
        }
        // Nothing new beside the target but the state file.
        EXPECT_EQ (dossier.findChildFiles (juce::File::findFilesAndDirectories, false).size(),
                   fichiersAvant + (c.etat ? 1 : 0) + (c.attendue == Sortie::complete ? 1 : 0));
    }
}

namespace
{
// A sung voice as a file: `secondes` of the melody, on each channel with its own delay.
void ecrireChant (const juce::File& f, double fs, int canaux, int bits, double secondes)
{
    // Taken at the file's own rate, so the melody keeps its pitch at 44100 and at 48000.
    const auto voix = voix::prereglage ("melodie", fs).echantillons;
    juce::AudioBuffer<float> b (canaux, (int) (fs * secondes));
    // Each channel starts 300 samples after the one before, so swapped or doubled channels would
    // be noticed.
    for (int c = 0; c < canaux; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, voix[(size_t) (i + 300 * c) % voix.size()]);
    ecrireWav (f, b, fs, bits);
}

// A snapshot of a folder as names and bytes. Comparing two of them shows a changed, added or
// missing file at once. Subfolders are not entered.
std::map<juce::String, juce::MemoryBlock> contenus (const juce::File& dossier)
{
    std::map<juce::String, juce::MemoryBlock> r;
    for (const auto& f : dossier.findChildFiles (juce::File::findFiles, false))
        f.loadFileAsData (r[f.getFileName()]);
    return r;
}
} // namespace

// A batch renders each good file as a render of that file alone would, in parallel or not; a
// file that cannot be rendered (unreadable, or whose output would replace an input) is reported
// by name with its reason, does not stop the others, and makes the status non-zero. Inputs are
// left as they were, and no temp file is left behind.
TEST (Rendu, Lots)
{
    Dossier d;
    const auto entrees = d / "entrees";
    entrees.createDirectory();
    // Rate, channel count and bit depth differ from file to file, so a setting carried over from
    // one render of the batch to the next would change an output.
    ecrireChant (entrees.getChildFile ("a.wav"), 44100, 1, 16, 1.0);
    ecrireChant (entrees.getChildFile ("b.wav"), 48000, 2, 24, 0.7);
    ecrireChant (entrees.getChildFile ("c.wav"), 48000, 1, 32, 0.5);
    // Has the right extension but no audio, so it is taken into the batch and fails there.
    entrees.getChildFile ("casse.wav").replaceWithText ("RIFF, but not really");
    // A folder given as input must pass this one over: the folder case expects 4 files, not 5.
    entrees.getChildFile ("notes.txt").replaceWithText ("not audio, not a .wav");

    struct Cas
    {
        const char* nom;
        juce::StringArray options;
        juce::StringArray fichiers; // in `entrees`; empty: the folder itself
        // The link is always made under the name b.wav in the output folder; null for none.
        const char* lien; // an output made a link to this input beforehand
        std::vector<const char*> rendus;
        std::vector<std::pair<const char*, const char*>> echecs; // input, reason
    };
    // In the link case the output b.wav points to the input a.wav, so writing it would destroy an
    // input that the batch also reads. Only b.wav may fail, and a.wav is still rendered.
    const Cas cas[] = {
        { "files, two jobs", { "--jobs", "2", "--set", "vitesse=0", "--set", "tonique=E", "--set", "gamme=Minor" }, { "a.wav", "casse.wav", "b.wav", "c.wav" }, nullptr, { "a.wav", "b.wav", "c.wav" }, { { "casse.wav", "not a WAV file" } } },
        { "folder, one job, default settings", { "--jobs", "1", "--block", "100", "--track", "Lead" }, {}, nullptr, { "a.wav", "b.wav", "c.wav" }, { { "casse.wav", "not a WAV file" } } },
        { "an output links to another input", { "--set", "mix=50" }, { "a.wav", "b.wav" }, "a.wav", { "a.wav" }, { { "b.wav", "output is another input of the batch" } } },
        { "all good, more jobs than files", { "--jobs", "8", "--bypass" }, { "c.wav", "b.wav" }, nullptr, { "b.wav", "c.wav" }, {} },
    };
    // Taken once, before any batch, and compared after each of them.
    const auto avant = contenus (entrees);
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const auto sorties = d / "sorties";
        // Emptied for each case, so outputs of the case before cannot stand in for missing ones.
        sorties.deleteRecursively();
        sorties.createDirectory();
        if (c.lien != nullptr)
            ASSERT_TRUE (entrees.getChildFile (c.lien).createSymbolicLink (sorties.getChildFile ("b.wav"), true));

        auto args = c.options;
        args.addArray ({ "--output-dir", sorties.getFullPathName() });
        if (c.fichiers.isEmpty())
            args.add (entrees.getFullPathName());
        for (const auto& f : c.fichiers)
            args.add (entrees.getChildFile (f).getFullPathName());
        const auto r = lancer (args);

        // One failure is enough for status 1, even when the other files were rendered.
        EXPECT_EQ (r.code, c.echecs.empty() ? 0 : 1) << r.sortie;
        // The total counts the failures too: three rendered and one failed read "rendered 3 of 4
        // files".
        EXPECT_TRUE (r.sortie.contains ("rendered " + juce::String (c.rendus.size()) + " of "
                                        + juce::String (c.rendus.size() + c.echecs.size()) + " files"))
            << r.sortie;
        // The reason has to stand right behind the file's own path; finding it elsewhere in the
        // output would not tell which file it belongs to.
        for (const auto& [nom, raison] : c.echecs)
        {
            const auto ligne = "failed: " + entrees.getChildFile (nom).getFullPathName() + ": ";
            EXPECT_TRUE (r.sortie.contains (ligne) && r.sortie.fromFirstOccurrenceOf (ligne, false, false).startsWith (raison))
                << r.sortie;
        }
        // Also checks the reverse: a batch without failures must not print the word.
        EXPECT_EQ (r.sortie.contains ("failed"), ! c.echecs.empty()) << r.sortie;

        // Each output equals the render of its file alone, sample for sample.
        for (const auto* nom : c.rendus)
        {
            SCOPED_TRACE (nom);
            auto seul = c.options;
            // A single render refuses --jobs, so the option and its number are dropped. This
            // relies on --jobs standing first in the options of a case.
            seul.removeRange (0, c.options[0] == "--jobs" ? 2 : 0);
            seul.addArray ({ entrees.getChildFile (nom).getFullPathName(), (d / "seul.wav").getFullPathName() });
            ASSERT_EQ (lancer (seul).code, 0);
            const auto attendu = lireWav (d / "seul.wav"), lu = lireWav (sorties.getChildFile (nom));
            // lireWav returns an empty result for an unreadable file, so without this two missing
            // files would compare as equal.
            ASSERT_GT (attendu.audio.getNumSamples(), 0);
            EXPECT_EQ (lu.fs, attendu.fs);
            EXPECT_EQ (lu.bits, attendu.bits);
            ASSERT_EQ (lu.audio.getNumChannels(), attendu.audio.getNumChannels());
            ASSERT_EQ (lu.audio.getNumSamples(), attendu.audio.getNumSamples());
            // Compares the bytes of the floats, so even the smallest difference between a parallel
            // and a lone render counts.
            for (int ch = 0; ch < lu.audio.getNumChannels(); ++ch)
                EXPECT_EQ (std::memcmp (lu.audio.getReadPointer (ch), attendu.audio.getReadPointer (ch),
                                        sizeof (float) * (size_t) lu.audio.getNumSamples()),
                           0);
        }
        // Nothing else in the output folder: no temp file, no output of a failed file (the link
        // left as it was).
        juce::StringArray presents;
        // Links are listed as entries in their own right, so the one made beforehand is counted by
        // its name.
        for (const auto& f : sorties.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            presents.add (f.getFileName());
        presents.sort (false);
        juce::StringArray attendus;
        for (const auto* nom : c.rendus)
            attendus.add (nom);
        // The refused output stays in place as the link it was.
        if (c.lien != nullptr)
            attendus.add ("b.wav");
        attendus.sort (false);
        EXPECT_EQ (presents, attendus);
        // Would catch a write through the link, which the checks on the output folder cannot see.
        EXPECT_EQ (contenus (entrees), avant);
    }
}

// Command lines a batch refuses before anything starts, and the options meant for one file.
TEST (Rendu, LotsRefuses)
{
    Dossier d;
    ecrireWav (d / "a.wav", bruit (1, 1000), 48000, 16);
    (d / "autre").createDirectory();
    // The same file name in another folder: in one output folder both would become a.wav.
    ecrireWav (d / "autre/a.wav", bruit (1, 1000), 48000, 16);
    (d / "vide").createDirectory();
    (d / "sorties").createDirectory();
    const auto entree = (d / "a.wav").getFullPathName(), sorties = (d / "sorties").getFullPathName();
    // Completes the options to a batch that would run without them, so the refusal can only come
    // from the option under test.
    const auto lot = [&] (juce::StringArray avant) {
        avant.addArray ({ "--output-dir", sorties, entree });
        return avant;
    };

    // 4294967297 is 2^32 + 1: cut down to 32 bits it would become 1, a valid number of jobs, so it
    // has to be refused as too large. 0 and 65 lie just outside the allowed range of 1 to 64.
    std::vector<Refus> cas = {
        { "jobs 0", lot ({ "--jobs", "0" }), "--jobs must be from 1 to 64" },
        { "jobs 65", lot ({ "--jobs", "65" }), "--jobs must be from 1 to 64" },
        { "jobs negative", lot ({ "--jobs", "-3" }), "not a positive integer for --jobs" },
        { "jobs 1e9", lot ({ "--jobs", "1e9" }), "not a positive integer for --jobs" },
        { "jobs abc", lot ({ "--jobs", "abc" }), "not a positive integer for --jobs" },
        { "jobs past an int", lot ({ "--jobs", "4294967297" }), "too large for --jobs" },
        { "jobs without a batch", { "--jobs", "2", entree, (d / "b.wav").getFullPathName() }, "--jobs goes with --output-dir" },
        { "missing folder", { "--output-dir", (d / "absent").getFullPathName(), entree }, "output folder does not exist" },
        { "folder is a file", { "--output-dir", entree, entree }, "--output-dir is not a folder" },
        { "no input", { "--output-dir", sorties }, "needs INPUT.wav files or folders" },
        { "an OUTPUT.wav", { "--output-dir", sorties, entree, (d / "sortie.wav").getFullPathName() }, "input not found" },
        { "folder without wav", { "--output-dir", sorties, (d / "vide").getFullPathName() }, "no .wav file in folder" },
        { "output folder among the inputs", { "--output-dir", sorties, entree, sorties }, "the output folder is an input folder" },
        { "two inputs of one name", { "--output-dir", sorties, entree, (d / "autre").getFullPathName() }, "two inputs would write the same output a.wav" },
    };
    // The files named here need not exist: the combination is refused before any of them is
    // opened.
    const std::vector<std::pair<juce::StringArray, const char*>> seules = {
        { { "--info" }, "--info" },
        { { "--detect-key" }, "--detect-key" },
        { { "--save-state", (d / "etat.bin").getFullPathName() }, "--save-state" },
        { { "--plot", (d / "p.png").getFullPathName() }, "--plot" },
        { { "--editor-snapshot", (d / "f.png").getFullPathName() }, "--editor-snapshot" },
        { { "--midi", (d / "m.mid").getFullPathName() }, "--midi" },
        { { "--report" }, "--report" },
        { { "--realtime" }, "--realtime" },
    };
    // The option's name serves as the name of the case; the expected text is the same for all of
    // them.
    for (const auto& [options, nom] : seules)
        cas.push_back ({ nom, lot (options), "is for one file; it does not go with --output-dir" });
    // The path a batch of a.wav would write to, so its absence shows that no render was started.
    refusees (cas, d / "sorties/a.wav");
    // refusees watches only the output, so the state file is checked separately.
    EXPECT_FALSE ((d / "etat.bin").exists());
}
