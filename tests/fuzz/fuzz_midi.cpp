// MIDI from outside: the first byte chooses the reader. Even: the rest is a standard MIDI file
// for `midi::lireFichier`, which must give a sequence or one error line, with events in time
// order and of the sizes it promises. Odd: the rest is a stream of messages for `NotesTenues`,
// cut where each status byte starts; after any stream the held-note counts and the pitch
// classes must agree, and a system reset must leave nothing held.

#include "engine/NotesTenues.h"
#include "midi/FichierMidi.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
[[noreturn]] void echec (const std::string& raison)
{
    std::fprintf (stderr, "\n*** %s\n", raison.c_str());
    std::fflush (stderr);
    std::abort();
}

void fichier (const uint8_t* octets, size_t taille)
{
    midi::Sequence s;
    std::string erreur;
    if (! midi::lireFichier (octets, taille, s, erreur))
    {
        if (erreur.empty() || erreur.find ('\n') != std::string::npos)
            echec ("a refused file must say why on one line");
        return;
    }
    if (s.evenements.size() > midi::evenementsMax)
        echec ("more events than the reader's bound");
    double avant = 0.0;
    for (const auto& e : s.evenements)
    {
        if (! std::isfinite (e.secondes) || e.secondes < avant)
            echec ("event times must be finite and in order");
        if (e.taille != 2 && e.taille != 3)
            echec ("a channel message has two or three bytes");
        if ((e.octets[0] & 0x80) == 0 || e.octets[0] >= 0xF0)
            echec ("an event must start with a channel status byte");
        if (e.piste < 0 || e.piste >= s.pistes)
            echec ("an event names a track the file does not have");
        avant = e.secondes;
    }
}

void messages (const uint8_t* octets, size_t taille)
{
    NotesTenues n;
    size_t debut = 0;
    while (debut < taille)
    {
        size_t fin = debut + 1;
        while (fin < taille && (octets[fin] & 0x80) == 0)
            ++fin;
        n.recevoir (octets + debut, fin - debut);
        debut = fin;
    }

    uint16_t classes = 0;
    int tenues = 0;
    for (int canal = 0; canal < 16; ++canal)
        for (int note = 0; note < 128; ++note)
            if (n.compte (canal, note) > 0)
            {
                classes = (uint16_t) (classes | (1u << (note % 12)));
                ++tenues;
            }
    if (classes != n.classes() || (tenues == 0) != n.vide())
        echec ("held pitch classes disagree with the held notes");

    const uint8_t reinitialisation = 0xFF;
    n.recevoir (&reinitialisation, 1);
    if (! n.vide() || n.classes() != 0)
        echec ("a system reset must release every note");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* octets, size_t taille)
{
    if (taille == 0)
        return 0;
    if ((octets[0] & 1) == 0)
        fichier (octets + 1, taille - 1);
    else
        messages (octets + 1, taille - 1);
    return 0;
}
