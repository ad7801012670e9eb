/*
 * Keeps the streamer bars and the punch disc over the picture in step with it. setCues turns each
 * hit into a placed frame, kind and colour. showPicture records the picture's time and logs where
 * the shapes went. layout asks CueGeometry which shapes the current frame shows and sizes the
 * child components to match. The shapes live as long as the layer and only change parent through
 * attach and detach. layout resets the shapes and calls CueGeometry only when there is a host, a
 * picture, no blank, a non-empty area and at least one hit.
 */
#include "display/juce/CueLayer.h"

#include "display/juce/CueLog.h"
#include "display/juce/PictureView.h"
#include "plugin/VideoTimecode.h"

/** One filled shape in one colour; clicks and drops go through to the picture. */
class CueLayer::Shape final : public juce::Component
{
public:
    explicit Shape (bool isDisc) : round (isDisc)
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (! round);   // a bar covers its whole area: nothing below it is painted
        setVisible (false);
    }

    // Repaints only when the colour changes, so layout can call this for every picture at no cost.
    void setColour (juce::Colour c)
    {
        if (c != colour)
        {
            colour = c;
            repaint();
        }
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (colour);

        if (round)
            g.fillEllipse (getLocalBounds().toFloat());
        else
            g.fillAll();
    }

private:
    const bool round;
    juce::Colour colour { 0xFFFFFFFF };
};

CueLayer::CueLayer()
{
    // One bar for each streamer slot CueGeometry can report; all start hidden and have no parent
    // until attach.
    for (auto& bar : bars)
        bar = std::make_unique<Shape> (false);

    disc = std::make_unique<Shape> (true);
}

CueLayer::~CueLayer()
{
    detach();
}

// Null when detached, once the view has been deleted (view is a SafePointer), or when the
// component is not a PictureView.
PictureView* CueLayer::host() const
{
    return dynamic_cast<PictureView*> (view.getComponent());
}

juce::Component* CueLayer::streamerComponent (int index) const
{
    return juce::isPositiveAndBelow (index, CueGeometry::Shapes::maxStreamers) ? bars[index].get() : nullptr;
}

juce::Component* CueLayer::punchComponent() const
{
    return disc.get();
}

void CueLayer::attach (PictureView* newView)
{
    // The same view returns at once, so the shapes keep their order and no layout runs.
    if (newView == nullptr || newView == host())
        return;

    // Clears the old view of its shapes and resets the pointer before the new view is taken.
    detach();
    view = newView;

    // At the back of the view's children: above the picture, below the text boxes.
    newView->addChildComponent (disc.get(), 0);

    // Each bar also goes in at index 0 and pushes the disc forward, so the disc is drawn over the
    // bars and both stay behind the text boxes.
    for (auto& bar : bars)
        newView->addChildComponent (bar.get(), 0);

    layout();
}

void CueLayer::detach()
{
    if (auto* v = view.getComponent())
    {
        v->removeChildComponent (disc.get());

        for (auto& bar : bars)
            v->removeChildComponent (bar.get());
    }

    view = nullptr;
}

void CueLayer::setCues (const Cues::HitList& hits, double newFps, double newStreamerSeconds, double newBpm)
{
    fps = newFps;
    streamerSeconds = newStreamerSeconds;
    bpm = newBpm;

    // Rebuilt from scratch on each call, because the frame numbers depend on fps and a new rate
    // moves every hit.
    placed.clear();
    placed.reserve (hits.size());

    for (const auto& hit : hits)
        placed.push_back ({ VideoTimecode::frameIndex (hit.videoTime, fps), hit.kind, Cues::colourValue (hit.colour) });

    // Sorted by time is sorted by frame.
    layout();
}

void CueLayer::showPicture (double videoTime)
{
    // Until the first picture arrives, layout shows no shapes.
    hasPicture = true;
    pictureTime = videoTime;
    layout();

    // Logged only while attached; the streamer and punch fields stay 0 when a shape is hidden,
    // which the entry reads as none.
    if (auto* v = host())
    {
        const auto area = v->pictureArea();
        CueLogEntry entry;
        entry.videoTime = videoTime;
        entry.frame = pictureFrame;
        entry.pictureX = area.getX();
        entry.pictureY = area.getY();
        entry.pictureWidth = area.getWidth();
        entry.pictureHeight = area.getHeight();

        if (bars[0]->isVisible())
        {
            entry.streamerX = bars[0]->getX();
            entry.streamerWidth = bars[0]->getWidth();
        }

        if (disc->isVisible())
        {
            entry.punchX = disc->getX();
            entry.punchWidth = disc->getWidth();
        }

        CueLog::note (entry);
    }
}

void CueLayer::layout()
{
    // Recomputed from pictureTime on every layout, so a new fps from setCues also moves the
    // current frame.
    pictureFrame = VideoTimecode::frameIndex (pictureTime, fps);
    current = {};

    auto* v = host();
    const auto area = v != nullptr ? v->pictureArea() : juce::Rectangle<int>();

    if (v != nullptr && hasPicture && ! v->isBlanked() && v->currentImage().isValid() && ! area.isEmpty() && ! placed.empty())
        current = CueGeometry::shapesOn (pictureFrame, placed.data(), placed.size(), fps, streamerSeconds, bpm);

    const auto picture = area.toFloat();

    for (int i = 0; i < CueGeometry::Shapes::maxStreamers; ++i)
    {
        auto& bar = *bars[i];
        const bool shows = i < current.numStreamers;

        if (shows)
        {
            // Only the bar's x and width come from streamerBar; the bar always spans the picture's
            // top and full height.
            const auto r = CueGeometry::streamerBar (current.streamers[i].travel, picture);
            bar.setColour (current.streamers[i].colour);
            bar.setBounds (juce::roundToInt (r.getX()), area.getY(), juce::roundToInt (r.getWidth()), area.getHeight());
        }

        bar.setVisible (shows);
    }

    if (current.punch)
    {
        disc->setColour (current.punchColour);
        disc->setBounds (CueGeometry::punchDisc (picture).toNearestInt());
    }

    // Visibility is set after colour and bounds, so a shape never appears at the previous
    // picture's place.
    disc->setVisible (current.punch);
}
