/*
 * Builds the host window. Content owns the plug-in's editor and lays the transport bar under it,
 * sizing itself to the editor and passing window resizes back to a resizable editor. The fitting
 * flag stops these two from feeding each other. Content handles the keys, and the close button
 * asks the application to quit.
 */
#include "DemoWindow.h"

class DemoWindow::Content final : public juce::Component
{
public:
    Content (juce::AudioProcessorEditor* e, HostTransport& transport, const juce::String& audioDescription, double length, double fps)
        : editor (e),
          bar (transport, audioDescription, length, fps)
    {
        setWantsKeyboardFocus (true);
        addAndMakeVisible (*editor);
        addAndMakeVisible (bar);
        fitAroundEditor();
    }

    bool editorIsResizable() const { return editor->isResizable(); }

    void resized() override
    {
        auto area = getLocalBounds();
        bar.setBounds (area.removeFromBottom (TransportBar::height));

        // While fitAroundEditor is setting the size, the editor's bounds are left alone, so its
        // size is not pushed back onto it.
        if (! fitting && editor->isResizable())
            editor->setBounds (area);
        else
            editor->setTopLeftPosition (0, 0);
    }

    // When the editor resizes itself, the window follows it.
    void childBoundsChanged (juce::Component* child) override
    {
        if (child == editor.get() && ! fitting)
            fitAroundEditor();
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::spaceKey)
            bar.togglePlaying();
        else if (key == juce::KeyPress::homeKey)
            bar.jumpTo (0.0);
        else if (key == juce::KeyPress::leftKey)
            bar.jumpBy (-1.0);
        else if (key == juce::KeyPress::rightKey)
            bar.jumpBy (1.0);
        else
            return false;

        // Keys not handled here return false, so they pass on to the parent components.
        return true;
    }

private:
    void fitAroundEditor()
    {
        // ScopedValueSetter puts fitting back to false when this scope ends.
        const juce::ScopedValueSetter<bool> guard (fitting, true);
        setSize (editor->getWidth(), editor->getHeight() + TransportBar::height);
    }

    // Content owns the editor, so the editor is deleted with the window.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    TransportBar bar;
    bool fitting = false;
};

DemoWindow::DemoWindow (juce::AudioProcessorEditor* editor, HostTransport& transport, const juce::String& audioDescription,
                        double length, double fps)
    : juce::DocumentWindow ("Tessarine Demo Host", juce::Colour (0xFF1C1D21), juce::DocumentWindow::allButtons)
{
    auto* content = new Content (editor, transport, audioDescription, length, fps);
    setUsingNativeTitleBar (true);
    setContentOwned (content, true);
    // The window can be resized only when the editor can.
    setResizable (content->editorIsResizable(), false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    // The focus goes to Content so that space, Home and the arrow keys reach keyPressed.
    content->grabKeyboardFocus();
}

void DemoWindow::closeButtonPressed()
{
    // Closing goes through the application's quit path, so shutdown tears everything down in its
    // set order.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
