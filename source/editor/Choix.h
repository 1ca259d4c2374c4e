#pragma once

#include "editor/ZuveroruVuredi.h"

#include <functional>

// A selector for a choice parameter: arrows step through the items (wrapping round), the
// middle opens the list.
class ZuveroruVuredi::Choix : public juce::Component,
                              public juce::SettableTooltipClient
{
public:
    Choix (juce::RangedAudioParameter& parametre, const juce::String& titre,
           std::function<juce::String (int)> texteElement, std::function<void()> surChangement);

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;

    // The list as it would open now: one item per index, identifier index + 1, the current one ticked.
    juce::PopupMenu menu() const;
    // Shows the list and later hands its answer (0 when dismissed) to the callback. The real
    // pop-up by default; tests replace it.
    std::function<void (juce::PopupMenu, juce::PopupMenu::Options, std::function<void (int)>)> afficherMenu;

    int indiceAffiche() const noexcept { return indice; }
    int zoneSurvol() const noexcept { return zoneSurvolee; }
    int nombreElements() const noexcept { return juce::jmax (1, parametre.getNumSteps()); }

private:
    int zoneA (juce::Point<float> position) const;
    void choisir (int nouvelIndice);

    juce::RangedAudioParameter& parametre;
    juce::String titre;
    std::function<juce::String (int)> texteElement;
    std::function<void()> surChangement;
    juce::ParameterAttachment attachement;
    int32_t indice = 0;
    int32_t zoneSurvolee = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choix)
};
