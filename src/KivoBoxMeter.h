#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The card of bar meters in the editor's left column: five telemetry rows and three spectrum
    rows that ease toward the latest analysis document; a small "METERS" card in compact mode.
    Message thread only. */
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
    void drawMeterBar (juce::Graphics& g, float x, float y, float barWidth, float barHeight, float value, float minimum, float maximum,
                       const juce::String& label, const juce::String& unit, bool alert);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KivoBoxMeter)
};
