/*
 * Converts between WAV bytes and a Son, which holds one float vector per channel plus a sample
 * rate. Reading goes from file to bytes to decoderWav, which walks the chunks, checks the format
 * fields and only then fills the Son. Writing goes the other way: encoderWav checks the Son,
 * computes the sizes up front and builds the whole file in memory before ecrireWav touches the
 * disk. Failures return false, with the reason passed through echec when the caller supplied a
 * string.
 */
#include "voix/Wav.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace voix
{
namespace
{

// Returns false so that a caller can record the reason and leave in a single return statement; a
// null erreur just discards the text.
bool echec (std::string* erreur, const std::string& texte)
{
    if (erreur)
        *erreur = texte;
    return false;
}

// Assembles the value byte by byte, low byte first, so the result doesn't depend on the host's
// byte order or on alignment. Bytes 44 AC give 0xAC44, or 44100.
uint32_t lire16 (const uint8_t* p) { return uint32_t (p[0]) | uint32_t (p[1]) << 8; }
uint32_t lire32 (const uint8_t* p) { return lire16 (p) | lire16 (p + 2) << 16; }

void ecrire16 (std::vector<uint8_t>& o, uint32_t v)
{
    o.push_back (uint8_t (v));
    o.push_back (uint8_t (v >> 8));
}
void ecrire32 (std::vector<uint8_t>& o, uint32_t v)
{
    ecrire16 (o, v & 0xFFFF);
    ecrire16 (o, v >> 16);
}
// Copies exactly four characters and no terminator, so t must hold at least four.
void ecrireTexte (std::vector<uint8_t>& o, const char* t) { o.insert (o.end(), t, t + 4); }

// Scales, rounds, then clamps to [-echelle, echelle - 1]. With echelle 32768, 0.5 gives 16384,
// while 1.0 gives 32768 and is clamped to 32767, the largest 16-bit value. NaN and infinities
// become 0 first, since converting them to an integer would be undefined.
int32_t quantifier (float x, double echelle)
{
    const double v = std::nearbyint (double (std::isfinite (x) ? x : 0.0f) * echelle);
    return int32_t (std::fmin (echelle - 1.0, std::fmax (-echelle, v)));
}

} // namespace

bool decoderWav (const uint8_t* d, size_t taille, Son& son, std::string* erreur)
{
    // Cleared first and filled only after the last check, so a failed decode leaves an empty Son
    // rather than stale samples.
    son = Son();
    // The size test must come first: it keeps memcmp from reading past a short or empty buffer.
    if (taille < 12 || std::memcmp (d, "RIFF", 4) != 0 || std::memcmp (d + 8, "WAVE", 4) != 0)
        return echec (erreur, "pas un fichier WAV (en-tête RIFF/WAVE absent)");

    bool fmtVu = false;
    uint32_t format = 0, canaux = 0, frequence = 0, bits = 0, bloc = 0;
    const uint8_t* donnees = nullptr;
    size_t tailleDonnees = 0;

    size_t pos = 12;
    // Requiring a full 8-byte chunk header here also keeps the subtraction taille - pos - 8 below
    // from wrapping. The walk ends at the first data chunk, so whatever follows it is ignored.
    while (pos + 8 <= taille && donnees == nullptr)
    {
        const uint8_t* bloc8 = d + pos;
        const size_t t = lire32 (bloc8 + 4);
        const bool estFmt = std::memcmp (bloc8, "fmt ", 4) == 0, estData = std::memcmp (bloc8, "data", 4) == 0;
        if (t > taille - pos - 8)
        {
            // An overlong chunk is reported as truncation if it is fmt or data, or if no fmt was
            // seen yet. Otherwise the walk just stops, and the missing data chunk is reported
            // after the loop.
            if (estFmt || estData || ! fmtVu)
                return echec (erreur, "fichier WAV tronqué : le bloc '" + std::string (reinterpret_cast<const char*> (bloc8), 4) + "' annonce " + std::to_string (t) + " octets, il en reste " + std::to_string (taille - pos - 8));
            break;
        }
        if (estFmt)
        {
            // The fields read below extend to byte 15 of the chunk body.
            if (t < 16)
                return echec (erreur, "fichier WAV invalide : bloc 'fmt ' trop court");
            const uint8_t* f = bloc8 + 8;
            format = lire16 (f);
            canaux = lire16 (f + 2);
            frequence = lire32 (f + 4);
            bloc = lire16 (f + 12);
            bits = lire16 (f + 14);
            if (format == 0xFFFE && t >= 40)
                format = lire16 (f + 24); // extensible: sub-format GUID starts with the tag
            fmtVu = true;
        }
        else if (estData)
        {
            if (! fmtVu)
                return echec (erreur, "fichier WAV invalide : bloc 'data' avant le bloc 'fmt '");
            donnees = bloc8 + 8;
            tailleDonnees = t;
        }
        // Chunks are padded to an even length, and the pad byte isn't counted in t: a 5-byte body
        // advances pos by 8 + 5 + 1 = 14.
        pos += 8 + t + (t & 1);
    }
    if (! fmtVu)
        return echec (erreur, "fichier WAV invalide ou tronqué : bloc 'fmt ' absent");
    if (donnees == nullptr)
        return echec (erreur, "fichier WAV invalide ou tronqué : bloc 'data' absent");

    const bool entier = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool flottant = format == 3 && bits == 32;
    if (! entier && ! flottant)
        return echec (erreur, "format WAV non pris en charge (code " + std::to_string (format) + ", " + std::to_string (bits) + " bits)");
    if (canaux < 1 || canaux > 2)
        return echec (erreur, "nombre de canaux non pris en charge : " + std::to_string (canaux));
    if (frequence == 0)
        return echec (erreur, "fichier WAV invalide : fréquence d'échantillonnage nulle");
    const uint32_t octetsEch = bits / 8;
    // Together with the checks above, this makes bloc nonzero for the division below and keeps
    // each sample read inside its frame. Stereo 24-bit needs 2 * 3 = 6.
    if (bloc != canaux * octetsEch)
        return echec (erreur, "fichier WAV invalide : alignement de bloc incohérent");

    const size_t trames = tailleDonnees / bloc; // a trailing partial frame is dropped
    son.fs = frequence;
    son.canaux.assign (canaux, std::vector<float> (trames));
    for (size_t i = 0; i < trames; ++i)
        for (uint32_t c = 0; c < canaux; ++c)
        {
            const uint8_t* p = donnees + i * bloc + c * octetsEch;
            float v;
            // The 24-bit case puts its three bytes at the top of a 32-bit word, then shifts right
            // by 8 to extend the sign: FF FF FF becomes 0xFFFFFF00, which is -256, then -1.
            if (flottant)
            {
                const uint32_t u = lire32 (p);
                std::memcpy (&v, &u, 4);
            }
            else if (bits == 16)
                v = float (int16_t (uint16_t (lire16 (p)))) / 32768.0f;
            else if (bits == 24)
                v = float (int32_t ((uint32_t (p[0]) << 8) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 24)) >> 8) / 8388608.0f;
            else
                v = float (double (int32_t (lire32 (p))) / 2147483648.0);
            son.canaux[c][i] = v;
        }
    return true;
}

bool lireWav (const std::string& chemin, Son& son, std::string* erreur)
{
    son = Son();
    std::ifstream f (chemin, std::ios::binary);
    if (! f)
        return echec (erreur, "impossible d'ouvrir « " + chemin + " »");
    const std::vector<uint8_t> octets ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    if (f.bad())
        return echec (erreur, "erreur de lecture de « " + chemin + " »");
    // decoderWav knows nothing of the file, so its reason is prefixed with the path here.
    if (! decoderWav (octets.data(), octets.size(), son, erreur))
    {
        if (erreur)
            *erreur = chemin + " : " + *erreur;
        return false;
    }
    return true;
}

bool encoderWav (const Son& son, FormatWav format, std::vector<uint8_t>& o, std::string* erreur)
{
    o.clear();
    const size_t canaux = son.canaux.size();
    if (canaux < 1 || canaux > 65535)
        return echec (erreur, "aucun canal à écrire");
    for (const auto& c : son.canaux)
        if (c.size() != son.longueur())
            return echec (erreur, "canaux de longueurs différentes");
    // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
    if (! (son.fs >= 1.0 && son.fs <= 4294967295.0))
        return echec (erreur, "fréquence d'échantillonnage invalide");

    const uint32_t bits = format == FormatWav::pcm16 ? 16 : format == FormatWav::pcm24 ? 24
                                                                                       : 32;
    const bool flottant = format == FormatWav::flottant32;
    const uint32_t bloc = uint32_t (canaux) * bits / 8;
    // Computed in 64 bits so that an oversized sound is caught by the limit below instead of
    // wrapping.
    const uint64_t tailleDonnees = uint64_t (son.longueur()) * bloc;
    const uint32_t tailleFmt = flottant ? 18 : 16;
    // Counts everything after the first 8 bytes of the file, pad byte included. One mono 24-bit
    // frame gives 4 + 24 + 8 + 3 + 1 = 40, for a 48-byte file. Any change to what is written below
    // must be matched here.
    const uint64_t tailleRiff = 4 + (8 + tailleFmt) + (flottant ? 12 : 0) + 8 + tailleDonnees + (tailleDonnees & 1);
    if (tailleRiff > 0xFFFFFFFFull)
        return echec (erreur, "son trop long pour un fichier WAV");
    const uint32_t fs = uint32_t (std::lround (son.fs));

    o.reserve (size_t (tailleRiff + 8));
    ecrireTexte (o, "RIFF");
    ecrire32 (o, uint32_t (tailleRiff));
    ecrireTexte (o, "WAVE");
    ecrireTexte (o, "fmt ");
    ecrire32 (o, tailleFmt);
    ecrire16 (o, flottant ? 3 : 1);
    ecrire16 (o, uint32_t (canaux));
    ecrire32 (o, fs);
    ecrire32 (o, fs * bloc);
    ecrire16 (o, bloc);
    ecrire16 (o, bits);
    if (flottant)
    {
        ecrire16 (o, 0); // no extension
        ecrireTexte (o, "fact");
        ecrire32 (o, 4);
        ecrire32 (o, uint32_t (son.longueur()));
    }
    ecrireTexte (o, "data");
    ecrire32 (o, uint32_t (tailleDonnees));
    for (size_t i = 0; i < son.longueur(); ++i)
        for (const auto& c : son.canaux)
        {
            const float x = c[i];
            if (flottant)
            {
                // Float samples are stored bit for bit, without the clipping or the NaN
                // replacement of the integer formats.
                uint32_t u;
                std::memcpy (&u, &x, 4);
                ecrire32 (o, u);
            }
            else if (bits == 16)
                ecrire16 (o, uint32_t (quantifier (x, 32768.0)) & 0xFFFF);
            else
            {
                // The unsigned conversion keeps the two's complement bits, so -1.0 becomes
                // 0xFF800000 and is written as 00 00 80.
                const uint32_t v = uint32_t (quantifier (x, 8388608.0));
                o.push_back (uint8_t (v));
                o.push_back (uint8_t (v >> 8));
                o.push_back (uint8_t (v >> 16));
            }
        }
    if (tailleDonnees & 1)
        o.push_back (0);
    return true;
}

bool ecrireWav (const std::string& chemin, const Son& son, FormatWav format, std::string* erreur)
{
    std::vector<uint8_t> octets;
    // Encoding comes before opening because opening truncates: a Son that can't be encoded leaves
    // an existing file untouched.
    if (! encoderWav (son, format, octets, erreur))
        return false;
    std::ofstream f (chemin, std::ios::binary | std::ios::trunc);
    if (! f)
        return echec (erreur, "impossible de créer « " + chemin + " »");
    f.write (reinterpret_cast<const char*> (octets.data()), std::streamsize (octets.size()));
    // Closing flushes the buffered bytes, so the test below also catches errors that appear only
    // then.
    f.close();
    if (! f)
        return echec (erreur, "erreur d'écriture de « " + chemin + " »");
    return true;
}

bool ecrireWav (const std::string& chemin, const std::vector<float>& mono, double fs, FormatWav format,
                std::string* erreur)
{
    Son son;
    son.fs = fs;
    son.canaux.push_back (mono);
    return ecrireWav (chemin, son, format, erreur);
}

std::string dossierEnregistrements()
{
    std::vector<std::string> candidats;
    if (const char* e = std::getenv ("LIRAO_DONNEES"))
        candidats.push_back (e);
    candidats.push_back (LIRAO_DONNEES_SOURCE);
    // A folder qualifies only if this one recording opens in it, so a variable pointing elsewhere
    // falls through to the built-in path.
    for (const auto& d : candidats)
        if (std::ifstream (d + "/soprano-E4.wav").good())
            return d;
    return "";
}
} // namespace voix
