#pragma once

// Frames written byte by byte for the link's tests: headers with any magic and length, and
// pieces put together.

#include "network/Trames.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <initializer_list>

namespace octets_essai
{
inline juce::MemoryBlock octets (const char* texte)
{
    return { texte, std::strlen (texte) };
}

inline juce::MemoryBlock trameDe (const char* texte)
{
    return belvoro::reseau::trame (texte, std::strlen (texte));
}

inline juce::MemoryBlock entete (uint32_t m, uint32_t longueur)
{
    juce::MemoryBlock b (8);
    auto* o = static_cast<uint8_t*> (b.getData());
    for (int k = 0; k < 4; ++k)
    {
        o[k] = (uint8_t) (m >> (8 * k));
        o[4 + k] = (uint8_t) (longueur >> (8 * k));
    }
    return b;
}

inline juce::MemoryBlock concat (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock tout;
    for (auto& p : parts)
        tout.append (p.getData(), p.getSize());
    return tout;
}
} // namespace octets_essai
