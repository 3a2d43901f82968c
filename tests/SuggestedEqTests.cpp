#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
constexpr double rate = 48000.0;

EQSuggestion band (float freq, float gain, float q, const char* type)
{
    return EQSuggestion { freq, gain, q, type, "Mid", {} };
}

/** Gain in dB that the processor applies to a sine, measured on the settled second half. */
double responseDb (TavrelProcessor& processor, double frequency, int channel = 0)
{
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
    auto processor = processorWith ({ band (1000.0f, -3.0f, 1.0f, "Bell") });
    EXPECT_FALSE (processor->eqBandBypassed[0]);
    for (size_t slot = 1; slot < 8; ++slot)
        EXPECT_TRUE (processor->eqBandBypassed[slot]) << slot;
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
    EXPECT_NEAR (responseDb (*lowShelf, 40.0), -6.0, 0.3);
    EXPECT_NEAR (responseDb (*lowShelf, 8000.0), 0.0, 0.1);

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
    EXPECT_EQ (std::memcmp (&*deepest, &*asked, sizeof (BiquadCoefficients)), 0);
    EXPECT_NE (std::memcmp (&*shallower, &*asked, sizeof (BiquadCoefficients)), 0);
}

TEST (SuggestedEq, LeftAndRightAreFilteredIdentically)
{
    auto processor = processorWith ({ band (700.0f, 4.0f, 2.0f, "Bell"), band (3000.0f, -5.0f, 0.5f, "HighShelf") });
    juce::AudioBuffer<float> signal (2, 20000);
    juce::Random random (11);
    fill (signal, 0, [&] (int) { return random.nextFloat() - 0.5f; });
    signal.copyFrom (1, 0, signal, 0, 0, 20000);
    processInBlocks (*processor, signal, 256);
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
    run();
    processor->applyEQ (bands);
    const auto second = run();

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (first.getReadPointer (ch), second.getReadPointer (ch), sizeof (float) * 4096), 0);
}

TEST (SuggestedEq, TenSuggestionsUseEightSlotsAndTheRestHaveNoEffect)
{
    std::vector<EQSuggestion> ten;
    for (int i = 0; i < 8; ++i)
        ten.push_back (band (200.0f * (float) (i + 1), -1.0f, 1.0f, "Bell"));
    auto eight = ten;
    ten.push_back (band (1000.0f, -24.0f, 4.0f, "Bell"));
    ten.push_back (band (5000.0f, 0.0f, 0.7f, "LowPass"));

    auto withTen = processorWith (ten);
    auto withEight = processorWith (eight);
    for (size_t slot = 0; slot < 8; ++slot)
        EXPECT_FALSE (withTen->eqBandBypassed[slot]);
    EXPECT_NEAR (responseDb (*withTen, 1000.0), responseDb (*withEight, 1000.0), 1.0e-6);
}

TEST (SuggestedEq, EmptyListTurnsTheStageOffAndBypassesEverySlot)
{
    auto processor = processorWith ({ band (1000.0f, -6.0f, 1.0f, "Bell") });
    processor->applyEQ ({});
    EXPECT_FALSE (processor->eqActive.load());
    for (const auto bypassed : processor->eqBandBypassed)
        EXPECT_TRUE (bypassed);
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
    EXPECT_FALSE (TavrelProcessor::designBand (GetParam().suggestion, rate).has_value());

    auto processor = processorWith ({ GetParam().suggestion, band (1000.0f, -3.0f, 1.0f, "Bell") });
    EXPECT_TRUE (processor->eqBandBypassed[0]);
    EXPECT_FALSE (processor->eqBandBypassed[1]);

    juce::AudioBuffer<float> signal (2, 9600);
    fill (signal, 0, sine (1000.0, rate));
    fill (signal, 1, sine (1000.0, rate));
    processInBlocks (*processor, signal, 480);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (signal.getSample (ch, i)));
}

const auto notANumber = std::numeric_limits<float>::quiet_NaN();
const auto infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Cases,
    UnusableNumbers,
    ::testing::Values (UnusableCase { "q_zero", band (1000, -3, 0, "Bell") }, UnusableCase { "q_negative", band (1000, -3, -1, "Bell") },
                       UnusableCase { "freq_zero", band (0, -3, 1, "Bell") }, UnusableCase { "freq_negative", band (-50, -3, 1, "HP") },
                       UnusableCase { "freq_at_nyquist", band (24000, -3, 1, "LowPass") }, UnusableCase { "freq_nan", band (notANumber, -3, 1, "Bell") },
                       UnusableCase { "gain_infinite", band (1000, infinity, 1, "Bell") }, UnusableCase { "q_infinite", band (1000, -3, infinity, "Bell") },
                       UnusableCase { "gain_overflows", band (1000, 1.0e6f, 1, "HighShelf") }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (SuggestedEq, AHistoryPoisonedByNonFiniteInputRecovers)
{
    auto processor = processorWith ({ band (1000.0f, -6.0f, 1.0f, "Bell") });
    juce::AudioBuffer<float> poisoned (2, 480);
    fill (poisoned, 0, [] (int i) { return i == 5 ? std::numeric_limits<float>::quiet_NaN() : 0.1f; });
    fill (poisoned, 1, [] (int) { return 0.1f; });
    juce::MidiBuffer midi;
    processor->processBlock (poisoned, midi);

    juce::AudioBuffer<float> clean (2, 480);
    fill (clean, 0, sine (440.0, rate, 0.5f));
    fill (clean, 1, sine (440.0, rate, 0.5f));
    processor->processBlock (clean, midi);
    for (int i = 0; i < 480; ++i)
        ASSERT_TRUE (std::isfinite (clean.getSample (0, i))) << i;
}

TEST (SuggestedEq, PrepareKeepsCoefficientsAndTheSwitch)
{
    auto processor = processorWith ({ band (1000.0f, -3.0f, 1.0f, "Bell") });
    processor->prepareToPlay (rate, 256);
    EXPECT_TRUE (processor->eqActive.load());
    EXPECT_NEAR (responseDb (*processor, 1000.0), -3.0, 0.1);
}
