#pragma once

#include "AnalysisRecords.h"
#include "ApiClient.h"
#include "AudioAnalyzer.h"
#include "CpuFeatures.h"
#include "EqDesign.h"
#include "SessionState.h"
#include "TextWriter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

/** One suggested-EQ slot: a coefficient set shared by all channels and one history (the two
    state values of a transposed direct form II section) per channel. Audio thread only. */
struct EqFilterSlot
{
    /** Channels beyond this many pass the stage unfiltered. */
    static constexpr int maxChannels = 64;

    void reset() noexcept;

    BiquadCoefficients coefficients;
    std::array<std::array<float, 2>, maxChannels> history {};
};

/** Runs every channel of the buffer through the eight slots in order, in place. A bypassed slot
    keeps its history running but passes its input on unchanged; a history that is no longer
    finite (after NaN input) starts again from silence. */
void runEqSlots (std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed, juce::AudioBuffer<float>& buffer) noexcept;

/** As runEqSlots, with vectors of the given width, which the processor must support. */
void runEqSlots (CpuFeatures::VectorWidth width, std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed,
                 juce::AudioBuffer<float>& buffer) noexcept;

//==============================================================================
/** The most recent input sample pairs, for the editor's goniometer. Written by the audio thread,
    read by the message thread, lock-free; a reader may see a few pairs of the next block. */
class StereoScopeBuffer
{
public:
    static constexpr int capacity = 4096;

    /** Audio thread. */
    void push (const float* left, const float* right, int numSamples) noexcept;

    /** Any thread: copies the newest pairs (at most maxPairs) and returns how many were copied. */
    int copyNewest (float* left, float* right, int maxPairs) const noexcept;

    /** Any thread: how many pairs have been pushed since construction. */
    uint64_t totalPushed() const noexcept { return written.load (std::memory_order_acquire); }

private:
    // Each pair as one 64-bit value (left in the low half): one store per pair, and a reader never
    // sees the two halves of different pairs.
    std::array<std::atomic<uint64_t>, capacity> pairs {};
    std::atomic<uint64_t> written { 0 };
};

//==============================================================================
/** The plug-in instance that the host creates: it measures the audio, publishes the telemetry,
    runs the suggested EQ and owns the assistant client. */
class TavrelProcessor final : public juce::AudioProcessor
{
public:
    TavrelProcessor();
    ~TavrelProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** Message thread. Designs up to eight bands from the suggestions and switches the stage on
        (off for an empty list). The audio thread takes the new set at the start of its next block
        and clears the histories there. Suggestions with unusable numbers (see designBand) leave
        their slot bypassed, and the boosts are scaled down together when the bands would raise
        some frequency by more than maxStageBoostDb. */
    void applyEQ (const std::vector<EQSuggestion>& suggestions);

    /** Message thread. The suggestions of the last applyEQ (at most eight), which the stage keeps
        so that it can design them again for another sample rate. */
    std::vector<EQSuggestion> getAppliedSuggestions() const;

    //==============================================================================
    /** Message thread. What the editor shows (context, points, conversation), kept here so that
        it outlives the editor and is saved with the project. The EQ fields are the processor's
        own and are filled in by getStateInformation. */
    void storeSession (SessionState session);
    SessionState getSession() const;

    /** Counts the states restored by setStateInformation; an open editor shows a new one. */
    int getSessionGeneration() const noexcept { return sessionGeneration.load(); }

    /** Message thread. The coefficients for one suggestion at the given rate, or nothing when its
        numbers cannot give a stable, finite filter (see designEqBand). */
    static std::optional<BiquadCoefficients> designBand (const EQSuggestion& suggestion, double sampleRate);

    /** Audio thread: the values of `processBlock`'s mix-state document at this moment. */
    void captureMixState (MixStateValues& values) const noexcept;

    //==============================================================================
    double currentBpm = 120.0;
    juce::AudioPlayHead::TimeSignature timeSignature {};
    bool isPlaying = false;
    AudioAnalyzer analyzer;
    ApiClient apiClient;
    std::array<EqFilterSlot, 8> eqFilters;
    /** Message thread: the bypass flags of the last applied set. */
    std::array<bool, 8> eqBandBypassed {};
    std::atomic<bool> eqActive { false };
    double currentSampleRate = 44100.0;
    StereoScopeBuffer scope;

private:
    void captureTransport() noexcept;
    void runSuggestedEq (juce::AudioBuffer<float>& buffer) noexcept;

    void redesignAppliedBands();
    /** Designs and publishes the first eight suggestions and sets the switch (on only when there
        are any): applyEQ and a restored state both come here. */
    void installBands (const std::vector<EQSuggestion>& suggestions, bool active);
    void publishBandSet(); // with applyLock held

    TripleBuffer<EqBandSet> eqBandSets;
    mutable std::mutex applyLock;
    std::vector<EQSuggestion> appliedSuggestions; // guarded by applyLock
    EqBandSet messageBandSet; // the last set applied, guarded by applyLock
    EqBandSet audioBandSet;   // the set in use, audio thread only

    mutable std::mutex sessionLock;
    SessionState session; // guarded by sessionLock
    std::atomic<int> sessionGeneration { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrelProcessor)
};
