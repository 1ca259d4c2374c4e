#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "plugin/Prereglages.h"

// A small VST3 host on JUCE's hosting code: loads a module, names its parameters by their
// identifiers, and runs audio through it in host blocks. The command-line renderer and the
// host tests share it, so the tests exercise the same path a user runs.
namespace hote
{
struct Plugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::PluginDescription description;
};

// Loads the first plug-in of a .vst3 bundle. On failure returns an empty instance and
// fills `erreur`.
Plugin charger (const juce::String& chemin, double frequence, int tailleBloc, juce::String& erreur);

// The identifier a parameter was declared with ("vitesse", "n3", ...), or "bypass" for the
// host-visible bypass switch; the raw VST3 number when it is not one of ours.
juce::String identifiant (const juce::AudioPluginInstance& instance, const juce::AudioProcessorParameter& p);

juce::AudioProcessorParameter* trouver (const juce::AudioPluginInstance& instance, const juce::String& id);

// Sets a parameter from a plain value ("60", "-3.5") or, for a choice, a choice name ("A",
// "Minor"). Returns false and fills `erreur` when the text fits neither.
bool regler (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& valeur,
             juce::String& erreur);

// Sets every parameter as the preset says (the others to their defaults), one gesture each.
void appliquerPrereglage (juce::AudioPluginInstance& instance, const prereglages::Prereglage& p);

// The instance's state as a .vstpreset file, as a host saves a preset; empty when the module
// cannot give one. `lirePresetVst3` loads such a file; false when the module refuses it.
juce::MemoryBlock presetVst3 (juce::AudioPluginInstance& instance);
bool lirePresetVst3 (juce::AudioPluginInstance& instance, const juce::MemoryBlock& fichier);

// Whether `etat` is a Lirao state as this host saves it (the VST3 component's data inside the
// hosting envelope, holding the plug-in's own "LIRAO" tree); says what is wrong otherwise. The
// module ignores a state it cannot use, so a host must look before it claims to have loaded one.
bool etatLirao (const juce::MemoryBlock& etat, juce::String& raison);

// The names of the module's programs, read from its VST3 unit information as a host or a
// validator lists them (JUCE's hosting shows a program list only when there is more than one).
juce::StringArray programmes (juce::AudioPluginInstance& instance);

// Lets the plug-in's message-thread timers run (note relighting after a key change).
void pomperMessages (int millisecondes);

bool disposer (juce::AudioPluginInstance& instance, int canaux);

// Reports the name of the track the plug-in sits on through the VST3 channel-context
// interface (`IInfoListener::setChannelContextInfos`), the way a DAW does.
void nommerPiste (juce::AudioPluginInstance& instance, const juce::String& nom);

// Prepares the instance and lets the plug-in's latency report (an asynchronous restart
// request in VST3) reach the host before audio starts, as a DAW does.
void preparer (juce::AudioPluginInstance& instance, double frequence, int tailleBloc);

// The same two without the wait: each returns the milliseconds of message-thread time the
// plug-in's answer needs, for a host that sets up several instances at once and lets them run
// together.
int lancerNomPiste (juce::AudioPluginInstance& instance, const juce::String& nom);
int lancerPreparation (juce::AudioPluginInstance& instance, double frequence, int tailleBloc);

struct OptionsRendu
{
    int tailleBloc = 512;
    bool contourne = false;
    bool compenserLatence = true;
    bool tempsReel = false;
    // Called after every block with the samples rendered so far (for live views).
    std::function<void (int64_t)> apresBloc;
    // MIDI events on the input's timeline (sample positions from its first sample): each block
    // receives those that fall inside it, at their offsets, as `midiPourVst3` turns them.
    const juce::MidiBuffer* midi = nullptr;
};

// MIDI as a VST3 host hands it to an effect: notes only. VST3 carries no controllers into an
// effect, so all notes off and all sound off (CC 123, 120) become note-offs of the notes held
// on their channel, at their sample.
juce::MidiBuffer midiPourVst3 (const juce::MidiBuffer& brut);

// Renders `entree` through the prepared instance and returns the output, the same length as
// the input; with latency compensation the first L samples are dropped and L more rendered.
juce::AudioBuffer<float> rendre (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& entree,
                                 double frequence, const OptionsRendu& options);

// The same, streamed: `lire (bloc, position, n)` fills channels 0..canaux-1 of `bloc` (cleared,
// n samples) with the input from `position` (past the end it is called with what remains, or not
// at all); `ecrire (bloc, debut, n)` receives the output's next n samples, in order, from sample
// `debut` of `bloc`. One block of memory whatever the length.
using LectureFlux = std::function<void (juce::AudioBuffer<float>& bloc, int64_t position, int n)>;
using EcritureFlux = std::function<void (const juce::AudioBuffer<float>& bloc, int debut, int n)>;
void rendreFlux (juce::AudioPluginInstance& instance, int canaux, int64_t longueur, double frequence,
                 const OptionsRendu& options, const LectureFlux& lire, const EcritureFlux& ecrire);
} // namespace hote
