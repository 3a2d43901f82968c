#pragma once

#include "AnalysisRecords.h"
#include "SpectrumScale.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

/** The spectrum canvas: four views (FFT, STEREO, DYN, AI) of the analysis document, the
    assistant's highlighted zones and the user's EQ points. Message thread only. */
class AnalyzerCanvas final : public juce::Component,
                             public juce::Timer
{
public:
    /** An EQ point that the user placed or copied from a suggestion. */
    struct EQPoint
    {
        float freqHz = 1000.0f;
        float gainDb = 0.0f;
        float q = 1.0f;
        bool active = true;
        bool fromSuggestion = false;
    };

    /** The canvas's own limits for a point: 20 Hz to 20 kHz, -12 to +12 dB, Q 0.1 to 10. */
    static constexpr float minPointFreqHz = 20.0f, maxPointFreqHz = 20000.0f;
    static constexpr float maxPointGainDb = 12.0f;
    static constexpr float minPointQ = 0.1f, maxPointQ = 10.0f;

    /** The point moved inside the canvas's limits, as a drag would leave it; a value that is not a
        number takes the default point's. Points from outside (a reply) go through this. */
    static EQPoint withinLimits (EQPoint point) noexcept;

    static constexpr int numBins = 256;
    static constexpr int scopeSize = 1024;

    AnalyzerCanvas();
    ~AnalyzerCanvas() override;

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;

    /** Takes in the analysis document: ten values by plain text search, then, until a live
        spectrum has arrived, a spectrum synthesised from the four band energies. Does not
        repaint. */
    void updateTelemetry (const juce::String& json);

    /** Takes the audio's own spectrum (dBFS per display bin) as the curve's target; from then on
        the band energies no longer shape the curve. Does not repaint. */
    void updateSpectrum (const SpectrumScale::DisplayLevels& levelsDb);

    /** Takes the newest input sample pairs for the STEREO view's trace; a count below 2 hides it. */
    void updateScope (const float* left, const float* right, int count);

    /** Finds "key": in a document and reads the number after it, up to the next comma or closing
        brace. Returns the fallback when the key is missing or its number is not finite. */
    static float findTelemetryValue (const juce::String& json, const char* key, float fallback);

    /** Screen mappings of the plot area. */
    float frequencyToX (float frequencyHz) const noexcept;
    float xToFrequency (float x) const noexcept;
    float gainToY (float gainDb) const noexcept;
    juce::Rectangle<float> getPlotArea() const noexcept;

    /** The STEREO view's correlation bar, and the boxes of its "-1" and "+1" ends beside it. */
    juce::Rectangle<float> correlationBar() const noexcept;
    juce::Rectangle<float> correlationScaleLabel (bool positiveEnd) const noexcept;

    /** The summed gain of the active points at a frequency, as the curve draws it. */
    float summedGainAt (float frequencyHz) const noexcept;

    //==============================================================================
    int viewMode = 0;
    bool hasLiveSpectrum = false;
    std::array<float, numBins> targetSpectrum {};
    std::array<float, numBins> displaySpectrum {};
    float integratedLufs = -60.0f;
    float stereoWidth = 0.5f;
    float crestFactor = 0.0f;
    float truePeakDb = -60.0f;
    float phaseCorrelation = 1.0f;
    float subBassCorrelation = 1.0f;
    float bassEnergy = 0.0f;
    float midEnergy = 0.0f;
    float highEnergy = 0.0f;
    float subBassEnergy = 0.0f;
    std::array<float, scopeSize> scopeLeft {};
    std::array<float, scopeSize> scopeRight {};
    int scopeCount = 0;
    juce::Point<float> hoverPos { -1.0f, -1.0f };
    bool isHovering = false;
    bool isDragging = false;
    std::vector<EQPoint> eqPoints;
    AIAnalysis analysis;
    const juce::Colour accentColour { 0xFFA855F7 };
    float plotLeft = 0.0f, plotRight = 0.0f, plotTop = 0.0f, plotBottom = 0.0f;

private:
    void drawGrid (juce::Graphics& g) const;
    void drawSpectrumMode (juce::Graphics& g);
    void drawStereoMode (juce::Graphics& g) const;
    void drawDynamicsMode (juce::Graphics& g) const;
    void drawAssistantZones (juce::Graphics& g) const;
    void drawEqMarkers (juce::Graphics& g) const;
    void drawEqCurve (juce::Graphics& g) const;
    void drawHoverReadout (juce::Graphics& g) const;
    void drawTabs (juce::Graphics& g) const;
    void drawNoSignalNotice (juce::Graphics& g) const;

    void appendSpectrum (juce::Path& path, const std::array<float, numBins>& values, bool startsPath) const;
    juce::Point<float> pointPosition (const EQPoint& point) const noexcept;
    float frequencyAtMouse (float x) const noexcept;
    float gainAtMouse (float y) const noexcept;
    int findPointNear (juce::Point<float> position, float distance) const noexcept;
    bool hasUsablePlot() const noexcept;
    void synthesiseSpectrum();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalyzerCanvas)
};
