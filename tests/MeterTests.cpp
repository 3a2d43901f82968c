#include "GuiTestHelpers.h"
#include "KivoBoxMeter.h"
#include "Palette.h"

#include <gtest/gtest.h>

using namespace gui_helpers;

namespace
{
const auto track = juce::Colour (0x14F2C4CE);
const auto level = juce::Colour (0x66F2C4CE);
const auto alertLevel = OV::warning.withAlpha ((juce::uint8) 0xB2);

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
    meter.timerCallback();
    EXPECT_NEAR (meter.lufs, -54.0f, 1.0e-4f);
    for (int tick = 1; tick < 21; ++tick)
        meter.timerCallback();
    EXPECT_NEAR (meter.lufs, -6.6f, 0.05f);
}

TEST (KivoBoxMeter, SizesItselfAndShrinksInCompactMode)
{
    KivoBoxMeter meter;
    meter.setBounds (0, 40, 180, 640);
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 40, 200, 280));
    meter.compactMode = true;
    meter.resized();
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 40, 140, 100));
    meter.compactMode = false;
    meter.resized();
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (0, 40, 200, 280));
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
    meter.setBounds (0, 0, 200, 280);
    meter.lufs = GetParam().lufs;
    meter.peak = GetParam().peak;
    const auto image = render (meter);
    const auto barWidth = 184.0f;
    const auto card = cardBehindBars();

    const auto lufsEnd = 8.0f + barWidth * (GetParam().lufs + 60.0f) / 60.0f;
    const auto lufsColour = card.overlaidWith (track).overlaidWith (GetParam().lufsAlert ? alertLevel : level);
    EXPECT_TRUE (closeTo (image.getPixelAt ((int) lufsEnd - 30, 29), lufsColour, 3)) << image.getPixelAt ((int) lufsEnd - 30, 29).toDisplayString (true);
    EXPECT_TRUE (closeTo (image.getPixelAt ((int) lufsEnd + 3, 29), card.overlaidWith (track), 3));

    const auto peakEnd = 8.0f + barWidth * (GetParam().peak + 12.0f) / 12.0f;
    const auto peakColour = card.overlaidWith (track).overlaidWith (GetParam().peakAlert ? alertLevel : level);
    EXPECT_TRUE (closeTo (image.getPixelAt (60, 45), peakColour, 3)) << image.getPixelAt (60, 45).toDisplayString (true);
    EXPECT_GT (peakEnd, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Thresholds, MeterBars,
                          ::testing::Values (BarCase { "lufs_at_minus_ten_no_alert", -10.0f, -6.0f, false, false },
                                             BarCase { "lufs_above_minus_ten_alerts", -9.9f, -6.0f, true, false },
                                             BarCase { "peak_minus_half_alerts", -30.0f, -0.5f, false, true },
                                             BarCase { "peak_minus_one_no_alert", -30.0f, -1.0f, false, false }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (KivoBoxMeter, PeakAtMinusHalfFillsElevenAndAHalfTwelfths)
{
    KivoBoxMeter meter;
    meter.setBounds (0, 0, 200, 280);
    meter.peak = -0.5f;
    const auto image = render (meter);
    const auto end = 8.0f + 184.0f * 11.5f / 12.0f; // 184.3
    const auto card = cardBehindBars();
    EXPECT_TRUE (closeTo (image.getPixelAt ((int) end - 2, 45), card.overlaidWith (track).overlaidWith (alertLevel), 12));
    EXPECT_TRUE (closeTo (image.getPixelAt ((int) end + 3, 45), card.overlaidWith (track), 6));
}

TEST (KivoBoxMeter, CompactModeDrawsOnlyTheCard)
{
    KivoBoxMeter meter;
    meter.compactMode = true;
    meter.setBounds (0, 0, 140, 100);
    const auto image = render (meter);
    EXPECT_EQ (image.getWidth(), 140);
    EXPECT_GT (countPixels (image, { 40, 40, 60, 20 }, juce::Colour (0xFFF2C4CE), 120), 5) << "the word METERS";
}
