#pragma once

#include "CpuFeatures.h"

/** The sums one block's measurements are made of: the first channel's squares (single-precision
    squares summed in double precision) and peak, the double-precision products of the two
    channels for the correlation, and the single-precision mid and side energies for the width.
    Samples that are not finite count as 0. */
struct BlockSums
{
    double squares = 0.0;
    float peak = 0.0f;
    double leftRight = 0.0, leftLeft = 0.0, rightRight = 0.0;
    float mid = 0.0f, side = 0.0f;
};

/** Audio thread. Sums four or eight samples at a time, as wide as the processor allows (the order
    of the additions differs from sample order only in the last bits). */
BlockSums sumBlock (const float* left, const float* right, int numSamples) noexcept;

/** As sumBlock, with vectors of the given width, which the processor must support. */
BlockSums sumBlock (CpuFeatures::VectorWidth width, const float* left, const float* right, int numSamples) noexcept;

/** The same sums one sample at a time, in sample order: the reference. */
BlockSums sumBlockInOrder (const float* left, const float* right, int numSamples) noexcept;
