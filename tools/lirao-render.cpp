// lirao-render: corrects a WAV file through the Lirao VST3 module, as a DAW would.

#include "Trace.h"
#include "auto/Tonalite.h"
#include "capture/Capture.h"
#include "engine/NotesTenues.h"
#include "hote/HoteVst3.h"
#include "midi/FichierMidi.h"
#include "plugin/Parametres.h"
#include "rapport/Rapport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <thread>
#include <unistd.h>

namespace
{
// The one text of --help, from which the build also writes the manual page (help2man): usage
// lines, a description, then options with their text two spaces or more away.
const char* const usage =
    "Usage: lirao-render [options] INPUT.wav OUTPUT.wav\n"
    "  or:  lirao-render [options] --output-dir DIR INPUT.wav|FOLDER ...\n"
    "  or:  lirao-render --info [--rate R] [--channels C] [--load-state FILE] [--set ID=VALUE ...]\n"
    "  or:  lirao-render --detect-key[=json] [--window SECONDS] [--block N] INPUT.wav\n"
    "  or:  lirao-render --list-presets\n"
    "Corrects the pitch of a sung voice in WAV files through the Lirao VST3 module, as a DAW\n"
    "would, and prints what the module reports or finds in a take.\n"
    "\n"
    "Options:\n"
    "  --set ID=VALUE            set a parameter to a plain value (vitesse=0, mix=50, n1=0,\n"
    "                            tonique=A, gamme=Minor, diapason=432); repeatable\n"
    "  --preset NAME             start from a factory preset (the --set values come after it)\n"
    "  --list-presets            print the factory presets' names\n"
    "  --block N                 host block size (default 512)\n"
    "  --bypass                  render with the host's bypass on\n"
    "  --no-latency-compensation\n"
    "                            keep the plug-in's latency in the output\n"
    "  --realtime                pace the blocks at real-time speed\n"
    "  --quiet                   no progress line on a terminal\n"
    "  --track NAME              report the track name to the plug-in, as a DAW does\n"
    "  --midi FILE.mid           play a standard MIDI file into the plug-in while it renders:\n"
    "                            the notes held are the allowed notes (the toggles elsewhere)\n"
    "  --report[=json]           print the pitch of input and output against the allowed notes\n"
    "  --plot FILE.png           draw the sung and the corrected pitch over time\n"
    "  --load-state FILE         restore a saved plug-in state before rendering\n"
    "  --save-state FILE         save the plug-in state after the settings are applied\n"
    "  --plugin PATH             the Lirao.vst3 bundle to load (default: the one built beside\n"
    "                            the tool, else ../lib/vst3/Lirao.vst3, else Lirao.vst3 beside it)\n"
    "  --output-dir DIR          render every INPUT.wav (a FOLDER: its .wav files) with the same\n"
    "                            settings into DIR, an existing folder, under its own name\n"
    "  --jobs N                  with --output-dir, files rendered at once, one plug-in\n"
    "                            instance each (1 to 64; default: the number of cores)\n"
    "  --detect-key[=json]       estimate the key and scale as the AUTO button would, from the\n"
    "                            file's non-silent blocks; json prints the raw measurement\n"
    "  --window SECONDS          with --detect-key, keep only the first SECONDS of non-silent\n"
    "                            blocks (6 records what AUTO records)\n"
    "  --editor-snapshot FILE.png\n"
    "                            open the plug-in's window as a DAW does, play the input at\n"
    "                            real-time speed and save a screenshot of the window at the end\n"
    "                            (X11; without a display the tool runs itself under xvfb-run)\n"
    "  --editor-snapshot-every MS\n"
    "                            also save FILE-0001.png, FILE-0002.png, ... every MS ms of playback\n"
    "  -h, --help                print this text\n";

// The module beside the tool: where the build puts it, else where a package installs it
// (bin/../lib/vst3), else in the same folder (the Windows archive). The first that exists, or
// the build's when none does, so that the error names where it was looked for first.
juce::String moduleParDefaut()
{
    const auto dossier = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    const juce::File places[] = { dossier.getChildFile (LIRAO_VST3_DEFAUT),
                                  dossier.getChildFile ("../lib/vst3/Lirao.vst3"),
                                  dossier.getChildFile ("Lirao.vst3") };
    for (const auto& f : places)
        if (f.isDirectory())
            return f.getFullPathName();
    return places[0].getFullPathName();
}

struct Options
{
    bool info = false;
    bool tonalite = false, tonaliteJson = false;
    double fenetre = 0.0; // seconds of non-silent audio kept by --detect-key, 0 = all
    double frequenceInfo = 48000.0;
    int canauxInfo = 2;
    juce::StringArray reglages;
    int bloc = 512;
    bool contourne = false;
    bool compenser = true;
    bool tempsReel = false;
    bool silencieux = false;
    juce::String piste;
    bool rapport = false, rapportJson = false;
    juce::String trace;
    juce::String midi;
    juce::String etatACharger, etatASauver;
    juce::String prereglage; // a factory preset, applied before the --set values
    bool listePrereglages = false;
    juce::String plugin = moduleParDefaut();
    juce::String capture;
    int captureChaque = 0;
    juce::String dossierSortie; // a batch: every file named renders into this folder
    int taches = 0; // files rendered at once in a batch; 0 until given
    juce::StringArray fichiers;
};

// A batch runs one plug-in instance per job; more than this is no longer a machine's cores.
constexpr int tachesMax = 64;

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
    // More digits would overflow an int and come back as some other number.
    if (t.trimCharactersAtStart ("0").length() > 9)
        echouer ("too large for " + option + ": " + texte);
    return t.getIntValue();
}

Options lireOptions (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a { juce::CharPointer_UTF8 (argv[i]) };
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
        else if (a == "--quiet")
            o.silencieux = true;
        else if (a == "--track")
            o.piste = suivant();
        else if (a == "--report" || a == "--report=json")
        {
            o.rapport = true;
            o.rapportJson = a.endsWith ("json");
        }
        else if (a.startsWith ("--report="))
            echouer ("unknown report format: " + a);
        else if (a == "--detect-key" || a == "--detect-key=json")
        {
            o.tonalite = true;
            o.tonaliteJson = a.endsWith ("json");
        }
        else if (a.startsWith ("--detect-key="))
            echouer ("unknown key output format: " + a);
        else if (a == "--window")
        {
            const auto t = suivant().trim();
            o.fenetre = t.getDoubleValue();
            if (t.isEmpty() || ! t.containsOnly ("0123456789.") || ! (o.fenetre > 0.0) || o.fenetre > 3600.0)
                echouer ("--window needs a duration in seconds: " + t);
        }
        else if (a == "--plot")
        {
            o.trace = suivant();
            if (! o.trace.endsWithIgnoreCase (".png"))
                echouer ("--plot writes a .png file: " + o.trace);
        }
        else if (a == "--midi")
            o.midi = suivant();
        else if (a == "--preset")
        {
            o.prereglage = suivant();
            if (prereglages::trouver (o.prereglage) == nullptr)
                echouer ("unknown preset: " + o.prereglage + " (the presets: " + prereglages::noms().replace ("\n", ", ") + ")");
        }
        else if (a == "--list-presets")
            o.listePrereglages = true;
        else if (a == "--load-state")
            o.etatACharger = suivant();
        else if (a == "--save-state")
            o.etatASauver = suivant();
        else if (a == "--plugin")
            o.plugin = suivant();
        else if (a == "--output-dir")
        {
            o.dossierSortie = suivant();
            if (o.dossierSortie.isEmpty())
                echouer ("--output-dir needs a folder");
        }
        else if (a == "--jobs")
        {
            o.taches = entier (suivant(), a);
            if (o.taches < 1 || o.taches > tachesMax)
                echouer ("--jobs must be from 1 to " + juce::String (tachesMax));
        }
        else if (a == "--editor-snapshot")
        {
            o.capture = suivant();
            if (! o.capture.endsWithIgnoreCase (".png"))
                echouer ("--editor-snapshot writes a .png file: " + o.capture);
        }
        else if (a == "--editor-snapshot-every")
        {
            o.captureChaque = entier (suivant(), a);
            if (o.captureChaque < 1)
                echouer ("--editor-snapshot-every must be at least 1 ms");
        }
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

    if (o.listePrereglages)
        return o;
    if (o.prereglage.isNotEmpty() && o.etatACharger.isNotEmpty())
        echouer ("--preset and --load-state do not go together: each sets every parameter");
    if (o.info && o.tonalite)
        echouer ("--info and --detect-key do not go together");
    if (o.captureChaque > 0 && o.capture.isEmpty())
        echouer ("--editor-snapshot-every needs --editor-snapshot");
    if (o.fenetre > 0.0 && ! o.tonalite)
        echouer ("--window goes with --detect-key");
    if (o.taches > 0 && o.dossierSortie.isEmpty())
        echouer ("--jobs goes with --output-dir");
    if (o.dossierSortie.isNotEmpty())
    {
        // What belongs to one take, or to one render watched as it goes.
        const std::pair<bool, const char*> seules[] = {
            { o.info, "--info" },
            { o.tonalite, "--detect-key" },
            { o.etatASauver.isNotEmpty(), "--save-state" },
            { o.trace.isNotEmpty(), "--plot" },
            { o.capture.isNotEmpty(), "--editor-snapshot" },
            { o.midi.isNotEmpty(), "--midi" },
            { o.rapport, "--report" },
            { o.tempsReel, "--realtime" },
        };
        for (const auto& [donnee, option] : seules)
            if (donnee)
                echouer (juce::String (option) + " is for one file; it does not go with --output-dir");
        if (o.fichiers.isEmpty())
            echouer ("--output-dir needs INPUT.wav files or folders to render");
        return o;
    }
    if (o.info ? ! o.fichiers.isEmpty() : o.fichiers.size() != (o.tonalite ? 1 : 2))
        echouer (o.info ? "--info takes no file"
                        : (o.tonalite ? "--detect-key takes one INPUT.wav" : "expected INPUT.wav and OUTPUT.wav"));
    if ((o.info || o.tonalite) && o.midi.isNotEmpty())
        echouer (o.info ? "--midi renders a file; it does not go with --info" : "--midi renders a file; it does not go with --detect-key");
    if ((o.info || o.tonalite) && o.capture.isNotEmpty())
        echouer (o.info ? "--editor-snapshot renders a file; it does not go with --info"
                        : "--editor-snapshot renders a file; it does not go with --detect-key");
    return o;
}

void chargerEtat (juce::AudioPluginInstance& instance, const juce::String& chemin)
{
    juce::MemoryBlock bloc;
    const juce::File fichier (chemin);
    // An empty file reads as no data at all; it is refused below as unusable.
    if (! fichier.existsAsFile() || (fichier.getSize() > 0 && ! fichier.loadFileAsData (bloc)))
        echouer ("cannot read state file: " + chemin);
    juce::String raison;
    if (! hote::etatLirao (bloc, raison))
        echouer ("unusable state file (" + raison + "): " + chemin);
    instance.setStateInformation (bloc.getData(), (int) bloc.getSize());
}

// Setting an instance up as the command line asks, one step at a time: each step returns the
// milliseconds of message-thread time the plug-in needs before the next (a key or scale change
// relights the notes on its timer). One render runs them in a row; a batch interleaves the
// set-ups of its jobs.
using Etapes = std::vector<std::function<int()>>;

Etapes etapesReglages (juce::AudioPluginInstance& instance, const Options& o)
{
    Etapes etapes;
    if (o.etatACharger.isNotEmpty())
        etapes.push_back ([&instance, &o] {
            chargerEtat (instance, o.etatACharger);
            return 0;
        });
    if (o.prereglage.isNotEmpty())
        etapes.push_back ([&instance, &o] {
            hote::appliquerPrereglage (instance, *prereglages::trouver (o.prereglage));
            return 120;
        });
    for (const auto& r : o.reglages)
        etapes.push_back ([&instance, &r] {
            juce::String erreur;
            if (! hote::regler (instance, r.upToFirstOccurrenceOf ("=", false, false).trim(),
                                r.fromFirstOccurrenceOf ("=", false, false), erreur))
                echouer (erreur);
            return 120;
        });
    return etapes;
}

void enUneFois (const Etapes& etapes)
{
    for (const auto& etape : etapes)
        if (const int attente = etape(); attente > 0)
            hote::pomperMessages (attente);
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
    racine->setProperty ("module", juce::File (o.plugin).getFullPathName());
    racine->setProperty ("name", plugin.description.name);
    racine->setProperty ("vendor", plugin.description.manufacturerName);
    racine->setProperty ("version", plugin.description.version);
    racine->setProperty ("category", plugin.description.category);

    auto* dispositions = new juce::DynamicObject();
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const std::pair<const char*, std::pair<juce::AudioChannelSet, juce::AudioChannelSet>> essais[] = {
        { "mono", { mono, mono } },
        { "stereo", { stereo, stereo } },
        { "mono in/stereo out", { mono, stereo } }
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
    enUneFois (etapesReglages (instance, o));
    hote::preparer (instance, o.frequenceInfo, 512);
    racine->setProperty ("latency", instance.getLatencySamples());
    juce::Array<juce::var> programmes;
    for (const auto& nom : hote::programmes (instance))
        programmes.add (nom);
    racine->setProperty ("programs", programmes);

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

// An input WAV file, open for reading block by block.
struct Fichier
{
    std::unique_ptr<juce::AudioFormatReader> lecteur;
    // The same file mapped, when it can be: the audio is converted straight from the page
    // cache, with no copy into a read buffer and none into the reader's. A window of it at a
    // time, so that the memory in use stays the same whatever the file's length.
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> carte;
    int64_t fenetre = 0; // samples mapped at a time
    double frequence = 0;
    int bits = 16;
    int canaux = 1;
    int64_t longueur = 0; // the samples the file really holds
    int64_t manquants = 0; // announced by the header but cut off

    // `n` samples from `position` into `tampon` from `debut`; false when they cannot be read.
    bool lire (juce::AudioBuffer<float>& tampon, int debut, int n, int64_t position)
    {
        if (carte == nullptr)
            return lecteur->read (&tampon, debut, n, position, true, true);
        while (n > 0)
        {
            if (! carte->getMappedSection().contains (position)
                && ! carte->mapSectionOfFile ({ position, std::min (longueur, position + fenetre) }))
                return false;
            const int k = (int) std::min<int64_t> (n, carte->getMappedSection().getEnd() - position);
            if (k <= 0 || ! carte->read (&tampon, debut, k, position, true, true))
                return false;
            debut += k;
            position += k;
            n -= k;
        }
        return true;
    }
};

// Where a WAV file's audio starts, walking its chunks as the reader does, and the length its
// "data" chunk announces; false when there is no such chunk.
bool chercherDonnees (juce::InputStream& flux, int64_t& debut, uint32_t& annonce)
{
    char entete[12];
    if (flux.read (entete, 12) != 12 || (std::memcmp (entete, "RIFF", 4) != 0 && std::memcmp (entete, "RF64", 4) != 0)
        || std::memcmp (entete + 8, "WAVE", 4) != 0)
        return false;
    // Bounded: a hostile file of empty chunks ends the walk, not the render.
    for (int i = 0; i < 4096; ++i)
    {
        char bloc[8];
        if (flux.read (bloc, 8) != 8)
            return false;
        const auto taille = (uint32_t) (uint8_t) bloc[4] | (uint32_t) (uint8_t) bloc[5] << 8
                            | (uint32_t) (uint8_t) bloc[6] << 16 | (uint32_t) (uint8_t) bloc[7] << 24;
        if (std::memcmp (bloc, "data", 4) == 0)
        {
            debut = flux.getPosition();
            annonce = taille;
            return true;
        }
        if (! flux.setPosition (flux.getPosition() + taille + (taille & 1)))
            return false;
    }
    return false;
}

Fichier ouvrirWav (const juce::String& chemin)
{
    const juce::File fichier (chemin);
    if (! fichier.existsAsFile())
        echouer ("cannot read input: " + chemin);
    auto flux = fichier.createInputStream();
    if (flux == nullptr)
        echouer ("cannot read input: " + chemin);

    int64_t debut = 0;
    uint32_t annonce = 0;
    const bool donnees = chercherDonnees (*flux, debut, annonce);
    flux->setPosition (0);

    juce::WavAudioFormat wav;
    Fichier f;
    // Read in large pieces: the reader asks for one host block at a time.
    f.lecteur.reset (wav.createReaderFor (new juce::BufferedInputStream (flux.release(), 1 << 18, true), true));
    if (f.lecteur == nullptr || ! donnees)
        echouer ("not a WAV file: " + chemin);
    if (f.lecteur->numChannels < 1 || f.lecteur->numChannels > 2)
        echouer ("only mono and stereo files are supported: " + chemin);
    if (! (f.lecteur->sampleRate > 0.0) || f.lecteur->lengthInSamples < 0)
        echouer ("not a WAV file: " + chemin);
    f.frequence = f.lecteur->sampleRate;
    f.bits = f.lecteur->usesFloatingPointData ? 32 : (int) f.lecteur->bitsPerSample;
    f.canaux = (int) f.lecteur->numChannels;
    f.longueur = f.lecteur->lengthInSamples;

    // The reader pads a data chunk cut short (a recording stopped by a crash, a length never
    // filled in) with silence up to its announced length: render only what is there.
    const int64_t octetsParTrame = (int64_t) f.lecteur->numChannels * (int64_t) f.lecteur->bitsPerSample / 8;
    const int64_t presents = octetsParTrame > 0 ? std::max<int64_t> (0, fichier.getSize() - debut) / octetsParTrame : 0;
    if (presents < f.longueur)
    {
        // A length left at its placeholder means "until the end of the file".
        // (An RF64 file announces its length elsewhere and is held to it.)
        const bool provisoire = annonce == 0xFFFFFFFFu
                                && f.lecteur->lengthInSamples == (int64_t) (annonce / (uint64_t) octetsParTrame);
        if (! provisoire)
        {
            f.manquants = f.longueur - presents;
            std::cerr << "lirao-render: warning: " << chemin << " is truncated: its header announces "
                      << juce::String ((double) f.longueur / f.frequence, 3) << " s, the file holds "
                      << juce::String ((double) presents / f.frequence, 3) << " s (" << f.manquants
                      << " samples missing); rendering what is there" << std::endl;
        }
        f.longueur = presents;
    }
    // Mapped when the system lets it, else read through the buffer.
    f.fenetre = std::max<int64_t> (1, (4 << 20) / std::max<int64_t> (1, octetsParTrame));
    f.carte.reset (wav.createMemoryMappedReader (fichier));
    if (f.carte != nullptr
        && (f.carte->numChannels != f.lecteur->numChannels || f.carte->lengthInSamples != f.lecteur->lengthInSamples
            || f.carte->bitsPerSample != f.lecteur->bitsPerSample
            || ! f.carte->mapSectionOfFile ({ 0, std::min (f.longueur, f.fenetre) })))
        f.carte.reset();
    return f;
}

struct Audio
{
    juce::AudioBuffer<float> echantillons;
    double frequence = 0;
    int bits = 16;
};

// The whole file in memory (the key estimate reads it all).
Audio lireWav (const juce::String& chemin)
{
    auto f = ouvrirWav (chemin);
    if (f.longueur > std::numeric_limits<int>::max())
        echouer ("file too long: " + chemin);
    Audio a;
    a.frequence = f.frequence;
    a.bits = f.bits;
    a.echantillons.setSize (f.canaux, (int) f.longueur);
    if (! f.lire (a.echantillons, 0, (int) f.longueur, 0))
        echouer ("cannot read input: " + chemin);
    return a;
}

// The temp files' paths for the signal handler, one place per job of a batch, each set before
// its file is created. The handler may run on any thread, hence lock-free atomics.
struct Temporaire
{
    char chemin[4096];
    std::atomic<int> actif { 0 };
};
static_assert (std::atomic<int>::is_always_lock_free);
Temporaire temporaires[tachesMax];

// From a signal handler: only async-signal-safe calls.
void effacerTemporaires()
{
    for (auto& t : temporaires)
        if (t.actif.load (std::memory_order_acquire) != 0)
#ifdef _WIN32
            std::remove (t.chemin);
#else
            ::unlink (t.chemin);
#endif
}

extern "C" void interrompu (int signal)
{
    // The default action then gives the conventional status.
    effacerTemporaires();
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

#ifdef SIGBUS
// A mapped input cut short by another program while it is read (or a read error under the
// mapping): said, and the temp files go.
extern "C" void entreeCoupee (int)
{
    static const char texte[] = "lirao-render: an input file could no longer be read (cut short while it was read, or a read error)\n";
    [[maybe_unused]] const auto ecrit = ::write (2, texte, sizeof (texte) - 1);
    effacerTemporaires();
    ::_exit (1);
}
#endif

std::FILE* ouvrirEnEcriture (const juce::File& f)
{
#ifdef _WIN32
    return _wfopen (f.getFullPathName().toWideCharPointer(), L"wb");
#else
    return std::fopen (f.getFullPathName().toRawUTF8(), "wb");
#endif
}

int placer (std::FILE* f, int64_t position)
{
#ifdef _WIN32
    return _fseeki64 (f, position, SEEK_SET);
#else
    return fseeko (f, (off_t) position, SEEK_SET);
#endif
}

// The output file through stdio with every call checked: a full disk, a file-size limit or a
// network file system failing on close must not pass for a complete file. The first failure
// is kept, with the system's reason.
class FluxSortie final : public juce::OutputStream
{
public:
    FluxSortie (std::FILE* f, juce::String& echec) : fichier (f), erreur (echec) {}
    ~FluxSortie() override { fermer(); }

    bool write (const void* donnees, size_t n) override
    {
        if (fichier == nullptr || erreur.isNotEmpty())
            return false;
        if (n > 0 && std::fwrite (donnees, 1, n, fichier) != n)
            return noter ("write");
        position += (int64_t) n;
        return true;
    }

    bool setPosition (juce::int64 p) override
    {
        if (fichier == nullptr || erreur.isNotEmpty())
            return false;
        if (placer (fichier, p) != 0)
            return noter ("seek");
        position = p;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    void flush() override
    {
        if (fichier != nullptr && std::fflush (fichier) != 0)
            noter ("flush");
    }

    void fermer()
    {
        if (fichier == nullptr)
            return;
        flush();
        if (std::fclose (fichier) != 0)
            noter ("close");
        fichier = nullptr;
    }

private:
    bool noter (const char* quoi)
    {
        if (erreur.isEmpty())
            erreur = juce::String (quoi) + " failed: " + juce::String (std::strerror (errno));
        return false;
    }

    std::FILE* fichier;
    juce::String& erreur;
    int64_t position = 0;
};

// The output WAV file, written block by block next to the target and put in its place at the
// end, so that a failure or an interruption leaves the target as it was and no file behind.
class SortieWav
{
public:
    // `place`: this job's entry in `temporaires`.
    SortieWav (const juce::String& chemin, double frequence, int canaux, int bits, int64_t trames, int place)
        : nom (chemin), fichier (chemin), temporaire (fichier), trace (temporaires[place])
    {
        const auto t = temporaire.getFile().getFullPathName();
        if ((size_t) t.getNumBytesAsUTF8() >= sizeof (trace.chemin))
            echouer ("output path too long: " + chemin);
        std::memcpy (trace.chemin, t.toRawUTF8(), (size_t) t.getNumBytesAsUTF8() + 1);
        trace.actif.store (1, std::memory_order_release);

        errno = 0;
        auto* f = ouvrirEnEcriture (temporaire.getFile());
        if (f == nullptr)
            echouer ("cannot write output: " + chemin + " (" + juce::String (std::strerror (errno)) + ")");
        // Written in large pieces, as it is read. The buffer is ours: given none, glibc keeps
        // its own block-sized one whatever size is asked (a system call every 4 KiB).
        std::setvbuf (f, tampon.get(), _IOFBF, tailleTampon);
        const int bitsSortie = bits == 24 ? 24 : (bits == 32 ? 32 : 16);
#ifdef __linux__
        // The file's blocks reserved at once for the `trames` to come (the writer's 104-byte
        // header, the data, its pad byte), its length left as written: the file system then
        // allocates once rather than page by page. Where it cannot, the writes allocate as before.
        const int64_t donnees = trames * canaux * (bitsSortie / 8);
        [[maybe_unused]] const int reserve = ::fallocate (fileno (f), FALLOC_FL_KEEP_SIZE, 0, (off_t) (104 + donnees + (donnees & 1)));
#endif
        auto flux = std::make_unique<FluxSortie> (f, erreur);
        juce::WavAudioFormat wav;
        ecrivain.reset (wav.createWriterFor (flux.get(), frequence, (unsigned int) canaux, bitsSortie, {}, 0));
        if (ecrivain == nullptr)
            echouer ("cannot write output: " + chemin);
        flux.release();
    }

    ~SortieWav()
    {
        // On failure: the writer closes the file before the temp file goes.
        ecrivain.reset();
        temporaire.deleteTemporaryFile();
        trace.actif.store (0, std::memory_order_release);
    }

    void ecrire (const juce::AudioBuffer<float>& bloc, int debut, int n)
    {
        if (! ecrivain->writeFromAudioSampleBuffer (bloc, debut, n))
            echouer ("cannot write output: " + nom + " (" + erreur + ")");
        ecrits += n;
    }

    int64_t nombre() const noexcept { return ecrits; }

    void terminer()
    {
        // Closing the writer completes the header and closes the file, each step checked.
        ecrivain.reset();
        if (erreur.isNotEmpty())
            echouer ("cannot write output: " + nom + " (" + erreur + ")");
        if (! temporaire.overwriteTargetFileWithTemporary())
            echouer ("cannot write output: " + nom + " (cannot replace it)");
        trace.actif.store (0, std::memory_order_release);
    }

private:
    static constexpr size_t tailleTampon = 1 << 18;
    juce::String nom;
    juce::File fichier;
    juce::TemporaryFile temporaire;
    Temporaire& trace;
    juce::String erreur; // the first failed file operation
    std::unique_ptr<char[]> tampon = std::make_unique<char[]> (tailleTampon); // outlives the file
    std::unique_ptr<juce::AudioFormatWriter> ecrivain;
    int64_t ecrits = 0;
};

juce::String duree (double secondes)
{
    const auto s = (int64_t) secondes;
    return juce::String (s / 3600) + ":" + juce::String ((s / 60) % 60).paddedLeft ('0', 2) + ":"
           + juce::String (s % 60).paddedLeft ('0', 2);
}

// A progress line on standard error while a long render goes: only on a terminal, not with
// --quiet, and only once the render has lasted a second.
class Progression
{
public:
    explicit Progression (bool actif) : montrer (actif) {}

    // `part` of the work done (1 at the end), `secondes` of audio rendered; `texte()` says what
    // was done, between the percentage and the speed (built only when the line is printed).
    template<typename Texte>
    void avancer (double part, double secondes, Texte&& texte)
    {
        if (! montrer)
            return;
        const double maintenant = juce::Time::getMillisecondCounterHiRes();
        // A few updates a second, and the last one at 100 %.
        const bool fin = part >= 1.0;
        if (maintenant - debut < 1000.0 || termine || (! fin && maintenant - dernier < 250.0))
            return;
        dernier = maintenant;
        termine = fin;
        const double vitesse = secondes / ((maintenant - debut) / 1000.0);
        std::fprintf (stderr, "\r%3d%%  %s  %.0fx real time ", (int) (100.0 * std::clamp (part, 0.0, 1.0)),
                      juce::String (texte()).toRawUTF8(), vitesse);
        std::fflush (stderr);
        affiche = true;
    }

    ~Progression()
    {
        if (affiche)
            std::fprintf (stderr, "\n");
    }

private:
    bool montrer;
    double debut = juce::Time::getMillisecondCounterHiRes();
    double dernier = 0.0;
    bool affiche = false, termine = false;
};

// A MIDI file on the render's timeline, as a host plays a MIDI track into the plug-in, and
// the pitch classes held from each event on (for the report).
struct Midi
{
    juce::MidiBuffer evenements;
    std::vector<std::pair<double, unsigned>> tenues; // seconds, held pitch classes from then on
    int notes = 0;

    // Held pitch classes at a time; 0 when none is held.
    unsigned tenuesA (double secondes) const
    {
        const auto apres = std::upper_bound (tenues.begin(), tenues.end(), secondes,
                                             [] (double t, const std::pair<double, unsigned>& e) { return t < e.first; });
        return apres == tenues.begin() ? 0u : std::prev (apres)->second;
    }
};

// JUCE's VST3 hosting passes at most this many events to a plug-in in one block.
constexpr int evenementsParBlocMax = 2048;

Midi lireMidi (const juce::String& chemin, double frequence, int64_t total, int bloc)
{
    const juce::File fichier (chemin);
    if (! fichier.existsAsFile())
        echouer ("cannot read MIDI file: " + chemin);
    // Far above any real song: a standard MIDI file of an hour of dense playing is a few MiB.
    if (fichier.getSize() > 16 * 1024 * 1024)
        echouer ("MIDI file too large (over 16 MiB): " + chemin);
    juce::MemoryBlock octets;
    if (! fichier.loadFileAsData (octets))
        echouer ("cannot read MIDI file: " + chemin);

    midi::Sequence sequence;
    std::string erreur;
    if (! midi::lireFichier (static_cast<const uint8_t*> (octets.getData()), octets.getSize(), sequence, erreur))
        echouer ("bad MIDI file (" + juce::String (erreur) + "): " + chemin);

    Midi resultat;
    NotesTenues tenues;
    const int64_t fin = std::min<int64_t> (total, std::numeric_limits<int>::max());
    for (const auto& e : sequence.evenements)
    {
        const double echantillon = std::round (e.secondes * frequence);
        if (! (echantillon < (double) fin))
            break; // in time order: the rest is past the end of the render
        const int position = (int) echantillon;
        resultat.evenements.addEvent (e.octets, e.taille, position);
        resultat.notes += (e.octets[0] & 0xF0) == 0x90 && e.octets[2] > 0;
        tenues.recevoir (e.octets, e.taille);
        const double t = position / frequence;
        if (! resultat.tenues.empty() && resultat.tenues.back().first == t)
            resultat.tenues.back().second = tenues.classes();
        else
            resultat.tenues.emplace_back (t, tenues.classes());
    }

    // What the host will pass, block by block.
    std::map<int64_t, int> parBloc;
    for (const auto e : hote::midiPourVst3 (resultat.evenements))
        if (++parBloc[e.samplePosition / bloc] > evenementsParBlocMax)
            echouer ("more than " + juce::String (evenementsParBlocMax) + " MIDI events in one block of " + juce::String (bloc)
                     + " samples at " + juce::String (e.samplePosition / frequence, 3) + " s: " + chemin);
    return resultat;
}

// The notes the render allowed, read back from the plug-in's toggles.
unsigned notesPermises (juce::AudioPluginInstance& instance)
{
    unsigned masque = 0;
    for (int i = 0; i < 12; ++i)
        if (auto* p = hote::trouver (instance, parametres::identifiantNote (i)); p != nullptr && p->getValue() > 0.5f)
            masque |= 1u << i;
    return masque;
}

// The tuning the render ran at, read back from the plug-in: the grid the report and the plot
// measure against (440 Hz for a module without one).
double diapasonRendu (juce::AudioPluginInstance& instance)
{
    auto* p = hote::trouver (instance, parametres::id::diapason);
    const double v = p != nullptr ? p->getText (p->getValue(), 64).getDoubleValue() : 440.0;
    return v >= 400.0 && v <= 480.0 ? v : 440.0;
}

void ecrirePng (const juce::Image& image, const juce::String& chemin, const char* quoi)
{
    const juce::File fichier (chemin);
    fichier.deleteFile();
    juce::FileOutputStream flux (fichier);
    juce::PNGImageFormat png;
    if (! flux.openedOk() || ! png.writeImageToStream (image, flux))
        echouer (juce::String ("cannot write ") + quoi + ": " + chemin);
    std::cout << quoi << ": " << fichier.getFullPathName() << std::endl;
}

// The plug-in's own editor in a top-level window, as a DAW shows it.
class FenetreEditeur : public juce::DocumentWindow
{
public:
    FenetreEditeur (juce::AudioProcessorEditor* editeur, const juce::String& titre)
        : juce::DocumentWindow (titre, juce::Colours::black, juce::DocumentWindow::closeButton, true)
    {
        setUsingNativeTitleBar (true);
        setResizable (false, false);
        setContentOwned (editeur, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { setVisible (false); }

    juce::Image capturer()
    {
        juce::String erreur;
        auto image = capture::capturer (*getContentComponent(), erreur);
        if (! image.isValid())
            echouer ("editor snapshot failed: " + erreur);
        return image;
    }
};

std::unique_ptr<FenetreEditeur> ouvrirEditeur (juce::AudioPluginInstance& instance, const juce::String& titre)
{
    capture::tolererErreursX();
    auto* editeur = instance.createEditorIfNeeded();
    if (editeur == nullptr)
        echouer ("the plug-in has no editor");
    auto fenetre = std::make_unique<FenetreEditeur> (editeur, titre);
    // Lets the window map and the plug-in paint its first frames.
    hote::pomperMessages (400);
    return fenetre;
}

juce::String nomNumerote (const juce::String& chemin, int numero)
{
    return chemin.dropLastCharacters (4) + "-" + juce::String (numero).paddedLeft ('0', 4) + ".png";
}

void rendreCompte (const Options& o, juce::AudioPluginInstance& instance, const std::vector<rapport::Trame>& avant,
                   const std::vector<rapport::Trame>& apres, int64_t longueur, double frequence, const Midi* midi,
                   int64_t manquants)
{
    const unsigned masque = notesPermises (instance);
    const double diapason = diapasonRendu (instance);
    // With MIDI the allowed notes are the held ones while any is held.
    const auto permisesA = [masque, midi] (double t) {
        const unsigned tenues = midi != nullptr ? midi->tenuesA (t) : 0u;
        return tenues != 0 ? tenues : masque;
    };

    if (o.rapport)
    {
        const auto me = rapport::mesurer (avant, permisesA, diapason), ms = rapport::mesurer (apres, permisesA, diapason);
        const double correction = rapport::correctionMoyenne (avant, apres);
        if (o.rapportJson)
            std::cout << rapport::json (me, ms, correction, (double) manquants / frequence, diapason) << std::endl;
        else
        {
            if (midi != nullptr)
            {
                double secondes = 0.0;
                for (size_t i = 0; i < midi->tenues.size(); ++i)
                    if (midi->tenues[i].second != 0)
                        secondes += (i + 1 < midi->tenues.size() ? midi->tenues[i + 1].first : (double) longueur / frequence)
                                    - midi->tenues[i].first;
                std::cout << "allowed notes: the held MIDI notes (" << midi->notes << " notes, "
                          << juce::String (secondes, 2) << " s held), the toggles elsewhere\n";
            }
            if (diapason != 440.0)
                std::cout << "notes tuned to A4 = " << juce::String (diapason, 1) << " Hz\n";
            std::cout << rapport::ligne ("input", me) << "\n"
                      << rapport::ligne ("output", ms) << "\n"
                      << "mean correction applied: " << juce::String (correction, 1) << " cents\n";
            if (manquants > 0)
                std::cout << "input truncated: " << juce::String ((double) manquants / frequence, 3)
                          << " s announced by its header are missing; rendered what the file holds\n";
        }
    }

    if (o.trace.isNotEmpty())
    {
        ecrirePng (tracerHauteurs (avant, apres, masque, diapason), o.trace, "plot");
    }
}

// The file's non-silent host blocks, as the AUTO pass records them, up to `secondes` (0 = all).
juce::AudioBuffer<float> blocsSonores (const juce::AudioBuffer<float>& entree, double frequence, int bloc,
                                       double secondes)
{
    const int n = entree.getNumSamples(), canaux = entree.getNumChannels();
    const int capacite = secondes > 0.0 ? (int) std::min<double> (n, std::ceil (frequence * secondes)) : n;
    juce::AudioBuffer<float> garde (canaux, capacite);
    int position = 0;
    for (int debut = 0; debut < n && position < capacite; debut += bloc)
    {
        const int longueur = std::min (bloc, n - debut);
        const juce::AudioBuffer<float> vue (const_cast<float**> (entree.getArrayOfReadPointers()), canaux,
                                            debut, longueur);
        if (! belvoro::autoreglage::Auto::blocSonore (vue))
            continue;
        const int k = std::min (longueur, capacite - position);
        for (int c = 0; c < canaux; ++c)
            garde.copyFrom (c, position, vue, c, 0, k);
        position += k;
    }
    garde.setSize (canaux, position, true);
    return garde;
}

juce::String signe (double v, int decimales)
{
    const auto t = juce::String (std::abs (v), decimales);
    return (v < 0.0 && t.getDoubleValue() != 0.0 ? "-" : "+") + t;
}

void detecterTonalite (const Options& o)
{
    namespace ar = belvoro::autoreglage;
    const auto audio = lireWav (o.fichiers[0]);
    const auto garde = blocsSonores (audio.echantillons, audio.frequence, o.bloc, o.fenetre);

    if (o.tonaliteJson)
    {
        std::cout << juce::JSON::toString (ar::mesureTonalite (garde, audio.frequence, {}), true).toStdString()
                  << std::endl;
        return;
    }

    const auto mono = ar::melangeMono (garde);
    const auto e = ar::estimerTonalite (ar::histogrammeHauteurs (mono.data(), mono.size(), audio.frequence));
    const auto r = ar::resultatTonalite (e);
    std::cout << "audio analysed: " << juce::String (garde.getNumSamples() / audio.frequence, 2) << " s of "
              << juce::String (audio.echantillons.getNumSamples() / audio.frequence, 2) << " s\n"
              << "singing counted: " << juce::String (e.secondes, 2) << " s\n";
    if (e.valide)
    {
        const auto p = ar::proposer (e);
        juce::StringArray notes;
        for (int i = 0; i < 12; ++i)
            if ((p.notes >> i) & 1)
                notes.add (parametres::nomsNotes[i]);
        std::cout << "key: " << ar::nomTonalite (e) << "\n"
                  << "proposed: Key " << parametres::nomsNotes[p.tonique] << ", Scale " << parametres::nomsGammes[p.gamme]
                  << " (notes " << notes.joinIntoString (" ") << ")" << (p.sure ? "" : ", unsure") << "\n"
                  << "confidence: " << juce::String (e.confiance, 2) << " (correlation "
                  << juce::String (e.meilleure, 3) << ", margin " << juce::String (e.marge, 3) << ")\n"
                  << "tuning offset: " << signe (e.decalage, 1) << " cents\n";
    }
    else
        std::cout << "key: none (less than " << ar::secondesMinimales << " s of singing)\n";
    std::cout << "AUTO would show: " << (r.erreur.isNotEmpty() ? "Auto : " + r.erreur + "." : r.message) << std::endl;
}

std::filesystem::path cheminSysteme (const juce::String& chemin)
{
#ifdef _WIN32
    return std::filesystem::path (chemin.toWideCharPointer());
#else
    return std::filesystem::path (chemin.toStdString());
#endif
}

// Refused before anything is written: a render must never replace its own input nor, in a
// batch, any other input, and a target it cannot write is better said at once than after the
// whole render.
void verifierSortie (const juce::String& entree, const juce::String& sortie, const juce::StringArray& autres = {})
{
    const juce::File fichier (sortie);
    if (fichier.isDirectory())
        echouer ("output is a folder: " + sortie);
    if (! fichier.getParentDirectory().isDirectory())
        echouer ("output folder does not exist: " + fichier.getParentDirectory().getFullPathName());
    // The same file under another name too: a link, a hard link, another path to it.
    auto meme = [&] (const juce::String& chemin) {
        std::error_code ec;
        return std::filesystem::equivalent (cheminSysteme (chemin), cheminSysteme (sortie), ec) && ! ec;
    };
    if (meme (entree))
        echouer ("output is the input file; choose another " + juce::String (autres.isEmpty() ? "name: " : "folder: ") + sortie);
    for (const auto& autre : autres)
        if (meme (autre))
            echouer ("output is another input of the batch (" + autre + "): " + sortie);
}

hote::OptionsRendu optionsRendu (const Options& o)
{
    hote::OptionsRendu options;
    options.tailleBloc = o.bloc;
    options.contourne = o.contourne;
    options.compenserLatence = o.compenser;
    options.tempsReel = o.tempsReel;
    return options;
}

// One file through its own instance of the module. Whatever can refuse the render is checked
// while it is set up, on the message thread (loading and preparing the module need it); `jouer`
// streams the audio one host block at a time and may run on another thread, as a host's audio
// thread does.
class Rendu
{
public:
    Rendu (const Options& o, const juce::String& source, const juce::String& cible, const juce::StringArray& autres = {})
        : entree (ouvrirWav (source)), cheminEntree (source), cheminSortie (cible)
    {
        verifierSortie (source, cible, autres);
        juce::String erreur;
        plugin = hote::charger (o.plugin, entree.frequence, o.bloc, erreur);
        if (plugin.instance == nullptr)
            echouer (erreur);
        if (! hote::disposer (*plugin.instance, entree.canaux))
            echouer ("the plug-in refuses this channel layout");
        etapes = etapesReglages (*plugin.instance, o);
        etapes.push_back ([this, bloc = o.bloc] { return hote::lancerPreparation (instance(), entree.frequence, bloc); });
        // Just before playing, as a DAW names the track of an inserted effect.
        if (o.piste.isNotEmpty())
            etapes.push_back ([this, &o] { return hote::lancerNomPiste (instance(), o.piste); });
    }

    // The set-up's steps, for the caller to run in a row (`enUneFois`) or among others'.
    const Etapes& reglages() const { return etapes; }

    juce::AudioPluginInstance& instance() { return *plugin.instance; }
    const Fichier& fichier() const { return entree; }
    double secondes() const { return (double) entree.longueur / entree.frequence; }

    // From here files get written; `place` is the job's entry among the temp files.
    void ouvrirSortie (int place)
    {
        sortie = std::make_unique<SortieWav> (cheminSortie, entree.frequence, entree.canaux, entree.bits, entree.longueur, place);
    }

    // `lu` and `ecrit`, when given, see each block of input read and of output written.
    void jouer (const hote::OptionsRendu& options, const hote::EcritureFlux& lu = {}, const hote::EcritureFlux& ecrit = {})
    {
        hote::rendreFlux (
            instance(), entree.canaux, entree.longueur, entree.frequence, options,
            [&] (juce::AudioBuffer<float>& bloc, int64_t position, int n) {
                if (! entree.lire (bloc, 0, n, position))
                    echouer ("cannot read input: " + cheminEntree);
                if (lu)
                    lu (bloc, 0, n);
            },
            [&] (const juce::AudioBuffer<float>& bloc, int debut, int n) {
                sortie->ecrire (bloc, debut, n);
                if (ecrit)
                    ecrit (bloc, debut, n);
            });
    }

    // Stops the instance and puts the output in its place.
    void terminer()
    {
        instance().releaseResources();
        sortie->terminer();
    }

    int64_t ecrits() const { return sortie->nombre(); }

private:
    Fichier entree;
    juce::String cheminEntree, cheminSortie;
    hote::Plugin plugin;
    Etapes etapes;
    std::unique_ptr<SortieWav> sortie;
};

int rendreUnFichier (const Options& o)
{
    Rendu rendu (o, o.fichiers[0], o.fichiers[1]);
    enUneFois (rendu.reglages());
    auto& instance = rendu.instance();
    const auto& entree = rendu.fichier();

    std::unique_ptr<Midi> midi;
    if (o.midi.isNotEmpty())
        midi = std::make_unique<Midi> (lireMidi (o.midi, entree.frequence,
                                                 entree.longueur + (o.compenser ? instance.getLatencySamples() : 0),
                                                 o.bloc));

    // Everything that can refuse the render has been checked: from here files get written.
    rendu.ouvrirSortie (0);
    if (o.etatASauver.isNotEmpty())
    {
        juce::MemoryBlock etat;
        instance.getStateInformation (etat);
        if (! juce::File (o.etatASauver).replaceWithData (etat.getData(), etat.getSize()))
            echouer ("cannot write state file: " + o.etatASauver);
    }

    auto options = optionsRendu (o);
    options.midi = midi != nullptr ? &midi->evenements : nullptr;

    std::unique_ptr<FenetreEditeur> fenetre;
    int numero = 0;
    if (o.capture.isNotEmpty())
    {
        // The window shows the voice only while it plays, so play it as a host would.
        options.tempsReel = true;
        fenetre = ouvrirEditeur (instance, "Lirao: " + juce::File (o.fichiers[0]).getFileName());
    }
    Progression progression (! o.silencieux && isatty (STDERR_FILENO) != 0);
    options.apresBloc = [&] (int64_t joues) {
        const auto faits = std::min (joues, entree.longueur);
        const double secondes = (double) faits / entree.frequence;
        progression.avancer (joues >= entree.longueur ? 1.0 : (double) faits / (double) entree.longueur, secondes,
                             [&] { return duree (secondes) + " of " + duree (rendu.secondes()); });
        if (fenetre != nullptr && o.captureChaque > 0)
            while ((double) joues * 1000.0 / entree.frequence >= (double) (numero + 1) * o.captureChaque)
                ecrirePng (fenetre->capturer(), nomNumerote (o.capture, ++numero), "snapshot");
    };

    // The report's pitch tracks are measured on the way (uncompensated output is 10 ms late; the
    // comparison lines frames up by index, so the report is meant for compensated renders).
    const bool mesurer = o.rapport || o.trace.isNotEmpty();
    rapport::Suivi suiviEntree (entree.frequence), suiviSortie (entree.frequence);
    auto suivre = [&] (rapport::Suivi& suivi) -> hote::EcritureFlux {
        if (! mesurer)
            return {};
        return [&suivi, canaux = entree.canaux] (const juce::AudioBuffer<float>& bloc, int debut, int n) {
            const juce::AudioBuffer<float> vue (const_cast<float**> (bloc.getArrayOfReadPointers()), canaux, debut, n);
            const auto mono = belvoro::autoreglage::melangeMono (vue);
            suivi.pousser (mono.data(), mono.size());
        };
    };
    rendu.jouer (options, suivre (suiviEntree), suivre (suiviSortie));

    if (fenetre != nullptr)
    {
        // One more refresh of the editor's timers after the last block.
        hote::pomperMessages (150);
        ecrirePng (fenetre->capturer(), o.capture, "snapshot");
        fenetre.reset();
    }
    rendu.terminer();

    if (mesurer)
        rendreCompte (o, instance, suiviEntree.trames(), suiviSortie.trames(), entree.longueur, entree.frequence, midi.get(),
                      entree.manquants);
    std::cout << "wrote " << juce::File (o.fichiers[1]).getFullPathName() << " (" << rendu.ecrits() << " samples, "
              << entree.canaux << " channel" << (entree.canaux > 1 ? "s" : "") << ", latency "
              << instance.getLatencySamples() << (o.compenser ? " compensated" : " kept") << ")\n";
    return 0;
}

// A batch's inputs: the files named and the .wav files of the folders named (in name order).
// A name that is nothing is a mistake on the command line (such as an OUTPUT.wav given out of
// habit), said before anything starts; so are two inputs that would write the same output.
juce::StringArray entreesDuLot (const juce::StringArray& noms, const juce::File& dossierSortie)
{
    juce::StringArray entrees;
    for (const auto& nom : noms)
    {
        const juce::File f (nom);
        if (f.isDirectory())
        {
            if (f == dossierSortie)
                echouer ("the output folder is an input folder: " + nom);
            auto wav = f.findChildFiles (juce::File::findFiles, false);
            wav.removeIf ([] (const juce::File& w) { return ! w.hasFileExtension ("wav"); });
            if (wav.isEmpty())
                echouer ("no .wav file in folder: " + nom);
            std::sort (wav.begin(), wav.end());
            for (const auto& w : wav)
                entrees.add (w.getFullPathName());
        }
        else if (f.existsAsFile())
            entrees.add (nom);
        else
            echouer ("input not found: " + nom + " (with --output-dir every file named is an input)");
    }
    std::map<juce::String, juce::String> parNom;
    for (const auto& e : entrees)
    {
        const auto nom = juce::File (e).getFileName();
        const auto [place, nouveau] = parNom.emplace (juce::File::areFileNamesCaseSensitive() ? nom : nom.toLowerCase(), e);
        if (! nouveau)
            echouer ("two inputs would write the same output " + nom + ": " + place->second + " and " + e);
    }
    return entrees;
}

// Every input rendered into the output folder, several at once, one instance each: the message
// thread sets each render up and puts its output in place, a thread per job plays it. A file
// that fails is reported with its reason at the end; the others go on.
int rendreLot (const Options& o)
{
    const juce::File dossier (o.dossierSortie);
    // Not created: a mistyped folder would otherwise quietly receive the whole batch.
    if (! dossier.isDirectory())
        echouer ((dossier.exists() ? "--output-dir is not a folder: " : "output folder does not exist: ") + o.dossierSortie);
    const auto entrees = entreesDuLot (o.fichiers, dossier);
    const int nombre = entrees.size();
    const int taches = std::min (o.taches > 0 ? o.taches : std::clamp (juce::SystemStats::getNumCpus(), 1, tachesMax), nombre);

    struct Tache
    {
        int numero = 0; // in `entrees`
        std::unique_ptr<Rendu> rendu;
        size_t etape = 0; // the next step of its set-up
        double pret = 0.0; // when that step may run (ms)
        std::atomic<int64_t> joues { 0 };
        std::atomic<bool> fini { false };
        juce::String erreur;
        std::thread fil;
    };
    std::vector<std::unique_ptr<Tache>> enCours ((size_t) taches); // by temp-file place; empty when free
    std::map<int, juce::String> echecs; // by input, in order
    int suivant = 0, reussis = 0;
    double secondesFaites = 0.0;
    // The progress is weighed by file size, known before a file is opened.
    std::vector<double> tailles;
    double total = 0.0, tailleFaite = 0.0;
    for (const auto& e : entrees)
        total += tailles.emplace_back ((double) std::max<int64_t> (1, juce::File (e).getSize()));

    const auto debut = juce::Time::getMillisecondCounterHiRes();
    {
        Progression progression (! o.silencieux && isatty (STDERR_FILENO) != 0);
        auto fin = [&] (int numero, const juce::String& erreur, double secondes) {
            tailleFaite += tailles[(size_t) numero];
            if (erreur.isNotEmpty())
                echecs[numero] = erreur;
            else
            {
                ++reussis;
                secondesFaites += secondes;
            }
        };

        // Plays a set-up render on a thread of its own.
        auto demarrer = [&o] (Tache& tache) {
            auto options = optionsRendu (o);
            options.apresBloc = [&tache] (int64_t joues) { tache.joues.store (joues, std::memory_order_relaxed); };
            tache.fil = std::thread ([&tache, options] {
                try
                {
                    tache.rendu->jouer (options);
                }
                catch (const Echec& e)
                {
                    tache.erreur = e.message;
                }
                catch (const std::exception& e)
                {
                    tache.erreur = juce::String ("render failed: ") + e.what();
                }
                tache.fini.store (true, std::memory_order_release);
            });
        };

        while (suivant < nombre || std::any_of (enCours.begin(), enCours.end(), [] (const auto& t) { return t != nullptr; }))
        {
            const auto maintenant = [] { return juce::Time::getMillisecondCounterHiRes(); };
            double prochaine = maintenant() + 10.0; // when a set-up has its next step
            for (size_t place = 0; place < enCours.size(); ++place)
            {
                auto& t = enCours[place];
                while (t == nullptr && suivant < nombre)
                {
                    t = std::make_unique<Tache>();
                    t->numero = suivant++;
                    const auto& source = entrees[t->numero];
                    try
                    {
                        t->rendu = std::make_unique<Rendu> (o, source, dossier.getChildFile (juce::File (source).getFileName()).getFullPathName(), entrees);
                    }
                    catch (const Echec& e)
                    {
                        fin (t->numero, e.message, 0.0);
                        t.reset();
                    }
                }
                // The set-up goes step by step, its waits shared with the other jobs'.
                while (t != nullptr && ! t->fil.joinable() && maintenant() >= t->pret)
                {
                    try
                    {
                        const auto& etapes = t->rendu->reglages();
                        if (t->etape < etapes.size())
                            t->pret = maintenant() + etapes[t->etape++]();
                        else
                        {
                            t->rendu->ouvrirSortie ((int) place);
                            demarrer (*t);
                        }
                    }
                    catch (const Echec& e)
                    {
                        fin (t->numero, e.message, 0.0);
                        t.reset();
                    }
                }
                if (t != nullptr && ! t->fil.joinable())
                    prochaine = std::min (prochaine, t->pret);
            }

            // The instances' message-thread work (timers, restart requests) goes on meanwhile.
            hote::pomperMessages (std::clamp ((int) std::ceil (prochaine - maintenant()), 1, 10));

            for (auto& t : enCours)
            {
                if (t == nullptr || ! t->fini.load (std::memory_order_acquire))
                    continue;
                t->fil.join();
                if (t->erreur.isEmpty())
                {
                    try
                    {
                        t->rendu->terminer();
                    }
                    catch (const Echec& e)
                    {
                        t->erreur = e.message;
                    }
                }
                fin (t->numero, t->erreur, t->rendu->secondes());
                // The instance goes on the message thread, and a failed output's temp file with it.
                t.reset();
            }

            double secondes = secondesFaites, taille = tailleFaite;
            for (const auto& t : enCours)
                if (t != nullptr)
                {
                    const auto& f = t->rendu->fichier();
                    const auto joues = std::min (t->joues.load (std::memory_order_relaxed), f.longueur);
                    secondes += (double) joues / f.frequence;
                    taille += tailles[(size_t) t->numero] * (double) joues / (double) std::max<int64_t> (1, f.longueur);
                }
            progression.avancer (suivant >= nombre && reussis + (int) echecs.size() == nombre ? 1.0 : taille / total,
                                 secondes, [&] {
                                     return juce::String (reussis + (int) echecs.size()) + "/" + juce::String (nombre)
                                            + " files  " + duree (secondes) + " of audio";
                                 });
        }
    }
    const double mur = (juce::Time::getMillisecondCounterHiRes() - debut) / 1000.0;

    for (const auto& [numero, raison] : echecs)
        std::cerr << "lirao-render: failed: " << entrees[numero] << ": " << raison << std::endl;
    std::cout << "rendered " << reussis << " of " << nombre << " files into " << dossier.getFullPathName();
    if (! echecs.empty())
        std::cout << ", " << echecs.size() << " failed";
    std::cout << "\naudio: " << juce::String (secondesFaites, 2) << " s in " << juce::String (mur, 2) << " s, "
              << juce::String (secondesFaites / std::max (mur, 1e-3), 1) << "x real time (" << taches << " job"
              << (taches > 1 ? "s" : "") << ")" << std::endl;
    return echecs.empty() ? 0 : 1;
}

int principal (const Options& o)
{
    if (o.listePrereglages)
    {
        std::cout << prereglages::noms() << std::endl;
        return 0;
    }

    if (o.info)
    {
        std::cout << juce::JSON::toString (informations (o), true).toStdString() << std::endl;
        return 0;
    }

    if (o.tonalite)
    {
        detecterTonalite (o);
        return 0;
    }

    return o.dossierSortie.isNotEmpty() ? rendreLot (o) : rendreUnFichier (o);
}
} // namespace

int main (int argc, char** argv)
{
#ifdef SIGPIPE
    // The plug-in's link to a leader that went away must not end the render.
    std::signal (SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // Over a file-size limit the write fails and is reported, instead of killing the tool.
    std::signal (SIGXFSZ, SIG_IGN);
#endif
    // An interrupted render removes its temp file; a signal ignored by the shell stays ignored.
    for (const int s : { SIGINT, SIGTERM })
        if (std::signal (s, interrompu) == SIG_IGN)
            std::signal (s, SIG_IGN);
#ifdef SIGBUS
    std::signal (SIGBUS, entreeCoupee);
#endif
    try
    {
        const auto o = lireOptions (argc, argv);
        juce::String erreur;
        if (o.capture.isNotEmpty() && ! capture::assurerAffichage (argc, argv, erreur))
            echouer (erreur);

        juce::ScopedJuceInitialiser_GUI juce;
        return principal (o);
    }
    catch (const Echec& e)
    {
        std::cerr << "lirao-render: " << e.message << std::endl;
        return 1;
    }
}
