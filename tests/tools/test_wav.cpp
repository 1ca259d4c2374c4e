/*
 * Checks a WAV encoder and decoder from both sides. A test sound is encoded and decoded again, in
 * memory or through a file, and its samples are compared; other inputs are assembled byte by byte,
 * so that the decoder also meets layouts the encoder is not asked for here. The helpers build on
 * each other: numbers are appended to chunks, and fichier joins the chunks into a whole file. The
 * last test reads recordings and measures length, level and pitch, which would show a decoding
 * that succeeds but gives wrong samples.
 */
#include "Enregistrements.h"
#include "Periodes.h"
#include "voix/Wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// WAV files: writing, reading back, and files built by hand that must be refused.

using namespace voix;
using namespace periodes;

namespace
{

// Each channel gets its own frequency and offset, so swapped or duplicated channels would fail the
// comparison. A channel holds 1005 samples: 1000 of a sine, then five chosen values.
Son sonEssai (size_t canaux, double fs)
{
    Son s;
    s.fs = fs;
    for (size_t c = 0; c < canaux; ++c)
    {
        std::vector<float> v;
        for (int i = 0; i < 1000; ++i)
            v.push_back (float (0.7 * std::sin (0.05 * i * double (c + 1)) + 0.01 * double (c)));
        // These stay within what 16 bits can hold: 0.999 * 32768 is about 32735, below the 32767
        // limit, and -1 is exactly -32768. The value 1e-6 is under half a 16-bit step, so it may
        // come back as 0 within the tolerance.
        for (float x : { -1.0f, 0.0f, 0.999f, -0.5f, 1.0e-6f })
            v.push_back (x);
        s.canaux.push_back (v);
    }
    return s;
}

std::vector<uint8_t> octetsDe (const std::string& texte) { return std::vector<uint8_t> (texte.begin(), texte.end()); }

// Low byte first, as RIFF requires. The casts drop whatever lies above 16 bits.
void ajouter16 (std::vector<uint8_t>& o, uint32_t v)
{
    o.push_back (uint8_t (v));
    o.push_back (uint8_t (v >> 8));
}
void ajouter32 (std::vector<uint8_t>& o, uint32_t v)
{
    // The low half goes first: 22050 is 0x5622 and becomes 22 56 00 00.
    ajouter16 (o, v & 0xFFFF);
    ajouter16 (o, v >> 16);
}

// A file built by hand: chunks given in order, RIFF size set from them.
std::vector<uint8_t> fichier (const std::vector<std::pair<std::string, std::vector<uint8_t>>>& blocs)
{
    std::vector<uint8_t> o = octetsDe ("RIFF");
    ajouter32 (o, 0); // set below
    for (char c : std::string ("WAVE"))
        o.push_back (uint8_t (c));
    for (const auto& b : blocs)
    {
        o.insert (o.end(), b.first.begin(), b.first.end());
        // The size written is that of the content alone; the pad byte added below for an odd chunk
        // is not counted in it.
        ajouter32 (o, uint32_t (b.second.size()));
        o.insert (o.end(), b.second.begin(), b.second.end());
        if (b.second.size() & 1)
            o.push_back (0);
    }
    // The RIFF size leaves out the first 8 bytes, which are the tag and the size field itself. It
    // can be filled in only now that the chunks and their padding are in place.
    const uint32_t t = uint32_t (o.size() - 8);
    o[4] = uint8_t (t);
    o[5] = uint8_t (t >> 8);
    o[6] = uint8_t (t >> 16);
    o[7] = uint8_t (t >> 24);
    return o;
}

// Gives 16 bytes in the plain form and 40 in the extended one. In the extended form the first
// field holds 0xFFFE and the real format code moves into the extension.
std::vector<uint8_t> blocFmt (uint32_t format, uint32_t canaux, uint32_t fs, uint32_t bits, bool etendu = false)
{
    std::vector<uint8_t> f;
    ajouter16 (f, etendu ? 0xFFFE : format);
    ajouter16 (f, canaux);
    ajouter32 (f, fs);
    // Bytes per second, then bytes per frame: 22050 Hz, 2 channels and 32 bits give 176400 and 8.
    ajouter32 (f, fs * canaux * bits / 8);
    ajouter16 (f, canaux * bits / 8);
    ajouter16 (f, bits);
    if (etendu)
    {
        // The number of extension bytes that follow: 2 for the bits, 4 for the mask, 2 for the
        // format code and 14 fixed ones make 22.
        ajouter16 (f, 22);
        ajouter16 (f, bits);
        ajouter32 (f, 3); // channel mask
        ajouter16 (f, format);
        for (uint8_t b : { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 })
            f.push_back (b);
    }
    return f;
}

} // namespace

TEST (Wav, AllerRetourSelonLeFormat)
{
    struct Cas
    {
        FormatWav format;
        size_t canaux;
        // Rounding to the nearest step is off by at most half a step, hence 0.5 / 32768 for 16
        // bits, plus a little for float arithmetic. Float samples must come back exactly.
        double tolerance;
    };
    const Cas cas[] = {
        { FormatWav::pcm16, 1, 0.5 / 32768 + 1e-7 },
        { FormatWav::pcm16, 2, 0.5 / 32768 + 1e-7 },
        { FormatWav::pcm24, 1, 0.5 / 8388608 + 1e-9 },
        { FormatWav::pcm24, 2, 0.5 / 8388608 + 1e-9 },
        { FormatWav::flottant32, 1, 0.0 },
        { FormatWav::flottant32, 2, 0.0 },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE ("format " + std::to_string (int (c.format)) + " canaux " + std::to_string (c.canaux));
        const Son s = sonEssai (c.canaux, 48000);
        std::vector<uint8_t> octets;
        std::string erreur;
        ASSERT_TRUE (encoderWav (s, c.format, octets, &erreur)) << erreur;
        Son l;
        ASSERT_TRUE (decoderWav (octets.data(), octets.size(), l, &erreur)) << erreur;
        EXPECT_EQ (l.fs, 48000);
        ASSERT_EQ (l.canaux.size(), c.canaux);
        for (size_t k = 0; k < c.canaux; ++k)
        {
            ASSERT_EQ (l.canaux[k].size(), s.canaux[k].size());
            for (size_t i = 0; i < s.canaux[k].size(); ++i)
                ASSERT_NEAR (l.canaux[k][i], s.canaux[k][i], c.tolerance) << "canal " << k << " i " << i;
        }
    }

    // Integer formats clip what does not fit; the file path works the same.
    Son fort;
    fort.fs = 44100;
    fort.canaux = { { 1.5f, -3.0f, 0.25f } };
    const std::string chemin = testing::TempDir() + "voix_aller_retour.wav";
    std::string erreur;
    ASSERT_TRUE (ecrireWav (chemin, fort, FormatWav::pcm16, &erreur)) << erreur;
    Son l;
    ASSERT_TRUE (lireWav (chemin, l, &erreur)) << erreur;
    ASSERT_EQ (l.longueur(), 3u);
    // The positive end stops one step short of 1: 1.5 becomes 32767, while -3 becomes -32768,
    // which reads back as exactly -1. The last value, 0.25, is 8192 steps and needs no rounding.
    EXPECT_FLOAT_EQ (l.canaux[0][0], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ (l.canaux[0][1], -1.0f);
    EXPECT_FLOAT_EQ (l.canaux[0][2], 0.25f);
    std::remove (chemin.c_str());
}

TEST (Wav, LitPcm32EtEnteteEtenduAvecBlocsImpairs)
{
    std::vector<uint8_t> donnees;
    // Two interleaved frames, left then right. Divided by 2^31, 0x40000000 gives 0.5; the last
    // value is the lowest int32_t, written as a subtraction because its magnitude does not fit in
    // an int.
    for (int32_t v : { int32_t (0x40000000), int32_t (-0x40000000), int32_t (0x7FFFFFFF), int32_t (-0x7FFFFFFF - 1) })
        ajouter32 (donnees, uint32_t (v));
    const std::vector<uint8_t> liste = { 'a', 'b', 'c' }; // odd size: a pad byte follows
    for (bool etendu : { false, true })
    {
        // The odd chunk stands before the samples on purpose: a reader that skipped 3 bytes
        // instead of 4 would look for the next tag one byte too early and miss the data.
        const auto o = fichier ({ { "fmt ", blocFmt (1, 2, 22050, 32, etendu) }, { "LIST", liste }, { "data", donnees } });
        Son s;
        std::string erreur;
        ASSERT_TRUE (decoderWav (o.data(), o.size(), s, &erreur)) << erreur;
        EXPECT_EQ (s.fs, 22050);
        ASSERT_EQ (s.canaux.size(), 2u);
        ASSERT_EQ (s.longueur(), 2u);
        EXPECT_FLOAT_EQ (s.canaux[0][0], 0.5f);
        EXPECT_FLOAT_EQ (s.canaux[1][0], -0.5f);
        EXPECT_NEAR (s.canaux[0][1], 1.0f, 1e-6);
        EXPECT_FLOAT_EQ (s.canaux[1][1], -1.0f);
    }
    // Extensible header carrying float samples.
    std::vector<uint8_t> flottants;
    for (float x : { 0.125f, -0.75f })
    {
        uint32_t u;
        // Copies the bit pattern; a cast would convert the value to an integer instead. Both
        // samples are exact in binary, so they can be compared for equality below.
        std::memcpy (&u, &x, 4);
        ajouter32 (flottants, u);
    }
    const auto o = fichier ({ { "fmt ", blocFmt (3, 1, 96000, 32, true) }, { "data", flottants } });
    Son s;
    ASSERT_TRUE (decoderWav (o.data(), o.size(), s));
    ASSERT_EQ (s.longueur(), 2u);
    EXPECT_EQ (s.canaux[0][0], 0.125f);
    EXPECT_EQ (s.canaux[0][1], -0.75f);
}

TEST (Wav, RefuseCeQuiNEstPasUnWavLisible)
{
    std::vector<uint8_t> valide;
    ASSERT_TRUE (encoderWav (sonEssai (1, 44100), FormatWav::pcm16, valide));
    std::vector<uint8_t> donnees (8, 0);

    struct Cas
    {
        const char* nom;
        std::vector<uint8_t> octets;
    };
    // Each chunk built by hand holds whole frames, so that its size gives no other ground for
    // refusal: 8 bytes are one 64-bit sample, and 12 are two frames of three 16-bit samples. The
    // RIFF text is given its length, 16, because its zero bytes would otherwise end the string.
    const Cas cas[] = {
        { "texte", octetsDe ("Ceci n'est pas un son, juste du texte assez long.") },
        { "vide", {} },
        { "RIFF sans WAVE", octetsDe (std::string ("RIFF\x04\0\0\0AVI LIST", 16)) },
        { "en-tete coupe", std::vector<uint8_t> (valide.begin(), valide.begin() + 30) },
        { "donnees coupees", std::vector<uint8_t> (valide.begin(), valide.end() - 10) },
        { "sans bloc data", fichier ({ { "fmt ", blocFmt (1, 1, 44100, 16) } }) },
        { "data avant fmt", fichier ({ { "data", donnees }, { "fmt ", blocFmt (1, 1, 44100, 16) } }) },
        { "8 bits", fichier ({ { "fmt ", blocFmt (1, 1, 44100, 8) }, { "data", donnees } }) },
        { "flottant 64 bits", fichier ({ { "fmt ", blocFmt (3, 1, 44100, 64) }, { "data", donnees } }) },
        { "trois canaux", fichier ({ { "fmt ", blocFmt (1, 3, 44100, 16) }, { "data", std::vector<uint8_t> (12, 0) } }) },
        { "frequence nulle", fichier ({ { "fmt ", blocFmt (1, 1, 0, 16) }, { "data", donnees } }) },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        Son s;
        std::string erreur;
        EXPECT_FALSE (decoderWav (c.octets.data(), c.octets.size(), s, &erreur));
        EXPECT_FALSE (erreur.empty());
        // A refusal must leave a one-line message and no samples in the output.
        EXPECT_EQ (erreur.find ('\n'), std::string::npos);
        EXPECT_EQ (s.longueur(), 0u);
    }

    Son s;
    std::string erreur;
    EXPECT_FALSE (lireWav (testing::TempDir() + "voix_absent_nulle_part.wav", s, &erreur));
    EXPECT_NE (erreur.find ("voix_absent_nulle_part.wav"), std::string::npos);
}

TEST (Wav, LitLesEnregistrementsReels)
{
    EXIGER_ENREGISTREMENTS (dossier);

    struct Cas
    {
        const char* fichier;
        double duree;
    };
    const Cas cas[] = { { "soprano-E4.wav", 1.2 }, { "singing-female.wav", 6.2 }, { "vignesh.wav", 3.1 }, { "speech-female.wav", 4.0 }, { "speech-male.wav", 5.6 } };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.fichier);
        Son s;
        std::string erreur;
        ASSERT_TRUE (lireWav (dossier + "/" + c.fichier, s, &erreur)) << erreur;
        EXPECT_EQ (s.fs, 44100);
        ASSERT_EQ (s.canaux.size(), 1u);
        // The margin of 0.06 s is 2646 samples at 44100 Hz, as the listed durations are rounded.
        EXPECT_NEAR (double (s.longueur()) / s.fs, c.duree, 0.06);
        float crete = 0;
        for (float x : s.canaux[0])
            crete = std::max (crete, std::fabs (x));
        EXPECT_GT (crete, 0.05f);
        EXPECT_LE (crete, 1.0f);
    }

    // Decoded right, the soprano note is a periodic sound whose median pitch is near E4
    // (330 Hz; she sits some 14 cents flat), around which it swings with its vibrato.
    Son s;
    ASSERT_TRUE (lireWav (dossier + "/soprano-E4.wav", s));
    std::vector<double> frequences;
    for (double t = 0.1; t < 1.0; t += 0.05)
    {
        // The period is in samples: about 134 at 44100 Hz for a note near 330 Hz. It must be
        // positive before the division that follows.
        const double periode = periodeGrossiere (s.canaux[0], size_t (t * s.fs), 2048, s.fs);
        ASSERT_GT (periode, 0) << "t " << t;
        frequences.push_back (s.fs / periode);
    }
    // Puts the median in its place without a full sort. A median keeps a few badly measured
    // windows from moving the result.
    std::nth_element (frequences.begin(), frequences.begin() + long (frequences.size() / 2), frequences.end());
    EXPECT_NEAR (cents (frequences[frequences.size() / 2], 329.63), 0.0, 25.0);
}
