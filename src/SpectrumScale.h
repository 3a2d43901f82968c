#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

/** The analyser's display scale, shared by the analysis engine (which reduces each frame to display
    bins), the canvas and the meters: levels in dBFS, where 0 dB is a full-scale sine, over 256
    logarithmically spaced bins from 20 Hz to 20 kHz. */
namespace SpectrumScale
{
constexpr int numDisplayBins = 256;

/** The levels of one display spectrum, in dBFS. */
using DisplayLevels = std::array<float, numDisplayBins>;

/** The canvas spans this range: 0 dB at the top, -60 dB at the bottom. */
constexpr float topDb = 0.0f;
constexpr float bottomDb = -60.0f;

/** Where silence sits: well below the bottom of the canvas. */
constexpr float floorDb = -120.0f;

/** The magnitude of a full-scale sine in one bin of the 2048-point transform with the normalised
    Hann window (whose values sum to 2048): amplitude times 2048 / 2. */
constexpr float fullScaleSineMagnitude = 1024.0f;

/** The frequency display bin i stands for: 20 Hz times 1000^(i / 255). */
float displayFrequency (int bin) noexcept;

/** A transform bin magnitude in dBFS, never below floorDb (also for 0 and NaN). */
float magnitudeToDb (float magnitude) noexcept;

/** As magnitudeToDb, within 0.001 dB, at a fraction of the cost: the analyser converts every
    display bin of every frame on the audio thread. */
inline float fastMagnitudeToDb (float magnitude) noexcept
{
    // log2 from the float's exponent and a least-squares polynomial for log2 (1 + t) on its
    // mantissa (largest error 3e-5, that is 0.0002 dB). Zero, NaN, infinity and subnormals take
    // the exact path.
    std::uint32_t bits;
    std::memcpy (&bits, &magnitude, sizeof (bits));
    const auto biasedExponent = (int) ((bits >> 23) & 0xFF);

    if (! (magnitude > 0.0f) || biasedExponent == 0 || biasedExponent == 0xFF)
        return magnitudeToDb (magnitude);

    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float mantissa;
    std::memcpy (&mantissa, &bits, sizeof (mantissa));

    const auto t = mantissa - 1.0f;
    const auto log2OfMantissa = t * (1.44182662f + t * (-0.70869091f + t * (0.41545167f + t * (-0.19446231f + t * 0.04590370f))));
    constexpr auto decibelsPerOctave = 6.0205999f; // 20 log10 (2)
    constexpr auto fullScaleDb = 60.205999f;       // 20 log10 (1024)
    const auto level = decibelsPerOctave * ((float) (biasedExponent - 127) + log2OfMantissa) - fullScaleDb;
    return std::clamp (level, floorDb, 800.0f);
}

/** fastMagnitudeToDb over count values, four at a time where the processor has vectors; each
    result is exactly what fastMagnitudeToDb gives for its value. */
void fastMagnitudesToDb (const float* magnitudes, float* levels, int count) noexcept;

/** Height on the canvas, 0 (bottom, -60 dB) to 1 (top, 0 dB). */
float levelToHeight (float levelDb) noexcept;

/** The four bands of the analysis document. */
enum class Band
{
    subBass,
    bass,
    mid,
    high
};

/** A band energy of the analysis document (a smoothed sum of the band's bin magnitudes) as the
    average magnitude per bin in dBFS. The document carries no sample rate; the bin counts are
    those of 48 kHz (3, 8, 75 and 938 bins), within about 0.4 dB of those at 44.1 kHz. */
float bandLevelDb (float energy, Band band) noexcept;
} // namespace SpectrumScale
