// lirao-voix: writes a synthetic sung voice and its exact pitch track.
//   lirao-voix [--preset NAME] [--rate R] [--seed N] [--format 16|24|float] [--list] OUT.wav [OUT.csv]

#include "voix/Voix.h"
#include "voix/Wav.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Prints the message to stderr and hands the code back, so main can report and leave in one
// `return erreur (...)`. The default 2 marks a bad command line; failures while writing the
// outputs pass 1.
int erreur (const std::string& texte, int code = 2)
{
    std::fprintf (stderr, "lirao-voix : %s\n", texte.c_str());
    return code;
}

// Succeeds only if the number runs to the end of the text and fits under `maximum`: "44100"
// passes, "44100x" and "" don't. `valeur` may be overwritten even on failure.
bool lireEntier (const std::string& texte, unsigned long long maximum, unsigned long long& valeur)
{
    // strtoull accepts "-1" and wraps it to a huge value, so a leading sign is refused first.
    if (texte.empty() || texte[0] == '-' || texte[0] == '+')
        return false;
    // strtoull sets errno on overflow but never clears it; a stale value would reject a good
    // number.
    errno = 0;
    char* fin = nullptr;
    valeur = std::strtoull (texte.c_str(), &fin, 10);
    return errno == 0 && *fin == '\0' && valeur <= maximum;
}

// Swaps a final .wav, in any case, for .csv, or else appends: "a.WAV" gives "a.csv", "a.aif" gives
// "a.aif.csv". A bare ".wav" is too short to be stripped and gives ".wav.csv".
std::string cheminCsv (const std::string& wav)
{
    const size_t n = wav.size();
    if (n > 4)
    {
        std::string ext = wav.substr (n - 4);
        // tolower is undefined for negative values, which a plain char can hold in accented paths.
        for (auto& c : ext)
            c = char (std::tolower (static_cast<unsigned char> (c)));
        if (ext == ".wav")
            return wav.substr (0, n - 4) + ".csv";
    }
    return wav + ".csv";
}

} // namespace

int main (int argc, char** argv)
{
    std::string preset = "melodie", sortieWav, sortieCsv;
    unsigned long long fs = 44100, graine = 1;
    voix::FormatWav format = voix::FormatWav::pcm24;
    bool lister = false;
    std::vector<std::string> positionnels;

    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Takes the next argument as the option's value by advancing the loop's own `i`, so the
        // loop doesn't see it again. The value is taken even if it starts with a dash.
        auto valeur = [&] (std::string& v) {
            if (i + 1 >= argc)
                return false;
            v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--list")
            lister = true;
        else if (a == "--preset")
        {
            if (! valeur (v))
                return erreur ("--preset attend un nom (voir --list)");
            preset = v;
        }
        else if (a == "--rate")
        {
            // The order matters: `fs` holds the typed rate only once lireEntier has run, so the
            // lower bound is tested last.
            if (! valeur (v) || ! lireEntier (v, 384000, fs) || fs < 8000)
                return erreur ("--rate attend une fréquence entière entre 8000 et 384000 Hz");
        }
        else if (a == "--seed")
        {
            if (! valeur (v) || ! lireEntier (v, 0xFFFFFFFFull, graine))
                return erreur ("--seed attend un entier entre 0 et 4294967295");
        }
        else if (a == "--format")
        {
            if (! valeur (v))
                return erreur ("--format attend 16, 24 ou float");
            if (v == "16")
                format = voix::FormatWav::pcm16;
            else if (v == "24")
                format = voix::FormatWav::pcm24;
            else if (v == "float")
                format = voix::FormatWav::flottant32;
            else
                return erreur ("--format attend 16, 24 ou float, pas « " + v + " »");
        }
        else if (a.size() > 1 && a[0] == '-')
            return erreur ("option inconnue « " + a + " » ; usage : lirao-voix [--preset NOM] [--rate R] [--seed N] "
                                                      "[--format 16|24|float] [--list] SORTIE.wav [SORTIE.csv]");
        else
            positionnels.push_back (a);
    }

    const auto noms = voix::prereglages();
    if (lister)
    {
        for (const auto& nom : noms)
        {
            voix::Partition p;
            voix::partitionPrereglage (nom, p);
            std::printf ("%-14s %.2f s\n", nom.c_str(), p.dureeTotale());
        }
        // With an output path as well, --list prints the presets and the render still goes ahead.
        if (positionnels.empty())
            return 0;
    }

    if (positionnels.empty())
        return erreur ("fichier de sortie .wav manquant");
    if (positionnels.size() > 2)
        return erreur ("trop d'arguments : « " + positionnels[2] + " »");
    sortieWav = positionnels[0];
    sortieCsv = positionnels.size() == 2 ? positionnels[1] : cheminCsv (sortieWav);
    // The CSV is opened with "w" after the WAV is written, so a shared path would wipe the audio.
    if (sortieCsv == sortieWav)
        return erreur ("le WAV et le CSV ont le même chemin");

    voix::Partition partition;
    if (! voix::partitionPrereglage (preset, partition))
    {
        std::string liste;
        for (const auto& nom : noms)
            liste += (liste.empty() ? "" : ", ") + nom;
        return erreur ("préréglage inconnu « " + preset + " » (connus : " + liste + ")");
    }

    // The narrowing of the seed loses nothing, since --seed is capped at 32 bits.
    const voix::Rendu rendu = voix::synthetiser (partition, double (fs), uint32_t (graine));
    std::string texte;
    if (! voix::ecrireWav (sortieWav, rendu.echantillons, rendu.fs, format, &texte))
        return erreur (texte, 1);

    FILE* csv = std::fopen (sortieCsv.c_str(), "w");
    if (! csv)
        return erreur ("impossible de créer « " + sortieCsv + " »", 1);
    std::fprintf (csv, "temps_s,f0_hz,voise\n");
    for (const auto& p : rendu.piste)
        std::fprintf (csv, "%.2f,%.4f,%d\n", p.t, p.f0, p.voise ? 1 : 0);
    // Buffered text may reach the disk only at fclose, so a full disk can show up here first.
    if (std::fclose (csv) != 0)
        return erreur ("erreur d'écriture de « " + sortieCsv + " »", 1);
    return 0;
}
