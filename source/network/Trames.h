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

// What a payload may hold before it reaches JUCE's JSON parser, which recurses once per nested
// array or object (a few KB of "[" overflow a host thread's stack) and builds objects in time
// quadratic in their keys.
struct LimitesJson
{
    size_t octets;
    int profondeur; // arrays and objects inside one another
    int elements; // roughly the values: containers plus separators
};
// The leader only ever sends a member short messages.
inline constexpr LimitesJson limitesMembre { 64 * 1024, 32, 4096 };
// Members send the leader their whole parameter list (a few hundred values): the wire's size
// cap, and far more values than any list holds.
inline constexpr LimitesJson limitesChef { longueurMax, 32, 1 << 16 };

// Whether a payload is valid UTF-8 within the limits. Strings (either quote) and their escapes
// are skipped, so brackets inside them do not count.
bool chargeAcceptable (const void* octets, size_t taille, const LimitesJson& limites);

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
    // A header announcing more than this ends reading.
    uint32_t plafond = longueurMax;

    // Takes the next bytes of the stream; returns false once reading must end (a wrong magic or
    // a length above `plafond`), after which nothing more is delivered.
    bool pousser (const void* octets, size_t nombre);

private:
    uint8_t entete[tailleEntete] {};
    int dansEntete = 0;
    juce::MemoryBlock charge;
    size_t attendus = 0, recus = 0;
    bool fini = false;
};
} // namespace belvoro::reseau
