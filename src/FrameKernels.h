#pragma once

#include "CpuFeatures.h"

/** The analyser's loops over whole frames and blocks of samples, in two vector widths: the
    baseline (SSE2 on x86-64) and AVX2. Each gives the same results in both widths, except for the
    order in which a band's bins are summed. The width must be one the processor supports. */
namespace FrameKernels
{
/** out[i] = in[i], with samples that are not finite (NaN, infinity) written as 0. */
void copyFinite (CpuFeatures::VectorWidth width, const float* in, float* out, int count) noexcept;

/** out[i] = frame[i] * window[i]. */
void applyWindow (CpuFeatures::VectorWidth width, const float* frame, const float* window, float* out, int count) noexcept;

/** magnitudes[k] = |X[k]| in single precision from interleaved (re, im) pairs, for k below
    numBins. Returns false when a bin's square passed the float range (the caller then redoes
    the frame in double precision). */
bool magnitudes (CpuFeatures::VectorWidth width, const float* interleaved, float* magnitudes, int numBins) noexcept;

/** For bins from to to - 1: m = 0.5 (left + right); averaged += 0.15 (m - averaged), kept
    finite and non-negative (NaN becomes 0); returns the sum of the m. */
float averageAndSum (CpuFeatures::VectorWidth width, const float* left, const float* right, float* averaged, int from, int to) noexcept;
} // namespace FrameKernels
