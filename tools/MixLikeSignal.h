#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** A test signal that looks like music to the analyser: a bed of pink noise with the gentle top
    roll-off of a mix, partly different on the two sides, a bass line, and a kick drum on every
    beat at 120 BPM. Deterministic. */
class MixLikeSignal
{
public:
    explicit MixLikeSignal (double sampleRateToUse) : sampleRate (sampleRateToUse) {}

    /** Fills the first two channels (or the one) of the buffer with the next samples. */
    void fill (juce::AudioBuffer<float>& buffer)
    {
        const auto twoPi = juce::MathConstants<double>::twoPi;
        const auto beat = (juce::int64) (sampleRate * 0.5);
        const auto topRollOff = 1.0 - std::exp (-twoPi * 14000.0 / sampleRate);

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const auto common = pink (shared, random.nextDouble() * 2.0 - 1.0);
            const auto left = pink (leftOnly, random.nextDouble() * 2.0 - 1.0);
            const auto right = pink (rightOnly, random.nextDouble() * 2.0 - 1.0);

            // A kick: a sine falling from 110 Hz to 48 Hz that dies away in about a quarter second.
            const auto sinceBeat = (double) (position % beat) / sampleRate;
            kickPhase += twoPi * (48.0 + 62.0 * std::exp (-sinceBeat / 0.03)) / sampleRate;
            const auto kick = 0.7 * std::exp (-sinceBeat / 0.09) * std::sin (kickPhase);

            // The bass walks between two notes, one bar each.
            const auto bassFrequency = (position / (beat * 4)) % 2 == 0 ? 55.0 : 73.4;
            bassPhase += twoPi * bassFrequency / sampleRate;
            const auto bass = 0.2 * (std::sin (bassPhase) + 0.3 * std::sin (2.0 * bassPhase));

            const auto bedLeft = 0.22 * (common + 0.45 * left);
            const auto bedRight = 0.22 * (common + 0.45 * right);
            smoothedLeft += topRollOff * (bedLeft - smoothedLeft);
            smoothedRight += topRollOff * (bedRight - smoothedRight);

            buffer.setSample (0, i, (float) (smoothedLeft + kick + bass));

            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, (float) (smoothedRight + kick + bass));
        }
    }

private:
    /** Paul Kellet's economy pink filter: white noise in, about -3 dB per octave out. */
    struct PinkState
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    };

    static double pink (PinkState& s, double white)
    {
        s.b0 = 0.99765 * s.b0 + white * 0.0990460;
        s.b1 = 0.96300 * s.b1 + white * 0.2965164;
        s.b2 = 0.57000 * s.b2 + white * 1.0526913;
        return 0.25 * (s.b0 + s.b1 + s.b2 + white * 0.1848);
    }

    double sampleRate;
    juce::Random random { 2026 };
    juce::int64 position = 0;
    double kickPhase = 0.0, bassPhase = 0.0;
    double smoothedLeft = 0.0, smoothedRight = 0.0;
    PinkState shared, leftOnly, rightOnly;
};
