#pragma once

#include <cstdlib>

// First port of the loopback range the tests open: `LIRAO_ESSAI_PORTS_BASE` when it leaves room
// for every test's ports, else 41000. Runs of the suite that share a machine each take their own.
inline int basePortsEssai()
{
    const char* texte = std::getenv ("LIRAO_ESSAI_PORTS_BASE");
    const long base = texte != nullptr ? std::strtol (texte, nullptr, 10) : 0;
    return base > 1024 && base <= 65535 - 1000 ? (int) base : 41000;
}
