/*
 * Declares a button that holds its label and hover state but not its action, which the owner plugs
 * in from outside.
 */
#pragma once

#include "editor/ZuveroruVuredi.h"

#include <functional>

// A pill-shaped push button; it acts on release inside it.
class ZuveroruVuredi::Pilule : public juce::Component,
                               public juce::SettableTooltipClient
{
public:
    explicit Pilule (const juce::String& texte);

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // Assigned by the owner after construction; it runs on the message thread, inside the mouse
    // handler.
    std::function<void()> surClic;
    bool survole() const noexcept { return survol; }

private:
    juce::String texte;
    bool survol = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Pilule)
};
