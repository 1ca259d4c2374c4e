#pragma once

// The voice recordings live outside the repository (`voix::dossierEnregistrements`). Where they
// are missing, the tests that need them say so as a skip; CI always has them, so there (the
// environment variable CI set) their absence fails the run.

#include "voix/Wav.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline bool enregistrementsExiges()
{
    const char* ci = std::getenv ("CI");
    return ci != nullptr && *ci != '\0';
}

// In a test body: declares `dossier`, the recordings' folder, or ends the test there.
#define EXIGER_ENREGISTREMENTS(dossier)                                                             \
    const std::string dossier = voix::dossierEnregistrements();                                     \
    if (dossier.empty())                                                                            \
    {                                                                                               \
        if (enregistrementsExiges())                                                                \
            FAIL() << "voice recordings not found (set LIRAO_DONNEES); CI must have them";          \
        GTEST_SKIP() << "voice recordings not found (set LIRAO_DONNEES): the cases on real voices " \
                        "did not run";                                                              \
    }
