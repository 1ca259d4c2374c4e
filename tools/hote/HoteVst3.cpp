/*
 * Loads a VST3 module, maps its numbered parameters back to the identifiers they were declared
 * with, and streams audio through it block by block. Callers load an instance, choose its channel
 * layout, prepare it, and then render; settings and presets go through the same lookup by
 * identifier. Work that the module finishes on the message thread is split into a launch, which
 * returns the milliseconds to allow, and a wrapper that also waits. Rendering keeps the output
 * aligned with the input by running past the end for as long as the latency and dropping the first
 * samples.
 */
#include "hote/HoteVst3.h"

#include "engine/NotesTenues.h"
#include "plugin/Parametres.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wunused-parameter", "-Wextra")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace hote
{
namespace
{
// JUCE's VST3 hosting opens the bundle folder on Linux and macOS, but on Windows the module
// file inside it (Contents/x86_64-win/NAME.vst3): take the bundle from the user either way.
juce::File moduleDuBundle (juce::VST3PluginFormat& format, const juce::File& bundle)
{
    if (format.fileMightContainThisPluginType (bundle.getFullPathName()) || ! bundle.isDirectory())
        return bundle;
    // Looks at any depth under Contents for a file that has the bundle's own name, so the
    // architecture folder need not be known.
    for (const auto& f : bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, bundle.getFileName()))
        if (format.fileMightContainThisPluginType (f.getFullPathName()))
            return f;
    // Nothing suitable was found: the path goes back unchanged and charger reports the failure
    // when no type is listed.
    return bundle;
}
} // namespace

Plugin charger (const juce::String& chemin, double frequence, int tailleBloc, juce::String& erreur)
{
    Plugin resultat;
    const juce::File fichier (chemin);
    if (! fichier.exists())
    {
        erreur = "plug-in not found: " + chemin;
        return resultat;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, moduleDuBundle (format, fichier).getFullPathName());
    if (types.isEmpty())
    {
        erreur = "cannot load plug-in: " + chemin;
        return resultat;
    }

    // Copied by value, because types deletes its descriptions when this function returns.
    resultat.description = *types[0];
    juce::String message;
    resultat.instance = format.createInstanceFromDescription (resultat.description, frequence, tailleBloc, message);
    // The description stays filled even when creation fails, so callers have to test the instance
    // and not the description.
    if (resultat.instance == nullptr)
        erreur = "cannot load plug-in: " + chemin + (message.isNotEmpty() ? " (" + message + ")" : juce::String());
    return resultat;
}

namespace
{
// JUCE's VST3 wrapper numbers each parameter by the hash of its identifier, kept positive.
juce::String numeroVst3 (const juce::String& id)
{
    // Clearing the top bit keeps the number positive: a hash of -1 becomes 2147483647, not
    // 4294967295.
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

bool lireNombre (const juce::String& texte, double& valeur)
{
    const auto utf8 = texte.toStdString();
    // Without this test empty text would pass as 0, since strtod would stop at once, exactly at
    // the end of the text.
    if (utf8.empty())
        return false;
    char* fin = nullptr;
    valeur = std::strtod (utf8.c_str(), &fin);
    // The whole text must be consumed, so "12abc" is refused; "inf" is consumed whole but fails
    // the finite test.
    return fin == utf8.c_str() + utf8.size() && std::isfinite (valeur);
}
} // namespace

juce::String identifiant (const juce::AudioPluginInstance& instance, const juce::AudioProcessorParameter& p)
{
    // Recognised by address, because its number need not come from one of the declared
    // identifiers.
    if (&p == instance.getBypassParameter())
        return "bypass";

    juce::String numero;
    if (auto* h = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&p))
        numero = h->getParameterID();

    // The hash cannot be reversed, so each declared identifier is hashed in turn and compared with
    // the number the module gave.
    for (int i = 0; i < parametres::nombre; ++i)
        if (numeroVst3 (parametres::identifiant (i)) == numero)
            return parametres::identifiant (i);
    // Empty when the parameter is not a hosted one.
    return numero;
}

juce::AudioProcessorParameter* trouver (const juce::AudioPluginInstance& instance, const juce::String& id)
{
    // Each comparison may hash the whole identifier list, so a lookup is better done once than for
    // each audio block. The first match wins.
    for (auto* p : instance.getParameters())
        if (identifiant (instance, *p) == id)
            return p;
    return nullptr;
}

bool regler (juce::AudioPluginInstance& instance, const juce::String& id, const juce::String& valeur,
             juce::String& erreur)
{
    auto* p = trouver (instance, id);
    if (p == nullptr)
    {
        erreur = "unknown parameter: " + id;
        return false;
    }

    const auto texte = valeur.trim();
    double lu = 0.0;
    const bool nombre = lireNombre (texte, lu);
    float normalise = 0.0f;

    // These two are choices, where a number means a position in the list; for the others it is a
    // plain value.
    if (id == parametres::identifiant (parametres::tonique) || id == parametres::identifiant (parametres::gamme))
    {
        // At least two steps, so the division by pas - 1 below cannot be by zero.
        const int pas = std::max (2, p->getNumSteps());
        if (nombre)
        {
            // With 12 steps, "3" gives 3 / 11 = 0.273, and "15" is limited to index 11, which
            // gives 1.0.
            const int index = (int) std::lround (lu);
            normalise = (float) juce::jlimit (0, pas - 1, index) / (float) (pas - 1);
        }
        else
        {
            // An unknown name may still produce some value, so the value is turned back into text
            // and must give the same name, letter case included.
            normalise = p->getValueForText (texte);
            if (p->getText (normalise, 64) != texte)
            {
                erreur = "unknown choice for " + id + ": " + texte;
                return false;
            }
        }
    }
    else
    {
        if (! nombre)
        {
            erreur = "not a number for " + id + ": " + texte;
            return false;
        }
        // The parameter converts the plain value itself, so its range and curve are not repeated
        // here.
        normalise = p->getValueForText (juce::String (lu));
    }

    // Reached only once the text has been accepted; a refused value leaves the parameter as it
    // was.
    parametres::reglerParGeste (*p, normalise);
    return true;
}

void appliquerPrereglage (juce::AudioPluginInstance& instance, const prereglages::Prereglage& p)
{
    // Identifiers the instance does not have are skipped. A missing value and a refused one both
    // end at the parameter's default, and the refusal text is dropped.
    prereglages::appliquer (p, [&instance] (const juce::String& id, std::optional<float> brut) {
        auto* parametre = trouver (instance, id);
        if (parametre == nullptr)
            return;
        juce::String erreur;
        if (! brut || ! regler (instance, id, juce::String (*brut), erreur))
            parametres::reglerParGeste (*parametre, parametre->getDefaultValue());
    });
}

namespace
{
// JUCE's hosting reads and writes .vstpreset files through the instance's VST3 extension.
struct VisiteurVst3 : juce::ExtensionsVisitor
{
    // The visitor lives on the caller's stack and getExtensions calls it before returning, so the
    // lambdas can capture locals by reference. For an instance that is not VST3 the function is
    // not called and the caller's initial value stands.
    explicit VisiteurVst3 (std::function<void (const VST3Client&)> f) : faire (std::move (f)) {}
    void visitVST3Client (const VST3Client& client) override { faire (client); }
    std::function<void (const VST3Client&)> faire;
};
} // namespace

juce::MemoryBlock presetVst3 (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock preset;
    VisiteurVst3 visiteur ([&preset] (const auto& client) { preset = client.getPreset(); });
    instance.getExtensions (visiteur);
    return preset;
}

bool lirePresetVst3 (juce::AudioPluginInstance& instance, const juce::MemoryBlock& fichier)
{
    // Stays false when the instance has no VST3 client to visit.
    bool lu = false;
    VisiteurVst3 visiteur ([&] (const auto& client) { lu = client.setPreset (fichier); });
    instance.getExtensions (visiteur);
    return lu;
}

namespace
{
// The framework's binary envelope (magic, length, XML text), read only when the declared length
// lies inside the data: a cut or padded file must not pass for a whole one.
std::unique_ptr<juce::XmlElement> enveloppeXml (const void* donnees, size_t taille)
{
    // Eight header bytes and at least one byte of text. This also keeps taille - 8 below from
    // wrapping round.
    if (taille < 9 || juce::ByteOrder::littleEndianInt (donnees) != 0x21324356)
        return {};
    const auto longueur = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (donnees) + 4);
    // A block of 100 bytes may declare at most 92; bytes after the declared text are tolerated.
    if (longueur == 0 || longueur > taille - 8)
        return {};
    // The framework takes an int size, so a larger block is capped rather than turned negative by
    // the cast.
    return juce::AudioProcessor::getXmlFromBinary (donnees, (int) std::min<size_t> (taille, INT_MAX));
}
} // namespace

bool etatLirao (const juce::MemoryBlock& etat, juce::String& raison)
{
    // There are two envelopes, one inside the other: the host's XML holds the component's data as
    // base64 text, and those bytes are again an envelope around the plug-in's own tree. Each layer
    // has its own message in raison.
    const auto tete = enveloppeXml (etat.getData(), etat.getSize());
    if (tete == nullptr)
    {
        raison = etat.isEmpty() ? "the file is empty" : "not a saved plug-in state, or cut short";
        return false;
    }
    auto* composant = tete->getChildByName ("IComponent");
    juce::MemoryBlock donnees;
    // The conditions run in order: the child is known to exist before its text is decoded into
    // donnees.
    if (! tete->hasTagName ("VST3PluginState") || composant == nullptr
        || ! donnees.fromBase64Encoding (composant->getAllSubText()))
    {
        raison = "not a VST3 plug-in state";
        return false;
    }
    const auto arbre = enveloppeXml (donnees.getData(), donnees.getSize());
    if (arbre == nullptr || ! arbre->getTagName().equalsIgnoreCase ("LIRAO"))
    {
        raison = "not a Lirao state";
        return false;
    }
    return true;
}

juce::StringArray programmes (juce::AudioPluginInstance& instance)
{
    // This pointer is borrowed from the client and not released here, unlike the interface that
    // queryInterface hands out below.
    Steinberg::Vst::IComponent* composant = nullptr;
    VisiteurVst3 visiteur ([&composant] (const auto& client) { composant = client.getIComponentPtr(); });
    instance.getExtensions (visiteur);

    juce::StringArray noms;
    Steinberg::Vst::IUnitInfo* unites = nullptr;
    if (composant == nullptr
        || composant->queryInterface (Steinberg::Vst::IUnitInfo_iid, (void**) &unites) != Steinberg::kResultOk
        || unites == nullptr)
        return noms;

    for (Steinberg::int32 l = 0; l < unites->getProgramListCount(); ++l)
    {
        Steinberg::Vst::ProgramListInfo liste {};
        if (unites->getProgramListInfo (l, liste) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 k = 0; k < liste.programCount; ++k)
        {
            Steinberg::Vst::String128 nom {};
            // Names that cannot be read are left out, so a position in the result is not always
            // the program's number in its list.
            if (unites->getProgramName (liste.id, k, nom) == Steinberg::kResultOk)
                noms.add (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (nom))));
        }
    }
    // Balances the reference taken by queryInterface. No path leaves the loops early, so it is
    // reached whenever that call succeeded.
    unites->release();
    return noms;
}

void pomperMessages (int millisecondes)
{
    // Call this on the message thread: the loop runs on the calling thread, which stays here for
    // the given time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (millisecondes);
}

bool disposer (juce::AudioPluginInstance& instance, int canaux)
{
    // Any count other than 1 asks for stereo. Input and output get the same layout, and the caller
    // must check whether the instance accepted it.
    const auto ensemble = canaux == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout disposition;
    disposition.inputBuses.add (ensemble);
    disposition.outputBuses.add (ensemble);
    return instance.setBusesLayout (disposition);
}

int lancerNomPiste (juce::AudioPluginInstance& instance, const juce::String& nom)
{
    // JUCE's VST3 host passes these on to the module's edit controller as a channel-context
    // attribute list; the module's wrapper then calls its processor on the message thread.
    juce::AudioProcessor::TrackProperties proprietes;
    proprietes.name = nom;
    instance.updateTrackProperties (proprietes);
    // Only returned, not waited for: a host with several instances can launch them all and then
    // pump messages once for the longest delay.
    return 20;
}

void nommerPiste (juce::AudioPluginInstance& instance, const juce::String& nom)
{
    pomperMessages (lancerNomPiste (instance, nom));
}

int lancerPreparation (juce::AudioPluginInstance& instance, double frequence, int tailleBloc)
{
    instance.prepareToPlay (frequence, tailleBloc);
    return 50;
}

void preparer (juce::AudioPluginInstance& instance, double frequence, int tailleBloc)
{
    // The launch runs first, as the argument, and its result sets how long messages are pumped.
    pomperMessages (lancerPreparation (instance, frequence, tailleBloc));
}

juce::MidiBuffer midiPourVst3 (const juce::MidiBuffer& brut)
{
    juce::MidiBuffer resultat;
    NotesTenues tenues;
    for (const auto e : brut)
    {
        // An empty event has no status byte to read.
        if (e.numBytes < 1)
            continue;
        const int type = e.data[0] & 0xF0, canal = e.data[0] & 0x0F;
        // Takes the place of the controller with one note-off for each note-on still held. Two
        // note-ons of note 60 on channel 0 followed by CC 123 give two events 0x80 60 0 at the
        // controller's sample.
        if (type == 0xB0 && e.numBytes >= 3 && (e.data[1] == 120 || e.data[1] == 123))
        {
            for (int note = 0; note < 128; ++note)
                for (int k = tenues.compte (canal, note); k > 0; --k)
                {
                    const uint8_t relache[3] = { (uint8_t) (0x80 | canal), (uint8_t) note, 0 };
                    resultat.addEvent (relache, 3, e.samplePosition);
                }
        }
        else if (type == 0x80 || type == 0x90)
            resultat.addEvent (e.data, e.numBytes, e.samplePosition);
        // Counted after the conversion, so the loop above sees the notes held before this event.
        // Dropped messages are passed on to the counter too.
        tenues.recevoir (e.data, (size_t) e.numBytes);
    }
    return resultat;
}

void rendreFlux (juce::AudioPluginInstance& instance, int canaux, int64_t longueur, double frequence,
                 const OptionsRendu& options, const LectureFlux& lire, const EcritureFlux& ecrire)
{
    // At least one sample, or the loop below would not advance.
    const int bloc = std::max (1, options.tailleBloc);
    const int latence = options.compenserLatence ? instance.getLatencySamples() : 0;
    // With 1000 samples, a latency of 256 and blocks of 512, total is 1256 and the blocks hold
    // 512, 512 and 232 samples.
    const int64_t total = longueur + latence;

    // Wide enough for all the instance's outputs, even when fewer channels are rendered.
    juce::AudioBuffer<float> tampon (std::max (canaux, instance.getTotalNumOutputChannels()), bloc);
    juce::MidiBuffer midi;
    // Converted once for the whole timeline, because a note held in one block may be released in a
    // much later one.
    const auto evenements = options.midi != nullptr ? midiPourVst3 (*options.midi) : juce::MidiBuffer();

    if (auto* contournement = instance.getBypassParameter())
        contournement->setValueNotifyingHost (options.contourne ? 1.0f : 0.0f);

    const auto debut = juce::Time::getMillisecondCounterHiRes();

    for (int64_t position = 0; position < total; position += bloc)
    {
        const int n = (int) std::min<int64_t> (bloc, total - position);
        // The last block may be shorter. The final argument avoids reallocating, as n never
        // exceeds the first size.
        tampon.setSize (tampon.getNumChannels(), n, false, false, true);
        tampon.clear();
        // Past the input's end the cleared block stays silent, and that silence pushes the delayed
        // samples out of the plug-in.
        if (const int64_t disponibles = std::min<int64_t> (n, longueur - position); disponibles > 0)
            lire (tampon, position, (int) disponibles);

        midi.clear();
        // MIDI positions are ints, so later blocks get no events. The offset makes them relative
        // to the block: an event at 700 lands at 188 in the block that starts at 512.
        if (position < std::numeric_limits<int>::max())
            midi.addEvents (evenements, (int) position, n, -(int) position);

        if (options.contourne)
            instance.processBlockBypassed (tampon, midi);
        else
            instance.processBlock (tampon, midi);

        // Output sample k lands at k - latency once compensated.
        const int64_t premier = std::max<int64_t> (position, latence);
        // In the example above, the first block writes 256 samples from offset 256, then come 512
        // and 232, 1000 in all. A block wholly inside the latency writes nothing.
        const int64_t dernier = std::min<int64_t> (position + n, longueur + latence);
        if (dernier > premier)
            ecrire (tampon, (int) (premier - position), (int) (dernier - premier));

        // The count includes the samples run for latency, so it can end above the input's length.
        if (options.apresBloc)
            options.apresBloc (position + n);

        if (options.tempsReel)
        {
            // Pace like a host playing the file, and keep the message thread alive meanwhile.
            const double echeance = debut + 1000.0 * (double) (position + n) / frequence;
            // Deadlines are measured from the start of the render and not from the previous block,
            // so small delays do not add up. A late block goes on without waiting.
            const double reste = echeance - juce::Time::getMillisecondCounterHiRes();
            if (reste > 0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil ((int) reste);
        }
    }
}

juce::AudioBuffer<float> rendre (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& entree,
                                 double frequence, const OptionsRendu& options)
{
    const int canaux = entree.getNumChannels();
    juce::AudioBuffer<float> sortie (canaux, entree.getNumSamples());
    sortie.clear();
    // Blocks come in order, so a running count is enough to place each piece in the output.
    int ecrits = 0;
    rendreFlux (
        instance, canaux, entree.getNumSamples(), frequence, options,
        [&] (juce::AudioBuffer<float>& bloc, int64_t position, int n) {
            for (int ch = 0; ch < canaux; ++ch)
                bloc.copyFrom (ch, 0, entree, ch, (int) position, n);
        },
        [&] (const juce::AudioBuffer<float>& bloc, int debut, int n) {
            for (int ch = 0; ch < canaux; ++ch)
                sortie.copyFrom (ch, ecrits, bloc, ch, debut, n);
            ecrits += n;
        });
    return sortie;
}
} // namespace hote
