/*
 * Sums one stereo block for the analyser's level, peak, correlation and width figures: the left
 * channel's squares and peak, the left-right, left-left and right-right products in double
 * precision, and the mid and side energies in single precision. sumBlock picks an eight-wide AVX2
 * routine when that width is asked for and built in, otherwise a four-wide SSE2 baseline,
 * otherwise a plain loop. Each vector routine hands the samples after its last full vector to the
 * plain loop, so any length works. Every path treats non-finite samples as zero; the paths differ
 * only in the order of their additions, and so in rounding.
 */
#include "BlockSums.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if TAVREL_HAS_AVX2_PATHS
 #include <immintrin.h>
#endif

namespace
{
// An upstream plug-in can emit NaN or infinity; such samples count as silence.
inline float finiteSample (float sample) noexcept
{
    // NaN fails the comparison and infinity exceeds the largest float, so both become 0.0f; for
    // example -inf has an absolute value above the maximum and reads as 0.0f.
    return std::abs (sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
}

void addInOrder (BlockSums& sums, const float* left, const float* right, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
    {
        const auto l = finiteSample (left[i]);
        const auto r = finiteSample (right[i]);
        const auto dl = (double) l;
        const auto dr = (double) r;

        // The square is formed in float and only then widened, as the vector paths do, so a finite
        // sample of 1e20 overflows to infinity alike in every path rather than only in some.
        sums.squares += (double) (l * l);
        sums.peak = std::max (sums.peak, std::abs (l));
        sums.leftRight += dl * dr;
        sums.leftLeft += dl * dl;
        sums.rightRight += dr * dr;

        // Mid and side stay in float, matching the float lanes the vector paths accumulate them
        // in.
        const auto mid = (l + r) * 0.5f;
        const auto side = (l - r) * 0.5f;
        sums.mid += mid * mid;
        sums.side += side * side;
    }
}
} // namespace

// The reference order: one sample after another with no vectors, which the vector paths also use
// for their tails.
BlockSums sumBlockInOrder (const float* left, const float* right, int numSamples) noexcept
{
    BlockSums sums;
    addInOrder (sums, left, right, 0, numSamples);
    return sums;
}

namespace
{
BlockSums sumBlockBaseline (const float* left, const float* right, int numSamples) noexcept
{
#if defined(__SSE2__)
    const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
    // Clearing the sign bit gives each lane's absolute value, both for the finite test and for the
    // peak.
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
    const auto half = _mm_set1_ps (0.5f);

    auto squares = _mm_setzero_pd(), leftRight = _mm_setzero_pd(), leftLeft = _mm_setzero_pd(), rightRight = _mm_setzero_pd();
    auto peak = _mm_setzero_ps(), mid = _mm_setzero_ps(), side = _mm_setzero_ps();

    const auto finite = [&] (__m128 x)
    {
        const auto magnitude = _mm_and_ps (x, absMask);
        // The comparison mask is all ones where the magnitude is at most the largest float, so the
        // AND keeps those lanes and zeroes NaN and infinite ones, like finiteSample.
        return _mm_and_ps (x, _mm_cmple_ps (magnitude, largest)); // NaN compares false
    };

    int i = 0;

    // Four samples per pass; with 10 samples the loop stops at i = 8 and the in-order loop below
    // adds samples 8 and 9.
    for (; i + 4 <= numSamples; i += 4)
    {
        const auto l = finite (_mm_loadu_ps (left + i));
        const auto r = finite (_mm_loadu_ps (right + i));

        const auto square = _mm_mul_ps (l, l);
        // The four float squares are split into lanes 0-1 and 2-3, widened to double, and added
        // into two double lanes.
        squares = _mm_add_pd (squares, _mm_add_pd (_mm_cvtps_pd (square), _mm_cvtps_pd (_mm_movehl_ps (square, square))));
        // The peak starts at zero and takes absolute values, so a silent block yields 0.
        peak = _mm_max_ps (peak, _mm_and_ps (l, absMask));

        const auto lLow = _mm_cvtps_pd (l), lHigh = _mm_cvtps_pd (_mm_movehl_ps (l, l));
        const auto rLow = _mm_cvtps_pd (r), rHigh = _mm_cvtps_pd (_mm_movehl_ps (r, r));
        leftRight = _mm_add_pd (leftRight, _mm_add_pd (_mm_mul_pd (lLow, rLow), _mm_mul_pd (lHigh, rHigh)));
        leftLeft = _mm_add_pd (leftLeft, _mm_add_pd (_mm_mul_pd (lLow, lLow), _mm_mul_pd (lHigh, lHigh)));
        rightRight = _mm_add_pd (rightRight, _mm_add_pd (_mm_mul_pd (rLow, rLow), _mm_mul_pd (rHigh, rHigh)));

        const auto m = _mm_mul_ps (_mm_add_ps (l, r), half);
        const auto s = _mm_mul_ps (_mm_sub_ps (l, r), half);
        mid = _mm_add_ps (mid, _mm_mul_ps (m, m));
        side = _mm_add_ps (side, _mm_mul_ps (s, s));
    }

    const auto sumDoubles = [] (__m128d v)
    {
        double lanes[2];
        _mm_storeu_pd (lanes, v);
        return lanes[0] + lanes[1];
    };

    const auto sumFloats = [] (__m128 v)
    {
        float lanes[4];
        _mm_storeu_ps (lanes, v);
        // Lanes are added in pairs, the same order sumLanes uses in the AVX2 path.
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    };

    float peaks[4];
    _mm_storeu_ps (peaks, peak);

    BlockSums sums;
    sums.squares = sumDoubles (squares);
    sums.peak = std::max ({ peaks[0], peaks[1], peaks[2], peaks[3] });
    sums.leftRight = sumDoubles (leftRight);
    sums.leftLeft = sumDoubles (leftLeft);
    sums.rightRight = sumDoubles (rightRight);
    sums.mid = sumFloats (mid);
    sums.side = sumFloats (side);

    // The tail continues from the vector totals rather than starting over, so every sample is
    // counted exactly once.
    addInOrder (sums, left, right, i, numSamples);
    return sums;
#else
    // Without SSE2 the whole block takes the in-order path.
    return sumBlockInOrder (left, right, numSamples);
#endif
}

#if TAVREL_HAS_AVX2_PATHS
// Helpers of the AVX2 version carry its target themselves: a lambda would not.
TAVREL_TARGET_AVX2 inline __m256 finiteSamples (__m256 x) noexcept
{
    const auto magnitude = _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7FFFFFFF)));
    return _mm256_and_ps (x, _mm256_cmp_ps (magnitude, _mm256_set1_ps (std::numeric_limits<float>::max()), _CMP_LE_OQ)); // NaN compares false
}

TAVREL_TARGET_AVX2 inline __m256d lowHalf (__m256 x) noexcept { return _mm256_cvtps_pd (_mm256_castps256_ps128 (x)); }
TAVREL_TARGET_AVX2 inline __m256d highHalf (__m256 x) noexcept { return _mm256_cvtps_pd (_mm256_extractf128_ps (x, 1)); }

TAVREL_TARGET_AVX2 inline double sumLanes (__m256d v) noexcept
{
    // _mm256_store_pd needs a 32-byte aligned address, hence the alignas here and for the float
    // lanes.
    alignas (32) double lanes[4];
    _mm256_store_pd (lanes, v);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

TAVREL_TARGET_AVX2 inline float sumLanes (__m256 v) noexcept
{
    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, v);
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

/** The baseline's sums eight samples at a time: each square, product and mid/side term is the
    same; only the order of the additions differs. */
TAVREL_TARGET_AVX2 BlockSums sumBlockAvx2 (const float* left, const float* right, int numSamples) noexcept
{
    const auto absMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7FFFFFFF));
    const auto half = _mm256_set1_ps (0.5f);

    auto squares = _mm256_setzero_pd(), leftRight = _mm256_setzero_pd(), leftLeft = _mm256_setzero_pd(), rightRight = _mm256_setzero_pd();
    auto peak = _mm256_setzero_ps(), mid = _mm256_setzero_ps(), side = _mm256_setzero_ps();
    int i = 0;

    // Eight samples per pass; with 13 samples the vectors cover 0 to 7 and the in-order loop adds
    // 8 to 12.
    for (; i + 8 <= numSamples; i += 8)
    {
        const auto l = finiteSamples (_mm256_loadu_ps (left + i));
        const auto r = finiteSamples (_mm256_loadu_ps (right + i));

        const auto square = _mm256_mul_ps (l, l);
        // lowHalf and highHalf widen lanes 0-3 and 4-7 to double, so each product is taken in
        // double as in the baseline.
        squares = _mm256_add_pd (squares, _mm256_add_pd (lowHalf (square), highHalf (square)));
        peak = _mm256_max_ps (peak, _mm256_and_ps (l, absMask));

        const auto lLow = lowHalf (l), lHigh = highHalf (l), rLow = lowHalf (r), rHigh = highHalf (r);
        leftRight = _mm256_add_pd (leftRight, _mm256_add_pd (_mm256_mul_pd (lLow, rLow), _mm256_mul_pd (lHigh, rHigh)));
        leftLeft = _mm256_add_pd (leftLeft, _mm256_add_pd (_mm256_mul_pd (lLow, lLow), _mm256_mul_pd (lHigh, lHigh)));
        rightRight = _mm256_add_pd (rightRight, _mm256_add_pd (_mm256_mul_pd (rLow, rLow), _mm256_mul_pd (rHigh, rHigh)));

        const auto m = _mm256_mul_ps (_mm256_add_ps (l, r), half);
        const auto s = _mm256_mul_ps (_mm256_sub_ps (l, r), half);
        mid = _mm256_add_ps (mid, _mm256_mul_ps (m, m));
        side = _mm256_add_ps (side, _mm256_mul_ps (s, s));
    }

    alignas (32) float peaks[8];
    _mm256_store_ps (peaks, peak);

    BlockSums sums;
    sums.squares = sumLanes (squares);
    sums.peak = *std::max_element (std::begin (peaks), std::end (peaks));
    sums.leftRight = sumLanes (leftRight);
    sums.leftLeft = sumLanes (leftLeft);
    sums.rightRight = sumLanes (rightRight);
    sums.mid = sumLanes (mid);
    sums.side = sumLanes (side);

    addInOrder (sums, left, right, i, numSamples);
    return sums;
}
#endif
} // namespace

BlockSums sumBlock (CpuFeatures::VectorWidth width, const float* left, const float* right, int numSamples) noexcept
{
#if TAVREL_HAS_AVX2_PATHS
    // Only the avx2 width takes this path, and only in builds with the AVX2 paths; whether the
    // processor supports that width is not checked here.
    if (width == CpuFeatures::VectorWidth::avx2)
        return sumBlockAvx2 (left, right, numSamples);
#else
    (void) width;
#endif

    return sumBlockBaseline (left, right, numSamples);
}

BlockSums sumBlock (const float* left, const float* right, int numSamples) noexcept
{
    // Uses the widest width CpuFeatures reports.
    return sumBlock (CpuFeatures::widest(), left, right, numSamples);
}
