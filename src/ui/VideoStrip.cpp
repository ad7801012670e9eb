/*
 * Draws one video as a horizontal timeline: a rounded track, a thin tick at each cut frame, a
 * 2-pixel bar for each hit in its own colour, the play head across the full height, and a timecode
 * box under the mouse. Each setter stores its input and repaints only when the input differs from
 * what is held. setPlayhead repaints just two narrow strips. xOf and timeAt map between video
 * seconds and an x inside the track, both clamped to the track's ends, and painting, the hover
 * text and the play-head repaints all go through them.
 */
#include "ui/VideoStrip.h"

#include "ui/Palette.h"
#include "ui/TessarineLookAndFeel.h"

VideoStrip::VideoStrip()
{
    // mouseMove and mouseExit repaint on their own, so the component adds no repaint of its own on
    // mouse activity.
    setRepaintsOnMouseActivity (false);
}

void VideoStrip::setVideo (double durationSeconds, double fps)
{
    // This compares against the stored values, which are already cleaned, so an input that was
    // cleaned to 0 (for example a duration of -1) repaints again each time it is passed.
    if (durationSeconds == duration && fps == rate)
        return;

    // A zero, negative, NaN or infinite length counts as no video. paint then draws only the empty
    // track, and xOf puts every time at the track's left edge.
    duration = durationSeconds > 0.0 && std::isfinite (durationSeconds) ? durationSeconds : 0.0;
    // An unusable rate becomes 0, and with it paint draws no cut ticks, because frame numbers
    // cannot be turned into seconds.
    rate = fps > 0.0 && std::isfinite (fps) ? fps : 0.0;
    repaint();
}

void VideoStrip::setCuts (const std::vector<juce::int64>& frames)
{
    if (frames == cuts)
        return;

    cuts = frames;
    repaint();
}

void VideoStrip::setHits (std::vector<Mark> hits)
{
    // Hits are equal only if they match position by position, so the same hits in another order
    // still repaint.
    const auto same = hits.size() == marks.size()
                   && std::equal (hits.begin(), hits.end(), marks.begin(),
                                  [] (const Mark& a, const Mark& b) { return a.videoTime == b.videoTime && a.colour == b.colour; });

    if (same)
        return;

    marks = std::move (hits);
    repaint();
}

void VideoStrip::setPlayhead (double videoTime)
{
    const auto before = xOf (playhead);
    playhead = videoTime;
    const auto after = xOf (playhead);

    // Only where the play head was and is.
    if (std::abs (after - before) >= 0.5f)
    {
        // A move of less than half a pixel repaints nothing. Each strip is 4 px wide and centred
        // on the 2 px play head, so its soft edges are covered. For example, a play head at x
        // 100.3 repaints x 98.3 to 102.3, widened to the whole pixels 98 to 103.
        repaint (juce::Rectangle<float> (before - 2.0f, 0.0f, 4.0f, (float) getHeight()).getSmallestIntegerContainer());
        repaint (juce::Rectangle<float> (after - 2.0f, 0.0f, 4.0f, (float) getHeight()).getSmallestIntegerContainer());
    }
}

juce::Rectangle<float> VideoStrip::track() const
{
    // Every mapping and drawing uses this inset of 12 px at each side and 3 px at the top and
    // bottom. A strip 224 px wide has a track from x 12 to x 212.
    return getLocalBounds().toFloat().reduced (12.0f, 3.0f);
}

float VideoStrip::xOf (double videoTime) const
{
    const auto t = track();

    if (duration <= 0.0)
        return t.getX();

    // With a 10 s video and the track above, 2.5 s gives 12 + 200 × 0.25 = 62. Times before 0 or
    // past the end stick to the track's edges.
    return t.getX() + t.getWidth() * (float) juce::jlimit (0.0, 1.0, videoTime / duration);
}

double VideoStrip::timeAt (float x) const
{
    const auto t = track();
    // This is the inverse of xOf: x 62 gives (62 − 12) / 200 = 0.25, which is 2.5 s. A track with
    // no width gives 0 instead of dividing by zero.
    return t.getWidth() > 0.0f ? duration * juce::jlimit (0.0, 1.0, (double) ((x - t.getX()) / t.getWidth())) : 0.0;
}

juce::String VideoStrip::hoverText() const
{
    if (hoverX < 0.0f || duration <= 0.0)
        return {};

    const auto time = timeAt (hoverX);
    // Without a timecodeAt function, the text is the seconds with three decimals, for example
    // "2.500".
    return timecodeAt != nullptr ? timecodeAt (time) : juce::String (time, 3);
}

void VideoStrip::paint (juce::Graphics& g)
{
    const auto t = track();
    g.setColour (Palette::field);
    g.fillRoundedRectangle (t, 3.0f);
    g.setColour (Palette::controlBorder);
    g.drawRoundedRectangle (t.reduced (0.5f), 3.0f, 1.0f);

    if (duration <= 0.0)
        return;

    g.setColour (Palette::textSecondary);

    // Frame numbers become seconds through the rate, so frame 48 at 24 fps is 2 s. Each tick is 1
    // px wide and stops 2 px short of the track's top and bottom.
    if (rate > 0.0)
        for (const auto frame : cuts)
            g.fillRect (juce::Rectangle<float> (xOf ((double) frame / rate) - 0.5f, t.getY() + 2.0f, 1.0f, t.getHeight() - 4.0f));

    // Hits are drawn after the ticks so that they cover them, and the play head is drawn last, on
    // top of both.
    for (const auto& mark : marks)
    {
        g.setColour (mark.colour);
        g.fillRect (juce::Rectangle<float> (xOf (mark.videoTime) - 1.0f, t.getY(), 2.0f, t.getHeight()));
    }

    g.setColour (Palette::accent);
    g.fillRect (juce::Rectangle<float> (xOf (playhead) - 1.0f, 0.0f, 2.0f, (float) getHeight()));

    if (const auto text = hoverText(); text.isNotEmpty())
    {
        const auto font = TessarineLookAndFeel::monoFont (11.0f);
        // The box is the text's width plus 5 px of padding on each side.
        const auto width = (float) font.getStringWidth (text) + 10.0f;
        auto box = juce::Rectangle<float> (width, t.getHeight()).withCentre ({ hoverX, t.getCentreY() });
        // This keeps the box inside the track. The jmax keeps jlimit's bounds in order when the
        // text is wider than the track, and the box then sits at the track's left edge.
        box = box.withX (juce::jlimit (t.getX(), juce::jmax (t.getX(), t.getRight() - width), box.getX()));

        g.setColour (Palette::panel);
        g.fillRect (box);
        g.setColour (Palette::textPrimary);
        g.setFont (font);
        g.drawText (text, box, juce::Justification::centred, false);
    }
}

void VideoStrip::mouseMove (const juce::MouseEvent& e)
{
    // The whole strip is repainted because the hover box follows the mouse.
    hoverX = e.position.x;
    repaint();
}

void VideoStrip::mouseExit (const juce::MouseEvent&)
{
    // -1 marks the mouse as away, which is what hoverText checks.
    hoverX = -1.0f;
    repaint();
}
