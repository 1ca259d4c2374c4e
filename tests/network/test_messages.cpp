// Messages of the session link, without sockets: JSON, the guards before the parser, the
// parameter list, and the member's reading of the leader's messages.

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

TEST (Messages, JsonSurUneLigneEtChargesIllisibles)
{
    const auto m = message ("piste", { { "piste", juce::String (juce::CharPointer_UTF8 ("Voix été\n2")) } });
    const auto texte = texteJson (m);
    EXPECT_FALSE (texte.containsChar ('\n'));
    EXPECT_TRUE (texte.startsWith ("{\"type\": \"piste\""));

    const auto charge = versCharge (m);
    EXPECT_EQ (charge.getSize(), texte.getNumBytesAsUTF8());
    EXPECT_EQ (depuisCharge (charge)["piste"].toString(), m["piste"].toString());

    EXPECT_TRUE (depuisCharge (octets ("pas du json")).isVoid());
    EXPECT_TRUE (depuisCharge ({}).isVoid());
    EXPECT_TRUE (depuisCharge (octets ("[1, 2]")).isArray());
}

// "entree" follows the peak in dB, floored at -150; without singing the pitch values are 0.
TEST (Messages, Mesures)
{
    struct Cas
    {
        float crete;
        double entree;
    };
    for (const auto c : { Cas { 1.0f, 0.0 }, Cas { 0.5f, -6.0206 }, Cas { 1e-9f, -150.0 }, Cas { 0.0f, -150.0 } })
    {
        Sommes s;
        s.crete = c.crete;
        s.echantillons = 1000;
        const auto m = messageMesures (s);
        EXPECT_NEAR ((double) m["entree"], c.entree, 1e-3) << c.crete;
        EXPECT_EQ ((double) m["chant"], 0.0);
        EXPECT_EQ ((double) m["hauteur"], 0.0);
        EXPECT_EQ ((double) m["ecart"], 0.0);
        EXPECT_EQ ((double) m["correction"], 0.0);
        EXPECT_EQ (cles (m), juce::StringArray ({ "type", "entree", "chant", "hauteur", "ecart", "correction" }));
    }

    Sommes s;
    s.crete = 0.25f;
    s.echantillons = 400;
    s.voises = 100;
    s.hauteurs = 100 * 57.0; // A3
    s.ecarts = 100 * 12.0;
    s.corrections = 100 * 30.0;
    const auto m = messageMesures (s);
    EXPECT_DOUBLE_EQ ((double) m["chant"], 25.0);
    EXPECT_NEAR ((double) m["hauteur"], 220.0, 1e-9);
    EXPECT_DOUBLE_EQ ((double) m["ecart"], 12.0);
    EXPECT_DOUBLE_EQ ((double) m["correction"], 30.0);
}

TEST (Messages, DescriptionDesParametres)
{
    ZovozizoDidurevod p;
    automatiser (p, "vitesse", 37.4f);
    const auto liste = listeParametres (p);
    ASSERT_TRUE (liste.isArray());
    ASSERT_EQ (liste.size(), parametres::nombre);

    for (int i = 0; i < parametres::nombre; ++i)
    {
        const auto& d = liste[i];
        EXPECT_EQ (d["id"].toString(), parametres::identifiant (i));
        EXPECT_EQ (cles (d), juce::StringArray ({ "id", "nom", "valeur", "brut", "texte", "pas" }));
        EXPECT_LE (d["nom"].toString().length(), 40);
    }

    const auto& vitesse = liste[parametres::vitesse];
    EXPECT_EQ (vitesse["texte"].toString(), "37 ms");
    EXPECT_NEAR ((double) vitesse["brut"], 37.0, 1e-4); // snapped to the 1 ms grid
    const auto& gamme = liste[parametres::gamme];
    EXPECT_EQ ((int) gamme["pas"], 10);
    EXPECT_EQ (gamme["texte"].toString(), "Chromatic");
    // The tuning, last of the 23, by tenths of a hertz.
    automatiser (p, "diapason", 432.46f);
    const auto apres = listeParametres (p);
    const auto& diapason = apres[22];
    EXPECT_EQ (diapason["id"].toString(), "diapason");
    EXPECT_EQ (diapason["texte"].toString(), "432.5 Hz");
    EXPECT_NEAR ((double) diapason["brut"], 432.5, 1e-4);
}

TEST (Messages, BonjourEtOrdreDesCles)
{
    Membre m ("Lirao", "plugin", "1.0.0");
    m.logiciel = "Hote";
    m.listeParametres = [] { return juce::var (juce::Array<juce::var> { 1, 2 }); };
    const auto b = m.bonjour();
    EXPECT_EQ (cles (b), juce::StringArray ({ "type", "id", "plugin", "role", "version", "piste", "logiciel", "parametres" }));
    EXPECT_EQ (b["type"].toString(), "bonjour");
    EXPECT_EQ (b["plugin"].toString(), "Lirao");
    EXPECT_EQ (b["role"].toString(), "plugin");
    EXPECT_EQ (b["version"].toString(), "1.0.0");
    EXPECT_EQ (b["logiciel"].toString(), "Hote");
    EXPECT_EQ (b["parametres"].size(), 2);

    const auto id = b["id"].toString();
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef"));
    EXPECT_NE (Membre ("Lirao", "plugin", "1.0.0").id, id);

    Membre vide ("Lirao", "plugin", "1.0.0");
    EXPECT_TRUE (vide.bonjour()["parametres"].isArray());
    EXPECT_EQ (vide.bonjour()["parametres"].size(), 0);
}

// What reaches JUCE's parser: the recursion it would do on nested containers and the time it
// would take on huge objects are refused beforehand; strings and their escapes are skipped
// whatever brackets they hold.
TEST (Messages, GardesAvantLeParseur)
{
    struct Cas
    {
        const char* nom;
        juce::String texte;
        bool membre, chef; // read under the member's limits, under the leader's
    };
    const juce::String crochets = juce::String::repeatedString ("[", 50000);
    const Cas cas[] = {
        { "50 KB of [", crochets, false, false },
        { "32 deep", imbrique (limitesMembre.profondeur, "1"), true, true },
        { "33 deep", imbrique (limitesMembre.profondeur + 1, "1"), false, false },
        { "brackets in a string", "[\"" + crochets.substring (0, 1000) + "\"]", true, true },
        { "escaped quote, then brackets", "[\"\\\"" + crochets.substring (0, 1000) + "\"]", true, true },
        { "escaped backslash ends the string", "[\"\\\\\"," + imbrique (40) + "]", false, false },
        { "single-quoted string", "['\"" + crochets.substring (0, 1000) + "']", true, true },
        { "4000 keys", objetDeCles (4000), true, true },
        { "6000 keys within 64 KiB", objetDeCles (6000), false, true },
        { "100,000 keys", objetDeCles (100000), false, false },
        { "just over 64 KiB", "[\"" + juce::String::repeatedString ("x", 64 * 1024 - 3) + "\"]", false, true },
        // JUCE's reader overflows on long runs of digits: 18 fit its integer, 4 its exponent.
        { "18 digits", "[123456789012345678, -1.2345678901234567e-308]", true, true },
        { "19 digits", "[1234567890123456789]", false, false },
        { "19 digits before a point", "[1234567890123456789.5]", false, false },
        { "5-digit exponent", "[1e+10000]", false, false },
        { "digits in a string", "[\"12345678901234567890123\"]", true, true },
        { "true, then digits", "{\"a\": true, \"b\": 12345}", true, true },
    };
    for (const auto& c : cas)
    {
        const juce::MemoryBlock charge (c.texte.toRawUTF8(), c.texte.getNumBytesAsUTF8());
        EXPECT_EQ (! depuisCharge (charge).isVoid(), c.membre) << c.nom;
        EXPECT_EQ (! depuisCharge (charge, limitesChef).isVoid(), c.chef) << c.nom;
    }

    // Bytes that are not UTF-8 never become a string.
    const char invalide[] = { '[', '"', (char) 0xF0, (char) 0x9F, '"', ']' };
    EXPECT_TRUE (depuisCharge (juce::MemoryBlock (invalide, sizeof (invalide))).isVoid());
    // Nor do bytes behind a NUL, which the UTF-8 check stopped at (JUCE's number reader then
    // overflowed on them: found by fuzzing).
    const char apresNul[] = { '{', '"', 'a', '"', ':', '-', 0, (char) 0xB0, (char) 0xB0, (char) 0xB0, (char) 0x8C, (char) 0xFF };
    EXPECT_TRUE (depuisCharge (juce::MemoryBlock (apresNul, sizeof (apresNul))).isVoid());
    const char nulFinal[] = { '[', '1', ']', 0 };
    EXPECT_TRUE (depuisCharge (juce::MemoryBlock (nulFinal, sizeof (nulFinal))).isVoid());
    const auto accent = juce::String (juce::CharPointer_UTF8 ("[\"é\"]"));
    EXPECT_EQ (depuisCharge (juce::MemoryBlock (accent.toRawUTF8(), accent.getNumBytesAsUTF8()))[0].toString(),
               juce::String (juce::CharPointer_UTF8 ("é")));
}

// What the member does with each kind of leader message. A setting moves a parameter only
// when "parametre" is a string and the value a number that is finite in single precision;
// "brut" is used whenever the key is there.
TEST (Messages, LectureCoteMembre)
{
    struct Cas
    {
        juce::String json;
        juce::String appel; // "brut id v", "valeur id v", "autre" or "" for nothing
    };
    std::vector<Cas> cas = {
        { R"({"type":"regler","parametre":"mix","valeur":0.25,"brut":40})", "brut mix 40" },
        { R"({"type":"regler","parametre":"mix","valeur":0.25})", "valeur mix 0.25" },
        { R"({"type":"regler","parametre":"mix","brut":7})", "brut mix 7" },
        { R"({"type":"regler","parametre":"mix","valeur":-2})", "valeur mix -2" },
        { R"({"type":"regler","parametre":"mix","brut":"abc","valeur":0.5})", "" },
        { R"({"type":"regler","parametre":"mix"})", "" },
        { R"({"type":"regler","valeur":0.5})", "" },
        { R"({"type":"regler","parametre":12,"valeur":0.5})", "" },
        { R"({"type":"regler","parametre":["mix"],"valeur":0.5})", "" },
        { R"({"type":"regler","parametre":null,"valeur":0.5})", "" },
        { R"({"type":"bienvenue"})", "" },
        { R"({"type":"ecoute-chef","n":3})", "autre" },
        { R"({"n":3})", "autre" },
        { R"([1,2])", "autre" },
    };
    for (const char* cle : { "brut", "valeur" })
        for (const char* valeur : { "\"abc\"", "\"nan\"", "\"0.5\"", "null", "{}", "{\"v\":1}", "[]", "[0.5]", "true",
                                    "false", "-1e308", "1e308", "1e39", "1e999" })
            cas.push_back ({ juce::String (R"({"type":"regler","parametre":"mix",")") + cle + "\":" + valeur + "}", "" });

    for (const auto& c : cas)
    {
        Membre m ("Lirao", "plugin", "1.0.0");
        juce::String appel;
        m.reglerBrut = [&] (const juce::String& id, float v) { appel = "brut " + id + " " + juce::String (v); };
        m.reglerValeur = [&] (const juce::String& id, float v) { appel = "valeur " + id + " " + juce::String (v); };
        m.surMessage = [&] (const juce::var&) { appel = "autre"; };
        m.recevoir (juce::JSON::parse (c.json));
        EXPECT_EQ (appel, c.appel) << c.json;
    }

    // Nothing installed: nothing happens, nothing breaks.
    Membre nu ("Lirao", "plugin", "1.0.0");
    nu.recevoir (juce::JSON::parse (R"({"type":"regler","parametre":"mix","brut":3})"));
    nu.recevoir (juce::JSON::parse (R"({"type":"autre"})"));
}

// The six ports from the base must all be real ports: a base above 65530 is refused like text.
TEST (Messages, PortDeBase)
{
    const std::pair<const char*, int> cas[] = { { "1025", 1025 }, { "1024", 47860 }, { "abc", 47860 }, { "", 47860 }, { "  2000x", 2000 }, { "-3000", 47860 }, { "+1500", 1500 }, { "70000", 47860 }, { "65530", 65530 }, { "65531", 47860 }, { "99999", 47860 }, { "4294967297", 47860 }, { "99999999999999999999999", 47860 } };
    for (const auto& [texte, port] : cas)
        EXPECT_EQ (portDepuisTexte (texte), port) << texte;
}
