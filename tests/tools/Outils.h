/*
 * Gives each test a scratch directory that lives as long as its object, writes audio buffers there
 * as WAV files, and runs a program to completion, handing back what it printed and its exit code.
 */
#pragma once

// Helpers for tests that run the project's command-line programs.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace outils
{
struct Dossier
{
    juce::TemporaryFile dossier { "lirao-tests" };
    Dossier() { dossier.getFile().createDirectory(); }
    // Runs before the member's own destructor, and removes the directory with whatever the test
    // left in it.
    ~Dossier() { dossier.getFile().deleteRecursively(); }
    juce::File operator/ (const char* nom) const { return dossier.getFile().getChildFile (nom); }
};

inline void ecrireWav (const juce::File& f, const juce::AudioBuffer<float>& b, double fs, int bits)
{
    // An output stream on an existing file appends, so old content would stay ahead of the new
    // header.
    f.deleteFile();
    auto flux = f.createOutputStream();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (flux.release(), fs, (unsigned) b.getNumChannels(), bits, {}, 0));
    ASSERT_NE (w, nullptr);
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
}

struct Resultat
{
    // Stays -1 when the program could not be started.
    int code = -1;
    juce::String sortie;
};

// Runs `programme` and returns its exit code with stdout and stderr together.
inline Resultat lancer (const juce::String& programme, juce::StringArray arguments, int delaiMs = 60000)
{
    arguments.insert (0, programme);
    juce::ChildProcess p;
    Resultat r;
    if (! p.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Read before waiting: a program that fills the pipe would otherwise block and never exit.
    r.sortie = p.readAllProcessOutput();
    p.waitForProcessToFinish (delaiMs);
    r.code = (int) p.getExitCode();
    return r;
}
} // namespace outils
