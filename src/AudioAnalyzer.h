#pragma once

#include "CpuFeatures.h"
#include "SpectrumScale.h"
#include "TelemetryDocuments.h"
#include "TextWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

/** Measures the audio entering the plug-in: level, peak, crest, loudness, correlation and width
    for every block, and four band energies and the sub-bass correlation for every 2048-sample
    frame. The twelve results are published as whole 32-bit values, so the message thread can read
    them at any time while the audio thread writes them.
*/
class AudioAnalyzer
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder;

    /** Upper bound of the analysis document's length, every value at its widest. */
    static constexpr size_t maxDocumentLength = maxAnalysisDocumentLength;

    /** Measures with vectors of the given width (the widest the processor runs by default; a
        width it does not support falls back to the baseline). */
    explicit AudioAnalyzer (CpuFeatures::VectorWidth width = CpuFeatures::widest());
    ~AudioAnalyzer();

    /** Message thread, while the audio thread is not processing. */
    void prepare (double newSampleRate) noexcept;

    /** Audio thread. The buffer must have at least one channel and one sample. */
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Any thread. Returns the one-line analysis document. */
    juce::String getAnalysisAsJson() const;

    /** Any thread, allocation-free: writes the analysis document into dest (NUL-terminated) and
        returns its length. */
    size_t writeAnalysisJson (char* dest, size_t capacity) const noexcept;

    /** Any thread, allocation-free: the twelve published values, in the document's key order. */
    AnalysisValues snapshot() const noexcept;

    //==============================================================================
    /** The published measurements (relaxed atomics; readers may mix values of two blocks). */
    std::atomic<float> integratedLufs { -60.0f };
    std::atomic<float> shortTermLufs { -60.0f };
    std::atomic<float> truePeakDb { -60.0f };
    std::atomic<float> crestFactor { 0.0f };
    std::atomic<float> rmsLevel { -60.0f };
    std::atomic<float> stereoWidth { 0.5f };
    std::atomic<float> phaseCorrelation { 1.0f };
    std::atomic<float> subBassCorrelation { 1.0f };
    std::atomic<float> bassEnergy { 0.0f };
    std::atomic<float> subBassEnergy { 0.0f };
    std::atomic<float> midEnergy { 0.0f };
    std::atomic<float> highEnergy { 0.0f };

    /** Message thread (one reader at a time): copies the newest display spectrum, the levels of
        the frame's 256 display bins in dBFS, and returns true; false before the first frame after
        construction. Each bin interpolates between transform bins at its own frequency and takes
        the largest transform bin inside its range, from magnitudes averaged over recent frames. */
    bool readDisplaySpectrum (SpectrumScale::DisplayLevels& levels) noexcept;

    /** True when the transforms run on the FFTW linked into the plug-in rather than the framework's
        own FFT (the build option TAVREL_USE_FFTW). */
    bool usesFftw() const noexcept { return fftw != nullptr; }

private:
    class FftwTransform;

    void measureBlock (const float* left, const float* right, int numChannels, int numSamples, bool isClear) noexcept;
    void collectFrames (const float* left, const float* right, int numSamples) noexcept;
    void processFrame() noexcept;
    void prepareDisplayBins() noexcept;
    void prepareBandStarts() noexcept;
    void publishDisplaySpectrum() noexcept;

    /** Where a display bin reads the transform: its own frequency as a fractional bin, and the
        whole bins inside its range (none when lastBin < firstBin). */
    struct DisplayBinSource
    {
        float position = 0.0f;
        int firstBin = 1, lastBin = 0;
    };

    const CpuFeatures::VectorWidth vectorWidth;
    juce::dsp::FFT fft { fftOrder };
    std::unique_ptr<FftwTransform> fftw;

    std::array<float, fftSize> windowTable {};
    std::array<float, fftSize> fifoLeft {};
    std::array<float, fftSize> fifoRight {};
    std::array<float, fftSize * 2> fftDataLeft {};
    std::array<float, fftSize * 2> fftDataRight {};
    int fifoIndex = 0;

    double sampleRate = 44100.0;

    std::array<float, fftSize / 2> averagedMagnitude {};

    /** The first bin of the bass, mid and high bands at the current rate (the sub-bass band starts
        at bin 0), found with the same single-precision frequencies as the band test. */
    std::array<int, 3> bandStarts {};
    std::array<DisplayBinSource, SpectrumScale::numDisplayBins> displaySources {};
    TripleBuffer<SpectrumScale::DisplayLevels> displaySpectra;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioAnalyzer)
};
