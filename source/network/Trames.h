#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace belvoro::reseau
{
// Frame header: the magic, then the payload length, both 32-bit little-endian.
inline constexpr uint32_t magie = 0x42454C56u;
inline constexpr int tailleEntete = 8;
// No message of the link comes near this; a larger announced length means a broken or hostile
// peer, and reading that connection ends rather than reserving the memory.
inline constexpr uint32_t longueurMax = 1u << 20;

// Magic, length and payload as they go on the wire.
juce::MemoryBlock trame (const void* charge, size_t taille);

// Cuts an incoming byte stream into payloads. Bytes come in pieces of any size; a payload is
// handed over only once all of it has arrived, so a frame cut short by a lost connection is
// never delivered. Its buffer grows with the bytes that really arrived, never with the length
// a header announces.
class LecteurTrames
{
public:
    // Handed each complete payload (empty frames are skipped).
    std::function<void (juce::MemoryBlock&&)> livrer;

    // Takes the next bytes of the stream; returns false once reading must end (a wrong magic or
    // a length above `longueurMax`), after which nothing more is delivered.
    bool pousser (const void* octets, size_t nombre);

    bool termine() const noexcept { return fini; }

private:
    uint8_t entete[tailleEntete] {};
    int dansEntete = 0;
    juce::MemoryBlock charge;
    size_t attendus = 0, recus = 0;
    bool fini = false;
};
} // namespace belvoro::reseau
