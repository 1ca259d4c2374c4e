#include "Surveillance.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

TEST (Surveillance, VoitLesAllocationsEtLesVerrous)
{
    // The watch itself must catch what it is there to catch.
    SAUTER_SANS_SURVEILLANCE();
    Comptes c;
    {
        Surveillance s;
        auto* p = new std::vector<int> (100);
        delete p;
        std::mutex verrou;
        verrou.lock();
        verrou.unlock();
        c = s.comptes();
    }
    EXPECT_GE (c.allocations, 2);
    EXPECT_GE (c.liberations, 2);
    EXPECT_GE (c.verrous, 1);
}
