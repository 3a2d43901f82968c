#include "AudioAnalyzer.h"

#include "BlockSums.h"
#include "FrameKernels.h"
#include "TextWriter.h"

#include <cmath>
#include <limits>
#include <mutex>

#if TAVREL_USE_FFTW
 #include <fftw3.h>
#endif

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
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

/** The largest of values[first] to values[last] (first <= last, no NaN). */
inline float largestIn (const float* values, int first, int last) noexcept
{
   #if defined(__SSE2__)
    // Four at a time; the first and last four overlap the rest, which a maximum does not mind.
    if (last - first >= 3)
    {
        auto largest = _mm_max_ps (_mm_loadu_ps (values + first), _mm_loadu_ps (values + last - 3));

        for (auto k = first + 4; k < last - 3; k += 4)
            largest = _mm_max_ps (largest, _mm_loadu_ps (values + k));

        largest = _mm_max_ps (largest, _mm_movehl_ps (largest, largest));
        largest = _mm_max_ss (largest, _mm_shuffle_ps (largest, largest, _MM_SHUFFLE (1, 1, 1, 1)));
        return _mm_cvtss_f32 (largest);
    }
   #endif

    auto largest = values[first];

    for (auto k = first + 1; k <= last; ++k)
        largest = juce::jmax (largest, values[k]);

    return largest;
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

    /** Audio thread: windows the frame into the transform's input, transforms it, and writes |X[k]|
        for k = 0 to fftSize / 2 - 1 into magnitudes: one pass in, one pass out. */
    void magnitudes (CpuFeatures::VectorWidth width, const float* frame, const float* windowTable, float* magnitudesOut) noexcept
    {
        FrameKernels::applyWindow (width, frame, windowTable, input, fftSize);
        fftwf_execute (plan);

        // In single precision, unless a loud bin's square passes the float range: then that frame
        // is done again in double precision, saturating at the largest float.
        if (FrameKernels::magnitudes (width, &output[0][0], magnitudesOut, fftSize / 2))
            return;

        for (int bin = 0; bin < fftSize / 2; ++bin)
        {
            const auto re = (double) output[bin][0];
            const auto im = (double) output[bin][1];
            magnitudesOut[bin] = saturate (std::sqrt (re * re + im * im));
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
    void magnitudes (CpuFeatures::VectorWidth, const float*, const float*, float*) noexcept {}
};
#endif

//==============================================================================
AudioAnalyzer::AudioAnalyzer (CpuFeatures::VectorWidth width)
    : vectorWidth (CpuFeatures::supports (width) ? width : CpuFeatures::VectorWidth::baseline),
      fftw (FftwTransform::create())
{
    // The window's own values, for windowing straight into the transform's input.
    windowTable.fill (1.0f);
    juce::dsp::WindowingFunction<float> (fftSize, juce::dsp::WindowingFunction<float>::hann, true).multiplyWithWindowingTable (windowTable.data(), fftSize);
    prepareBandStarts();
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
    prepareBandStarts();
    prepareDisplayBins();
}

void AudioAnalyzer::prepareBandStarts() noexcept
{
    // Bin k belongs to the band of f = k * rate / 2048, in single precision: sub-bass below 60 Hz,
    // bass below 250 Hz, mid below 2 kHz, high above.
    const auto rate = (float) sampleRate;
    const float edges[] = { 60.0f, 250.0f, 2000.0f };

    for (size_t band = 0; band < bandStarts.size(); ++band)
    {
        int k = 0;
        while (k < fftSize / 2 && (float) k * rate / (float) fftSize < edges[band])
            ++k;
        bandStarts[band] = k;
    }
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
    const auto sums = sumBlock (vectorWidth, left, right, numSamples);
    auto sumSquares = sums.squares;
    auto peak = sums.peak;
    const auto sumLR = sums.leftRight, sumLL = sums.leftLeft, sumRR = sums.rightRight;
    const auto sumMid = sums.mid, sumSide = sums.side;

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

        // An upstream plug-in can emit NaN or infinity. Such samples count as silence, so every
        // figure recovers as soon as finite audio resumes.
        FrameKernels::copyFinite (vectorWidth, left + done, fifoLeft.data() + fifoIndex, count);
        FrameKernels::copyFinite (vectorWidth, right + done, fifoRight.data() + fifoIndex, count);

        fifoIndex += count;
        done += count;
    }
}

void AudioAnalyzer::processFrame() noexcept
{
    if (fftw != nullptr)
    {
        fftw->magnitudes (vectorWidth, fifoLeft.data(), windowTable.data(), fftDataLeft.data());
        fftw->magnitudes (vectorWidth, fifoRight.data(), windowTable.data(), fftDataRight.data());
    }
    else
    {
        FrameKernels::applyWindow (vectorWidth, fifoLeft.data(), windowTable.data(), fftDataLeft.data(), fftSize);
        FrameKernels::applyWindow (vectorWidth, fifoRight.data(), windowTable.data(), fftDataRight.data(), fftSize);
        std::fill (fftDataLeft.begin() + fftSize, fftDataLeft.end(), 0.0f);
        std::fill (fftDataRight.begin() + fftSize, fftDataRight.end(), 0.0f);

        fft.performFrequencyOnlyForwardTransform (fftDataLeft.data(), false);
        fft.performFrequencyOnlyForwardTransform (fftDataRight.data(), false);
    }

    // The display averages each bin over recent frames (a time constant of about six frames),
    // so a noise floor reads steady and its level does not depend on how many bins a display bin
    // takes the largest of. Magnitudes are finite (the transforms saturate), so the average
    // stays within them; NaN from an overflowing framework transform is dropped. The same pass
    // sums each band's bins m = 0.5 (|XL| + |XR|).
    const auto averageAndSum = [this] (int from, int to)
    {
        return FrameKernels::averageAndSum (vectorWidth, fftDataLeft.data(), fftDataRight.data(), averagedMagnitude.data(), from, to);
    };

    constexpr int numBins = fftSize / 2;
    const auto subBass = averageAndSum (0, bandStarts[0]);
    const auto bass = averageAndSum (bandStarts[0], bandStarts[1]);
    const auto mid = averageAndSum (bandStarts[1], bandStarts[2]);
    const auto high = averageAndSum (bandStarts[2], numBins);

    double sumLR = 0.0, sumLL = 0.0, sumRR = 0.0;

    for (int k = 0; k < bandStarts[0]; ++k)
    {
        const auto magLeft = (double) fftDataLeft[(size_t) k];
        const auto magRight = (double) fftDataRight[(size_t) k];
        sumLR += magLeft * magRight;
        sumLL += magLeft * magLeft;
        sumRR += magRight * magRight;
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
    SpectrumScale::DisplayLevels magnitudes;

    for (size_t i = 0; i < displaySources.size(); ++i)
    {
        const auto& source = displaySources[i];

        // Between transform bins (the low end, where display bins are narrower than transform
        // bins) the magnitude is interpolated; wider display bins show their loudest transform bin.
        const auto below = juce::jmin ((int) source.position, (int) averagedMagnitude.size() - 2);
        const auto fraction = source.position - (float) below;
        const auto lower = averagedMagnitude[(size_t) below];
        const auto interpolated = lower + fraction * (averagedMagnitude[(size_t) below + 1] - lower);

        magnitudes[i] = source.firstBin <= source.lastBin ? juce::jmax (interpolated, largestIn (averagedMagnitude.data(), source.firstBin, source.lastBin))
                                                          : interpolated;
    }

    SpectrumScale::fastMagnitudesToDb (magnitudes.data(), displaySpectra.writeBuffer().data(), SpectrumScale::numDisplayBins);
    displaySpectra.publish();
}

bool AudioAnalyzer::readDisplaySpectrum (SpectrumScale::DisplayLevels& levels) noexcept
{
    displaySpectra.update();

    if (! displaySpectra.hasValue())
        return false;

    levels = displaySpectra.current();
    return true;
}

//==============================================================================
AnalysisValues AudioAnalyzer::snapshot() const noexcept
{
    const auto read = [] (const std::atomic<float>& field) { return field.load (std::memory_order_relaxed); };
    return { read (bassEnergy),      read (midEnergy),      read (highEnergy),    read (subBassEnergy),
             read (phaseCorrelation), read (stereoWidth),   read (integratedLufs), read (shortTermLufs),
             read (truePeakDb),      read (crestFactor),    read (rmsLevel),      read (subBassCorrelation) };
}

size_t AudioAnalyzer::writeAnalysisJson (char* dest, size_t capacity) const noexcept
{
    return writeAnalysisDocument (snapshot(), dest, capacity);
}

juce::String AudioAnalyzer::getAnalysisAsJson() const
{
    char text[maxDocumentLength];
    const auto length = writeAnalysisJson (text, sizeof (text));
    return juce::String (text, length);
}
