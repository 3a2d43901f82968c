/*
 * Runs the analyser's per-frame loops at a width the caller picks on each call. Each public
 * function sends the call to an AVX2-targeted wrapper when AVX2 paths are compiled in and that
 * width is asked for, and to the baseline otherwise. copyFinite, applyWindow and magnitudes share
 * one plain loop between both widths. averageAndSum has separate SSE2 and AVX2 bodies that end in
 * the same scalar tail built on averageOne, so the widths differ only in how the band sum is
 * grouped. No state is kept between calls beyond the averaged array the caller passes in each
 * time.
 */
#include "FrameKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if TAVREL_HAS_AVX2_PATHS
 #include <immintrin.h>
#endif

// The plain loops below are written for the compiler to vectorise; each is compiled twice, once
// for the baseline and once inlined into an AVX2 function, where the same loop runs eight lanes
// wide. No fast-math: NaN and infinity keep their IEEE meaning, so both give the same results.
namespace FrameKernels
{
namespace
{
// The one-pole smoothing weight: each frame moves the average 15% of the way toward the new
// magnitude, so an average of 10 and a magnitude of 20 give 11.5.
constexpr float averaging = 0.15f;

// Infinity's absolute value exceeds float max and NaN fails the comparison, so both become 0;
// every finite value, including -max, passes through unchanged.
inline void copyFiniteLoop (const float* in, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = std::abs (in[i]) <= std::numeric_limits<float>::max() ? in[i] : 0.0f; // NaN compares false
}

inline void applyWindowLoop (const float* frame, const float* window, float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        out[i] = frame[i] * window[i];
}

inline bool magnitudesLoop (const float* interleaved, float* magnitudes, int numBins) noexcept
{
    // The overflow flag is ORed in rather than returned early, so the loop has no exit branch and
    // every bin is still written.
    int overflowed = 0;

    for (int k = 0; k < numBins; ++k)
    {
        const auto re = interleaved[2 * k], im = interleaved[2 * k + 1];
        const auto power = re * re + im * im;
        // A power past float max becomes infinity (re and im near 1.9e19 already square beyond
        // 3.4e38), so that bin's stored magnitude is infinite and the false result marks the whole
        // frame as unusable.
        overflowed |= power > std::numeric_limits<float>::max() ? 1 : 0;
        magnitudes[k] = std::sqrt (power);
    }

    return overflowed == 0;
}

inline float averageOne (float averaged, float magnitude) noexcept
{
    // The new average is held within 0 to float max: a negative or NaN result becomes 0 and
    // infinity is pinned at max, the same rule the vector bodies apply with their mask and min.
    const auto next = averaged + averaging * (magnitude - averaged);
    return next >= 0.0f ? std::min (next, std::numeric_limits<float>::max()) : 0.0f; // NaN compares false
}

float averageAndSumBaseline (const float* left, const float* right, float* averaged, int from, int to) noexcept
{
    auto sum = 0.0f;
    // k runs through four-bin SSE2 steps and the scalar loop finishes the remainder; for bins 3 to
    // 14, steps cover 3–6 and 7–10, and the tail does 11–13.
    auto k = from;

   #if defined(__SSE2__)
    const auto half = _mm_set1_ps (0.5f), weight = _mm_set1_ps (averaging), largest = _mm_set1_ps (std::numeric_limits<float>::max());
    auto sums = _mm_setzero_ps();

    for (; k + 4 <= to; k += 4)
    {
        const auto magnitude = _mm_mul_ps (half, _mm_add_ps (_mm_loadu_ps (left + k), _mm_loadu_ps (right + k)));
        sums = _mm_add_ps (sums, magnitude);

        const auto previous = _mm_loadu_ps (averaged + k);
        const auto next = _mm_add_ps (previous, _mm_mul_ps (weight, _mm_sub_ps (magnitude, previous)));
        const auto valid = _mm_cmpge_ps (next, _mm_setzero_ps()); // NaN compares false
        // ANDing with the compare mask writes 0 where the new average is negative or NaN, and the
        // min caps infinity at float max.
        _mm_storeu_ps (averaged + k, _mm_and_ps (valid, _mm_min_ps (next, largest)));
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, sums);
    // The lanes are added pairwise, so the total can differ in its last bits from an in-order
    // scalar sum; without SSE2 the sum starts at 0 and the scalar loop does every bin.
    sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
   #endif

    for (; k < to; ++k)
    {
        const auto magnitude = 0.5f * (left[k] + right[k]);
        sum += magnitude;
        averaged[k] = averageOne (averaged[k], magnitude);
    }

    return sum;
}

#if TAVREL_HAS_AVX2_PATHS
TAVREL_TARGET_AVX2 void copyFiniteAvx2 (const float* in, float* out, int count) noexcept { copyFiniteLoop (in, out, count); }
TAVREL_TARGET_AVX2 void applyWindowAvx2 (const float* frame, const float* window, float* out, int count) noexcept { applyWindowLoop (frame, window, out, count); }
TAVREL_TARGET_AVX2 bool magnitudesAvx2 (const float* interleaved, float* magnitudes, int numBins) noexcept { return magnitudesLoop (interleaved, magnitudes, numBins); }

TAVREL_TARGET_AVX2 float averageAndSumAvx2 (const float* left, const float* right, float* averaged, int from, int to) noexcept
{
    const auto half = _mm256_set1_ps (0.5f), weight = _mm256_set1_ps (averaging), largest = _mm256_set1_ps (std::numeric_limits<float>::max());
    auto sums = _mm256_setzero_ps();
    auto k = from;

    // Eight bins per step, with fewer than eight left over going to the scalar tail; for bins 0 to
    // 20, steps cover 0–7 and 8–15, and the tail does 16–19.
    for (; k + 8 <= to; k += 8)
    {
        const auto magnitude = _mm256_mul_ps (half, _mm256_add_ps (_mm256_loadu_ps (left + k), _mm256_loadu_ps (right + k)));
        sums = _mm256_add_ps (sums, magnitude);

        const auto previous = _mm256_loadu_ps (averaged + k);
        const auto next = _mm256_add_ps (previous, _mm256_mul_ps (weight, _mm256_sub_ps (magnitude, previous)));
        // _CMP_GE_OQ is an ordered compare and yields false for NaN, so those lanes are zeroed
        // just as in the SSE2 body.
        const auto valid = _mm256_cmp_ps (next, _mm256_setzero_ps(), _CMP_GE_OQ); // NaN compares false
        _mm256_storeu_ps (averaged + k, _mm256_and_ps (valid, _mm256_min_ps (next, largest)));
    }

    alignas (32) float lanes[8];
    _mm256_store_ps (lanes, sums);
    auto sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));

    for (; k < to; ++k)
    {
        const auto magnitude = 0.5f * (left[k] + right[k]);
        sum += magnitude;
        averaged[k] = averageOne (averaged[k], magnitude);
    }

    return sum;
}
#endif

// In builds without AVX2 paths the width is ignored and the baseline always runs, even when avx2
// is asked for.
inline bool useAvx2 (CpuFeatures::VectorWidth width) noexcept
{
   #if TAVREL_HAS_AVX2_PATHS
    return width == CpuFeatures::VectorWidth::avx2;
   #else
    (void) width;
    return false;
   #endif
}
} // namespace

// All four public functions send their call on in this same way, and the AVX2 branch exists only
// when TAVREL_HAS_AVX2_PATHS is set.
void copyFinite (CpuFeatures::VectorWidth width, const float* in, float* out, int count) noexcept
{
   #if TAVREL_HAS_AVX2_PATHS
    if (useAvx2 (width))
        return copyFiniteAvx2 (in, out, count);
   #endif

    copyFiniteLoop (in, out, count);
}

void applyWindow (CpuFeatures::VectorWidth width, const float* frame, const float* window, float* out, int count) noexcept
{
   #if TAVREL_HAS_AVX2_PATHS
    if (useAvx2 (width))
        return applyWindowAvx2 (frame, window, out, count);
   #endif

    applyWindowLoop (frame, window, out, count);
}

bool magnitudes (CpuFeatures::VectorWidth width, const float* interleaved, float* magnitudesOut, int numBins) noexcept
{
   #if TAVREL_HAS_AVX2_PATHS
    if (useAvx2 (width))
        return magnitudesAvx2 (interleaved, magnitudesOut, numBins);
   #endif

    return magnitudesLoop (interleaved, magnitudesOut, numBins);
}

float averageAndSum (CpuFeatures::VectorWidth width, const float* left, const float* right, float* averaged, int from, int to) noexcept
{
   #if TAVREL_HAS_AVX2_PATHS
    if (useAvx2 (width))
        return averageAndSumAvx2 (left, right, averaged, from, to);
   #endif

    return averageAndSumBaseline (left, right, averaged, from, to);
}
} // namespace FrameKernels
