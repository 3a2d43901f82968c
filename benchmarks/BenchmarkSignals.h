#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Stereo noise at -12 dBFS peak, and the next block of it, looping, for the processing
    benchmarks. */
class BenchmarkNoise
{
public:
    BenchmarkNoise() : source (make (48000)) {}

    /** numSamples of the noise, the same every time. */
    static juce::AudioBuffer<float> make (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::Random random (1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);
        return buffer;
    }

    /** Copies the next block's samples into block. */
    void fillNext (juce::AudioBuffer<float>& block)
    {
        const auto blockSize = block.getNumSamples();

        if (offset + blockSize > source.getNumSamples())
            offset = 0;

        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, offset, blockSize);

        offset += blockSize;
    }

private:
    juce::AudioBuffer<float> source;
    int offset = 0;
};
