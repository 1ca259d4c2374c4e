// Lirao.lv2 as a Linux LV2 host sees it, through lilv: the features it requires, its ports,
// latency and parameters, and its audio against the VST3 module's for the same input.
#include "HoteLv2.h"
#include "hote/HoteVst3.h"
#include "plugin/Parametres.h"
#include "plugin/ZovozizoDidurevod.h"
#include "voix/Voix.h"

#include "plugin/Prereglages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <thread>

namespace
{
std::unique_ptr<hotelv2::Instance> chargerLv2 (const hotelv2::Options& options = {})
{
    std::string erreur;
    auto h = hotelv2::Instance::charger (LIRAO_LV2, options, erreur);
    EXPECT_NE (h, nullptr) << erreur;
    return h;
}

// The note toggles the host sees equal the mask (bit n: pitch class n on).
bool notesSelon (const std::map<std::string, float>& valeurs, int masque)
{
    for (int i = 0; i < 12; ++i)
    {
        const auto it = valeurs.find ("n" + std::to_string (i));
        if (it == valeurs.end() || (it->second > 0.5f) != (((masque >> i) & 1) != 0))
            return false;
    }
    return true;
}

std::string texteNotes (const std::map<std::string, float>& valeurs)
{
    std::string t;
    for (int i = 0; i < 12; ++i)
    {
        const auto it = valeurs.find ("n" + std::to_string (i));
        t += it == valeurs.end() ? '?' : it->second > 0.5f ? '1'
                                                           : '0';
    }
    return t;
}
} // namespace

// The manifest asks only for what a host can give, describes a stereo effect with its control
// and latency ports, and lists the 23 parameters with the processor's names and ranges.
TEST (Lv2, ManifesteEtPorts)
{
    auto h = chargerLv2();
    ASSERT_NE (h, nullptr);
    EXPECT_EQ (std::set<std::string> (h->fonctionsRequises().begin(), h->fonctionsRequises().end()),
               (std::set<std::string> { LV2_URID__map, LV2_OPTIONS__options, "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength" }));
    // The maker, with no e-mail rather than one that resolves to the Turtle file itself.
    ASSERT_EQ (h->auteur().size(), 3u);
    EXPECT_EQ (h->auteur()[0], "Belvoro");
    EXPECT_TRUE (h->auteur()[1].empty() || h->auteur()[1].rfind ("mailto:", 0) == 0) << h->auteur()[1];
    EXPECT_EQ (h->auteur()[2], "https://belvoro.example");
    // One fixed layout, the processor's default: stereo in, stereo out.
    EXPECT_EQ (h->canauxEntree(), 2);
    EXPECT_EQ (h->canauxSortie(), 2);

    ASSERT_EQ (h->parametres().size(), (size_t) parametres::nombre);
    ZovozizoDidurevod processeur;
    for (int i = 0; i < parametres::nombre; ++i)
    {
        const auto id = parametres::identifiant (i);
        const auto* p = h->trouver (id.toStdString());
        ASSERT_NE (p, nullptr) << id;
        const auto* reference = processeur.etatParametres().getParameter (id);
        EXPECT_EQ (p->nom, reference->getName (1024).toStdString()) << id;
        const auto& plage = reference->getNormalisableRange();
        EXPECT_FLOAT_EQ (p->minimum, plage.start) << id;
        EXPECT_FLOAT_EQ (p->maximum, plage.end) << id;
        EXPECT_FLOAT_EQ (p->defaut, plage.convertFrom0to1 (reference->getDefaultValue())) << id;
        // A host sends a scale point's value as it stands: it must select the labelled choice.
        for (const auto& [etiquette, valeur] : p->pointsEchelle)
            EXPECT_EQ (reference->getText (plage.convertTo0to1 (valeur), 1024).toStdString(), etiquette)
                << id << " scale point " << etiquette << " = " << valeur;
    }
    EXPECT_EQ (h->trouver ("vitesse")->nom, "Retune Speed");
    EXPECT_EQ (h->trouver ("diapason")->nom, "Tuning");
    EXPECT_EQ (h->trouver ("tonique")->pointsEchelle.size(), 12u);
    EXPECT_EQ (h->trouver ("gamme")->pointsEchelle.size(), 10u);
}

// A host that lacks a required feature is told which one, and the module itself refuses to
// start without it instead of crashing.
TEST (Lv2, FonctionRequiseManquante)
{
    std::vector<std::string> requises;
    {
        auto h = chargerLv2();
        ASSERT_NE (h, nullptr);
        requises = h->fonctionsRequises();
    }
    ASSERT_FALSE (requises.empty());
    for (const auto& fonction : requises)
    {
        for (const bool forcer : { false, true })
        {
            hotelv2::Options options;
            options.retenues = { fonction };
            options.forcer = forcer;
            std::string erreur;
            auto h = hotelv2::Instance::charger (LIRAO_LV2, options, erreur);
            EXPECT_EQ (h, nullptr) << fonction;
            EXPECT_NE (erreur.find (fonction), std::string::npos) << erreur;
            EXPECT_NE (erreur.find (forcer ? "refused to instantiate" : "does not offer"), std::string::npos) << erreur;
        }
    }
}

// The latency port reads 10 ms once the plug-in has run, at the host's rate.
TEST (Lv2, LatenceApresActivation)
{
    for (const auto& [frequence, attendue] : { std::pair { 48000.0, 480.0f }, std::pair { 44100.0, 441.0f } })
    {
        hotelv2::Options options;
        options.frequence = frequence;
        auto h = chargerLv2 (options);
        ASSERT_NE (h, nullptr);
        std::vector<float> silence (512), sortie (512);
        const float* e[] = { silence.data(), silence.data() };
        float* s[] = { sortie.data(), sortie.data() };
        h->traiter (e, s, 512);
        EXPECT_EQ (h->latence(), attendue) << frequence;
    }
}

// Parameter values through patch:Set: a plain number, a scale point's label, and the errors
// the host catches before sending anything.
TEST (Lv2, ReglagesParLeManifeste)
{
    auto h = chargerLv2();
    ASSERT_NE (h, nullptr);
    std::string erreur;
    EXPECT_FALSE (h->regler ("inconnu", "1", erreur));
    EXPECT_FALSE (h->regler ("vitesse", "vite", erreur));
    EXPECT_FALSE (h->regler ("vitesse", "401", erreur));
    EXPECT_FALSE (h->regler ("tonique", "H", erreur));

    // The labels the manifest offers for Key and Scale must select those very choices: the
    // key change then relights the notes of A minor, reported back on the control output.
    ASSERT_TRUE (h->regler ("tonique", "A", erreur)) << erreur;
    ASSERT_TRUE (h->regler ("gamme", "Minor", erreur)) << erreur;
    EXPECT_EQ (h->valeurs().at ("tonique"), 9.0f);
    EXPECT_EQ (h->valeurs().at ("gamme"), 2.0f);
    h->traiter (nullptr, nullptr, 0);
    const int masque = parametres::masqueGamme (9, 2);
    for (int essai = 0; essai < 300 && ! notesSelon (h->valeurs(), masque); ++essai)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        h->traiter (nullptr, nullptr, 0);
    }
    EXPECT_TRUE (notesSelon (h->valeurs(), masque)) << texteNotes (h->valeurs());
}

// Every factory preset is listed for the plug-in under its French name, and restoring it (after
// settings that differ from it everywhere it lets) gives exactly its table's values, the
// defaults elsewhere, as the plug-in reports them back.
TEST (Lv2, Prereglages)
{
    const auto& table = prereglages::liste();
    auto h = chargerLv2();
    ASSERT_NE (h, nullptr);
    const auto liste = h->presets();
    ASSERT_EQ (liste.size(), table.size());
    for (const auto& p : table)
    {
        SCOPED_TRACE (p.fichier);
        const auto trouve = std::find_if (liste.begin(), liste.end(), [&] (const auto& e) { return e.second == p.nom; });
        ASSERT_NE (trouve, liste.end());

        auto i = chargerLv2();
        ASSERT_NE (i, nullptr);
        std::string erreur;
        for (const auto& [id, valeur] : { std::pair { "vitesse", "333" }, { "formant", "7" }, { "mix", "12" }, { "transpose", "9" }, { "diapason", "470" }, { "n4", "0" } })
            ASSERT_TRUE (i->regler (id, valeur, erreur)) << erreur;
        i->traiter (nullptr, nullptr, 0);
        ASSERT_TRUE (i->chargerPreset (trouve->first, erreur)) << erreur;
        i->traiter (nullptr, nullptr, 0);
        prereglages::appliquer (p, [&] (const juce::String& id, std::optional<float> brut) {
            const auto* d = i->trouver (id.toStdString());
            ASSERT_NE (d, nullptr) << id;
            EXPECT_FLOAT_EQ (i->valeurs().at (id.toStdString()), brut ? *brut : d->defaut) << id;
        });
    }
}

// The same input, block size and settings through both modules give the same samples: the
// synthesised melody on the left, another take of it on the right, raw (no latency shift).
TEST (Lv2, RenduEgalAuVst3)
{
    const double fs = 48000;
    const int bloc = 512;
    const auto gauche = voix::prereglage ("melodie", fs, 1).echantillons;
    const auto droite = voix::prereglage ("melodie", fs, 2).echantillons;
    ASSERT_FALSE (gauche.empty());
    const size_t longueur = std::min (gauche.size(), droite.size());
    const std::vector<std::vector<float>> entree { { gauche.begin(), gauche.begin() + (ptrdiff_t) longueur },
                                                   { droite.begin(), droite.begin() + (ptrdiff_t) longueur } };

    struct Cas
    {
        const char* nom;
        std::vector<std::pair<std::string, std::string>> reglages;
        int masque;
        std::vector<hotelv2::Instance::EvenementMidi> midi;
    };
    // Notes played on a keyboard over the melody, on two channels, one ended by velocity 0 and
    // the rest by all notes off: the allowed notes while they are held.
    const std::vector<hotelv2::Instance::EvenementMidi> jouees {
        { 30000, { 0x90, 63, 100 } },
        { 30000, { 0x90, 70, 90 } },
        { 100123, { 0x80, 63, 0 } },
        { 100500, { 0x91, 66, 80 } },
        { 160000, { 0x90, 70, 0 } },
        { 210777, { 0xB1, 123, 0 } },
        { 250001, { 0x95, 61, 100 } },
        { 250001, { 0x85, 61, 0 } },
    };
    const Cas cas[] = {
        { "defaut", {}, 0xFFF, {} },
        { "A mineur, robot, mix 80", { { "tonique", "A" }, { "gamme", "Minor" }, { "vitesse", "0" }, { "mix", "80" } }, parametres::masqueGamme (9, 2), {} },
        { "A mineur, robot, notes jouees", { { "tonique", "A" }, { "gamme", "Minor" }, { "vitesse", "0" } }, parametres::masqueGamme (9, 2), jouees },
    };
    std::vector<std::vector<float>> precedent;
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);

        // The VST3 module, prepared first and then set, as the LV2 one is.
        juce::String erreurVst3;
        auto vst3 = hote::charger (LIRAO_VST3, fs, bloc, erreurVst3);
        ASSERT_NE (vst3.instance, nullptr) << erreurVst3;
        ASSERT_TRUE (hote::disposer (*vst3.instance, 2));
        hote::preparer (*vst3.instance, fs, bloc);
        for (const auto& [id, valeur] : c.reglages)
            ASSERT_TRUE (hote::regler (*vst3.instance, id, valeur, erreurVst3)) << erreurVst3;
        hote::pomperMessages (150);
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ (hote::trouver (*vst3.instance, "n" + juce::String (i))->getValue() > 0.5f, ((c.masque >> i) & 1) != 0) << i;

        juce::AudioBuffer<float> tampon (2, (int) longueur);
        for (int ch = 0; ch < 2; ++ch)
            tampon.copyFrom (ch, 0, entree[(size_t) ch].data(), (int) longueur);
        hote::OptionsRendu options;
        options.tailleBloc = bloc;
        options.compenserLatence = false;
        juce::MidiBuffer midi;
        for (const auto& e : c.midi)
            midi.addEvent (e.octets.data(), (int) e.octets.size(), (int) e.position);
        options.midi = &midi;
        const auto attendu = hote::rendre (*vst3.instance, tampon, fs, options);

        auto lv2 = chargerLv2();
        ASSERT_NE (lv2, nullptr);
        std::string erreur;
        for (const auto& [id, valeur] : c.reglages)
            ASSERT_TRUE (lv2->regler (id, valeur, erreur)) << erreur;
        lv2->traiter (nullptr, nullptr, 0);
        for (int essai = 0; essai < 300 && ! notesSelon (lv2->valeurs(), c.masque); ++essai)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            lv2->traiter (nullptr, nullptr, 0);
        }
        ASSERT_TRUE (notesSelon (lv2->valeurs(), c.masque)) << texteNotes (lv2->valeurs());
        const auto obtenu = lv2->rendre (entree, bloc, c.midi);
        ASSERT_EQ (obtenu.size(), 2u);

        size_t differents = 0;
        double ecartMax = 0, energie = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < longueur; ++i)
            {
                const float a = attendu.getSample (ch, (int) i), b = obtenu[(size_t) ch][i];
                differents += a != b;
                ecartMax = std::max (ecartMax, (double) std::abs (a - b));
                energie += (double) b * b;
            }
        std::cout << c.nom << ": " << 2 * longueur << " samples compared, " << differents
                  << " differ, largest difference " << ecartMax << "\n";
        EXPECT_EQ (differents, 0u) << "largest difference " << ecartMax;
        // Not silence on both sides, and the settings changed the sound: the module really ran.
        EXPECT_GT (energie, 100.0);
        EXPECT_NE (obtenu, precedent);
        precedent = obtenu;
    }
}
