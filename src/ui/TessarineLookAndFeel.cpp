/*
 * Gives standard JUCE widgets the palette's flat look. The constructor maps widget colour IDs to
 * palette entries. The button draw overrides pick a face through faceColour and draw it with
 * drawBox as a rounded, outlined box, with an amber outline and face when toggled. The static
 * helpers for face colour and font sizes can be used without an instance.
 */
#include "ui/TessarineLookAndFeel.h"
#include "ui/Palette.h"

namespace
{
constexpr float cornerRadius = 5.0f;
constexpr float outlineThickness = 1.0f;

// Inset by half a pixel so that the 1 px outline lies on pixel centres; sizes clamp at 0.
juce::Rectangle<float> boxOf (const juce::Component& c)
{
    return c.getLocalBounds().toFloat().reduced (0.5f);
}

void drawBox (juce::Graphics& g, juce::Rectangle<float> box, juce::Colour face, bool toggled)
{
    g.setColour (face);
    g.fillRoundedRectangle (box, cornerRadius);
    g.setColour (toggled ? Palette::accent : Palette::controlBorder);
    g.drawRoundedRectangle (box, cornerRadius, outlineThickness);
}
} // namespace

// These colour IDs cover only components that read them from the look-and-feel; the button faces
// below ignore them and use faceColour.
TessarineLookAndFeel::TessarineLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, Palette::window);
    setColour (juce::TextButton::buttonColourId, Palette::control);
    setColour (juce::TextButton::textColourOffId, Palette::textPrimary);
    setColour (juce::TextButton::textColourOnId, Palette::accentText);
    setColour (juce::Label::textColourId, Palette::textPrimary);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::backgroundColourId, Palette::field);
    setColour (juce::TextEditor::textColourId, Palette::accent);
    setColour (juce::TextEditor::outlineColourId, Palette::controlBorder);
    setColour (juce::CaretComponent::caretColourId, Palette::accent);
}

// Toggled takes priority over pressed, and pressed over hover, so a toggled button stays amber
// while held.
juce::Colour TessarineLookAndFeel::faceColour (bool toggled, bool down, bool highlighted)
{
    if (toggled)
        return Palette::accent;

    if (down)
        return Palette::controlBorder;

    if (highlighted)
        return Palette::controlHover;

    return Palette::control;
}

float TessarineLookAndFeel::toggleFontHeight (int componentHeight)
{
    // Matches the 0.5 px inset of boxOf on each side. Example: height 30 gives a 29 px box and
    // 14.5, capped at 13; height 20 gives 9.5.
    const auto boxHeight = juce::jmax (0.0f, (float) componentHeight - 1.0f);
    return juce::jmin (boxHeight * 0.5f, 13.0f);
}

// The background colour argument is ignored on purpose: faces always come from the palette.
void TessarineLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto toggled = button.getToggleState();
    drawBox (g, boxOf (button), faceColour (toggled, shouldDrawButtonAsDown, shouldDrawButtonAsHighlighted), toggled);
}

juce::Font TessarineLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Half the button height, capped at 14.
    return juce::Font (juce::jmin ((float) buttonHeight * 0.5f, 14.0f), juce::Font::plain);
}

void TessarineLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto toggled = button.getToggleState();
    drawBox (g, boxOf (button), faceColour (toggled, shouldDrawButtonAsDown, shouldDrawButtonAsHighlighted), toggled);

    // A box with a centred caption, no tick box; the caption uses the whole bounds.
    g.setColour (toggled ? Palette::accentText : Palette::textPrimary);
    g.setFont (juce::Font (toggleFontHeight (button.getHeight()), juce::Font::plain));
    // The text is centred over the full bounds, not the inset box.
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

juce::Font TessarineLookAndFeel::monoFont (float height)
{
    // Plain style; the header emboldens it for its 26 px readout.
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}
