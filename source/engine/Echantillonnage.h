#pragma once

// The sample rate the engine and the key finders work at: a host's absurd or missing rate
// (zero, negative, NaN, infinite or beyond any converter) counts as 48 kHz rather than sizing
// buffers from it.
inline double frequenceUtilisable (double fs) noexcept
{
    return fs > 0.0 && fs <= 768000.0 ? fs : 48000.0;
}
