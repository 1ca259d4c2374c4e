#include "Aides.h"
#include "Chant.h"
#include "Hauteurs.h"
#include "network/FilMesures.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock sauver (ZovozizoDidurevod& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

juce::MemoryBlock bloc (const juce::String& xml)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream flux (b, false);
    flux.writeInt (0x21324356);
    flux.writeInt ((int) xml.getNumBytesAsUTF8());
    flux << xml;
    flux.writeByte (0);
    return b;
}

// The same envelope around raw bytes, which need not be valid UTF-8.
juce::MemoryBlock octets (const std::string& texte)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream flux (b, false);
    flux.writeInt (0x21324356);
    flux.writeInt ((int) texte.size());
    flux.write (texte.data(), texte.size());
    flux.writeByte (0);
    return b;
}

std::vector<float> valeurs (ZovozizoDidurevod& p)
{
    std::vector<float> v;
    for (int i = 0; i < parametres::nombre; ++i)
        v.push_back (brut (p, parametres::identifiant (i)));
    return v;
}
} // namespace

TEST (Etat, DispositionDesOctets)
{
    ZovozizoDidurevod p;
    automatiser (p, "vitesse", 35);
    automatiser (p, "tonique", 2);
    const auto b = sauver (p);
    const auto* o = static_cast<const uint8_t*> (b.getData());
    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (o[0], 0x56);
    EXPECT_EQ (o[1], 0x43);
    EXPECT_EQ (o[2], 0x32);
    EXPECT_EQ (o[3], 0x21);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (o + 4), b.getSize() - 9);
    EXPECT_EQ (o[b.getSize() - 1], 0);

    const juce::String texte (juce::CharPointer_UTF8 ((const char*) o + 8), b.getSize() - 9);
    EXPECT_FALSE (texte.containsChar ('\n'));
    EXPECT_TRUE (texte.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <LIRAO>"));
    EXPECT_TRUE (texte.contains ("<PARAM id=\"vitesse\" value=\"35.0\"/>"));
    EXPECT_TRUE (texte.contains ("<PARAM id=\"tonique\" value=\"2.0\"/>"));
    auto xml = juce::parseXML (texte);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 23);
}

TEST (Etat, AllerRetourDansUneInstanceNeuve)
{
    ZovozizoDidurevod source;
    automatiser (source, "gamme", 1);
    automatiser (source, "tonique", 9);
    automatiser (source, "vitesse", 123);
    automatiser (source, "formant", -2.3f);
    automatiser (source, "preserver", 0);
    automatiser (source, "sortie", 4.5f);
    automatiser (source, "diapason", 432.5f);
    // Notes that A major would light, switched off by hand.
    automatiser (source, "n1", 0);
    automatiser (source, "n9", 0);
    const auto b = sauver (source);

    ZovozizoDidurevod cible;
    EcouteurHote hote (cible);
    cible.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (valeurs (cible), valeurs (source));
    EXPECT_EQ (sauver (cible), b) << "a restored state saves byte for byte the same";

    // The timer must not relight what was restored...
    pomper (150);
    EXPECT_EQ (valeurs (cible), valeurs (source));
    EXPECT_EQ (hote.totalGestes(), 0);

    // ...but the next key change does.
    automatiser (cible, "tonique", 2);
    pomper (80);
    EXPECT_EQ (masqueNotes (cible), parametres::masqueGamme (2, 1));
}

TEST (Etat, BlocsRefuses)
{
    const juce::String bon = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <LIRAO><PARAM id=\"vitesse\" value=\"300\"/></LIRAO>";
    auto casse = [] (juce::MemoryBlock b, size_t octet, uint8_t valeur) {
        static_cast<uint8_t*> (b.getData())[octet] = valeur;
        return b;
    };
    auto longueur = [] (juce::MemoryBlock b, int l) {
        auto* o = static_cast<uint8_t*> (b.getData());
        o[4] = (uint8_t) (l & 0xff);
        o[5] = (uint8_t) ((l >> 8) & 0xff);
        o[6] = (uint8_t) ((l >> 16) & 0xff);
        o[7] = (uint8_t) ((l >> 24) & 0xff);
        return b;
    };
    const auto valide = bloc (bon);
    juce::MemoryBlock huitOctets (valide.getData(), 8);

    const std::pair<const char*, juce::MemoryBlock> refuses[] = {
        { "vide", {} },
        { "huit octets", huitOctets },
        { "mauvaise signature", casse (valide, 0, 0x57) },
        { "longueur nulle", longueur (valide, 0) },
        { "longueur negative", longueur (valide, -5) },
        { "pas du XML", bloc ("ceci n'est pas du XML") },
        { "autre racine", bloc ("<?xml version=\"1.0\"?> <AUTRE><PARAM id=\"vitesse\" value=\"300\"/></AUTRE>") },
        // JUCE's XML reader reads past the end of a cut multi-byte sequence: such text is refused.
        { "UTF-8 coupe", octets ("<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"vitesse\" value=\"300\"/></LIRAO>\xe2\x82") },
        { "UTF-8 invalide", octets ("<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"vitesse\" value=\"3\xff"
                                    "0\"/></LIRAO>") },
        // The XML parser never returns from a processing instruction followed by text inside
        // an element; the plug-in writes none of these past the declaration.
        { "instruction puis texte", bloc ("<?xml version=\"1.0\"?> <LIRAO><?x?>1<PARAM id=\"vitesse\" value=\"300\"/></LIRAO>") },
        { "commentaire", bloc ("<?xml version=\"1.0\"?> <LIRAO><!-- x --><PARAM id=\"vitesse\" value=\"300\"/></LIRAO>") },
        { "declaration sans fin", bloc ("<?xml version=\"1.0\" <LIRAO><PARAM id=\"vitesse\" value=\"300\"/></LIRAO>") },
    };
    for (const auto& [nom, b] : refuses)
    {
        ZovozizoDidurevod p;
        automatiser (p, "vitesse", 77);
        const auto avant = valeurs (p);
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (valeurs (p), avant) << nom;
    }

    ZovozizoDidurevod p;
    p.setStateInformation (valide.getData(), (int) valide.getSize());
    EXPECT_EQ (brut (p, "vitesse"), 300.0f);
}

TEST (Etat, CasAcceptes)
{
    struct Cas
    {
        const char* nom;
        juce::String xml;
        float vitesse, mix;
    };
    const Cas cas[] = {
        // The root name is compared without regard to case.
        { "racine en minuscules", "<?xml version=\"1.0\"?> <lirao><PARAM id=\"vitesse\" value=\"10\"/><PARAM id=\"mix\" value=\"40\"/></lirao>", 10, 40 },
        // A parameter the block does not carry keeps its current value, one without "value" too.
        { "parametre absent", "<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"vitesse\" value=\"10\"/></LIRAO>", 10, 55 },
        { "sans valeur", "<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"vitesse\" value=\"10\"/><PARAM id=\"mix\"/></LIRAO>", 10, 55 },
        { "identifiant inconnu", "<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"inconnu\" value=\"3\"/><PARAM id=\"vitesse\" value=\"10\"/></LIRAO>", 10, 55 },
        { "hors plage", "<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"vitesse\" value=\"1000\"/><PARAM id=\"mix\" value=\"-20\"/></LIRAO>", 400, 0 },
    };
    for (const auto& c : cas)
    {
        ZovozizoDidurevod p;
        automatiser (p, "mix", 55);
        const auto b = bloc (c.xml);
        p.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_EQ (brut (p, "vitesse"), c.vitesse) << c.nom;
        EXPECT_EQ (brut (p, "mix"), c.mix) << c.nom;
        EXPECT_EQ (brut (p, "sortie"), 0.0f) << c.nom;
        // Whatever the block's spelling, the tree saves under its own name.
        juce::MemoryBlock sortie;
        p.getStateInformation (sortie);
        const auto texte = juce::String::fromUTF8 ((const char*) sortie.getData() + 8, (int) sortie.getSize() - 9);
        EXPECT_TRUE (texte.contains ("<LIRAO>")) << c.nom;
    }

    // A length beyond the bytes that follow is cut to what is there.
    auto b = bloc ("<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"vitesse\" value=\"10\"/></LIRAO>");
    static_cast<uint8_t*> (b.getData())[5] = 0x40;
    ZovozizoDidurevod p;
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (brut (p, "vitesse"), 10.0f);
}

// A state saved before the tuning existed has no "diapason": it was made at 440 Hz and loads
// so, whatever the instance held, and plays what a fresh instance with it plays.
TEST (Etat, SansDiapasonA440)
{
    ZovozizoDidurevod source;
    automatiser (source, "tonique", 9);
    automatiser (source, "vitesse", 0);
    auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) sauver (source).getData() + 8,
                                                       (int) sauver (source).getSize() - 9));
    ASSERT_NE (xml, nullptr);
    auto* element = xml->getChildByAttribute ("id", "diapason");
    ASSERT_NE (element, nullptr);
    xml->removeChildElement (element, true);
    const auto ancien = bloc (xml->toString (juce::XmlElement::TextFormat().singleLine()));

    const auto voix = chant (44100, 2);
    juce::AudioBuffer<float> attendue;
    for (const float diapason : { 440.0f, 432.0f, 475.5f })
    {
        ZovozizoDidurevod p;
        p.filDeMesures().stopThread (2000);
        p.prepareToPlay (44100, 256);
        automatiser (p, "diapason", diapason);
        p.setStateInformation (ancien.getData(), (int) ancien.getSize());
        EXPECT_EQ (brut (p, "diapason"), 440.0f) << diapason;
        EXPECT_EQ (valeurs (p), valeurs (source)) << diapason;
        const auto sortie = rendre (p, voix, 256);
        if (attendue.getNumSamples() == 0)
            attendue = sortie;
        for (int i = 0; i < sortie.getNumSamples(); ++i)
            ASSERT_EQ (sortie.getSample (0, i), attendue.getSample (0, i)) << "from " << diapason << ", sample " << i;
    }
}

// A saved value that is not one finite number counts as missing (the parameter keeps its
// current value); an absurd finite one is clamped like any out-of-range value. The voice that
// plays afterwards is corrected and stays finite.
TEST (Etat, ValeursNonFiniesVidesOuAbsurdes)
{
    struct Parametre
    {
        const char* id;
        float actuelle, minimum, maximum;
    };
    const Parametre params[] = {
        { "vitesse", 35, 0, 400 },
        { "humanize", 20, 0, 100 },
        { "vibrato", -30, -100, 100 },
        { "formant", 2.5f, -12, 12 },
        { "transpose", 3, -12, 12 },
        { "mix", 70, 0, 100 },
        { "sortie", -4, -12, 12 },
        { "tonique", 5, 0, 11 },
        { "gamme", 2, 0, 9 },
        { "preserver", 0, 0, 1 },
        { "n3", 0, 0, 1 },
        { "diapason", 432, 400, 480 },
    };
    const char* absentes[] = { "nan", "NaN", "-nan", "inf", "-inf", "", "  ", "abc", "12abc", "1,5" };
    for (const auto& prm : params)
    {
        auto charger = [&prm] (ZovozizoDidurevod& p, const juce::String& texte) {
            const auto b = bloc ("<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"" + juce::String (prm.id) + "\" value=\""
                                 + texte + "\"/></LIRAO>");
            p.setStateInformation (b.getData(), (int) b.getSize());
        };
        for (const auto* texte : absentes)
        {
            ZovozizoDidurevod p;
            automatiser (p, prm.id, prm.actuelle);
            const auto avant = valeurs (p);
            charger (p, texte);
            EXPECT_EQ (valeurs (p), avant) << prm.id << "=\"" << texte << "\"";
        }
        for (const auto& [texte, attendu] : { std::pair { "1e308", prm.maximum }, std::pair { "-1e308", prm.minimum },
                                              std::pair { "1e38", prm.maximum } })
        {
            ZovozizoDidurevod p;
            automatiser (p, prm.id, prm.actuelle);
            charger (p, texte);
            EXPECT_EQ (brut (p, prm.id), attendu) << prm.id << "=\"" << texte << "\"";
        }
    }

    // Every value "nan" at once, then a voice: tracked, corrected, finite, in bypass too.
    juce::String xml = "<?xml version=\"1.0\"?> <LIRAO>";
    for (int i = 0; i < parametres::nombre; ++i)
        xml << "<PARAM id=\"" << parametres::identifiant (i) << "\" value=\"nan\"/>";
    xml << "</LIRAO>";
    const auto b = bloc (xml);
    const auto voix = chant (44100, 2);
    for (const bool contourne : { false, true })
    {
        ZovozizoDidurevod p;
        p.filDeMesures().stopThread (2000);
        p.prepareToPlay (44100, 256);
        p.setStateInformation (b.getData(), (int) b.getSize());
        const auto sortie = rendre (p, voix, 256, contourne);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sortie.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (sortie.getSample (c, i))) << (contourne ? "bypassed " : "") << i;
        EXPECT_GT (p.nbVoises.load(), 0);

        // The state read as nothing at all: sample for sample what a processor that never
        // saw it plays.
        ZovozizoDidurevod neuf;
        neuf.filDeMesures().stopThread (2000);
        neuf.prepareToPlay (44100, 256);
        const auto attendue = rendre (neuf, voix, 256, contourne);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sortie.getNumSamples(); ++i)
                ASSERT_EQ (sortie.getSample (c, i), attendue.getSample (c, i)) << (contourne ? "bypassed " : "") << c << ", " << i;
        if (! contourne)
        {
            // Corrected, as heard: the A3 sung 40 cents flat comes out on A3.
            const auto trames = hauteurs (sortie.getReadPointer (0), (size_t) sortie.getNumSamples(), 44100, p.getLatencySamples());
            EXPECT_NEAR (hauteurMediane (trames, 0.6, 2.0), 57.0, 0.05);
            EXPECT_GT (p.sommeCorrections.load() / (double) p.nbVoises.load(), 30.0) << "mean correction, cents";
        }
    }
}

// Repeated elements and attributes: the first one counts, and whatever was read saves again as
// it was read (a repeated id used to lose a parameter on the way back).
TEST (Etat, ElementsEtAttributsRepetes)
{
    const auto b = bloc ("<?xml version=\"1.0\"?> <LIRAO><PARAM id=\"tonique\" id=\"vibrato\" value=\"5\"/>"
                         "<PARAM id=\"n0\" value=\"1.0se\" value=\"0.0\"/><PARAM id=\"mix\" value=\"30\"/>"
                         "<PARAM id=\"mix\" value=\"60\"/><PARAM id=\"inconnu\" value=\"1\"/>"
                         "<PARAM id=\"sortie\" value=\"2\" autre=\"x\"><PARAM id=\"humanize\" value=\"50\"/></PARAM></LIRAO>");
    ZovozizoDidurevod p;
    automatiser (p, "vibrato", -40);
    automatiser (p, "n0", 0);
    p.setStateInformation (b.getData(), (int) b.getSize());
    EXPECT_EQ (brut (p, "tonique"), 5.0f);
    EXPECT_EQ (brut (p, "vibrato"), -40.0f);
    EXPECT_EQ (brut (p, "n0"), 0.0f); // "1.0se" is no number: kept
    EXPECT_EQ (brut (p, "mix"), 30.0f);
    EXPECT_EQ (brut (p, "sortie"), 2.0f);
    EXPECT_EQ (brut (p, "humanize"), 0.0f); // nested elements are not parameters

    const auto sauve = sauver (p);
    ZovozizoDidurevod cible;
    cible.setStateInformation (sauve.getData(), (int) sauve.getSize());
    EXPECT_EQ (valeurs (cible), valeurs (p));
    EXPECT_EQ (sauver (cible), sauve);
    const auto texte = juce::String::fromUTF8 ((const char*) sauve.getData() + 8, (int) sauve.getSize() - 9);
    EXPECT_FALSE (texte.contains ("inconnu")) << texte;
    EXPECT_EQ (juce::parseXML (texte)->getNumChildElements(), parametres::nombre) << texte;
}
