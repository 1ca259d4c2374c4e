#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ZovozizoDidurevod;

// The plug-in window. Its widgets are nested classes, each defined in its own file.
class ZuveroruVuredi : public juce::AudioProcessorEditor
{
public:
    class Bouton;
    class BoutonAuto;
    class Choix;
    class Clavier;
    class Interrupteur;
    class Pilule;

    explicit ZuveroruVuredi (ZovozizoDidurevod& p);
    ~ZuveroruVuredi() override;

    void paint (juce::Graphics& g) override;

private:
    ZovozizoDidurevod& processeur;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZuveroruVuredi)
};
