#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Standard MIDI files (format 0 and 1) read from their bytes: the channel messages of every
// track, merged in time order, with their times in seconds through the tempo map. Plain C++;
// any byte sequence gives either a sequence or one error, within time and memory bounded by
// its size.
namespace midi
{
struct Evenement
{
    double secondes = 0.0;
    uint8_t octets[3] {};
    uint8_t taille = 0; // 2 or 3
    int piste = 0;
};

struct Sequence
{
    int format = 0;
    int pistes = 0;
    int changementsDeTempo = 0;
    std::vector<Evenement> evenements; // channel messages, by time, then track, then file order
};

// At most this many channel messages in one file.
inline constexpr size_t evenementsMax = size_t (1) << 22;

// Reads a whole file held in memory. On failure returns false and says why in `erreur`
// (one line, no file name).
bool lireFichier (const uint8_t* octets, size_t taille, Sequence& sortie, std::string& erreur);
} // namespace midi
