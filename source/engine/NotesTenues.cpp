/*
 * Turns raw MIDI messages into counts of open note-ons, from which the held pitch classes are
 * read. A count per channel and note is the base; the per-class and overall totals change only
 * when such a count leaves or returns to zero, so the three must be updated together.
 */
#include "engine/NotesTenues.h"

void NotesTenues::recevoir (const uint8_t* octets, size_t taille) noexcept
{
    if (octets == nullptr || taille == 0)
        return;
    const int statut = octets[0];
    if (statut == 0xFF)
    {
        effacer();
        return;
    }
    const int type = statut & 0xF0;
    // The size test precedes the reads of the two data bytes, which a shorter message lacks.
    if ((type != 0x80 && type != 0x90 && type != 0xB0) || taille < 3 || ((octets[1] | octets[2]) & 0x80) != 0)
        return;

    const int canal = statut & 0x0F, numero = octets[1], valeur = octets[2];
    if (type == 0xB0)
    {
        if (numero == 120 || numero == 123)
            relacherCanal (canal);
        return;
    }
    if (type == 0x80 || valeur == 0)
    {
        relacher (canal, numero);
        return;
    }

    auto& n = comptes[(size_t) (canal * 128 + numero)];
    // A stuck stream of note-ons saturates rather than wraps to "not held".
    if (n == 255)
        return;
    // Tests the count before the increment: a second overlapping note-on takes it from 1 to 2 and
    // leaves the totals alone.
    if (n++ == 0)
    {
        ++parClasse[(size_t) (numero % 12)];
        ++tenues;
    }
}

void NotesTenues::relacher (int canal, int note) noexcept
{
    auto& n = comptes[(size_t) (canal * 128 + note)];
    // Decrementing zero would wrap to 255 and leave the note held.
    if (n == 0)
        return;
    if (--n == 0)
    {
        --parClasse[(size_t) (note % 12)];
        --tenues;
    }
}

void NotesTenues::relacherCanal (int canal) noexcept
{
    if (tenues == 0)
        return;
    for (int note = 0; note < 128; ++note)
    {
        auto& n = comptes[(size_t) (canal * 128 + note)];
        if (n != 0)
        {
            n = 0;
            // One decrement whatever the count was, as overlapping note-ons entered the totals
            // once.
            --parClasse[(size_t) (note % 12)];
            --tenues;
        }
    }
}

void NotesTenues::effacer() noexcept
{
    comptes.fill (0);
    parClasse.fill (0);
    tenues = 0;
}

uint16_t NotesTenues::classes() const noexcept
{
    uint16_t masque = 0;
    for (int c = 0; c < 12; ++c)
        if (parClasse[(size_t) c] != 0)
            masque = (uint16_t) (masque | (1u << c));
    return masque;
}

int NotesTenues::compte (int canal, int note) const noexcept
{
    if (canal < 0 || canal > 15 || note < 0 || note > 127)
        return 0;
    return comptes[(size_t) (canal * 128 + note)];
}
