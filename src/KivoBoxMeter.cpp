/*
 * Draws a card of eight bar meters whose displayed values ease toward targets. updateFromJson sets
 * the targets from the analysis document's telemetry fields, a timer moves each shown value part
 * of the way toward its target and repaints, and paint draws from the shown values. describeRow
 * turns a row index into its label, scale, text and alert flag, and both the cached static layer
 * and the per-frame bars use it, together with rowGeometry, for a shared layout. The card,
 * headings, labels and bar tracks are cached in an image that is rebuilt only when the pixel size
 * or compact mode changes.
 */
#include "KivoBoxMeter.h"

#include "AnalyzerCanvas.h"
#include "HostTheme.h"
#include "Palette.h"
#include "SpectrumScale.h"

namespace
{
constexpr float margin = 8.0f;
constexpr float textHeight = 10.0f;
constexpr float telemetryTop = 24.0f, telemetryPitch = 22.0f, telemetryBar = 7.0f;
// The spectrum heading sits just below the five telemetry rows, at 24 + 5 × 22 = 134, so the
// spectrum rows start at 148.
constexpr float spectrumHeading = telemetryTop + 5.0f * telemetryPitch;
constexpr float spectrumTop = spectrumHeading + 14.0f, spectrumPitch = 20.0f, spectrumBar = 5.0f;
// The full card height is 148 + 3 × 20 + 6 = 214.
constexpr float cardHeight = spectrumTop + 3.0f * spectrumPitch + 6.0f;
constexpr float compactCardHeight = 96.0f;

// Formats one decimal place, a space and the unit, so -14.23 with "dB" gives "-14.2 dB".
juce::String oneDecimal (float value, const char* unit)
{
    return juce::String (value, 1) + " " + unit;
}
} // namespace

KivoBoxMeter::KivoBoxMeter()
{
    setOpaque (true);
    // A 33 ms period gives about 30 easing steps and repaints per second.
    startTimer (33);
}

KivoBoxMeter::~KivoBoxMeter()
{
    stopTimer();
}

void KivoBoxMeter::updateFromJson (const juce::String& json)
{
    // The third argument is the fallback handed to findTelemetryValue, and each one matches the
    // initial value of the member it sets.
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
    // Each tick closes 10% of the remaining gap, so a jump from -60 to -14 comes within 1 dB after
    // 37 ticks, about 1.2 s.
    for (auto [shown, target] : { std::pair { &lufs, lufsTarget }, std::pair { &peak, peakTarget }, std::pair { &crest, crestTarget },
                                  std::pair { &phase, phaseTarget }, std::pair { &width, widthTarget }, std::pair { &bass, bassTarget },
                                  std::pair { &mid, midTarget }, std::pair { &high, highTarget } })
        *shown += 0.1f * (target - *shown);

    repaint();
}

// The panel takes the bounds the editor gives it: the card is drawn to fit them.
void KivoBoxMeter::resized() {}

//==============================================================================
KivoBoxMeter::RowGeometry KivoBoxMeter::rowGeometry (int row, float panelWidth) noexcept
{
    // The inner width is never negative, and the label column is at most 48 px or 40% of it; a
    // panel 100 px wide gives an inner width of 84, a label of 33.6 and a value of 50.4.
    const auto inner = juce::jmax (0.0f, panelWidth - 2.0f * margin);
    const auto spectrumRow = row >= 5;
    // Rows 0–4 are telemetry rows at a 22 px pitch from 24, and any row from 5 up is a spectrum
    // row at a 20 px pitch from 148, so row 6 starts at 168.
    const auto top = spectrumRow ? spectrumTop + spectrumPitch * (float) (row - 5) : telemetryTop + telemetryPitch * (float) row;
    const auto labelWidth = juce::jmin (48.0f, inner * 0.4f);

    RowGeometry geometry;
    geometry.label = { margin, top, labelWidth, textHeight };
    geometry.value = { margin + labelWidth, top, inner - labelWidth, textHeight };
    // The bar sits one pixel below the text line, 7 px tall for telemetry rows and 5 px for
    // spectrum rows.
    geometry.bar = { margin, top + textHeight + 1.0f, inner, spectrumRow ? spectrumBar : telemetryBar };
    return geometry;
}

juce::Rectangle<float> KivoBoxMeter::cardBounds (float panelWidth, float panelHeight, bool compact) noexcept
{
    const auto height = compact ? compactCardHeight : cardHeight;
    // The card is inset 2 px on each side, and its height is the mode's fixed height unless the
    // panel is shorter; neither size goes below 0.
    return { 2.0f, 2.0f, juce::jmax (0.0f, panelWidth - 4.0f), juce::jmax (0.0f, juce::jmin (panelHeight - 4.0f, height)) };
}

KivoBoxMeter::Row KivoBoxMeter::describeRow (int row) const
{
    // Band rows all span -60 to 0 dB and never alert.
    const auto bandRow = [] (const char* label, float levelDb) { return Row { label, levelDb, -60.0f, 0.0f, oneDecimal (levelDb, "dB"), false }; };

    // The band rows show the document's energies as average levels per bin in dBFS, on the same
    // scale as the spectrum: 0 dB is a full-scale sine.
    using SpectrumScale::Band;

    switch (row)
    {
        // Alerts compare the eased shown value, not the target, so a row alerts only once its
        // display crosses the threshold; the WIDTH row never alerts, and the default case serves
        // row 7 and any other index.
        case 0: return { "LUFS", lufs, -60.0f, 0.0f, oneDecimal (lufs, "dB"), lufs > -10.0f };
        case 1: return { "PEAK", peak, -12.0f, 0.0f, oneDecimal (peak, "dBTP"), peak > -1.0f };
        case 2: return { "CREST", crest, 0.0f, 20.0f, oneDecimal (crest, "dB"), crest < 6.0f };
        case 3: return { "PHASE", phase, -1.0f, 1.0f, oneDecimal (phase, "corr"), phase < 0.3f };
        case 4: return { "WIDTH", width, 0.0f, 1.0f, oneDecimal (width, "M/S"), false };
        case 5: return bandRow ("BASS", SpectrumScale::bandLevelDb (bass, Band::bass));
        case 6: return bandRow ("MID", SpectrumScale::bandLevelDb (mid, Band::mid));
        default: return bandRow ("HIGH", SpectrumScale::bandLevelDb (high, Band::high));
    }
}

juce::String KivoBoxMeter::valueText (int row) const
{
    // Each accessor builds the full Row, formatted text included, on every call.
    return describeRow (row).valueText;
}

bool KivoBoxMeter::isAlerting (int row) const noexcept
{
    return describeRow (row).alert;
}

//==============================================================================
void KivoBoxMeter::paint (juce::Graphics& g)
{
    // What does not move is drawn once into an image (at the display's scale) and copied on each
    // frame; only the levels and the values are drawn anew.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The cache is sized in physical pixels, so a 200 × 300 panel at scale 2 gets a 400 × 600
    // image.
    const auto pixelWidth = juce::roundToInt ((float) getWidth() * scale);
    const auto pixelHeight = juce::roundToInt ((float) getHeight() * scale);

    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // A rebuild is needed when no image exists yet, when the pixel size changes (through a resize
    // or a change of display scale) or when compact mode toggles, since each mode draws a
    // different card.
    if (staticParts.isNull() || staticParts.getWidth() != pixelWidth || staticParts.getHeight() != pixelHeight || staticPartsCompact != compactMode)
    {
        // An RGB image without alpha suffices because paintStaticParts first fills the whole area
        // with the background, and the component is opaque.
        staticParts = juce::Image (juce::Image::RGB, pixelWidth, pixelHeight, false);
        juce::Graphics imageGraphics (staticParts);
        // The scale transform lets paintStaticParts draw in component coordinates onto the
        // physical-pixel image.
        imageGraphics.addTransform (juce::AffineTransform::scale (scale));
        paintStaticParts (imageGraphics);
        staticPartsCompact = compactMode;
    }

    g.drawImage (staticParts, getLocalBounds().toFloat());

    if (compactMode)
        return;

    // The bars and values are drawn over the cached tracks with the same geometry that placed
    // them.
    for (int row = 0; row < numRows; ++row)
        drawMeterBar (g, rowGeometry (row, (float) getWidth()), describeRow (row));
}

void KivoBoxMeter::paintStaticParts (juce::Graphics& g) const
{
    // Sizes come from the component, which must match the image being painted for the cached layer
    // to line up.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto card = cardBounds (w, h, compactMode);

    g.fillAll (OV::bg);
    g.setColour (juce::Colour (0x26F2C4CE));
    g.fillRoundedRectangle (card, 10.0f);
    g.setColour (juce::Colour (0x40F2C4CE));
    g.drawRoundedRectangle (card, 10.0f, 1.0f);

    g.setColour (juce::Colour (0x33F2C4CE));
    // A header strip 14 px high runs along the top of the card, inset 2 px from its sides.
    g.fillRoundedRectangle (card.getX() + 2.0f, 2.0f, juce::jmax (0.0f, card.getWidth() - 4.0f), 14.0f, 6.0f);

    if (compactMode)
    {
        // A narrow column: the word runs up the card.
        const juce::Graphics::ScopedSaveState state (g);
        // The text is rotated a quarter turn anticlockwise about the card's centre, and its box
        // swaps width and height so that after rotation it covers the card.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, card.getCentreX(), card.getCentreY()));
        g.setFont (HostTheme::font ("Helvetica Neue", 9.0f, 1));
        g.setColour (juce::Colour (0xB2F2C4CE));
        g.drawText ("METERS", card.withSizeKeepingCentre (card.getHeight(), card.getWidth()), juce::Justification::centred, false);
        return;
    }

    g.setFont (HostTheme::font ("Helvetica Neue", 9.0f, 1));
    g.setColour (juce::Colour (0x99F2C4CE));
    g.drawText ("TELEMETRY", juce::Rectangle<float> (8.0f, 3.0f, w - 16.0f, 14.0f), juce::Justification::centredLeft, false);

    g.setFont (HostTheme::font ("Helvetica Neue", 8.0f, 1));
    g.setColour (juce::Colour (0x80F2C4CE));
    g.drawText ("SPECTRUM", juce::Rectangle<float> (8.0f, spectrumHeading, w - 16.0f, 12.0f), juce::Justification::centredLeft, false);

    for (int row = 0; row < numRows; ++row)
    {
        const auto geometry = rowGeometry (row, w);
        g.setColour (juce::Colour (0x14F2C4CE));
        g.fillRoundedRectangle (geometry.bar, geometry.bar.getHeight() * 0.5f);

        g.setFont (HostTheme::font ("Helvetica Neue", 8.0f, 1));
        g.setColour (juce::Colour (0x99F2C4CE));
        // Labels do not depend on the shown values, so caching them with the static layer stays
        // correct as the meters move.
        g.drawText (describeRow (row).label, geometry.label, juce::Justification::centredLeft, false);
    }
}

void KivoBoxMeter::drawMeterBar (juce::Graphics& g, const RowGeometry& geometry, const Row& row) const
{
    // The value becomes a fraction of the row's range: LUFS -14.2 on -60..0 gives 0.763, and PEAK
    // -0.5 on -12..0 gives 0.958. A NaN value gives an empty bar, and values outside the range are
    // clamped.
    const auto fraction = (row.shown - row.minimum) / (row.maximum - row.minimum);
    const auto n = std::isnan (fraction) ? 0.0f : juce::jlimit (0.0f, 1.0f, fraction);

    // Alerting rows draw the bar in a translucent warning colour and the value text in full
    // warning colour.
    g.setColour (row.alert ? OV::warning.withAlpha ((juce::uint8) 0xB2) : juce::Colour (0x66F2C4CE));
    g.fillRoundedRectangle (geometry.bar.withWidth (geometry.bar.getWidth() * n), geometry.bar.getHeight() * 0.5f);

    g.setFont (HostTheme::font ("Helvetica Neue", 8.0f));
    g.setColour (row.alert ? OV::warning : juce::Colour (0xCCF2C4CE));
    g.drawText (row.valueText, geometry.value, juce::Justification::centredRight, false);
}
