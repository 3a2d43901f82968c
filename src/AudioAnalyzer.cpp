#include "AudioAnalyzer.h"

#include "TextWriter.h"

#include <cmath>
#include <limits>
#include <mutex>

#if TAVREL_USE_FFTW
 #include <fftw3.h>
#endif

namespace
{
// An upstream plug-in can emit NaN or infinity. Such samples count as silence for the
// measurements, so every figure recovers as soon as finite audio resumes.
inline float finiteSample (float sample) noexcept
{
    return std::abs (sample) <= std::numeric_limits<float>::max() ? sample : 0.0f;
}

// Finite input can still overflow single precision (a sample of 1e20 squared). Stored values
// saturate instead, so the smoothed energies never get stuck at infinity or NaN.
inline float saturate (double value) noexcept
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();

    if (std::isnan (value))
        return 0.0f;

    return (float) juce::jlimit (-largest, largest, value);
}

inline float levelInDecibels (double magnitude) noexcept
{
    if (! (magnitude > 0.0))
        return -100.0f;

    return juce::jmax (-100.0f, saturate (20.0 * std::log10 (magnitude)));
}

inline float correlation (double sumProducts, double sumSquaresA, double sumSquaresB) noexcept
{
    const auto denominator = std::sqrt (sumSquaresA * sumSquaresB);

    if (! (denominator > 1.0e-12) || ! std::isfinite (denominator))
        return 1.0f;

    return juce::jlimit (-1.0f, 1.0f, saturate (sumProducts / denominator));
}

inline void store (std::atomic<float>& field, float value) noexcept
{
    field.store (value, std::memory_order_relaxed);
}
} // namespace

//==============================================================================
#if TAVREL_USE_FFTW
/** A 2048-point real forward transform on FFTW, linked statically into the plug-in.

    The library is private to this binary (its symbols are not exported), so its planner is ours
    alone and never shared with another plug-in in the host process that loads a different FFTW.
    The planner is still not thread-safe, so every instance in this binary plans and destroys its
    plan under one lock. The plan is made once, out of place, on buffers of its own, so executing
    it never allocates.
*/
class AudioAnalyzer::FftwTransform
{
public:
    static std::unique_ptr<FftwTransform> create()
    {
        auto transform = std::unique_ptr<FftwTransform> (new FftwTransform());
        return transform->plan != nullptr ? std::move (transform) : nullptr;
    }

    ~FftwTransform()
    {
        const std::lock_guard<std::mutex> lock (plannerLock());

        if (plan != nullptr)
            fftwf_destroy_plan (plan);

        fftwf_free (input);
        fftwf_free (output);
    }

    /** Audio thread: writes |X[k]| for k = 0 to fftSize / 2 - 1 into magnitudes. */
    void magnitudes (const float* windowedFrame, float* magnitudesOut) noexcept
    {
        std::copy (windowedFrame, windowedFrame + fftSize, input);
        fftwf_execute (plan);

        // Squares in double precision: a loud bin's real part squared can pass the float range.
        for (int k = 0; k < fftSize / 2; ++k)
        {
            const auto re = (double) output[k][0];
            const auto im = (double) output[k][1];
            magnitudesOut[k] = saturate (std::sqrt (re * re + im * im));
        }
    }

private:
    FftwTransform()
    {
        input = fftwf_alloc_real (fftSize);
        output = fftwf_alloc_complex (fftSize / 2 + 1);

        if (input == nullptr || output == nullptr)
            return;

        const std::lock_guard<std::mutex> lock (plannerLock());
        plan = fftwf_plan_dft_r2c_1d (fftSize, input, output, FFTW_DESTROY_INPUT | FFTW_ESTIMATE);
    }

    static std::mutex& plannerLock()
    {
        static std::mutex lock;
        return lock;
    }

    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;
};
#else
/** Without FFTW the framework's own transform does the work. */
class AudioAnalyzer::FftwTransform
{
public:
    static std::unique_ptr<FftwTransform> create() { return nullptr; }
    void magnitudes (const float*, float*) noexcept {}
};
#endif

//==============================================================================
AudioAnalyzer::AudioAnalyzer()
    : fftw (FftwTransform::create())
{
    prepareDisplayBins();
}

AudioAnalyzer::~AudioAnalyzer() = default;

void AudioAnalyzer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    fifoLeft.fill (0.0f);
    fifoRight.fill (0.0f);
    fftDataLeft.fill (0.0f);
    fftDataRight.fill (0.0f);
    fifoIndex = 0;
    averagedMagnitude.fill (0.0f);
    prepareDisplayBins();
}

void AudioAnalyzer::prepareDisplayBins() noexcept
{
    // Display bin i covers the frequencies half a display step either side of its own.
    const auto halfStep = std::pow (1000.0, 0.5 / (SpectrumScale::numDisplayBins - 1));
    const auto binsPerHz = fftSize / sampleRate;
    constexpr int lastUsableBin = fftSize / 2 - 1;

    for (int i = 0; i < SpectrumScale::numDisplayBins; ++i)
    {
        const auto centre = (double) SpectrumScale::displayFrequency (i) * binsPerHz;
        auto& source = displaySources[(size_t) i];
        source.position = (float) juce::jlimit (0.0, (double) lastUsableBin, centre);
        source.firstBin = juce::jlimit (0, lastUsableBin + 1, (int) std::ceil (centre / halfStep));
        source.lastBin = juce::jlimit (-1, lastUsableBin, (int) std::floor (centre * halfStep));
    }
}

void AudioAnalyzer::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels < 1 || numSamples < 1)
        return;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = numChannels > 1 ? buffer.getReadPointer (1) : left;

    measureBlock (left, right, numChannels, numSamples, buffer.hasBeenCleared());
    collectFrames (left, right, numSamples);
}

void AudioAnalyzer::measureBlock (const float* left, const float* right, int numChannels, int numSamples, bool isClear) noexcept
{
    double sumSquares = 0.0;
    float peak = 0.0f;
    double sumLR = 0.0, sumLL = 0.0, sumRR = 0.0;
    float sumMid = 0.0f, sumSide = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto l = finiteSample (left[i]);
        const auto r = finiteSample (right[i]);
        const auto dl = (double) l;
        const auto dr = (double) r;

        sumSquares += (double) (l * l);
        peak = juce::jmax (peak, std::abs (l));

        sumLR += dl * dr;
        sumLL += dl * dl;
        sumRR += dr * dr;

        const auto mid = (l + r) * 0.5f;
        const auto side = (l - r) * 0.5f;
        sumMid += mid * mid;
        sumSide += side * side;
    }

    // A buffer flagged as known silent reads as silence for level and peak; correlation and
    // width still read its samples.
    if (isClear)
    {
        sumSquares = 0.0;
        peak = 0.0f;
    }

    const auto rms = levelInDecibels (std::sqrt (sumSquares / numSamples));
    const auto peakDb = levelInDecibels (peak);

    store (rmsLevel, rms);
    store (truePeakDb, peakDb);
    store (crestFactor, saturate ((double) peakDb - (double) rms));
    store (integratedLufs, rms - 3.0f);
    store (shortTermLufs, rms - 3.0f);

    if (numChannels < 2)
    {
        store (phaseCorrelation, 1.0f);
        store (stereoWidth, 0.0f);
        return;
    }

    store (phaseCorrelation, correlation (sumLR, sumLL, sumRR));
    store (stereoWidth, sumMid > 0.0f ? saturate (std::sqrt ((double) sumSide / (double) sumMid)) : 0.0f);
}

void AudioAnalyzer::collectFrames (const float* left, const float* right, int numSamples) noexcept
{
    // A full FIFO is analysed when the next pair arrives, not when its own last pair does.
    for (int done = 0; done < numSamples;)
    {
        if (fifoIndex == fftSize)
        {
            processFrame();
            fifoIndex = 0;
        }

        const auto count = juce::jmin (numSamples - done, fftSize - fifoIndex);

        for (int i = 0; i < count; ++i)
        {
            fifoLeft[(size_t) (fifoIndex + i)] = finiteSample (left[done + i]);
            fifoRight[(size_t) (fifoIndex + i)] = finiteSample (right[done + i]);
        }

        fifoIndex += count;
        done += count;
    }
}

void AudioAnalyzer::processFrame() noexcept
{
    std::copy (fifoLeft.begin(), fifoLeft.end(), fftDataLeft.begin());
    std::copy (fifoRight.begin(), fifoRight.end(), fftDataRight.begin());
    std::fill (fftDataLeft.begin() + fftSize, fftDataLeft.end(), 0.0f);
    std::fill (fftDataRight.begin() + fftSize, fftDataRight.end(), 0.0f);

    window.multiplyWithWindowingTable (fftDataLeft.data(), (size_t) fftSize);
    window.multiplyWithWindowingTable (fftDataRight.data(), (size_t) fftSize);

    if (fftw != nullptr)
    {
        fftw->magnitudes (fftDataLeft.data(), fftDataLeft.data());
        fftw->magnitudes (fftDataRight.data(), fftDataRight.data());
    }
    else
    {
        fft.performFrequencyOnlyForwardTransform (fftDataLeft.data(), false);
        fft.performFrequencyOnlyForwardTransform (fftDataRight.data(), false);
    }

    float subBass = 0.0f, bass = 0.0f, mid = 0.0f, high = 0.0f;

    // The display averages each bin over recent frames (a time constant of about six frames),
    // so a noise floor reads steady and its level does not depend on how many bins a display bin
    // takes the largest of.
    constexpr float averaging = 0.15f;
    double sumLR = 0.0, sumLL = 0.0, sumRR = 0.0;
    const auto rate = (float) sampleRate;

    for (int k = 0; k < fftSize / 2; ++k)
    {
        const auto magLeft = fftDataLeft[(size_t) k];
        const auto magRight = fftDataRight[(size_t) k];
        const auto frequency = (float) k * rate / (float) fftSize;
        const auto magnitude = 0.5f * (magLeft + magRight);
        auto& averaged = averagedMagnitude[(size_t) k];
        averaged = saturate ((double) (averaged + averaging * (magnitude - averaged)));

        if (frequency < 60.0f)
        {
            subBass += magnitude;
            sumLR += (double) magLeft * (double) magRight;
            sumLL += (double) magLeft * (double) magLeft;
            sumRR += (double) magRight * (double) magRight;
        }
        else if (frequency < 250.0f)
        {
            bass += magnitude;
        }
        else if (frequency < 2000.0f)
        {
            mid += magnitude;
        }
        else
        {
            high += magnitude;
        }
    }

    const auto smooth = [] (std::atomic<float>& energy, float frameSum)
    {
        const auto previous = energy.load (std::memory_order_relaxed);
        store (energy, saturate ((double) (0.9f * previous + 0.1f * frameSum)));
    };

    smooth (bassEnergy, bass);
    smooth (subBassEnergy, subBass);
    smooth (midEnergy, mid);
    smooth (highEnergy, high);

    store (subBassCorrelation, correlation (sumLR, sumLL, sumRR));
    publishDisplaySpectrum();
}

void AudioAnalyzer::publishDisplaySpectrum() noexcept
{
    for (size_t k = 0; k < averagedMagnitude.size(); ++k)
        averagedLevelDb[k] = SpectrumScale::magnitudeToDb (averagedMagnitude[k]);

    auto& levels = displaySpectra.writeBuffer();

    for (size_t i = 0; i < displaySources.size(); ++i)
    {
        const auto& source = displaySources[i];

        // Between transform bins (the low end, where display bins are narrower than transform
        // bins) the level is interpolated; wider display bins show their loudest transform bin.
        const auto below = juce::jmin ((int) source.position, (int) averagedLevelDb.size() - 2);
        const auto fraction = source.position - (float) below;
        auto level = averagedLevelDb[(size_t) below] + fraction * (averagedLevelDb[(size_t) below + 1] - averagedLevelDb[(size_t) below]);

        for (auto k = source.firstBin; k <= source.lastBin; ++k)
            level = juce::jmax (level, averagedLevelDb[(size_t) k]);

        levels[i] = level;
    }

    displaySpectra.publish();
    hasDisplaySpectrum.store (true, std::memory_order_release);
}

bool AudioAnalyzer::readDisplaySpectrum (SpectrumScale::DisplayLevels& levels) noexcept
{
    if (! hasDisplaySpectrum.load (std::memory_order_acquire))
        return false;

    displaySpectra.update();
    levels = displaySpectra.current();
    return true;
}

//==============================================================================
size_t AudioAnalyzer::writeAnalysisJson (char* dest, size_t capacity) const noexcept
{
    struct Entry
    {
        const char* prefix;
        const std::atomic<float>& field;
        int decimals;
    };

    const Entry entries[] = {
        { "{\"bass_energy\":", bassEnergy, 1 },
        { ",\"mid_energy\":", midEnergy, 1 },
        { ",\"high_energy\":", highEnergy, 1 },
        { ",\"sub_bass_energy\":", subBassEnergy, 1 },
        { ",\"phase_correlation\":", phaseCorrelation, 3 },
        { ",\"stereo_width\":", stereoWidth, 3 },
        { ",\"integrated_lufs\":", integratedLufs, 1 },
        { ",\"short_term_lufs\":", shortTermLufs, 1 },
        { ",\"true_peak_db\":", truePeakDb, 1 },
        { ",\"crest_factor\":", crestFactor, 1 },
        { ",\"rms_level\":", rmsLevel, 1 },
        { ",\"sub_bass_correlation\":", subBassCorrelation, 3 },
    };

    TextWriter writer (dest, capacity);

    for (const auto& entry : entries)
    {
        writer.append (entry.prefix);
        writer.appendFixed ((double) entry.field.load (std::memory_order_relaxed), entry.decimals);
    }

    writer.append ("}");
    return writer.length();
}

juce::String AudioAnalyzer::getAnalysisAsJson() const
{
    char text[maxDocumentLength];
    const auto length = writeAnalysisJson (text, sizeof (text));
    return juce::String (text, length);
}
