#pragma once

#include <cstdint>

// Counts what the current thread allocates, frees or blocks on while a `Surveillance` is alive.
// The binary that links this replaces operator new/delete, malloc and friends, and the
// pthread lock and wait calls, so nothing slips through library code either.
struct Comptes
{
    int64_t allocations = 0;
    int64_t liberations = 0;
    int64_t verrous = 0; // mutex locks, waits, sleeps

    Comptes& operator+= (const Comptes& autres) noexcept
    {
        allocations += autres.allocations;
        liberations += autres.liberations;
        verrous += autres.verrous;
        return *this;
    }
};

class Surveillance
{
public:
    // False where a sanitizer owns malloc and the pthread calls: nothing can be counted there.
    static bool possible() noexcept;

    Surveillance();
    ~Surveillance();
    Comptes comptes() const;

private:
    bool precedent;
};

// In a GoogleTest test: skips the rest of it, saying why, where nothing can be counted. Checks
// placed before it still run (and still fail the test).
#define SAUTER_SANS_SURVEILLANCE()                                                                   \
    if (Surveillance::possible())                                                                    \
    {                                                                                                \
    }                                                                                                \
    else                                                                                             \
        GTEST_SKIP() << "allocations and locks cannot be counted under a sanitizer (it owns malloc " \
                        "and the pthread calls); the normal build checks them"
