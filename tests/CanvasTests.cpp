/*
 * Tests AnalyzerCanvas along two paths. On the telemetry path, a JSON document or a live spectrum
 * becomes targetSpectrum and the level fields. On the paint path, each of the four view modes is
 * rendered to an image and checked at chosen pixels. Telemetry values are found by a plain text
 * search for a quoted key, so the lookup cases pin how that search treats prefixes, duplicates and
 * bad numbers. timerCallback eases displaySpectrum toward targetSpectrum, while paint tests set
 * displaySpectrum and the fields directly, at the fixed size SizedCanvas gives.
 */
#include "AnalyzerCanvas.h"
#include "GuiTestHelpers.h"
#include "KivoBoxMeter.h"
#include "Palette.h"

#include <gtest/gtest.h>

using namespace gui_helpers;

namespace
{
struct SizedCanvas
{
    // Painting needs bounds. Fixing them at 650 by 352 fixes plotLeft, plotTop and the other
    // positions the pixel checks derive from them.
    SizedCanvas() { canvas.setBounds (0, 0, 650, 352); }
    AnalyzerCanvas canvas;
};

// Serves as both the tab fill and the normal title colour in the expectations below.
juce::Colour accentPurple (juce::uint8 alpha) { return juce::Colour (0xFFA855F7).withAlpha (alpha); }
} // namespace

//==============================================================================
struct LookupCase
{
    const char* name;
    const char* document;
    const char* key;
    float fallback;
    float expected;
};

class TelemetryLookup : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P (TelemetryLookup, ReadsByPlainTextSearch)
{
    const auto& c = GetParam();
    // findTelemetryValue is static, so the lookup is tested without a canvas.
    EXPECT_FLOAT_EQ (AnalyzerCanvas::findTelemetryValue (c.document, c.key, c.fallback), c.expected);
}

// The key is matched with its quotes, so bass_energy is not found inside sub_bass_energy. Spaces
// after the colon are skipped and the first occurrence wins. A document cut right after the number
// still reads. A found key followed by text reads as 0 rather than the fallback, and an
// overflowing number also reads as 0.
INSTANTIATE_TEST_SUITE_P (
    Documents,
    TelemetryLookup,
    ::testing::Values (
        LookupCase { "missing_key_gives_default", R"({"mid_energy":3.0})", "integrated_lufs", -60.0f, -60.0f },
        LookupCase { "bass_not_found_in_sub_bass", R"({"sub_bass_energy":5.0})", "bass_energy", 0.0f, 0.0f },
        LookupCase { "last_key_before_brace", R"({"crest_factor":7.5})", "crest_factor", 0.0f, 7.5f },
        LookupCase { "space_after_colon", R"({"integrated_lufs": -20.5,"x":1})", "integrated_lufs", -60.0f, -20.5f },
        LookupCase { "first_occurrence_wins", R"({"stereo_width":0.25,"stereo_width":0.75})", "stereo_width", 0.5f, 0.25f },
        LookupCase { "text_instead_of_number", R"({"true_peak_db":"loud"})", "true_peak_db", -60.0f, 0.0f },
        LookupCase { "truncated_document", R"({"true_peak_db":-3.5)", "true_peak_db", -60.0f, -3.5f },
        LookupCase { "empty_document", "", "phase_correlation", 1.0f, 1.0f },
        LookupCase { "overflowing_number", R"({"mid_energy":1e999})", "mid_energy", 0.0f, 0.0f }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (AnalyzerCanvas, MissingKeysResetToDefaultsRatherThanKeepingOldValues)
{
    AnalyzerCanvas canvas;
    // The second document has none of the keys, so each field returns to its default (-60 LUFS,
    // correlation 1, energy 0, width 0.5) instead of keeping the earlier value.
    canvas.updateTelemetry (R"({"integrated_lufs":-12.0,"phase_correlation":-0.5,"bass_energy":40.0})");
    EXPECT_FLOAT_EQ (canvas.integratedLufs, -12.0f);
    canvas.updateTelemetry ("{}");
    EXPECT_FLOAT_EQ (canvas.integratedLufs, -60.0f);
    EXPECT_FLOAT_EQ (canvas.phaseCorrelation, 1.0f);
    EXPECT_FLOAT_EQ (canvas.bassEnergy, 0.0f);
    EXPECT_FLOAT_EQ (canvas.stereoWidth, 0.5f);
}

TEST (AnalyzerCanvas, WithoutLiveAudioTheDocumentsBandLevelsShapeTheCurve)
{
    // Silence sits at the bottom.
    AnalyzerCanvas canvas;
    canvas.updateTelemetry ("{}");
    // With no band energies, the whole target curve is zero.
    EXPECT_FLOAT_EQ (*std::max_element (canvas.targetSpectrum.begin(), canvas.targetSpectrum.end()), 0.0f);

    // Band energies of an average -20 dB per bin (a tenth of a full-scale sine in every bin) draw
    // the curve around -20 dB, two thirds up: never pinned to an edge.
    const auto energy = [] (float bins) { return juce::String (1024.0f * 0.1f * bins, 1); };
    canvas.updateTelemetry ("{\"bass_energy\":" + energy (8) + ",\"mid_energy\":" + energy (75) + ",\"high_energy\":" + energy (938)
                            + ",\"sub_bass_energy\":" + energy (3) + "}");
    for (size_t i = 0; i < canvas.targetSpectrum.size(); ++i)
    {
        const auto f = SpectrumScale::displayFrequency ((int) i);
        if (f < 2000.0f)
        {
            // 40/60 is where -20 dB falls on a 60 dB display, and 3/60 is 3 dB on that scale.
            EXPECT_NEAR (canvas.targetSpectrum[i], 40.0f / 60.0f, 3.0f / 60.0f) << f; // the ripple is under 3 dB
        }
        // Above 2 kHz, only the looser 0.3 to 0.8 band is required.
        EXPECT_GT (canvas.targetSpectrum[i], 0.3f) << f;
        EXPECT_LT (canvas.targetSpectrum[i], 0.8f) << f;
    }
}

TEST (AnalyzerCanvas, ALiveSpectrumReplacesTheDocumentsCurve)
{
    AnalyzerCanvas canvas;
    SpectrumScale::DisplayLevels levels;
    levels.fill (-30.0f);
    levels[100] = 0.0f;
    levels[101] = -90.0f;
    // The live spectrum arrives first, and the later document with a huge bass energy must not
    // change the curve. Levels map linearly over 60 dB and clamp: -30 dB gives 0.5, 0 dB gives 1
    // and -90 dB gives 0.
    canvas.updateSpectrum (levels);
    canvas.updateTelemetry ("{\"bass_energy\":9999.0}");
    EXPECT_FLOAT_EQ (canvas.targetSpectrum[0], 0.5f);
    EXPECT_FLOAT_EQ (canvas.targetSpectrum[100], 1.0f);
    EXPECT_FLOAT_EQ (canvas.targetSpectrum[101], 0.0f);
}

TEST (AnalyzerCanvas, HugeAndHostileDocumentsNeverMakeNonFiniteValues)
{
    AnalyzerCanvas canvas;
    // A 1 MiB run of filler before the keys, then values of -1e30, nan and inf. The other
    // documents stop right after a colon, have an empty key, or hold a lone minus sign.
    const auto huge = juce::String::repeatedString ("x", 1 << 20) + R"("high_energy":-1e30,"mid_energy":nan,"bass_energy":inf})";
    for (const auto& document : { huge, juce::String ("{\"bass_energy\":"), juce::String ("\"\":"), juce::String ("{\"stereo_width\":-}") })
    {
        canvas.updateTelemetry (document);
        // Every bin must stay finite and within 0 to 1 after every document.
        for (const auto v : canvas.targetSpectrum)
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f);
    }
}

TEST (AnalyzerCanvas, TimerEasesTwelvePercentOfTheWay)
{
    AnalyzerCanvas canvas;
    canvas.targetSpectrum.fill (1.0f);
    // Each tick moves displaySpectrum 12% of the remaining distance from its start at 0: 0.12
    // after one tick, then 0.12 + 0.12 × 0.88 = 0.2256.
    canvas.timerCallback();
    EXPECT_FLOAT_EQ (canvas.displaySpectrum[10], 0.12f);
    canvas.timerCallback();
    EXPECT_FLOAT_EQ (canvas.displaySpectrum[10], 0.12f + 0.12f * 0.88f);
}

//==============================================================================
TEST (AnalyzerCanvas, ActiveTabIsFilledWithTheAccent)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;

    for (int view = 0; view < 4; ++view)
    {
        canvas.viewMode = view;
        const auto image = render (canvas);

        for (int tab = 0; tab < 4; ++tab)
        {
            // Tabs sit 56 px apart starting at x = 6. Sampling 5 px in, at y = 6, lands inside
            // each tab's fill.
            const auto pixel = image.getPixelAt (6 + 56 * tab + 5, 6);
            // The active tab is the background with the accent laid over at alpha 0x26, and the
            // others stay plain background, within a tolerance of 2 per channel.
            const auto expected = tab == view ? OV::bg.overlaidWith (accentPurple (0x26)) : OV::bg;
            EXPECT_TRUE (closeTo (pixel, expected, 2)) << "view " << view << " tab " << tab << " " << pixel.toDisplayString (true);
        }
    }
}

TEST (AnalyzerCanvas, NoSignalNoticeShowsBelowMinusFifty)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;
    canvas.viewMode = 1; // a view whose drawing does not depend on the loudness
    canvas.integratedLufs = -60.0f;
    // -60 LUFS shows the notice and -50 does not, so the threshold lies between them.
    const auto withNotice = render (canvas);
    canvas.integratedLufs = -50.0f;
    const auto without = render (canvas);

    const auto plot = canvas.getPlotArea().toNearestInt();
    const auto centreBand = juce::Rectangle<int> (plot.getX(), plot.getCentreY() - 8, plot.getWidth(), 16);
    EXPECT_GT (countDifferences (withNotice, without, centreBand), 50);
    // Equal counts over the whole image and over the 16 px band through the plot centre mean the
    // notice changes nothing outside that band.
    EXPECT_EQ (countDifferences (withNotice, without, withNotice.getBounds()), countDifferences (withNotice, without, centreBand));
}

struct CorrelationCase
{
    float correlation;
    juce::Colour colour;
    float length;
};

class StereoBar : public ::testing::TestWithParam<CorrelationCase>
{
};

TEST_P (StereoBar, HasTheLengthAndColourOfTheCorrelation)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;
    canvas.viewMode = 1;
    canvas.phaseCorrelation = GetParam().correlation;
    const auto image = render (canvas);

    // The bar is 140 px wide and centred on the 650 px canvas, so it starts at x = 255, just below
    // the plot.
    const auto barX = (650 - 140) / 2;
    const auto barY = (int) canvas.plotBottom + 2;
    // Sampled 6 px inside the filled end and 5 px down into the bar.
    const auto insideX = barX + (int) GetParam().length - 6;
    EXPECT_TRUE (closeTo (image.getPixelAt (insideX, barY + 5), GetParam().colour, 3)) << image.getPixelAt (insideX, barY + 5).toDisplayString (true);
    // A near-full bar leaves no room to see the track past the fill.
    if (GetParam().length < 130.0f)
    {
        EXPECT_TRUE (closeTo (image.getPixelAt (barX + (int) GetParam().length + 4, barY + 5), OV::surface, 3)) << "the track shows past the fill";
    }
}

// Fill length is 70 + 70 × correlation, so 0.7 gives 119 px and 0 gives 70 px. The colour is green
// at 0.999, warning at 0.7 and 0.5, and error at 0.
INSTANTIATE_TEST_SUITE_P (Correlations, StereoBar,
                          ::testing::Values (CorrelationCase { 0.999f, juce::Colours::limegreen, 139.0f }, CorrelationCase { 0.7f, OV::warning, 119.0f },
                                             CorrelationCase { 0.5f, OV::warning, 105.0f }, CorrelationCase { 0.0f, OV::error, 70.0f }));

TEST (AnalyzerCanvas, StereoTraceIsDrawnOnlyWithSamples)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;
    canvas.viewMode = 1;
    const auto empty = render (canvas);

    // A sine on the left and a cosine on the right, 1024 samples each at 0.5 amplitude.
    std::array<float, 1024> left {}, right {};
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.5f * std::sin ((float) i * 0.05f);
        right[i] = 0.5f * std::cos ((float) i * 0.05f);
    }

    canvas.updateScope (left.data(), right.data(), 1024);
    EXPECT_GT (countDifferences (empty, render (canvas), canvas.getPlotArea().toNearestInt()), 200);

    // A count of 1 must draw nothing at all, leaving the image identical to the one with no
    // samples.
    canvas.updateScope (left.data(), right.data(), 1);
    EXPECT_EQ (countDifferences (empty, render (canvas), empty.getBounds()), 0) << "one sample is no trace";
}

struct DynamicsCase
{
    const char* name;
    float truePeak;
    float crest;
    juce::Colour peakTitle;
    juce::Colour crestTitle;
};

class DynamicsTitles : public ::testing::TestWithParam<DynamicsCase>
{
};

TEST_P (DynamicsTitles, TurnToTheAlertColours)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;
    canvas.viewMode = 2;
    canvas.truePeakDb = GetParam().truePeak;
    canvas.crestFactor = GetParam().crest;
    const auto image = render (canvas);

    const auto w = canvas.plotRight - canvas.plotLeft;
    // Three columns share the plot width less 60 px, after a 10 px margin and with 20 px gaps. x2
    // holds the true-peak title and x3 the crest title.
    const auto colW = (w - 60.0f) / 3.0f;
    const auto x2 = canvas.plotLeft + 10.0f + colW + 20.0f;
    const auto x3 = x2 + colW + 20.0f;
    // The title strip is the top 16 px of a column; a handful of text pixels in the expected
    // colour is enough.
    const auto title = [&] (float x) { return juce::Rectangle<float> (x, canvas.plotTop, colW, 16.0f).toNearestInt(); };

    EXPECT_GT (countPixels (image, title (x2), GetParam().peakTitle), 3);
    EXPECT_GT (countPixels (image, title (x3), GetParam().crestTitle), 3);
}

// A true peak above -1 dB turns its title to the error colour, while exactly -1 stays accent. A
// crest of 5.9 turns its title to warning, while 12 stays accent.
INSTANTIATE_TEST_SUITE_P (Cases, DynamicsTitles,
                          ::testing::Values (DynamicsCase { "peak_over_minus_one", -0.5f, 12.0f, OV::error, juce::Colour (0xFFA855F7) },
                                             DynamicsCase { "peak_at_minus_one", -1.0f, 12.0f, juce::Colour (0xFFA855F7), juce::Colour (0xFFA855F7) },
                                             DynamicsCase { "squashed", -6.0f, 5.9f, juce::Colour (0xFFA855F7), OV::warning }),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST (AnalyzerCanvas, AssistantZoneCoversItsFrequencies)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;
    canvas.viewMode = 3;
    canvas.displaySpectrum.fill (0.2f);
    const auto before = render (canvas);

    canvas.analysis.overlayTargets.push_back ({ 100.0f, 1000.0f, "Mud", "#ff0000" });
    const auto after = render (canvas);

    const auto w = canvas.plotRight - canvas.plotLeft;
    // The axis spans three decades from 20 Hz, so 100 Hz sits log10 (100 / 20) = log10 (5) thirds
    // of the width in, and 1000 Hz sits log10 (50) thirds in.
    const auto xa = canvas.plotLeft + w * std::log10 (5.0f) / 3.0f;
    const auto xb = canvas.plotLeft + w * std::log10 (50.0f) / 3.0f;
    const auto y = (int) canvas.plotTop + 60;

    // Pixels 3 px inside each edge change and pixels 3 px outside do not; the red zone also raises
    // the red channel.
    EXPECT_NE (before.getPixelAt ((int) xa + 3, y), after.getPixelAt ((int) xa + 3, y));
    EXPECT_NE (before.getPixelAt ((int) xb - 3, y), after.getPixelAt ((int) xb - 3, y));
    EXPECT_EQ (before.getPixelAt ((int) xa - 3, y), after.getPixelAt ((int) xa - 3, y));
    EXPECT_EQ (before.getPixelAt ((int) xb + 3, y), after.getPixelAt ((int) xb + 3, y));
    EXPECT_GT (after.getPixelAt ((int) xa + 3, y).getRed(), before.getPixelAt ((int) xa + 3, y).getRed());
}

TEST (AnalyzerCanvas, ZoneColourWithoutHashDropsItsFirstDigit)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;
    canvas.viewMode = 3;

    const auto zonePixel = [&] (const char* colour)
    {
        // One zone covering 20 Hz to 20 kHz, so the sampled pixel at x = 300 lies inside it
        // whatever the colour.
        canvas.analysis.overlayTargets = { { 20.0f, 20000.0f, "", colour } };
        return render (canvas).getPixelAt (300, (int) canvas.plotTop + 50);
    };

    const auto withHash = zonePixel ("#a855f7");
    const auto withoutHash = zonePixel ("a855f7");
    const auto explicitF8 = zonePixel ("#f855f7");
    // Without '#', the colour renders exactly like the hashed value with its first digit replaced
    // by f.
    EXPECT_NE (withHash, withoutHash);
    EXPECT_EQ (withoutHash, explicitF8);
}

TEST (AnalyzerCanvas, HostileZonesAndPointsDrawWithoutTrouble)
{
    SizedCanvas sized;
    auto& canvas = sized.canvas;
    canvas.viewMode = 3;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // A reversed range, negative and zero frequencies, NaN and 1e30 bounds, and colour strings
    // that are empty or not hex.
    canvas.analysis.overlayTargets = { { 5000.0f, 100.0f, "backwards", "#00ff00" }, { -10.0f, 0.0f, "", "zzz" }, { nan, 1.0e30f, "", "" } };
    // Points with zero, NaN, huge and negative-huge values, rendered while hovering at (400, 200).
    canvas.eqPoints = { { 0.0f, 3.0f, 1.0f, true, true }, { 1000.0f, -1.0e30f, 1.0f, true, true }, { nan, nan, nan, true, true }, { 1.0e30f, 18.0f, 1.0f, true, false } };
    canvas.isHovering = true;
    canvas.hoverPos = { 400.0f, 200.0f };
    const auto image = render (canvas);
    // Only that the render completes at full width and that the summed gain at 1 kHz is finite are
    // required.
    EXPECT_EQ (image.getWidth(), 650);
    EXPECT_TRUE (std::isfinite (canvas.summedGainAt (1000.0f)));
}
