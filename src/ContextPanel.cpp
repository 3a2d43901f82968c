/*
 * Builds a side panel with two drop-down choices, track type and focus, and a text block listing a
 * six-step signal chain. Step one is the same for every chain; steps two to six come from a table
 * indexed by track type. Changing either box, or calling selectChoices, stores the index in a
 * public field and rebuilds the chain text. Only the track type changes that text; the focus is
 * stored but not read here.
 */
#include "ContextPanel.h"

#include "HostTheme.h"
#include "Palette.h"

namespace
{
// The step strings contain multi-byte UTF-8 sequences, which fromUTF8 reads as such.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** The five steps after the common first one, by chain. */
juce::StringArray chainSteps (int trackType)
{
    static const juce::StringArray master { utf8 ("2. Gentle bus compression (2:1, slow attack)"), utf8 ("3. Mid-side EQ for stereo balance"),
                                            utf8 ("4. Saturation/exciter for glue"), utf8 ("5. Limiter with 2-3dB gain reduction max"),
                                            utf8 ("6. LUFS meter \xE2\x80\x94 target -14 to -8 depending on genre") };
    static const juce::StringArray vocal { utf8 ("2. De-esser (5-8 kHz)"), utf8 ("3. Compressor (4:1, medium attack) \xE2\x80\x94 3-6dB reduction"),
                                           utf8 ("4. Sweetening EQ \xE2\x80\x94 boost air (10k+) and presence (2-4k)"), utf8 ("5. Saturation for character"),
                                           utf8 ("6. Reverb/delay sends (not inserts)") };
    static const juce::StringArray drums { utf8 ("2. Gate/expander for cleanup"), utf8 ("3. Transient shaper"), utf8 ("4. Compressor (4:1, fast attack for punch)"),
                                           utf8 ("5. EQ \xE2\x80\x94 boost punch (60-100Hz on kick, 200Hz on snare)"), utf8 ("6. Saturation for warmth") };
    static const juce::StringArray guitar { utf8 ("2. Amp sim or saturation"), utf8 ("3. EQ \xE2\x80\x94 high-pass at 80-120Hz"), utf8 ("4. Compressor (3:1, medium attack)"),
                                            utf8 ("5. Reverb/delay for space"), utf8 ("6. Doubler/widener for stereo") };
    static const juce::StringArray bass { utf8 ("2. Saturation/distortion for harmonics"), utf8 ("3. Compressor (4:1, fast attack) \xE2\x80\x94 5-8dB reduction"),
                                          utf8 ("4. EQ \xE2\x80\x94 boost 60-100Hz, cut 200-400Hz for clarity"), utf8 ("5. Sidechain compressor from kick"),
                                          utf8 ("6. Limiter to tame peaks") };
    static const juce::StringArray synth { utf8 ("2. Filter/envelope shaping"), utf8 ("3. EQ carve to fit arrangement"), utf8 ("4. Stereo widener or chorus"),
                                           utf8 ("5. Reverb/delay for depth"), utf8 ("6. Saturation for analog warmth") };
    static const juce::StringArray voiceMemo { utf8 ("2. Noise gate/denoiser"), utf8 ("3. Aggressive EQ cleanup \xE2\x80\x94 high-pass, notch resonances"),
                                               utf8 ("4. Compressor to even out levels"), utf8 ("5. Saturation to add missing harmonics"),
                                               utf8 ("6. Reverb to place in a space") };
    static const juce::StringArray midi { utf8 ("2. Instrument/sound selection"), utf8 ("3. Velocity and timing humanization"), utf8 ("4. EQ to fit the arrangement"),
                                          utf8 ("5. Reverb/delay for space"), utf8 ("6. Light compression for consistency") };

    // The order follows trackTypeNames. Synth (MIDI) at index 7 reuses the synth steps, and Drums
    // (MIDI) at index 8 reuses the drum steps.
    static const juce::StringArray* byTrackType[] = { &master, &vocal, &drums, &guitar, &bass, &synth, &voiceMemo, &synth, &drums, &midi };

    // An out-of-range index (including -1 from a box with nothing selected) yields no steps, so
    // only the common first step is shown.
    if (trackType < 0 || trackType > 9)
        return {};

    return *byTrackType[trackType];
}
} // namespace

//==============================================================================
const juce::StringArray& StrawPanel::trackTypeNames()
{
    static const juce::StringArray names { "Master Bus", "Vocal (Audio)", "Drums (Audio)", "Guitar (Audio)", "Bass (Audio)",
                                           "Synth (Audio)", "Voice Memo", "Synth (MIDI)", "Drums (MIDI)", "MIDI" };
    return names;
}

const juce::StringArray& StrawPanel::focusNames()
{
    static const juce::StringArray names { "Clean", "Lo-Fi", "Blown Out" };
    return names;
}

StrawPanel::StrawPanel()
{
    setOpaque (true);
    // The lambda inside writes through these references into the member fields.
    addChoiceSection (trackTypeLabel, "TRACK TYPE", trackTypeBox, trackTypeNames(), selectedTrackType);
    addChoiceSection (focusLabel, "FOCUS", focusBox, focusNames(), selectedFocus);

    chainTitleLabel.setText ("SIGNAL CHAIN", juce::dontSendNotification);
    addSectionLabel (chainTitleLabel);
    chainLabel.setFont (HostTheme::font ("Helvetica Neue", 11.0f, 1));
    chainLabel.setColour (juce::Label::textColourId, OV::textMuted);
    chainLabel.setJustificationType (juce::Justification::topLeft);
    // The chain is filled before the panel is shown, so it starts with the Master Bus steps for
    // index 0.
    updateChain();
    addAndMakeVisible (chainTitleLabel);
    addAndMakeVisible (chainLabel);
}

StrawPanel::~StrawPanel() = default;

void StrawPanel::addChoiceSection (juce::Label& label, const juce::String& title, juce::ComboBox& box, const juce::StringArray& names, int& selection)
{
    label.setText (title, juce::dontSendNotification);
    addSectionLabel (label);
    // Item IDs start at 1, so the item at index i has ID i + 1, and ID 1 selects the first name.
    box.addItemList (names, 1);
    box.setSelectedId (1, juce::dontSendNotification);
    // The lambda captures references to members of this panel, so it is valid for the panel's
    // lifetime.
    box.onChange = [this, &box, &selection]
    {
        selection = box.getSelectedItemIndex();
        // This runs for the focus box too, though the chain text depends only on the track type.
        updateChain();
    };
    addAndMakeVisible (label);
    addAndMakeVisible (box);
}

void StrawPanel::selectChoices (int trackType, int focus)
{
    // For example, selectChoices (12, 1) selects Master Bus and Lo-Fi.
    selectedTrackType = juce::isPositiveAndBelow (trackType, trackTypeNames().size()) ? trackType : 0;
    selectedFocus = juce::isPositiveAndBelow (focus, focusNames().size()) ? focus : 0;
    // No notification is sent, so onChange does not fire; the chain is rebuilt once, explicitly,
    // below.
    trackTypeBox.setSelectedItemIndex (selectedTrackType, juce::dontSendNotification);
    focusBox.setSelectedItemIndex (selectedFocus, juce::dontSendNotification);
    updateChain();
}

void StrawPanel::addSectionLabel (juce::Label& label)
{
    label.setFont (HostTheme::font ("Helvetica Neue", 9.0f, 1));
    label.setColour (juce::Label::textColourId, juce::Colour (0x99F2C4CE)); // 4.7:1 on the panel
}

void StrawPanel::updateChain()
{
    juce::StringArray lines { juce::String::fromUTF8 ("1. Subtractive EQ \xE2\x80\x94 cut problem frequencies first") };
    lines.addArray (chainSteps (selectedTrackType));

    // The font and colour are set again on every rebuild, as well as in the constructor.
    chainLabel.setFont (HostTheme::font ("Helvetica Neue", 11.0f, 1));
    chainLabel.setColour (juce::Label::textColourId, OV::textMuted);
    chainLabel.setText (lines.joinIntoString ("\n"), juce::dontSendNotification);
}

void StrawPanel::resized()
{
    // Every control spans the width less a 14 px margin on each side.
    const auto cw = getWidth() - 28;
    trackTypeLabel.setBounds (14, 14, cw, 16);
    trackTypeBox.setBounds (14, 32, cw, 30);
    focusLabel.setBounds (14, 72, cw, 16);
    focusBox.setBounds (14, 90, cw, 30);
    chainTitleLabel.setBounds (14, 142, cw, 16);
    // The chain text fills down to 14 px above the bottom but is never shorter than 40 px.
    chainLabel.setBounds (14, 160, cw, juce::jmax (40, getHeight() - 174));
}

void StrawPanel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.fillAll (OV::surface);
    // A tint fades out over the top 40 px.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x26F2C4CE), 0.0f, 0.0f, juce::Colour (0x00F2C4CE), 0.0f, 40.0f, false));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, 40.0f));
    g.setColour (OV::glass);
    // The line is inset half a pixel so that it falls on the last pixel column.
    g.drawLine (w - 0.5f, 0.0f, w - 0.5f, h, 0.5f);
}
