#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The notes held on a MIDI keyboard, from the raw messages as they come: a count per channel
// and note, so that two overlapping notes of one pitch hold it until both end. Fixed size, no
// allocation, no lock; any byte sequence is taken without harm.
class NotesTenues
{
public:
    // One MIDI message, status byte first. Note-on with velocity 0 ends the note; all notes
    // off and all sound off (CC 123, 120) end every note of their channel, a system reset every
    // note. Reset controllers (CC 121) resets controllers only: the notes stay held. A note-off
    // of a note never on, a message cut short or a data byte above 127 changes nothing; other
    // messages are ignored.
    void recevoir (const uint8_t* octets, size_t taille) noexcept;

    void effacer() noexcept;

    // Held pitch classes, bit n = pitch class n (C = 0); 0 when no note is held.
    uint16_t classes() const noexcept;
    // How many note-ons of that note on that channel (0..15) are still open.
    int compte (int canal, int note) const noexcept;
    bool vide() const noexcept { return tenues == 0; }

private:
    void relacher (int canal, int note) noexcept;
    void relacherCanal (int canal) noexcept;

    std::array<uint8_t, 16 * 128> comptes {};
    std::array<uint16_t, 12> parClasse {}; // (channel, note) pairs held, per pitch class
    int tenues = 0; // (channel, note) pairs held
};
