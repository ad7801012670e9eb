// The plug-in's side of the movie export: what it gives an export, and the script control's
// export, which waits for it.
#include "plugin/PluginProcessor.h"

#include <cmath>

bool VideoVstProcessor::movieExportSource (juce::File& video, LockAnchor& lock) const
{
    // A missing video fails here. The lock point is copied under stateLock, so the export uses the
    // one in force at this call.
    if (! videoLoaded.load() || loadedPath.isEmpty())
        return false;

    video = juce::File (loadedPath);
    const juce::ScopedLock hold (stateLock);
    lock = persistent.anchor;
    return true;
}

bool VideoVstProcessor::exportMovie (const char* movie, const char* score, double scoreStart, char* message, int capacity)
{
    MovieExport::Outcome outcome { MovieExport::Status::failed, "No video is loaded." };
    MovieExport::Request request;

    if (movie == nullptr || score == nullptr)
        outcome.message = "No movie or audio file was named.";
    else if (movieExportSource (request.video, request.lock))
    {
        // Relative names resolve against the process's working directory.
        const auto here = juce::File::getCurrentWorkingDirectory();
        request.destination = here.getChildFile (juce::String::fromUTF8 (movie));
        request.score = here.getChildFile (juce::String::fromUTF8 (score));

        // NaN means no start was typed.
        if (! std::isnan (scoreStart))
            request.typedStart = scoreStart;

        if (! movieExport.start (request))
            outcome.message = "Another movie is being exported.";
        else
        {
            // Blocks until the export thread ends, so the script call returns only with its
            // outcome. The message is then copied into the caller's buffer, cut to fit capacity.
            movieExport.waitForEnd();
            outcome = movieExport.takeOutcome().value_or (outcome);
        }
    }

    if (message != nullptr && capacity > 0)
        outcome.message.copyToUTF8 (message, (size_t) capacity);

    return outcome.status == MovieExport::Status::written;
}
