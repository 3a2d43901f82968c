/*
 * Draws a four-mode audio analyzer: a spectrum, a stereo scope with a correlation bar, loudness
 * columns, and the spectrum with the assistant's frequency zones. The key handler switches between
 * them with keys 1 to 4. The spectrum target comes either from live levels through updateSpectrum
 * or, until those arrive, from band energies parsed out of telemetry text. A 16 ms timer eases the
 * drawn curve toward that target and repaints. In the FFT and AI modes the mouse adds, drags and
 * deletes EQ points. resized sets the plot bounds that every coordinate mapping and hit test
 * reads.
 */
#include "AnalyzerCanvas.h"

#include "HostTheme.h"
#include "Palette.h"

#include <cmath>

namespace
{
// Text that steps back (inactive tabs) but stays legible: 4.6:1 against the background, where the
// palette's dimmest grey would give 2.7:1.
const juce::Colour secondaryText { 0xFF7C7C88 };

// Far outside any window, but small enough for the renderer's integer edge tables.
constexpr float coordinateLimit = 100000.0f;

// NaN becomes 0 and infinities clamp to the limit, so a value like cx + r * inf still yields a
// coordinate the renderer can take.
float safeCoordinate (float value) noexcept
{
    if (std::isnan (value))
        return 0.0f;

    return juce::jlimit (-coordinateLimit, coordinateLimit, value);
}

/** The frequency that bin i stands for, and its fixed ripple; they depend on the bin alone. */
struct BinTables
{
    // Display frequency per bin, precomputed once because paint-time code reads it for every bin.
    std::array<float, AnalyzerCanvas::numBins> frequency {};
    // Each entry sums three sines with amplitudes 1, 0.6 and 0.3, so it stays within plus or minus
    // 1.9.
    std::array<float, AnalyzerCanvas::numBins> ripple {};

    BinTables()
    {
        for (int i = 0; i < AnalyzerCanvas::numBins; ++i)
        {
            const auto fi = (float) i;
            const auto f = SpectrumScale::displayFrequency (i);
            frequency[(size_t) i] = f;
            ripple[(size_t) i] = std::sin (0.037f * f + 0.073f * fi) + 0.6f * std::sin (0.013f * f + 0.037f * fi) + 0.3f * std::sin (0.007f * f);
        }
    }
};

// The function-local static is built on the first call and then reused by every canvas.
const BinTables& binTables()
{
    static const BinTables tables;
    return tables;
}

// Peaks are stored as plot-height fractions like displaySpectrum, not as dB.
std::array<float, AnalyzerCanvas::numBins>& peakHold()
{
    // Shared by every canvas in the process: each repaint of any editor lets it fall further.
    static std::array<float, AnalyzerCanvas::numBins> values {};
    return values;
}

juce::String oneDecimal (float value)
{
    return juce::String (value, 1);
}

// Axis labels: below 1 kHz the value is truncated to an integer (50 gives "50"); above, it is
// divided by 1000 and given a "k" suffix.
juce::String frequencyLabel (float frequency)
{
    if (frequency < 1000.0f)
        return juce::String (saturatingToInt (frequency));

    return juce::String (frequency / 1000.0f) + "k";
}

// For example 250.7 gives "250Hz" by truncation and 1500 gives "1.5k".
juce::String pointFrequencyText (float frequency)
{
    if (frequency < 1000.0f)
        return juce::String (saturatingToInt (frequency)) + "Hz";

    return oneDecimal (frequency / 1000.0f) + "k";
}

// Drops the first character (the '#'), forces the alpha byte to FF and rebuilds from the RGB
// channels, so the result is always opaque; each caller then applies its own alpha.
juce::Colour zoneColour (const juce::String& colorHex)
{
    const auto read = juce::Colour::fromString ("FF" + colorHex.substring (1));
    return juce::Colour (read.getRed(), read.getGreen(), read.getBlue());
}
} // namespace

//==============================================================================
AnalyzerCanvas::AnalyzerCanvas()
{
    // Opaque is correct because paint starts with fillAll over the whole component.
    setOpaque (true);
    // Focus is needed because the only way to switch view modes is the 1 to 4 keys in keyPressed.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    // About 60 updates a second; each tick runs the easing in timerCallback and repaints.
    startTimer (16);
}

AnalyzerCanvas::~AnalyzerCanvas()
{
    // Stops the timer so no callback can reach a half-destroyed canvas.
    stopTimer();
}

// Scans the text for a quoted key followed directly by a colon, with no space allowed. The leading
// quote keeps "bass_energy" from matching inside "sub_bass_energy". The value runs up to the next
// comma, or the next '}', or the end of the text. So {"bass_energy":0.42,...} gives 0.42. A
// missing key or a non-finite result gives the fallback.
float AnalyzerCanvas::findTelemetryValue (const juce::String& json, const char* key, float fallback)
{
    const auto needle = juce::String ("\"") + key + "\":";
    const auto found = json.indexOf (needle);

    if (found < 0)
        return fallback;

    const auto start = found + needle.length();
    auto end = json.indexOfChar (start, ',');

    if (end < 0)
        end = json.indexOfChar (start, '}');

    if (end < 0)
        end = json.length();

    const auto value = (float) json.substring (start, end).getDoubleValue();
    return std::isfinite (value) ? value : fallback;
}

// The fallbacks are chosen so a text without values reads as silence: -60 LUFS (which shows the
// no-signal notice), correlation 1 and width 0.5.
void AnalyzerCanvas::updateTelemetry (const juce::String& json)
{
    bassEnergy = findTelemetryValue (json, "bass_energy", 0.0f);
    midEnergy = findTelemetryValue (json, "mid_energy", 0.0f);
    highEnergy = findTelemetryValue (json, "high_energy", 0.0f);
    subBassEnergy = findTelemetryValue (json, "sub_bass_energy", 0.0f);
    integratedLufs = findTelemetryValue (json, "integrated_lufs", -60.0f);
    stereoWidth = findTelemetryValue (json, "stereo_width", 0.5f);
    crestFactor = findTelemetryValue (json, "crest_factor", 0.0f);
    truePeakDb = findTelemetryValue (json, "true_peak_db", -60.0f);
    phaseCorrelation = findTelemetryValue (json, "phase_correlation", 1.0f);
    subBassCorrelation = findTelemetryValue (json, "sub_bass_correlation", 1.0f);

    // Nothing in this file clears hasLiveSpectrum, so once a live spectrum has arrived, telemetry
    // stops overwriting the target curve.
    if (! hasLiveSpectrum)
        synthesiseSpectrum();
}

// Only the target is set here; the visible curve reaches it gradually through timerCallback.
void AnalyzerCanvas::updateSpectrum (const SpectrumScale::DisplayLevels& levelsDb)
{
    hasLiveSpectrum = true;

    for (size_t i = 0; i < (size_t) numBins; ++i)
        targetSpectrum[i] = SpectrumScale::levelToHeight (levelsDb[i]);
}

// Levels are interpolated linearly in frequency between band anchors. The sub level sits at 0 Hz,
// bass at 60 Hz, mid at 250 Hz and high at 2 kHz, after which the curve falls a further 12 dB by
// 20 kHz. For example, 155 Hz lies halfway between the bass and mid levels.
void AnalyzerCanvas::synthesiseSpectrum()
{
    // Without the audio itself (a canvas fed only a document), the curve joins the band levels,
    // each the average magnitude per bin in dBFS, with a fixed ripple so it looks like a spectrum.
    using SpectrumScale::Band;
    const auto& tables = binTables();
    const auto sub = SpectrumScale::bandLevelDb (subBassEnergy, Band::subBass);
    const auto bass = SpectrumScale::bandLevelDb (bassEnergy, Band::bass);
    const auto mid = SpectrumScale::bandLevelDb (midEnergy, Band::mid);
    const auto high = SpectrumScale::bandLevelDb (highEnergy, Band::high);

    for (size_t i = 0; i < (size_t) numBins; ++i)
    {
        const auto f = tables.frequency[i];
        float level;

        if (f < 60.0f)
            level = sub + (bass - sub) * f / 60.0f;
        else if (f < 250.0f)
            level = bass + (mid - bass) * (f - 60.0f) / 190.0f;
        else if (f < 2000.0f)
            level = mid + (high - mid) * (f - 250.0f) / 1750.0f;
        else
            level = high - 12.0f * (f - 2000.0f) / 18000.0f;

        // Levels at or below the floor get no ripple, so silence draws as a flat line instead of
        // noise.
        const auto silent = level <= SpectrumScale::floorDb;
        // The ripple is scaled by 1.5, which adds at most about 2.85 dB either way.
        targetSpectrum[i] = SpectrumScale::levelToHeight (silent ? level : level + 1.5f * tables.ripple[i]);
    }
}

// The count is clamped to 0 through scopeSize, so a negative count copies nothing. Both pointers
// must hold at least that many samples. Samples beyond the new count stay in the arrays but are
// never drawn.
void AnalyzerCanvas::updateScope (const float* left, const float* right, int count)
{
    scopeCount = juce::jlimit (0, scopeSize, count);
    std::copy (left, left + scopeCount, scopeLeft.begin());
    std::copy (right, right + scopeCount, scopeRight.begin());
}

// One-pole easing: each tick closes 12% of the remaining gap. After 10 ticks (about 160 ms),
// 0.88^10, roughly 28% of a jump, is still left.
void AnalyzerCanvas::timerCallback()
{
    for (size_t i = 0; i < (size_t) numBins; ++i)
        displaySpectrum[i] += 0.12f * (targetSpectrum[i] - displaySpectrum[i]);

    repaint();
}

void AnalyzerCanvas::resized()
{
    // The margins leave 38 px at the top for the tab row and 18 px at the bottom for the axis
    // labels and the correlation bar. A component narrower than 42 px or shorter than 56 px gets
    // an empty plot, which hasUsablePlot reports.
    plotLeft = 30.0f;
    plotRight = (float) getWidth() - 12.0f;
    plotTop = 38.0f;
    plotBottom = (float) getHeight() - 18.0f;
}

//==============================================================================
juce::Rectangle<float> AnalyzerCanvas::correlationBar() const noexcept
{
    // Centred horizontally and placed 2 px below the plot, inside the bottom margin.
    return { ((float) getWidth() - 140.0f) * 0.5f, plotBottom + 2.0f, 140.0f, 10.0f };
}

juce::Rectangle<float> AnalyzerCanvas::correlationScaleLabel (bool positiveEnd) const noexcept
{
    const auto bar = correlationBar();
    // Each end label is 16 px wide with a 3 px gap from the bar.
    return positiveEnd ? juce::Rectangle<float> (bar.getRight() + 3.0f, bar.getY(), 16.0f, bar.getHeight())
                       : juce::Rectangle<float> (bar.getX() - 19.0f, bar.getY(), 16.0f, bar.getHeight());
}

juce::Rectangle<float> AnalyzerCanvas::getPlotArea() const noexcept
{
    return { plotLeft, plotTop, plotRight - plotLeft, plotBottom - plotTop };
}

bool AnalyzerCanvas::hasUsablePlot() const noexcept
{
    return plotRight > plotLeft && plotBottom > plotTop;
}

float AnalyzerCanvas::frequencyToX (float frequencyHz) const noexcept
{
    // Log scale over three decades: 20 Hz maps to plotLeft, 200 Hz to one third across and 20 kHz
    // to plotRight.
    return plotLeft + (plotRight - plotLeft) * std::log10 (frequencyHz / 20.0f) / 3.0f;
}

float AnalyzerCanvas::xToFrequency (float x) const noexcept
{
    // The inverse of frequencyToX. It has no clamping, so points outside the plot give frequencies
    // outside 20 Hz to 20 kHz.
    return 20.0f * std::pow (1000.0f, (x - plotLeft) / (plotRight - plotLeft));
}

float AnalyzerCanvas::gainToY (float gainDb) const noexcept
{
    // The EQ scale spans plus or minus 12 dB: 0 dB sits at mid-height and +12 dB at plotTop.
    return plotBottom - (plotBottom - plotTop) * (gainDb + 12.0f) / 24.0f;
}

float AnalyzerCanvas::frequencyAtMouse (float x) const noexcept
{
    // Left of the plot reads 20 Hz, right of it 20 kHz.
    const auto t = (x - plotLeft) / (plotRight - plotLeft);
    return t < 0.0f ? 20.0f : 20.0f * std::pow (1000.0f, juce::jmin (t, 1.0f));
}

float AnalyzerCanvas::gainAtMouse (float y) const noexcept
{
    // Not clamped; a drag above the plot gives gains over 12 dB, which withinLimits then limits.
    return (1.0f - (y - plotTop) / (plotBottom - plotTop)) * 24.0f - 12.0f;
}

AnalyzerCanvas::EQPoint AnalyzerCanvas::withinLimits (EQPoint point) noexcept
{
    // NaN falls back to a default-constructed point's value, because jlimit would pass NaN
    // through.
    const EQPoint defaults;
    const auto limit = [] (float value, float lowest, float highest, float fallback)
    {
        return std::isnan (value) ? fallback : juce::jlimit (lowest, highest, value);
    };

    point.freqHz = limit (point.freqHz, minPointFreqHz, maxPointFreqHz, defaults.freqHz);
    point.gainDb = limit (point.gainDb, -maxPointGainDb, maxPointGainDb, defaults.gainDb);
    point.q = limit (point.q, minPointQ, maxPointQ, defaults.q);
    return point;
}

juce::Point<float> AnalyzerCanvas::pointPosition (const EQPoint& point) const noexcept
{
    return { frequencyToX (point.freqHz), gainToY (point.gainDb) };
}

// The hit test is a square box, not a circle. It returns the first point in vector order, so where
// points overlap the earliest one wins. Inactive points can be hit too.
int AnalyzerCanvas::findPointNear (juce::Point<float> position, float distance) const noexcept
{
    for (size_t i = 0; i < eqPoints.size(); ++i)
    {
        const auto p = pointPosition (eqPoints[i]);

        if (std::abs (p.x - position.x) < distance && std::abs (p.y - position.y) < distance)
            return (int) i;
    }

    return -1;
}

// Each active point adds a Gaussian bump measured in octaves: gain times exp(-2 times octaves
// squared). A +6 dB point therefore adds about 0.81 dB one octave away. Non-finite terms are
// skipped so one bad point cannot turn the whole curve to NaN.
float AnalyzerCanvas::summedGainAt (float frequencyHz) const noexcept
{
    float sum = 0.0f;

    for (const auto& point : eqPoints)
    {
        if (! point.active)
            continue;

        const auto octaves = std::log2 (frequencyHz / point.freqHz);
        const auto contribution = point.gainDb * std::exp (-2.0f * octaves * octaves);

        if (std::isfinite (contribution))
            sum += contribution;
    }

    return sum;
}

//==============================================================================
void AnalyzerCanvas::mouseMove (const juce::MouseEvent& event)
{
    hoverPos = event.position;
    isHovering = true;
}

void AnalyzerCanvas::mouseExit (const juce::MouseEvent&)
{
    // Leaving the component also ends any drag, so a release outside is not needed to stop it.
    isHovering = false;
    isDragging = false;
}

void AnalyzerCanvas::mouseDown (const juce::MouseEvent& event)
{
    // Only the FFT (0) and AI (3) views draw EQ points, so only they accept clicks on the plot.
    if ((viewMode != 0 && viewMode != 3) || ! hasUsablePlot())
        return;

    const auto position = event.position;

    if (! (position.x >= plotLeft && position.x <= plotRight && position.y >= plotTop && position.y <= plotBottom))
        return;

    // On a double-click on empty plot, the first click has already added a point there, and this
    // second click finds that point within 16 px and deletes it.
    if (event.getNumberOfClicks() == 2)
    {
        const auto index = findPointNear (position, 16.0f);

        if (index >= 0)
        {
            eqPoints.erase (eqPoints.begin() + index);
            repaint();
        }

        return;
    }

    // Grabbing needs a tighter 12 px than deleting (16 px). A miss adds a new point instead.
    if (findPointNear (position, 12.0f) >= 0)
    {
        isDragging = true;
        return;
    }

    EQPoint point;
    point.freqHz = frequencyAtMouse (position.x);
    point.gainDb = gainAtMouse (position.y);
    eqPoints.push_back (withinLimits (point));
    repaint();
}

void AnalyzerCanvas::mouseDrag (const juce::MouseEvent& event)
{
    if (! isDragging || ! hasUsablePlot())
        return;

    // The point is found again at each event, not kept by index. Because it follows the mouse, it
    // stays within reach, but a movement of 16 px or more in one event, or passing over an earlier
    // point, changes which point moves or drops the drag.
    const auto index = findPointNear (event.position, 16.0f);

    if (index < 0)
        return;

    auto& point = eqPoints[(size_t) index];
    point.freqHz = frequencyAtMouse (event.position.x);
    point.gainDb = gainAtMouse (event.position.y);
    point = withinLimits (point);
    repaint();
}

void AnalyzerCanvas::mouseUp (const juce::MouseEvent&)
{
    isDragging = false;
}

void AnalyzerCanvas::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Works in every view mode and on inactive points, because only the hit test gates it.
    const auto index = findPointNear (event.position, 20.0f);

    if (index < 0)
        return;

    auto& point = eqPoints[(size_t) index];
    // Each unit of wheel delta changes Q by 0.5, clamped to the point limits.
    point.q = juce::jlimit (minPointQ, maxPointQ, point.q + 0.5f * wheel.deltaY);
    repaint();
}

bool AnalyzerCanvas::keyPressed (const juce::KeyPress& key)
{
    // Modified keys are declined so shortcuts such as a host's Ctrl+1 reach other handlers.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const auto code = key.getKeyCode();

    if (code < '1' || code > '4')
        return false;

    // '1' to '4' map to the FFT, STEREO, DYN and AI views, 0 to 3.
    viewMode = code - '1';
    repaint();
    return true;
}

//==============================================================================
void AnalyzerCanvas::paint (juce::Graphics& g)
{
    // The order matters: grid first, then the mode content, then the EQ overlay. The hover
    // readout, tabs and no-signal notice come last so they stay on top.
    g.fillAll (OV::bg);
    drawGrid (g);

    switch (viewMode)
    {
        case 1: drawStereoMode (g); break;
        case 2: drawDynamicsMode (g); break;
        case 3:
            drawSpectrumMode (g);
            drawAssistantZones (g);
            break;
        default: drawSpectrumMode (g); break;
    }

    if (viewMode == 0 || viewMode == 3)
    {
        drawEqMarkers (g);
        drawEqCurve (g);
    }

    drawHoverReadout (g);
    drawTabs (g);
    drawNoSignalNotice (g);
}

void AnalyzerCanvas::drawGrid (juce::Graphics& g) const
{
    const auto w = plotRight - plotLeft;
    const auto h = plotBottom - plotTop;
    g.setColour (juce::Colour (0x66F2C4CE));

    // Six horizontal bands and eight vertical divisions, spaced linearly and not aligned to
    // frequency decades.
    for (int k = 0; k <= 6; ++k)
    {
        const auto y = plotTop + h * (float) k / 6.0f;
        g.drawLine (plotLeft, y, plotRight, y, 0.5f);
    }

    for (int k = 0; k <= 8; ++k)
    {
        const auto x = plotLeft + w * (float) k / 8.0f;
        g.drawLine (x, plotTop, x, plotBottom, 0.5f);
    }
}

void AnalyzerCanvas::appendSpectrum (juce::Path& path, const std::array<float, numBins>& values, bool startsPath) const
{
    const auto w = plotRight - plotLeft;
    const auto h = plotBottom - plotTop;

    for (int i = 0; i < numBins; ++i)
    {
        // Bins are spread by i / 255, so bin 255 lands on plotRight. The values are fractions of
        // the plot height measured up from plotBottom.
        const auto x = plotLeft + w * (float) i / 255.0f;
        const auto y = plotBottom - h * values[(size_t) i];

        // With startsPath false, the bins continue a path the caller has already started, as the
        // filled area does from the bottom-left corner.
        if (i == 0 && startsPath)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
}

void AnalyzerCanvas::drawSpectrumMode (juce::Graphics& g)
{
    const auto fonts = HostTheme::getFonts();

    juce::Path area;
    area.startNewSubPath (plotLeft, plotBottom);
    appendSpectrum (area, displaySpectrum, false);
    area.lineTo (plotRight, plotBottom);
    area.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x2EF2C4CE), 0.0f, plotTop, juce::Colour (0x08F2C4CE), 0.0f, plotBottom, false));
    g.fillPath (area);

    juce::Path curve;
    appendSpectrum (curve, displaySpectrum, true);

    g.setColour (juce::Colour (0x1FF2C4CE));
    g.drawLine (plotLeft, plotTop, plotRight, plotTop, 0.5f);
    g.setColour (OV::textMuted);
    g.setFont (HostTheme::font (fonts.mono, 7.0f));
    g.drawText ("0 dB", juce::Rectangle<float> (plotRight - 30.0f, plotTop - 8.0f, 28.0f, 10.0f), juce::Justification::centredRight, false);

    g.setColour (juce::Colour (0x38F2C4CE));
    // The wide faint stroke drawn under the thin bright one gives the curve a glow.
    g.strokePath (curve, juce::PathStrokeType (3.0f));
    g.setColour (juce::Colour (0xD9F2C4CE));
    g.strokePath (curve, juce::PathStrokeType (1.2f));

    auto& peaks = peakHold();
    for (size_t i = 0; i < (size_t) numBins; ++i)
        peaks[i] = displaySpectrum[i] > peaks[i] ? displaySpectrum[i] : 0.002f * displaySpectrum[i] + 0.998f * peaks[i];

    juce::Path peakLine;
    appendSpectrum (peakLine, peaks, true);
    // The peak line reuses the colour of the curve's thin stroke.
    g.strokePath (peakLine, juce::PathStrokeType (0.8f));

    g.setColour (OV::textMuted);
    g.setFont (HostTheme::font (fonts.mono, 7.0f));
    for (const auto f : { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
        g.drawText (frequencyLabel (f), juce::Rectangle<float> (frequencyToX (f) - 15.0f, plotBottom + 2.0f, 30.0f, 12.0f), juce::Justification::centred, false);
}

void AnalyzerCanvas::drawStereoMode (juce::Graphics& g) const
{
    const auto fonts = HostTheme::getFonts();
    const auto w = plotRight - plotLeft;
    const auto h = plotBottom - plotTop;
    const auto cx = (plotLeft + plotRight) / 2.0f;
    const auto cy = (plotTop + plotBottom) / 2.0f;
    const auto r = juce::jmin (w, h) * 0.5f - 10.0f;

    g.setColour (juce::Colour (0x08FFFFFF));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    g.setColour (OV::border);
    g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 0.5f);

    g.setColour (juce::Colour (0x4CF2C4CE));
    g.drawLine (cx - r, cy, cx + r, cy, 0.5f);
    g.drawLine (cx, cy - r, cx, cy + r, 0.5f);

    if (scopeCount >= 2 && r > 0.0f)
    {
        juce::Path trace;
        trace.preallocateSpace (scopeCount * 3);

        for (int k = 0; k < scopeCount; ++k)
        {
            const auto l = scopeLeft[(size_t) k];
            const auto rr = scopeRight[(size_t) k];
            // x follows L+R and y follows L−R, each scaled by 0.7 r and held inside the circle's
            // bounding square. For example, l = r = 0.5 plots at (cx + 0.7r, cy), so a mono signal
            // traces a horizontal line.
            const auto x = juce::jlimit (cx - r, cx + r, safeCoordinate (cx + 0.7f * r * (l + rr)));
            const auto y = juce::jlimit (cy - r, cy + r, safeCoordinate (cy - 0.7f * r * (l - rr)));

            if (k == 0)
                trace.startNewSubPath (x, y);
            else
                trace.lineTo (x, y);
        }

        g.setColour (accentColour.withAlpha ((juce::uint8) 0x80));
        g.strokePath (trace, juce::PathStrokeType (0.8f));
    }

    const auto bar = correlationBar();
    const auto barX = bar.getX();
    const auto barY = bar.getY();
    g.setColour (OV::surface);
    g.fillRoundedRectangle (barX, barY, 140.0f, 10.0f, 3.0f);

    // Correlation -1 gives an empty bar, 0 gives half (70 px) and +1 the full 140 px.
    const auto length = juce::jlimit (0.0f, 140.0f, (phaseCorrelation + 1.0f) * 0.5f * 140.0f);
    // Green above 0.7, the warning colour above 0.3, and the error colour at or below 0.3.
    g.setColour (phaseCorrelation > 0.7f ? juce::Colours::limegreen : (phaseCorrelation > 0.3f ? OV::warning : OV::error));
    g.fillRoundedRectangle (barX, barY, length, 10.0f, 3.0f);

    // The scale's ends sit beside the bar, never on it, and the reading beyond its "+1" end, off
    // the plot's border line.
    g.setFont (HostTheme::font (fonts.mono, 9.0f));
    g.setColour (OV::text);
    g.drawText ("-1", correlationScaleLabel (false), juce::Justification::centredRight, false);
    g.drawText ("+1", correlationScaleLabel (true), juce::Justification::centredLeft, false);
    g.setFont (HostTheme::font (fonts.mono, 9.0f, 1));
    g.drawText (juce::String (phaseCorrelation, 2), correlationScaleLabel (true).translated (22.0f, 0.0f).withWidth (40.0f), juce::Justification::centredLeft, false);
}

void AnalyzerCanvas::drawDynamicsMode (juce::Graphics& g) const
{
    struct Column
    {
        const char* title;
        juce::Colour titleColour;
        juce::String valueText;
        float normalised;
        juce::Colour barColour;
        float target; // below 0: no target line
    };

    const auto fonts = HostTheme::getFonts();
    const auto w = plotRight - plotLeft;
    const auto h = plotBottom - plotTop;
    // With the 10 px inset and two 20 px gaps, the three columns end 10 px short of plotRight.
    const auto colW = (w - 60.0f) / 3.0f;
    const auto barArea = h - 40.0f;
    const auto yBase = plotBottom - 28.0f;
    const auto peakColour = truePeakDb > -1.0f ? OV::error : accentColour;
    const auto crestColour = crestFactor < 6.0f ? OV::warning : accentColour;

    // LUFS maps -60 to -12 onto the bar, with the target at 46/48, which is -14 LUFS. True peak
    // maps -12 to 0 dB, with the target at -1 dB. Crest maps 0 to 18 dB and has no target.
    const Column columns[] = {
        { "LUFS", accentColour, oneDecimal (integratedLufs), (integratedLufs + 60.0f) / 48.0f, accentColour.withAlpha ((juce::uint8) 0x4C), 46.0f / 48.0f },
        { "TRUE PK", peakColour, oneDecimal (truePeakDb), (truePeakDb + 12.0f) / 12.0f, peakColour.withAlpha ((juce::uint8) 0x4C), 11.0f / 12.0f },
        { "CREST", crestColour, oneDecimal (crestFactor) + " dB", crestFactor / 18.0f, juce::Colour (0x4CF2C4CE), -1.0f },
    };

    auto x = plotLeft + 10.0f;

    for (const auto& column : columns)
    {
        g.setFont (HostTheme::font (fonts.ui, 10.0f, 1));
        g.setColour (column.titleColour);
        g.drawText (column.title, juce::Rectangle<float> (x, plotTop, colW, 16.0f), juce::Justification::centred, false);

        const auto n = juce::jlimit (0.0f, 1.0f, column.normalised);
        g.setColour (column.barColour);
        g.fillRoundedRectangle (x, yBase - barArea * n, colW, barArea * n, 3.0f);

        if (column.target >= 0.0f)
        {
            const auto yT = yBase - barArea * column.target;
            const auto lineColour = OV::warning.withAlpha ((juce::uint8) 0x99);
            g.setColour (lineColour);
            g.drawLine (x, yT, x + colW, yT, 1.0f);

            // An address comparison, so only the LUFS column labels its target line.
            if (&column == &columns[0])
            {
                g.setFont (HostTheme::font (fonts.mono, 7.0f));
                g.drawText ("-14", juce::Rectangle<float> (x, yT - 10.0f, colW, 8.0f), juce::Justification::centred, false);
            }
        }

        g.setFont (HostTheme::font (fonts.mono, 10.0f, 1));
        g.setColour (OV::text);
        g.drawText (column.valueText, juce::Rectangle<float> (x, plotBottom - 24.0f, colW, 16.0f), juce::Justification::centred, false);

        x += colW + 20.0f;
    }
}

void AnalyzerCanvas::drawAssistantZones (juce::Graphics& g) const
{
    const auto fonts = HostTheme::getFonts();
    const auto w = plotRight - plotLeft;
    const auto h = plotBottom - plotTop;

    // Same log mapping as frequencyToX, but clamped to the plot. Zero gives -inf and clamps to the
    // left edge; a negative frequency gives NaN, which is mapped to the left edge as well.
    const auto edge = [&] (float frequency)
    {
        const auto n = std::log10 (frequency / 20.0f) / 3.0f;
        return plotLeft + w * (std::isnan (n) ? 0.0f : juce::jlimit (0.0f, 1.0f, n));
    };

    for (const auto& zone : analysis.overlayTargets)
    {
        // A zone given end first is drawn between the same two edges.
        const auto xa = juce::jmin (edge (zone.freqStartHz), edge (zone.freqEndHz));
        const auto xb = juce::jmax (edge (zone.freqStartHz), edge (zone.freqEndHz));
        const auto colour = zoneColour (zone.colorHex);

        g.setColour (colour.withAlpha ((juce::uint8) 0x26));
        g.fillRect (juce::Rectangle<float> (xa, plotTop, xb - xa, h));
        g.setColour (colour.withAlpha ((juce::uint8) 0x66));
        g.drawLine (xa, plotTop, xa, plotBottom, 1.0f);
        g.drawLine (xb, plotTop, xb, plotBottom, 1.0f);

        g.setColour (colour.withAlpha ((juce::uint8) 0xE6));
        g.setFont (HostTheme::font (fonts.ui, 8.0f, 1));
        g.drawText (zone.label, juce::Rectangle<float> (xa, plotTop + 2.0f, xb - xa, 14.0f), juce::Justification::centred, false);
    }
}

void AnalyzerCanvas::drawEqMarkers (juce::Graphics& g) const
{
    if (! hasUsablePlot())
        return;

    const auto fonts = HostTheme::getFonts();
    const auto w = plotRight - plotLeft;
    const auto accent = juce::Colour (0xFFF2C4CE);

    for (const auto& point : eqPoints)
    {
        if (! point.active)
            continue;

        // x is clamped to the plot as with the zones, but y only goes through safeCoordinate, so
        // gains beyond 12 dB draw outside the plot.
        const auto fraction = std::log10 (point.freqHz / 20.0f) / 3.0f;
        const auto x = plotLeft + w * (std::isnan (fraction) ? 0.0f : juce::jlimit (0.0f, 1.0f, fraction));
        const auto y = safeCoordinate (gainToY (point.gainDb));
        // Suggested points get their glow at 60% strength and a hollow, dashed centre so they read
        // apart from the user's own points.
        const auto k = point.fromSuggestion ? 0.6f : 1.0f;

        g.setColour (accent.withAlpha (0.35f * k));
        g.fillEllipse (x - 14.0f, y - 14.0f, 28.0f, 28.0f);
        g.setColour (accent.withAlpha (0.12f * k));
        g.fillEllipse (x - 18.0f, y - 18.0f, 36.0f, 36.0f);

        if (point.fromSuggestion)
        {
            g.setColour (juce::Colour (0x80F2C4CE));
            g.drawEllipse (x - 5.0f, y - 5.0f, 10.0f, 10.0f, 1.5f);
            const float dashes[] = { 2.0f, 2.0f };
            g.drawDashedLine (juce::Line<float> (x - 6.0f, y, x + 6.0f, y), dashes, 2, 1.0f);
        }
        else
        {
            g.setColour (accent);
            g.fillEllipse (x - 5.0f, y - 5.0f, 10.0f, 10.0f);
            g.setColour (OV::bg);
            g.drawEllipse (x - 5.0f, y - 5.0f, 10.0f, 10.0f, 1.0f);
        }

        g.setFont (HostTheme::font (fonts.mono, 8.0f, 1));
        g.setColour (OV::text.withAlpha (point.fromSuggestion ? (juce::uint8) 0x99 : (juce::uint8) 0xFF));
        g.drawText (pointFrequencyText (point.freqHz), juce::Rectangle<float> (x - 22.0f, y + 8.0f, 44.0f, 12.0f), juce::Justification::centred, false);
        g.drawText ((point.gainDb >= 0.0f ? "+" : "") + oneDecimal (point.gainDb) + "dB", juce::Rectangle<float> (x - 22.0f, y - 20.0f, 44.0f, 12.0f),
                    juce::Justification::centred, false);

        g.setFont (HostTheme::font (fonts.mono, 7.0f));
        g.setColour (OV::textMuted);
        g.drawText ("Q " + oneDecimal (point.q), juce::Rectangle<float> (x - 22.0f, y - 30.0f, 44.0f, 10.0f), juce::Justification::centred, false);
    }
}

void AnalyzerCanvas::drawEqCurve (juce::Graphics& g) const
{
    if (eqPoints.empty() || ! hasUsablePlot())
        return;

    const auto w = plotRight - plotLeft;
    const auto h = plotBottom - plotTop;
    juce::Path curve;
    // 501 samples spaced evenly in log frequency, from 20 Hz to 20 kHz.
    curve.preallocateSpace (501 * 3);

    for (int i = 0; i <= 500; ++i)
    {
        const auto t = (float) i / 500.0f;
        const auto f = 20.0f * std::pow (1000.0f, t);
        // Inline equivalent of gainToY, passed through safeCoordinate because a large summed gain
        // could exceed the renderer's range.
        const auto y = safeCoordinate (plotBottom - h * (summedGainAt (f) + 12.0f) / 24.0f);

        if (i == 0)
            curve.startNewSubPath (plotLeft + w * t, y);
        else
            curve.lineTo (plotLeft + w * t, y);
    }

    g.setColour (juce::Colour (0x33F2C4CE));
    g.strokePath (curve, juce::PathStrokeType (1.5f));
    g.setColour (juce::Colour (0x14F2C4CE));
    g.strokePath (curve, juce::PathStrokeType (3.5f));
}

void AnalyzerCanvas::drawHoverReadout (juce::Graphics& g) const
{
    if (! isHovering || ! hasUsablePlot())
        return;

    if (! (hoverPos.x >= plotLeft && hoverPos.x <= plotRight && hoverPos.y >= plotTop && hoverPos.y <= plotBottom))
        return;

    const auto h = plotBottom - plotTop;
    g.setColour (accentColour.withAlpha ((juce::uint8) 0x4C));
    g.drawLine (plotLeft, hoverPos.y, plotRight, hoverPos.y, 0.5f);
    g.drawLine (hoverPos.x, plotTop, hoverPos.x, plotBottom, 0.5f);

    const auto f = xToFrequency (hoverPos.x);
    // The readout uses the spectrum's scale, -60 to 0 dB over the plot height, not the plus or
    // minus 12 dB EQ scale of gainToY.
    const auto level = -60.0f + 60.0f * (1.0f - (hoverPos.y - plotTop) / h);
    const auto text = f < 1000.0f ? juce::String (saturatingToInt (f)) + " Hz  " + oneDecimal (level) + " dB"
                                  : oneDecimal (f / 1000.0f) + " kHz  " + oneDecimal (level) + " dB";

    const auto font = HostTheme::font (HostTheme::getFonts().mono, 9.0f);
    const auto width = std::ceil (juce::GlyphArrangement::getStringWidth (font, text)) + 10.0f;
    auto x = hoverPos.x + 12.0f;

    // The box flips to the left of the cursor when it would pass plotRight.
    if (x + width > plotRight)
        x = hoverPos.x - width - 12.0f;

    const auto box = juce::Rectangle<float> (x, hoverPos.y - 16.0f, width, 18.0f);
    g.setColour (juce::Colour (0xCC1A1C20));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (accentColour);
    g.drawRoundedRectangle (box, 3.0f, 0.5f);
    g.setColour (OV::text);
    g.setFont (font);
    g.drawText (text, box, juce::Justification::centred, false);
}

void AnalyzerCanvas::drawTabs (juce::Graphics& g) const
{
    const char* labels[] = { "FFT", "STEREO", "DYN", "AI" };
    g.setFont (HostTheme::font (HostTheme::getFonts().ui, 10.0f, 1));

    for (int k = 0; k < 4; ++k)
    {
        // Four 52 px tabs at a 56 px pitch in the top margin. They are drawn only: mouseDown
        // ignores clicks outside the plot, so keys 1 to 4 are the only switch.
        const auto box = juce::Rectangle<float> (6.0f + 56.0f * (float) k, 4.0f, 52.0f, 24.0f);

        if (k == viewMode)
        {
            g.setColour (accentColour.withAlpha ((juce::uint8) 0x26));
            g.fillRoundedRectangle (box, 3.0f);
            g.setColour (accentColour);
        }
        else
        {
            g.setColour (secondaryText);
        }

        g.drawText (labels[k], box, juce::Justification::centred, false);
    }
}

void AnalyzerCanvas::drawNoSignalNotice (juce::Graphics& g) const
{
    // The negated comparison shows the notice only when LUFS is strictly below -50, including the
    // -60 fallback before any telemetry arrives. It draws over the content in every mode.
    if (! (integratedLufs < -50.0f))
        return;

    g.setColour (OV::textMuted);
    g.setFont (HostTheme::font (HostTheme::getFonts().ui, 11.0f));
    g.drawText ("No signal  -  press play in your DAW", getPlotArea(), juce::Justification::centred, false);
}
