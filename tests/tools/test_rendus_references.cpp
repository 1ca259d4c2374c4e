// Golden renders: the synthesised melody through the built module at 44.1 and 48 kHz, mono and
// stereo, with the default and the robot settings, compared bit for bit with references made
// once. Each reference is a hash per block of 4096 samples and channel, so that a difference is
// located without keeping megabytes of audio in the repository.
//
// LIRAO_REGENERER_REFERENCES=1 rewrites the references from the current build instead of
// comparing (after a change meant to move the output, checked by other means).
#include "engine/Noyaux.h"
#include "hote/HoteVst3.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

// 64-bit FNV-1a of the samples' bits.
juce::String empreinte (const float* x, int n)
{
    uint64_t h = 1469598103934665603ull;
    const auto* o = reinterpret_cast<const uint8_t*> (x);
    for (size_t i = 0; i < (size_t) n * sizeof (float); ++i)
    {
        h ^= o[i];
        h *= 1099511628211ull;
    }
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
} // namespace

TEST (RendusReferences, SortieIdentiqueAuxReferences)
{
    const Cas cas[] = { { 44100, 1, false }, { 44100, 1, true }, { 44100, 2, false }, { 44100, 2, true }, { 48000, 1, false }, { 48000, 1, true }, { 48000, 2, false }, { 48000, 2, true } };
    // The engine's sums run on AVX2 where the processor has it, and on four lanes elsewhere: the
    // two orders of addition round differently, so references belong to one of them.
    const bool avx2 = noyaux::avx2Disponible();

    if (const char* regenerer = std::getenv ("LIRAO_REGENERER_REFERENCES"); regenerer != nullptr && *regenerer == '1')
    {
        auto* racine = new juce::DynamicObject();
        racine->setProperty ("avx2", avx2);
        racine->setProperty ("bloc", tailleBloc);
        for (const auto& c : cas)
            racine->setProperty (c.nom(), rendre (c));
        ASSERT_TRUE (fichierReferences().replaceWithText (juce::JSON::toString (juce::var (racine)) + "\n"));
        GTEST_SKIP() << "references written to " << fichierReferences().getFullPathName();
    }

    const auto references = juce::JSON::parse (fichierReferences());
    ASSERT_TRUE (references.isObject()) << "no references in " << fichierReferences().getFullPathName();
    if ((bool) references["avx2"] != avx2)
        GTEST_SKIP() << "the references were made " << (avx2 ? "without" : "with")
                     << " the AVX2 kernels; this processor takes the other path";
    ASSERT_EQ ((int) references["bloc"], tailleBloc);

    for (const auto& c : cas)
    {
        const auto attendu = references[juce::Identifier (c.nom())];
        const auto obtenu = rendre (c);
        ASSERT_TRUE (obtenu.isArray()) << c.nom() << ": " << obtenu.toString();
        ASSERT_TRUE (attendu.isArray()) << c.nom() << ": no reference";
        ASSERT_EQ (obtenu.size(), attendu.size()) << c.nom();
        for (int ch = 0; ch < obtenu.size(); ++ch)
        {
            ASSERT_EQ (obtenu[ch].size(), attendu[ch].size()) << c.nom() << " channel " << ch;
            for (int b = 0; b < obtenu[ch].size(); ++b)
                ASSERT_EQ (obtenu[ch][b].toString(), attendu[ch][b].toString())
                    << c.nom() << ", channel " << ch << ": first difference in samples " << b * tailleBloc << " to "
                    << (b + 1) * tailleBloc - 1 << " (" << juce::String (b * tailleBloc / c.fs, 3) << " s)";
        }
    }
}
