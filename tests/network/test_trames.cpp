// Frames of the session link, without sockets: the header, the reader and its cap.

#include "Aides.h"
#include "ChefEssai.h"
#include "OctetsEssai.h"
#include "Surveillance.h"
#include "network/Membre.h"
#include "network/Messages.h"
#include "network/Trames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace belvoro::reseau;
using namespace octets_essai;

// The expected size is 10: four magic bytes, four length bytes and the two bytes of "{}", with no
// terminating NUL counted or sent. That size is asserted first because memcmp then reads ten bytes
// from the block.
TEST (Trames, EnteteEnOctetsPetitBoutisteEtChargeSansZero)
{
    const auto t = trameDe ("{}");
    ASSERT_EQ (t.getSize(), 10u);
    const uint8_t attendu[] = { 0x56, 0x4C, 0x45, 0x42, 2, 0, 0, 0, '{', '}' };
    EXPECT_EQ (std::memcmp (t.getData(), attendu, sizeof (attendu)), 0);
}

// Each stream is fed whole, byte by byte and in pieces of 3: what comes out must not depend on
// how the socket cut it.
TEST (Trames, LectureDuFlux)
{
    struct Cas
    {
        const char* nom;
        juce::MemoryBlock flux;
        std::vector<std::string> livres;
        // What the last push must return: false once the stream has been refused, true while the
        // reader is merely waiting for more bytes, as after a cut header or a cut payload.
        bool continue_;
    };
    // Empty frames are consumed without a delivery, so only "x" comes out between two of them. The
    // wrong magic differs by one in its lowest byte, the first on the wire. The two lengths around
    // 2^31 would catch size arithmetic done in signed 32 bits, where 0x80000001 is negative.
    const Cas cas[] = {
        { "two frames", concat ({ trameDe ("a"), trameDe ("bc") }), { "a", "bc" }, true },
        { "empty frame keeps step", concat ({ entete (magie, 0), trameDe ("x"), entete (magie, 0) }), { "x" }, true },
        { "wrong magic ends reading", concat ({ trameDe ("a"), entete (0x42454C57, 1), octets ("z"), trameDe ("b") }), { "a" }, false },
        { "length above the cap ends reading", concat ({ trameDe ("a"), entete (magie, longueurMax + 1), trameDe ("b") }), { "a" }, false },
        { "length near 2^31", concat ({ entete (magie, 0x7FFFFFF0u), trameDe ("b") }), {}, false },
        { "length with the top bit", concat ({ entete (magie, 0x80000001u), trameDe ("b") }), {}, false },
        { "cut frame is not delivered", concat ({ trameDe ("a"), entete (magie, 10), octets ("12345") }), { "a" }, true },
        { "cut header", concat ({ trameDe ("a"), octets ("VLE") }), { "a" }, true },
    };

    for (const auto& c : cas)
    {
        for (const size_t morceau : { c.flux.getSize(), (size_t) 1, (size_t) 3 })
        {
            LecteurTrames lecteur;
            std::vector<std::string> livres;
            lecteur.livrer = [&] (juce::MemoryBlock&& m) { livres.push_back (m.toString().toStdString()); };
            bool encore = true;
            // Only the last result is kept, so a refusal has to stick. With the wrong magic fed
            // byte by byte, the bad header is complete at byte 17 of 27, and the ten later pushes
            // must still return false.
            for (size_t i = 0; i < c.flux.getSize(); i += morceau)
                encore = lecteur.pousser (static_cast<const char*> (c.flux.getData()) + i,
                                          std::min (morceau, c.flux.getSize() - i));
            EXPECT_EQ (livres, c.livres) << c.nom << ", pieces of " << morceau;
            EXPECT_EQ (encore, c.continue_) << c.nom;
        }
    }
}

TEST (Trames, UneLongueurAuDelaDuPlafondNAlloueRien)
{
    LecteurTrames lecteur;
    lecteur.livrer = [] (juce::MemoryBlock&&) {};
    const auto h = entete (magie, 0x7FFFFFFFu);
    const char suite[64] = {};

    // Created after the reader, callback and header, so that their own allocations stay out of the
    // count.
    Surveillance s;
    EXPECT_FALSE (lecteur.pousser (h.getData(), h.getSize()));
    EXPECT_FALSE (lecteur.pousser (suite, sizeof (suite)));
    SAUTER_SANS_SURVEILLANCE();
    EXPECT_EQ (s.comptes().allocations, 0);
}

// A frame exactly at the reader's cap passes; one byte more ends reading. The leader tool keeps
// the wire's cap, a member the smaller one for what a leader sends.
TEST (Trames, LePlafondDuLecteur)
{
    for (const uint32_t plafond : { longueurMax, (uint32_t) limitesMembre.octets })
    {
        for (const uint32_t longueur : { plafond, plafond + 1 })
        {
            LecteurTrames lecteur;
            lecteur.plafond = plafond;
            size_t taille = 0;
            lecteur.livrer = [&] (juce::MemoryBlock&& m) { taille = m.getSize(); };
            std::vector<char> charge (longueur, 'x');
            const auto t = trame (charge.data(), charge.size());
            // The cap applies to the payload alone: a frame of plafond + 8 bytes passes. When
            // refused, taille stays 0, which shows that no truncated payload was delivered.
            EXPECT_EQ (lecteur.pousser (t.getData(), t.getSize()), longueur == plafond) << longueur;
            EXPECT_EQ (taille, longueur == plafond ? (size_t) longueur : 0u) << longueur;
        }
    }
}
