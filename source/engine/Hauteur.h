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
