#include <gtest/gtest.h>

#include "hosting/BareXServer.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    makeWindowManagerAtoms();

    // This thread is the host's message thread, as in a DAW.
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
