#include "EqDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>

namespace
{
constexpr double butterworthQ = 0.70710678118654752;

bool isFinite (const BiquadCoefficients& c) noexcept
{
    return std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::isfinite (c.a1) && std::isfinite (c.a2);
}

bool isShelf (const juce::String& type)
{
    return type == "LowShelf" || type == "HighShelf";
}

bool isPassFilter (const juce::String& type)
{
    return type == "HighPass" || type == "HP" || type == "LowPass" || type == "LP";
}

/** The suggestion with its boosts scaled by `amount` (1: as asked, 0: no boost at all). */
EQSuggestion withScaledBoosts (EQSuggestion s, double amount)
{
    const auto passFilter = isPassFilter (s.filterType);

    if (! passFilter && s.gainDb > 0.0f)
        s.gainDb = (float) (s.gainDb * amount);

    // A resonant shelf or pass filter overshoots around its frequency: that bump is a boost too.
    if ((passFilter || isShelf (s.filterType)) && s.q > butterworthQ)
        s.q = (float) (butterworthQ * std::pow ((double) s.q / butterworthQ, amount));

    return s;
}

void designInto (const std::vector<EQSuggestion>& suggestions, double amount, double sampleRate, EqBandSet& set)
{
    set.bypassed.fill (true);
    const auto count = juce::jmin (suggestions.size(), set.coefficients.size());

    for (size_t i = 0; i < count; ++i)
    {
        if (const auto band = designEqBand (withScaledBoosts (suggestions[i], amount), sampleRate))
        {
            set.coefficients[i] = *band;
            set.bypassed[i] = false;
        }
    }
}
} // namespace

//==============================================================================
std::optional<BiquadCoefficients> designEqBand (const EQSuggestion& s, double sampleRate)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    if (! (std::isfinite (s.freqHz) && std::isfinite (s.gainDb) && std::isfinite (s.q) && std::isfinite (sampleRate)))
        return std::nullopt;

    if (s.q <= 0.0f || s.freqHz <= 0.0f || s.freqHz >= sampleRate * 0.5)
        return std::nullopt;

    const auto design = [&] (float gainFactor) -> std::optional<BiquadCoefficients>
    {
        Coefficients::Ptr designed;

        if (s.filterType == "LowShelf")
            designed = Coefficients::makeLowShelf (sampleRate, s.freqHz, s.q, gainFactor);
        else if (s.filterType == "HighShelf")
            designed = Coefficients::makeHighShelf (sampleRate, s.freqHz, s.q, gainFactor);
        else if (s.filterType == "HighPass" || s.filterType == "HP")
            designed = Coefficients::makeHighPass (sampleRate, s.freqHz, s.q);
        else if (s.filterType == "LowPass" || s.filterType == "LP")
            designed = Coefficients::makeLowPass (sampleRate, s.freqHz, s.q);
        else
            designed = Coefficients::makePeakFilter (sampleRate, s.freqHz, s.q, gainFactor);

        const auto* raw = designed->getRawCoefficients();
        const BiquadCoefficients result { raw[0], raw[1], raw[2], raw[3], raw[4] };

        if (! isFinite (result) || ! hasStablePoles (result))
            return std::nullopt;

        return result;
    };

    const auto gainFactor = juce::Decibels::decibelsToGain (s.gainDb);

    if (const auto asked = design (gainFactor))
        return asked;

    // A very deep cut puts a real pole so close to DC that single precision rounds it onto or past
    // the unit circle. Such a band gets the deepest cut that stays stable instead.
    if (isPassFilter (s.filterType) || ! (gainFactor < 1.0f))
        return std::nullopt;

    const auto askedDepthDb = gainFactor > 0.0f ? s.gainDb : -300.0f; // the framework's own floor

    for (auto depthDb = -280.0f; depthDb < 0.0f; depthDb += 20.0f)
        if (depthDb > askedDepthDb)
            if (const auto shallower = design (juce::Decibels::decibelsToGain (depthDb, -300.0f)))
                return shallower;

    return std::nullopt;
}

bool hasStablePoles (const BiquadCoefficients& section) noexcept
{
    // Poles of z^2 + a1 z + a2, from the float coefficients the audio thread runs, in double
    // precision: a design rounded onto the circle (a huge gain or Q) is not stable. A deep cut
    // legitimately has poles very close to it (at DC and Nyquist), so there is no further margin.
    constexpr double largestRadius = 1.0;
    const auto a1 = (double) section.a1;
    const auto a2 = (double) section.a2;
    const auto discriminant = a1 * a1 - 4.0 * a2;

    if (! std::isfinite (discriminant))
        return false;

    if (discriminant < 0.0)
        return std::sqrt (a2) < largestRadius; // complex pair: |p|^2 = a2

    const auto root = std::sqrt (discriminant);
    return std::abs ((-a1 + root) * 0.5) < largestRadius && std::abs ((-a1 - root) * 0.5) < largestRadius;
}

double sectionGainDb (const BiquadCoefficients& c, double frequency, double sampleRate) noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const auto z2 = z1 * z1;
    const auto numerator = (double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2;
    const auto denominator = 1.0 + (double) c.a1 * z1 + (double) c.a2 * z2;
    return 20.0 * std::log10 (juce::jmax (1.0e-300, std::abs (numerator) / std::abs (denominator)));
}

double peakCascadeGainDb (const EqBandSet& set, const std::vector<EQSuggestion>& suggestions, double sampleRate)
{
    const auto nyquist = sampleRate * 0.5;
    const auto gainAt = [&] (double frequency)
    {
        double total = 0.0;

        for (size_t k = 0; k < set.coefficients.size(); ++k)
            if (! set.bypassed[k])
                total += sectionGainDb (set.coefficients[k], frequency, sampleRate);

        return total;
    };

    double peak = -1.0e300;
    constexpr int gridPoints = 2048;
    const auto top = nyquist * 0.9999;

    for (int i = 0; i < gridPoints; ++i)
        peak = juce::jmax (peak, gainAt (std::pow (top, (double) i / (gridPoints - 1))));

    // Narrow peaks sit at a section's own frequency; look closely around each one.
    for (size_t k = 0; k < juce::jmin (suggestions.size(), set.coefficients.size()); ++k)
    {
        if (set.bypassed[k])
            continue;

        const auto centre = (double) suggestions[k].freqHz;

        for (int step = -48; step <= 48; ++step)
        {
            const auto frequency = centre * std::pow (2.0, step / 192.0);

            if (frequency > 0.0 && frequency < top)
                peak = juce::jmax (peak, gainAt (frequency));
        }
    }

    return peak;
}

void designBoundedBandSet (const std::vector<EQSuggestion>& suggestions, double sampleRate, EqBandSet& set)
{
    constexpr double tolerance = 1.0e-3;
    designInto (suggestions, 1.0, sampleRate, set);

    if (peakCascadeGainDb (set, suggestions, sampleRate) <= maxStageBoostDb + tolerance)
        return;

    // The peak grows with the amount of boost: find the largest amount that stays in bounds.
    double inBounds = 0.0, outOfBounds = 1.0;

    for (int iteration = 0; iteration < 20; ++iteration)
    {
        const auto amount = 0.5 * (inBounds + outOfBounds);
        designInto (suggestions, amount, sampleRate, set);

        if (peakCascadeGainDb (set, suggestions, sampleRate) <= maxStageBoostDb)
            inBounds = amount;
        else
            outOfBounds = amount;
    }

    designInto (suggestions, inBounds, sampleRate, set);

    if (peakCascadeGainDb (set, suggestions, sampleRate) > maxStageBoostDb + tolerance)
        set.bypassed.fill (true); // cannot happen for the designs above; never pass an unbounded set
}
