#include <gtest/gtest.h>

#include "hosting/BareXServer.h"

#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    makeWindowManagerAtoms();

    // The test thread is the message thread, as the host's would be.
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
