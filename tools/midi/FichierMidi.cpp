/*
 * Parses a Standard MIDI File from memory into one time-ordered list of channel messages.
 * lireFichier checks the header, then gives each track chunk its own bounded reader; lirePiste
 * adds that track's messages and tempo changes, stamped in ticks, to two lists shared by all
 * tracks. Only once every track is read are both lists sorted and ticks turned into seconds,
 * because a tempo change in one track affects the others. Errors travel as a thrown Echec, which
 * lireFichier turns into a false return and a message.
 */
#include "midi/FichierMidi.h"

#include <algorithm>

namespace midi
{
namespace
{
struct Echec
{
    std::string message;
};

// Bytes of one chunk, read forward; every read past the end is an error.
struct Lecteur
{
    // Borrowed, not owned: the caller's buffer must outlive the reader.
    const uint8_t* octets;
    size_t taille, position = 0;
    std::string quoi; // what is cut short, for the message

    bool fini() const { return position >= taille; }

    uint8_t octet()
    {
        if (position >= taille)
            throw Echec { quoi + " is cut short" };
        return octets[position++];
    }

    // Big-endian, as MIDI files store numbers: the bytes 01 E0 give 480. `n` must be at most 4, or
    // the first bytes are shifted out.
    uint32_t grand (int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | octet();
        return v;
    }

    // A variable-length quantity: at most four bytes, seven bits each.
    uint32_t variable()
    {
        // The high bit says another byte follows: 81 48 gives 1 * 128 + 72 = 200.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const uint8_t b = octet();
            v = (v << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0)
                return v;
        }
        throw Echec { "a variable-length number longer than four bytes in " + quoi };
    }

    void sauter (uint32_t n)
    {
        // Compares with what is left instead of computing position + n, which could wrap with a
        // 32-bit size_t. The subtraction is sound because position never passes `taille`.
        if (n > taille - position)
            throw Echec { quoi + " is cut short" };
        position += n;
    }
};

struct Brut
{
    // Absolute ticks from the start of the track; `e.secondes` stays 0 until the tempo map is
    // complete.
    uint64_t tic = 0;
    Evenement e;
};

struct Tempo
{
    uint64_t tic = 0;
    uint32_t microsecondes = 500000;
};

void lirePiste (Lecteur& l, int piste, std::vector<Brut>& evenements, std::vector<Tempo>& tempos)
{
    uint64_t tic = 0;
    uint8_t statut = 0; // running status; kept across meta and system exclusive events
    while (! l.fini())
    {
        // Times in the file are deltas. They are added before the event is identified, so skipped
        // meta and system exclusive events still move the clock.
        tic += l.variable();
        uint8_t premier = l.octet();
        if (premier == 0xFF)
        {
            const uint8_t type = l.octet();
            const uint32_t longueur = l.variable();
            if (type == 0x2F)
                return; // end of track: whatever follows is not part of it
            // A tempo event of another length falls through to the skip, like any other meta
            // event.
            if (type == 0x51 && longueur == 3)
            {
                Tempo t { tic, l.grand (3) };
                if (t.microsecondes == 0)
                    throw Echec { "a tempo of 0 in track " + std::to_string (piste + 1) };
                tempos.push_back (t);
            }
            else
                l.sauter (longueur);
            continue;
        }
        if (premier == 0xF0 || premier == 0xF7)
        {
            l.sauter (l.variable());
            continue;
        }
        if (premier >= 0xF1)
            throw Echec { "unexpected status byte in track " + std::to_string (piste + 1) };

        Evenement e;
        e.piste = piste;
        // Running status: after 90 3C 64, the bytes 00 40 64 are a delta of 0 and a second 0x90
        // message. The 40 read as `premier` is handed back so that the loop below reads it as
        // data.
        if (premier >= 0x80)
            statut = premier;
        else if (statut == 0)
            throw Echec { "a data byte without a status in track " + std::to_string (piste + 1) };
        else
            --l.position; // running status: this byte is the first data byte

        const int type = statut & 0xF0;
        e.octets[0] = statut;
        e.taille = (uint8_t) (type == 0xC0 || type == 0xD0 ? 2 : 3);
        for (int i = 1; i < e.taille; ++i)
        {
            e.octets[i] = l.octet();
            if (e.octets[i] >= 0x80)
                throw Echec { "a status byte inside a message in track " + std::to_string (piste + 1) };
        }
        // The list is shared, so the cap covers the whole file and not each track.
        if (evenements.size() >= evenementsMax)
            throw Echec { "more than " + std::to_string (evenementsMax) + " events" };
        evenements.push_back ({ tic, e });
    }
}
} // namespace

// `sortie` is emptied on entry and again on failure, so a caller never sees a partial sequence.
// `erreur` is written only on failure.
bool lireFichier (const uint8_t* octets, size_t taille, Sequence& sortie, std::string& erreur)
{
    sortie = {};
    try
    {
        // 14 bytes are the 8-byte chunk header plus the 6 bytes of fields read below.
        if (octets == nullptr || taille < 14)
            throw Echec { "not a MIDI file (too short for its header)" };
        Lecteur fichier { octets, taille, 0, "the file" };
        if (fichier.grand (4) != 0x4D546864) // "MThd"
            throw Echec { "not a MIDI file (no MThd header)" };
        const uint32_t longueurEntete = fichier.grand (4);
        if (longueurEntete < 6)
            throw Echec { "a MIDI header shorter than 6 bytes" };
        const uint32_t format = fichier.grand (2), annoncees = fichier.grand (2), division = fichier.grand (2);
        // A longer header is allowed and its extra bytes are skipped; the test above keeps this
        // subtraction from wrapping.
        fichier.sauter (longueurEntete - 6);
        if (format > 1)
            throw Echec { "MIDI format " + std::to_string (format) + " is not supported (only 0 and 1)" };
        if (annoncees == 0)
            throw Echec { "a MIDI file without tracks" };

        // Seconds per tick: from the tempo with a tick count per quarter note, or fixed with
        // SMPTE frames (the top byte is minus the frame rate, 29 meaning 29.97).
        const bool smpte = (division & 0x8000) != 0;
        double secondesParTicSmpte = 0.0;
        if (smpte)
        {
            // For example 0xE728: 256 - 231 = 25 frames of 40 ticks, so a tick lasts 1 ms.
            const int images = 256 - (int) (division >> 8), tics = (int) (division & 0xFF);
            if ((images != 24 && images != 25 && images != 29 && images != 30) || tics == 0)
                throw Echec { "an unknown SMPTE time division" };
            secondesParTicSmpte = 1.0 / ((images == 29 ? 29.97 : images) * tics);
        }
        else if (division == 0)
            throw Echec { "a time division of 0 ticks per quarter note" };

        std::vector<Brut> bruts;
        std::vector<Tempo> tempos;
        int pistes = 0;
        // Only track chunks count towards the announced number, and bytes after the last announced
        // track are not read.
        while (pistes < (int) annoncees && ! fichier.fini())
        {
            const uint32_t type = fichier.grand (4), longueur = fichier.grand (4);
            const size_t debut = fichier.position;
            fichier.quoi = "chunk " + std::to_string (pistes + 1);
            // Skipping first proves that the whole chunk lies inside the buffer, which the track
            // reader built below relies on. It also puts `fichier` at the next chunk wherever the
            // track's own end event falls.
            fichier.sauter (longueur);
            fichier.quoi = "the file";
            if (type != 0x4D54726B) // "MTrk"; other chunks are skipped, as the format asks
                continue;
            Lecteur piste { octets + debut, longueur, 0, "track " + std::to_string (pistes + 1) };
            lirePiste (piste, pistes, bruts, tempos);
            ++pistes;
        }
        if (pistes < (int) annoncees)
            throw Echec { "the file announces " + std::to_string (annoncees) + " tracks and holds "
                          + std::to_string (pistes) };

        // Stability keeps equal ticks in track order, then file order; for tempos, the last one
        // read at a tick wins.
        std::stable_sort (bruts.begin(), bruts.end(), [] (const Brut& a, const Brut& b) { return a.tic < b.tic; });
        std::stable_sort (tempos.begin(), tempos.end(), [] (const Tempo& a, const Tempo& b) { return a.tic < b.tic; });

        // Ticks to seconds through the tempo map, which any track may carry.
        double secondes = 0.0;
        uint64_t ticTempo = 0;
        uint32_t tempo = 500000;
        size_t prochain = 0;
        // Must be called with ticks that never decrease: `prochain` only moves forward, and an
        // earlier tick would make `tic - ticTempo` wrap. The sort above ensures it. With 480 ticks
        // per quarter note and a change from 500000 to 250000 at tick 960, tick 1440 falls at 1.0
        // + 0.25 = 1.25 s.
        const auto aTic = [&] (uint64_t tic) {
            if (smpte)
                return (double) tic * secondesParTicSmpte;
            for (; prochain < tempos.size() && tempos[prochain].tic <= tic; ++prochain)
            {
                secondes += (double) (tempos[prochain].tic - ticTempo) * tempo * 1e-6 / division;
                ticTempo = tempos[prochain].tic;
                tempo = tempos[prochain].microsecondes;
            }
            return secondes + (double) (tic - ticTempo) * tempo * 1e-6 / division;
        };

        sortie.format = (int) format;
        sortie.pistes = pistes;
        sortie.changementsDeTempo = (int) tempos.size();
        sortie.evenements.reserve (bruts.size());
        for (auto& b : bruts)
        {
            b.e.secondes = aTic (b.tic);
            sortie.evenements.push_back (b.e);
        }
        return true;
    }
    catch (const Echec& e)
    {
        sortie = {};
        erreur = e.message;
        return false;
    }
}
} // namespace midi
