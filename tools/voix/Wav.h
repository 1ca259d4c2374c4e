#pragma once

// Minimal WAV reading and writing, without any framework, for tests, benchmarks and tools.
// Reads PCM 16/24/32-bit integer and 32-bit float (plain or extensible header), mono or stereo.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voix
{

struct Son
{
    double fs = 0.0;
    std::vector<std::vector<float>> canaux; // one vector per channel, same length

    size_t longueur() const { return canaux.empty() ? 0 : canaux.front().size(); }
};

enum class FormatWav
{
    pcm16,
    pcm24,
    flottant32
};

// Integer samples are scaled by 1/2^(bits-1). On failure 'erreur' (if given) gets a one-line reason.
bool decoderWav (const uint8_t* octets, size_t taille, Son& son, std::string* erreur = nullptr);
bool lireWav (const std::string& chemin, Son& son, std::string* erreur = nullptr);

// Integer formats clip to [-1, 1) and round to nearest. Channels must share one length.
bool encoderWav (const Son& son, FormatWav format, std::vector<uint8_t>& octets, std::string* erreur = nullptr);

// The folder of the voice recordings some tests and benchmarks use (they live outside the
// repository): $LIRAO_DONNEES when it holds them, else ../shared/data/voice beside the source
// tree; empty when neither does.
std::string dossierEnregistrements();
bool ecrireWav (const std::string& chemin, const Son& son, FormatWav format, std::string* erreur = nullptr);
bool ecrireWav (const std::string& chemin, const std::vector<float>& mono, double fs, FormatWav format,
                std::string* erreur = nullptr);

} // namespace voix
