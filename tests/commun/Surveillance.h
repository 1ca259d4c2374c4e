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
    Surveillance();
    ~Surveillance();
    Comptes comptes() const;

private:
    bool precedent;
};
