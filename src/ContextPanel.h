#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The right-hand column: what is being mixed (track type and focus) and the suggested signal
    chain for the track type. */
class StrawPanel final : public juce::Component
{
public:
    StrawPanel();
    ~StrawPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Selects a track type and focus by list index (out-of-range indices select the first
        entry) and redraws the chain. */
    void selectChoices (int trackType, int focus);

    /** Rebuilds the chain text from selectedTrackType. */
    void updateChain();

    /** The names of the ten track types and three focus choices, in list order. */
    static const juce::StringArray& trackTypeNames();
    static const juce::StringArray& focusNames();

    int selectedTrackType = 0;
    int selectedFocus = 0;
    juce::String genre;
    juce::Label trackTypeLabel;
    juce::ComboBox trackTypeBox;
    juce::Label focusLabel;
    juce::ComboBox focusBox;
    juce::Label chainTitleLabel;
    juce::Label chainLabel;

private:
    void addSectionLabel (juce::Label& label);

    /** A heading and a list box whose choice is stored in `selection` and redraws the chain. */
    void addChoiceSection (juce::Label& label, const juce::String& title, juce::ComboBox& box, const juce::StringArray& names, int& selection);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StrawPanel)
};
