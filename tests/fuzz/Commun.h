#pragma once

// What the fuzz targets that need the plug-in share: one processor for the whole run, and the
// checks that every parameter stays finite and within its range.

#include "plugin/ZovozizoDidurevod.h"

#include <vector>

namespace fuzz
{
// Prints why and aborts: libFuzzer then saves the input that led here.
[[noreturn]] void echec (const juce::String& raison);

// The run's one processor, made on first use on this thread (which becomes JUCE's message
// thread), its link pointed at ports where no leader listens. From then on, any value handed
// to one of its parameters that is not a finite number between 0 and 1 stops the run.
ZovozizoDidurevod& processeur();

// The raw values of the processor's parameters, in host order; stops the run unless each is
// finite and within its parameter's range.
std::vector<float> verifierParametres (ZovozizoDidurevod& p, const char* apres);

// Runs what the message loop has waiting, every few inputs, as a host's loop would.
void pomperParfois();
} // namespace fuzz
