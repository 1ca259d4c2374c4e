#pragma once

// A small LV2 host on lilv: loads one bundle, offers the features its manifest requires,
// connects every port, sets parameters with patch:Set messages on the control input and
// reads back what the plug-in reports on its control output, as a Linux host does.
#include <lilv/lilv.h>

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hotelv2
{
// URIs to symbols and back, shared with the plug-in (which may map from any of its threads).
class Symboles
{
public:
    Symboles();
    Symboles (const Symboles&) = delete; // the features point at this very object
    Symboles& operator= (const Symboles&) = delete;
    LV2_URID carte (const std::string& uri);
    const char* uri (LV2_URID id) const;

    LV2_URID_Map fonctionCarte;
    LV2_URID_Unmap fonctionDecarte;

private:
    mutable std::mutex verrou;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris;
};

// A parameter listed as patch:writable, with what the manifest says of it.
struct Parametre
{
    std::string uri;
    std::string identifiant; // the part after the plug-in's URI and ':'
    std::string nom;
    float defaut = 0, minimum = 0, maximum = 1;
    std::vector<std::pair<std::string, float>> pointsEchelle; // label, value
};

struct Options
{
    double frequence = 48000;
    int tailleBloc = 512;
    // Features withheld from the plug-in, to see how it copes.
    std::set<std::string> retenues;
    // Instantiate even when a required feature is not offered (the module must refuse then).
    bool forcer = false;
};

class Instance
{
public:
    ~Instance();

    // Loads the bundle's one plug-in. On failure returns nothing and fills `erreur`.
    static std::unique_ptr<Instance> charger (const std::string& bundle, const Options& options, std::string& erreur);

    int canauxEntree() const { return (int) entrees.size(); }
    int canauxSortie() const { return (int) sorties.size(); }
    const std::vector<std::string>& fonctionsRequises() const { return requises; }
    const std::vector<Parametre>& parametres() const { return liste; }
    // The maker as the manifest gives it (doap:maintainer): name, e-mail IRI, web site.
    const std::vector<std::string>& auteur() const { return fabricant; }
    const Parametre* trouver (const std::string& identifiant) const;

    // Queues a patch:Set for the next run: a plain number ("60") or a scale point's label ("A").
    bool regler (const std::string& identifiant, const std::string& valeur, std::string& erreur);

    // Queues one MIDI message for the next run, at that frame of it.
    void midi (int position, const std::vector<uint8_t>& octets);

    // One run() of `n` samples (n may be 0: events and control outputs only). The caller's
    // channels are connected as they are; null pointers (for n = 0) stand for none.
    void traiter (const float* const* entree, float* const* sortie, int n);

    // The latency output port's value after the last run; -1 when there is no such port.
    float latence() const;

    // The host's view of the parameters' plain values, by identifier: the manifest's defaults,
    // then what the host set and what the plug-in reported through patch:Set on its output.
    const std::map<std::string, float>& valeurs() const { return vues; }

    // The presets the bundle lists for the plug-in: URI and label.
    std::vector<std::pair<std::string, std::string>> presets() const;
    // Restores a preset's state into the running plug-in, as a host's preset menu does (lilv's
    // state restore). False, with `erreur`, when the preset cannot be read or restored.
    bool chargerPreset (const std::string& uri, std::string& erreur);

    // A MIDI message on a render's timeline (sample position from the first sample).
    struct EvenementMidi
    {
        int64_t position = 0;
        std::vector<uint8_t> octets;
    };

    // Block-wise render of whole channels (as many as the plug-in's inputs; none otherwise),
    // with MIDI events handed to the blocks they fall in (sorted by position).
    std::vector<std::vector<float>> rendre (const std::vector<std::vector<float>>& entree, int tailleBloc,
                                            const std::vector<EvenementMidi>& midi = {});

private:
    Instance() = default;
    void lireSortieControle();

    struct Monde;
    std::unique_ptr<Monde> monde;
    Symboles symboles;
    LilvInstance* instance = nullptr;
    std::string uriPlugin;
    std::vector<std::string> requises, fabricant;
    std::vector<Parametre> liste;
    std::vector<LV2_Options_Option> options;
    int32_t tailleBloc = 0, tailleSequence = 0;
    float frequenceOption = 0;

    std::vector<uint32_t> entrees, sorties;
    std::vector<float> controles; // one value per port index (control ports)
    std::vector<std::vector<float>> muets;
    int portLatence = -1, portControleEntree = -1, portControleSortie = -1;
    std::vector<uint64_t> tamponEntree, tamponSortie; // atom sequences, 8-byte aligned
    std::vector<std::pair<LV2_URID, float>> enAttente;
    std::vector<std::pair<int, std::vector<uint8_t>>> midiEnAttente;
    std::map<std::string, float> vues;
};
} // namespace hotelv2
