// Loads the built Tavrel.vst3 with JUCE's own VST3 hosting, as a host would.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<juce::PluginDescription> describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TAVREL_VST3_BUNDLE);

    if (found.size() != 1)
        return {};

    return std::make_unique<juce::PluginDescription> (*found[0]);
}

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
    ASSERT_EQ (parameters.size(), 1);
    EXPECT_EQ (parameters[0]->getName (64), "Bypass");

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
}

class Vst3Processing : public ::testing::TestWithParam<double>
{
};

TEST_P (Vst3Processing, PassesAudioThroughBitIdenticalAtOddBlockSizes)
{
    const auto sampleRate = GetParam();
    auto plugin = loadBundle (sampleRate, 4096);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, 4096);

    juce::Random random (42);
    juce::MidiBuffer midi;

    for (const auto blockSize : { 1, 7, 64, 4096, 333 })
    {
        for (int repeat = 0; repeat < 3; ++repeat)
        {
            juce::AudioBuffer<float> input (2, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (ch, i, random.nextFloat() * 1.8f - 0.9f);

            auto buffer = input;
            plugin->processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (input.getReadPointer (ch), buffer.getReadPointer (ch), sizeof (float) * (size_t) blockSize), 0)
                    << "block " << blockSize << " channel " << ch;
        }
    }

    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (SampleRates, Vst3Processing, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param); });
