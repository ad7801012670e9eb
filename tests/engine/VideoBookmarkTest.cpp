/*
 * Checks VideoBookmark, which encodes the path of an existing regular file as Base64 text and
 * later resolves that text to where the file is now. Resolve returns a path or an empty string and
 * sets a stale flag when the file had to be found again or has changed. Each case builds files in
 * a fresh TempFolder, encodes, alters the files, then resolves and compares against paths under
 * the same root. Damaged or foreign text, bad inputs to encode, relative paths and a bound on the
 * search are checked too.
 */
#include "engine/VideoBookmark.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** What happens to scene/clip.mov between saving the project and reopening it. */
struct FileFateCase
{
    const char* name;
    // Applied to the temp folder root after the reference is made and before it is resolved.
    std::function<void (const juce::File& root)> fate;
    const char* expectedRelativePath; // nullptr: not found
    // Whether resolve must report the found file as stale.
    bool expectedStale;
};

// Creates the target's folder first so a move into a new subfolder can succeed; returns whether
// the move did, which each case checks.
bool moveTo (const juce::File& root, const juce::String& relativeTarget)
{
    auto target = root.getChildFile (relativeTarget);
    target.getParentDirectory().createDirectory();
    return root.getChildFile ("project/scene/clip.mov").moveFileTo (target);
}

// A file left alone resolves to its path, not stale. A rename, a move, a content change or a
// same-named replacement resolves to where it is now, stale. A deleted file, or one moved into
// three new nested folders, resolves to nothing.
const FileFateCase fateCases[] = {
    { "left where it was", [] (const juce::File&) {}, "project/scene/clip.mov", false },
    { "renamed in place", [] (const juce::File& r) { EXPECT_TRUE (moveTo (r, "project/scene/take 2.mov")); },
      "project/scene/take 2.mov", true },
    { "moved into a subfolder", [] (const juce::File& r) { EXPECT_TRUE (moveTo (r, "project/scene/old/clip.mov")); },
      "project/scene/old/clip.mov", true },
    { "moved two levels down", [] (const juce::File& r) { EXPECT_TRUE (moveTo (r, "project/scene/a/b/clip.mov")); },
      "project/scene/a/b/clip.mov", true },
    { "moved into a sibling folder", [] (const juce::File& r) { EXPECT_TRUE (moveTo (r, "project/picture/v2.mov")); },
      "project/picture/v2.mov", true },
    { "moved up beside its folder", [] (const juce::File& r) { EXPECT_TRUE (moveTo (r, "project/clip.mov")); },
      "project/clip.mov", true },
    { "its folder renamed", [] (const juce::File& r)
      { EXPECT_TRUE (r.getChildFile ("project/scene").moveFileTo (r.getChildFile ("project/scene-old"))); },
      "project/scene-old/clip.mov", true },
    { "changed in place", [] (const juce::File& r)
      { EXPECT_TRUE (r.getChildFile ("project/scene/clip.mov").appendText ("more")); },
      "project/scene/clip.mov", true },
    { "replaced by another file of the same name", [] (const juce::File& r)
      {
          auto f = r.getChildFile ("project/scene/clip.mov");
          // Deleted and written anew under the same name, so the path matches but the file is a
          // different one.
          EXPECT_TRUE (f.deleteFile());
          EXPECT_TRUE (f.replaceWithText ("another video"));
      },
      "project/scene/clip.mov", true },
    { "deleted", [] (const juce::File& r) { EXPECT_TRUE (r.getChildFile ("project/scene/clip.mov").deleteFile()); },
      nullptr, false },
    { "moved too far away", [] (const juce::File& r) { EXPECT_TRUE (moveTo (r, "project/x/y/z/clip.mov")); },
      nullptr, false },
};
} // namespace

TEST (VideoBookmark, FindsTheFileAgainAfterWhatHappenedToIt)
{
    for (const auto& c : fateCases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        const auto clip = folder.write ("project/scene/clip.mov", "frame data");
        const auto text = VideoBookmark::encode (clip.getFullPathName());
        ASSERT_TRUE (text.isNotEmpty());

        c.fate (folder.get());

        // Preset to the opposite of the expected value, so a resolve that leaves the flag
        // untouched fails.
        bool stale = ! c.expectedStale;
        const auto resolved = VideoBookmark::resolve (text, stale);

        if (c.expectedRelativePath == nullptr)
        {
            EXPECT_TRUE (resolved.isEmpty()) << resolved;
            // When nothing is found, stale must be cleared.
            EXPECT_FALSE (stale);
        }
        else
        {
            EXPECT_EQ (resolved, folder.get().getChildFile (c.expectedRelativePath).getFullPathName());
            EXPECT_EQ (stale, c.expectedStale);
        }
    }
}

TEST (VideoBookmark, TextThatIsNoReferenceOfOursResolvesToNothing)
{
    TempFolder folder;
    const auto clip = folder.write ("clip.mov");
    const auto good = VideoBookmark::encode (clip.getFullPathName());

    // Decodes the good reference, flips the lowest bit of one byte and re-encodes it, giving text
    // that is still valid Base64.
    auto flipped = [&good] (int index)
    {
        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, good);
        juce::MemoryBlock block = bytes.getMemoryBlock();
        // A negative index counts from the end: -1 is the last byte.
        const auto at = index >= 0 ? static_cast<size_t> (index) : block.getSize() - static_cast<size_t> (-index);
        static_cast<char*> (block.getData())[at] ^= 0x01;
        return juce::Base64::toBase64 (block.getData(), block.getSize());
    };

    struct TextCase
    {
        const char* name;
        juce::String text;
    };

    // Every case must resolve to nothing and clear the stale flag.
    const TextCase cases[] = {
        { "empty", {} },
        { "a plain path", clip.getFullPathName() },
        { "a plain path without dots", "/tmp/abcd" },
        { "not Base64", "this is not base64!" },
        { "Base64 of something else", juce::Base64::toBase64 ("hello world, this is a movie") },
        { "a damaged inode", flipped (10) },
        { "a damaged path", flipped (50) },
        { "a damaged checksum", flipped (-1) },
        { "cut short", good.dropLastCharacters (8) },
        { "with a line break", good.substring (0, 8) + "\n" + good.substring (8) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts true so the test sees resolve clear it.
        bool stale = true;
        EXPECT_TRUE (VideoBookmark::resolve (c.text, stale).isEmpty());
        EXPECT_FALSE (stale);
    }
}

TEST (VideoBookmark, OnlyExistingRegularFilesGetAReference)
{
    TempFolder folder;
    const auto clip = folder.write ("clip.mov");

    // An empty path, a missing file and a folder all get empty text.
    EXPECT_TRUE (VideoBookmark::encode ({}).isEmpty());
    EXPECT_TRUE (VideoBookmark::encode (folder.get().getChildFile ("missing.mov").getFullPathName()).isEmpty());
    EXPECT_TRUE (VideoBookmark::encode (folder.get().getFullPathName()).isEmpty());

    const auto text = VideoBookmark::encode (clip.getFullPathName());
    EXPECT_TRUE (text.isNotEmpty());
    // Only the Base64 alphabet, and padded to a multiple of four characters.
    EXPECT_TRUE (text.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
    EXPECT_EQ (text.length() % 4, 0);
}

TEST (VideoBookmark, RelativePathIsRecordedAsAbsolute)
{
    TempFolder folder;
    const auto clip = folder.write ("clip.mov");
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.get().setAsCurrentWorkingDirectory();

    // Encoded while the temp folder is the working directory, which is restored before resolving,
    // so the stored path must already be absolute.
    const auto text = VideoBookmark::encode ("clip.mov");
    previous.setAsCurrentWorkingDirectory();

    bool stale = true;
    EXPECT_EQ (VideoBookmark::resolve (text, stale), clip.getFullPathName());
    EXPECT_FALSE (stale);
}

TEST (VideoBookmark, SearchForAMovedFileStopsAtTwentyThousandEntries)
{
    // The file moves into a sibling folder, which the search reaches only after the whole
    // recorded folder. With more entries than the bound in that folder it must give up.
    for (const int filesInRecordedFolder : { 19000, 21000 })
    {
        // 19000 entries lies under the bound and must be found; 21000 lies over it and must give
        // up.
        SCOPED_TRACE (filesInRecordedFolder);
        TempFolder folder;
        const auto clip = folder.write ("project/scene/clip.mov", "frame data");
        const auto text = VideoBookmark::encode (clip.getFullPathName());
        const auto scene = folder.get().getChildFile ("project/scene");

        // Empty files f0, f1, ... that the search passes through before it reaches the sibling
        // folder.
        for (int i = 0; i < filesInRecordedFolder; ++i)
            ASSERT_TRUE (scene.getChildFile ("f" + juce::String (i)).create());

        // Moved into the sibling folder project/zz.
        ASSERT_TRUE (moveTo (folder.get(), "project/zz/clip.mov"));

        bool stale = false;
        const auto resolved = VideoBookmark::resolve (text, stale);

        if (filesInRecordedFolder < 20000)
            EXPECT_EQ (resolved, folder.get().getChildFile ("project/zz/clip.mov").getFullPathName());
        else
            EXPECT_TRUE (resolved.isEmpty());
    }
}
