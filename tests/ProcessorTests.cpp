/*
 * Checks the processor from the host's side: its declared identity and single stereo bus pair,
 * state blocks, the server URL read from the environment at construction, the transport fields it
 * publishes in its mix-state JSON, pass-through with the EQ stage off, allocation-free
 * processBlock, and the StereoScopeBuffer ring it feeds. The helpers in the anonymous namespace
 * parse the published mix state, drive processBlock with an empty buffer so it reads the play
 * head, make seeded noise and compare buffers bit for bit. Several tests rely on processBlock
 * publishing the mix state on every call, including calls with empty buffers.
 */
#include "AllocationTrap.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace testing_helpers;

namespace
{
// Parses the mix-state text the processor publishes. nlohmann::json::parse throws on malformed
// text, and the EXPECT_NO_THROW checks below rely on that.
nlohmann::json mixState (const TavrelProcessor& processor)
{
    return nlohmann::json::parse (processor.apiClient.mixStateJson.read().toStdString());
}

// Two channels with zero samples: processBlock still runs and reads the play head, so a test can
// move the transport and republish the mix state without any audio.
void processEmptyBlock (TavrelProcessor& processor)
{
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);
}

// Each sample is nextFloat() × 1.6 − 0.8, so every value lies in [−0.8, 0.8). The same seed always
// gives the same buffer, which keeps each case reproducible.
juce::AudioBuffer<float> noise (int channels, int samples, int seed)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (seed);
    for (int ch = 0; ch < channels; ++ch)
        fill (buffer, ch, [&] (int) { return random.nextFloat() * 1.6f - 0.8f; });
    return buffer;
}

// memcmp compares raw bits, so a NaN matches the same NaN (which == never does) and −0.0 differs
// from +0.0. A different channel count or length is a mismatch.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}
} // namespace

//==============================================================================
TEST (Processor, DeclaresItsIdentityAndBuses)
{
    TavrelProcessor processor;
    EXPECT_EQ (processor.getName(), "Tavrel");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_TRUE (processor.getParameters().isEmpty());

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());
}

TEST (Processor, SavesItsStateInPlaceOfTheBlocksContentAndIgnoresGarbage)
{
    TavrelProcessor processor;
    // The block starts with three bytes of content. Afterwards its size equals that of a default
    // SessionState block, which shows getStateInformation replaces the content rather than
    // appending to it.
    juce::MemoryBlock state ("abc", 3);
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), SessionState {}.toBlock().getSize());
    EXPECT_EQ (std::memcmp (state.getData(), "TVRS", 4), 0);

    // Five bytes that cannot form a state block, then a null pointer with size 0. Neither call may
    // crash, and the fresh defaults (EQ stage off, 120 BPM) must survive both.
    const char garbage[] = { 1, 2, 3, 4, 5 };
    processor.setStateInformation (garbage, sizeof (garbage));
    processor.setStateInformation (nullptr, 0);
    EXPECT_FALSE (processor.eqActive.load());
    EXPECT_EQ (processor.currentBpm, 120.0);
}

TEST (Processor, ServerUrlComesFromTheEnvironmentVerbatimUnlessEmpty)
{
    // Sets or clears the variable only around construction and removes it before returning. The
    // URL is therefore taken when the processor is built, and no later test sees the variable.
    const auto withEnvironment = [] (const char* value)
    {
        if (value == nullptr)
            unsetenv ("TAVREL_SERVER_URL");
        else
            setenv ("TAVREL_SERVER_URL", value, 1);

        TavrelProcessor processor;
        unsetenv ("TAVREL_SERVER_URL");
        return processor.apiClient.serverUrl;
    };

    EXPECT_EQ (withEnvironment (nullptr), TAVREL_DEFAULT_SERVER_URL);
    EXPECT_EQ (withEnvironment (""), TAVREL_DEFAULT_SERVER_URL);
    // Leading and trailing spaces come back unchanged, so the value is used verbatim with no
    // trimming. Only a missing or empty variable falls back to the default.
    EXPECT_EQ (withEnvironment (" http://example.invalid:1/ "), " http://example.invalid:1/ ");
}

//==============================================================================
struct TransportCase
{
    const char* name;
    std::optional<double> bpm;
    std::optional<juce::AudioPlayHead::TimeSignature> signature;
    bool playing;
    // When false, the case gives the fake play head an empty position, and bpm, signature and
    // playing are not used.
    bool hasPosition;
    // The expected fields are what the published mix state must show after the second block.
    double expectedBpm;
    const char* expectedSignature;
    bool expectedPlaying;
};

class Transport : public ::testing::TestWithParam<TransportCase>
{
};

TEST_P (Transport, KeepsWhatTheHostDoesNotReport)
{
    const auto& c = GetParam();
    TavrelProcessor processor;
    FakePlayHead playHead;
    processor.setPlayHead (&playHead);

    // A first position sets known values: 100 BPM, 3/4, stopped.
    juce::AudioPlayHead::PositionInfo first;
    first.setBpm (100.0);
    first.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    first.setIsPlaying (false);
    playHead.position = first;
    processEmptyBlock (processor);

    // The second position carries only the case's optional values. Unset ones stay absent, so the
    // processor must keep what it learned from the first block.
    if (c.hasPosition)
    {
        juce::AudioPlayHead::PositionInfo next;
        next.setBpm (c.bpm);
        next.setTimeSignature (c.signature);
        next.setIsPlaying (c.playing);
        playHead.position = next;
    }
    else
    {
        // Resets the fake's position to its default. The no_position case expects tempo and
        // signature from the first block and is_playing false, even though its playing field is
        // true.
        playHead.position = {};
    }

    processEmptyBlock (processor);
    const auto document = mixState (processor);
    // In the tempo_rounded case, 128.456 BPM must be published as 128.5, rounded to one decimal.
    EXPECT_DOUBLE_EQ (document["bpm"].get<double>(), c.expectedBpm);
    EXPECT_EQ (document["time_sig"], c.expectedSignature);
    EXPECT_EQ (document["is_playing"], c.expectedPlaying);
    // Detaches the play head before the local fake goes out of scope.
    processor.setPlayHead (nullptr);
}

// The last lambda turns each case's name field into the test-name suffix.
INSTANTIATE_TEST_SUITE_P (
    Positions,
    Transport,
    ::testing::Values (
        TransportCase { "tempo_only", 140.0, std::nullopt, false, true, 140.0, "3/4", false },
        TransportCase { "signature_only_playing", std::nullopt, juce::AudioPlayHead::TimeSignature { 6, 8 }, true, true, 100.0, "6/8", true },
        TransportCase { "no_signature_but_running", 100.0, std::nullopt, true, true, 100.0, "3/4", true },
        TransportCase { "seven_eight", 90.0, juce::AudioPlayHead::TimeSignature { 7, 8 }, true, true, 90.0, "7/8", true },
        TransportCase { "tempo_rounded_to_one_decimal", 128.456, std::nullopt, false, true, 128.5, "3/4", false },
        TransportCase { "no_position", std::nullopt, std::nullopt, true, false, 100.0, "3/4", false }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (Processor, WithoutAPlayHeadReportsTheDefaultTransport)
{
    TavrelProcessor processor;
    // 4096 samples in 256-sample blocks is 16 calls, all without a play head, so the transport
    // part of the document stays at its defaults.
    auto signal = noise (2, 4096, 1);
    processInBlocks (processor, signal, 256);

    const auto document = processor.apiClient.mixStateJson.read();
    // Checked as raw text, so the exact formatting of the last three members is part of what is
    // tested: their order, the spacing and the one decimal in 120.0.
    EXPECT_TRUE (document.endsWith (",\"bpm\": 120.0,\"time_sig\": \"4/4\",\"is_playing\": false}")) << document;
}

//==============================================================================
TEST (Processor, EmptyBuffersChangeNoMeasurementButStillPublish)
{
    TavrelProcessor processor;
    auto signal = noise (2, 3000, 2);
    // One 3000-sample block gives the analyzer something to measure before the empty buffers
    // arrive.
    processInBlocks (processor, signal, 3000);
    const auto before = processor.analyzer.getAnalysisAsJson();

    juce::MidiBuffer midi;
    // The three shapes are zero channels with zero samples, zero channels with 64 samples, and two
    // channels with zero samples.
    for (const auto& [channels, samples] : { std::pair { 0, 0 }, std::pair { 0, 64 }, std::pair { 2, 0 } })
    {
        juce::AudioBuffer<float> empty (channels, samples);
        processor.processBlock (empty, midi);
        EXPECT_EQ (processor.analyzer.getAnalysisAsJson(), before);
        // The published mix state still begins with the unchanged analysis JSON under "audio", so
        // each empty call republishes even though nothing was measured.
        EXPECT_TRUE (processor.apiClient.mixStateJson.read().startsWith ("{\"audio\": " + before));
    }
}

struct PassThroughCase
{
    int channels;
    int blockSize;
};

class PassThrough : public ::testing::TestWithParam<PassThroughCase>
{
};

TEST_P (PassThrough, OutputIsBitIdenticalWithTheEqStageOff)
{
    const auto [channels, blockSize] = GetParam();
    TavrelProcessor processor;
    processor.prepareToPlay (48000.0, 512); // blocks larger than announced must work too

    // The seed differs per case. For example, 2 channels at 64 samples uses 264.
    const auto input = noise (channels, 10000, channels * 100 + blockSize);
    auto output = input;
    // 10000 is not a multiple of 7, 64, 333, 512, 1024 or 4096, so the run cannot be split into
    // equal blocks of those sizes.
    processInBlocks (processor, output, blockSize);

    // With the EQ stage off, the output must equal the input to the bit, including the 1, 3, 4 and
    // 8 channel layouts beyond the stereo default.
    EXPECT_TRUE (bitIdentical (input, output));
    EXPECT_NO_THROW ((void) mixState (processor));
}

INSTANTIATE_TEST_SUITE_P (
    Layouts,
    PassThrough,
    ::testing::Values (PassThroughCase { 1, 1 }, PassThroughCase { 1, 7 }, PassThroughCase { 2, 64 }, PassThroughCase { 2, 4096 },
                       PassThroughCase { 2, 333 }, PassThroughCase { 3, 100 }, PassThroughCase { 4, 512 }, PassThroughCase { 8, 1024 }),
    [] (const auto& testCase) { return std::to_string (testCase.param.channels) + "ch_" + std::to_string (testCase.param.blockSize); });

TEST (Processor, NonFiniteInputPassesThroughUntouchedAndDocumentsStayValid)
{
    TavrelProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    auto input = noise (2, 5000, 3);
    // Puts a NaN at channel 0 sample 10 and an infinity at channel 1 sample 4000. With 512-sample
    // blocks, one falls in the first block and the other in the eighth.
    input.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    input.setSample (1, 4000, std::numeric_limits<float>::infinity());
    auto output = input;
    processInBlocks (processor, output, 512);

    EXPECT_TRUE (bitIdentical (input, output));
    // JSON has no literal for NaN or infinity, so these parses throw if a non-finite measurement
    // leaks into either document.
    EXPECT_NO_THROW ((void) mixState (processor));
    EXPECT_NO_THROW ((void) nlohmann::json::parse (processor.analyzer.getAnalysisAsJson().toStdString()));
}

TEST (Processor, PrepareWithANewRateKeepsMeasurementsAndTransport)
{
    TavrelProcessor processor;
    processor.prepareToPlay (44100.0, 512);
    auto signal = noise (2, 5000, 4);
    processInBlocks (processor, signal, 512);
    const auto document = processor.analyzer.getAnalysisAsJson();

    // Re-preparing at a new rate and block size must not reset measurements: the analysis text
    // must stay byte for byte the same.
    processor.prepareToPlay (96000.0, 128);
    EXPECT_EQ (processor.currentSampleRate, 96000.0);
    EXPECT_EQ (processor.analyzer.getAnalysisAsJson(), document);
}

//==============================================================================
TEST (Processor, ProcessBlockNeverAllocates)
{
    if (! AllocationTrap::isAvailable())
        GTEST_SKIP() << "allocation trap unavailable in sanitizer builds";

    TavrelProcessor processor;
    FakePlayHead playHead;
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (123.0);
    position.setIsPlaying (true);
    playHead.position = position;
    processor.setPlayHead (&playHead);
    juce::MidiBuffer midi;

    // Each of the 24 channel and block-size combinations is re-prepared at 48 kHz with 512
    // announced, so blocks of 1 to 4096 samples include ones larger than announced.
    for (const auto channels : { 1, 2, 3, 8 })
    {
        for (const auto blockSize : { 1, 7, 64, 333, 512, 4096 })
        {
            processor.prepareToPlay (48000.0, 512);
            // The buffer is allocated here, outside the counted region.
            auto buffer = noise (channels, blockSize, blockSize);

            for (const auto eqOn : { false, true })
            {
                // applyEQ runs outside the count, so only the audio-side work on the loaded bands
                // is measured. The second band is a zero-gain high-pass.
                if (eqOn)
                    processor.applyEQ ({ EQSuggestion { 1000.0f, -3.0f, 1.0f, "Bell", "Mid", {} },
                                         EQSuggestion { 80.0f, 0.0f, 0.7f, "HighPass", "Mid", {} } });
                else
                    processor.eqActive = false;

                const auto allocations = AllocationTrap::count ([&]
                {
                    // Forty blocks over the same buffer let an allocation on a later call show up,
                    // not only one on the first call.
                    for (int block = 0; block < 40; ++block)
                        processor.processBlock (buffer, midi);
                });

                EXPECT_EQ (allocations, 0u) << channels << " channels, " << blockSize << " samples, eq " << eqOn;
            }
        }
    }

    processor.setPlayHead (nullptr);
}

//==============================================================================
TEST (StereoScopeBuffer, HandsTheNewestPairsOverInOrderAcrossTheWrap)
{
    StereoScopeBuffer scope;
    std::array<float, 16> left {}, right {};
    EXPECT_EQ (scope.copyNewest (left.data(), right.data(), 16), 0);

    // Left holds 0, 1, 2, … and right the negatives. Each copied value therefore tells which
    // pushed index it came from, and whether left and right stayed paired.
    std::vector<float> l (StereoScopeBuffer::capacity + 100), r (l.size());
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = (float) i;
        r[i] = -(float) i;
    }

    // Runs whose lengths are not multiples of four, the second across the end of the ring.
    scope.push (l.data(), r.data(), 3001);
    scope.push (l.data() + 3001, r.data() + 3001, (int) l.size() - 3001);
    EXPECT_EQ (scope.totalPushed(), (uint64_t) l.size());

    ASSERT_EQ (scope.copyNewest (left.data(), right.data(), 16), 16);
    for (size_t k = 0; k < 16; ++k)
    {
        // The newest 16 pairs are the last 16 pushed indices, oldest first.
        EXPECT_EQ (left[k], (float) (l.size() - 16 + k));
        EXPECT_EQ (right[k], -(float) (l.size() - 16 + k));
    }

    // The whole ring holds the newest pairs, each whole and in order.
    std::vector<float> allLeft (StereoScopeBuffer::capacity), allRight (allLeft.size());
    // Asking for 10 more than the capacity returns only capacity pairs.
    ASSERT_EQ (scope.copyNewest (allLeft.data(), allRight.data(), StereoScopeBuffer::capacity + 10), StereoScopeBuffer::capacity);
    for (size_t k = 0; k < allLeft.size(); ++k)
    {
        const auto expected = (float) (l.size() - allLeft.size() + k);
        ASSERT_EQ (allLeft[k], expected) << k;
        ASSERT_EQ (allRight[k], -expected) << k;
    }
}

TEST (StereoScopeBuffer, ProcessBlockFeedsTheInputBeforeTheEq)
{
    TavrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // A −24 dB bell at 1000 Hz makes the EQ output differ from the input. Exact equality in the
    // scope therefore shows it took the samples before the EQ ran.
    processor.applyEQ ({ { 1000.0f, -24.0f, 1.0f, "Bell", "Mid", "" } });
    juce::AudioBuffer<float> block (2, 64);
    // Ramps of opposite sign on the two channels, so any swap or offset would be visible.
    fill (block, 0, [] (int i) { return 0.01f * (float) i; });
    fill (block, 1, [] (int i) { return -0.01f * (float) i; });
    const auto input = block;
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    std::array<float, 64> left {}, right {};
    ASSERT_EQ (processor.scope.copyNewest (left.data(), right.data(), 64), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ (left[(size_t) i], input.getSample (0, i));
        EXPECT_EQ (right[(size_t) i], input.getSample (1, i));
    }
}
