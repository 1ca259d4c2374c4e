#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Background under every widget rendering: the dark end of the panels' gradient, opaque.
inline constexpr uint32_t fondEssai = 0xFF1C0C25;

// Paints a component (and its children) into an opaque image of its size.
inline juce::Image rendre (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (fondEssai));
    c.paintEntireComponent (g, false);
    return image;
}

// Colour of one pixel, as ARGB.
inline uint32_t pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

// Pixels of two images of one size whose channels differ by more than the tolerance.
int pixelsHorsTolerance (const juce::Image& a, const juce::Image& b);

// Compares an image with the reference PNG of that name kept in tests/editor/references.
// LIRAO_REGENERER=1 rewrites the references instead. A mismatch leaves the rendered image
// beside the test binary (ecarts/NAME.png) for inspection.
::testing::AssertionResult commeReference (const juce::Image& image, const juce::String& nom);
