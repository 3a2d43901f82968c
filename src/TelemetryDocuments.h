#pragma once

#include <array>
#include <cstddef>

/** The twelve measurements in the analysis document's key order: bass, mid, high and sub-bass
    energy, phase correlation, stereo width, integrated and short-term loudness, true peak, crest
    factor, RMS level, sub-bass correlation. */
using AnalysisValues = std::array<float, 12>;

/** Upper bound of the analysis document's length, every value at its widest. */
constexpr size_t maxAnalysisDocumentLength = 1024;

/** What the mix-state document says: the analysis values and the transport at the end of a block. */
struct MixStateValues
{
    AnalysisValues analysis {};
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    bool isPlaying = false;
};

/** Allocation-free and locale-free writers of the two documents, in their fixed key order and
    decimals. Each writes NUL-terminated text into dest and returns its length. */
size_t writeAnalysisDocument (const AnalysisValues& values, char* dest, size_t capacity) noexcept;
size_t writeMixStateDocument (const MixStateValues& values, char* dest, size_t capacity) noexcept;
