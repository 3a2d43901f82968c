#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The card of bar meters in the editor's left column: five telemetry rows and three spectrum
    rows that ease toward the latest analysis document; a narrow "METERS" card in compact mode.
    The card fits the width the editor gives the panel. Message thread only. */
class KivoBoxMeter final : public juce::Component,
                           public juce::Timer
{
public:
    KivoBoxMeter();
    ~KivoBoxMeter() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Sets the eight targets from the analysis document. Does not repaint. */
    void updateFromJson (const juce::String& json);

    //==============================================================================
    static constexpr int numRows = 8;

    /** Where one row draws, for a panel of the given width: its label and value on a line of
        their own, and the bar below them, so that no text ever sits on a bar. */
    struct RowGeometry
    {
        juce::Rectangle<float> label, value, bar;
    };

    static RowGeometry rowGeometry (int row, float panelWidth) noexcept;

    /** The card's bounds for a panel of the given size, in either mode. */
    static juce::Rectangle<float> cardBounds (float panelWidth, float panelHeight, bool compact) noexcept;

    /** The value text a row shows, as painted (for example "-14.2 dB", "0.8 corr"). */
    juce::String valueText (int row) const;

    /** Whether a row's shown value is past its alert threshold. */
    bool isAlerting (int row) const noexcept;

    //==============================================================================
    float lufs = -60.0f, lufsTarget = -60.0f;
    float peak = -60.0f, peakTarget = -60.0f;
    float crest = 0.0f, crestTarget = 0.0f;
    float phase = 1.0f, phaseTarget = 1.0f;
    float width = 0.5f, widthTarget = 0.5f;
    float bass = 0.0f, bassTarget = 0.0f;
    float mid = 0.0f, midTarget = 0.0f;
    float high = 0.0f, highTarget = 0.0f;
    bool compactMode = false;

private:
    /** One row: what it shows, on which scale, and when it alerts. */
    struct Row
    {
        const char* label;
        float shown;
        float minimum, maximum;
        juce::String valueText;
        bool alert;
    };

    Row describeRow (int row) const;
    void paintStaticParts (juce::Graphics& g) const;
    void drawMeterBar (juce::Graphics& g, const RowGeometry& geometry, const Row& row) const;

    /** The card, headings, labels and bar tracks, which change only with the size or the mode. */
    juce::Image staticParts;
    bool staticPartsCompact = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivoBoxMeter)
};
