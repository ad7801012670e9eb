#pragma once

#include <juce_core/juce_core.h>

/** A fresh folder under the system's temporary directory, deleted with everything in it. */
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tessarine-test", {}, false))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    const juce::File& get() const { return folder; }

    /** Writes a file of the given bytes (creating its folders) and returns it. */
    juce::File write (const juce::String& relativePath, const juce::String& content = "video") const
    {
        auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
        return file;
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

private:
    juce::File folder;
};
