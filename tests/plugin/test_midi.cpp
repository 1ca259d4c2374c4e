// Notes held on a MIDI keyboard become the allowed notes while they are held, from the sample
// of their event on; without MIDI the toggles rule as before.
#include "Aides.h"
#include "Chant.h"
#include "Hauteurs.h"
#include "Surveillance.h"
#include "network/FilMesures.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
struct Evenement
{
    int bloc, position;
    std::vector<uint8_t> octets;
};

juce::MidiBuffer midiDuBloc (const std::vector<Evenement>& evenements, int bloc)
{
    juce::MidiBuffer midi;
    for (const auto& e : evenements)
        if (e.bloc == bloc)
            midi.addEvent (e.octets.data(), (int) e.octets.size(), e.position);
    return midi;
}

// A melody rendered in host blocks with the given events; robot speed so that the produced
// pitch is the target.
struct Rendu
{
    juce::AudioBuffer<float> audio;
    std::vector<float> cibles; // target note of each 10 ms history entry
    int latence = 0;

    // The pitch heard, on the input's timeline.
    std::vector<Trame> entendu() const { return hauteurs (audio.getReadPointer (0), (size_t) audio.getNumSamples(), 48000, latence); }
};

Rendu rendreAvecMidi (const juce::AudioBuffer<float>& entree, int tailleBloc, const std::vector<Evenement>& evenements,
                      std::function<void (ZovozizoDidurevod&)> reglages = {})
{
    ZovozizoDidurevod p;
    p.filDeMesures().stopThread (2000);
    disposer (p, juce::AudioChannelSet::mono());
    p.prepareToPlay (48000, tailleBloc);
    automatiser (p, "vitesse", 0);
    if (reglages)
        reglages (p);
    Rendu r { entree, {}, p.getLatencySamples() };
    for (int k = 0; k * tailleBloc < entree.getNumSamples(); ++k)
    {
        const int n = std::min (tailleBloc, entree.getNumSamples() - k * tailleBloc);
        juce::AudioBuffer<float> vue (r.audio.getArrayOfWritePointers(), 1, k * tailleBloc, n);
        auto midi = midiDuBloc (evenements, k);
        p.processBlock (vue, midi);
    }
    for (int i = 0; i < std::min (p.histoPosition.load(), ZovozizoDidurevod::tailleHistorique); ++i)
        r.cibles.push_back (p.histoNote[(size_t) i].load());
    return r;
}

int premiereDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (a.getSample (0, i) != b.getSample (0, i))
            return i;
    return -1;
}
} // namespace

// Events between silent blocks: what is held, what the engine takes, and what stays untouched.
TEST (Midi, TableDesNotesTenues)
{
    struct Cas
    {
        const char* nom;
        std::vector<Evenement> evenements;
        int tenues; // pitch classes held at the end
    };
    const Cas cas[] = {
        { "no MIDI", {}, 0 },
        { "one note", { { 0, 10, { 0x90, 62, 100 } } }, 1 << 2 },
        { "a chord", { { 0, 0, { 0x90, 60, 90 } }, { 0, 0, { 0x90, 64, 90 } }, { 1, 5, { 0x90, 67, 90 } } }, 1 << 0 | 1 << 4 | 1 << 7 },
        { "a note released", { { 0, 3, { 0x90, 62, 100 } }, { 1, 3, { 0x80, 62, 0 } } }, 0 },
        { "two Cs, one released", { { 0, 0, { 0x90, 60, 90 } }, { 0, 8, { 0x90, 72, 90 } }, { 1, 0, { 0x80, 60, 0 } } }, 1 },
        { "release of a note never on", { { 0, 0, { 0x80, 61, 0 } }, { 0, 1, { 0x90, 66, 90 } }, { 1, 0, { 0x80, 67, 0 } } }, 1 << 6 },
        { "velocity 0 ends it", { { 0, 0, { 0x90, 69, 90 } }, { 0, 40, { 0x90, 69, 0 } } }, 0 },
        { "all notes off", { { 0, 0, { 0x9C, 69, 90 } }, { 0, 0, { 0x9C, 70, 90 } }, { 1, 20, { 0xBC, 123, 0 } } }, 0 },
        { "all notes off on another channel", { { 0, 0, { 0x9C, 69, 90 } }, { 1, 20, { 0xB0, 123, 0 } } }, 1 << 9 },
        { "all sound off", { { 0, 0, { 0x95, 64, 90 } }, { 2, 1, { 0xB5, 120, 0 } } }, 0 },
        { "reset controllers keeps the notes", { { 0, 0, { 0x95, 64, 90 } }, { 1, 1, { 0xB5, 121, 0 } } }, 1 << 4 },
        { "events past the block's end", { { 0, 100000, { 0x91, 71, 90 } }, { 0, -5, { 0x91, 64, 90 } } }, 1 << 4 | 1 << 11 },
    };
    for (const auto& c : cas)
    {
        ZovozizoDidurevod p;
        p.prepareToPlay (48000, 64);
        automatiser (p, "gamme", 1);
        p.appliquerGamme();
        juce::MemoryBlock etatAvant;
        p.getStateInformation (etatAvant);

        for (int k = 0; k < 3; ++k)
        {
            juce::AudioBuffer<float> b (2, 64);
            b.clear();
            auto midi = midiDuBloc (c.evenements, k);
            (k == 1 ? p.processBlockBypassed (b, midi) : p.processBlock (b, midi));
        }
        EXPECT_EQ (p.notesJouees.load(), c.tenues) << c.nom;
        EXPECT_EQ (p.masqueApplique.load(), c.tenues != 0 ? c.tenues : 0xAB5) << c.nom;
        // The toggles and the saved state do not know about the keyboard.
        EXPECT_EQ (masqueNotes (p), 0xAB5) << c.nom;
        juce::MemoryBlock etatApres;
        p.getStateInformation (etatApres);
        EXPECT_EQ (etatApres, etatAvant) << c.nom;

        // A new prepare forgets notes whose release never came.
        p.prepareToPlay (48000, 64);
        EXPECT_EQ (p.notesJouees.load(), 0) << c.nom;
    }
}

// A host that stops processing (transport stop, deactivation) may lose the note-offs of notes
// held meanwhile; the notes are forgotten then, not frozen until the next prepare. The notes
// played after the restart count again.
TEST (Midi, ArretDuTraitementOublieLesNotes)
{
    const std::pair<const char*, std::function<void (ZovozizoDidurevod&)>> arrets[] = {
        { "reset", [] (ZovozizoDidurevod& p) { p.reset(); } },
        { "releaseResources", [] (ZovozizoDidurevod& p) { p.releaseResources(); } },
    };
    for (const auto& [nom, arreter] : arrets)
    {
        ZovozizoDidurevod p;
        p.prepareToPlay (48000, 64);
        automatiser (p, "gamme", 1);
        p.appliquerGamme();
        auto bloc = [&p] (std::vector<uint8_t> octets) {
            juce::AudioBuffer<float> b (2, 64);
            b.clear();
            juce::MidiBuffer midi;
            if (! octets.empty())
                midi.addEvent (octets.data(), (int) octets.size(), 3);
            p.processBlock (b, midi);
        };

        bloc ({ 0x90, 63, 100 });
        ASSERT_EQ (p.masqueApplique.load(), 1 << 3) << nom;
        arreter (p);
        EXPECT_EQ (p.notesJouees.load(), 0) << nom << ": the keyboard's marks go at once";
        bloc ({});
        EXPECT_EQ (p.masqueApplique.load(), 0xAB5) << nom << ": the toggles rule again";
        EXPECT_TRUE (p.notesTenues().vide()) << nom;

        // The note-off that was lost arrives late: nothing to release, nothing breaks.
        bloc ({ 0x80, 63, 0 });
        bloc ({ 0x90, 66, 100 });
        EXPECT_EQ (p.masqueApplique.load(), 1 << 6) << nom;
        EXPECT_EQ (p.notesJouees.load(), 1 << 6) << nom;
    }
}

// A note played inside a large host block retargets the voice from that very sample: the
// render equals one whose blocks are cut there, and equals the render without MIDI up to it.
TEST (Midi, EvenementAuMilieuDUnBloc)
{
    const auto entree = chant (48000, 1, "melodie"); // sung in A minor
    const int bloc = 4096, k = 20, position = 1234;
    const int echantillon = k * bloc + position;
    // D# and G# only, none of the melody's notes; then released four blocks later.
    const std::vector<Evenement> jouees { { k, position, { 0x90, 63, 100 } }, { k, position, { 0x90, 68, 100 } }, { k + 4, 17, { 0x80, 63, 0 } }, { k + 4, 17, { 0x80, 68, 0 } } };
    const auto laMineur = [] (ZovozizoDidurevod& p) {
        automatiser (p, "tonique", 9);
        automatiser (p, "gamme", 2);
        p.appliquerGamme();
    };
    const auto sansMidi = rendreAvecMidi (entree, bloc, {}, laMineur);
    const auto avecMidi = rendreAvecMidi (entree, bloc, jouees, laMineur);

    const int difference = premiereDifference (sansMidi.audio, avecMidi.audio);
    std::cout << "first sample changed by the note: " << difference << " (event at " << echantillon << ")\n";
    ASSERT_GE (difference, echantillon);
    EXPECT_LT (difference, echantillon + 2400) << "the note must retarget the voice within 50 ms";

    // The same events in host blocks of 6 samples (the note lands on a block's first sample)
    // and of 100: sample for sample the same.
    ASSERT_EQ (echantillon % 6, 0);
    for (const int autre : { 6, 100 })
    {
        std::vector<Evenement> recoupes;
        for (const auto& e : jouees)
        {
            const int s = e.bloc * bloc + e.position;
            recoupes.push_back ({ s / autre, s % autre, e.octets });
        }
        const auto recoupe = rendreAvecMidi (entree, autre, recoupes, laMineur);
        EXPECT_EQ (premiereDifference (recoupe.audio, avecMidi.audio), -1) << autre;
    }

    // While held, the targets are D# or G#; before, A minor notes; after the release, again.
    const int relache = (k + 4) * bloc + 17;
    const int entreeMidi = echantillon / 480 + 3, sortieMidi = relache / 480;
    ASSERT_LE (avecMidi.cibles.size(), (size_t) ZovozizoDidurevod::tailleHistorique);
    int vises = 0;
    for (int i = 0; i < (int) avecMidi.cibles.size(); ++i)
    {
        const float cible = avecMidi.cibles[(size_t) i];
        if (cible <= 0.0f)
            continue;
        const int classe = (int) std::lround (cible) % 12;
        if (i >= entreeMidi && i < sortieMidi)
        {
            EXPECT_TRUE (classe == 3 || classe == 8) << "entry " << i << ": " << cible;
            ++vises;
        }
        else if (i < entreeMidi - 4 || i > sortieMidi + 4)
            EXPECT_EQ ((0xAB5 >> classe) & 1, 1) << "entry " << i << ": " << cible;
    }
    EXPECT_GT (vises, 10);

    // As heard (robot: on the targets themselves), from 60 ms after the event to the release
    // on D# or G#; before it, and without MIDI, on A minor's notes.
    const auto proches = [] (const std::vector<double>& ecarts) {
        return (double) std::count_if (ecarts.begin(), ecarts.end(), [] (double e) { return e < 5.0; }) / (double) ecarts.size();
    };
    const double evenement = echantillon / 48000.0, relachement = relache / 48000.0;
    const auto tenues = ecartsAuxNotes (avecMidi.entendu(), 1u << 3 | 1u << 8, evenement + 0.06, relachement);
    const auto avant = ecartsAuxNotes (avecMidi.entendu(), 0xAB5, 0.0, evenement);
    const auto sans = ecartsAuxNotes (sansMidi.entendu(), 0xAB5, 0.0, 1e9);
    ASSERT_GT (tenues.size(), 100u);
    EXPECT_GT (proches (tenues), 0.9) << "of " << tenues.size() << " analyses within 5 cents of D# or G#";
    EXPECT_GT (proches (avant), 0.9) << "of " << avant.size() << " analyses within 5 cents of A minor's notes";
    EXPECT_GT (proches (sans), 0.9) << "of " << sans.size() << " analyses within 5 cents of A minor's notes";
}

// MIDI that holds no note (controllers, releases of nothing, a pitch bend) leaves the output
// bit for bit as without MIDI, whatever block size.
TEST (Midi, SansNoteTenueRienNeChange)
{
    const auto entree = chant (48000, 1);
    std::vector<Evenement> bruitMidi;
    for (int k = 0; k < 60; ++k)
    {
        bruitMidi.push_back ({ k, (k * 37) % 512, { 0xB0, 7, (uint8_t) k } });
        bruitMidi.push_back ({ k, (k * 91) % 512, { 0x80, (uint8_t) (40 + k), 0 } });
        bruitMidi.push_back ({ k, 3, { 0xE0, 0, 64 } });
    }
    const auto reference = rendreAvecMidi (entree, 512, {});
    const auto avec = rendreAvecMidi (entree, 512, bruitMidi);
    EXPECT_EQ (premiereDifference (reference.audio, avec.audio), -1);
}

// The audio thread takes MIDI without allocating or locking, on the voiced path, with notes
// coming and going inside blocks and in bypass.
TEST (Midi, TempsReel)
{
    ZovozizoDidurevod p;
    p.filDeMesures().stopThread (2000);
    p.prepareToPlay (48000, 256);
    const auto signal = chant (48000, 2);
    const int blocs = signal.getNumSamples() / 256;
    std::vector<juce::MidiBuffer> midi ((size_t) blocs);
    for (int k = 0; k < blocs; ++k)
    {
        const uint8_t note = (uint8_t) (55 + k % 17);
        midi[(size_t) k].addEvent (juce::MidiMessage::noteOn (1 + k % 16, note, (uint8_t) 90), (k * 13) % 256);
        midi[(size_t) k].addEvent (juce::MidiMessage::noteOff (1 + (k + 15) % 16, note - 1), (k * 29) % 256);
        if (k % 40 == 0)
            midi[(size_t) k].addEvent (juce::MidiMessage::allNotesOff (1), 100);
    }
    juce::AudioBuffer<float> tampon (2, 256);
    Comptes c;
    for (int k = 0; k < blocs; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
            tampon.copyFrom (ch, 0, signal, ch, k * 256, 256);
        Surveillance s;
        if (k % 9 == 0)
            p.processBlockBypassed (tampon, midi[(size_t) k]);
        else
            p.processBlock (tampon, midi[(size_t) k]);
        c += s.comptes();
    }
    EXPECT_GT (p.nbVoises.load(), 0);
    SAUTER_SANS_SURVEILLANCE();
    EXPECT_EQ (c.allocations, 0);
    EXPECT_EQ (c.liberations, 0);
    EXPECT_EQ (c.verrous, 0);
    EXPECT_NE (p.notesJouees.load(), 0);
}
