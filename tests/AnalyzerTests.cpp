/*
 * Tests AudioAnalyzer's level, stereo, spectrum and display readings, SpectrumScale's dB
 * conversions, and the BlockSums reductions. Most tests build two-channel buffers from
 * index-to-sample functions, push them through an analyzer, and read its published atomics, JSON
 * document or display levels. Frames are 2048 pairs, and a frame is analysed only when the first
 * pair of the next one arrives; the spectrum tests count blocks against that. The vector-width
 * tests compare each supported width against a baseline or sample-order reference, with non-finite
 * samples read as silence.
 */
#include "AudioAnalyzer.h"
#include "BlockSums.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace testing_helpers;

namespace
{
// The six readings the parameterised block cases check, in the order measure fills them.
struct Measurements
{
    double rms, peak, crest, lufs, phase, width;
};

// Channel 0 comes from left and channel 1 from right; each function is called with the sample
// index within the buffer.
juce::AudioBuffer<float> twoChannels (int numSamples, const std::function<float (int)>& left, const std::function<float (int)>& right)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    fill (buffer, 0, left);
    fill (buffer, 1, right);
    return buffer;
}

// A fresh analyzer prepared at 48 kHz is used for every call, so no smoothing or frame state from
// another case reaches the readings.
Measurements measure (const juce::AudioBuffer<float>& buffer)
{
    AudioAnalyzer analyzer;
    analyzer.prepare (48000.0);
    analyzer.process (buffer);
    return { analyzer.rmsLevel.load(), analyzer.truePeakDb.load(), analyzer.crestFactor.load(),
             analyzer.integratedLufs.load(), analyzer.phaseCorrelation.load(), analyzer.stereoWidth.load() };
}

// Ignores the index and returns zero, for silent channels.
const auto silence = [] (int) { return 0.0f; };
} // namespace

//==============================================================================
struct BlockCase
{
    // Used by the name generator at the end of the instantiation as the test-name suffix, so it
    // must stay a valid gtest name: letters, digits and underscores only.
    const char* name;
    // Called inside the test rather than stored as a buffer, so each case builds its own buffer.
    std::function<juce::AudioBuffer<float>()> makeBuffer;
    Measurements expected;
};

class BlockMeasurements : public ::testing::TestWithParam<BlockCase>
{
};

// Level figures are in dB and allow 0.02 dB; correlation and width are ratios and are checked far
// more tightly.
TEST_P (BlockMeasurements, MatchExpectedFigures)
{
    const auto& c = GetParam();
    const auto m = measure (c.makeBuffer());
    constexpr double tolerance = 0.02;

    EXPECT_NEAR (m.rms, c.expected.rms, tolerance);
    EXPECT_NEAR (m.peak, c.expected.peak, tolerance);
    EXPECT_NEAR (m.crest, c.expected.crest, tolerance);
    EXPECT_NEAR (m.lufs, c.expected.lufs, tolerance);
    EXPECT_NEAR (m.phase, c.expected.phase, 1.0e-4);
    EXPECT_NEAR (m.width, c.expected.width, 1.0e-4);
}

// 4800 samples of 1 kHz at 48 kHz is exactly 100 periods, so the RMS is exactly 1/sqrt(2).
const auto fullScaleSine = sine (1000.0, 48000.0);
// Negates every sample of the full-scale sine, so the sides are exact opposites and the expected
// correlation is -1.
const auto invertedSine = [] (int i) { return -sine (1000.0, 48000.0) (i); };

// Worked figures: a full-scale sine has RMS 1/sqrt(2), which is -3.0103 dB, with peak 0 dB and
// crest 3.0103 dB. The half-scale sine gives -9.0309 dB RMS and -6.0206 dB peak, with the same
// crest. In every case the expected LUFS sits 3 dB below the RMS, and silence reads -100 for RMS
// and peak and -103 for LUFS. The right_only case expects silent level figures but width 1, so
// level is taken from the first channel alone.
INSTANTIATE_TEST_SUITE_P (
    Signals,
    BlockMeasurements,
    ::testing::Values (
        BlockCase { "silence", [] { return twoChannels (512, silence, silence); }, { -100.0, -100.0, 0.0, -103.0, 1.0, 0.0 } },
        BlockCase { "identical_sine", [] { return twoChannels (4800, fullScaleSine, fullScaleSine); }, { -3.0103, 0.0, 3.0103, -6.0103, 1.0, 0.0 } },
        BlockCase { "inverted_polarity", [] { return twoChannels (4800, fullScaleSine, invertedSine); }, { -3.0103, 0.0, 3.0103, -6.0103, -1.0, 0.0 } },
        BlockCase { "left_only", [] { return twoChannels (4800, fullScaleSine, silence); }, { -3.0103, 0.0, 3.0103, -6.0103, 1.0, 1.0 } },
        BlockCase { "right_only_level_reads_first_channel", [] { return twoChannels (4800, silence, fullScaleSine); }, { -100.0, -100.0, 0.0, -103.0, 1.0, 1.0 } },
        BlockCase { "mono",
                    []
                    {
                        // A single-channel buffer; its expected figures match identical_sine, with
                        // width 0.
                        juce::AudioBuffer<float> b (1, 4800);
                        fill (b, 0, fullScaleSine);
                        return b;
                    },
                    { -3.0103, 0.0, 3.0103, -6.0103, 1.0, 0.0 } },
        BlockCase { "half_scale_sine", [] { return twoChannels (4800, sine (1000.0, 48000.0, 0.5f), sine (1000.0, 48000.0, 0.5f)); }, { -9.0309, -6.0206, 3.0103, -12.0309, 1.0, 0.0 } }),
    [] (const auto& p) { return std::string (p.param.name); });

// The expected string fixes key order and formatting, with three decimals for correlations and one
// for everything else, so any change to the serializer's order or precision fails here.
TEST (AudioAnalyzer, StartsWithTheDocumentedDefaults)
{
    AudioAnalyzer analyzer;
    EXPECT_EQ (analyzer.getAnalysisAsJson(),
               "{\"bass_energy\":0.0,\"mid_energy\":0.0,\"high_energy\":0.0,\"sub_bass_energy\":0.0,"
               "\"phase_correlation\":1.000,\"stereo_width\":0.500,\"integrated_lufs\":-60.0,\"short_term_lufs\":-60.0,"
               "\"true_peak_db\":-60.0,\"crest_factor\":0.0,\"rms_level\":-60.0,\"sub_bass_correlation\":1.000}");
}

TEST (AudioAnalyzer, ClearedBufferReadsSilenceButCorrelationStillReadsSamples)
{
    // A buffer flagged as known silent that still holds samples: the flag alone must make level
    // and peak read silence, while correlation and width read the samples.
    juce::AudioBuffer<float> buffer (2, 256);
    // The pointers are taken before clear(). Writing through them afterwards bypasses the buffer,
    // so the cleared flag stays set while real samples sit in memory; the assertion below checks
    // this.
    float* const channels[] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    buffer.clear(); // sets the flag; the pointers still address the same samples

    // Opposite polarities on the two sides, so a correlation that reads the samples gives -1.
    for (int i = 0; i < 256; ++i)
    {
        channels[0][i] = fullScaleSine (i);
        channels[1][i] = invertedSine (i);
    }

    ASSERT_TRUE (buffer.hasBeenCleared());
    AudioAnalyzer analyzer;
    // No prepare call; the analyzer runs from its constructed state.
    analyzer.process (buffer);
    EXPECT_FLOAT_EQ (analyzer.rmsLevel.load(), -100.0f);
    EXPECT_FLOAT_EQ (analyzer.truePeakDb.load(), -100.0f);
    EXPECT_FLOAT_EQ (analyzer.phaseCorrelation.load(), -1.0f);
    EXPECT_FLOAT_EQ (analyzer.stereoWidth.load(), 0.0f);
}

// Channels 2 and 3 carry seeded noise. If either affected any value, the two JSON documents would
// differ.
TEST (AudioAnalyzer, ExtraChannelsNeverInfluenceAnyValue)
{
    auto stereo = twoChannels (4096, fullScaleSine, sine (300.0, 48000.0, 0.3f));
    juce::AudioBuffer<float> fourChannels (4, 4096);

    for (int ch = 0; ch < 2; ++ch)
        fourChannels.copyFrom (ch, 0, stereo, ch, 0, 4096);

    // A fixed seed keeps the noise, and so any failure, reproducible.
    juce::Random random (7);
    for (int ch = 2; ch < 4; ++ch)
        fill (fourChannels, ch, [&] (int) { return random.nextFloat() * 2.0f - 1.0f; });

    AudioAnalyzer a, b;
    // Three passes of 4096 samples cross several 2048-pair frame boundaries, so the spectrum
    // fields are compared along with the levels.
    for (int repeat = 0; repeat < 3; ++repeat)
    {
        a.process (stereo);
        b.process (fourChannels);
    }

    EXPECT_EQ (a.getAnalysisAsJson(), b.getAnalysisAsJson());
}

// At 64 pairs per block, blocks 1 to 32 fill the first 2048-pair frame. That frame is analysed on
// the 2049th pair, the first of block 33, and the next on the 4097th, in block 65. Seventy blocks
// give 4480 pairs, which is short of the 6145th, so exactly two changes are expected.
TEST (AudioAnalyzer, SpectrumFieldsChangeOnThe33rdBlockOf64AndEvery32After)
{
    AudioAnalyzer analyzer;
    analyzer.prepare (44100.0);
    juce::AudioBuffer<float> block (2, 64);
    auto bassAfterEachBlock = std::vector<float>();

    for (int blockIndex = 0; blockIndex < 70; ++blockIndex)
    {
        // The offset continues the sine across blocks, so the frames see one unbroken tone.
        fill (block, 0, sine (100.0, 44100.0), blockIndex * 64);
        fill (block, 1, sine (100.0, 44100.0), blockIndex * 64);
        analyzer.process (block);
        bassAfterEachBlock.push_back (analyzer.bassEnergy.load());
    }

    std::vector<int> changedAt;
    // Starts at 0.0, the default bass energy in the defaults document, so block 1 counts as a
    // change only if it moves the value.
    float previous = 0.0f;
    for (size_t i = 0; i < bassAfterEachBlock.size(); ++i)
    {
        if (! juce::exactlyEqual (bassAfterEachBlock[i], previous))
            changedAt.push_back ((int) i + 1);
        previous = bassAfterEachBlock[i];
    }

    EXPECT_EQ (changedAt, (std::vector<int> { 33, 65 }));
}

TEST (AudioAnalyzer, BinFourSineFillsTheBassBandFrameByFrame)
{
    constexpr double rate = 44100.0;
    // A frequency of exactly four cycles per 2048-sample frame.
    constexpr double binFour = 4.0 * rate / 2048.0; // 86.1328125 Hz
    AudioAnalyzer analyzer;
    analyzer.prepare (rate);

    juce::AudioBuffer<float> frame (2, 2048);
    std::vector<float> bass;
    int offset = 0;

    // Frame n is analysed when the first pair of frame n + 1 arrives, so push one extra pair.
    for (int n = 0; n < 4; ++n, offset += 2048)
    {
        fill (frame, 0, sine (binFour, rate), offset);
        fill (frame, 1, sine (binFour, rate), offset);
        analyzer.process (frame);
        bass.push_back (analyzer.bassEnergy.load());
    }

    juce::AudioBuffer<float> onePair (2, 1);
    fill (onePair, 0, sine (binFour, rate), offset);
    fill (onePair, 1, sine (binFour, rate), offset);
    analyzer.process (onePair);
    bass.push_back (analyzer.bassEnergy.load());

    // bass[k] is the energy after k frames (the first push analyses nothing).
    EXPECT_FLOAT_EQ (bass[0], 0.0f);
    // The test expects each frame to add 2049 to the bass band through a one-pole smoother with
    // weights 0.9 and 0.1. That gives 204.9 after one frame, then 389.31, 555.28 and 704.65, each
    // checked within 0.2%.
    const auto frameSum = 2049.0;
    auto expected = 0.0;
    for (size_t k = 1; k < bass.size(); ++k)
    {
        expected = 0.9 * expected + 0.1 * frameSum;
        EXPECT_NEAR (bass[k], expected, expected * 0.002) << "after frame " << k;
    }

    EXPECT_NEAR (bass[1], 204.9, 0.5);
    // The tone is in the bass band only, so the other bands stay near zero. The sides are
    // identical, so the sub-bass correlation reads exactly 1.
    EXPECT_LT (analyzer.subBassEnergy.load(), 5.0f);
    EXPECT_LT (analyzer.midEnergy.load(), 5.0f);
    EXPECT_LT (analyzer.highEnergy.load(), 5.0f);
    EXPECT_FLOAT_EQ (analyzer.subBassCorrelation.load(), 1.0f);
}

TEST (AudioAnalyzer, SubBassCorrelationFallsWhenTheSidesCarryDifferentLowNotes)
{
    // Left at bin 1 (21.5 Hz), right at bin 2 (43.1 Hz) at 44.1 kHz: both in the sub-bass band,
    // with spectra that overlap only partly.
    AudioAnalyzer analyzer;
    analyzer.prepare (44100.0);
    // 2049 pairs are one full frame plus the pair that triggers its analysis.
    auto signal = twoChannels (2049, sine (44100.0 / 2048.0, 44100.0), sine (2.0 * 44100.0 / 2048.0, 44100.0));
    analyzer.process (signal);

    const auto correlation = analyzer.subBassCorrelation.load();
    // The test expects only partial correlation: clearly above 0.3 and below identical-side
    // similarity.
    EXPECT_GT (correlation, 0.3f);
    EXPECT_LT (correlation, 0.9f);
}

TEST (AudioAnalyzer, SilentFramesDecayEnergiesByNineTenths)
{
    AudioAnalyzer analyzer;
    analyzer.prepare (48000.0);
    // Frames 1 and 2 are analysed at pairs 2049 and 4097 inside this block. Frame 3 waits for the
    // next pair.
    auto loud = twoChannels (2048 * 3, sine (1000.0, 48000.0), sine (1000.0, 48000.0));
    analyzer.process (loud);

    auto quiet = twoChannels (2048, silence, silence);
    analyzer.process (quiet); // analyses the last loud frame
    const auto before = analyzer.midEnergy.load();
    // The first silent frame completes here and is analysed on the first pair of this block. With
    // zero input the smoother gives 0.9 × before + 0.1 × 0.
    analyzer.process (quiet); // analyses one silent frame
    EXPECT_GT (before, 100.0f);
    EXPECT_NEAR (analyzer.midEnergy.load(), 0.9f * before, before * 1.0e-5f);
    // After a silent frame the sub-bass correlation is expected to read 1, the same value as for
    // identical sides.
    EXPECT_FLOAT_EQ (analyzer.subBassCorrelation.load(), 1.0f);
}

TEST (AudioAnalyzer, PrepareRestartsTheFrameButKeepsThePublishedValues)
{
    AudioAnalyzer analyzer;
    // 4097 pairs analyse two frames and leave one pair in the third.
    auto signal = twoChannels (2048 * 2 + 1, sine (1000.0, 44100.0), sine (1000.0, 44100.0));
    analyzer.process (signal);
    const auto document = analyzer.getAnalysisAsJson();

    // prepare must not publish anything new; the document stays byte-identical.
    analyzer.prepare (96000.0);
    EXPECT_EQ (analyzer.getAnalysisAsJson(), document);

    // If prepare kept the leftover pair, these 2048 pairs would make 2049 and analyse a silent
    // frame, lowering mid_energy. Equal values show the frame restarted.
    auto twoThousand = twoChannels (2048, silence, silence);
    analyzer.process (twoThousand);
    EXPECT_EQ (readNumber (analyzer.getAnalysisAsJson(), "mid_energy"), readNumber (document, "mid_energy"))
        << "no frame is analysed before the 2049th pair after prepare";
}

TEST (AudioAnalyzer, NonFiniteInputCountsAsSilenceAndMeasurementsRecover)
{
    AudioAnalyzer analyzer;
    analyzer.prepare (48000.0);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Every sample on both sides is NaN or ±infinity, so the whole input is non-finite.
    auto broken = twoChannels (2048 * 3, [&] (int i) { return i % 3 == 0 ? nan : inf; }, [&] (int i) { return i % 2 == 0 ? -inf : nan; });
    analyzer.process (broken);

    auto document = analyzer.getAnalysisAsJson().toStdString();
    // The document must parse as JSON and hold no nan or inf text, even though no finite sample
    // arrived.
    EXPECT_NO_THROW ((void) nlohmann::json::parse (document)) << document;
    EXPECT_EQ (document.find ("nan"), std::string::npos);
    EXPECT_EQ (document.find ("inf"), std::string::npos);

    // Forty clean frames must bring the level back to the sine's -3.01 dB, and leave the smoothed
    // energies finite rather than stuck at a non-finite value.
    auto clean = twoChannels (2048 * 40, sine (1000.0, 48000.0), sine (1000.0, 48000.0));
    analyzer.process (clean);
    EXPECT_NEAR (analyzer.rmsLevel.load(), -3.01, 0.02);
    EXPECT_GT (analyzer.midEnergy.load(), 100.0f);
    EXPECT_TRUE (std::isfinite (analyzer.midEnergy.load()));
}

TEST (AudioAnalyzer, HugeFiniteSamplesSaturateInsteadOfOverflowing)
{
    AudioAnalyzer analyzer;
    // 3e38 is close to the largest float, so any sum or square of these samples exceeds the float
    // range.
    auto huge = twoChannels (2048 * 2, [] (int) { return 3.0e38f; }, [] (int) { return -3.0e38f; });
    analyzer.process (huge);

    const auto document = analyzer.getAnalysisAsJson().toStdString();
    const auto parsed = nlohmann::json::parse (document);
    // get<double>() also requires every value to be a number; the loop checks each one is finite.
    for (const auto& [key, value] : parsed.items())
        EXPECT_TRUE (std::isfinite (value.get<double>())) << key;
}

TEST (AudioAnalyzer, UsesTheTransformTheBuildChose)
{
    AudioAnalyzer analyzer;
    // TAVREL_USE_FFTW comes from the build configuration; the analyzer must report the same
    // transform choice.
    EXPECT_EQ (analyzer.usesFftw(), TAVREL_USE_FFTW == 1);
}

TEST (AudioAnalyzer, LoudBinsKeepTheirMagnitudeBeyondTheFloatRangeOfTheirSquares)
{
    // A bin-4 sine at 1e19: |X[4]| is about 1e22, whose square passes the float range.
    constexpr auto amplitude = 1.0e19;
    AudioAnalyzer analyzer;
    analyzer.prepare (44100.0);
    const auto sine = [] (int i) { return (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * i / 2048.0)); };
    auto block = twoChannels (2049, sine, sine);
    analyzer.process (block);

    // The ratio matches the 204.9 from one frame of the unit-amplitude bin-4 test. The band energy
    // therefore scales linearly with amplitude here, even though each squared magnitude, near
    // 1e44, exceeds the float range of about 3.4e38.
    EXPECT_NEAR (analyzer.bassEnergy.load() / amplitude, 204.9, 2.0);
    EXPECT_NEAR (analyzer.subBassCorrelation.load(), 1.0f, 1.0e-4f);
}

TEST (AudioAnalyzer, EveryVectorWidthMeasuresTheSameAndReadsNonFiniteSamplesAsSilence)
{
    if (! CpuFeatures::supports (CpuFeatures::VectorWidth::avx2))
        GTEST_SKIP() << "this processor has no AVX2";

    // Noise that differs between the sides, the same with non-finite samples in it, and a sine
    // loud enough to take the double-precision path; in odd block sizes, so every loop's tail runs.
    juce::Random random (5);
    // Two interleaved channels for five frames: sample i of a channel is at index 2 × i + channel.
    std::vector<float> noise (2 * 2048 * 5);
    for (auto& sample : noise)
        sample = random.nextFloat() * 2.0f - 1.0f;

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // In broken, the left side is NaN where i % 97 is 0 and the right side where it is 1. Every
    // 89th index is negative infinity on both sides, unless the NaN case applies there.
    const std::vector<std::pair<const char*, std::function<float (int, int)>>> signals {
        { "noise", [&] (int channel, int i) { return noise[(size_t) (2 * i + channel)]; } },
        { "broken", [&] (int channel, int i) { return i % 97 == channel ? nan : (i % 89 == 0 ? -std::numeric_limits<float>::infinity() : noise[(size_t) (2 * i + channel)]); } },
        { "loud", [] (int, int i) { return (float) (1.0e19 * std::sin (2.0 * juce::MathConstants<double>::pi * 4.0 * i / 2048.0)); } },
    };

    // Both widths must also read a non-finite sample as silence: the same as the signal with 0 there.
    for (const auto& [name, signal] : signals)
    {
        // cleaned sees the same signal with every non-finite sample replaced by 0. It is the
        // reference that both widths must match.
        AudioAnalyzer baseline (CpuFeatures::VectorWidth::baseline), avx2 (CpuFeatures::VectorWidth::avx2), cleaned (CpuFeatures::VectorWidth::baseline);

        for (auto* analyzer : { &baseline, &avx2, &cleaned })
            analyzer->prepare (44100.0);

        // Blocks of 333 pairs make thirty full blocks and a final block of 250, so neither block
        // length divides evenly into vector lanes.
        for (int start = 0; start < 2048 * 5; start += 333)
        {
            const auto length = juce::jmin (333, 2048 * 5 - start);
            // A structured binding cannot be captured by a lambda before C++20. This plain
            // reference gives the lambdas something they can capture.
            const auto& raw = signal;
            auto block = twoChannels (length, [&] (int i) { return raw (0, start + i); }, [&] (int i) { return raw (1, start + i); });
            baseline.process (block);
            avx2.process (block);

            const auto finite = [] (float x) { return std::isfinite (x) ? x : 0.0f; };
            auto cleanBlock = twoChannels (length, [&] (int i) { return finite (raw (0, start + i)); }, [&] (int i) { return finite (raw (1, start + i)); });
            cleaned.process (cleanBlock);
        }

        const auto reference = cleaned.snapshot(); // the document's twelve values
        SpectrumScale::DisplayLevels referenceLevels;
        ASSERT_TRUE (cleaned.readDisplaySpectrum (referenceLevels));

        for (auto* analyzer : { &baseline, &avx2 })
        {
            const auto label = juce::String (name) + (analyzer == &avx2 ? " avx2" : " baseline");
            const auto values = analyzer->snapshot();

            // The tolerance is relative for large values and absolute (1e-5) for values below 1 in
            // magnitude.
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_NEAR (values[i], reference[i], 1.0e-5f * juce::jmax (1.0f, std::abs (reference[i]))) << label << " value " << i;

            SpectrumScale::DisplayLevels levels;
            ASSERT_TRUE (analyzer->readDisplaySpectrum (levels));
            for (size_t i = 0; i < levels.size(); ++i)
                ASSERT_NEAR (levels[i], referenceLevels[i], 1.0e-3f) << label << " display bin " << i;
        }
    }
}

//==============================================================================
// The display spectrum: the levels the canvas draws, in dBFS (0 dB is a full-scale sine).
namespace
{
/** Runs a signal through the analyser in 512-sample blocks and averages the display levels of
    the frames after the first second. */
SpectrumScale::DisplayLevels averagedDisplayLevels (double sampleRate, int numSamples, const std::function<float (int)>& signal)
{
    // Both channels get the same signal.
    AudioAnalyzer analyzer;
    analyzer.prepare (sampleRate);
    std::array<double, SpectrumScale::numDisplayBins> sum {};
    int frames = 0;

    for (int start = 0; start < numSamples; start += 512)
    {
        auto block = twoChannels (512, [&] (int i) { return signal (start + i); }, [&] (int i) { return signal (start + i); });
        analyzer.process (block);

        SpectrumScale::DisplayLevels levels;
        // Readings start at one second. The 2048 test keeps one reading in every four 512-sample
        // blocks, and readings count only when a spectrum has been published.
        if (start >= (int) sampleRate && start % 2048 == 0 && analyzer.readDisplaySpectrum (levels))
        {
            for (size_t i = 0; i < levels.size(); ++i)
                sum[i] += levels[i];
            ++frames;
        }
    }

    SpectrumScale::DisplayLevels average {};
    for (size_t i = 0; i < average.size(); ++i)
        average[i] = (float) (sum[i] / juce::jmax (1, frames));
    return average;
}

/** The least-squares slope of the levels in dB per octave between two frequencies. */
double slopePerOctave (const SpectrumScale::DisplayLevels& levels, float lowest, float highest)
{
    // An ordinary least-squares fit of level against log2 frequency, so the slope comes out in dB
    // per octave. At least two display bins with different frequencies must fall in range, or the
    // denominator is zero.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;

    for (int i = 0; i < SpectrumScale::numDisplayBins; ++i)
    {
        const auto f = SpectrumScale::displayFrequency (i);
        if (f < lowest || f > highest)
            continue;

        const auto x = std::log2 ((double) f);
        n += 1;
        sx += x;
        sy += levels[(size_t) i];
        sxx += x * x;
        sxy += x * levels[(size_t) i];
    }

    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}
} // namespace

TEST (DisplaySpectrum, ASineAtMinusTwelveDbPeaksAtItsFrequencyAndLevel)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Two seconds of a -12 dB sine, a gain of about 0.251; the first second is skipped by the
        // averaging.
        const auto levels = averagedDisplayLevels (rate, (int) rate * 2, sine (1000.0, rate, juce::Decibels::decibelsToGain (-12.0f)));
        const auto peak = std::max_element (levels.begin(), levels.end());
        const auto peakBin = (int) std::distance (levels.begin(), peak);
        // The test assumes display bins are spaced logarithmically from 20 Hz over three decades,
        // with 85 bins per decade: 85 × log10(50) gives about 144.4. By the same formula, 100 Hz
        // falls at bin 59.
        const auto binOf1k = 255.0 * std::log10 (1000.0 / 20.0) / 3.0; // 144.4

        EXPECT_LE (std::abs (peakBin - binOf1k), 1.0) << rate;
        EXPECT_NEAR (*peak, -12.0f, 1.5f) << rate;
        EXPECT_LT (levels[(size_t) std::lround (255.0 * std::log10 (100.0 / 20.0) / 3.0)], -60.0f) << "100 Hz is far down, " << rate;
    }
}

TEST (DisplaySpectrum, WhiteNoiseIsFlatAndPinkNoiseFallsThreeDbPerOctave)
{
    juce::Random random (5);
    // Eight seconds at 48 kHz. White noise is uniform in ±0.25, and pink noise is filtered from
    // the same uniform draws.
    std::vector<float> white (48000 * 8), pink (white.size());
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

    for (size_t i = 0; i < white.size(); ++i)
    {
        const auto w = random.nextFloat() * 2.0 - 1.0;
        white[i] = (float) (0.25 * w);

        // Paul Kellet's pink filter.
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        pink[i] = (float) (0.05 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362));
        // b6 is updated after it is used, so its term reaches the output one sample late.
        b6 = w * 0.115926;
    }

    const auto whiteLevels = averagedDisplayLevels (48000.0, (int) white.size(), [&] (int i) { return white[(size_t) i]; });
    const auto pinkLevels = averagedDisplayLevels (48000.0, (int) pink.size(), [&] (int i) { return pink[(size_t) i]; });
    const auto whiteSlope = slopePerOctave (whiteLevels, 100.0f, 10000.0f);
    const auto pinkSlope = slopePerOctave (pinkLevels, 100.0f, 10000.0f);
    // Writes the fitted slopes into the test report, so the values can be seen even when the test
    // passes.
    RecordProperty ("white_slope_db_per_octave", std::to_string (whiteSlope));
    RecordProperty ("pink_slope_db_per_octave", std::to_string (pinkSlope));

    EXPECT_NEAR (whiteSlope, 0.0, 0.5);
    EXPECT_NEAR (pinkSlope, -3.0, 0.5);

    // Both sit inside the canvas's range rather than on an edge.
    for (const auto* levels : { &whiteLevels, &pinkLevels })
        for (int i = 0; i < SpectrumScale::numDisplayBins; ++i)
        {
            // Between 100 Hz and 10 kHz, every level must lie strictly between -60 and 0 dB.
            if (SpectrumScale::displayFrequency (i) >= 100.0f && SpectrumScale::displayFrequency (i) <= 10000.0f)
            {
                ASSERT_TRUE ((*levels)[(size_t) i] > -60.0f && (*levels)[(size_t) i] < 0.0f) << i << " " << (*levels)[(size_t) i];
            }
        }
}

TEST (DisplaySpectrum, SilenceSitsAtTheBottomAndNothingIsPublishedBeforeAFrame)
{
    AudioAnalyzer analyzer;
    analyzer.prepare (48000.0);
    SpectrumScale::DisplayLevels levels;
    // Nothing has been published yet, so the read reports false.
    EXPECT_FALSE (analyzer.readDisplaySpectrum (levels));

    auto silent = twoChannels (4096, silence, silence);
    // 4096 pairs reach the 2049th pair, so one silent frame is analysed and published.
    analyzer.process (silent);
    ASSERT_TRUE (analyzer.readDisplaySpectrum (levels));
    for (const auto level : levels)
        ASSERT_LE (level, SpectrumScale::bottomDb);
    // A level at or below the bottom maps to zero height on the canvas.
    EXPECT_FLOAT_EQ (SpectrumScale::levelToHeight (levels[100]), 0.0f);
}

TEST (DisplaySpectrum, TheFastLevelConversionMatchesTheExactOne)
{
    // Includes zero, a negative value, a denormal-range tiny value and values near the float
    // maximum, each expected within 0.001 dB of the exact conversion.
    for (const auto magnitude : { 1.0e-30f, 1.0e-7f, 0.001f, 0.5f, 1.0f, 1.5f, 3.0f, 1023.9f, 1024.0f, 1.0e6f, 3.0e38f, 0.0f, -1.0f })
        EXPECT_NEAR (SpectrumScale::fastMagnitudeToDb (magnitude), SpectrumScale::magnitudeToDb (magnitude), 0.001f) << magnitude;

    juce::Random random (9);
    for (int i = 0; i < 10000; ++i)
    {
        // Random magnitudes spread evenly in log scale from 1e-4 to 1e8.
        const auto magnitude = std::pow (10.0f, random.nextFloat() * 12.0f - 4.0f);
        ASSERT_NEAR (SpectrumScale::fastMagnitudeToDb (magnitude), SpectrumScale::magnitudeToDb (magnitude), 0.001f) << magnitude;
    }

    EXPECT_FLOAT_EQ (SpectrumScale::fastMagnitudeToDb (std::numeric_limits<float>::quiet_NaN()), SpectrumScale::floorDb);
}

TEST (DisplaySpectrum, TheConversionOfManyLevelsGivesExactlyTheOneAtATimeResults)
{
    // Ordinary magnitudes and every value that needs the exact path, in every lane position, and a
    // count that leaves a tail.
    std::vector<float> magnitudes { 0.0f, -0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), 1.0e-40f, std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::max(), 1024.0f, 1.0f, 1.0e-30f };
    juce::Random random (23);
    // 259 values is a multiple of neither 4 nor 8.
    while (magnitudes.size() < 259)
        magnitudes.push_back (std::pow (10.0f, random.nextFloat() * 14.0f - 6.0f));

    for (int rotation = 0; rotation < 4; ++rotation)
    {
        // Each pass moves every special value one position earlier.
        std::rotate (magnitudes.begin(), magnitudes.begin() + 1, magnitudes.end());
        // Prefilled with a value that cannot be a real output, so an element the batch call
        // skipped would not match.
        std::vector<float> levels (magnitudes.size(), 12345.0f);
        SpectrumScale::fastMagnitudesToDb (magnitudes.data(), levels.data(), (int) magnitudes.size());

        // Compares bit patterns rather than values, so NaN outputs compare equal to themselves and
        // -0 is told apart from +0.
        const auto bitsOf = [] (float value)
        {
            uint32_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            return bits;
        };

        for (size_t i = 0; i < magnitudes.size(); ++i)
            ASSERT_EQ (bitsOf (levels[i]), bitsOf (SpectrumScale::fastMagnitudeToDb (magnitudes[i])))
                << magnitudes[i] << " at " << i;
    }
}

//==============================================================================
TEST (BlockSums, EveryVectorWidthMatchesSampleOrder)
{
    juce::Random random (17);
    std::vector<float> left (300), right (300);

    // Lengths include zero and values just below and above multiples of 4 and 8, so the empty case
    // and every tail size run.
    for (const auto length : { 0, 1, 3, 4, 5, 7, 8, 15, 17, 64, 67, 300 })
    {
        for (int trial = 0; trial < 5; ++trial)
        {
            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = random.nextFloat() * 2.0f - 1.0f;
                // In trial 1 the right side is the exact negative of the left.
                right[i] = trial == 1 ? -left[i] : random.nextFloat() * 2.0f - 1.0f;
            }

            // Trial 2 injects NaN, negative infinity and a near-maximum float. It needs length > 2
            // so that index 2 lies inside the summed range.
            if (trial == 2 && length > 2)
            {
                left[1] = std::numeric_limits<float>::quiet_NaN();
                right[2] = -std::numeric_limits<float>::infinity();
                left[(size_t) length - 1] = 3.0e38f;
            }

            const auto reference = sumBlockInOrder (left.data(), right.data(), length);
            // Vector widths add in a different order, so sums are compared with a relative
            // tolerance.
            const auto close = [] (double a, double b) { return juce::exactlyEqual (a, b) || std::abs (a - b) <= 1.0e-5 * std::max (1.0, std::abs (b)); }; // equal infinities too

            for (const auto width : { CpuFeatures::VectorWidth::baseline, CpuFeatures::VectorWidth::avx2 })
            {
                // Widths this processor cannot run are skipped rather than failed.
                if (! CpuFeatures::supports (width))
                    continue;

                const auto fast = sumBlock (width, left.data(), right.data(), length);
                const auto where = testing::Message() << length << " " << trial << " avx2 " << (width == CpuFeatures::VectorWidth::avx2);

                EXPECT_TRUE (close (fast.squares, reference.squares)) << where;
                // The peak involves no rounding from addition order, so it must match exactly.
                EXPECT_EQ (fast.peak, reference.peak) << where;
                EXPECT_TRUE (close (fast.leftRight, reference.leftRight) && close (fast.leftLeft, reference.leftLeft) && close (fast.rightRight, reference.rightRight))
                    << where;
                EXPECT_TRUE (close (fast.mid, reference.mid) && close (fast.side, reference.side)) << where;
            }
        }
    }
}
