// The frame reader: a byte stream from a leader, cut into pieces anyhow. Whatever the cut, the
// reader must deliver exactly the complete frames that a plain reading of the stream finds, in
// order, stop where that reading stops, and never hold more memory than the bytes that really
// arrived. Each payload then goes through the JSON reader.

#include "network/Messages.h"
#include "network/Trames.h"

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace belvoro::reseau;

namespace
{
[[noreturn]] void echec (const std::string& raison)
{
    std::fprintf (stderr, "\n*** %s\n", raison.c_str());
    std::fflush (stderr);
    std::abort();
}

struct Lecture
{
    std::vector<std::string> charges;
    bool continue_ = true;

    bool operator== (const Lecture& autre) const { return charges == autre.charges && continue_ == autre.continue_; }
};

// The stream read whole by the format's rules alone.
Lecture attendue (const uint8_t* o, size_t n)
{
    Lecture l;
    for (size_t i = 0; n - i >= (size_t) tailleEntete;)
    {
        const uint32_t m = juce::ByteOrder::littleEndianInt (o + i);
        const uint32_t longueur = juce::ByteOrder::littleEndianInt (o + i + 4);
        if (m != magie || longueur > longueurMax)
        {
            l.continue_ = false;
            break;
        }
        if (n - i - tailleEntete < longueur)
            break; // cut short: never delivered
        if (longueur > 0)
            l.charges.emplace_back (reinterpret_cast<const char*> (o + i + tailleEntete), longueur);
        i += tailleEntete + longueur;
    }
    return l;
}

enum class Decoupe
{
    entier,
    octetParOctet,
    pseudoAleatoire
};

// The stream pushed in pieces. In the pseudo-random cut, the memory the reader holds is
// measured after every piece against the bytes pushed since the last delivery.
Lecture lire (const uint8_t* o, size_t n, Decoupe decoupe, bool analyser)
{
    LecteurTrames lecteur;
    Lecture l;
    size_t base = 0, pousses = 0;
    lecteur.livrer = [&] (juce::MemoryBlock&& charge) {
        if (charge.getSize() > longueurMax || charge.getSize() == 0)
            echec ("a payload of " + std::to_string (charge.getSize()) + " bytes was delivered");
        l.charges.emplace_back (static_cast<const char*> (charge.getData()), charge.getSize());
        if (analyser)
            (void) depuisCharge (charge);
        base = __sanitizer_get_current_allocated_bytes();
        pousses = 0;
    };
    base = __sanitizer_get_current_allocated_bytes();

    // A small generator seeded by the stream itself, so a finding replays.
    uint32_t graine = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        graine = (graine ^ o[i]) * 16777619u;

    for (size_t i = 0; i < n;)
    {
        size_t morceau = n - i;
        if (decoupe == Decoupe::octetParOctet)
            morceau = 1;
        else if (decoupe == Decoupe::pseudoAleatoire)
        {
            graine = graine * 1664525u + 1013904223u;
            const uint32_t r = graine >> 8;
            morceau = std::min (n - i, (size_t) ((r & 3) == 0 ? 1 + r % 4096 : 1 + r % 13));
        }
        l.continue_ = lecteur.pousser (o + i, morceau);
        i += morceau;
        pousses += morceau;

        if (decoupe == Decoupe::pseudoAleatoire)
        {
            // The delivered block is freed after the callback's measure, hence signed.
            const auto tenus = (long long) __sanitizer_get_current_allocated_bytes() - (long long) base;
            // A few bytes of slack for the allocator's own rounding.
            if (tenus > (long long) pousses + 64)
                echec ("the reader holds " + std::to_string (tenus) + " bytes after " + std::to_string (pousses)
                       + " arrived since the last frame");
        }
    }
    return l;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* donnees, size_t taille)
{
    const auto reference = attendue (donnees, taille);
    const Decoupe decoupes[] = { Decoupe::entier, Decoupe::octetParOctet, Decoupe::pseudoAleatoire };
    for (const auto d : decoupes)
    {
        const auto lue = lire (donnees, taille, d, d == Decoupe::entier);
        if (! (lue == reference))
            echec ("cut " + std::to_string ((int) d) + ": " + std::to_string (lue.charges.size()) + " payloads delivered, "
                   + std::to_string (reference.charges.size()) + " complete frames in the stream; reading "
                   + (lue.continue_ ? "goes on" : "ended") + ", should have " + (reference.continue_ ? "gone on" : "ended"));
    }
    return 0;
}
