#pragma once

#include "plugin/ZovozizoDidurevod.h"

// Every 300 ms turns the processor's measurement sums into a "mesures" report for the leader,
// with the status of a leader-requested listening while one is active.
class ZovozizoDidurevod::FilMesures : public juce::Thread
{
public:
    explicit FilMesures (ZovozizoDidurevod& p) : juce::Thread ("Lirao mesures"), processeur (&p) {}
    ~FilMesures() override { stopThread (2000); }

    void run() override;
    // One report: takes the sums (reset whether sent or not) and sends what is due.
    void passe();

private:
    ZovozizoDidurevod* processeur;

    JUCE_DECLARE_NON_COPYABLE (FilMesures)
};
