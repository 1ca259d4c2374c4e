// The leader's messages as the member dispatches them: any payload text, read as JSON and
// handed to the processor's own member, whose settings go to the real parameter tree. No value
// that is not a finite number in range may reach a parameter (the processor's guard stops the
// run on the spot), and the parameters stay in range after every message.

#include "Commun.h"
#include "network/Messages.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* donnees, size_t taille)
{
    auto& p = fuzz::processeur();

    const juce::MemoryBlock charge (donnees, taille);
    p.membreReseau().recevoir (belvoro::reseau::depuisCharge (charge));
    fuzz::verifierParametres (p, "after the message");

    fuzz::pomperParfois();
    return 0;
}
