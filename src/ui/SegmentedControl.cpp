/*
 * Draws and toggles a row of on/off segments. The constructor sizes segmentOn to the labels, so
 * both stay the same length. segmentAt maps a point to an index with the same box and width
 * arithmetic that paint uses, so clicks match drawn segments, and mouseUp flips that segment
 * before calling onToggle.
 */
#include "ui/SegmentedControl.h"
#include "ui/Palette.h"

SegmentedControl::SegmentedControl (juce::StringArray labels)
    : segments (std::move (labels)),
      segmentOn ((size_t) segments.size(), false)
{
}

void SegmentedControl::setSegmentOn (int index, bool on)
{
    if (! juce::isPositiveAndBelow (index, segments.size()))
        return;

    segmentOn[(size_t) index] = on;
    repaint();
}

bool SegmentedControl::isSegmentOn (int index) const
{
    return juce::isPositiveAndBelow (index, segments.size()) && segmentOn[(size_t) index];
}

int SegmentedControl::segmentAt (juce::Point<int> position) const
{
    const auto n = segments.size();

    if (n == 0 || ! getLocalBounds().contains (position))
        return -1;

    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    const auto segmentWidth = box.getWidth() / (float) n;

    // Clamped before truncating: a 1 px wide control has a zero-wide box, and the quotient is
    // then infinite. Clamping first gives the same index as clamping afterwards otherwise.
    const auto quotient = ((float) position.x - box.getX()) / segmentWidth;
    // Example: a control 100 px wide has a 99 px box, so three segments are 33 px each; x = 70
    // gives (70 − 0.5) / 33 ≈ 2.1, which is index 2.
    return (int) juce::jlimit (0.0f, (float) (n - 1), quotient);
}

void SegmentedControl::mouseUp (const juce::MouseEvent& e)
{
    // Only the release counts, and only over the control.
    const auto index = segmentAt (e.getEventRelativeTo (this).getPosition());

    if (index < 0)
        return;

    // segmentAt returns only -1 or an index below the segment count, so this index is in range.
    const auto newState = ! segmentOn[(size_t) index];
    segmentOn[(size_t) index] = newState;
    repaint();

    if (onToggle != nullptr)
        onToggle (index, newState);
}

void SegmentedControl::paint (juce::Graphics& g)
{
    // No background fill: whatever lies behind shows through.
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (Palette::controlBorder);
    g.drawRoundedRectangle (box, 5.0f, 1.0f);

    const auto n = segments.size();

    if (n <= 0)
        return;

    const auto segmentWidth = box.getWidth() / (float) n;
    // The font is half the box height, capped at 12.
    const juce::Font font (juce::jmin (box.getHeight() * 0.5f, 12.0f), juce::Font::plain);

    for (int i = 0; i < n; ++i)
    {
        const juce::Rectangle<float> segment (box.getX() + (float) i * segmentWidth, box.getY(),
                                              segmentWidth, box.getHeight());
        const auto on = segmentOn[(size_t) i];

        if (on)
        {
            g.setColour (Palette::accent);
            // Inset by 1 px so that the accent fill leaves the outline visible.
            g.fillRect (segment.reduced (1.0f));
        }

        if (i > 0)
        {
            g.setColour (Palette::controlBorder);
            // A divider on the left edge of every segment but the first.
            g.drawVerticalLine ((int) segment.getX(), box.getY(), box.getBottom());
        }

        g.setColour (on ? Palette::accentText : Palette::textPrimary);
        g.setFont (font);
        g.drawText (segments[i], segment, juce::Justification::centred, false);
    }
}
