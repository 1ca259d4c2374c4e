/*
 * Feeds raw MIDI messages to NotesTenues and checks the set of pitch classes it reports as held.
 * That set is a 12-bit mask kept up to date as messages arrive, so the tests also rebuild it from
 * the counts per channel and note and require both to agree. A table covers known sequences, a
 * long run of note-ons covers saturation, and random bytes cover the rest.
 */
#include "engine/NotesTenues.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
using Message = std::vector<uint8_t>;

// Pitch classes recomputed from the per-note counts, to check the running bookkeeping.
uint16_t classesDesComptes (const NotesTenues& t)
{
    // A class stays set while any channel still holds any of its octaves, so every count has to be
    // visited.
    uint16_t m = 0;
    for (int canal = 0; canal < 16; ++canal)
        for (int note = 0; note < 128; ++note)
            if (t.compte (canal, note) > 0)
                m = (uint16_t) (m | (1u << (note % 12)));
    return m;
}
} // namespace

TEST (NotesTenues, TableDesMessages)
{
    const Message vide;
    // Bit n of classes is pitch class n, with C as 0: notes 60, 64 and 67 give bits 0, 4 and 7.
    struct Cas
    {
        const char* nom;
        std::vector<Message> messages;
        uint16_t classes;
    };
    // The low four bits of the status byte are the channel, so 0x9F plays on the last of sixteen
    // and an 0x80 release cannot end that note. A note-on with velocity 0 counts as a release, and
    // incomplete messages or data bytes above 127 change nothing.
    const Cas cas[] = {
        { "une note", { { 0x90, 60, 100 } }, 1 << 0 },
        { "une note relachee", { { 0x90, 60, 100 }, { 0x80, 60, 64 } }, 0 },
        { "accord", { { 0x90, 60, 90 }, { 0x90, 64, 90 }, { 0x90, 67, 90 } }, 1 << 0 | 1 << 4 | 1 << 7 },
        { "accord moins sa tierce", { { 0x90, 60, 90 }, { 0x90, 64, 90 }, { 0x90, 67, 90 }, { 0x80, 64, 0 } }, 1 << 0 | 1 << 7 },
        { "deux octaves d'une classe, une relachee", { { 0x90, 60, 90 }, { 0x90, 72, 90 }, { 0x80, 60, 0 } }, 1 << 0 },
        { "meme note deux fois, une relachee", { { 0x90, 62, 90 }, { 0x90, 62, 90 }, { 0x80, 62, 0 } }, 1 << 2 },
        { "meme note deux fois, deux relachees", { { 0x90, 62, 90 }, { 0x90, 62, 90 }, { 0x80, 62, 0 }, { 0x80, 62, 0 } }, 0 },
        { "relache d'une note jamais jouee", { { 0x80, 61, 0 }, { 0x90, 69, 90 }, { 0x80, 70, 0 } }, 1 << 9 },
        { "velocite nulle", { { 0x90, 64, 90 }, { 0x90, 64, 0 } }, 0 },
        { "autre canal", { { 0x9F, 65, 1 }, { 0x80, 65, 0 } }, 1 << 5 },
        { "CC 123 sur son canal seulement", { { 0x90, 60, 90 }, { 0x91, 62, 90 }, { 0x91, 62, 90 }, { 0xB1, 123, 0 } }, 1 << 0 },
        { "CC 120", { { 0x93, 60, 90 }, { 0xB3, 120, 0 } }, 0 },
        { "CC 121 garde les notes", { { 0x93, 60, 90 }, { 0xB3, 121, 0 } }, 1 << 0 },
        { "autre CC", { { 0x93, 60, 90 }, { 0xB3, 64, 127 }, { 0xB3, 7, 0 } }, 1 << 0 },
        { "reinitialisation du systeme", { { 0x90, 60, 90 }, { 0x9A, 71, 90 }, { 0xFF } }, 0 },
        { "messages tronques ou faux", { { 0x90, 60 }, { 0x90, 0xBC, 90 }, { 0x90, 60, 0x80 }, { 60, 90 }, vide, { 0xE0, 0, 64 }, { 0xC0, 5 }, { 0xF8 } }, 0 },
        { "relache tronquee", { { 0x90, 59, 90 }, { 0x80, 59 } }, 1 << 11 },
    };
    for (const auto& c : cas)
    {
        NotesTenues t;
        for (const auto& m : c.messages)
            t.recevoir (m.data(), m.size());
        EXPECT_EQ (t.classes(), c.classes) << c.nom;
        EXPECT_EQ (classesDesComptes (t), c.classes) << c.nom;
        EXPECT_EQ (t.vide(), c.classes == 0) << c.nom;
    }

    NotesTenues t;
    // A null pointer is ignored even when the length says three bytes.
    t.recevoir (nullptr, 3);
    EXPECT_TRUE (t.vide());
}

// A stuck stream of note-ons saturates the count instead of wrapping round to "not held".
TEST (NotesTenues, CompteSature)
{
    NotesTenues t;
    const Message on { 0x95, 40, 100 }, off { 0x85, 40, 0 };
    // The count stops at 255, so the extra 45 note-ons are forgotten: 254 releases leave one note
    // held, in class 40 % 12 = 4, and the next one empties the set.
    for (int i = 0; i < 300; ++i)
        t.recevoir (on.data(), on.size());
    EXPECT_EQ (t.compte (5, 40), 255);
    for (int i = 0; i < 254; ++i)
        t.recevoir (off.data(), off.size());
    EXPECT_EQ (t.classes(), 1 << 4);
    t.recevoir (off.data(), off.size());
    EXPECT_TRUE (t.vide());
    // A channel or note outside the tables reads as zero instead of reaching past them.
    EXPECT_EQ (t.compte (16, 40), 0);
    EXPECT_EQ (t.compte (5, 128), 0);
}

// Random bytes cut into random messages: the pitch classes always match the counts.
TEST (NotesTenues, OctetsAuHasard)
{
    std::mt19937 gen (11);
    NotesTenues t;
    std::vector<uint8_t> octets (4);
    for (int i = 0; i < 200000; ++i)
    {
        // Lengths run from 0 to 3, so cut messages come up often; bytes past n are left over from
        // earlier rounds and are not passed on.
        const size_t n = gen() % 4;
        // The first byte is always a status byte. Data bytes are valid in two rounds out of three
        // and span the full 0-255 in the third, which mixes real notes with malformed ones.
        for (size_t k = 0; k < n; ++k)
            octets[k] = (uint8_t) (k == 0 ? 0x80 + gen() % 0x80 : gen() % (i % 3 == 0 ? 256 : 128));
        t.recevoir (octets.data(), n);
        // Rebuilding the mask reads 2048 counts, so it is done every 997 messages and once more
        // after the loop.
        if (i % 997 == 0)
            ASSERT_EQ (t.classes(), classesDesComptes (t)) << i;
    }
    EXPECT_EQ (t.classes(), classesDesComptes (t));
    t.effacer();
    EXPECT_TRUE (t.vide());
    EXPECT_EQ (classesDesComptes (t), 0);
}
