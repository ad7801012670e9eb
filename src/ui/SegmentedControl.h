#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    A row of labelled segments in one rounded frame; each segment is an independent on/off
    switch. A click (the release) flips the segment under it and then calls onToggle.
    Message thread only.
*/
class SegmentedControl : public juce::Component
{
public:
    explicit SegmentedControl (juce::StringArray labels);
    ~SegmentedControl() override = default;

    /** Called after a click toggled a segment, with its index and new state. */
    std::function<void (int, bool)> onToggle;

    /** Sets a segment's state and repaints; ignores an index out of range; never calls onToggle. */
    void setSegmentOn (int index, bool on);
    bool isSegmentOn (int index) const;

    /** The segment under a local point, or -1 outside the control or with no segments. */
    int segmentAt (juce::Point<int> position) const;

    int getNumSegments() const { return segments.size(); }

    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    juce::StringArray segments;
    std::vector<bool> segmentOn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedControl)
};
