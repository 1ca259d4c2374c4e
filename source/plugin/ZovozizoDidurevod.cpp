#include "plugin/ZovozizoDidurevod.h"

#include "auto/Tonalite.h"
#include "editor/ZuveroruVuredi.h"
#include "network/FilMesures.h"
#include "network/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace
{
// Adds to an atomic double without a lock (fetch_add on doubles is C++20).
void ajouter (std::atomic<double>& cible, double valeur) noexcept
{
    double attendu = cible.load (std::memory_order_relaxed);
    while (! cible.compare_exchange_weak (attendu, attendu + valeur, std::memory_order_relaxed))
    {
    }
}

int arrondi (float v) noexcept { return (int) std::lround (v); }

// A saved value as one finite number and nothing else, or nothing. std::from_chars takes a point
// whatever the host's locale, and reads any length of digits without overflowing.
std::optional<double> nombreFini (const juce::var& v)
{
    if (v.isDouble() || v.isInt() || v.isInt64())
        return std::isfinite ((double) v) ? std::optional<double> ((double) v) : std::nullopt;
    if (! v.isString())
        return std::nullopt;
    const auto texte = v.toString().trim().toStdString();
    double d = 0.0;
    const auto [fin, erreur] = std::from_chars (texte.data(), texte.data() + texte.size(), d);
    if (texte.empty() || erreur != std::errc() || fin != texte.data() + texte.size() || ! std::isfinite (d))
        return std::nullopt;
    return d;
}

// Only what the plug-in writes: after the XML declaration, no processing instruction, comment,
// CDATA or DTD. The XML parser loops for ever on a processing instruction followed by text
// inside an element.
bool sansInstructions (std::string_view texte)
{
    texte = texte.substr (0, texte.find ('\0'));
    size_t debut = texte.find_first_not_of (" \t\r\n");
    if (debut != std::string_view::npos && texte.compare (debut, 5, "<?xml") == 0)
    {
        const auto fin = texte.find ("?>", debut);
        if (fin == std::string_view::npos)
            return false;
        debut = fin + 2;
    }
    else
    {
        debut = 0;
    }
    return texte.find ("<?", debut) == std::string_view::npos && texte.find ("<!", debut) == std::string_view::npos;
}

// The framework's envelope around the saved XML (magic, length, text), read like its own
// reader does but refused when the text is not valid UTF-8 (the XML parser reads past the end
// of a broken multi-byte sequence) or holds what the plug-in never writes.
std::unique_ptr<juce::XmlElement> lireEtat (const void* data, int taille)
{
    if (data == nullptr || taille <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};
    const auto* texte = static_cast<const char*> (data) + 8;
    const int longueur = std::min (taille - 8, (int) juce::ByteOrder::littleEndianInt (texte - 4));
    if (longueur <= 0 || ! juce::CharPointer_UTF8::isValidString (texte, longueur)
        || ! sansInstructions (std::string_view (texte, (size_t) longueur)))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (texte, longueur));
}
} // namespace

ZovozizoDidurevod::ZovozizoDidurevod()
    : AudioProcessor (BusesProperties()
                          .withInput ("Entree", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Sortie", juce::AudioChannelSet::stereo(), true)),
      arbre (*this, nullptr, "LIRAO", parametres::creerDisposition())
{
    for (int i = 0; i < parametres::nombre; ++i)
    {
        emplacements[(size_t) i] = arbre.getRawParameterValue (parametres::identifiant (i));
        jassert (emplacements[(size_t) i] != nullptr);
        auto* p = arbre.getParameter (parametres::identifiant (i));
        defauts[(size_t) i] = p->convertFrom0to1 (p->getDefaultValue());
    }

    for (int i = 0; i < tailleHistorique; ++i)
    {
        histoEntree[(size_t) i].store (0.0f);
        histoSortie[(size_t) i].store (0.0f);
        histoNote[(size_t) i].store (0.0f);
    }

    memoriserDerniersVus (arrondi (valeur (parametres::tonique)), arrondi (valeur (parametres::gamme)));

    filMesures = std::make_unique<FilMesures> (*this);
    filMesures->startThread (juce::Thread::Priority::low);

    tonaliteAuto.analyse = belvoro::autoreglage::analyseTonalite;
    installerReseau();

    startTimer (50);
}

void ZovozizoDidurevod::installerReseau()
{
    ecouteChef.auditeur.analyse = [this] (const juce::AudioBuffer<float>& tampon, double fs) {
        return ecouteChef.analyser (tampon, fs);
    };
    ecouteChef.mesurer = [] (const juce::AudioBuffer<float>& tampon, double fs, const juce::var&) {
        return belvoro::autoreglage::mesureTonalite (tampon, fs, {});
    };

    membre.logiciel = juce::PluginHostType().getHostDescription();
    membre.listeParametres = [this] { return belvoro::reseau::listeParametres (*this); };
    membre.reglerValeur = [this] (const juce::String& id, float v) { parametres::reglerNormalise (arbre, id, v); };
    membre.reglerBrut = [this] (const juce::String& id, float v) { parametres::reglerBrut (arbre, id, v); };
    membre.startThread (juce::Thread::Priority::low);
    membre.surMessage = [this] (const juce::var& m) { ecouteChef.recevoir (m, arbre); };
}

void ZovozizoDidurevod::updateTrackProperties (const TrackProperties& proprietes)
{
    // No name means the host does not know it; the colour is not used.
    if (proprietes.name.isNotEmpty())
        membre.changerPiste (proprietes.name);
}

ZovozizoDidurevod::~ZovozizoDidurevod()
{
    stopTimer();
    filMesures->stopThread (2000);
}

bool ZovozizoDidurevod::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* ZovozizoDidurevod::createEditor()
{
    return new ZuveroruVuredi (*this);
}

bool ZovozizoDidurevod::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto entree = layouts.getMainInputChannelSet();
    if (entree != layouts.getMainOutputChannelSet() || entree.isDisabled())
        return false;
    return entree == juce::AudioChannelSet::mono() || entree == juce::AudioChannelSet::stereo();
}

int ZovozizoDidurevod::canauxTraitement() const
{
    return juce::jlimit (1, 2, getMainBusNumInputChannels());
}

void ZovozizoDidurevod::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int canaux = canauxTraitement();
    moteurAudio.preparer (sampleRate, canaux);

    if (moteurAudio.latence() != getLatencySamples())
        setLatencySamples (moteurAudio.latence());

    historique = {};
    // Halves to even here, unlike the latency: 22050 Hz gives a 220-sample history period.
    historique.periode = std::max (1, (int) std::nearbyint (0.01 * moteurAudio.frequence()));

    tonaliteAuto.preparer (moteurAudio.frequence(), canaux);
    ecouteChef.auditeur.preparer (moteurAudio.frequence(), canaux);

    // Note-offs lost across a stop or a change of rate must not hold notes forever.
    tenues.effacer();
    oublierTenues.store (false);
    notesJouees.store (0);
}

void ZovozizoDidurevod::releaseResources()
{
    reset();
}

void ZovozizoDidurevod::reset()
{
    oublierTenues.store (true, std::memory_order_release);
    notesJouees.store (0, std::memory_order_relaxed);
}

float ZovozizoDidurevod::valeur (int emplacement) const noexcept
{
    // A host or a saved state can hand the framework a NaN, which its clamps let through.
    const float v = emplacements[(size_t) emplacement]->load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : defauts[(size_t) emplacement];
}

Reglages ZovozizoDidurevod::reglagesCourants() const
{
    auto dixieme = [] (float v) { return std::roundf (v / 0.1f) * 0.1f; };

    Reglages r;
    r.tonique = juce::jlimit (0, 11, arrondi (valeur (parametres::tonique)));
    r.gamme = juce::jlimit (0, 9, arrondi (valeur (parametres::gamme)));
    r.notes = (uint16_t) masqueNotesActuel();
    r.vitesse = std::roundf (valeur (parametres::vitesse));
    r.humanize = std::roundf (valeur (parametres::humanize));
    r.vibrato = std::roundf (valeur (parametres::vibrato));
    r.formant = dixieme (valeur (parametres::formant));
    r.preserver = valeur (parametres::preserver) > 0.5f;
    r.transpose = std::roundf (valeur (parametres::transpose));
    r.mix = std::roundf (valeur (parametres::mix));
    r.sortie = dixieme (valeur (parametres::sortie));
    r.diapason = dixieme (valeur (parametres::diapason));
    return r;
}

int ZovozizoDidurevod::masqueNotesActuel() const
{
    int masque = 0;
    for (int i = 0; i < 12; ++i)
        if (valeur (parametres::premiereNote + i) > 0.5f)
            masque |= 1 << i;
    return masque;
}

void ZovozizoDidurevod::memoriserDerniersVus (int tonique, int gamme)
{
    derniereTonique.exchange (tonique);
    derniereGamme.exchange (gamme);
    dernierMasque.exchange (masqueNotesActuel());
}

ZovozizoDidurevod::Vus ZovozizoDidurevod::lireVus() const noexcept
{
    return { arrondi (valeur (parametres::tonique)), arrondi (valeur (parametres::gamme)), masqueNotesActuel() };
}

void ZovozizoDidurevod::ouvrirEcritureNotes (int cible, int tonique, int gamme) noexcept
{
    // A rewrite inside a rewrite on the same thread ends with the outer one.
    if (profondeurEcriture++ > 0)
        return;
    const auto v = lireVus();
    masqueEnEcriture.store (cible, std::memory_order_relaxed);
    toniqueEcrite.store (tonique, std::memory_order_relaxed);
    gammeEcrite.store (gamme, std::memory_order_relaxed);
    toniqueQuittee.store (v.tonique, std::memory_order_relaxed);
    gammeQuittee.store (v.gamme, std::memory_order_relaxed);
    sequenceNotes.fetch_add (1, std::memory_order_release);
    std::atomic_thread_fence (std::memory_order_release);
}

void ZovozizoDidurevod::fermerEcritureNotes() noexcept
{
    if (--profondeurEcriture > 0)
        return;
    sequenceNotes.fetch_add (1, std::memory_order_release);
}

int ZovozizoDidurevod::masquePendantEcriture() const noexcept
{
    // A key or scale that lands while the toggles are rewritten is judged as the timer will
    // judge it once the rewrite ends: the new scale's notes.
    const auto v = lireVus();
    const bool tonique = v.tonique == toniqueEcrite.load (std::memory_order_relaxed)
                         || v.tonique == toniqueQuittee.load (std::memory_order_relaxed);
    const bool gamme = v.gamme == gammeEcrite.load (std::memory_order_relaxed)
                       || v.gamme == gammeQuittee.load (std::memory_order_relaxed);
    return tonique && gamme ? masqueEnEcriture.load (std::memory_order_relaxed) : parametres::masqueGamme (v.tonique, v.gamme);
}

int ZovozizoDidurevod::masqueDesNotes() noexcept
{
    const uint32_t avant = sequenceNotes.load (std::memory_order_acquire);
    if ((avant & 1) != 0)
        return masquePendantEcriture();

    const auto v = lireVus();
    const int tonique = derniereTonique.load (std::memory_order_relaxed);
    const int gamme = derniereGamme.load (std::memory_order_relaxed);
    int masque = dernierMasque.load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    // A rewrite began while these were read: its outcome is the answer.
    if (sequenceNotes.load (std::memory_order_acquire) != avant)
        return masquePendantEcriture();

    const bool enAttente = v.tonique != tonique || v.gamme != gamme;
    // Toggles changed with no key change pending are seen here as the timer would see them at
    // its tick, so that a later key change is judged alike offline, where ticks come seconds
    // of audio apart. Only toggles that held for a whole block: a preset written key first
    // must not have its notes taken for older ones.
    if (! enAttente && v.masque != masque && v.masque == masquePrecedent)
        dernierMasque.compare_exchange_strong (masque, v.masque);
    masquePrecedent = v.masque;

    // The timer's own rule: a key or scale change relights the scale unless the toggles moved
    // since it last looked.
    return enAttente && v.masque == masque ? parametres::masqueGamme (v.tonique, v.gamme) : v.masque;
}

void ZovozizoDidurevod::appliquerGamme()
{
    const std::lock_guard<std::recursive_mutex> l (verrouNotes);
    const int tonique = arrondi (valeur (parametres::tonique));
    const int gamme = arrondi (valeur (parametres::gamme));
    const int masque = parametres::masqueGamme (tonique, gamme);

    ouvrirEcritureNotes (masque, tonique, gamme);
    for (int i = 0; i < 12; ++i)
    {
        auto* p = arbre.getParameter (parametres::identifiantNote (i));
        if (p == nullptr)
            continue;
        const float cible = (masque >> i) & 1 ? 1.0f : 0.0f;
        if (std::abs (p->getValue() - cible) > 0.5f)
            parametres::reglerParGeste (*p, cible);
    }

    memoriserDerniersVus (tonique, gamme);
    fermerEcritureNotes();
}

void ZovozizoDidurevod::timerCallback()
{
    // What it reads and what it rewrites, in one turn: a state load cannot come in between.
    const std::lock_guard<std::recursive_mutex> l (verrouNotes);
    const auto v = lireVus();

    if (v.tonique != derniereTonique.load() || v.gamme != derniereGamme.load())
    {
        // Notes that changed in the same tick (a preset, a restored state) stay as they came.
        if (v.masque == dernierMasque.load())
            appliquerGamme();
        else
        {
            ouvrirEcritureNotes (v.masque, v.tonique, v.gamme);
            memoriserDerniersVus (v.tonique, v.gamme);
            fermerEcritureNotes();
        }
    }

    dernierMasque.exchange (masqueNotesActuel());
}

void ZovozizoDidurevod::processBlock (juce::AudioBuffer<float>& tampon, juce::MidiBuffer& midi)
{
    traiterBloc (tampon, midi, false);
}

void ZovozizoDidurevod::processBlockBypassed (juce::AudioBuffer<float>& tampon, juce::MidiBuffer& midi)
{
    traiterBloc (tampon, midi, true);
}

void ZovozizoDidurevod::traiterBloc (juce::AudioBuffer<float>& tampon, const juce::MidiBuffer& midi, bool contourne)
{
    juce::ScopedNoDenormals sansDenormaux;

    const int n = tampon.getNumSamples();
    const int c = canauxTraitement();

    for (int ch = c; ch < tampon.getNumChannels(); ++ch)
        tampon.clear (ch, 0, n);

    if (oublierTenues.load (std::memory_order_relaxed) && oublierTenues.exchange (false, std::memory_order_acquire))
        tenues.effacer();

    if (n <= 0 || tampon.getNumChannels() < c)
    {
        // The audio passes untouched, but the keyboard's notes still come and go.
        for (const auto evenement : midi)
            tenues.recevoir (evenement.data, (size_t) std::max (0, evenement.numBytes));
        notesJouees.store (tenues.classes(), std::memory_order_relaxed);
        return;
    }

    // The key finder records the input as it came, also while bypassed.
    tonaliteAuto.alimenter (tampon);
    ecouteChef.auditeur.alimenter (tampon);

    Reglages r = reglagesCourants();
    r.notes = (uint16_t) masqueDesNotes();

    if (contourne)
    {
        // Bypass keeps the engine tracking and outputs the dry input delayed by the latency,
        // so the host's latency compensation stays valid.
        r.mix = 0.0f;
        r.sortie = 0.0f;
    }
    else
    {
        float crete = 0.0f;
        if (! tampon.hasBeenCleared())
            for (int ch = 0; ch < c; ++ch)
                crete = std::max (crete, tampon.getMagnitude (ch, 0, n));

        if (crete > 0.001f)
            dernierSonMs.exchange (horlogeMs());

        float stocke = creteMax.load();
        while (crete > stocke && ! creteMax.compare_exchange_weak (stocke, crete))
        {
        }
    }

    alimenterMoteur (tampon, c, r, midi);
}

void ZovozizoDidurevod::alimenterMoteur (juce::AudioBuffer<float>& tampon, int canaux, const Reglages& r,
                                         const juce::MidiBuffer& midi)
{
    float* pointeurs[2] = { tampon.getWritePointer (0), canaux == 2 ? tampon.getWritePointer (1) : nullptr };
    const int n = tampon.getNumSamples();

    // Held MIDI notes replace the toggles from the sample of the event that changed them on;
    // the engine's output does not depend on where its chunks are cut.
    const auto notes = [this, &r] { return tenues.vide() ? r.notes : tenues.classes(); };
    Reglages courant = r;
    courant.notes = notes();

    SommesBloc bloc;
    int debut = 0;
    for (auto it = midi.begin(); it != midi.end();)
    {
        // Every event at one position first; a host's position outside the block counts at its edge.
        const int position = juce::jlimit (0, n, (*it).samplePosition);
        for (; it != midi.end() && juce::jlimit (0, n, (*it).samplePosition) == position; ++it)
            tenues.recevoir ((*it).data, (size_t) std::max (0, (*it).numBytes));
        const auto suivantes = notes();
        if (suivantes == courant.notes)
            continue;
        traiterPlage (pointeurs, canaux, debut, position, courant, bloc);
        debut = position;
        courant.notes = suivantes;
    }
    traiterPlage (pointeurs, canaux, debut, n, courant, bloc);

    publierSommes (bloc, n);
    masqueApplique.store (courant.notes, std::memory_order_relaxed);
    notesJouees.store (tenues.classes(), std::memory_order_relaxed);
}

void ZovozizoDidurevod::traiterPlage (float* const* pointeurs, int canaux, int debut, int fin, const Reglages& r,
                                      SommesBloc& bloc)
{
    const SortiesMoteur sorties { morceauEntree.data(), morceauSortie.data(), morceauNote.data(), morceauFins.data() };
    for (; debut < fin; debut += Moteur::tailleMorceauMax)
    {
        const int longueur = std::min (Moteur::tailleMorceauMax, fin - debut);
        float* morceau[2] = { pointeurs[0] + debut, pointeurs[1] != nullptr ? pointeurs[1] + debut : nullptr };
        moteurAudio.traiter (morceau, canaux, longueur, r, sorties);
        accumulerHistorique (morceauEntree.data(), morceauSortie.data(), morceauNote.data(), longueur, bloc,
                             morceauFins.data());
    }
}

void ZovozizoDidurevod::accumulerHistorique (const float* entree, const float* sortie, const float* note, int n,
                                             SommesBloc& bloc, const int* fins)
{
    // A run adds its values times its length: the same sums as sample by sample, since pitch
    // values are floats and these double sums of them stay exact.
    int j = 0, serie = 0, finSerie = 0;
    while (j < n)
    {
        if (finSerie <= j)
            finSerie = fins != nullptr ? std::max (j + 1, fins[serie++]) : j + 1;
        const int fin = std::min ({ n, finSerie, j + std::max (1, historique.periode - historique.echantillons) });
        const int longueur = fin - j;
        if (const float d = entree[j]; d > 0.0f)
        {
            const float o = sortie[j], cible = note[j];
            const double l = longueur;
            historique.voises += longueur;
            historique.sommeEntree += d * l;
            historique.sommeSortie += o * l;
            historique.derniereNote = cible;
            bloc.voises += longueur;
            bloc.hauteurs += d * l;
            if (cible > 0.0f)
                bloc.ecarts += std::abs (d - cible) * 100.0 * l;
            bloc.corrections += std::abs (o - d) * 100.0 * l;
        }
        historique.echantillons += longueur;
        j = fin;

        if (historique.echantillons < historique.periode)
            continue;

        const int32_t position = histoPosition.load (std::memory_order_relaxed);
        const auto index = indexHistorique (position);
        // More than half of the period voiced, or the entry reads as no voice.
        const bool voisee = 2 * historique.voises > historique.echantillons;
        histoEntree[index].store (voisee ? (float) (historique.sommeEntree / historique.voises) : 0.0f, std::memory_order_relaxed);
        histoSortie[index].store (voisee ? (float) (historique.sommeSortie / historique.voises) : 0.0f, std::memory_order_relaxed);
        histoNote[index].store (voisee ? historique.derniereNote : 0.0f, std::memory_order_relaxed);
        // Past the largest count it goes on at 1024: the index stays continuous and the ring
        // still reads as full.
        histoPosition.store (position == std::numeric_limits<int32_t>::max() ? tailleHistorique : position + 1,
                             std::memory_order_release);

        const int periode = historique.periode;
        historique = {};
        historique.periode = periode;
    }
}

void ZovozizoDidurevod::publierSommes (const SommesBloc& bloc, int n)
{
    // A non-finite block would poison every later report; it adds nothing at all.
    if (! (std::isfinite (bloc.hauteurs) && std::isfinite (bloc.ecarts) && std::isfinite (bloc.corrections)))
        return;
    ajouter (sommeHauteurs, bloc.hauteurs);
    ajouter (sommeEcarts, bloc.ecarts);
    ajouter (sommeCorrections, bloc.corrections);
    nbVoises.fetch_add (bloc.voises, std::memory_order_relaxed);
    nbEchantillons.fetch_add (n, std::memory_order_relaxed);
}

void ZovozizoDidurevod::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
    if (auto xml = arbre.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void ZovozizoDidurevod::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = lireEtat (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (arbre.state.getType().toString()))
        return;

    // The toggles and the last seen values come from this state alone: no relighting pass or
    // other load comes in between, whichever threads the host and the timer use.
    const std::lock_guard<std::recursive_mutex> l (verrouNotes);

    // The current tree with the values read: exactly one PARAM per parameter whatever the block
    // holds (unknown ids, repeated elements or attributes, where the first one counts), so that
    // the state saves again as it was read. The tree's own type stays (a root spelt "lirao"
    // still saves as "LIRAO"), and a parameter the block omits keeps its current value: the
    // framework would otherwise reset it to its default.
    auto nouveau = arbre.copyState();
    for (int i = 0; i < parametres::nombre; ++i)
    {
        const auto id = parametres::identifiant (i);
        auto enfant = nouveau.getChildWithProperty ("id", id);
        if (! enfant.isValid())
        {
            enfant = juce::ValueTree ("PARAM");
            enfant.setProperty ("id", id, nullptr);
            nouveau.appendChild (enfant, nullptr);
        }
        juce::var lu;
        bool present = false;
        for (auto* e : xml->getChildWithTagNameIterator ("PARAM"))
            if (e->getStringAttribute ("id") == id)
            {
                present = true;
                if (e->hasAttribute ("value"))
                    lu = e->getStringAttribute ("value");
                break;
            }
        // An empty, unreadable or non-finite value counts as missing: JUCE would read it as 0
        // or let the NaN through. The tree gets the number read, never the text. A state
        // without a tuning predates it and was made at 440 Hz.
        const auto nombre = nombreFini (lu);
        const float garde = i == parametres::diapason && ! present ? defauts[(size_t) i] : emplacements[(size_t) i]->load();
        enfant.setProperty ("value", nombre ? juce::var (*nombre) : juce::var (garde), nullptr);
    }

    // The restored toggles are the notes from the first sample on, also while the tree is
    // being replaced under a running audio thread.
    const auto restaure = [&] (int emplacement) {
        auto* p = arbre.getParameter (parametres::identifiant (emplacement));
        const float v = (float) (double) nouveau.getChildWithProperty ("id", p->paramID).getProperty ("value");
        // As the parameter will hold it: clamped and snapped.
        return p->convertFrom0to1 (p->convertTo0to1 (v));
    };
    int notes = 0;
    for (int i = 0; i < 12; ++i)
        if (restaure (parametres::premiereNote + i) > 0.5f)
            notes |= 1 << i;
    const int tonique = arrondi (restaure (parametres::tonique)), gamme = arrondi (restaure (parametres::gamme));

    ouvrirEcritureNotes (notes, tonique, gamme);
    arbre.replaceState (nouveau);
    // The key and scale of the state, not what the parameters hold now: a change the host made
    // meanwhile is still to be relit.
    memoriserDerniersVus (tonique, gamme);
    fermerEcritureNotes();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZovozizoDidurevod();
}
