/*
 * Finds the musical key of a recording and turns it into tuning settings. The audio is mixed to
 * mono, its voiced frames feed a pitch histogram, and the histogram is folded into twelve note
 * weights that are compared with the major and minor profiles on each tonic. analyseTonalite ends
 * in settings and a message, mesureTonalite in raw figures; both go through estimer, so they judge
 * a recording alike. Too little singing leaves valide false, which both paths test before using
 * the key.
 */
#include "auto/Tonalite.h"

#include "engine/Detecteur.h"
#include "engine/Hauteur.h"
#include "plugin/Parametres.h"

#include <cmath>

namespace belvoro::autoreglage
{
namespace
{
constexpr double deuxPi = 6.283185307179586476925286766559;

// Histogram and key fit of a recording, shared by both entry points.
EstimationTonalite estimer (const juce::AudioBuffer<float>& tampon, double sampleRate, Histogramme& h)
{
    const auto mono = melangeMono (tampon);
    h = histogrammeHauteurs (mono.data(), mono.size(), sampleRate);
    return estimerTonalite (h);
}

} // namespace

std::vector<float> melangeMono (const juce::AudioBuffer<float>& tampon)
{
    const int n = tampon.getNumSamples();
    std::vector<float> mono ((size_t) std::max (0, n), 0.0f);
    // Without channels the result is n samples of silence, so its length still matches the
    // recording.
    if (tampon.getNumChannels() <= 0)
        return mono;

    // Channels beyond the second are ignored. Dividing by c makes this an average: 0.6 and 0.2
    // give 0.4.
    const int c = juce::jlimit (1, 2, tampon.getNumChannels());
    for (int ch = 0; ch < c; ++ch)
    {
        const float* x = tampon.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] += x[i] / (float) c;
    }
    return mono;
}

Histogramme histogrammeHauteurs (const float* echantillons, size_t nombre, double sampleRate)
{
    Histogramme h;
    // Written as a negated comparison so that a NaN sample rate is refused too.
    if (nombre == 0 || echantillons == nullptr || ! (sampleRate > 0.0))
        return h;

    Detecteur d;
    d.preparer (sampleRate);
    // Seconds between two analysis frames, so the totals do not depend on the sample rate.
    const double T = d.decimation() * d.pas() / sampleRate;

    for (size_t i = 0; i < nombre; ++i)
    {
        // A bad sample becomes silence instead of being skipped, which keeps the frame timing
        // intact.
        const float x = std::isfinite (echantillons[i]) ? echantillons[i] : 0.0f;
        if (! d.pousser (x))
            continue;
        // The first two frames of a voiced stretch are still settling.
        if (! d.estVoise() || d.serieVoisee() < 3)
            continue;

        // The period is in input samples: at 48000 Hz, 100 samples give 480 Hz.
        const double frequence = d.periode() > 0.0 ? sampleRate / d.periode() : 0.0;
        const double m = midiDepuisHz (frequence);
        const double clarte = d.clarte();
        if (! std::isfinite (m) || ! std::isfinite (clarte) || ! std::isfinite (T) || T <= 0.0)
            continue;

        // Clear frames weigh more. A negative clarity adds no weight, yet the frame still counts
        // in secondes, which is plain time.
        const double w = std::max (clarte, 0.0) * T;
        // One semitone is mapped to a full turn, so deviations of +49 and -49 cents are neighbours
        // and do not cancel out to "in tune".
        const double angle = (m - (double) std::lround (m)) * deuxPi;
        h.sommeCos += std::cos (angle) * w;
        h.sommeSin += std::sin (angle) * w;
        // The second fmod brings negative remainders into 0 to 1200. A note at 69.02 gives 902
        // cents, hence bin 90; 1196 cents round to 120 and wrap to bin 0.
        const double cents = std::fmod (std::fmod (m * 100.0, 1200.0) + 1200.0, 1200.0);
        const int bin = (int) std::floor (cents / 10.0 + 0.5) % 120;
        h.cases[(size_t) bin] += w;
        h.secondes += T;
    }
    return h;
}

// Pearson correlation, with the chroma rotated so that the tonic meets profile index 0: for tonic
// 7, k = 5 reads chroma[0].
double correlation (const std::array<double, 12>& chroma, const std::array<double, 12>& profil, int tonique)
{
    double mx = 0.0, mp = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        mx += chroma[(size_t) ((tonique + k) % 12)];
        mp += profil[(size_t) k];
    }
    mx /= 12.0;
    mp /= 12.0;

    double sxp = 0.0, sxx = 0.0, spp = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        const double x = chroma[(size_t) ((tonique + k) % 12)] - mx, p = profil[(size_t) k] - mp;
        sxp += x * p;
        sxx += x * x;
        spp += p * p;
    }
    // A flat chroma has no variance; returning 0 avoids dividing by zero.
    if (! (sxx > 0.0) || ! (spp > 0.0))
        return 0.0;
    return sxp / std::sqrt (sxx * spp);
}

EstimationTonalite estimerTonalite (const Histogramme& h)
{
    EstimationTonalite e;
    e.secondes = h.secondes;
    if (! (h.secondes >= secondesMinimales))
        return e;

    // Circular mean of the deviations: the singer's own tuning, -0.5 to 0.5 semitone.
    const double a = std::atan2 (h.sommeSin, h.sommeCos) / deuxPi;
    e.decalage = a * 100.0;

    for (int i = 0; i < 120; ++i)
    {
        const double poids = h.cases[(size_t) i];
        if (poids > 0.0)
        {
            // Removing the tuning offset first keeps a detuned note in its class: 40 cents above C
            // is bin 4, and with a = 0.4 it rounds to 0. The added 12 handles negative remainders.
            const long classe = ((std::lround (i / 10.0 - a) % 12) + 12) % 12;
            e.chroma[(size_t) classe] += poids;
        }
    }

    // Below the lowest possible correlation of -1, so the first candidate is accepted. Ties keep
    // the earlier one.
    double meilleure = -2.0;
    for (int t = 0; t < 12; ++t)
    {
        const double rMajeur = correlation (e.chroma, profilMajeur, t);
        if (rMajeur > meilleure)
        {
            meilleure = rMajeur;
            e.tonique = t;
            e.mineur = false;
        }
        const double rMineur = correlation (e.chroma, profilMineur, t);
        if (rMineur > meilleure)
        {
            meilleure = rMineur;
            e.tonique = t;
            e.mineur = true;
        }
    }

    // The runner-up must have other notes: the relative major or minor does not count.
    const int gagnant = parametres::masqueGamme (e.tonique, e.mineur ? 2 : 1);
    double seconde = -2.0;
    for (int t = 0; t < 12; ++t)
    {
        if (parametres::masqueGamme (t, 1) != gagnant)
            seconde = std::max (seconde, correlation (e.chroma, profilMajeur, t));
        if (parametres::masqueGamme (t, 2) != gagnant)
            seconde = std::max (seconde, correlation (e.chroma, profilMineur, t));
    }

    e.meilleure = meilleure;
    e.marge = meilleure - seconde;
    // Both a clear lead and a good fit are needed. A best of 0.89 with a margin of 0.15 gives sqrt
    // (0.5 × 0.8), about 0.63; a best of 0.45 or less gives 0.
    e.confiance = std::sqrt (juce::jlimit (0.0, 1.0, e.marge / 0.3) * juce::jlimit (0.0, 1.0, (meilleure - 0.45) / 0.55));
    e.valide = true;
    return e;
}

Proposition proposer (const EstimationTonalite& e)
{
    // An unsure estimate keeps its tonic but falls back to gamme 0, and the note mask follows that
    // choice.
    Proposition p;
    p.tonique = juce::jlimit (0, 11, (int) e.tonique);
    p.sure = e.valide && e.confiance >= confianceSure;
    p.gamme = p.sure ? (e.mineur ? 2 : 1) : 0;
    p.notes = (uint16_t) parametres::masqueGamme (p.tonique, p.gamme);
    return p;
}

juce::String nomTonalite (const EstimationTonalite& e)
{
    return juce::String (parametres::nomsNotes[juce::jlimit (0, 11, (int) e.tonique)])
           + (e.mineur ? " Minor" : " Major");
}

Resultat analyseTonalite (const juce::AudioBuffer<float>& tampon, double sampleRate)
{
    Histogramme h;
    return resultatTonalite (estimer (tampon, sampleRate, h));
}

Resultat resultatTonalite (const EstimationTonalite& e)
{
    Resultat r;
    if (! e.valide)
    {
        // Accented text goes through fromUTF8 because juce::String expects plain ASCII from a bare
        // literal.
        r.erreur = juce::String::fromUTF8 ("je n'ai pas assez entendu chanter : lance un passage où la voix tient des notes");
        return r;
    }

    const auto pourcent = juce::String (std::lround (e.confiance * 100.0));
    const auto p = proposer (e);
    r.reglages.push_back ({ parametres::id::tonique, (float) p.tonique });
    r.reglages.push_back ({ parametres::id::gamme, (float) p.gamme });
    // Bit i of the mask switches note i, so the twelve switches agree with the scale sent above.
    for (int i = 0; i < 12; ++i)
        r.reglages.push_back ({ parametres::identifiantNote (i), (p.notes >> i) & 1 ? 1.0f : 0.0f });
    r.reglages.push_back ({ parametres::id::vitesse, 50.0f });

    const auto vitesse = juce::String::fromUTF8 (" · Retune Speed ") + "50" + " ms";
    if (p.sure)
        r.message = juce::String::fromUTF8 ("Tonalité trouvée : ") + nomTonalite (e) + " (confiance " + pourcent + " %)" + vitesse;
    else
        r.message = juce::String::fromUTF8 ("Tonalité incertaine (confiance ") + pourcent + " %, peut-" + juce::String::fromUTF8 ("être ")
                    + nomTonalite (e) + ") : je propose Chromatic" + vitesse;
    return r;
}

juce::var mesureTonalite (const juce::AudioBuffer<float>& tampon, double sampleRate, const juce::var&)
{
    Histogramme h;
    const auto e = estimer (tampon, sampleRate, h);

    // Readers depend on the order: 120 bins, then the cosine sum, the sine sum and the seconds,
    // 123 values in all.
    juce::Array<juce::var> valeurs;
    for (double v : h.cases)
        valeurs.add (v);
    valeurs.add (h.sommeCos);
    valeurs.add (h.sommeSin);
    valeurs.add (h.secondes);

    auto* objet = new juce::DynamicObject();
    objet->setProperty ("histogramme", valeurs);
    objet->setProperty ("secondes", h.secondes);
    objet->setProperty ("tonalite", e.valide ? nomTonalite (e) : juce::String());
    objet->setProperty ("confiance", e.valide ? e.confiance : 0.0);
    objet->setProperty ("sure", e.valide && e.confiance >= confianceSure);
    // The var takes a counted reference to the object, which frees it with its last holder.
    return juce::var (objet);
}
} // namespace belvoro::autoreglage
