#pragma once

// Small singing-voice synthesiser used by tests, benchmarks and the demo.
// Its pitch ground truth is exact: it is the f0 that drove the glottal phase.

#include <cstdint>
#include <string>
#include <vector>

namespace voix
{

enum class Voyelle
{
    a,
    e,
    i,
    o,
    u
};
enum class Timbre
{
    homme,
    femme
};
enum class Bruit
{
    s,
    ch,
    souffle,
    souffleVoyelle, // a breath through a vowel-shaped tract: noise with the vowel's formants
    silence
};

// One sung note. Times in seconds, pitch in MIDI units (69 = 440 Hz).
struct Note
{
    double debut = 0.0;
    double duree = 0.5;
    double midi = 69.0; // the written note
    double ecartCents = 0.0; // how far off the singer is (added to midi)
    double midiFin = 0.0; // > 0: glide linearly in semitones to this note over the duration
    Voyelle voyelle = Voyelle::a;
    double niveau = 1.0; // relative loudness: the note's RMS before the final scaling
    double attaque = 0.04; // raised-cosine rise, s (ignored when tied to the previous note)
    double relache = 0.08; // raised-cosine fall, s (ignored when tied to the next note)
    double vibratoHz = 0.0;
    double vibratoCents = 0.0; // peak deviation
    double vibratoDelai = 0.3; // vibrato starts this long after the note, then fades in
    double portamento = 0.06; // glide time from the previous note when tied to it, s
    // For this long after the onset every other glottal cycle is weaker (period doubling, as
    // a creaky or pressed onset has): the waveform repeats at twice the sung period.
    double sousHarmonique = 0.0;
};

// An unvoiced stretch: fricative, breath or explicit silence.
struct Evenement
{
    double debut = 0.0;
    double duree = 0.2;
    Bruit bruit = Bruit::souffle;
    double niveau = 1.0; // 1: "s"/"ch" 10 dB and a breath 22 dB below a note of level 1
    Voyelle voyelle = Voyelle::a; // the tract's shape for souffleVoyelle (the partition's timbre)
};

// Notes that touch (gap <= 2 ms) are sung legato: no release/attack between them,
// continuous glottal phase, portamento from the previous pitch.
struct Partition
{
    Timbre timbre = Timbre::femme;
    std::vector<Note> notes;
    std::vector<Evenement> bruits;
    double aspiration = 0.1; // breath noise in the voice (0.1: about 27 dB below the harmonics)
    double jitter = 0.003; // relative f0 deviation drawn each glottal period
    double shimmer = 0.04; // relative amplitude deviation drawn each period
    double deriveCents = 4.0; // peak of the slow pitch wander
    double crete = 0.5; // the whole render is scaled to this peak (0.5 = -6 dBFS)
    double duree = 0.0; // total length; 0 = last event end + 0.2 s

    double dureeTotale() const;
};

// Ground truth at one instant.
//   f0 == 0              : nothing sung, a detector must say unvoiced.
//   f0 > 0 && !voise     : soft attack or release tail (below half the note's level): either answer is fine.
//   voise                : sustained sung part, pitch is f0 (Hz, jitter and drift included).
struct PointHauteur
{
    double t = 0.0;
    double f0 = 0.0;
    bool voise = false;
};

struct Rendu
{
    double fs = 0.0;
    std::vector<float> echantillons;
    std::vector<PointHauteur> piste; // every 10 ms from t = 0
    std::vector<double> f0Instantane; // per sample, Hz, 0 where no glottal source sounds
    std::vector<uint8_t> voiseInstantane; // per sample, 1 in sustained sung parts

    double duree() const { return fs > 0 ? double (echantillons.size()) / fs : 0.0; }
    PointHauteur verite (double t) const; // nearest sample
    PointHauteur veriteFenetre (double t0, double t1) const; // log-mean f0; voise only if voiced throughout
};

Rendu synthetiser (const Partition& partition, double fs, uint32_t graine);

std::vector<std::string> prereglages();
bool partitionPrereglage (const std::string& nom, Partition& sortie); // false if unknown
Rendu prereglage (const std::string& nom, double fs, uint32_t graine = 1); // empty if unknown

// A melody of about 8 s in the given key (tonique 0..11, C = 0), major or natural minor,
// every note sung decalageCents off. The seed picks the tune; tonic first and last.
// Female range: tonic in C4..B4, notes from a fourth below to an octave above.
// Male range: one octave lower.
Partition melodieEnTonalite (int tonique, bool mineur, double decalageCents, uint32_t graine,
                             Timbre timbre = Timbre::femme);

// A breath through a vowel-shaped tract from 0.1 s to 0.6 s and, when noteApres, one note
// sung 30 cents sharp from 0.65 s to 1.45 s: A2 (110 Hz) for the male timbre, A3 for the female.
Partition souffleEtNote (Timbre timbre, Voyelle voyelle, bool noteApres);
// Octave traps: held notes that leap an octave up and down abruptly (legato, 5 ms glides), then
// separate notes whose first six cycles are period-doubled. Male range (from C3) when grave, else
// female (from A3).
Partition sautsDOctave (bool grave);
// Scales a render so that its samples in [debut, fin) s have the RMS dbfs (dB full scale).
void mettreAuNiveau (Rendu& rendu, double debut, double fin, double dbfs);

} // namespace voix
