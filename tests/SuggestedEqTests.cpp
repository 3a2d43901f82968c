/*
 * Tests the suggested-EQ stage. applyEQ loads band slots, designBand and designEqBand turn one
 * suggestion into biquad coefficients or reject it, and processBlock runs the slots on the audio.
 * Most tests measure the steady-state gain of a sine through a processor prepared at 48 kHz,
 * comparing it with an expected dB value or with another processor; design tests compare
 * coefficient bytes directly. Later sections feed hostile and random suggestion sets through
 * measureStage to check for finite output and the maxStageBoostDb bound, then check that the
 * stereo vector paths match the general path bit for bit.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
// All helpers below design and measure at this rate unless a test prepares another.
constexpr double rate = 48000.0;

EQSuggestion band (float freq, float gain, float q, const char* type)
{
    return EQSuggestion { freq, gain, q, type, "Mid", {} };
}

/** Gain in dB that the processor applies to a sine, measured on the settled second half. */
double responseDb (TavrelProcessor& processor, double frequency, int channel = 0)
{
    // One second at 48 kHz processed in 480-sample blocks, which is 100 calls. The RMS of samples
    // 24000 to 47999 is compared with the input's, skipping the filter transient.
    juce::AudioBuffer<float> signal (2, 48000);
    fill (signal, 0, sine (frequency, rate, 0.5f));
    fill (signal, 1, sine (frequency, rate, 0.5f));
    const auto inputRms = signal.getRMSLevel (channel, 24000, 24000);
    processInBlocks (processor, signal, 480);
    return juce::Decibels::gainToDecibels ((double) signal.getRMSLevel (channel, 24000, 24000) / inputRms, -300.0);
}

std::unique_ptr<TavrelProcessor> processorWith (const std::vector<EQSuggestion>& suggestions)
{
    auto processor = std::make_unique<TavrelProcessor>();
    processor->prepareToPlay (rate, 480);
    // An empty list skips applyEQ, leaving the stage as constructed.
    if (! suggestions.empty())
        processor->applyEQ (suggestions);
    return processor;
}
} // namespace

TEST (SuggestedEq, MinusThreeDbBellCutsItsFrequencyAndLeavesOthersAlone)
{
    auto processor = processorWith ({ band (1000.0f, -3.0f, 1.0f, "Bell") });
    EXPECT_TRUE (processor->eqActive.load());
    EXPECT_NEAR (responseDb (*processor, 1000.0), -3.0, 0.1);
    EXPECT_NEAR (responseDb (*processor, 100.0), 0.0, 0.1);
    EXPECT_NEAR (responseDb (*processor, 10000.0), 0.0, 0.1);
}

TEST (SuggestedEq, OneSuggestionUsesSlotZeroAndBypassesTheRest)
{
    // Eight cuts first, so every slot holds coefficients; a later single band must leave the
    // seven others bypassed in what the audio thread runs.
    const std::vector<double> frequencies { 100.0, 200.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0, 12800.0 };
    std::vector<EQSuggestion> eight;
    for (const auto f : frequencies)
        eight.push_back (band ((float) f, -6.0f, 4.0f, "Bell"));

    auto processor = processorWith (eight);
    // 3200 Hz sits on a bell centre, so most of that bell's −6 dB must be there.
    EXPECT_LT (responseDb (*processor, 3200.0), -5.5);

    processor->applyEQ ({ band (1000.0f, -3.0f, 1.0f, "Bell") });
    EXPECT_NEAR (responseDb (*processor, 1000.0), -3.0, 0.1);
    // 6400 and 12800 Hz were bell centres, so any slot left active would still cut them by about 6
    // dB.
    for (const auto f : { 100.0, 6400.0, 12800.0 })
        EXPECT_NEAR (responseDb (*processor, f), 0.0, 0.1) << f;
}

struct DesignCase
{
    const char* name;
    EQSuggestion a;
    EQSuggestion b;
    bool same;
};

class FilterTypeText : public ::testing::TestWithParam<DesignCase>
{
};

TEST_P (FilterTypeText, ChoosesTheDesignByExactText)
{
    const auto& c = GetParam();
    // designBand is static, so coefficients are compared without running audio. memcmp treats them
    // as bytes, so the floating-point results must be identical.
    const auto first = TavrelProcessor::designBand (c.a, rate);
    const auto second = TavrelProcessor::designBand (c.b, rate);
    ASSERT_TRUE (first && second);
    const auto equal = std::memcmp (&*first, &*second, sizeof (BiquadCoefficients)) == 0;
    EXPECT_EQ (equal, c.same);
}

INSTANTIATE_TEST_SUITE_P (
    Texts,
    FilterTypeText,
    ::testing::Values (
        DesignCase { "HP_is_HighPass", band (200, 0, 0.7f, "HP"), band (200, 0, 0.7f, "HighPass"), true },
        DesignCase { "LP_is_LowPass", band (5000, 0, 0.7f, "LP"), band (5000, 0, 0.7f, "LowPass"), true },
        DesignCase { "high_pass_ignores_gain", band (200, -12, 0.7f, "HighPass"), band (200, 6, 0.7f, "HighPass"), true },
        DesignCase { "lower_case_lowshelf_is_a_bell", band (200, -6, 0.7f, "lowshelf"), band (200, -6, 0.7f, "Bell"), true },
        DesignCase { "spaced_Low_Shelf_is_a_bell", band (200, -6, 0.7f, "Low Shelf"), band (200, -6, 0.7f, "Bell"), true },
        DesignCase { "Peak_is_a_bell", band (200, -6, 0.7f, "Peak"), band (200, -6, 0.7f, ""), true },
        DesignCase { "LowShelf_is_a_shelf", band (200, -6, 0.7f, "LowShelf"), band (200, -6, 0.7f, "Bell"), false },
        DesignCase { "HighShelf_is_a_shelf", band (200, -6, 0.7f, "HighShelf"), band (200, -6, 0.7f, "LowShelf"), false }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (SuggestedEq, ShelvesAndPassFiltersShapeTheRightSide)
{
    auto lowShelf = processorWith ({ band (200.0f, -6.0f, 0.7f, "LowShelf") });
    // The shelf must hold about −6 dB at 40 Hz, over two octaves below its 200 Hz corner, and
    // leave 8000 Hz alone.
    EXPECT_NEAR (responseDb (*lowShelf, 40.0), -6.0, 0.3);
    EXPECT_NEAR (responseDb (*lowShelf, 8000.0), 0.0, 0.1);

    // Uses the "HP" alias at 500 Hz with Q 0.707. 50 Hz is a decade below the corner and must be
    // at least 30 dB down.
    auto highPass = processorWith ({ band (500.0f, 0.0f, 0.707f, "HP") });
    EXPECT_LT (responseDb (*highPass, 50.0), -30.0);
    EXPECT_NEAR (responseDb (*highPass, 8000.0), 0.0, 0.1);
}

TEST (SuggestedEq, MinusOneTwentyDbBellGivesTheDeepestBoundedCut)
{
    auto processor = processorWith ({ band (1000.0f, -120.0f, 1.0f, "Bell") });
    const auto cut = responseDb (*processor, 1000.0);
    EXPECT_LT (cut, -60.0) << "a -120 dB bell is a deep notch, not a pass-through";

    // Below -100 dB the gain factor is 0, which the design bounds at -300 dB.
    const auto deepest = TavrelProcessor::designBand (band (1000.0f, -300.0f, 1.0f, "Bell"), rate);
    const auto asked = TavrelProcessor::designBand (band (1000.0f, -120.0f, 1.0f, "Bell"), rate);
    const auto shallower = TavrelProcessor::designBand (band (1000.0f, -99.0f, 1.0f, "Bell"), rate);
    ASSERT_TRUE (deepest && asked && shallower);
    // The pair of memcmp checks shows that −120 dB is designed exactly like −300 dB, while −99 dB
    // is not.
    EXPECT_EQ (std::memcmp (&*deepest, &*asked, sizeof (BiquadCoefficients)), 0);
    EXPECT_NE (std::memcmp (&*shallower, &*asked, sizeof (BiquadCoefficients)), 0);
}

TEST (SuggestedEq, LeftAndRightAreFilteredIdentically)
{
    auto processor = processorWith ({ band (700.0f, 4.0f, 2.0f, "Bell"), band (3000.0f, -5.0f, 0.5f, "HighShelf") });
    juce::AudioBuffer<float> signal (2, 20000);
    juce::Random random (11);
    fill (signal, 0, [&] (int) { return random.nextFloat() - 0.5f; });
    // Channel 1 is copied from channel 0, so any difference afterwards comes from processing, not
    // from the input.
    signal.copyFrom (1, 0, signal, 0, 0, 20000);
    processInBlocks (*processor, signal, 256);
    // 20000 samples in 256-sample blocks is 78 full blocks with 32 samples left over.
    EXPECT_EQ (std::memcmp (signal.getReadPointer (0), signal.getReadPointer (1), sizeof (float) * 20000), 0);
}

TEST (SuggestedEq, BypassThenApplyAgainRepeatsTheSameOutputFromClearedHistories)
{
    const std::vector<EQSuggestion> bands { band (1000.0f, -6.0f, 1.0f, "Bell"), band (150.0f, 3.0f, 0.8f, "LowShelf") };
    auto processor = processorWith (bands);

    const auto run = [&]
    {
        juce::AudioBuffer<float> signal (2, 4096);
        fill (signal, 0, sine (1000.0, rate));
        fill (signal, 1, sine (200.0, rate));
        processInBlocks (*processor, signal, 512);
        return signal;
    };

    const auto first = run();
    processor->eqActive = false;
    // The first run left the filters with history. The second run can match it bit for bit only if
    // applying again starts every band from cleared history.
    run();
    processor->applyEQ (bands);
    const auto second = run();

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (first.getReadPointer (ch), second.getReadPointer (ch), sizeof (float) * 4096), 0);
}

TEST (SuggestedEq, TenSuggestionsUseEightSlotsAndTheRestHaveNoEffect)
{
    std::vector<EQSuggestion> ten;
    // Eight −1 dB bells at 200, 400, …, 1600 Hz fill the slots.
    for (int i = 0; i < 8; ++i)
        ten.push_back (band (200.0f * (float) (i + 1), -1.0f, 1.0f, "Bell"));
    auto eight = ten;
    // The ninth and tenth bands would be obvious if used: a −24 dB, Q 4 bell at 1000 Hz and a
    // low-pass at 5000 Hz.
    ten.push_back (band (1000.0f, -24.0f, 4.0f, "Bell"));
    ten.push_back (band (5000.0f, 0.0f, 0.7f, "LowPass"));

    auto withTen = processorWith (ten);
    auto withEight = processorWith (eight);
    for (const auto f : { 200.0, 1000.0, 1600.0, 5000.0, 10000.0 })
        EXPECT_NEAR (responseDb (*withTen, f), responseDb (*withEight, f), 1.0e-6) << f;
}

TEST (SuggestedEq, EmptyListTurnsTheStageOffAndBypassesEverySlot)
{
    auto processor = processorWith ({ band (1000.0f, -6.0f, 1.0f, "Bell") });
    processor->applyEQ ({});
    EXPECT_FALSE (processor->eqActive.load());

    juce::AudioBuffer<float> signal (2, 4800);
    fill (signal, 0, sine (1000.0, rate));
    fill (signal, 1, sine (1000.0, rate));
    const auto input = signal;
    // 4800 samples are ten 480-sample blocks.
    processInBlocks (*processor, signal, 480);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (input.getReadPointer (ch), signal.getReadPointer (ch), sizeof (float) * 4800), 0);
}

struct UnusableCase
{
    const char* name;
    EQSuggestion suggestion;
};

class UnusableNumbers : public ::testing::TestWithParam<UnusableCase>
{
};

TEST_P (UnusableNumbers, LeaveTheSlotBypassedAndTheAudioFinite)
{
    // Each case on its own yields no coefficients.
    EXPECT_FALSE (TavrelProcessor::designBand (GetParam().suggestion, rate).has_value());

    // The usable second band alone shapes the output.
    auto processor = processorWith ({ GetParam().suggestion, band (3000.0f, -3.0f, 1.0f, "Bell") });
    EXPECT_NEAR (responseDb (*processor, 3000.0), -3.0, 0.1);
    // At 1000 Hz the pair must match a processor holding only the 3000 Hz band to within 1e-6 dB,
    // so the rejected band's slot does nothing.
    EXPECT_NEAR (responseDb (*processor, 1000.0), responseDb (*processorWith ({ band (3000.0f, -3.0f, 1.0f, "Bell") }), 1000.0), 1.0e-6);

    // Twenty 480-sample blocks of sine, and every output sample must be finite.
    juce::AudioBuffer<float> signal (2, 9600);
    fill (signal, 0, sine (1000.0, rate));
    fill (signal, 1, sine (1000.0, rate));
    processInBlocks (*processor, signal, 480);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (signal.getSample (ch, i)));
}

// NaN and infinity used by the case table below.
const auto notANumber = std::numeric_limits<float>::quiet_NaN();
const auto infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Cases,
    UnusableNumbers,
    ::testing::Values (UnusableCase { "q_zero", band (1000, -3, 0, "Bell") }, UnusableCase { "q_negative", band (1000, -3, -1, "Bell") },
                       UnusableCase { "freq_zero", band (0, -3, 1, "Bell") }, UnusableCase { "freq_negative", band (-50, -3, 1, "HP") },
                       UnusableCase { "freq_at_nyquist", band (24000, -3, 1, "LowPass") }, UnusableCase { "freq_nan", band (notANumber, -3, 1, "Bell") },
                       UnusableCase { "gain_infinite", band (1000, infinity, 1, "Bell") }, UnusableCase { "q_infinite", band (1000, -3, infinity, "Bell") },
                       UnusableCase { "gain_overflows", band (1000, 1.0e6f, 1, "HighShelf") },
                       UnusableCase { "pole_on_the_circle_from_gain", band (1000, 400, 1, "Bell") },
                       UnusableCase { "pole_on_the_circle_from_q", band (1000, -3, 1.0e30f, "HighPass") }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (SuggestedEq, AHistoryPoisonedByNonFiniteInputRecovers)
{
    auto processor = processorWith ({ band (1000.0f, -6.0f, 1.0f, "Bell") });
    juce::AudioBuffer<float> poisoned (2, 480);
    // One NaN at sample 5 of channel 0; channel 1 stays at 0.1 throughout.
    fill (poisoned, 0, [] (int i) { return i == 5 ? std::numeric_limits<float>::quiet_NaN() : 0.1f; });
    fill (poisoned, 1, [] (int) { return 0.1f; });
    juce::MidiBuffer midi;
    processor->processBlock (poisoned, midi);

    juce::AudioBuffer<float> clean (2, 480);
    fill (clean, 0, sine (440.0, rate, 0.5f));
    fill (clean, 1, sine (440.0, rate, 0.5f));
    // The next block must be finite from its first sample. A recursive filter that keeps a NaN in
    // its state repeats it in every later output, so the test passes only if the NaN does not
    // carry into this block.
    processor->processBlock (clean, midi);
    for (int i = 0; i < 480; ++i)
        ASSERT_TRUE (std::isfinite (clean.getSample (0, i))) << i;
}

TEST (SuggestedEq, ABandStaysAtItsFrequencyWhenTheSampleRateChanges)
{
    auto processor = processorWith ({ band (1000.0f, -12.0f, 2.0f, "Bell") });
    // Re-preparing at 96 kHz after applying must keep the stage on and place the band for the new
    // rate.
    processor->prepareToPlay (96000.0, 256);
    EXPECT_TRUE (processor->eqActive.load());

    // The same measurement as responseDb, but at 96 kHz: one second, measured from sample 48000.
    const auto responseAt96k = [&] (double frequency)
    {
        juce::AudioBuffer<float> signal (2, 96000);
        fill (signal, 0, sine (frequency, 96000.0, 0.5f));
        fill (signal, 1, sine (frequency, 96000.0, 0.5f));
        const auto inputRms = signal.getRMSLevel (0, 48000, 48000);
        processInBlocks (*processor, signal, 480);
        return juce::Decibels::gainToDecibels ((double) signal.getRMSLevel (0, 48000, 48000) / inputRms, -300.0);
    };

    EXPECT_NEAR (responseAt96k (1000.0), -12.0, 0.2);
    // The 2000 Hz response at 96 kHz must match the 48 kHz design's within 0.2 dB, so the
    // bandwidth is kept as well as the centre.
    EXPECT_NEAR (responseAt96k (2000.0), responseDb (*processorWith ({ band (1000.0f, -12.0f, 2.0f, "Bell") }), 2000.0), 0.2);
    EXPECT_NEAR (responseAt96k (8000.0), 0.0, 0.1);
}

//==============================================================================
// Suggestions are outside input. Whatever a server sends, the stage never makes the audio
// non-finite and never raises any frequency by more than maxStageBoostDb.
namespace
{
struct StageMeasurement
{
    // Cleared by the first non-finite output sample and never set again.
    bool finite = true;
    // Starts far below any real gain, so the first measurement replaces it. It then holds the
    // largest gain seen over all signals.
    double worstGainDb = -1000.0;
};

/** Full-scale noise and full-scale sines at the bands' frequencies (and a few others) through the
    stage; the steady-state gain of each, and whether every output sample was finite. */
StageMeasurement measureStage (const std::vector<EQSuggestion>& suggestions, double sampleRate, uint32_t seed)
{
    TavrelProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    processor.applyEQ (suggestions);
    StageMeasurement result;

    // Measures only channel 0's RMS over the second half, but checks every sample of both channels
    // for finiteness.
    const auto run = [&] (juce::AudioBuffer<float>& signal)
    {
        const auto half = signal.getNumSamples() / 2;
        const auto inputRms = signal.getRMSLevel (0, half, half);
        processInBlocks (processor, signal, 512);

        for (int ch = 0; ch < signal.getNumChannels(); ++ch)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                result.finite = result.finite && std::isfinite (signal.getSample (ch, i));

        const auto outputRms = (double) signal.getRMSLevel (0, half, half);
        // A non-finite RMS is left out of the gain, since the finite flag already records the
        // failure.
        if (std::isfinite (outputRms))
            result.worstGainDb = juce::jmax (result.worstGainDb, juce::Decibels::gainToDecibels (outputRms / inputRms, -300.0));
    };

    juce::Random random ((juce::int64) seed);
    // A quarter second of full-scale noise, identical on both channels; at 48 kHz that is 12000
    // samples.
    juce::AudioBuffer<float> noise (2, (int) (sampleRate / 4));
    fill (noise, 0, [&] (int) { return random.nextFloat() * 2.0f - 1.0f; });
    noise.copyFrom (1, 0, noise, 0, 0, noise.getNumSamples());
    run (noise);

    // Fixed probes at 50 Hz, 1000 Hz and 45% of the rate (21600 Hz at 48 kHz), plus each band's
    // own frequency when it lies strictly between 1 Hz and Nyquist.
    std::vector<double> frequencies { 50.0, 1000.0, sampleRate * 0.45 };
    for (const auto& s : suggestions)
        if (std::isfinite (s.freqHz) && s.freqHz > 1.0f && s.freqHz < sampleRate * 0.5)
            frequencies.push_back (s.freqHz);

    for (const auto f : frequencies)
    {
        // Half a second per sine, for example 24000 samples at 48 kHz, measured on its last 12000.
        juce::AudioBuffer<float> signal (2, (int) (sampleRate / 2));
        fill (signal, 0, sine (f, sampleRate));
        fill (signal, 1, sine (f, sampleRate));
        run (signal);
    }

    return result;
}

struct HostileSet
{
    const char* name;
    std::vector<EQSuggestion> suggestions;
};

std::vector<HostileSet> hostileSets()
{
    const auto huge = 1.0e30f;
    // Each set stacks boosts or resonances far beyond ordinary values. "extremes" puts 1e30 and
    // 1e-30 into frequency, gain and Q, and adds a band just under Nyquist at 48 kHz.
    return {
        { "two_700_db_bells", { band (1000, 700, 1, "Bell"), band (1000, 700, 1, "Bell") } },
        { "two_700_db_low_shelves", { band (100, 700, 0.7f, "LowShelf"), band (100, 700, 0.7f, "LowShelf") } },
        { "three_400_db_bands", { band (1000, 400, 1, "Bell"), band (200, 400, 0.7f, "LowShelf"), band (8000, 400, 0.7f, "HighShelf") } },
        { "two_120_db_bells", { band (1000, 120, 1, "Bell"), band (1000, 120, 1, "Bell") } },
        { "eight_boosts_at_one_frequency", std::vector<EQSuggestion> (8, band (2000, 18, 2, "Bell")) },
        { "eight_resonant_high_passes", std::vector<EQSuggestion> (8, band (300, 0, 40, "HighPass")) },
        { "resonant_cut_shelves", std::vector<EQSuggestion> (4, band (500, -30, 20, "LowShelf")) },
        { "extremes", { band (huge, huge, huge, "Bell"), band (-huge, -huge, -huge, "LowShelf"), band (1000, huge, 1, "HighShelf"),
                        band (1000, 12, huge, "Bell"), band (1000, 12, 1.0e-30f, "Bell"), band (1.0e-30f, 24, 1, "LowShelf"),
                        band (23999.9f, 24, 8, "HighShelf"), band (2.0f, 24, 30, "Bell") } },
    };
}

std::vector<EQSuggestion> randomSuggestions (juce::Random& random, double sampleRate)
{
    static const char* const types[] = { "Bell", "LowShelf", "HighShelf", "HighPass", "HP", "LowPass", "LP", "Peak" };
    // pick keeps the ordinary value seven times in eight and swaps in the extreme one otherwise,
    // independently for frequency, gain and Q.
    const auto pick = [&] (float ordinary, float extreme) { return random.nextInt (8) == 0 ? extreme : ordinary; };
    std::vector<EQSuggestion> suggestions;

    // Each set has one to eight bands.
    for (int i = 0, n = 1 + random.nextInt (8); i < n; ++i)
    {
        // Log-uniform from about 2 Hz (10^0.3) up to about 1.1 × the rate, so some bands fall
        // above Nyquist. At 48 kHz the top is about 52.7 kHz.
        const auto frequency = (float) std::pow (10.0, 0.3 + random.nextDouble() * std::log10 (sampleRate * 0.55));
        // Gain is uniform in [−80, 120) dB.
        const auto gain = (float) (random.nextDouble() * 200.0 - 80.0);
        // Q is log-uniform from 0.01 to 100.
        const auto q = (float) std::pow (10.0, random.nextDouble() * 4.0 - 2.0);
        // The extreme values are a frequency 0.01 Hz below Nyquist, a gain of ±1e30 with even
        // odds, and a Q of 1e30.
        suggestions.push_back (band (pick (frequency, (float) sampleRate * 0.5f - 0.01f), pick (gain, random.nextBool() ? 1.0e30f : -1.0e30f),
                                     pick (q, 1.0e30f), types[random.nextInt (8)]));
    }

    return suggestions;
}
} // namespace

TEST (BoundedEq, HostileSetsStayFiniteAndWithinTheBoostBound)
{
    // Four rates times eight sets gives 32 measurements, all using noise seed 3.
    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& set : hostileSets())
        {
            const auto measured = measureStage (set.suggestions, sampleRate, 3);
            EXPECT_TRUE (measured.finite) << set.name << " at " << sampleRate;
            // The bound allows 0.05 dB of slack.
            EXPECT_LE (measured.worstGainDb, maxStageBoostDb + 0.05) << set.name << " at " << sampleRate;
        }
}

TEST (BoundedEq, RandomSetsStayFiniteAndWithinTheBoostBound)
{
    juce::Random random (20261216);

    // The 24 trials cycle through the four rates, six trials each. The fixed generator seed makes
    // every run draw the same sets.
    for (int trial = 0; trial < 24; ++trial)
    {
        const auto sampleRate = std::array<double, 4> { 44100.0, 48000.0, 96000.0, 192000.0 }[(size_t) (trial % 4)];
        const auto suggestions = randomSuggestions (random, sampleRate);
        const auto measured = measureStage (suggestions, sampleRate, (uint32_t) trial);
        EXPECT_TRUE (measured.finite) << "trial " << trial;
        EXPECT_LE (measured.worstGainDb, maxStageBoostDb + 0.05) << "trial " << trial;
    }
}

TEST (BoundedEq, BoostsWithinTheBoundAreDesignedAsAskedAndExcessIsScaledDown)
{
    // Two +9 dB bells at one frequency: +18 dB, inside the bound, so nothing changes.
    auto withinBound = processorWith ({ band (1000, 9, 1, "Bell"), band (1000, 9, 1, "Bell") });
    EXPECT_NEAR (responseDb (*withinBound, 1000.0), 18.0, 0.1);

    // Two +20 dB bells would make +40 dB: scaled to the bound, the shape kept.
    auto excess = processorWith ({ band (1000, 20, 1, "Bell"), band (1000, 20, 1, "Bell") });
    EXPECT_NEAR (responseDb (*excess, 1000.0), maxStageBoostDb, 0.1);
    // At 100 Hz, over three octaves away, the scaled pair must add less than 3 dB.
    EXPECT_LT (responseDb (*excess, 100.0), 3.0);

    // Cuts are designed as asked even beside scaled boosts.
    auto mixed = processorWith ({ band (1000, 40, 1, "Bell"), band (5000, -12, 2, "Bell") });
    // The expected 5000 Hz gain is the −12 dB cut plus what a single +24 dB bell at 1000 Hz gives
    // there, so the 40 dB request must behave like that 24 dB bell.
    EXPECT_NEAR (responseDb (*mixed, 5000.0), -12.0 + responseDb (*processorWith ({ band (1000, 24, 1, "Bell") }), 5000.0), 0.2);
}

TEST (SuggestedEq, TheStereoPathsFilterExactlyAsTheGeneralPath)
{
    // Stereo runs both channels of several sections in one vector, four lanes wide or (where the
    // processor has AVX2) eight; three channels take the general path. The first two channels must
    // come out the same to the bit, block after block.
    for (const auto width : { CpuFeatures::VectorWidth::baseline, CpuFeatures::VectorWidth::avx2 })
    {
        if (! CpuFeatures::supports (width))
            continue;

        // One pattern bypasses slots 1, 4 and 7; the other, all false, runs every slot.
        for (const auto& bypassed : { std::array<bool, 8> { false, true, false, false, true, false, false, true }, std::array<bool, 8> {} })
        {
            std::array<EqFilterSlot, 8> stereoSlots {}, generalSlots {};
            for (size_t k = 0; k < 8; ++k)
            {
                // Slot k sits at 80·(k+1) Hz (80 to 640 Hz), with +6 dB for even k and −9 dB for
                // odd k, and Q from 0.5 up to 3.3. Slot 3 is a high shelf.
                const auto designed = designEqBand (band (80.0f * (float) (k + 1), k % 2 == 0 ? 6.0f : -9.0f, 0.5f + 0.4f * (float) k, k == 3 ? "HighShelf" : "Bell"), rate);
                ASSERT_TRUE (designed.has_value());
                // Both slot sets start from the same coefficients and the same value-initialised
                // history.
                stereoSlots[k].coefficients = generalSlots[k].coefficients = *designed;
            }

            juce::Random random (99);
            // The block sizes fall below, at and just above four and eight lanes, plus two larger
            // uneven sizes. The slots carry their history from one block to the next.
            for (const auto blockSize : { 1, 3, 7, 8, 9, 64, 333 })
            {
                juce::AudioBuffer<float> stereo (2, blockSize), three (3, blockSize);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        three.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
                // The third channel is silent and only forces the general path; only the first two
                // channels are compared.
                three.clear (2, 0, blockSize);
                stereo.copyFrom (0, 0, three, 0, 0, blockSize);
                stereo.copyFrom (1, 0, three, 1, 0, blockSize);

                runEqSlots (width, stereoSlots, bypassed, stereo);
                runEqSlots (width, generalSlots, bypassed, three);

                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (std::memcmp (stereo.getReadPointer (ch), three.getReadPointer (ch), sizeof (float) * (size_t) blockSize), 0)
                        << blockSize << " " << ch << " avx2 " << (width == CpuFeatures::VectorWidth::avx2);

                // The histories must match too, so the next block starts from the same state on
                // both paths.
                for (size_t k = 0; k < 8; ++k)
                    for (size_t ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (stereoSlots[k].history[ch], generalSlots[k].history[ch]) << k;
            }
        }
    }
}
