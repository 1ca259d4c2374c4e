/*
 * Loads one LV2 plug-in bundle through lilv and drives it as a small host. Loading reads the
 * manifest, offers features, sizes the buffers, lists the parameters and ends with an activated
 * instance. From then on, parameter changes and MIDI events wait in queues until the next
 * processed block, which forges them into the input sequence, runs the plug-in and reads its
 * patch:Set answers back. One symbol table supplies the URIDs on both sides, so it has to outlive
 * the instance, as do the options and buffers the plug-in holds pointers to. Offline rendering and
 * presets are built on the same instance.
 */
#include "HoteLv2.h"

#include <lv2/presets/presets.h>

// The LV2 headers may come from JUCE's copy, which GCC finds over-parenthesised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace hotelv2
{
// The C callbacks get back to the object through a handle that is its own address, so the table
// must stay where it was built: a copied or moved one would still answer through the old address.
// The lambdas capture nothing, which is what lets them convert to plain function pointers.
Symboles::Symboles()
{
    fonctionCarte.handle = this;
    fonctionCarte.map = [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<Symboles*> (h)->carte (u); };
    fonctionDecarte.handle = this;
    fonctionDecarte.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Symboles*> (h)->uri (id); };
}

// Gives a URI the same number at each call. Numbers start at 1 because LV2 keeps 0 for "no URID":
// the first URI gets 1 and is stored at index 0, the second gets 2 at index 1.
LV2_URID Symboles::carte (const std::string& u)
{
    const std::lock_guard<std::mutex> garde (verrou);
    const auto [it, nouveau] = ids.emplace (u, (LV2_URID) uris.size() + 1);
    // The two containers must grow together under the lock, since the next number is derived from
    // the size of this one. Each string has its own allocation, so growing the vector moves the
    // pointers but not the text.
    if (nouveau)
        uris.push_back (std::make_unique<std::string> (u));
    return it->second;
}

// The reverse lookup, null for 0 or a number not yet given out. The returned text stays valid
// after the lock is released, and while other URIs are added, because the strings themselves do
// not move.
const char* Symboles::uri (LV2_URID id) const
{
    const std::lock_guard<std::mutex> garde (verrou);
    return id >= 1 && id <= uris.size() ? uris[id - 1]->c_str() : nullptr;
}

// The lilv world and the nodes the host asks about, freed together.
struct Instance::Monde
{
    LilvWorld* monde = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> noeuds;
    // The features own the entries and the pointer list refers into them, so nothing may be added
    // to the features once the pointers are taken. The list is kept after loading because
    // restoring a preset passes it again.
    std::vector<LV2_Feature> fonctions;
    std::vector<const LV2_Feature*> pointeurs;

    // Makes a URI node that lives as long as the world, so callers must not free the result. Each
    // call adds a node, even for a URI asked before.
    const LilvNode* noeud (const char* uri)
    {
        noeuds.push_back (lilv_new_uri (monde, uri));
        return noeuds.back();
    }

    ~Monde()
    {
        // Nodes belong to the world they were made in and have to go before it.
        for (auto* n : noeuds)
            lilv_node_free (n);
        lilv_world_free (monde);
    }
};

namespace
{
// Copies a node's text, so the node can be freed straight after. A null node gives an empty
// string.
std::string texte (const LilvNode* n)
{
    if (n == nullptr)
        return {};
    return lilv_node_is_uri (n) ? lilv_node_as_uri (n) : lilv_node_as_string (n);
}

// A value of the world (or nothing), released after reading.
template<typename Lire>
auto lireValeur (LilvWorld* monde, const LilvNode* sujet, const LilvNode* predicat, Lire&& lire)
{
    // The result is null when the world has no such statement, so the reader passed in must accept
    // null. It must also return a value that does not point into the node, which is freed before
    // the return.
    LilvNode* n = lilv_world_get (monde, sujet, predicat, nullptr);
    const auto resultat = lire (n);
    lilv_node_free (n);
    return resultat;
}

// Only float and integer nodes count as numbers; a missing node or one of another type gives the
// default.
float nombre (const LilvNode* n, float parDefaut)
{
    return n != nullptr && (lilv_node_is_float (n) || lilv_node_is_int (n)) ? lilv_node_as_float (n) : parDefaut;
}
} // namespace

// The plug-in has to stop before the members are destroyed, as it still holds pointers to the
// symbols, options and buffers. A non-null instance has been activated, since loading does that
// right after connecting the ports; a load that failed earlier leaves it null.
Instance::~Instance()
{
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

// Returns a running instance, or null with the reason in the error text. The object is created on
// the heap first because the plug-in is given addresses of its members, which stay put when the
// owning pointer is returned.
std::unique_ptr<Instance> Instance::charger (const std::string& bundle, const Options& opt, std::string& erreur)
{
    std::unique_ptr<Instance> h (new Instance());
    h->monde = std::make_unique<Monde>();
    auto& m = *h->monde;

    // Only this bundle: an installed copy of the same plug-in must not stand in for it.
    const auto dossier = bundle.empty() || bundle.back() != '/' ? bundle + "/" : bundle;
    // lilv expects a bundle URI to end with a slash, so "x.lv2" is passed on as "x.lv2/".
    LilvNode* uriBundle = lilv_new_file_uri (m.monde, nullptr, dossier.c_str());
    lilv_world_load_bundle (m.monde, uriBundle);
    lilv_node_free (uriBundle);

    const LilvPlugins* plugins = lilv_world_get_all_plugins (m.monde);
    if (lilv_plugins_size (plugins) != 1)
    {
        erreur = "expected one LV2 plug-in in " + bundle + ", found " + std::to_string (lilv_plugins_size (plugins));
        return nullptr;
    }
    m.plugin = lilv_plugins_get (plugins, lilv_plugins_begin (plugins));
    if (! lilv_plugin_verify (m.plugin))
    {
        erreur = "the manifest of " + bundle + " does not describe a valid plug-in";
        return nullptr;
    }
    h->uriPlugin = texte (lilv_plugin_get_uri (m.plugin));
    for (auto* n : { lilv_plugin_get_author_name (m.plugin), lilv_plugin_get_author_email (m.plugin),
                     lilv_plugin_get_author_homepage (m.plugin) })
    {
        h->fabricant.push_back (texte (n));
        lilv_node_free (n);
    }

    // Features: what this host offers, less what the caller withholds.
    auto& s = h->symboles;
    // The options below hold addresses, not values, so these members must keep their place for the
    // life of the instance. The sequence size is filled in later, once the ports are known, but
    // before the plug-in is instantiated and can read it.
    h->tailleBloc = opt.tailleBloc;
    h->frequenceOption = (float) opt.frequence;
    const auto entier = s.carte (LV2_ATOM__Int);
    const auto maxBloc = s.carte (LV2_BUF_SIZE__maxBlockLength);
    const auto nominal = s.carte (LV2_BUF_SIZE__nominalBlockLength);
    const auto sequence = s.carte (LV2_BUF_SIZE__sequenceSize);
    h->options = {
        { LV2_OPTIONS_INSTANCE, 0, maxBloc, sizeof (int32_t), entier, &h->tailleBloc },
        { LV2_OPTIONS_INSTANCE, 0, nominal, sizeof (int32_t), entier, &h->tailleBloc },
        { LV2_OPTIONS_INSTANCE, 0, sequence, sizeof (int32_t), entier, &h->tailleSequence },
        { LV2_OPTIONS_INSTANCE, 0, s.carte (LV2_PARAMETERS__sampleRate), sizeof (float), s.carte (LV2_ATOM__Float), &h->frequenceOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature offertes[] = { { LV2_URID__map, &s.fonctionCarte },
                                     { LV2_URID__unmap, &s.fonctionDecarte },
                                     { LV2_OPTIONS__options, h->options.data() },
                                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
    for (const auto& f : offertes)
        if (opt.retenues.count (f.URI) == 0)
            m.fonctions.push_back (f);
    // A second pass, because adding a feature may reallocate the vector and would leave earlier
    // pointers dangling. The null that follows ends the list, as LV2 requires.
    for (const auto& f : m.fonctions)
        m.pointeurs.push_back (&f);
    m.pointeurs.push_back (nullptr);

    // A required feature that is absent or withheld stops the load, unless the caller forces it.
    // Forced, the plug-in is tried anyway and the missing names reappear in the message if it
    // refuses.
    LilvNodes* requises = lilv_plugin_get_required_features (m.plugin);
    std::string manquantes;
    LILV_FOREACH (nodes, i, requises)
    {
        const auto uri = texte (lilv_nodes_get (requises, i));
        h->requises.push_back (uri);
        const bool offerte = std::any_of (m.fonctions.begin(), m.fonctions.end(), [&] (const LV2_Feature& f) { return uri == f.URI; });
        if (! offerte)
            manquantes += (manquantes.empty() ? "" : ", ") + uri;
    }
    lilv_nodes_free (requises);
    if (! manquantes.empty() && ! opt.forcer)
    {
        erreur = "the plug-in requires features this host does not offer: " + manquantes;
        return nullptr;
    }

    // Ports.
    const auto audio = m.noeud (LV2_CORE__AudioPort);
    const auto controle = m.noeud (LV2_CORE__ControlPort);
    const auto atome = m.noeud (LV2_ATOM__AtomPort);
    const auto entree = m.noeud (LV2_CORE__InputPort);
    const auto latence = m.noeud (LV2_CORE__latency);
    const auto designation = m.noeud (LV2_CORE__designation);
    const auto tailleMin = m.noeud (LV2_RESIZE_PORT__minimumSize);
    const auto optionnel = m.noeud (LV2_CORE__connectionOptional);
    const auto nPorts = lilv_plugin_get_num_ports (m.plugin);
    // Sized once for all ports, since the plug-in keeps the address of its element. Resizing it
    // after the ports are connected would leave the plug-in with stale pointers.
    h->controles.assign (nPorts, 0.0f);
    // A floor for the atom buffers; a port that declares a larger minimum size raises it for both
    // directions.
    size_t octets = 8192;
    for (uint32_t i = 0; i < nPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (m.plugin, i);
        const bool estEntree = lilv_port_is_a (m.plugin, port, entree);
        if (lilv_port_is_a (m.plugin, port, audio))
            (estEntree ? h->entrees : h->sorties).push_back (i);
        else if (lilv_port_is_a (m.plugin, port, controle))
        {
            LilvNode* defaut = nullptr;
            lilv_port_get_range (m.plugin, port, &defaut, nullptr, nullptr);
            h->controles[i] = nombre (defaut, 0.0f);
            lilv_node_free (defaut);
            LilvNodes* d = lilv_port_get_value (m.plugin, port, designation);
            // The latency port is recognised by its designation and not by its symbol or index,
            // and only among the control outputs.
            if (! estEntree && d != nullptr && lilv_nodes_contains (d, latence))
                h->portLatence = (int) i;
            lilv_nodes_free (d);
        }
        else if (lilv_port_is_a (m.plugin, port, atome))
        {
            (estEntree ? h->portControleEntree : h->portControleSortie) = (int) i;
            LilvNodes* t = lilv_port_get_value (m.plugin, port, tailleMin);
            if (t != nullptr && lilv_nodes_size (t) > 0)
                octets = std::max (octets, (size_t) std::max (0, lilv_node_as_int (lilv_nodes_get_first (t))));
            lilv_nodes_free (t);
        }
        else if (! lilv_port_has_property (m.plugin, port, optionnel))
        {
            erreur = "port " + std::to_string (i) + " is of a kind this host does not know";
            return nullptr;
        }
    }
    // One spare buffer per audio port, the inputs first and then the outputs; processing relies on
    // that order to index them. Each holds one maximum block.
    h->muets.assign (h->entrees.size() + h->sorties.size(), std::vector<float> ((size_t) opt.tailleBloc));
    h->tailleSequence = (int32_t) octets;
    // The buffers are counted in units of eight bytes, the alignment atoms need, and the extra
    // unit rounds up. For 8192 bytes that makes 1025 units, or 8200 bytes.
    h->tamponEntree.assign (octets / 8 + 1, 0);
    h->tamponSortie.assign (octets / 8 + 1, 0);

    // Parameters the plug-in takes through patch:Set.
    LilvNodes* ecrits = lilv_world_find_nodes (m.monde, lilv_plugin_get_uri (m.plugin), m.noeud (LV2_PATCH__writable), nullptr);
    const auto etiquette = m.noeud (LILV_NS_RDFS "label");
    const auto valeurRdf = m.noeud (LILV_NS_RDF "value");
    LILV_FOREACH (nodes, i, ecrits)
    {
        const LilvNode* n = lilv_nodes_get (ecrits, i);
        Parametre p;
        p.uri = texte (n);
        const auto prefixe = h->uriPlugin + ":";
        // The short name is what follows the plug-in's URI and a colon: with a plug-in "urn:x",
        // "urn:x:gain" becomes "gain". A parameter outside that prefix keeps its full URI. Values
        // read back from the plug-in are shortened the same way, so both reach the same entry.
        p.identifiant = p.uri.rfind (prefixe, 0) == 0 ? p.uri.substr (prefixe.size()) : p.uri;
        p.nom = lireValeur (m.monde, n, etiquette, texte);
        // Without a declared range the parameter runs from 0 to 1 with a default of 0.
        p.defaut = lireValeur (m.monde, n, m.noeud (LV2_CORE__default), [] (const LilvNode* v) { return nombre (v, 0.0f); });
        p.minimum = lireValeur (m.monde, n, m.noeud (LV2_CORE__minimum), [] (const LilvNode* v) { return nombre (v, 0.0f); });
        p.maximum = lireValeur (m.monde, n, m.noeud (LV2_CORE__maximum), [] (const LilvNode* v) { return nombre (v, 1.0f); });
        LilvNodes* points = lilv_world_find_nodes (m.monde, n, m.noeud (LV2_CORE__scalePoint), nullptr);
        LILV_FOREACH (nodes, j, points)
        {
            const LilvNode* point = lilv_nodes_get (points, j);
            // A point without a numeric value keeps its label but carries NaN, which the setter
            // treats as no match.
            p.pointsEchelle.emplace_back (lireValeur (m.monde, point, etiquette, texte),
                                          lireValeur (m.monde, point, valeurRdf, [] (const LilvNode* v) { return nombre (v, NAN); }));
        }
        lilv_nodes_free (points);
        h->vues[p.identifiant] = p.defaut;
        h->liste.push_back (std::move (p));
    }
    lilv_nodes_free (ecrits);

    h->instance = lilv_plugin_instantiate (m.plugin, opt.frequence, m.pointeurs.data());
    if (h->instance == nullptr)
    {
        erreur = "the plug-in refused to instantiate" + (manquantes.empty() ? std::string() : " without " + manquantes);
        return nullptr;
    }
    // Gives each port an address first; the atom ports are then redirected to their buffers below,
    // and the audio ports at each processed block.
    for (uint32_t i = 0; i < nPorts; ++i)
        lilv_instance_connect_port (h->instance, i, &h->controles[i]);
    if (h->portControleEntree >= 0)
        lilv_instance_connect_port (h->instance, (uint32_t) h->portControleEntree, h->tamponEntree.data());
    if (h->portControleSortie >= 0)
        lilv_instance_connect_port (h->instance, (uint32_t) h->portControleSortie, h->tamponSortie.data());
    lilv_instance_activate (h->instance);
    return h;
}

// Returns a pointer into the parameter list, valid as long as that list is unchanged, or null for
// an unknown identifier.
const Parametre* Instance::trouver (const std::string& identifiant) const
{
    for (const auto& p : liste)
        if (p.identifiant == identifiant)
            return &p;
    return nullptr;
}

// Accepts a scale point's label or a number and queues the change for the next processed block. On
// refusal nothing is queued and the known value stays as it was.
bool Instance::regler (const std::string& identifiant, const std::string& valeur, std::string& erreur)
{
    const auto* p = trouver (identifiant);
    if (p == nullptr)
    {
        erreur = "no writable parameter " + identifiant;
        return false;
    }
    float v = NAN;
    // Labels are tried before numbers, so a label that looks like a number gives its point's value
    // and not the number it spells. If two points share a label, the last one wins.
    for (const auto& [etiquette, valeurPoint] : p->pointsEchelle)
        if (etiquette == valeur)
            v = valeurPoint;
    if (std::isnan (v))
    {
        char* fin = nullptr;
        const double lu = std::strtod (valeur.c_str(), &fin);
        // The whole text must be consumed: "0.5" passes, while "0.5x", an empty text, "inf" and
        // "nan" are refused.
        if (valeur.empty() || fin != valeur.c_str() + valeur.size() || ! std::isfinite (lu))
        {
            erreur = "neither a number nor a label of " + identifiant + ": " + valeur;
            return false;
        }
        v = (float) lu;
    }
    if (! (v >= p->minimum && v <= p->maximum))
    {
        erreur = identifiant + " out of its range: " + valeur;
        return false;
    }
    // The known value changes at once, before the plug-in has seen it; what the plug-in reports in
    // a later block may replace it. Setting a parameter twice before a block sends both changes,
    // in order.
    enAttente.emplace_back (symboles.carte (p->uri), v);
    vues[identifiant] = v;
    return true;
}

// The position is in frames from the start of the next processed block. Events are forged in the
// order they are queued, and an LV2 sequence must be in time order, so callers have to queue them
// by rising position.
void Instance::midi (int position, const std::vector<uint8_t>& octets)
{
    midiEnAttente.emplace_back (position, octets);
}

// Runs one block of n frames. Given buffers need one pointer per audio port and at least n samples
// each. With null buffers the spare ones are used, so n must not exceed the block size given at
// loading; the plug-in was told the same limit.
void Instance::traiter (const float* const* entree, float* const* sortie, int n)
{
    // Without buffers (a run of events only), the audio ports still point somewhere valid.
    for (size_t c = 0; c < entrees.size(); ++c)
        lilv_instance_connect_port (instance, entrees[c], entree != nullptr ? const_cast<float*> (entree[c]) : muets[c].data());
    for (size_t c = 0; c < sorties.size(); ++c)
        lilv_instance_connect_port (instance, sorties[c], sortie != nullptr ? sortie[c] : muets[entrees.size() + c].data());

    if (portControleEntree >= 0)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &symboles.fonctionCarte);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (tamponEntree.data()), tamponEntree.size() * 8);
        LV2_Atom_Forge_Frame cadreSequence;
        // Unit 0 means the time stamps count frames.
        lv2_atom_forge_sequence_head (&forge, &cadreSequence, 0);
        const auto set = symboles.carte (LV2_PATCH__Set);
        const auto propriete = symboles.carte (LV2_PATCH__property);
        const auto valeur = symboles.carte (LV2_PATCH__value);
        // Parameter changes go in at frame 0, ahead of the MIDI events, which keeps the sequence
        // in time order and lets the new values apply to the block's notes.
        for (const auto& [urid, v] : enAttente)
        {
            LV2_Atom_Forge_Frame cadre;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &cadre, 0, set);
            lv2_atom_forge_key (&forge, propriete);
            lv2_atom_forge_urid (&forge, urid);
            lv2_atom_forge_key (&forge, valeur);
            lv2_atom_forge_float (&forge, v);
            lv2_atom_forge_pop (&forge, &cadre);
        }
        const auto evenementMidi = symboles.carte (LV2_MIDI__MidiEvent);
        for (const auto& [position, octets] : midiEnAttente)
        {
            lv2_atom_forge_frame_time (&forge, position);
            // The atom header announces the size and type; the write that follows adds the bytes
            // and pads them to the eight-byte boundary where the next event must start.
            lv2_atom_forge_atom (&forge, (uint32_t) octets.size(), evenementMidi);
            lv2_atom_forge_write (&forge, octets.data(), (uint32_t) octets.size());
        }
        lv2_atom_forge_pop (&forge, &cadreSequence);
        enAttente.clear();
        midiEnAttente.clear();
    }
    if (portControleSortie >= 0)
    {
        // An empty chunk as large as the buffer: the plug-in writes its sequence into it.
        auto* atome = reinterpret_cast<LV2_Atom*> (tamponSortie.data());
        // The size leaves out the atom's own eight-byte header: a buffer of 8200 bytes offers
        // 8192. It is set again before each run because the plug-in overwrites this header with
        // that of its sequence. If it writes nothing, the type is still a chunk and the reader
        // below ignores the buffer.
        atome->size = (uint32_t) (tamponSortie.size() * 8 - sizeof (LV2_Atom));
        atome->type = symboles.carte (LV2_ATOM__Chunk);
    }

    lilv_instance_run (instance, (uint32_t) n);
    lireSortieControle();
}

// Takes the parameter values the plug-in announces as patch:Set messages and stores them as the
// known values. When several messages in a block name the same parameter, the last one stays.
void Instance::lireSortieControle()
{
    if (portControleSortie < 0)
        return;
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (tamponSortie.data());
    // What the plug-in wrote is read only within the buffer the host gave it.
    if (sequence->atom.type != symboles.carte (LV2_ATOM__Sequence)
        || sequence->atom.size > tamponSortie.size() * 8 - sizeof (LV2_Atom))
        return;
    const auto objet = symboles.carte (LV2_ATOM__Object);
    const auto set = symboles.carte (LV2_PATCH__Set);
    const auto urid = symboles.carte (LV2_ATOM__URID);
    const auto flottant = symboles.carte (LV2_ATOM__Float);
    const auto prefixe = uriPlugin + ":";
    for (const auto* ev = lv2_atom_sequence_begin (&sequence->body);
         ! lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, ev); ev = lv2_atom_sequence_next (ev))
    {
        if (ev->body.type != objet)
            continue;
        const auto* o = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
        if (o->body.otype != set)
            continue;
        const LV2_Atom* propriete = nullptr;
        const LV2_Atom* valeur = nullptr;
        // The lookup leaves a pointer null when its key is absent, and the closing 0 ends its
        // argument list. Both types are checked before the casts below, so only a URID property
        // with a float value is taken.
        lv2_atom_object_get (o, symboles.carte (LV2_PATCH__property), &propriete, symboles.carte (LV2_PATCH__value), &valeur, 0);
        if (propriete == nullptr || valeur == nullptr || propriete->type != urid || valeur->type != flottant)
            continue;
        const char* uri = symboles.uri (reinterpret_cast<const LV2_Atom_URID*> (propriete)->body);
        std::string id = uri != nullptr ? uri : "";
        if (id.rfind (prefixe, 0) == 0)
            id = id.substr (prefixe.size());
        vues[id] = reinterpret_cast<const LV2_Atom_Float*> (valeur)->body;
    }
}

// The value last written to the latency port, or -1 if the plug-in has none. Before the first
// block it is still the port's declared default.
float Instance::latence() const
{
    return portLatence >= 0 ? controles[(size_t) portLatence] : -1.0f;
}

// Renders whole channels block by block and returns as many samples as it was given, without
// shifting them for latency. It needs one input channel per audio input, otherwise the result is
// empty and no event is sent. The block length must be above zero and no more than the one given
// at loading. The first channel sets the length, so the others must be at least as long.
std::vector<std::vector<float>> Instance::rendre (const std::vector<std::vector<float>>& entree, int bloc,
                                                  const std::vector<EvenementMidi>& evenements)
{
    auto prochain = evenements.begin();
    if (entree.size() != entrees.size())
        return {};
    const size_t longueur = entree.empty() ? 0 : entree[0].size();
    std::vector<std::vector<float>> sortie (sorties.size(), std::vector<float> (longueur));
    // Block buffers of the host's own, as a host feeding its tracks would have.
    std::vector<std::vector<float>> blocsEntree (entrees.size(), std::vector<float> ((size_t) bloc));
    std::vector<std::vector<float>> blocsSortie (sorties.size(), std::vector<float> ((size_t) bloc));
    std::vector<const float*> pe;
    std::vector<float*> ps;
    for (auto& b : blocsEntree)
        pe.push_back (b.data());
    for (auto& b : blocsSortie)
        ps.push_back (b.data());

    // The last block may be short: 1000 samples in blocks of 256 start at 0, 256, 512 and 768, and
    // the last holds 232.
    for (size_t position = 0; position < longueur; position += (size_t) bloc)
    {
        const size_t n = std::min ((size_t) bloc, longueur - position);
        for (size_t c = 0; c < blocsEntree.size(); ++c)
            std::copy_n (entree[c].begin() + (ptrdiff_t) position, n, blocsEntree[c].begin());
        // Sends the events that fall before the end of this block, with positions made relative to
        // its start: an event at 300 goes into the block starting at 256, at frame 44. The
        // iterator only moves forward, so the events must be sorted by position. Those at or past
        // the end of the input are not sent.
        for (; prochain != evenements.end() && prochain->position < (int64_t) (position + n); ++prochain)
            midi ((int) (prochain->position - (int64_t) position), prochain->octets);
        traiter (pe.data(), ps.data(), (int) n);
        for (size_t c = 0; c < blocsSortie.size(); ++c)
            std::copy_n (blocsSortie[c].begin(), n, sortie[c].begin() + (ptrdiff_t) position);
    }
    return sortie;
}
} // namespace hotelv2

namespace hotelv2
{
// Lists each preset's URI with its label, or an empty label if it has none.
std::vector<std::pair<std::string, std::string>> Instance::presets() const
{
    std::vector<std::pair<std::string, std::string>> resultat;
    auto* classe = lilv_new_uri (monde->monde, LV2_PRESETS__Preset);
    auto* label = lilv_new_uri (monde->monde, LILV_NS_RDFS "label");
    LilvNodes* liste = lilv_plugin_get_related (monde->plugin, classe);
    LILV_FOREACH (nodes, i, liste)
    {
        const LilvNode* preset = lilv_nodes_get (liste, i);
        // A preset's own description is not read along with the bundle's manifest, so it is loaded
        // before its label is asked for.
        lilv_world_load_resource (monde->monde, preset);
        LilvNode* nom = lilv_world_get (monde->monde, preset, label, nullptr);
        resultat.emplace_back (texte (preset), nom != nullptr ? texte (nom) : std::string());
        lilv_node_free (nom);
    }
    lilv_nodes_free (liste);
    lilv_node_free (label);
    lilv_node_free (classe);
    return resultat;
}

// Restores a preset into the running instance. It returns false, with the instance untouched, when
// no state can be read for the URI.
bool Instance::chargerPreset (const std::string& uri, std::string& erreur)
{
    auto* noeud = lilv_new_uri (monde->monde, uri.c_str());
    lilv_world_load_resource (monde->monde, noeud);
    // The state is built with the same symbol table the plug-in received, so the URIDs in it mean
    // the same to both.
    LilvState* etat = lilv_state_new_from_world (monde->monde, &symboles.fonctionCarte, noeud);
    lilv_node_free (noeud);
    if (etat == nullptr)
    {
        erreur = "no state for preset " + uri;
        return false;
    }
    // No port setter is passed, so control port values stored in the preset are not applied. The
    // known parameter values do not change here either; they follow when the plug-in announces
    // them in a later block.
    lilv_state_restore (etat, instance, nullptr, nullptr, 0, monde->pointeurs.data());
    lilv_state_free (etat);
    return true;
}
} // namespace hotelv2
