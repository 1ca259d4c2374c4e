// Golden renders: the synthesised melody through the built module at 44.1 and 48 kHz, mono and
// stereo, with the default and the robot settings, compared bit for bit with references made
// once. Each reference is a hash per block of 4096 samples and channel, so that a difference is
// located without keeping megabytes of audio in the repository.
//
// The engine's sums run on AVX2 where the processor has it, and on four lanes elsewhere: the two
// orders of addition round differently, so each path has its references. Both are checked
// where the processor allows (LIRAO_SANS_AVX2=1 keeps the module on the plain loops), the plain
// one everywhere.
//
// LIRAO_REGENERER_REFERENCES=1 rewrites the references from the current build instead of
// comparing (after a change meant to move the output, checked by other means); those of a path
// this processor cannot run are kept.
#include "Empreinte.h"
#include "engine/Noyaux.h"
#include "hote/HoteVst3.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace
{
constexpr int tailleBloc = 4096;

struct Cas
{
    double fs;
    int canaux;
    bool robot;

    juce::String nom() const
    {
        return "melodie-" + juce::String ((int) fs) + (canaux == 1 ? "-mono" : "-stereo") + (robot ? "-robot" : "-defaut");
    }
};

// The hash of the samples' bits.
juce::String empreinte (const float* x, int n)
{
    uint64_t h = empreinteVide;
    melangerOctets (h, x, (size_t) n * sizeof (float));
    return juce::String::toHexString ((juce::int64) h).paddedLeft ('0', 16);
}

// The melody on the left, and on the right a quieter copy three milliseconds later, so that the
// two channels differ.
juce::AudioBuffer<float> entree (const Cas& c)
{
    const auto rendu = voix::prereglage ("melodie", c.fs, 1);
    const int n = (int) rendu.echantillons.size();
    juce::AudioBuffer<float> b (c.canaux, n);
    b.clear();
    b.copyFrom (0, 0, rendu.echantillons.data(), n);
    if (c.canaux == 2)
    {
        const int decalage = (int) (0.003 * c.fs);
        b.copyFrom (1, decalage, rendu.echantillons.data(), n - decalage, 0.6f);
    }
    return b;
}

// Per channel, the hashes of the render's blocks.
juce::var rendre (const Cas& c)
{
    juce::String erreur;
    auto plugin = hote::charger (LIRAO_VST3, c.fs, 512, erreur);
    if (plugin.instance == nullptr)
        return juce::String ("cannot load: " + erreur);
    if (! hote::disposer (*plugin.instance, c.canaux))
        return juce::String ("layout refused");
    if (c.robot && ! hote::regler (*plugin.instance, "vitesse", "0", erreur))
        return juce::String (erreur);
    hote::preparer (*plugin.instance, c.fs, 512);
    hote::OptionsRendu options;
    const auto sortie = hote::rendre (*plugin.instance, entree (c), c.fs, options);
    plugin.instance->releaseResources();

    juce::Array<juce::var> canaux;
    for (int ch = 0; ch < sortie.getNumChannels(); ++ch)
    {
        juce::Array<juce::var> blocs;
        for (int debut = 0; debut < sortie.getNumSamples(); debut += tailleBloc)
            blocs.add (empreinte (sortie.getReadPointer (ch) + debut, std::min (tailleBloc, sortie.getNumSamples() - debut)));
        canaux.add (blocs);
    }
    return canaux;
}

juce::File fichierReferences()
{
    return juce::File (LIRAO_REFERENCES_RENDUS);
}

struct Chemin
{
    const char* nom; // its key in the references
    bool avx2;
};
const Chemin chemins[] = { { "simple", false }, { "avx2", true } };

// While it lives, modules prepared in this process take the given path.
struct CheminImpose
{
    explicit CheminImpose (const Chemin& c)
    {
        if (c.avx2)
            unsetenv ("LIRAO_SANS_AVX2");
        else
            setenv ("LIRAO_SANS_AVX2", "1", 1);
    }
    ~CheminImpose() { unsetenv ("LIRAO_SANS_AVX2"); }
};
} // namespace

TEST (RendusReferences, SortieIdentiqueAuxReferences)
{
    const Cas cas[] = { { 44100, 1, false }, { 44100, 1, true }, { 44100, 2, false }, { 44100, 2, true }, { 48000, 1, false }, { 48000, 1, true }, { 48000, 2, false }, { 48000, 2, true } };
    ASSERT_EQ (std::getenv ("LIRAO_SANS_AVX2"), nullptr) << "the test sets LIRAO_SANS_AVX2 itself";
    const bool avx2 = noyaux::avx2Disponible();

    if (const char* regenerer = std::getenv ("LIRAO_REGENERER_REFERENCES"); regenerer != nullptr && *regenerer == '1')
    {
        const auto anciennes = juce::JSON::parse (fichierReferences());
        auto* racine = new juce::DynamicObject();
        racine->setProperty ("bloc", tailleBloc);
        for (const auto& chemin : chemins)
        {
            if (chemin.avx2 && ! avx2)
            {
                racine->setProperty (chemin.nom, anciennes[chemin.nom]);
                continue;
            }
            const CheminImpose impose (chemin);
            auto* rendus = new juce::DynamicObject();
            for (const auto& c : cas)
                rendus->setProperty (c.nom(), rendre (c));
            racine->setProperty (chemin.nom, juce::var (rendus));
        }
        ASSERT_TRUE (fichierReferences().replaceWithText (juce::JSON::toString (juce::var (racine)) + "\n"));
        GTEST_SKIP() << "references written to " << fichierReferences().getFullPathName();
    }

    const auto references = juce::JSON::parse (fichierReferences());
    ASSERT_TRUE (references.isObject()) << "no references in " << fichierReferences().getFullPathName();
    ASSERT_EQ ((int) references["bloc"], tailleBloc);

    for (const auto& chemin : chemins)
    {
        if (chemin.avx2 && ! avx2)
        {
            std::cout << "this processor has no AVX2: the plain path alone is checked\n";
            continue;
        }
        const CheminImpose impose (chemin);
        const auto rendus = references[chemin.nom];
        ASSERT_TRUE (rendus.isObject()) << chemin.nom << ": no references";
        for (const auto& c : cas)
        {
            const auto nom = juce::String (chemin.nom) + " " + c.nom();
            const auto attendu = rendus[juce::Identifier (c.nom())];
            const auto obtenu = rendre (c);
            ASSERT_TRUE (obtenu.isArray()) << nom << ": " << obtenu.toString();
            ASSERT_TRUE (attendu.isArray()) << nom << ": no reference";
            ASSERT_EQ (obtenu.size(), attendu.size()) << nom;
            for (int ch = 0; ch < obtenu.size(); ++ch)
            {
                ASSERT_EQ (obtenu[ch].size(), attendu[ch].size()) << nom << " channel " << ch;
                for (int b = 0; b < obtenu[ch].size(); ++b)
                    ASSERT_EQ (obtenu[ch][b].toString(), attendu[ch][b].toString())
                        << nom << ", channel " << ch << ": first difference in samples " << b * tailleBloc << " to "
                        << (b + 1) * tailleBloc - 1 << " (" << juce::String (b * tailleBloc / c.fs, 3) << " s)";
            }
        }
    }
}
