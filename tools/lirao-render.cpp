// lirao-render: corrects a WAV file through the Lirao VST3 module, as a DAW would.

#include "HoteVst3.h"
#include "Rapport.h"
#include "Trace.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <iostream>

namespace
{
const char* const usage =
    "usage: lirao-render [options] INPUT.wav OUTPUT.wav\n"
    "       lirao-render --info [--rate R] [--channels C] [--load-state FILE] [--set ID=VALUE ...]\n"
    "options:\n"
    "  --set ID=VALUE            set a parameter to a plain value (vitesse=0, mix=50, n1=0,\n"
    "                            tonique=A, gamme=Minor); repeatable\n"
    "  --block N                 host block size (default 512)\n"
    "  --bypass                  render with the host's bypass on\n"
    "  --no-latency-compensation keep the plug-in's latency in the output\n"
    "  --realtime                pace the blocks at real-time speed\n"
    "  --track NAME              report the track name to the plug-in, as a DAW does\n"
    "  --report[=json]           print the pitch of input and output against the allowed notes\n"
    "  --plot FILE.png           draw the sung and the corrected pitch over time\n"
    "  --load-state FILE         restore a saved plug-in state before rendering\n"
    "  --save-state FILE         save the plug-in state after the settings are applied\n"
    "  --plugin PATH             the Lirao.vst3 bundle to load\n";

struct Options
{
    bool info = false;
    double frequenceInfo = 48000.0;
    int canauxInfo = 2;
    juce::StringArray reglages;
    int bloc = 512;
    bool contourne = false;
    bool compenser = true;
    bool tempsReel = false;
    juce::String piste;
    bool rapport = false, rapportJson = false;
    juce::String trace;
    juce::String etatACharger, etatASauver;
    juce::String plugin = LIRAO_VST3_DEFAUT;
    juce::StringArray fichiers;
};

struct Echec
{
    juce::String message;
};

[[noreturn]] void echouer (const juce::String& message)
{
    throw Echec { message };
}

int entier (const juce::String& texte, const juce::String& option)
{
    const auto t = texte.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789"))
        echouer ("not a positive integer for " + option + ": " + texte);
    return t.getIntValue();
}

Options lireOptions (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (juce::CharPointer_UTF8 (argv[i]));
        auto suivant = [&]() -> juce::String {
            if (i + 1 >= argc)
                echouer ("missing value after " + a);
            return juce::String (juce::CharPointer_UTF8 (argv[++i]));
        };

        if (a == "--info")
            o.info = true;
        else if (a == "--rate")
        {
            o.frequenceInfo = entier (suivant(), a);
            if (o.frequenceInfo <= 0)
                echouer ("bad sample rate");
        }
        else if (a == "--channels")
        {
            o.canauxInfo = entier (suivant(), a);
            if (o.canauxInfo < 1 || o.canauxInfo > 2)
                echouer ("--channels must be 1 or 2");
        }
        else if (a == "--set")
        {
            const auto r = suivant();
            if (! r.containsChar ('='))
                echouer ("--set needs ID=VALUE: " + r);
            o.reglages.add (r);
        }
        else if (a == "--block")
        {
            o.bloc = entier (suivant(), a);
            if (o.bloc < 1)
                echouer ("--block must be at least 1");
        }
        else if (a == "--bypass")
            o.contourne = true;
        else if (a == "--no-latency-compensation")
            o.compenser = false;
        else if (a == "--realtime")
            o.tempsReel = true;
        else if (a == "--track")
            o.piste = suivant();
        else if (a == "--report" || a == "--report=json")
        {
            o.rapport = true;
            o.rapportJson = a.endsWith ("json");
        }
        else if (a.startsWith ("--report="))
            echouer ("unknown report format: " + a);
        else if (a == "--plot")
        {
            o.trace = suivant();
            if (! o.trace.endsWithIgnoreCase (".png"))
                echouer ("--plot writes a .png file: " + o.trace);
        }
        else if (a == "--load-state")
            o.etatACharger = suivant();
        else if (a == "--save-state")
            o.etatASauver = suivant();
        else if (a == "--plugin")
            o.plugin = suivant();
        else if (a == "--help" || a == "-h")
        {
            std::cout << usage;
            std::exit (0);
        }
        else if (a.startsWith ("--"))
            echouer ("unknown option: " + a);
        else
            o.fichiers.add (a);
    }

    if (o.info ? ! o.fichiers.isEmpty() : o.fichiers.size() != 2)
        echouer (o.info ? "--info takes no file" : "expected INPUT.wav and OUTPUT.wav");
    return o;
}

void chargerEtat (juce::AudioPluginInstance& instance, const juce::String& chemin)
{
    juce::MemoryBlock bloc;
    if (! juce::File (chemin).loadFileAsData (bloc))
        echouer ("cannot read state file: " + chemin);
    instance.setStateInformation (bloc.getData(), (int) bloc.getSize());
}

void appliquerReglages (juce::AudioPluginInstance& instance, const Options& o)
{
    if (o.etatACharger.isNotEmpty())
        chargerEtat (instance, o.etatACharger);

    for (const auto& r : o.reglages)
    {
        juce::String erreur;
        if (! hote::regler (instance, r.upToFirstOccurrenceOf ("=", false, false).trim(),
                            r.fromFirstOccurrenceOf ("=", false, false), erreur))
            echouer (erreur);
        // A key or scale change relights the notes on the plug-in's timer.
        hote::pomperMessages (120);
    }
}

juce::var informations (const Options& o)
{
    juce::String erreur;
    auto plugin = hote::charger (o.plugin, o.frequenceInfo, 512, erreur);
    if (plugin.instance == nullptr)
        echouer (erreur);
    auto& instance = *plugin.instance;

    auto* racine = new juce::DynamicObject();
    juce::var resultat (racine);
    racine->setProperty ("name", plugin.description.name);
    racine->setProperty ("vendor", plugin.description.manufacturerName);
    racine->setProperty ("version", plugin.description.version);
    racine->setProperty ("category", plugin.description.category);

    auto* dispositions = new juce::DynamicObject();
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const std::pair<const char*, std::pair<juce::AudioChannelSet, juce::AudioChannelSet>> essais[] = {
        { "mono", { mono, mono } }, { "stereo", { stereo, stereo } }, { "mono in/stereo out", { mono, stereo } }
    };
    for (const auto& [nom, paire] : essais)
    {
        juce::AudioProcessor::BusesLayout d;
        d.inputBuses.add (paire.first);
        d.outputBuses.add (paire.second);
        dispositions->setProperty (nom, instance.checkBusesLayoutSupported (d));
    }
    racine->setProperty ("layouts", juce::var (dispositions));

    if (! hote::disposer (instance, o.canauxInfo))
        echouer ("layout refused");
    appliquerReglages (instance, o);
    hote::preparer (instance, o.frequenceInfo, 512);
    racine->setProperty ("latency", instance.getLatencySamples());

    juce::Array<juce::var> liste;
    for (auto* p : instance.getParameters())
    {
        auto* d = new juce::DynamicObject();
        d->setProperty ("id", hote::identifiant (instance, *p));
        d->setProperty ("name", p->getName (64));
        d->setProperty ("unit", p->getLabel());
        d->setProperty ("default", p->getText (p->getDefaultValue(), 64));
        d->setProperty ("text", p->getCurrentValueAsText());
        liste.add (juce::var (d));
    }
    racine->setProperty ("parameters", liste);
    instance.releaseResources();
    return resultat;
}

struct Audio
{
    juce::AudioBuffer<float> echantillons;
    double frequence = 0;
    int bits = 16;
};

Audio lireWav (const juce::String& chemin)
{
    const juce::File fichier (chemin);
    if (! fichier.existsAsFile())
        echouer ("cannot read input: " + chemin);
    auto flux = fichier.createInputStream();
    if (flux == nullptr)
        echouer ("cannot read input: " + chemin);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> lecteur (wav.createReaderFor (flux.release(), true));
    if (lecteur == nullptr)
        echouer ("not a WAV file: " + chemin);
    if (lecteur->numChannels < 1 || lecteur->numChannels > 2)
        echouer ("only mono and stereo files are supported: " + chemin);
    if (lecteur->lengthInSamples > std::numeric_limits<int>::max())
        echouer ("file too long: " + chemin);

    Audio a;
    a.frequence = lecteur->sampleRate;
    a.bits = lecteur->usesFloatingPointData ? 32 : (int) lecteur->bitsPerSample;
    a.echantillons.setSize ((int) lecteur->numChannels, (int) lecteur->lengthInSamples);
    if (! lecteur->read (&a.echantillons, 0, (int) lecteur->lengthInSamples, 0, true, true))
        echouer ("cannot read input: " + chemin);
    return a;
}

void ecrireWav (const juce::String& chemin, const juce::AudioBuffer<float>& donnees, double frequence, int bits)
{
    const juce::File fichier (chemin);
    // Written next to the target first, so a failure leaves no half file behind.
    const juce::TemporaryFile temporaire (fichier);
    {
        auto flux = temporaire.getFile().createOutputStream();
        if (flux == nullptr)
            echouer ("cannot write output: " + chemin);
        juce::WavAudioFormat wav;
        const int bitsSortie = bits == 24 ? 24 : (bits == 32 ? 32 : 16);
        std::unique_ptr<juce::AudioFormatWriter> ecrivain (
            wav.createWriterFor (flux.get(), frequence, (unsigned int) donnees.getNumChannels(), bitsSortie, {}, 0));
        if (ecrivain == nullptr)
            echouer ("cannot write output: " + chemin);
        flux.release();
        if (! ecrivain->writeFromAudioSampleBuffer (donnees, 0, donnees.getNumSamples()))
            echouer ("cannot write output: " + chemin);
    }
    if (! temporaire.overwriteTargetFileWithTemporary())
        echouer ("cannot write output: " + chemin);
}

std::vector<float> melangeMono (const juce::AudioBuffer<float>& b)
{
    std::vector<float> mono ((size_t) b.getNumSamples(), 0.0f);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            mono[(size_t) i] += b.getSample (c, i) / (float) b.getNumChannels();
    return mono;
}

// The notes the render allowed, read back from the plug-in's toggles.
unsigned notesPermises (juce::AudioPluginInstance& instance)
{
    unsigned masque = 0;
    for (int i = 0; i < 12; ++i)
        if (auto* p = hote::trouver (instance, "n" + juce::String (i)); p != nullptr && p->getValue() > 0.5f)
            masque |= 1u << i;
    return masque;
}

void rendreCompte (const Options& o, juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& entree,
                   const juce::AudioBuffer<float>& sortie, double frequence)
{
    const unsigned masque = notesPermises (instance);
    const auto avant = rapport::suivreHauteur (melangeMono (entree), frequence);
    // Uncompensated output is 10 ms late; the comparison still lines frames up by index, so
    // the report is meant for compensated renders.
    const auto apres = rapport::suivreHauteur (melangeMono (sortie), frequence);

    if (o.rapport)
    {
        const auto me = rapport::mesurer (avant, masque), ms = rapport::mesurer (apres, masque);
        const double correction = rapport::correctionMoyenne (avant, apres);
        if (o.rapportJson)
            std::cout << rapport::json (me, ms, correction) << std::endl;
        else
        {
            std::cout << rapport::ligne ("input", me) << "\n"
                      << rapport::ligne ("output", ms) << "\n"
                      << "mean correction applied: " << juce::String (correction, 1) << " cents\n";
        }
    }

    if (o.trace.isNotEmpty())
    {
        const auto image = tracerHauteurs (avant, apres, masque);
        const juce::File fichier (o.trace);
        fichier.deleteFile();
        juce::FileOutputStream flux (fichier);
        juce::PNGImageFormat png;
        if (! flux.openedOk() || ! png.writeImageToStream (image, flux))
            echouer ("cannot write plot: " + o.trace);
        std::cout << "plot: " << fichier.getFullPathName() << std::endl;
    }
}

int principal (int argc, char** argv)
{
    const auto o = lireOptions (argc, argv);

    if (o.info)
    {
        std::cout << juce::JSON::toString (informations (o), true).toStdString() << std::endl;
        return 0;
    }

    auto audio = lireWav (o.fichiers[0]);

    juce::String erreur;
    auto plugin = hote::charger (o.plugin, audio.frequence, o.bloc, erreur);
    if (plugin.instance == nullptr)
        echouer (erreur);
    auto& instance = *plugin.instance;

    if (! hote::disposer (instance, audio.echantillons.getNumChannels()))
        echouer ("the plug-in refuses this channel layout");
    appliquerReglages (instance, o);

    hote::preparer (instance, audio.frequence, o.bloc);

    if (o.etatASauver.isNotEmpty())
    {
        juce::MemoryBlock etat;
        instance.getStateInformation (etat);
        if (! juce::File (o.etatASauver).replaceWithData (etat.getData(), etat.getSize()))
            echouer ("cannot write state file: " + o.etatASauver);
    }

    // Just before playing, as a DAW names the track of an inserted effect.
    if (o.piste.isNotEmpty())
        hote::nommerPiste (instance, o.piste);

    hote::OptionsRendu options;
    options.tailleBloc = o.bloc;
    options.contourne = o.contourne;
    options.compenserLatence = o.compenser;
    options.tempsReel = o.tempsReel;
    const auto sortie = hote::rendre (instance, audio.echantillons, audio.frequence, options);
    instance.releaseResources();

    ecrireWav (o.fichiers[1], sortie, audio.frequence, audio.bits);

    if (o.rapport || o.trace.isNotEmpty())
        rendreCompte (o, instance, audio.echantillons, sortie, audio.frequence);
    std::cout << "wrote " << juce::File (o.fichiers[1]).getFullPathName() << " ("
              << sortie.getNumSamples() << " samples, " << sortie.getNumChannels() << " channel"
              << (sortie.getNumChannels() > 1 ? "s" : "") << ", latency "
              << instance.getLatencySamples() << (o.compenser ? " compensated" : " kept") << ")\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
#ifdef SIGPIPE
    // The plug-in's link to a leader that went away must not end the render.
    std::signal (SIGPIPE, SIG_IGN);
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    try
    {
        return principal (argc, argv);
    }
    catch (const Echec& e)
    {
        std::cerr << "lirao-render: " << e.message << std::endl;
        return 1;
    }
}
