#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The parts of area (in component's own coordinates) that show on its top-level component
    with nothing in front of them: clipped to the bounds of the component and every ancestor,
    less every visible component drawn over it (its own children, and the later siblings of it
    and of each ancestor). In the top-level component's coordinates; empty when the component
    or an ancestor is hidden or transformed.

    Thread rules: message thread only, as for any component. */
juce::RectangleList<int> unobscuredArea (const juce::Component& component, juce::Rectangle<int> area);
