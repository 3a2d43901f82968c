/*
 * Converts between transform magnitudes, dBFS levels, display frequencies and canvas heights on
 * the analyser's shared scale. magnitudeToDb is the exact conversion, and every special case falls
 * back to it. fastMagnitudesToDb runs four lanes at a time with SSE2, repeating
 * fastMagnitudeToDb's operations in the same order, and finishes any remaining values with the
 * scalar function, so batch and scalar results agree value for value.
 */
#include "SpectrumScale.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace SpectrumScale
{
float displayFrequency (int bin) noexcept
{
    // The bins are spaced evenly in log frequency: bin 0 is 20 Hz, bin 255 is 20 × 1000 = 20000
    // Hz, and bin 128 is 20 × 1000^(128/255), about 641 Hz.
    return 20.0f * std::pow (1000.0f, (float) bin / (float) (numDisplayBins - 1));
}

float magnitudeToDb (float magnitude) noexcept
{
    // This negated comparison is also true for NaN, so zero, negatives and NaN all land on
    // floorDb.
    if (! (magnitude > 0.0f))
        return floorDb;

    // Full scale maps to 0 dB: a magnitude of 1024 gives 0 dB and 1.024 gives -60 dB. A magnitude
    // of 1e-5 is below floorDb and is clamped up to it; infinity clamps to the upper bound.
    return std::clamp (20.0f * std::log10 (magnitude / fullScaleSineMagnitude), floorDb, 800.0f);
}

void fastMagnitudesToDb (const float* magnitudes, float* levels, int count) noexcept
{
    // The scalar tail resumes from this shared index; without SSE2 the tail converts the whole
    // array.
    int i = 0;

   #if defined(__SSE2__)
    // The same operations in the same order as fastMagnitudeToDb, lane by lane; a lane that needs
    // the exact path (zero, negative, NaN, infinity, subnormal) is redone one value at a time.
    const auto exponentMask = _mm_set1_epi32 (0xFF), mantissaMask = _mm_set1_epi32 (0x007FFFFF), one = _mm_set1_epi32 (0x3F800000);
    const auto bias = _mm_set1_epi32 (127);

    for (; i + 4 <= count; i += 4)
    {
        const auto magnitude = _mm_loadu_ps (magnitudes + i);
        const auto bits = _mm_castps_si128 (magnitude);
        // Shifting by the 23 mantissa bits and masking 8 bits leaves the biased exponent, with the
        // sign bit dropped.
        const auto biasedExponent = _mm_and_si128 (_mm_srli_epi32 (bits, 23), exponentMask);
        // Replacing the exponent with that of 1.0 puts the mantissa in [1, 2).
        const auto mantissa = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, mantissaMask), one));

        const auto t = _mm_sub_ps (mantissa, _mm_set1_ps (1.0f));
        auto polynomial = _mm_add_ps (_mm_set1_ps (-0.19446231f), _mm_mul_ps (t, _mm_set1_ps (0.04590370f)));
        polynomial = _mm_add_ps (_mm_set1_ps (0.41545167f), _mm_mul_ps (t, polynomial));
        polynomial = _mm_add_ps (_mm_set1_ps (-0.70869091f), _mm_mul_ps (t, polynomial));
        polynomial = _mm_add_ps (_mm_set1_ps (1.44182662f), _mm_mul_ps (t, polynomial));
        const auto log2OfMantissa = _mm_mul_ps (t, polynomial);

        // Magnitude 1024 has exponent 137 and mantissa 1.0, so octaves is 10 and the level is
        // 60.206 - 60.206 = 0 dB.
        const auto octaves = _mm_add_ps (_mm_cvtepi32_ps (_mm_sub_epi32 (biasedExponent, bias)), log2OfMantissa);
        const auto level = _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (6.0205999f), octaves), _mm_set1_ps (60.205999f));
        _mm_storeu_ps (levels + i, _mm_min_ps (_mm_max_ps (level, _mm_set1_ps (floorDb)), _mm_set1_ps (800.0f)));

        // The comparison is false for zero, negatives and NaN; the XOR with 0xF turns those lanes
        // into set bits.
        const auto notPositive = _mm_movemask_ps (_mm_cmpgt_ps (magnitude, _mm_setzero_ps())) ^ 0xF;
        // Exponent 0 marks zero or a subnormal, and 0xFF marks infinity or NaN.
        const auto extremeExponent = _mm_or_si128 (_mm_cmpeq_epi32 (biasedExponent, _mm_setzero_si128()), _mm_cmpeq_epi32 (biasedExponent, exponentMask));

        if (const auto exact = notPositive | _mm_movemask_ps (_mm_castsi128_ps (extremeExponent)); exact != 0)
            for (int lane = 0; lane < 4; ++lane)
                if ((exact & (1 << lane)) != 0)
                    levels[i + lane] = magnitudeToDb (magnitudes[i + lane]);
    }
   #endif

    for (; i < count; ++i)
        levels[i] = fastMagnitudeToDb (magnitudes[i]);
}

float levelToHeight (float levelDb) noexcept
{
    const auto height = (levelDb - bottomDb) / (topDb - bottomDb);
    // The explicit NaN test is needed because std::clamp returns NaN unchanged. For example, -30
    // dB gives 0.5 and -90 dB gives -0.5, which is clamped to 0.
    return std::isnan (height) ? 0.0f : std::clamp (height, 0.0f, 1.0f);
}

float bandLevelDb (float energy, Band band) noexcept
{
    static constexpr float binsAt48k[] = { 3.0f, 8.0f, 75.0f, 938.0f };
    // Averaging over the band's bins gives a per-bin level: a bass energy of 8192 over 8 bins is
    // 1024 per bin, or 0 dB.
    return magnitudeToDb (energy / binsAt48k[(int) band]);
}
} // namespace SpectrumScale
