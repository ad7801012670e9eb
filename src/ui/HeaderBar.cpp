#include "ui/HeaderBar.h"
#include "ui/Palette.h"
#include "ui/TessarineLookAndFeel.h"

void HeaderBar::setTimecode (const juce::String& text)
{
    timecode = text;
    repaint (readoutArea());
}

void HeaderBar::setFps (double rate)
{
    fps = rate;
    repaint (readoutArea());
}

juce::Rectangle<int> HeaderBar::readoutArea() const
{
    // The right group's cells with some room around them (the bold digits' edges), from top
    // to bottom: the gradient under the text is painted again with it. A refresh at the
    // editor's tick then repaints a quarter of the header instead of all of it.
    constexpr int margin = 6;
    return juce::Rectangle<int> (getWidth() - 14 - 220 - margin, 0, 220 + 14 + margin, getHeight())
               .getIntersection (getLocalBounds());
}

void HeaderBar::setCaptionWord (const juce::String& word)
{
    if (word == captionWord)
        return;

    captionWord = word;
    repaint (readoutArea());
}

void HeaderBar::mouseUp (const juce::MouseEvent& e)
{
    if (onReadoutClick != nullptr && e.mouseWasClicked() && readoutArea().contains (e.getPosition()))
        onReadoutClick();
}

juce::String HeaderBar::captionFor (double rate, const juce::String& word)
{
    juce::String caption (word);

    // Written as "> 0" so that NaN shows no rate either.
    if (rate > 0.0)
        caption << " - " << juce::roundToInt (rate) << " FPS";

    return caption;
}

void HeaderBar::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setGradientFill (juce::ColourGradient (Palette::panelTop, 0.0f, 0.0f,
                                             Palette::panel, 0.0f, (float) h, false));
    g.fillRect (getLocalBounds());

    g.setColour (Palette::panelBorder);
    g.drawHorizontalLine (h - 1, 0.0f, (float) w);

    // Left group: mark, title, subtitle. Skipped when only the readout is being repainted
    // (laying out the title's text is most of this paint's work).
    if (g.clipRegionIntersects ({ 0, 0, 14 + 28 + 10 + 300 + 8 + 130, h }))
    {
        juce::Rectangle<int> area (14, 0, juce::jmax (w - 28, 0), h);

        const auto markCell = area.removeFromLeft (28);
        const auto centre = markCell.getCentre().toFloat();
        const auto cx = centre.x;
        const auto cy = centre.y;

        juce::Path mark;
        mark.startNewSubPath (cx, cy - 10.0f);
        mark.lineTo (cx + 10.0f, cy);
        mark.lineTo (cx, cy + 10.0f);
        mark.lineTo (cx - 10.0f, cy);
        mark.closeSubPath();

        g.setColour (Palette::accent);
        g.strokePath (mark, juce::PathStrokeType (2.5f));

        area.removeFromLeft (10);

        const juce::String title ("Tessarine");
        const juce::Font titleFont (21.0f, juce::Font::bold);

        // Measured on every paint; the title cell is exactly as wide as the text.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (titleFont, title, 0.0f, 0.0f);
        const auto titleWidth = (int) glyphs.getBoundingBox (0, -1, true).getWidth() + 1;

        g.setColour (Palette::textPrimary);
        g.setFont (titleFont);
        g.drawText (title, area.removeFromLeft (titleWidth), juce::Justification::centredLeft, false);

        area.removeFromLeft (8);

        g.setColour (Palette::textSecondary);
        g.setFont (juce::Font (13.0f, juce::Font::plain));
        g.drawText ("by Quorvane", area.removeFromLeft (130), juce::Justification::centredLeft, false);
    }

    // Right group: timecode over its caption.
    {
        juce::Rectangle<int> area (14, 8, juce::jmax (w - 28, 0), juce::jmax (h - 16, 0));

        auto captionCell = area.removeFromRight (220);
        const auto timecodeCell = captionCell.removeFromTop ((captionCell.getHeight() * 3) / 4);

        g.setColour (Palette::accent);
        g.setFont (TessarineLookAndFeel::monoFont (26.0f).boldened());
        g.drawText (timecode, timecodeCell, juce::Justification::centredRight, false);

        g.setColour (Palette::textSecondary);
        g.setFont (juce::Font (10.0f, juce::Font::plain));
        g.drawText (captionFor (fps, captionWord), captionCell, juce::Justification::centredRight, false);
    }
}
