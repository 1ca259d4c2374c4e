#pragma once

#include <algorithm>
#include <cmath>

// Pitch as MIDI note numbers (69 = 440 Hz, one unit per semitone) and as frequencies.
inline double midiDepuisHz (double hz) noexcept
{
    return 12.0 * std::log2 (std::max (1e-9, hz) / 440.0) + 69.0;
}

inline double hzDepuisMidi (double midi) noexcept
{
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

// Semitones from the 440 Hz grid to the grid whose A4 is `diapason` Hz; exactly 0 at 440, so
// that the default tuning computes what it always did.
inline double decalageDiapason (double diapason) noexcept
{
    return diapason == 440.0 ? 0.0 : 12.0 * std::log2 (diapason / 440.0);
}

// The note of the grid tuned to `diapason` nearest to a pitch (MIDI number), named as on the
// 440 Hz grid: a target of 68.68 at A4 = 432 Hz is A4, 69.
inline long noteAccordee (double midi, double diapason) noexcept
{
    return std::lround (midi - decalageDiapason (diapason));
}
