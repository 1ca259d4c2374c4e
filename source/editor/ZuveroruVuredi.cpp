#include "ZuveroruVuredi.h"

#include "Apparence.h"
#include "ZovozizoDidurevod.h"

ZuveroruVuredi::ZuveroruVuredi (ZovozizoDidurevod& p) : AudioProcessorEditor (p), processeur (p)
{
    setSize (1040, 740);
}

ZuveroruVuredi::~ZuveroruVuredi() = default;

void ZuveroruVuredi::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette().fondBulle));
}
