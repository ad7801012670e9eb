/*
 * Three text boxes lie over a host component: the timecode at bottom left, the frame number at
 * bottom right and the next cut centred between them. They are created on attach and destroyed on
 * detach, so every setter first checks that its box exists. update rewrites all three texts from
 * the clamped time and the rate. The static text functions give the same strings without a host.
 */
#include "display/juce/OverlayLayer.h"

#include "plugin/VideoTimecode.h"

#include <algorithm>
#include <cmath>

namespace
{
// The overlays' own look, the same over any picture: yellow text on translucent black.
const juce::Colour overlayText { 0xFFFFFF00 };
const juce::Colour overlayBackground { 0x73000000 };

constexpr int margin = 8;
constexpr int boxHeight = 22;
constexpr int timecodeWidth = 130;
constexpr int frameWidth = 100;
constexpr int nextCutWidth = 110;

// Every box starts hidden and ignores the mouse; the setVisible calls decide what shows.
std::unique_ptr<juce::Label> makeTextBox()
{
    auto box = std::make_unique<juce::Label>();
    box->setFont (juce::Font().withPointHeight (14.0f));
    box->setColour (juce::Label::textColourId, overlayText);
    box->setColour (juce::Label::backgroundColourId, overlayBackground);
    box->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    box->setJustificationType (juce::Justification::centred);

    // Clicks and file drops go through to the picture and the editor below.
    box->setInterceptsMouseClicks (false, false);
    box->setVisible (false);
    return box;
}

double clampedTime (double seconds)
{
    // NaN, infinities and negative times all become 0, so any such time shows the first picture.
    return std::isfinite (seconds) && seconds > 0.0 ? seconds : 0.0;
}
} // namespace

OverlayLayer::OverlayLayer() = default;

OverlayLayer::~OverlayLayer()
{
    detach();
}

void OverlayLayer::attach (juce::Component* newHost)
{
    if (newHost == nullptr)
        return;

    // Skips only when the boxes already exist on this host; if the host was deleted, the
    // SafePointer is null and a new host gets fresh boxes.
    if (newHost == hostComponent.getComponent() && timecode != nullptr)
        return;

    if (timecode != nullptr)
        detach();

    hostComponent = newHost;
    timecode = makeTextBox();
    frame = makeTextBox();
    nextCut = makeTextBox();

    // Added last, so they lie above whatever the host paints and the frame number is topmost.
    newHost->addChildComponent (nextCut.get());
    newHost->addChildComponent (timecode.get());
    newHost->addChildComponent (frame.get());

    // Placed at once, so the boxes sit right before the host's next resize reaches layout.
    layout (newHost->getWidth(), newHost->getHeight());
}

void OverlayLayer::detach()
{
    // A label takes itself off its parent as it goes.
    timecode.reset();
    frame.reset();
    nextCut.reset();
    hostComponent = nullptr;
}

void OverlayLayer::layout (double width, double height)
{
    const auto w = juce::roundToInt (width);
    // All three boxes share one row 8 px above the bottom: a height of 100 gives y = 70, and a
    // host shorter than 30 px puts them partly above its top.
    const auto y = juce::roundToInt (height) - margin - boxHeight;

    if (timecode != nullptr)
        timecode->setBounds (margin, y, timecodeWidth, boxHeight);

    if (frame != nullptr)
        frame->setBounds (w - margin - frameWidth, y, frameWidth, boxHeight);

    if (nextCut != nullptr)
        nextCut->setBounds ((w - nextCutWidth) / 2, y, nextCutWidth, boxHeight);
}

void OverlayLayer::setNextCutVisible (bool visible)
{
    if (nextCut != nullptr)
        nextCut->setVisible (visible);
}

juce::String OverlayLayer::nextCutText (const std::vector<juce::int64>& cutFrames, juce::int64 frame)
{
    // lower_bound finds the first cut at or after frame, so cuts must be sorted. With cuts {10,
    // 47}, frame 10 gives "CUT", frame 11 gives "CUT in 36", and any frame past 47 gives an empty
    // text.
    const auto next = std::lower_bound (cutFrames.begin(), cutFrames.end(), frame);

    if (next == cutFrames.end())
        return {};

    return *next == frame ? juce::String ("CUT") : "CUT in " + juce::String (*next - frame);
}

void OverlayLayer::setTimecodeVisible (bool visible)
{
    if (timecode != nullptr)
        timecode->setVisible (visible);
}

void OverlayLayer::setFrameVisible (bool visible)
{
    if (frame != nullptr)
        frame->setVisible (visible);
}

void OverlayLayer::update (double seconds, double fps)
{
    // Returns when detached; nextCut is only ever made together with the other two boxes.
    if (timecode == nullptr && frame == nullptr)
        return;

    // A label repaints only when its text changed.
    if (timecode != nullptr)
        timecode->setText (timecodeText (seconds, fps, startTimecode), juce::dontSendNotification);

    if (frame != nullptr)
        frame->setText (frameText (seconds, fps), juce::dontSendNotification);

    if (nextCut != nullptr)
        nextCut->setText (nextCutText (cuts, VideoTimecode::frameIndex (clampedTime (seconds), fps)), juce::dontSendNotification);
}

juce::String OverlayLayer::timecodeText (double seconds, double fps, const Timecode::Start& start)
{
    return VideoTimecode::ofPicture (clampedTime (seconds), fps, start);
}

juce::String OverlayLayer::frameText (double seconds, double fps)
{
    // For example, 2.5 s at 24 fps is 60 frames and shows "#60"; a negative time shows "#0".
    const auto frames = clampedTime (seconds) * fps;

    // Also false for an infinite rate and for counts past what llround can return.
    if (! (fps > 0.0) || ! (frames < 9.0e18))
        return "#--";

    return "#" + juce::String ((juce::int64) std::llround (frames));
}
