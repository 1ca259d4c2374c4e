// The detector's decisions against references made once: on every synthesiser preset at 44.1, 48,
// 96 and 192 kHz and on the voice recordings, each analysis's voicing and voiced run exactly, and
// its coarse and refined periods, fed as the engine feeds it. A change meant to make the engine
// cheaper may move the output by rounding; it may not move these. The references hold, per second
// of audio, a hash of the voicing and the sums of both periods (equal within a thousandth of a
// sample: rounding moves them by far less, one lag chosen differently by a whole sample), so that
// a difference is located without keeping the decisions themselves in the repository.
//
// Both sum orders (AVX2 where the processor has it, the plain loops everywhere) must give the
// same decisions. LIRAO_REGENERER_REFERENCES=1 rewrites the references from the current build
// (after a change meant to move the decisions, said and measured elsewhere).
#include "Empreinte.h"
#include "Enregistrements.h"
#include "engine/Detecteur.h"
#include "voix/Voix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
struct Cas
{
    std::string nom;
    std::vector<float> x;
    double fs;
};

void melanger (uint64_t& h, int64_t v)
{
    melangerOctets (h, &v, sizeof v);
}

struct Seconde
{
    uint64_t voisement = empreinteVide;
    double grossieres = 0.0, fines = 0.0;
};

// Per second of input, every analysis completed in it, the detector fed as the engine feeds it:
// runs without an analysis at once, then the sample that completes one.
std::vector<Seconde> decisions (const std::vector<float>& x, double fs)
{
    Detecteur d;
    d.preparer (fs);
    const auto seconde = (size_t) std::lround (fs);
    std::vector<Seconde> secondes ((x.size() + seconde - 1) / seconde);
    for (size_t i = 0; i < x.size();)
    {
        i += (size_t) d.pousserSansAnalyse (x.data() + i, (int) (x.size() - i));
        if (i == x.size())
            break;
        if (d.pousser (x[i]))
        {
            auto& s = secondes[i / seconde];
            melanger (s.voisement, (int64_t) i);
            melanger (s.voisement, d.estVoise() ? 1 : 0);
            melanger (s.voisement, d.serieVoisee());
            s.grossieres += d.periodeGrossiere();
            s.fines += d.periode();
        }
        ++i;
    }
    return secondes;
}

std::vector<Cas> cas()
{
    std::vector<Cas> liste;
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& nom : voix::prereglages())
            liste.push_back ({ nom + "-" + std::to_string ((int) fs), voix::prereglage (nom, fs, 1).echantillons, fs });
    if (const auto dossier = voix::dossierEnregistrements(); ! dossier.empty())
        for (const char* fichier : { "singing-female.wav", "vignesh.wav", "soprano-E4.wav", "speech-female.wav", "speech-male.wav" })
        {
            voix::Son son;
            if (voix::lireWav (dossier + "/" + fichier, son) && ! son.canaux.empty())
                liste.push_back ({ fichier, son.canaux.front(), son.fs });
        }
    return liste;
}

// One line per case: its name, then per second "hash grossieres fines".
std::map<std::string, std::vector<Seconde>> lireReferences (const std::string& chemin)
{
    std::map<std::string, std::vector<Seconde>> r;
    std::ifstream f (chemin);
    std::string ligne;
    while (std::getline (f, ligne))
    {
        std::istringstream l (ligne);
        std::string nom, h;
        l >> nom;
        Seconde s;
        while (l >> h >> s.grossieres >> s.fines)
        {
            s.voisement = std::stoull (h, nullptr, 16);
            r[nom].push_back (s);
        }
    }
    return r;
}

struct SansAvx2
{
    explicit SansAvx2 (bool oui)
    {
        if (oui)
            setenv ("LIRAO_SANS_AVX2", "1", 1);
    }
    ~SansAvx2() { unsetenv ("LIRAO_SANS_AVX2"); }
};
} // namespace

TEST (Decisions, IdentiquesAuxReferences)
{
    const std::string chemin = LIRAO_REFERENCES_DECISIONS;
    const auto liste = cas();
    if (const char* r = std::getenv ("LIRAO_REGENERER_REFERENCES"); r != nullptr && std::string (r) == "1")
    {
        std::ofstream f (chemin);
        for (const auto& c : liste)
        {
            f << c.nom;
            char h[80];
            for (const auto& e : decisions (c.x, c.fs))
            {
                std::snprintf (h, sizeof h, " %016llx %.4f %.4f", (unsigned long long) e.voisement, e.grossieres, e.fines);
                f << h;
            }
            f << "\n";
        }
        ASSERT_TRUE (f.good()) << chemin;
        GTEST_SKIP() << "references rewritten: " << chemin;
    }

    const auto references = lireReferences (chemin);
    ASSERT_FALSE (references.empty()) << "no references in " << chemin;
    int comparees = 0;
    for (bool simple : { false, true })
    {
        SansAvx2 chemin (simple);
        for (const auto& c : liste)
        {
            SCOPED_TRACE (c.nom + (simple ? ", plain loops" : ""));
            const auto it = references.find (c.nom);
            ASSERT_NE (it, references.end()) << "no reference for " << c.nom;
            const auto obtenues = decisions (c.x, c.fs);
            ASSERT_EQ (obtenues.size(), it->second.size());
            for (size_t s = 0; s < obtenues.size(); ++s)
            {
                const auto& a = obtenues[s];
                const auto& b = it->second[s];
                if (a.voisement != b.voisement || std::abs (a.grossieres - b.grossieres) > 1e-3 || std::abs (a.fines - b.fines) > 1e-3)
                {
                    ADD_FAILURE() << "decisions differ from " << s << " s: voicing " << (a.voisement == b.voisement ? "same" : "differs")
                                  << ", coarse periods' sum " << a.grossieres << " against " << b.grossieres << ", refined "
                                  << a.fines << " against " << b.fines;
                    break;
                }
            }
            ++comparees;
        }
    }
    EXPECT_GE (comparees, 2 * 28);
    EXIGER_ENREGISTREMENTS (dossier);
    EXPECT_EQ (references.size(), liste.size()) << "a recording's reference was not checked";
}
