#include "KivoBoxMeter.h"

#include "AnalyzerCanvas.h"
#include "HostTheme.h"
#include "Palette.h"

KivoBoxMeter::KivoBoxMeter()
{
    startTimer (33);
}

KivoBoxMeter::~KivoBoxMeter()
{
    stopTimer();
}

void KivoBoxMeter::updateFromJson (const juce::String& json)
{
    lufsTarget = AnalyzerCanvas::findTelemetryValue (json, "integrated_lufs", -60.0f);
    peakTarget = AnalyzerCanvas::findTelemetryValue (json, "true_peak_db", -60.0f);
    crestTarget = AnalyzerCanvas::findTelemetryValue (json, "crest_factor", 0.0f);
    phaseTarget = AnalyzerCanvas::findTelemetryValue (json, "phase_correlation", 1.0f);
    widthTarget = AnalyzerCanvas::findTelemetryValue (json, "stereo_width", 0.5f);
    bassTarget = AnalyzerCanvas::findTelemetryValue (json, "bass_energy", 0.0f);
    midTarget = AnalyzerCanvas::findTelemetryValue (json, "mid_energy", 0.0f);
    highTarget = AnalyzerCanvas::findTelemetryValue (json, "high_energy", 0.0f);
}

void KivoBoxMeter::timerCallback()
{
    for (auto [shown, target] : { std::pair { &lufs, lufsTarget }, std::pair { &peak, peakTarget }, std::pair { &crest, crestTarget },
                                  std::pair { &phase, phaseTarget }, std::pair { &width, widthTarget }, std::pair { &bass, bassTarget },
                                  std::pair { &mid, midTarget }, std::pair { &high, highTarget } })
        *shown += 0.1f * (target - *shown);

    repaint();
}

void KivoBoxMeter::resized()
{
    if (compactMode)
        setSize (140, 100);
    else
        setSize (200, 280);
}

void KivoBoxMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto card = juce::Rectangle<float> (2.0f, 2.0f, juce::jmax (w - 4.0f, 0.0f), juce::jmax (h - 4.0f, 0.0f));

    g.setColour (juce::Colour (0x26F2C4CE));
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (juce::Colour (0x40F2C4CE));
    g.drawRoundedRectangle (card, 10.0f, 1.0f);

    g.setColour (juce::Colour (0x33F2C4CE));
    g.fillRoundedRectangle (4.0f, 2.0f, w - 8.0f, 14.0f, 6.0f);

    const auto tab = juce::Rectangle<float> (w - 22.0f, -4.0f, 8.0f, 16.0f);
    g.setColour (juce::Colour (0x1FF2C4CE));
    g.fillRoundedRectangle (tab, 4.0f);
    g.setColour (juce::Colour (0x14F2C4CE));
    g.drawRoundedRectangle (tab, 4.0f, 0.5f);

    if (compactMode)
    {
        g.setFont (HostTheme::font ("Helvetica Neue", 9.0f, 1));
        g.setColour (juce::Colour (0x80F2C4CE));
        g.drawText ("METERS", getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    g.setFont (HostTheme::font ("Helvetica Neue", 9.0f, 1));
    g.setColour (juce::Colour (0x99F2C4CE));
    g.drawText ("TELEMETRY", juce::Rectangle<float> (8.0f, 6.0f, w - 40.0f, 14.0f), juce::Justification::centredLeft, false);

    const auto barWidth = w - 16.0f;
    const auto phaseShown = (phase + 1.0f) * 0.5f;
    drawMeterBar (g, 8.0f, 28.0f, barWidth, 12.0f, lufs, -60.0f, 0.0f, "LUFS", "dB", lufs > -10.0f);
    drawMeterBar (g, 8.0f, 44.0f, barWidth, 12.0f, peak, -12.0f, 0.0f, "PEAK", "dBTP", peak > -1.0f);
    drawMeterBar (g, 8.0f, 60.0f, barWidth, 12.0f, crest, 0.0f, 20.0f, "CREST", "dB", crest < 6.0f);
    drawMeterBar (g, 8.0f, 76.0f, barWidth, 12.0f, phaseShown, 0.0f, 1.0f, "PHASE", "corr", phase < 0.3f);
    drawMeterBar (g, 8.0f, 92.0f, barWidth, 12.0f, width, 0.0f, 1.0f, "WIDTH", "M/S", false);

    g.setFont (HostTheme::font ("Helvetica Neue", 8.0f, 1));
    g.setColour (juce::Colour (0x80F2C4CE));
    g.drawText ("SPECTRUM", juce::Rectangle<float> (8.0f, 108.0f, w - 16.0f, 12.0f), juce::Justification::centredLeft, false);

    drawMeterBar (g, 8.0f, 122.0f, barWidth, 6.0f, (bass + 60.0f) / 60.0f, 0.0f, 1.0f, "BASS", {}, false);
    drawMeterBar (g, 8.0f, 131.0f, barWidth, 6.0f, (mid + 60.0f) / 60.0f, 0.0f, 1.0f, "MID", {}, false);
    drawMeterBar (g, 8.0f, 140.0f, barWidth, 6.0f, (high + 60.0f) / 60.0f, 0.0f, 1.0f, "HIGH", {}, false);
}

void KivoBoxMeter::drawMeterBar (juce::Graphics& g, float x, float y, float barWidth, float barHeight, float value, float minimum, float maximum,
                                 const juce::String& label, const juce::String& unit, bool alert)
{
    const auto fraction = (value - minimum) / (maximum - minimum);
    const auto n = std::isnan (fraction) ? 0.0f : juce::jlimit (0.0f, 1.0f, fraction);

    g.setColour (juce::Colour (0x14F2C4CE));
    g.fillRoundedRectangle (x, y, barWidth, barHeight, 3.0f);
    g.setColour (alert ? OV::warning.withAlpha ((juce::uint8) 0xB2) : juce::Colour (0x66F2C4CE));
    g.fillRoundedRectangle (x, y, barWidth * n, barHeight, 3.0f);

    g.setFont (HostTheme::font ("Helvetica Neue", 8.0f, 1));
    g.setColour (juce::Colour (0x80F2C4CE));
    g.drawText (label, juce::Rectangle<float> (x + 4.0f, y, 44.0f, barHeight), juce::Justification::centredLeft, false);

    const auto valueText = juce::String (value, 1) + (unit.isNotEmpty() ? " " + unit : juce::String());
    g.setFont (HostTheme::font ("Helvetica Neue", 8.0f));
    g.setColour (alert ? OV::warning : juce::Colour (0xB2F2C4CE));
    g.drawText (valueText, juce::Rectangle<float> (x + barWidth - 70.0f, y, 66.0f, barHeight), juce::Justification::centredRight, false);
}
