#pragma once

// Standard MIDI files built byte by byte, for the reader's tests and lirao-render's.
#include <cstdint>
#include <vector>

namespace midiessai
{
using Octets = std::vector<uint8_t>;

inline Octets operator+ (Octets a, const Octets& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Big-endian, n bytes.
inline Octets grand (uint64_t v, int n)
{
    Octets o;
    for (int i = n - 1; i >= 0; --i)
        o.push_back ((uint8_t) (v >> (8 * i)));
    return o;
}

inline Octets variable (uint32_t v)
{
    Octets o { (uint8_t) (v & 0x7F) };
    while ((v >>= 7) != 0)
        o.insert (o.begin(), (uint8_t) (0x80 | (v & 0x7F)));
    return o;
}

inline Octets entete (int format, int pistes, int division)
{
    return Octets { 'M', 'T', 'h', 'd' } + grand (6, 4) + grand ((uint32_t) format, 2) + grand ((uint32_t) pistes, 2)
           + grand ((uint32_t) division, 2);
}

// A track chunk around `corps`, closed by an end-of-track event unless `fin` is false.
inline Octets piste (const Octets& corps, bool fin = true)
{
    const Octets tout = fin ? corps + Octets { 0x00, 0xFF, 0x2F, 0x00 } : corps;
    return Octets { 'M', 'T', 'r', 'k' } + grand ((uint32_t) tout.size(), 4) + tout;
}

inline Octets tempo (uint32_t delta, uint32_t microsecondes)
{
    return variable (delta) + Octets { 0xFF, 0x51, 0x03 } + grand (microsecondes, 3);
}
} // namespace midiessai
