/*
 * Connects the editor to the hits kept in the processor's persistent state. The HITS button opens
 * a HitsPanel in a CallOutBox, and the H key adds a hit at the picture on show. Every edit,
 * including CSV import, goes through change(), which alters the record under stateLock and then
 * calls changed(). changed() runs refresh() with onChange held back, so the display gets the new
 * cues at once and the panel is told exactly once. refresh() also runs on the editor's tick and
 * compares against the shown copies, so the display is fed again only when hits, streamer, frame
 * rate or tempo differ.
 */
#include "editor/EditorCues.h"

#include "cues/HitTimecode.h"
#include "cues/HitsCsv.h"
#include "display/VideoDisplay.h"
#include "editor/HitsPanel.h"
#include "plugin/PluginProcessor.h"

namespace
{
/** The HITS icon: a streamer reaching a punch. */
void hitsIcon (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);
    // The bar is at least 1.5 px thick. For example, a 20 px tall area gives a 2.8 px bar and a 14
    // px disc, with the streamer line running between them.
    const auto thickness = juce::jmax (0.14f * area.getHeight(), 1.5f);
    const auto disc = area.getHeight() * 0.7f;
    g.fillRect (juce::Rectangle<float> (area.getX(), area.getY(), thickness, area.getHeight()));
    g.fillEllipse (juce::Rectangle<float> (disc, disc).withCentre ({ area.getRight() - disc * 0.5f, area.getCentreY() }));
    g.drawLine (area.getX() + thickness * 2.0f, area.getCentreY(), area.getRight() - disc * 1.2f, area.getCentreY(), thickness * 0.6f);
}
} // namespace

/** H puts a hit on the picture on show; keys a text field takes never get here. */
struct EditorCues::HitKey final : public juce::KeyListener
{
    explicit HitKey (EditorCues& c) : cues (c) {}

    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        // Only a bare H counts; presses with Ctrl, Cmd, Alt or Shift return false and pass on to
        // other listeners.
        if (! key.getModifiers().isAnyModifierKeyDown() && (key.getKeyCode() == 'H' || key.getKeyCode() == 'h'))
        {
            cues.addHitHere();
            return true;
        }

        return false;
    }

    EditorCues& cues;
};

EditorCues::EditorCues (juce::Component& e, VideoVstProcessor& p, VideoDisplay& d)
    : editor (e),
      processor (p),
      display (d),
      hitsButton ("Hits", hitsIcon),
      hitKey (std::make_unique<HitKey> (*this))
{
    editor.addAndMakeVisible (hitsButton);
    hitsButton.onClick = [this] { openPanel(); };

    // A click on the editor (the picture included) gives it the keys.
    editor.setWantsKeyboardFocus (true);
    // The listener is owned by hitKey and must be removed in the destructor before hitKey goes.
    editor.addKeyListener (hitKey.get());
}

EditorCues::~EditorCues()
{
    // Removed first so no key press can reach addHitHere while the rest is torn down.
    editor.removeKeyListener (hitKey.get());

    // The pop-up goes when its modal state ends; until then it must not reach back here.
    if (auto* panel = openPanelIfAny())
        panel->forget();

    // The SafePointer is null if the pop-up already closed by itself, in which case there is
    // nothing to end.
    if (auto* open = popUp.getComponent())
        open->exitModalState (0);
}

void EditorCues::refresh()
{
    // Frame rate and tempo are read outside the state lock; hostBpm is an atomic read with load().
    const auto fps = processor.engine->frameRate();
    const auto bpm = processor.hostBpm.load();
    bool hitsChanged = false;

    {
        const juce::ScopedLock lock (processor.stateLock);
        const auto& p = processor.persistent;
        hitsChanged = p.hits != shownHits;

        // A streamer change alone does not count as a hits change, so it reaches the display but
        // does not call onChange.
        if (hitsChanged || p.streamerSeconds != shownStreamer)
        {
            shownHits = p.hits;
            shownStreamer = p.streamerSeconds;
            shownFps = -1.0;   // hand it over below
        }
    }

    // For example, with 25 fps on show and the hits just copied, shownFps is -1, which differs
    // from 25, so setCues runs once with the new list.
    if (fps != shownFps || bpm != shownBpm)
    {
        shownFps = fps;
        shownBpm = bpm;
        // The display receives the shown copies outside the lock, so the lock is never held across
        // a call into the display.
        display.setCues (shownHits, fps, shownStreamer, bpm);
    }

    // A restored project, or a host of our own, changed them behind the list's back.
    if (hitsChanged && onChange != nullptr)
        onChange();
}

// The lambda runs under stateLock, so it must only edit the record and must not call into the
// engine or the display.
template <typename Change>
void EditorCues::change (Change&& what)
{
    {
        const juce::ScopedLock lock (processor.stateLock);
        what (processor.persistent);
    }

    changed();
}

void EditorCues::changed()
{
    // The list learns of its own change here, not again from the tick.
    const auto notify = std::exchange (onChange, nullptr);
    // With onChange cleared, refresh() cannot fire it on a hits change. It is restored and fired
    // once here whether or not the hits changed, because a new message alone must also reach the
    // list.
    refresh();
    onChange = notify;

    if (onChange != nullptr)
        onChange();
}

Cues::Placed EditorCues::addHitHere()
{
    auto& engine = *processor.engine;

    // Without a video, the refusal is shown in the list, and the list is opened if it is not
    // already open.
    if (! engine.isLoaded())
    {
        lastMessage = Cues::refusalText (Cues::Placed::noVideo, {});

        if (openPanelIfAny() == nullptr)
            openPanel();

        changed();
        return Cues::Placed::noVideo;
    }

    const auto fps = engine.frameRate();
    const auto start = engine.startTimecode();
    const auto duration = engine.duration();
    const auto time = engine.shownPictureTime();
    // The timecode is computed before the lock is taken and is used only for the message.
    const auto timecode = HitTimecode::of (time, fps, start);
    auto placed = Cues::Placed::added;

    change ([&] (PluginState::Persistent& p)
    {
        // A second press on the same picture keeps the hit that is there as it is.
        if (Cues::indexOnPicture (p.hits, VideoTimecode::frameIndex (time, fps), fps) >= 0)
        {
            placed = Cues::Placed::merged;
            return;
        }

        Cues::Hit hit;
        hit.videoTime = time;
        // place() decides whether the hit is added, merged or refused, for example when it lies
        // outside the video's duration.
        placed = Cues::place (p.hits, hit, fps, duration);
    });

    lastMessage = placed == Cues::Placed::merged ? "A hit is already on " + timecode
                : placed == Cues::Placed::added  ? "Hit on " + timecode
                                                 : Cues::refusalText (placed, timecode);
    changed();
    return placed;
}

Cues::Placed EditorCues::addHitAt (const juce::String& timecode, const juce::String& name)
{
    auto& engine = *processor.engine;
    const auto fps = engine.frameRate();
    const auto start = engine.startTimecode();
    const auto duration = engine.duration();
    auto placed = Cues::Placed::noVideo;
    juce::String message;

    // placeAt parses the typed timecode and writes its own notice into message, which becomes the
    // list's message.
    change ([&] (PluginState::Persistent& p) { placed = HitTimecode::placeAt (p.hits, timecode, name, fps, start, duration, message); });
    lastMessage = message;
    changed();
    return placed;
}

bool EditorCues::retime (int index, const juce::String& timecode)
{
    auto& engine = *processor.engine;
    const auto fps = engine.frameRate();
    const auto start = engine.startTimecode();
    const auto duration = engine.duration();
    bool moved = false;
    juce::String message;

    change ([&] (PluginState::Persistent& p)
    {
        // A stale index leaves moved false and message empty, so the previous notice is cleared.
        if (! juce::isPositiveAndBelow (index, (int) p.hits.size()))
            return;

        // Tried on a copy: a refused time leaves the hit where it was.
        auto hits = p.hits;
        auto hit = hits[(size_t) index];
        // The hit is removed from the copy so it cannot meet itself when it is placed again.
        hits.erase (hits.begin() + index);
        juce::String refusal;
        const auto time = HitTimecode::parse (timecode, fps, start);

        if (! time.has_value())
        {
            message = "\"" + timecode.trim() + "\" is no timecode";
            return;
        }

        hit.videoTime = *time;
        const auto placed = Cues::place (hits, hit, fps, duration);
        message = Cues::refusalText (placed, timecode.trim());

        // Only an accepted placement replaces the project's list; any refusal discards the copy.
        if (placed == Cues::Placed::added || placed == Cues::Placed::merged)
        {
            p.hits = std::move (hits);
            moved = true;
        }
    });

    lastMessage = message;
    changed();
    return moved;
}

void EditorCues::rename (int index, const juce::String& name)
{
    change ([&] (PluginState::Persistent& p)
    {
        // Indices come from rows built earlier, so each edit checks the range before touching the
        // list.
        if (juce::isPositiveAndBelow (index, (int) p.hits.size()))
            p.hits[(size_t) index].name = name.trim();
    });
}

void EditorCues::setKind (int index, Cues::Kind kind)
{
    change ([&] (PluginState::Persistent& p)
    {
        if (juce::isPositiveAndBelow (index, (int) p.hits.size()))
            p.hits[(size_t) index].kind = kind;
    });
}

void EditorCues::setColour (int index, Cues::Colour colour)
{
    change ([&] (PluginState::Persistent& p)
    {
        if (juce::isPositiveAndBelow (index, (int) p.hits.size()))
            p.hits[(size_t) index].colour = colour;
    });
}

void EditorCues::remove (int index)
{
    change ([&] (PluginState::Persistent& p)
    {
        if (juce::isPositiveAndBelow (index, (int) p.hits.size()))
            p.hits.erase (p.hits.begin() + index);
    });
}

void EditorCues::setStreamerSeconds (double seconds)
{
    // The value passes through validStreamerSeconds before it is stored, so the minus and plus
    // buttons can step past any limit safely.
    change ([&] (PluginState::Persistent& p) { p.streamerSeconds = Cues::validStreamerSeconds (seconds); });
}

Cues::HitList EditorCues::hits() const
{
    const juce::ScopedLock lock (processor.stateLock);
    // Returns a copy, so callers walk the list without holding the lock.
    return processor.persistent.hits;
}

double EditorCues::streamerSeconds() const
{
    const juce::ScopedLock lock (processor.stateLock);
    return processor.persistent.streamerSeconds;
}

juce::String EditorCues::timecodeOf (const Cues::Hit& hit) const
{
    return HitTimecode::of (hit.videoTime, processor.engine->frameRate(), processor.engine->startTimecode());
}

bool EditorCues::exportCsv (const juce::File& file)
{
    // Anchor and hits are copied under the lock; the CSV text is built and written after the lock
    // is released.
    LockAnchor anchor;
    Cues::HitList list;

    {
        const juce::ScopedLock lock (processor.stateLock);
        anchor = processor.persistent.anchor;
        list = processor.persistent.hits;
    }

    const auto text = HitsCsv::write (list, processor.engine->frameRate(), processor.engine->startTimecode(), anchor);

    // Existing content is replaced and lines end with a bare newline; a failed write leaves a
    // message and returns false.
    if (! file.replaceWithText (text, false, false, "\n"))
    {
        lastMessage = "Could not write " + file.getFullPathName();
        changed();
        return false;
    }

    lastMessage = juce::String ((int) list.size()) + " hits written to " + file.getFileName();
    changed();
    return true;
}

bool EditorCues::importCsv (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        lastMessage = "Could not read " + file.getFullPathName();
        changed();
        return false;
    }

    // More than any spotting list: a file this size is something else.
    if (file.getSize() > 4 * 1024 * 1024)
    {
        lastMessage = file.getFileName() + " is too large for a list of hits";
        changed();
        return false;
    }

    const auto text = file.loadFileAsString();
    auto& engine = *processor.engine;
    const auto fps = engine.frameRate();
    const auto start = engine.startTimecode();
    const auto duration = engine.duration();
    HitsCsv::ReadResult result;

    // Without a loaded video no frame rate or duration is known, so nothing is merged.
    if (! engine.isLoaded())
    {
        lastMessage = Cues::refusalText (Cues::Placed::noVideo, {});
        changed();
        return false;
    }

    // HitsCsv::read merges into the project's list in place under the lock and reports how many
    // hits were added, merged or refused.
    change ([&] (PluginState::Persistent& p) { result = HitsCsv::read (text, p.hits, fps, start, p.anchor, duration); });

    // For example, 3 new lines, 1 already on a picture and 2 bad lines give "3 hits added, 1
    // merged, 2 lines outside the video or without a time".
    lastMessage = juce::String (result.added) + " hits added, " + juce::String (result.merged) + " merged"
                  + (result.refused > 0 ? ", " + juce::String (result.refused) + " lines outside the video or without a time" : juce::String());
    changed();
    return true;
}

void EditorCues::chooseExportFile()
{
    // The chooser is kept as a member so it stays alive while the dialog is open; a new launch
    // replaces it.
    chooser = std::make_unique<juce::FileChooser> ("Export hits as CSV...", juce::File(), "*.csv", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this] (const juce::FileChooser& fc)
                          {
                              const auto result = fc.getResult();

                              // A cancelled dialog returns an empty File, and nothing happens.
                              if (result != juce::File())
                                  exportCsv (result.hasFileExtension ("csv") ? result : result.withFileExtension ("csv"));
                          });
}

void EditorCues::chooseImportFile()
{
    chooser = std::make_unique<juce::FileChooser> ("Import hits from CSV...", juce::File(), "*.csv", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [this] (const juce::FileChooser& fc)
                          {
                              const auto result = fc.getResult();

                              if (result != juce::File())
                                  importCsv (result);
                          });
}

HitsPanel* EditorCues::openPanelIfAny() const
{
    // The panel is a child of the CallOutBox, so it is found by walking the box's children.
    if (auto* box = dynamic_cast<juce::CallOutBox*> (popUp.getComponent()))
        for (auto* child : box->getChildren())
            if (auto* panel = dynamic_cast<HitsPanel*> (child))
                return panel;

    return nullptr;
}

HitsPanel* EditorCues::openPanel()
{
    // Only one pop-up is kept: any open one is ended before the new list opens.
    if (auto* open = popUp.getComponent())
        open->exitModalState (0);

    auto panel = std::make_unique<HitsPanel> (*this);
    auto* list = panel.get();
    // The box takes ownership of the panel; popUp is a SafePointer, so it reads null once the box
    // is deleted.
    popUp = &juce::CallOutBox::launchAsynchronously (std::move (panel), hitsButton.getBounds(), &editor);
    return list;
}
