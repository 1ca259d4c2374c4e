// The MIDI file reader behind `lirao-render --midi`: running status, several tracks, the
// tempo map, and the files it must refuse with one error and no crash.
#include "MidiEssai.h"
#include "midi/FichierMidi.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace
{
using namespace midiessai;

// One event a file must yield: its time in seconds and its complete bytes. The status is spelled
// out even where the file leaves it to running status, so the file's bytes 60, 0 are expected as
// 0x90, 60, 0.
struct Attendu
{
    double secondes;
    Octets octets;
};

// The check is non-fatal because this helper returns a value: after a failed read the test goes on
// with whatever s holds, and the caller's assertion on the event count stops it.
midi::Sequence lire (const Octets& f)
{
    midi::Sequence s;
    std::string erreur;
    EXPECT_TRUE (midi::lireFichier (f.data(), f.size(), s, erreur)) << erreur;
    return s;
}
} // namespace

// Times follow from ticks / division * tempo. At 480 ticks and the default 500000 us per quarter,
// 480 ticks give 0.5 s and 240 more give 0.75 s. In the second case 960 ticks at 1000000 us make
// 2.0 s, then 480 at 250000 us add 0.25 s.
TEST (FichierMidi, TableDesFichiers)
{
    struct Cas
    {
        const char* nom;
        Octets fichier;
        std::vector<Attendu> attendus;
    };
    // In the format 1 case the tempo changes at tick 192 (2 quarters of 0.6 s = 1.2 s), so tick
    // 288 falls at 1.2 + 0.3 = 1.5 s for both other tracks, and the tie keeps track order. In the
    // SMPTE division 0xE728, 0xE7 is -25 as a signed byte and 0x28 is 40: 1000 ticks a second,
    // whatever the tempo.
    const Cas cas[] = {
        { "format 0, running status, default tempo",
          entete (0, 1, 480) + piste (Octets { 0x00, 0x90, 60, 100 } + variable (480) + Octets { 60, 0 } + variable (240) + Octets { 64, 90 } + variable (240) + Octets { 0x80, 64, 0 }),
          { { 0.0, { 0x90, 60, 100 } }, { 0.5, { 0x90, 60, 0 } }, { 0.75, { 0x90, 64, 90 } }, { 1.0, { 0x80, 64, 0 } } } },
        { "tempo change mid-track",
          entete (0, 1, 480) + piste (tempo (0, 1000000) + variable (960) + Octets { 0x91, 62, 90 } + tempo (0, 250000) + variable (480) + Octets { 0x81, 62, 0 }),
          { { 2.0, { 0x91, 62, 90 } }, { 2.25, { 0x81, 62, 0 } } } },
        { "format 1: tempo in the first track, notes in two others",
          entete (1, 3, 96) + piste (tempo (0, 600000) + tempo (192, 300000))
              + piste (Octets { 0x00, 0x90, 60, 90 } + variable (288) + Octets { 0x80, 60, 0 })
              + piste (variable (96) + Octets { 0x95, 67, 80 } + variable (192) + Octets { 67, 0 }),
          { { 0.0, { 0x90, 60, 90 } }, { 0.6, { 0x95, 67, 80 } }, { 1.5, { 0x80, 60, 0 } }, { 1.5, { 0x95, 67, 0 } } } },
        { "SMPTE time, 25 frames of 40 ticks",
          entete (0, 1, 0xE728) + piste (variable (1500) + Octets { 0x90, 70, 1 }),
          { { 1.5, { 0x90, 70, 1 } } } },
        { "other chunks, text, system exclusive and program changes",
          entete (0, 1, 480) + Octets { 'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2 }
              + piste (Octets { 0x00, 0xFF, 0x03, 0x04, 'V', 'o', 'i', 'x', 0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7, 0x00, 0xC3, 0x05,
                                0x00, 0x93, 65, 70 }),
          { { 0.0, { 0xC3, 5 } }, { 0.0, { 0x93, 65, 70 } } } },
        { "bytes after the end of track",
          entete (0, 1, 480) + piste (Octets { 0x00, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 61, 100 }, false),
          { { 0.0, { 0x90, 60, 100 } } } },
    };
    for (const auto& c : cas)
    {
        SCOPED_TRACE (c.nom);
        const auto s = lire (c.fichier);
        // Fatal, since the loop below indexes both lists by the same i.
        ASSERT_EQ (s.evenements.size(), c.attendus.size());
        for (size_t i = 0; i < c.attendus.size(); ++i)
        {
            const auto& e = s.evenements[i];
            EXPECT_NEAR (e.secondes, c.attendus[i].secondes, 1e-9) << i;
            // Building the bytes from taille checks the length too: a program change has two
            // bytes, a note three.
            EXPECT_EQ (Octets (e.octets, e.octets + e.taille), c.attendus[i].octets) << i;
        }
    }
    // Taken by position: the format 1 case has to stay third in the table.
    const auto f1 = lire (cas[2].fichier);
    EXPECT_EQ (f1.format, 1);
    EXPECT_EQ (f1.pistes, 3);
    // The tempo at tick 0 counts as a change as well as the one at tick 192.
    EXPECT_EQ (f1.changementsDeTempo, 2);
}

TEST (FichierMidi, FichiersRefuses)
{
    const Octets note = Octets { 0x00, 0x90, 60, 100 };
    // The valid file from which the cut and relabelled ones are made, so that each has a single
    // fault.
    const Octets bon = entete (0, 1, 480) + piste (note);
    struct Cas
    {
        const char* nom;
        Octets fichier;
        const char* message;
    };
    // The huge lengths are near 2^32, where adding an offset in 32 bits could wrap and pass a
    // bounds check. 0xE028 has -32 as its frame rate, which is none of the SMPTE rates 24, 25, 29
    // and 30.
    const Cas cas[] = {
        { "empty", {}, "too short" },
        { "header cut", Octets (bon.begin(), bon.begin() + 10), "too short" },
        { "not MThd", Octets { 'R', 'I', 'F', 'F' } + Octets (bon.begin() + 4, bon.end()), "no MThd" },
        { "header of 4 bytes", Octets { 'M', 'T', 'h', 'd' } + grand (4, 4) + grand (0, 2) + grand (1, 2) + piste (note), "shorter than 6" },
        { "header length past the end", Octets { 'M', 'T', 'h', 'd' } + grand (0xFFFFFFF0u, 4) + grand (0, 6), "cut short" },
        { "format 2", entete (2, 1, 480) + piste (note), "format 2" },
        { "no track", entete (1, 0, 480), "without tracks" },
        { "tracks announced, not there", entete (1, 3, 480) + piste (note), "announces 3 tracks and holds 1" },
        { "65535 tracks announced", entete (1, 65535, 480) + piste (note) + piste (note), "announces 65535 tracks and holds 2" },
        { "track length past the end", entete (0, 1, 480) + Octets { 'M', 'T', 'r', 'k' } + grand (0xFFFFFFFFu, 4) + note, "cut short" },
        { "truncated file", Octets (bon.begin(), bon.end() - 3), "cut short" },
        { "event cut at the track's end", entete (0, 1, 480) + piste (Octets { 0x00, 0x90, 60 }, false), "track 1 is cut short" },
        { "delta time cut", entete (0, 1, 480) + piste (Octets { 0x00, 0x90, 60, 1, 0x81 }, false), "track 1 is cut short" },
        { "data without status", entete (0, 1, 480) + piste (Octets { 0x00, 60, 100 }), "without a status" },
        { "five-byte number", entete (0, 1, 480) + piste (Octets { 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1 }), "longer than four bytes" },
        { "meta longer than its track", entete (0, 1, 480) + piste (Octets { 0x00, 0xFF, 0x01, 0x7F, 'a' }, false), "cut short" },
        { "status inside a message", entete (0, 1, 480) + piste (Octets { 0x00, 0x90, 60, 0x80, 0x00 }), "status byte inside" },
        { "system message in a track", entete (0, 1, 480) + piste (Octets { 0x00, 0xF8 }), "unexpected status" },
        { "tempo 0", entete (0, 1, 480) + piste (tempo (0, 0) + note), "tempo of 0" },
        { "zero ticks per quarter", entete (0, 1, 0) + piste (note), "division of 0" },
        { "unknown frame rate", entete (0, 1, 0xE028) + piste (note), "SMPTE" },
    };
    for (const auto& c : cas)
    {
        midi::Sequence s;
        // A value no case announces, so the 0 expected below proves that a refusal resets the
        // caller's sequence.
        s.pistes = 99;
        std::string erreur;
        EXPECT_FALSE (midi::lireFichier (c.fichier.data(), c.fichier.size(), s, erreur)) << c.nom;
        EXPECT_NE (erreur.find (c.message), std::string::npos) << c.nom << ": " << erreur;
        EXPECT_EQ (erreur.find ('\n'), std::string::npos) << c.nom;
        EXPECT_TRUE (s.evenements.empty()) << c.nom;
        EXPECT_EQ (s.pistes, 0) << c.nom;
    }
    std::string erreur;
    midi::Sequence s;
    // A null pointer with a non-zero size has to be refused before a byte is read.
    EXPECT_FALSE (midi::lireFichier (nullptr, 100, s, erreur));
}

// Every prefix and a few thousand corruptions of a valid file: an answer each time, never a
// crash (the sanitizer builds run this too).
TEST (FichierMidi, CoupuresEtCorruptions)
{
    const Octets f = entete (1, 2, 480) + piste (tempo (0, 400000) + tempo (100, 700000))
                     + piste (Octets { 0x00, 0x90, 60, 100 } + variable (300) + Octets { 62, 100, 0x10, 0xB0, 123, 0 }
                              + Octets { 0x05, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0xE0, 0x00, 0x40 });
    // Shows that the uncut file is accepted; otherwise the refusals below would prove nothing.
    ASSERT_FALSE (lire (f).evenements.empty());
    // Each proper prefix, the empty one included, lacks at least the end of the second track, so
    // none may pass.
    for (size_t n = 0; n < f.size(); ++n)
    {
        midi::Sequence s;
        std::string erreur;
        EXPECT_FALSE (midi::lireFichier (f.data(), n, s, erreur)) << n;
    }
    // A fixed seed: the trial number in a failure message is enough to reproduce it.
    uint32_t graine = 5;
    for (int essai = 0; essai < 5000; ++essai)
    {
        Octets g = f;
        for (int k = 0; k < 3; ++k)
        {
            // A linear congruential step, wrapping modulo 2^32. Its lowest bits repeat quickly, so
            // the position comes from bit 8 up and the new byte from the top eight. The same
            // position may be drawn twice, so a trial changes at most three bytes.
            graine = graine * 1664525u + 1013904223u;
            g[(graine >> 8) % g.size()] = (uint8_t) (graine >> 24);
        }
        midi::Sequence s;
        std::string erreur;
        // A corrupted file may still be well formed. Then its events have to be sane: no negative
        // time, two or three bytes, a status byte first. Otherwise there has to be an error text.
        if (midi::lireFichier (g.data(), g.size(), s, erreur))
            for (const auto& e : s.evenements)
                ASSERT_TRUE (e.secondes >= 0.0 && (e.taille == 2 || e.taille == 3) && e.octets[0] >= 0x80) << essai;
        else
            ASSERT_FALSE (erreur.empty()) << essai;
    }
}
