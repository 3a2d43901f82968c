/*
 * Declares the editor's LookAndFeel_V4 subclass. It changes how text buttons, text-editor outlines
 * and combo boxes are drawn and sends every typeface lookup through HostTheme, with colours taken
 * from the shared palette.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's dark theme for the framework's controls. Set on the editor only, never as the
    process-wide default. */
class OrvaneLAF final : public juce::LookAndFeel_V4
{
public:
    OrvaneLAF();
    ~OrvaneLAF() override;

    /* Replaces the typeface for every font drawn through this look and feel, not only the fonts
       this class sets itself. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox& box) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneLAF)
};
