/*
 * Checks KivoBoxMeter's data handling, easing and drawing. Values arrive through updateFromJson as
 * targets, and each timerCallback moves the displayed figures toward them; the drawing tests set
 * the displayed figures directly before rendering. Colours are composited by hand the way the
 * meter layers them: the card over OV::bg, then a track, then a level or alert fill. These are
 * compared with rendered pixels, and text is checked for width and contrast inside each row's
 * value box from rowGeometry.
 */
#include "GuiTestHelpers.h"
#include "HostTheme.h"
#include "KivoBoxMeter.h"
#include "Palette.h"

#include <gtest/gtest.h>

using namespace gui_helpers;

namespace
{
// Translucent tints of one colour for the empty bar track and the normal level fill; the alert
// fill is OV::warning at a fixed alpha.
const auto track = juce::Colour (0x14F2C4CE);
const auto level = juce::Colour (0x66F2C4CE);
const auto alertLevel = OV::warning.withAlpha ((juce::uint8) 0xB2);

// The card colour behind the bars, built as the card's tint over the editor background, so pixel
// and contrast checks compare against what really lies behind the bars.
juce::Colour cardBehindBars()
{
    return OV::bg.overlaidWith (juce::Colour (0x26F2C4CE));
}
} // namespace

TEST (KivoBoxMeter, UpdatesTargetsWithDefaultsForMissingKeys)
{
    KivoBoxMeter meter;
    meter.updateFromJson (R"({"integrated_lufs":-14.0,"true_peak_db":-1.5,"crest_factor":9.0,"phase_correlation":0.2,"stereo_width":0.7,"bass_energy":3.0,"mid_energy":2.0,"high_energy":1.0})");
    EXPECT_FLOAT_EQ (meter.lufsTarget, -14.0f);
    EXPECT_FLOAT_EQ (meter.highTarget, 1.0f);
    // A message without the usual keys sets each target to its default rather than keeping the
    // last value: -60 for loudness and peak, 1 for phase, 0.5 for width and 0 for band energy.
    meter.updateFromJson (R"({"sub_bass_energy":9.0})");
    EXPECT_FLOAT_EQ (meter.lufsTarget, -60.0f);
    EXPECT_FLOAT_EQ (meter.peakTarget, -60.0f);
    EXPECT_FLOAT_EQ (meter.phaseTarget, 1.0f);
    EXPECT_FLOAT_EQ (meter.widthTarget, 0.5f);
    EXPECT_FLOAT_EQ (meter.bassTarget, 0.0f);
}

TEST (KivoBoxMeter, EasesATenthOfTheWayPerTick)
{
    KivoBoxMeter meter;
    meter.lufsTarget = 0.0f;
    // From a start of -60, one tick closes a tenth of the 60 dB gap: -60 + 6 = -54. After 21 ticks
    // the gap is 60 × 0.9^21 ≈ 6.57, so lufs is near -6.6.
    meter.timerCallback();
    EXPECT_NEAR (meter.lufs, -54.0f, 1.0e-4f);
    for (int tick = 1; tick < 21; ++tick)
        meter.timerCallback();
    EXPECT_NEAR (meter.lufs, -6.6f, 0.05f);
}

TEST (KivoBoxMeter, TakesTheBoundsItIsGivenAndDrawsTheCardInside)
{
    KivoBoxMeter meter;
    meter.setBounds (0, 40, 180, 640);
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 40, 180, 640));
    EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, 180.0f, 640.0f).contains (KivoBoxMeter::cardBounds (180.0f, 640.0f, false)));

    // In compact mode the meter keeps the bounds it was given; only the card inside shrinks to a
    // narrow column.
    meter.compactMode = true;
    meter.resized();
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 40, 180, 640));
    EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, 48.0f, 520.0f).contains (KivoBoxMeter::cardBounds (48.0f, 520.0f, true)));

    // Every row's label, value and bar lie inside the card.
    const auto card = KivoBoxMeter::cardBounds (180.0f, 640.0f, false);
    for (int row = 0; row < KivoBoxMeter::numRows; ++row)
    {
        const auto geometry = KivoBoxMeter::rowGeometry (row, 180.0f);
        EXPECT_TRUE (card.contains (geometry.label) && card.contains (geometry.value) && card.contains (geometry.bar)) << row;
        EXPECT_FALSE (geometry.value.intersects (geometry.bar)) << "no value text on a bar, row " << row;
        EXPECT_FALSE (geometry.label.intersects (geometry.bar)) << "no label on a bar, row " << row;
    }
}

struct BarCase
{
    const char* name;
    float lufs;
    float peak;
    bool lufsAlert;
    bool peakAlert;
};

class MeterBars : public ::testing::TestWithParam<BarCase>
{
};

TEST_P (MeterBars, HaveTheirLengthAndAlertColour)
{
    KivoBoxMeter meter;
    meter.setBounds (0, 0, 180, 280);
    meter.lufs = GetParam().lufs;
    meter.peak = GetParam().peak;
    const auto image = render (meter);
    const auto card = cardBehindBars();

    const auto check = [&] (int row, float fraction, bool alert)
    {
        const auto bar = KivoBoxMeter::rowGeometry (row, 180.0f).bar;
        // The fill ends at its fraction of the bar's width. The pixel 6 left of that end must show
        // the fill, and the pixel 3 right of it only the track.
        const auto end = bar.getX() + bar.getWidth() * fraction;
        const auto y = (int) bar.getCentreY();
        const auto filled = card.overlaidWith (track).overlaidWith (alert ? alertLevel : level);
        EXPECT_TRUE (closeTo (image.getPixelAt ((int) end - 6, y), filled, 3)) << row << " " << image.getPixelAt ((int) end - 6, y).toDisplayString (true);
        EXPECT_TRUE (closeTo (image.getPixelAt ((int) end + 3, y), card.overlaidWith (track), 3)) << row;
        EXPECT_EQ (meter.isAlerting (row), alert) << row;
    };

    // LUFS maps -60..0 onto the bar and true peak maps -12..0; for example, -10 LUFS gives (-10 +
    // 60) / 60 ≈ 0.83 of the bar.
    check (0, (GetParam().lufs + 60.0f) / 60.0f, GetParam().lufsAlert);
    check (1, (GetParam().peak + 12.0f) / 12.0f, GetParam().peakAlert);
}

// Alerts start strictly above the thresholds: -10 LUFS and -1 dBTP do not alert, while -9.9 LUFS
// and -0.5 dBTP do.
INSTANTIATE_TEST_SUITE_P (Thresholds, MeterBars,
                          ::testing::Values (BarCase { "lufs_at_minus_ten_no_alert", -10.0f, -6.0f, false, false },
                                             BarCase { "lufs_above_minus_ten_alerts", -9.9f, -6.0f, true, false },
                                             BarCase { "peak_minus_half_alerts", -30.0f, -0.5f, false, true },
                                             BarCase { "peak_minus_one_no_alert", -30.0f, -1.0f, false, false }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (KivoBoxMeter, ValuesReadTheTrueFigures)
{
    KivoBoxMeter meter;
    meter.peak = -0.5f;
    meter.phase = 0.0f;
    meter.bass = 1024.0f * 8.0f * 0.1f; // every bass bin at a tenth of a full-scale sine
    meter.high = 0.0f;
    // Rows 1, 3, 5 and 7 read the peak, phase, bass and high figures set above; the bass figure is
    // expected to read 20·log10(0.1) = -20 dB, and zero high energy reads the -120 dB floor.
    EXPECT_EQ (meter.valueText (1), "-0.5 dBTP");
    EXPECT_EQ (meter.valueText (3), "0.0 corr") << "a correlation of 0 reads 0, not the bar's fraction";
    EXPECT_EQ (meter.valueText (5), "-20.0 dB");
    EXPECT_EQ (meter.valueText (7), "-120.0 dB") << "silence reads as silence, not as a full bar";
}

TEST (KivoBoxMeter, EveryValueIsWholeAndLegibleAlertingOrNot)
{
    KivoBoxMeter meter;
    meter.setBounds (0, 0, 180, 640);
    const auto font = HostTheme::font ("Helvetica Neue", 8.0f);
    const auto card = cardBehindBars();

    // The widest values each row can show.
    meter.lufs = -60.0f;
    meter.peak = -0.2f; // alerting, bar full
    meter.crest = 25.0f;
    meter.phase = -1.0f; // alerting
    meter.width = 12.0f;
    meter.bass = meter.mid = meter.high = 0.0f;
    const auto image = render (meter);

    for (int row = 0; row < KivoBoxMeter::numRows; ++row)
    {
        const auto box = KivoBoxMeter::rowGeometry (row, 180.0f).value;
        // The string must fit its value box at the 8-point font, and more than 8 pixels of the box
        // must reach a 3:1 contrast against the card, on alerting rows too.
        EXPECT_LE (juce::GlyphArrangement::getStringWidth (font, meter.valueText (row)), box.getWidth()) << meter.valueText (row);
        EXPECT_GT (countLegiblePixels (image, box.toNearestInt(), card), 8) << "row " << row << " " << meter.valueText (row);
    }
}

TEST (KivoBoxMeter, CompactModeShowsTheWordMetersInANarrowColumn)
{
    KivoBoxMeter meter;
    meter.compactMode = true;
    meter.setBounds (0, 0, 48, 520);
    const auto image = render (meter);
    const auto card = KivoBoxMeter::cardBounds (48.0f, 520.0f, true).toNearestInt();
    // More than 25 legible pixels inside the card stand for the word. The strip starting 2 pixels
    // below the card must have none against the bare background.
    EXPECT_GT (countLegiblePixels (image, card, cardBehindBars()), 25) << "the word METERS";
    EXPECT_EQ (countLegiblePixels (image, { 0, card.getBottom() + 2, 48, 400 }, OV::bg), 0) << "nothing below the card";
}
