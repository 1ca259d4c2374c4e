#include "Aides.h"
#include "Chant.h"
#include "Hauteurs.h"
#include "network/FilMesures.h"

#include <gtest/gtest.h>

TEST (Parametres, LesVingtTroisDansLOrdreDuHote)
{
    struct Attendu
    {
        const char* id;
        const char* nom;
        float mini, maxi, defaut;
        const char* unite;
        const char* texteDefaut;
    };
    const Attendu attendus[] = {
        { "tonique", "Key", 0, 11, 0, "", "C" },
        { "gamme", "Scale", 0, 9, 0, "", "Chromatic" },
        { "vitesse", "Retune Speed", 0, 400, 20, "ms", "20" },
        { "humanize", "Humanize", 0, 100, 0, "%", "0" },
        { "vibrato", "Vibrato", -100, 100, 0, "%", "0" },
        { "formant", "Formant", -12, 12, 0, "st", "0.0" },
        { "preserver", "Preserve Formants", 0, 1, 1, "", "On" },
        { "transpose", "Transpose", -12, 12, 0, "st", "0" },
        { "mix", "Mix", 0, 100, 100, "%", "100" },
        { "sortie", "Output", -12, 12, 0, "dB", "0.0" },
        { "n0", "Note C", 0, 1, 1, "", "On" },
        { "n1", "Note C#", 0, 1, 1, "", "On" },
        { "n2", "Note D", 0, 1, 1, "", "On" },
        { "n3", "Note Eb", 0, 1, 1, "", "On" },
        { "n4", "Note E", 0, 1, 1, "", "On" },
        { "n5", "Note F", 0, 1, 1, "", "On" },
        { "n6", "Note F#", 0, 1, 1, "", "On" },
        { "n7", "Note G", 0, 1, 1, "", "On" },
        { "n8", "Note Ab", 0, 1, 1, "", "On" },
        { "n9", "Note A", 0, 1, 1, "", "On" },
        { "n10", "Note Bb", 0, 1, 1, "", "On" },
        { "n11", "Note B", 0, 1, 1, "", "On" },
        { "diapason", "Tuning", 400, 480, 440, "Hz", "440.0" },
    };

    ZovozizoDidurevod p;
    const auto& liste = p.getParameters();
    ASSERT_EQ (liste.size(), 23);
    for (int i = 0; i < 23; ++i)
    {
        const auto& a = attendus[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (liste[i]);
        ASSERT_NE (param, nullptr) << i;
        EXPECT_EQ (param->getParameterID(), a.id) << i;
        EXPECT_EQ (param->getName (100), a.nom) << i;
        EXPECT_EQ (param->getNormalisableRange().start, a.mini) << a.id;
        EXPECT_EQ (param->getNormalisableRange().end, a.maxi) << a.id;
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), a.defaut) << a.id;
        EXPECT_EQ (param->getLabel(), a.unite) << a.id;
        EXPECT_EQ (param->getCurrentValueAsText(), a.texteDefaut) << a.id;
        EXPECT_TRUE (param->isAutomatable()) << a.id;
        EXPECT_FALSE (param->isMetaParameter()) << a.id;
        EXPECT_EQ (param->getVersionHint(), 1) << a.id;
    }
}

TEST (Parametres, TextesDesValeurs)
{
    struct Cas
    {
        const char* id;
        float valeur;
        const char* texte;
    };
    const Cas cas[] = {
        { "vitesse", 0, "0" },
        { "vitesse", 399.6f, "400" },
        { "mix", 49.5f, "50" },
        { "humanize", 7, "7" },
        { "vibrato", -40, "-40" },
        { "vibrato", 0, "0" },
        { "vibrato", 35, "+35" },
        { "transpose", -3, "-3" },
        { "transpose", 0, "0" },
        { "transpose", 5, "+5" },
        { "formant", 1.5f, "+1.5" },
        { "formant", -3.2f, "-3.2" },
        { "sortie", 0, "0.0" },
        { "sortie", 0.04f, "0.0" },
        { "sortie", -0.04f, "0.0" },
        { "sortie", 0.1f, "+0.1" },
        { "sortie", -0.5f, "-0.5" },
        { "sortie", 12, "+12.0" },
        { "tonique", 3, "Eb" },
        { "tonique", 11, "B" },
        { "gamme", 9, "Blues" },
        { "gamme", 3, "Harmonic Minor" },
        { "diapason", 432, "432.0" },
        { "diapason", 415.3f, "415.3" },
        { "diapason", 480, "480.0" },
    };
    ZovozizoDidurevod p;
    for (const auto& c : cas)
    {
        auto* param = p.etatParametres().getParameter (c.id);
        // The text function sees the value as given; the framework snaps it when it is set.
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.valeur), 2), c.texte) << c.id << " " << c.valeur;
    }
}

TEST (Parametres, VitesseInclinee)
{
    ZovozizoDidurevod p;
    auto* v = dynamic_cast<juce::RangedAudioParameter*> (p.etatParametres().getParameter ("vitesse"));
    EXPECT_NEAR (v->getNormalisableRange().skew, 0.3654f, 1e-4f);
    EXPECT_NEAR (v->convertFrom0to1 (0.5f), 60.0f, 1e-3f);
    EXPECT_NEAR (v->convertFrom0to1 (0.25f), 400.0f * std::pow (0.25f, 1.0f / v->getNormalisableRange().skew), 1e-3f);
    EXPECT_EQ (v->convertFrom0to1 (1.0f), 400.0f);
    auto* h = dynamic_cast<juce::RangedAudioParameter*> (p.etatParametres().getParameter ("humanize"));
    EXPECT_EQ (h->getNormalisableRange().skew, 1.0f);
}

TEST (Parametres, MasquesDesGammes)
{
    struct Cas
    {
        int tonique, gamme, masque;
    };
    const Cas cas[] = {
        { 0, 0, 0xFFF },
        { 7, 0, 0xFFF },
        { 0, 1, 0xAB5 },
        { 9, 2, 0xAB5 },
        { 2, 1, 0xAD6 },
        { 0, 9, 0x4E9 },
        { 0, 7, 0x295 },
        { 11, 1, 0xD5A },
        { 14, 1, 0xAD6 },
        { -10, 1, 0xAD6 },
        { 0, 42, 0x4E9 },
        { 0, -3, 0xFFF },
        { 4, 3, 0xAD9 },
    };
    for (const auto& c : cas)
        EXPECT_EQ (parametres::masqueGamme (c.tonique, c.gamme), c.masque) << c.tonique << " " << c.gamme;
}

TEST (Parametres, ReglagesCourantsArrondis)
{
    ZovozizoDidurevod p;
    auto fixer = [&] (const char* id, float v) {
        // Straight into the value cell, past the parameter's snapping, as a host's
        // unsnapped automation could leave it.
        p.etatParametres().getRawParameterValue (id)->store (v);
    };
    fixer ("tonique", 10.6f);
    fixer ("gamme", 12.0f);
    fixer ("vitesse", 20.5f);
    fixer ("humanize", 2.49f);
    fixer ("vibrato", -30.5f);
    fixer ("formant", 1.26f);
    fixer ("preserver", 0.4f);
    fixer ("transpose", -2.5f);
    fixer ("mix", 99.5f);
    fixer ("sortie", -0.05f);
    fixer ("diapason", 432.04f);
    fixer ("n3", 0.0f);
    fixer ("n5", 0.49f);
    const auto r = p.reglagesCourants();
    EXPECT_EQ (r.tonique, 11);
    EXPECT_EQ (r.gamme, 9);
    EXPECT_EQ (r.vitesse, 21.0f);
    EXPECT_EQ (r.humanize, 2.0f);
    EXPECT_EQ (r.vibrato, -31.0f);
    EXPECT_FLOAT_EQ (r.formant, 1.3f);
    EXPECT_FALSE (r.preserver);
    EXPECT_EQ (r.transpose, -3.0f);
    EXPECT_EQ (r.mix, 100.0f);
    EXPECT_FLOAT_EQ (r.sortie, -0.1f);
    EXPECT_FLOAT_EQ (r.diapason, 432.0f);
    EXPECT_EQ (r.notes, 0xFFF & ~(1 << 3) & ~(1 << 5));
}

// A host can send NaN through the normalised value (the framework's clamps let it through):
// the snapshot then carries the parameter's default, and once the host sends a number again
// nothing stays latched (the smoothed mix and gain used to hold NaN until the next prepare).
TEST (Parametres, ValeurNonFinieDuHote)
{
    const auto voix = chant (44100, 1);
    const int moitie = voix.getNumSamples() / 2;
    // Copies: a buffer that refers to another's samples is copied as a reference, and `rendre`
    // would then play each case over the previous one's output.
    juce::AudioBuffer<float> debut (1, moitie), fin (1, moitie);
    debut.copyFrom (0, 0, voix, 0, 0, moitie);
    fin.copyFrom (0, 0, voix, 0, moitie, moitie);
    // What a processor that never saw the value plays over the second half: its level from
    // 0.1 s on (the level and the mix glide back in 20 ms), and the pitch heard there.
    const int debutMesure = 4410, longueurMesure = moitie - debutMesure;
    const auto niveauDb = [&] (const juce::AudioBuffer<float>& b) {
        return juce::Decibels::gainToDecibels (b.getRMSLevel (0, debutMesure, longueurMesure));
    };
    const auto hauteurEntendue = [&] (const juce::AudioBuffer<float>& b, int latence) {
        return hauteurMediane (hauteurs (b.getReadPointer (0), (size_t) b.getNumSamples(), 44100, latence), 0.1, 0.9);
    };
    double niveauAttendu = 0.0;
    {
        ZovozizoDidurevod neuf;
        neuf.filDeMesures().stopThread (2000);
        disposer (neuf, juce::AudioChannelSet::mono());
        neuf.prepareToPlay (44100, 512);
        rendre (neuf, debut, 512);
        const auto apres = rendre (neuf, fin, 512);
        niveauAttendu = niveauDb (apres);
        // The A3 sung 40 cents flat comes out on A3.
        ASSERT_NEAR (hauteurEntendue (apres, neuf.getLatencySamples()), 57.0, 0.05);
    }
    for (int i = 0; i < parametres::nombre; ++i)
    {
        for (const float v : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() })
        {
            const auto id = parametres::identifiant (i);
            ZovozizoDidurevod p;
            p.filDeMesures().stopThread (2000);
            disposer (p, juce::AudioChannelSet::mono());
            p.prepareToPlay (44100, 512);
            auto* param = p.getParameters()[i];
            // As a host's automation arrives: the value, then the listeners (the plain value the
            // audio thread reads is updated by them).
            param->setValueNotifyingHost (v);
            const auto r = p.reglagesCourants();
            if (std::isnan (v))
            {
                const Reglages d;
                EXPECT_TRUE (r.tonique == d.tonique && r.gamme == d.gamme && r.notes == d.notes && r.vitesse == d.vitesse
                             && r.humanize == d.humanize && r.vibrato == d.vibrato && r.formant == d.formant
                             && r.preserver == d.preserver && r.transpose == d.transpose && r.mix == d.mix
                             && r.sortie == d.sortie && r.diapason == d.diapason)
                    << id << ": a NaN reads as the default";
            }
            for (const float x : { r.vitesse, r.humanize, r.vibrato, r.formant, r.transpose, r.mix, r.sortie, r.diapason })
                EXPECT_TRUE (std::isfinite (x)) << id;

            const auto avant = rendre (p, debut, 512);
            param->setValueNotifyingHost (param->getDefaultValue());
            const auto apres = rendre (p, fin, 512);
            for (const auto* b : { &avant, &apres })
                for (int k = 0; k < b->getNumSamples(); ++k)
                    ASSERT_TRUE (std::isfinite (b->getSample (0, k))) << id << " = " << v << ", sample " << k;
            EXPECT_GT (apres.getRMSLevel (0, 0, moitie), 0.01f) << id << " = " << v;
            EXPECT_GT (p.nbVoises.load(), 0) << id << " = " << v;
            EXPECT_NEAR (niveauDb (apres), niveauAttendu, 0.5) << id << " = " << v;
            EXPECT_NEAR (hauteurEntendue (apres, p.getLatencySamples()), 57.0, 0.05) << id << " = " << v;
        }
    }
}

TEST (Parametres, AppliquerGammeUnGesteParNoteChangee)
{
    ZovozizoDidurevod p;
    EcouteurHote hote (p);
    automatiser (p, "gamme", 1); // Major
    automatiser (p, "tonique", 2); // D
    hote.effacer();
    p.appliquerGamme();
    EXPECT_EQ (masqueNotes (p), 0xAD6);
    // D major turns off C, Eb, F, Ab and Bb: five toggles, one gesture each.
    EXPECT_EQ (hote.totalGestes(), 5);
    for (int n : { 0, 3, 5, 8, 10 })
    {
        EXPECT_EQ (hote.debuts[10 + n], 1) << n;
        EXPECT_EQ (hote.fins[10 + n], 1) << n;
    }
    hote.effacer();
    p.appliquerGamme();
    EXPECT_EQ (hote.totalGestes(), 0);
}

TEST (Parametres, RallumageParLaMinuterie)
{
    ZovozizoDidurevod p;
    EcouteurHote hote (p);
    pomper (120);
    EXPECT_EQ (hote.totalGestes(), 0) << "no relighting at start-up";

    automatiser (p, "gamme", 2); // C minor by automation
    pomper (80);
    EXPECT_EQ (masqueNotes (p), parametres::masqueGamme (0, 2));
    EXPECT_EQ (hote.totalGestes(), 5); // C#, E, F#, A and B go off

    hote.effacer();
    automatiser (p, "tonique", 9); // A minor: same notes as C major
    pomper (80);
    EXPECT_EQ (masqueNotes (p), 0xAB5);

    // A note changed in the same tick as the key keeps the notes as they came.
    automatiser (p, "tonique", 4);
    automatiser (p, "n0", 0);
    pomper (80);
    EXPECT_EQ (masqueNotes (p), 0xAB5 & ~1);

    // Notes alone never move the key or the scale.
    automatiser (p, "n1", 1);
    pomper (80);
    EXPECT_EQ (p.reglagesCourants().tonique, 4);
    EXPECT_EQ (p.reglagesCourants().gamme, 2);
    EXPECT_EQ (masqueNotes (p), (0xAB5 & ~1) | 2);

    // The next key change relights again.
    automatiser (p, "gamme", 0);
    pomper (80);
    EXPECT_EQ (masqueNotes (p), 0xFFF);
}

// Settings from the leader and from AUTO are host gestures, clamped and snapped.
TEST (Parametres, ReglagesBrutsEtNormalisesParGeste)
{
    ZovozizoDidurevod p;
    EcouteurHote hote (p);
    auto& etat = p.etatParametres();

    parametres::reglerBrut (etat, "vitesse", 1000.0f);
    EXPECT_FLOAT_EQ (brut (p, "vitesse"), 400.0f);
    parametres::reglerBrut (etat, "vitesse", 12.6f);
    EXPECT_FLOAT_EQ (brut (p, "vitesse"), 13.0f);
    parametres::reglerNormalise (etat, "mix", 1.5f);
    EXPECT_FLOAT_EQ (etat.getParameter ("mix")->getValue(), 1.0f);

    const int indexVitesse = etat.getParameter ("vitesse")->getParameterIndex();
    const int indexMix = etat.getParameter ("mix")->getParameterIndex();
    EXPECT_EQ (hote.debuts[indexVitesse], 2);
    EXPECT_EQ (hote.fins[indexVitesse], 2);
    EXPECT_EQ (hote.debuts[indexMix], 1);

    // Unknown parameters and values that are not finite move nothing and make no gesture.
    hote.effacer();
    parametres::reglerBrut (etat, "inconnu", 1.0f);
    parametres::reglerNormalise (etat, "inconnu", 1.0f);
    for (const float v : { std::nanf (""), INFINITY, -INFINITY })
    {
        parametres::reglerNormalise (etat, "mix", v);
        parametres::reglerBrut (etat, "sortie", v);
    }
    EXPECT_FLOAT_EQ (etat.getParameter ("mix")->getValue(), 1.0f);
    EXPECT_FLOAT_EQ (brut (p, "sortie"), 0.0f);
    EXPECT_EQ (hote.totalGestes(), 0);
}
