// What a host pays: the built Tavrel.vst3 loaded through JUCE's VST3 hosting, its processBlock
// timed per block (the VST3 wrapper included), beside the in-process figures of
// tavrel_benchmarks. Stereo, 48 kHz, noise; the suggested EQ off, or on with eight bell bands
// (applied through a saved state, as a reopened project would).
#include "BenchmarkSignals.h"
#include "SessionState.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
constexpr double sampleRate = 48000.0;

std::unique_ptr<juce::AudioPluginInstance> loadBundle (int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, TAVREL_VST3_BUNDLE);

    if (found.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);

    return instance;
}

void applyEightBands (juce::AudioPluginInstance& plugin)
{
    SessionState state;
    state.eqActive = true;
    for (int i = 0; i < 8; ++i)
        state.appliedSuggestions.push_back ({ 60.0f * (float) (1 << i), (i % 2 == 0) ? -3.0f : 2.0f, 1.0f, "Bell", "Mid", {} });

    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (state.toBlock().toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    plugin.setStateInformation (block.getData(), (int) block.getSize());
}

void BM_HostedProcessBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    auto plugin = loadBundle (blockSize);

    if (plugin == nullptr)
    {
        state.SkipWithError ("the bundle could not be loaded");
        return;
    }

    if (state.range (1) != 0)
        applyEightBands (*plugin);

    BenchmarkNoise noise;
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        noise.fillNext (block);
        plugin->processBlock (block, midi);
        benchmark::ClobberMemory();
    }

    const auto samples = (double) state.iterations() * blockSize;
    state.counters["ns_per_sample"] = benchmark::Counter (samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
    plugin->releaseResources();
}
} // namespace

BENCHMARK (BM_HostedProcessBlock)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 })->ArgNames ({ "block", "eq" });
