#pragma once

#include <juce_core/juce_core.h>

/** One sound track of a video file, as a menu lists it. Pure data; safe on any thread. */
struct SoundTrack
{
    juce::String title;      // the file's name for it, often empty
    juce::String language;   // ISO 639 code as the file gives it ("eng"), often empty
    juce::String codec;      // FFmpeg's short name ("aac", "pcm_s24le")
    int channels = 0;

    /** "2: Dialogue (eng) - 5.1 - aac": the number counted from 1 and what the file says. */
    juce::String describe (int number) const
    {
        juce::String text (number);
        text << ":";

        if (title.isNotEmpty())
            text << " " << title;

        if (language.isNotEmpty() && language != "und")
            text << " (" << language << ")";

        text << (title.isEmpty() && (language.isEmpty() || language == "und") ? " " : " - ")
             << (channels == 1 ? juce::String ("mono") : channels == 2 ? juce::String ("stereo")
                 : channels == 6 ? juce::String ("5.1") : channels == 8 ? juce::String ("7.1")
                                  : juce::String (channels) + " channels")
             << " - " << codec;
        return text;
    }
};
