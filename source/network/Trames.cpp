#include "network/Trames.h"

#include <cstring>

namespace belvoro::reseau
{
juce::MemoryBlock trame (const void* charge, size_t taille)
{
    juce::MemoryBlock bloc (tailleEntete + taille);
    auto* o = static_cast<uint8_t*> (bloc.getData());
    const uint32_t champs[2] = { magie, (uint32_t) taille };
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 4; ++k)
            o[4 * c + k] = (uint8_t) (champs[c] >> (8 * k));
    if (taille > 0)
        std::memcpy (o + tailleEntete, charge, taille);
    return bloc;
}

bool chargeAcceptable (const void* octets, size_t taille, const LimitesJson& limites)
{
    if (taille > limites.octets)
        return false;
    auto* p = static_cast<const char*> (octets);
    // JSON text holds no raw NUL; the UTF-8 check would stop there and let what follows through.
    if (taille > 0 && (std::memchr (p, 0, taille) != nullptr || ! juce::CharPointer_UTF8::isValidString (p, (int) taille)))
        return false;

    int profondeur = 0, elements = 1;
    char guillemet = 0; // the quote of the string being skipped, or 0
    // JUCE's reader adds up a number's digits in a 64-bit integer and its exponent in an int
    // before it knows their length: a long run of digits overflows there.
    int chiffres = 0;
    bool exposant = false;
    for (size_t i = 0; i < taille; ++i)
    {
        const char c = p[i];
        if (guillemet != 0)
        {
            if (c == '\\')
                ++i; // whatever is escaped cannot end the string
            else if (c == guillemet)
                guillemet = 0;
            continue;
        }
        if (c >= '0' && c <= '9')
        {
            if (++chiffres > (exposant ? 4 : 18))
                return false;
            continue;
        }
        chiffres = 0;
        exposant = c == 'e' || c == 'E' || (exposant && (c == '+' || c == '-'));
        switch (c)
        {
            case '"':
            case '\'':
                guillemet = c;
                break;
            case '[':
            case '{':
                if (++profondeur > limites.profondeur || ++elements > limites.elements)
                    return false;
                break;
            case ']':
            case '}':
                profondeur = std::max (0, profondeur - 1);
                break;
            case ',':
                if (++elements > limites.elements)
                    return false;
                break;
            default:
                break;
        }
    }
    return true;
}

bool LecteurTrames::pousser (const void* octets, size_t nombre)
{
    auto* p = static_cast<const uint8_t*> (octets);

    while (nombre > 0 && ! fini)
    {
        if (dansEntete < tailleEntete)
        {
            const auto n = std::min (nombre, (size_t) (tailleEntete - dansEntete));
            std::memcpy (entete + dansEntete, p, n);
            dansEntete += (int) n;
            p += n;
            nombre -= n;
            if (dansEntete < tailleEntete)
                break;

            const uint32_t m = juce::ByteOrder::littleEndianInt (entete);
            const uint32_t longueur = juce::ByteOrder::littleEndianInt (entete + 4);
            if (m != magie || longueur > plafond)
            {
                fini = true;
                break;
            }
            if (longueur == 0)
            {
                dansEntete = 0; // nothing to deliver; the next header follows at once
                continue;
            }
            attendus = longueur;
            recus = 0;
            charge.setSize (0);
        }

        const auto n = std::min (nombre, attendus - recus);
        charge.append (p, n);
        recus += n;
        p += n;
        nombre -= n;

        if (recus == attendus)
        {
            dansEntete = 0;
            juce::MemoryBlock complet;
            complet.swapWith (charge);
            if (livrer)
                livrer (std::move (complet));
        }
    }
    return ! fini;
}
} // namespace belvoro::reseau
