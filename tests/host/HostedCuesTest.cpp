// Cues on the picture as a DAW's user meets them: the built bundle hosted through JUCE's VST3
// hosting, its editor in a window on the X screen, the host's transport playing at 1x and then
// stepping picture by picture over a hit. What each picture showed comes from the plug-in's cue
// log (the frame number of every picture shown, and where its streamer and punch went), read
// through the bundle's exported tessarine_cue_log; stopped pictures are also grabbed off the
// screen and looked at.

#include "HostedPlayback.h"

#include "display/juce/CueLog.h"
#include "engine/VideoBookmark.h"
#include "plugin/PluginState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <iostream>
#include <map>

namespace
{
const juce::File bundle { TESSARINE_VST3_BUNDLE };
const juce::File screenshotFolder { TESSARINE_SCREENSHOT_FOLDER };

constexpr double fps = 25.0;
constexpr juce::int64 hitFrame = 125;      // 00:00:05:00, streamer and punch, white
constexpr juce::int64 punchFrame = 100;    // 00:00:04:00, punch only, red
constexpr double streamerFrames = 2.0 * fps;
const juce::Colour white { 0xFFFFFFFF };
const juce::Colour red { 0xFFFF3B30 };

constexpr int headerHeight = 52;
constexpr int barHeight = 48;
constexpr int boundMs = 30000;

juce::File clipFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessarine-host-fixtures");
}

void runFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

template <typename Condition>
bool runUntil (Condition done, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        runFor (20);
    }

    return true;
}

/** The plug-in's own bytes inside the host wrapper's state. */
juce::MemoryBlock pluginBytesOf (const juce::MemoryBlock& hostState)
{
    const auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;

    if (wrapper == nullptr || wrapper->getChildByName ("IComponent") == nullptr
        || ! component.fromBase64Encoding (wrapper->getChildByName ("IComponent")->getAllSubText()) || component.getSize() < 9)
        return {};

    const auto length = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    return juce::MemoryBlock (component.getData(), juce::jmin ((size_t) length + 9, component.getSize()));
}

PluginState::Persistent hitsIn (const juce::MemoryBlock& pluginBytes)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (pluginBytes.getData(), (int) pluginBytes.getSize());
    return xml != nullptr ? PluginState::readFrom (juce::ValueTree::fromXml (*xml)) : PluginState::Persistent {};
}

/** A project naming video, locked at host time 0, with two hits, made as the plug-in makes it. */
juce::MemoryBlock projectWithHits (const juce::File& video)
{
    juce::ValueTree tree ("params");
    tree.appendChild (juce::ValueTree ("PARAM", { { "id", "mute" }, { "value", 0.0 } }), nullptr);

    PluginState::Persistent p;
    p.bookmark = VideoBookmark::encode (video.getFullPathName());
    p.hits = { { (double) punchFrame / fps, "sting", Cues::Kind::punch, Cues::Colour::red },
               { (double) hitFrame / fps, "door", Cues::Kind::streamerAndPunch, Cues::Colour::white } };
    PluginState::writeInto (tree, p);

    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), bytes);
    return PluginHosting::hostStateAround (bytes);
}

/** The cue log in the loaded bundle. */
class CueLogReader
{
public:
    bool attach()
    {
        const auto objects = bundle.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");

        if (objects.size() != 1 || (handle = dlopen (objects[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD)) == nullptr)
            return false;

        read = reinterpret_cast<int (*) (CueLogEntry*, int)> (dlsym (handle, "tessarine_cue_log"));
        reset = reinterpret_cast<void (*)()> (dlsym (handle, "tessarine_cue_log_reset"));
        return read != nullptr && reset != nullptr;
    }

    ~CueLogReader()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    std::vector<CueLogEntry> entries()
    {
        std::vector<CueLogEntry> result (4096);
        result.resize ((size_t) read (result.data(), (int) result.size()));
        return result;
    }

    void* handle = nullptr;
    int (*read) (CueLogEntry*, int) = nullptr;
    void (*reset)() = nullptr;
};

/** A host transport the test moves: plays at 1x from where it is put, or stands on a position.
    Blocks come from a thread of its own at real-time pace; position and play state are atomics. */
class SteppingTransport final : public juce::AudioPlayHead
{
public:
    explicit SteppingTransport (juce::AudioProcessor& p) : plugin (p) {}
    ~SteppingTransport() override { stop(); }

    void start()
    {
        plugin.setPlayHead (this);
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        if (! thread.joinable())
            return;

        running = false;
        thread.join();
        plugin.setPlayHead (nullptr);
    }

    void standAt (double seconds) { moveTo (seconds, false); }
    void playFrom (double seconds) { moveTo (seconds, true); }
    double seconds() const { return (double) position.load() / rate; }
    bool failed() const { return failure.load(); }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position.load());
        info.setTimeInSeconds (seconds());
        info.setBpm (120.0);
        info.setIsPlaying (playing.load());
        return info;
    }

private:
    void moveTo (double seconds, bool play)
    {
        playing = false;
        position = (juce::int64) std::llround (seconds * rate);
        playing = play;
    }

    void run()
    {
        try
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            auto next = std::chrono::steady_clock::now();

            while (running.load())
            {
                plugin.processBlock (buffer, midi);

                if (playing.load())
                    position += blockSize;

                next += std::chrono::microseconds ((juce::int64) (1.0e6 * blockSize / rate));
                std::this_thread::sleep_until (next);
            }
        }
        catch (...)
        {
            failure = true;
        }
    }

    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;
    juce::AudioProcessor& plugin;
    std::atomic<juce::int64> position { 0 };
    std::atomic<bool> playing { false };
    std::atomic<bool> running { false };
    std::atomic<bool> failure { false };
    std::thread thread;
};

/** What a picture should show: the streamer's travel across it (none before it enters or after
    the hit) and whether a punch shows. */
struct ExpectedCue
{
    std::optional<double> travel;
    bool punch;
};

ExpectedCue expectedOn (juce::int64 frame)
{
    ExpectedCue cue;

    if (frame <= hitFrame && (double) (hitFrame - frame) <= streamerFrames)
        cue.travel = 1.0 - (double) (hitFrame - frame) / streamerFrames;

    cue.punch = frame == hitFrame || frame == hitFrame + 1 || frame == punchFrame || frame == punchFrame + 1;
    return cue;
}

/** Checks one logged picture against what its frame number says it shows. */
void expectCueOf (const CueLogEntry& e)
{
    SCOPED_TRACE ("frame " + juce::String (e.frame));
    const auto expected = expectedOn (e.frame);
    ASSERT_EQ (e.streamerWidth > 0, expected.travel.has_value());
    EXPECT_EQ (e.punchWidth > 0, expected.punch);

    if (! expected.travel.has_value())
        return;

    const auto x = e.pictureX + *expected.travel * (e.pictureWidth - e.streamerWidth);
    EXPECT_NEAR (e.streamerX, x, 1.0);

    // On the hit it touches the picture's right edge.
    if (e.frame == hitFrame)
    {
        EXPECT_EQ (e.streamerX + e.streamerWidth, e.pictureX + e.pictureWidth);
    }
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 3 && std::abs (a.getGreen() - b.getGreen()) <= 3 && std::abs (a.getBlue() - b.getBlue()) <= 3;
}

class HostedCues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        clip = HostedPlayback::makeClip (clipFolder(), { 640, 360, 25, 1, 8.0, false }, error);
        ASSERT_TRUE (clip.existsAsFile()) << error.toStdString();

        plugin = PluginHosting::instantiate (bundle, error);
        ASSERT_NE (plugin, nullptr) << error.toStdString();
        ASSERT_TRUE (log.attach()) << "the bundle exports no cue log";
        ASSERT_TRUE (screenshotFolder.createDirectory());
    }

    void TearDown() override
    {
        if (transport != nullptr)
        {
            transport->stop();
            EXPECT_FALSE (transport->failed());
        }

        window.reset();

        if (plugin != nullptr)
            plugin->releaseResources();

        plugin.reset();
    }

    /** The project with hits opened, prepared, its transport running and its editor shown. */
    void openEditor()
    {
        const auto state = projectWithHits (clip);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        plugin->prepareToPlay (48000.0, 512);
        transport = std::make_unique<SteppingTransport> (*plugin);
        transport->standAt (0.0);
        transport->start();

        editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<HostedPlayback::HostWindow> (editor, juce::Point<int> { 40, 40 });
    }

    /** Stands the host on a picture and waits until it is on show; its log entry. */
    std::optional<CueLogEntry> standOn (juce::int64 frame)
    {
        log.reset();
        transport->standAt (((double) frame + 0.5) / fps);
        std::optional<CueLogEntry> shown;

        runUntil ([&]
        {
            for (const auto& e : log.entries())
                if (e.frame == frame)
                    shown = e;

            return shown.has_value();
        }, boundMs);

        runFor (300);   // painted and sent to the server
        return shown;
    }

    juce::Image grab (const juce::String& name)
    {
        const auto file = screenshotFolder.getChildFile (name);
        juce::String error;

        if (! HostedPlayback::grabScreen (file, error))
        {
            ADD_FAILURE() << error.toStdString();
            return {};
        }

        std::cout << "[ screenshot ] " << file.getFullPathName() << std::endl;
        return juce::PNGImageFormat::loadFrom (file);
    }

    /** The picture's area on the screen, in physical pixels, from a log entry. */
    juce::Rectangle<int> pictureOnScreen (const CueLogEntry& e) const
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto scale = display != nullptr ? display->scale : 1.0;
        const auto editorArea = HostedPlayback::physicalScreenBoundsOf (*editor);
        const juce::Rectangle<double> area (e.pictureX, headerHeight + e.pictureY, e.pictureWidth, e.pictureHeight);
        return (area * scale).toNearestInt() + editorArea.getPosition();
    }

    juce::File clip;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<SteppingTransport> transport;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<HostedPlayback::HostWindow> window;
    CueLogReader log;
};
} // namespace

TEST_F (HostedCues, PlayedAtOneTimesEveryPictureShowsItsFramesCueAndTheStreamerReachesTheEdgeOnTheHit)
{
    openEditor();
    ASSERT_TRUE (standOn (60).has_value()) << "the picture never showed";

    log.reset();
    transport->playFrom (3.0);
    ASSERT_TRUE (runUntil ([&] { return transport->seconds() > 5.6; }, boundMs));
    transport->standAt (5.6);

    std::map<juce::int64, CueLogEntry> shown;

    for (const auto& e : log.entries())
        shown[e.frame] = e;

    for (const auto& [frame, entry] : shown)
        expectCueOf (entry);

    // The pictures around the hit were all shown while playing, the hit's among them.
    for (auto frame = hitFrame - 2; frame <= hitFrame + 2; ++frame)
        EXPECT_EQ (shown.count (frame), 1u) << "frame " << frame << " was not shown";

    ASSERT_EQ (shown.count (hitFrame), 1u);
    EXPECT_GT (shown[hitFrame].punchWidth, 0);
    EXPECT_EQ (shown[hitFrame].streamerX + shown[hitFrame].streamerWidth, shown[hitFrame].pictureX + shown[hitFrame].pictureWidth);
}

TEST_F (HostedCues, SteppingOverTheHitShowsEachFramesCueOnTheScreen)
{
    openEditor();

    // Back and forth, one picture at a time, over the hit.
    for (const auto frame : { hitFrame - 1, hitFrame, hitFrame + 1, hitFrame, hitFrame - 1, hitFrame + 2 })
    {
        SCOPED_TRACE ("frame " + juce::String (frame));
        const auto entry = standOn (frame);
        ASSERT_TRUE (entry.has_value()) << "never shown";
        expectCueOf (*entry);

        const auto shot = grab ("cues-frame-" + juce::String (frame) + ".png");
        ASSERT_TRUE (shot.isValid());

        const auto picture = pictureOnScreen (*entry);
        const auto expected = expectedOn (frame);

        // The punch is a white disc in the middle.
        const auto centre = picture.getCentre();
        EXPECT_EQ (near (shot.getPixelAt (centre.x, centre.y), white), expected.punch);

        // The streamer: a white column down the picture where the log says, none after the hit.
        const auto streamerColumn = picture.getRight() - 2;
        int whiteRows = 0;

        for (int y = picture.getY() + 4; y < picture.getBottom() - 4; y += 8)
            whiteRows += near (shot.getPixelAt (streamerColumn, y), white) ? 1 : 0;

        const auto rows = (picture.getHeight() - 8 + 7) / 8;

        if (frame == hitFrame)
        {
            EXPECT_EQ (whiteRows, rows) << "the streamer is not at the right edge on the hit";
        }
        else
        {
            EXPECT_LT (whiteRows, rows / 2) << "a streamer at the right edge off the hit";
        }
    }

    // For the README: the streamer half way to the hit and another hit's punch.
    const auto halfWay = standOn (punchFrame);
    ASSERT_TRUE (halfWay.has_value());
    const auto shot = grab ("cues-streamer-and-punch.png");
    ASSERT_TRUE (shot.isValid());
    const auto picture = pictureOnScreen (*halfWay);
    EXPECT_TRUE (near (shot.getPixelAt (picture.getCentreX(), picture.getCentreY() - picture.getHeight() / 24), red));
    EXPECT_NEAR (halfWay->streamerX + halfWay->streamerWidth / 2.0, halfWay->pictureX + halfWay->pictureWidth / 2.0, 1.0);
}

TEST (HostedCuesProject, HitsAddedByAHostComeBackWhenTheProjectIsReopened)
{
    juce::String error;
    const auto clip = HostedPlayback::makeClip (clipFolder(), { 640, 360, 25, 1, 8.0, false }, error);
    ASSERT_TRUE (clip.existsAsFile()) << error.toStdString();

    auto first = PluginHosting::instantiate (bundle, error);
    ASSERT_NE (first, nullptr) << error.toStdString();
    PluginHosting::restoreProjectWith (*first, clip);
    first->prepareToPlay (48000.0, 512);

    auto* control = PluginHosting::scriptControlOf (*first);
    ASSERT_NE (control, nullptr);
    char message[256] = {};

    // Refused until the video is loaded (on the plug-in's first timer tick), then taken.
    ASSERT_TRUE (runUntil ([&] { return control->addHit ("00:00:05:00", "door", message, 256) >= 0; }, boundMs)) << message;
    EXPECT_EQ (control->addHit ("00:00:01:12", "cut", message, 256), 1) << message;
    EXPECT_EQ (control->addHit ("00:00:09:00", "late", message, 256), 0);
    EXPECT_TRUE (juce::String (message).contains ("outside the video")) << message;

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    first->releaseResources();
    first.reset();

    const auto hits = hitsIn (pluginBytesOf (saved)).hits;
    ASSERT_EQ (hits.size(), 2u);
    EXPECT_EQ (hits[0].name, "cut");
    EXPECT_EQ (hits[1].name, "door");

    // Reopened in a new instance, the same hits, saved again byte for byte.
    auto second = PluginHosting::instantiate (bundle, error);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_EQ (hitsIn (pluginBytesOf (again)).hits, hits);
    EXPECT_EQ (pluginBytesOf (again), pluginBytesOf (saved));
}
