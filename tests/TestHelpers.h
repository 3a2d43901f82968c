#pragma once

#include "PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <optional>

namespace testing_helpers
{
constexpr double pi = 3.14159265358979323846;

/** Fills every sample of a channel from a function of the sample index. */
inline void fill (juce::AudioBuffer<float>& buffer, int channel, const std::function<float (int)>& sampleAt, int offset = 0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (channel, i, sampleAt (offset + i));
}

inline std::function<float (int)> sine (double frequency, double sampleRate, float amplitude = 1.0f)
{
    return [=] (int i) { return amplitude * (float) std::sin (2.0 * pi * frequency * i / sampleRate); };
}

/** Reads a number from a one-line JSON document by its key, as the display code does. */
inline double readNumber (const juce::String& json, const juce::String& key)
{
    const auto needle = "\"" + key + "\":";
    const auto at = json.indexOf (needle);

    if (at < 0)
        return std::nan ("");

    return json.substring (at + needle.length()).getDoubleValue();
}

/** A play head that reports a fixed position, or none. */
struct FakePlayHead final : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;

    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

/** Runs the processor over a whole signal in blocks of the given size. */
inline void processInBlocks (TavrelProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}
} // namespace testing_helpers
