/*
 * Builds the hits pop-up: a top bar with add, import, export and streamer-length controls, a
 * message line, column captions and a scrolling list of Row components, one per hit. Each Row
 * calls EditorCues with its hit's index. EditorCues then fires onChange, which the panel turns
 * into an async update, so update() rebuilds every row only after the callback that caused the
 * change has returned. forget() cuts the link to EditorCues, after which every button does
 * nothing. Rows and captions share the width constants below so each caption sits over its column.
 */
#include "editor/HitsPanel.h"

#include "editor/EditorCues.h"
#include "ui/Palette.h"
#include "ui/TessarineLookAndFeel.h"

namespace
{
// Shared by Row::resized and HitsPanel::resized; changing one column width moves both the field
// and its caption.
constexpr int rowHeight = 28;
constexpr int timecodeWidth = 112;
constexpr int kindWidth = 150;
constexpr int colourWidth = 84;
constexpr int deleteWidth = 30;
constexpr int gap = 6;

void setUpCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, Palette::textSecondary);
    label.setFont (juce::Font (10.0f, juce::Font::bold));
    // Captions ignore clicks so they never take a click meant for the controls beneath them.
    label.setInterceptsMouseClicks (false, false);
}

void setUpField (juce::Label& label, const juce::String& text, bool mono)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, mono ? Palette::accent : Palette::textPrimary);
    label.setColour (juce::Label::backgroundColourId, Palette::field);
    label.setFont (mono ? TessarineLookAndFeel::monoFont (13.0f) : juce::Font (13.0f));
    // Editable on a single click; onTextChange fires when the edit is committed.
    label.setEditable (true, false, false);
}

/** The hit's colour as a swatch on the flat face of the buttons; a click takes the next colour. */
class ColourButton final : public juce::Button
{
public:
    // The base Button's name is the colour's label; paintButton draws the whole face itself.
    explicit ColourButton (Cues::Colour c) : juce::Button (Cues::labelOf (c)), colour (c) {}

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        const auto box = getLocalBounds().toFloat().reduced (0.5f);
        g.setColour (down ? Palette::controlBorder : highlighted ? Palette::controlHover : Palette::control);
        g.fillRoundedRectangle (box, 5.0f);
        g.setColour (Palette::controlBorder);
        g.drawRoundedRectangle (box, 5.0f, 1.0f);

        auto inner = getLocalBounds().reduced (6, 0);
        // The 12 by 12 swatch is centred in a 14 px strip, followed by a 6 px gap before the
        // label.
        const auto swatch = inner.removeFromLeft (14).withSizeKeepingCentre (12, 12).toFloat();
        g.setColour (Cues::colourValue (colour));
        g.fillEllipse (swatch);

        inner.removeFromLeft (6);
        g.setColour (Palette::textPrimary);
        g.setFont (juce::Font (11.0f));
        g.drawText (Cues::labelOf (colour), inner, juce::Justification::centredLeft, false);
    }

private:
    Cues::Colour colour;
};

Cues::Colour nextColour (Cues::Colour c)
{
    const auto count = (int) std::size (Cues::allColours);

    // The list wraps from its last colour back to its first; a colour not in the list falls back
    // to white.
    for (int i = 0; i < count; ++i)
        if (Cues::allColours[i] == c)
            return Cues::allColours[(i + 1) % count];

    return Cues::Colour::white;
}
} // namespace

HitsPanel::Row::Row (EditorCues& cues, int index, const Cues::Hit& hit)
{
    setUpField (timecodeField, cues.timecodeOf (hit), true);
    // Each lambda captures the row's index by value, so it acts on whatever hit sits at that index
    // when it fires.
    timecodeField.onTextChange = [&cues, index, this] { cues.retime (index, timecodeField.getText()); };
    addAndMakeVisible (timecodeField);

    setUpField (nameField, hit.name, false);
    nameField.onTextChange = [&cues, index, this] { cues.rename (index, nameField.getText()); };
    addAndMakeVisible (nameField);

    // Item ids are the index plus one, because id 0 means no selection in a ComboBox.
    for (int i = 0; i < (int) std::size (Cues::allKinds); ++i)
        kindBox.addItem (Cues::labelOf (Cues::allKinds[i]), i + 1);

    // Selected without notification so building the row does not call setKind.
    for (int i = 0; i < (int) std::size (Cues::allKinds); ++i)
        if (Cues::allKinds[i] == hit.kind)
            kindBox.setSelectedId (i + 1, juce::dontSendNotification);

    kindBox.setColour (juce::ComboBox::backgroundColourId, Palette::control);
    kindBox.setColour (juce::ComboBox::outlineColourId, Palette::controlBorder);
    kindBox.setColour (juce::ComboBox::textColourId, Palette::textPrimary);
    kindBox.setColour (juce::ComboBox::arrowColourId, Palette::textSecondary);
    kindBox.onChange = [&cues, index, this]
    {
        const auto id = kindBox.getSelectedId();

        // Guards against id 0, which means nothing is selected.
        if (id >= 1 && id <= (int) std::size (Cues::allKinds))
            cues.setKind (index, Cues::allKinds[id - 1]);
    };
    addAndMakeVisible (kindBox);

    const auto colour = hit.colour;
    colourButton = std::make_unique<ColourButton> (colour);
    // The next colour is computed from the colour the row was built with; the rebuild that follows
    // the change shows the new one.
    colourButton->onClick = [&cues, index, colour] { cues.setColour (index, nextColour (colour)); };
    addAndMakeVisible (*colourButton);

    del.onClick = [&cues, index] { cues.remove (index); };
    addAndMakeVisible (del);
}

void HitsPanel::Row::resized()
{
    // The timecode is taken from the left, then delete, colour and kind from the right, and the
    // name gets the rest. For example, 600 px leaves 200 px for the name.
    auto area = getLocalBounds().reduced (0, 2);
    timecodeField.setBounds (area.removeFromLeft (timecodeWidth));
    area.removeFromLeft (gap);
    del.setBounds (area.removeFromRight (deleteWidth));
    area.removeFromRight (gap);
    colourButton->setBounds (area.removeFromRight (colourWidth));
    area.removeFromRight (gap);
    kindBox.setBounds (area.removeFromRight (kindWidth));
    area.removeFromRight (gap);
    nameField.setBounds (area);
}

//==============================================================================
HitsPanel::HitsPanel (EditorCues& c) : cues (&c)
{
    addAndMakeVisible (add);
    // cues is null after forget(), so each button checks it before acting.
    add.onClick = [this] { if (cues != nullptr) cues->addHitHere(); };
    addAndMakeVisible (importCsv);
    importCsv.onClick = [this] { if (cues != nullptr) cues->chooseImportFile(); };
    addAndMakeVisible (exportCsv);
    exportCsv.onClick = [this] { if (cues != nullptr) cues->chooseExportFile(); };

    setUpCaption (streamerCaption, "STREAMER");
    streamerCaption.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (streamerCaption);
    addAndMakeVisible (shorter);
    // The step is applied to the stored value; setStreamerSeconds validates the result.
    shorter.onClick = [this] { if (cues != nullptr) cues->setStreamerSeconds (cues->streamerSeconds() - Cues::streamerStep); };
    addAndMakeVisible (longer);
    longer.onClick = [this] { if (cues != nullptr) cues->setStreamerSeconds (cues->streamerSeconds() + Cues::streamerStep); };
    streamerText.setJustificationType (juce::Justification::centred);
    streamerText.setColour (juce::Label::textColourId, Palette::accent);
    streamerText.setColour (juce::Label::backgroundColourId, Palette::field);
    streamerText.setFont (TessarineLookAndFeel::monoFont (13.0f));
    addAndMakeVisible (streamerText);

    message.setColour (juce::Label::textColourId, Palette::accent);
    message.setFont (juce::Font (12.0f));
    addAndMakeVisible (message);

    // The caption order (timecode, name, cue, colour) matches the columns[] indices used in
    // resized().
    const char* captions[] = { "TIMECODE", "NAME", "CUE", "COLOUR" };

    for (int i = 0; i < 4; ++i)
    {
        setUpCaption (columns[i], captions[i]);
        addAndMakeVisible (columns[i]);
    }

    setUpCaption (emptyNote, "No hits yet: press H over the picture, or ADD AT FRAME, on the frame the music must hit");
    emptyNote.setFont (juce::Font (12.0f));
    emptyNote.setJustificationType (juce::Justification::centred);
    // Added hidden; update() shows it only while the list is empty.
    addChildComponent (emptyNote);

    // The list is a member, so the viewport is told not to delete it.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    // This replaces whatever onChange was set before; forget() clears it again.
    cues->onChange = [this] { triggerAsyncUpdate(); };
    setSize (620, 380);
    update();
}

HitsPanel::~HitsPanel()
{
    forget();
}

void HitsPanel::forget()
{
    // Cancelled so a queued rebuild cannot run after the link to the cues is gone.
    cancelPendingUpdate();

    if (cues != nullptr)
        cues->onChange = nullptr;

    cues = nullptr;
    // The rows' lambdas hold a reference to the cues, so the rows go with the link.
    rows.clear();
}

void HitsPanel::update()
{
    // A direct call makes any queued rebuild redundant.
    cancelPendingUpdate();

    if (cues == nullptr)
        return;

    const auto hits = cues->hits();

    // Rows act on an index: a rebuilt list never leaves a row pointing at another hit.
    rows.clear();

    for (size_t i = 0; i < hits.size(); ++i)
    {
        rows.push_back (std::make_unique<Row> (*cues, (int) i, hits[i]));
        list.addAndMakeVisible (*rows.back());
    }

    // Shown with one decimal, for example 2.5 as "2.5 s".
    streamerText.setText (juce::String (cues->streamerSeconds(), 1) + " s", juce::dontSendNotification);
    message.setText (cues->message(), juce::dontSendNotification);
    emptyNote.setVisible (hits.empty());
    // Lays out the new rows and sizes the list to fit them.
    resized();
}

void HitsPanel::paint (juce::Graphics& g)
{
    g.fillAll (Palette::panel);
}

void HitsPanel::resized()
{
    auto area = getLocalBounds().reduced (12, 10);

    auto top = area.removeFromTop (28);
    add.setBounds (top.removeFromLeft (130));
    top.removeFromLeft (gap);
    importCsv.setBounds (top.removeFromLeft (90));
    top.removeFromLeft (gap);
    exportCsv.setBounds (top.removeFromLeft (90));
    longer.setBounds (top.removeFromRight (28));
    top.removeFromRight (4);
    streamerText.setBounds (top.removeFromRight (56));
    top.removeFromRight (4);
    shorter.setBounds (top.removeFromRight (28));
    top.removeFromRight (gap);
    streamerCaption.setBounds (top);

    area.removeFromTop (4);
    message.setBounds (area.removeFromTop (20));
    area.removeFromTop (4);

    // Column captions over the rows' fields (the scroll bar's width kept free on the right).
    auto captions = area.removeFromTop (14).withTrimmedRight (viewport.getScrollBarThickness());
    columns[0].setBounds (captions.removeFromLeft (timecodeWidth));
    captions.removeFromLeft (gap);
    // Skips the delete column and its gap so the captions line up with the row fields.
    captions.removeFromRight (deleteWidth + gap);
    columns[3].setBounds (captions.removeFromRight (colourWidth));
    captions.removeFromRight (gap);
    columns[2].setBounds (captions.removeFromRight (kindWidth));
    captions.removeFromRight (gap);
    columns[1].setBounds (captions);

    area.removeFromTop (2);
    viewport.setBounds (area);
    // The empty note shares the viewport's area and shows over it while there are no hits.
    emptyNote.setBounds (area);

    // The list is as wide as the viewport minus the scroll bar, so rows never sit under the bar.
    const auto width = area.getWidth() - viewport.getScrollBarThickness();
    // Five rows give a 140 px tall list; an empty list still keeps 1 px of height.
    list.setSize (width, juce::jmax (1, (int) rows.size() * rowHeight));

    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, (int) i * rowHeight, width, rowHeight);
}
