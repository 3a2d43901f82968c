// Loads the built Tavrel.vst3 with JUCE's own VST3 hosting, as a host would.
#include "SessionState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

namespace
{
// Scans the bundle at TAVREL_VST3_BUNDLE and returns a copy of its description only when exactly
// one plug-in type is found; none or several give null, which the tests treat as a load failure.
std::unique_ptr<juce::PluginDescription> describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TAVREL_VST3_BUNDLE);

    if (found.size() != 1)
        return {};

    return std::make_unique<juce::PluginDescription> (*found[0]);
}

// A non-empty error is recorded as a test failure, but the instance, possibly null, is still
// returned so the caller's ASSERT stops the test.
std::unique_ptr<juce::AudioPluginInstance> loadBundle (double sampleRate, int blockSize)
{
    const auto description = describeBundle();
    if (description == nullptr)
        return {};

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*description, sampleRate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}
} // namespace

TEST (Vst3Bundle, DescribesItselfAsTavrelByOrvane)
{
    const auto description = describeBundle();
    ASSERT_NE (description, nullptr) << "bundle not found or not loadable: " << TAVREL_VST3_BUNDLE;

    EXPECT_EQ (description->name, "Tavrel");
    EXPECT_EQ (description->manufacturerName, "Orvane");
    EXPECT_EQ (description->category, "Fx|Tools");
    EXPECT_EQ (description->version, "1.0.0");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_FALSE (description->isInstrument);
}

TEST (Vst3Bundle, HasStereoBusesNoMidiAndOnlyTheBypassParameter)
{
    auto plugin = loadBundle (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "Tavrel");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (plugin->hasEditor());

    const auto& parameters = plugin->getParameters();
    // Exactly one parameter is required, so adding any parameter fails this check.
    ASSERT_EQ (parameters.size(), 1);
    EXPECT_EQ (parameters[0]->getName (64), "Bypass");

}

TEST (Vst3Bundle, ListsItsOneProgramWithAName)
{
    // Hosts read the program list through the component's unit information, as the format's own
    // validator does; an unnamed program is a failure there.
    auto plugin = loadBundle (48000.0, 512);
    ASSERT_NE (plugin, nullptr);

    // lists and programs start at -1, so a component that offers no unit information fails the
    // checks instead of passing on defaults.
    struct Visitor final : public juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* units = nullptr;
            // A successful queryInterface hands back a reference, which the release call below
            // gives up.
            if (client.getIComponentPtr()->queryInterface (Steinberg::Vst::IUnitInfo::iid, (void**) &units) != Steinberg::kResultOk || units == nullptr)
                return;

            lists = units->getProgramListCount();
            Steinberg::Vst::ProgramListInfo info {};
            // Only the first program list and its first program are read.
            if (lists > 0 && units->getProgramListInfo (0, info) == Steinberg::kResultTrue)
            {
                programs = info.programCount;
                Steinberg::Vst::String128 name {};
                if (units->getProgramName (info.id, 0, name) == Steinberg::kResultTrue)
                    firstName = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name)));
            }
            units->release();
        }

        int lists = -1, programs = -1;
        juce::String firstName;
    } visitor;

    plugin->getExtensions (visitor);
    EXPECT_EQ (visitor.lists, 1);
    EXPECT_EQ (visitor.programs, 1);
    EXPECT_EQ (visitor.firstName, "Default");
}

//==============================================================================
namespace
{
/** A state in the host's own form for a VST3 plug-in, carrying the plug-in's block. */
juce::MemoryBlock hostStateCarrying (const juce::MemoryBlock& pluginBlock)
{
    // Wraps the plug-in's block, base64-encoded, in an IComponent element under VST3PluginState
    // and serialises the XML the way JUCE's VST3 hosting stores state, so setStateInformation on
    // the hosted instance reaches the plug-in's own reader.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (pluginBlock.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

/** The gain in dB at one frequency through the hosted bundle, on the settled second half. */
double responseDb (juce::AudioPluginInstance& plugin, double frequency, double sampleRate)
{
    // One second of sine: at 48000 Hz the RMS covers samples 24000 to 47999, after any filter
    // transient from the first half has settled.
    const auto length = (int) sampleRate;
    juce::AudioBuffer<float> signal (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            signal.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));

    // Input RMS is taken before processing, because the block views write the output back over the
    // same signal.
    const auto inputRms = signal.getRMSLevel (0, length / 2, length / 2);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += 512)
    {
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, juce::jmin (512, length - start));
        plugin.processBlock (block, midi);
    }

    // The output-to-input RMS ratio gives the gain; a ratio of about 0.251 reads as about -12 dB,
    // and the -300 floor keeps silence finite.
    return juce::Decibels::gainToDecibels ((double) signal.getRMSLevel (0, length / 2, length / 2) / inputRms, -300.0);
}

std::unique_ptr<juce::AudioPluginInstance> preparedBundle (double sampleRate)
{
    auto plugin = loadBundle (sampleRate, 512);
    if (plugin != nullptr)
        plugin->prepareToPlay (sampleRate, 512);
    return plugin;
}
} // namespace

TEST (Vst3Bundle, AnAppliedCutSurvivesSaveAndRestoreAtAnyRate)
{
    SessionState applied;
    applied.eqActive = true;
    applied.appliedSuggestions = { { 1000.0f, -12.0f, 1.0f, "Bell", "Mid", "mud" } };

    auto first = preparedBundle (48000.0);
    ASSERT_NE (first, nullptr);
    // A new instance must pass 1000 Hz unchanged; after the crafted state is applied, the same
    // tone must drop by 12 dB within 0.2.
    EXPECT_NEAR (responseDb (*first, 1000.0, 48000.0), 0.0, 1.0e-3) << "a new instance passes audio unchanged";
    const auto crafted = hostStateCarrying (applied.toBlock());
    first->setStateInformation (crafted.getData(), (int) crafted.getSize());
    ASSERT_NEAR (responseDb (*first, 1000.0, 48000.0), -12.0, 0.2);

    // What the host saves from that instance brings the cut back in fresh ones.
    juce::MemoryBlock saved;
    first->getStateInformation (saved);

    // Each fresh instance restores the saved state at another rate and must still cut 1000 Hz by
    // 12 dB. At 8000 Hz it must match the first instance within 0.15 dB, so the rest of the curve
    // survives the change of rate too.
    for (const auto rate : { 48000.0, 96000.0, 44100.0 })
    {
        auto fresh = preparedBundle (rate);
        ASSERT_NE (fresh, nullptr);
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_NEAR (responseDb (*fresh, 1000.0, rate), -12.0, 0.2) << rate;
        EXPECT_NEAR (responseDb (*fresh, 8000.0, rate), responseDb (*first, 8000.0, 48000.0), 0.15) << rate;
    }

    // A damaged state gives a plug-in that passes audio unchanged.
    auto damaged = preparedBundle (48000.0);
    ASSERT_NE (damaged, nullptr);
    auto broken = applied.toBlock();
    // Flips one bit three bytes from the end of the plug-in's block while the host wrapper stays
    // intact, so only the plug-in's own reading of its state meets the damage.
    static_cast<char*> (broken.getData())[broken.getSize() - 3] ^= 0x40;
    const auto brokenState = hostStateCarrying (broken);
    damaged->setStateInformation (brokenState.getData(), (int) brokenState.getSize());
    EXPECT_NEAR (responseDb (*damaged, 1000.0, 48000.0), 0.0, 1.0e-3);
}

class Vst3Processing : public ::testing::TestWithParam<double>
{
};

TEST_P (Vst3Processing, PassesAudioThroughBitIdenticalAtOddBlockSizes)
{
    const auto sampleRate = GetParam();
    // Loaded and prepared for 4096, the largest block below, so every block size fits.
    auto plugin = loadBundle (sampleRate, 4096);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, 4096);

    juce::Random random (42);
    juce::MidiBuffer midi;

    // Each size runs three times with fresh random samples in [-0.9, 0.9), including sizes as
    // small as 1 and sizes such as 7 and 333 that are not powers of two.
    for (const auto blockSize : { 1, 7, 64, 4096, 333 })
    {
        for (int repeat = 0; repeat < 3; ++repeat)
        {
            juce::AudioBuffer<float> input (2, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (ch, i, random.nextFloat() * 1.8f - 0.9f);

            // buffer is a copy processed in place, while input stays the reference; memcmp demands
            // identical bits, not closeness.
            auto buffer = input;
            plugin->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (input.getReadPointer (ch), buffer.getReadPointer (ch), sizeof (float) * (size_t) blockSize), 0)
                    << "block " << blockSize << " channel " << ch;
        }
    }

    plugin->releaseResources();
}

// Each rate becomes its own test case, named by its whole-number value such as 44100.
INSTANTIATE_TEST_SUITE_P (SampleRates, Vst3Processing, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });
