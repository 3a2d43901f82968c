#pragma once

#include "AnalysisRecords.h"

#include <array>
#include <optional>
#include <vector>

//==============================================================================
/** Normalised coefficients of one second-order section (a0 = 1). */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** A complete set of suggested-EQ bands, handed to the audio thread as one value. */
struct EqBandSet
{
    std::array<BiquadCoefficients, 8> coefficients {};
    std::array<bool, 8> bypassed {};
};

//==============================================================================
/** The most the applied stage may raise any frequency, in dB: the boost range of common
    professional EQs. Suggestions are outside input, and eight reasonable boosts at one frequency
    are not reasonable together. */
constexpr double maxStageBoostDb = 24.0;

/** The coefficients for one suggestion at the given rate, or nothing when its numbers cannot give
    a stable, finite filter: a non-finite value, Q at or below 0, a frequency at or below 0 or at or
    above half the sample rate, or a design whose poles are not strictly inside the unit circle. */
std::optional<BiquadCoefficients> designEqBand (const EQSuggestion& suggestion, double sampleRate);

/** True when both poles of the section lie strictly inside the unit circle. */
bool hasStablePoles (const BiquadCoefficients& section) noexcept;

/** The section's gain in dB at the frequency (double precision, from the float coefficients the
    audio thread runs). */
double sectionGainDb (const BiquadCoefficients& section, double frequency, double sampleRate) noexcept;

/** The largest gain in dB of the unbypassed sections together, on a dense logarithmic grid from
    1 Hz to just below half the rate, refined around each section's own frequency. */
double peakCascadeGainDb (const EqBandSet& set, const std::vector<EQSuggestion>& suggestions, double sampleRate);

/** Designs the first eight suggestions into `set` (slots beyond them keep their coefficients and
    are bypassed, as are suggestions that cannot be designed). When the cascade would raise some
    frequency by more than maxStageBoostDb, the boosts are scaled down together (bell and shelf
    gains above 0 dB, and resonance: Q above 1/sqrt 2 of shelves and pass filters) until it does not;
    cuts are designed as asked. */
void designBoundedBandSet (const std::vector<EQSuggestion>& suggestions, double sampleRate, EqBandSet& set);
