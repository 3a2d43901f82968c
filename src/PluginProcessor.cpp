#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <cmath>

namespace
{
juce::String serverUrlFromEnvironment()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("TAVREL_SERVER_URL", {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (TAVREL_DEFAULT_SERVER_URL);
}

bool isFinite (const BiquadCoefficients& c) noexcept
{
    return std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::isfinite (c.a1) && std::isfinite (c.a2);
}
} // namespace

//==============================================================================
void EqFilterSlot::reset() noexcept
{
    for (auto& state : history)
        state = { 0.0f, 0.0f };
}

void EqFilterSlot::process (float* samples, int numSamples, int channel, bool bypassed) noexcept
{
    if (channel >= maxChannels)
        return;

    auto& state = history[(size_t) channel];
    const auto c = coefficients;
    auto s1 = state[0];
    auto s2 = state[1];

    // Transposed direct form II, as the framework's IIR filter runs it.
    for (int i = 0; i < numSamples; ++i)
    {
        const auto input = samples[i];
        const auto output = c.b0 * input + s1;
        s1 = c.b1 * input - c.a1 * output + s2;
        s2 = c.b2 * input - c.a2 * output;

        if (! bypassed)
            samples[i] = output;
    }

    // A non-finite sample from upstream would otherwise stay in the history for ever.
    if (! (std::isfinite (s1) && std::isfinite (s2)))
        s1 = s2 = 0.0f;

    state = { s1, s2 };
}

//==============================================================================
void StereoScopeBuffer::push (const float* left, const float* right, int numSamples) noexcept
{
    auto position = written.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i, ++position)
    {
        const auto index = (size_t) (position % capacity);
        leftSamples[index].store (left[i], std::memory_order_relaxed);
        rightSamples[index].store (right[i], std::memory_order_relaxed);
    }

    written.store (position, std::memory_order_release);
}

int StereoScopeBuffer::copyNewest (float* left, float* right, int maxPairs) const noexcept
{
    const auto end = written.load (std::memory_order_acquire);
    const auto count = (int) std::min<uint64_t> (end, (uint64_t) juce::jmin (maxPairs, capacity));
    const auto start = end - (uint64_t) count;

    for (int k = 0; k < count; ++k)
    {
        const auto index = (size_t) ((start + (uint64_t) k) % capacity);
        left[k] = leftSamples[index].load (std::memory_order_relaxed);
        right[k] = rightSamples[index].load (std::memory_order_relaxed);
    }

    return count;
}

//==============================================================================
TavrelProcessor::TavrelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apiClient (TAVREL_DEFAULT_SERVER_URL)
{
    timeSignature.numerator = 4;
    timeSignature.denominator = 4;
    apiClient.serverUrl = serverUrlFromEnvironment();
}

TavrelProcessor::~TavrelProcessor() = default;

const juce::String TavrelProcessor::getName() const
{
    return "Tavrel";
}

void TavrelProcessor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate;
    analyzer.prepare (sampleRate);

    for (auto& slot : eqFilters)
        slot.reset();
}

void TavrelProcessor::releaseResources() {}

void TavrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    captureTransport();

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels > 0 && numSamples > 0)
    {
        analyzer.process (buffer);
        scope.push (buffer.getReadPointer (0), buffer.getReadPointer (juce::jmin (1, numChannels - 1)), numSamples);
    }

    runSuggestedEq (buffer);

    writeMixState (apiClient.mixStateJson.beginWrite());
    apiClient.mixStateJson.publish();
}

void TavrelProcessor::captureTransport() noexcept
{
    auto* hostPlayHead = getPlayHead();

    if (hostPlayHead == nullptr)
        return;

    const auto position = hostPlayHead->getPosition();

    if (! position.hasValue())
        return;

    if (const auto bpm = position->getBpm())
        currentBpm = *bpm;

    if (const auto signature = position->getTimeSignature())
        timeSignature = *signature;

    isPlaying = position->getIsPlaying();
}

void TavrelProcessor::runSuggestedEq (juce::AudioBuffer<float>& buffer) noexcept
{
    // eqActive is read first: a set published before the stage was switched on is then visible.
    const auto active = eqActive.load (std::memory_order_acquire);

    if (eqBandSets.update())
    {
        audioBandSet = eqBandSets.current();

        for (size_t slot = 0; slot < eqFilters.size(); ++slot)
        {
            eqFilters[slot].coefficients = audioBandSet.coefficients[slot];
            eqFilters[slot].reset();
        }
    }

    if (! active)
        return;

    const auto numSamples = buffer.getNumSamples();

    for (size_t slot = 0; slot < eqFilters.size(); ++slot)
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            eqFilters[slot].process (buffer.getWritePointer (channel), numSamples, channel, audioBandSet.bypassed[slot]);
}

void TavrelProcessor::writeMixState (MixStateDocument::Text& text) const noexcept
{
    TextWriter writer (text.chars.data(), text.capacity);
    char analysis[AudioAnalyzer::maxDocumentLength];
    const auto analysisLength = analyzer.writeAnalysisJson (analysis, sizeof (analysis));

    writer.append ("{\"audio\": ");
    writer.append (analysis, analysisLength);
    writer.append (",\"bpm\": ");
    writer.appendFixed (currentBpm, 1);
    writer.append (",\"time_sig\": \"");
    writer.appendInt (timeSignature.numerator);
    writer.append ("/");
    writer.appendInt (timeSignature.denominator);
    writer.append ("\",\"is_playing\": ");
    writer.append (isPlaying ? "true" : "false");
    writer.append ("}");

    text.length = writer.length();
}

//==============================================================================
std::optional<BiquadCoefficients> TavrelProcessor::designBand (const EQSuggestion& s, double sampleRate)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    if (! (std::isfinite (s.freqHz) && std::isfinite (s.gainDb) && std::isfinite (s.q)))
        return std::nullopt;

    if (s.q <= 0.0f || s.freqHz <= 0.0f || s.freqHz >= sampleRate * 0.5)
        return std::nullopt;

    const auto gain = juce::Decibels::decibelsToGain (s.gainDb);
    const auto rate = sampleRate;

    Coefficients::Ptr designed;

    if (s.filterType == "LowShelf")
        designed = Coefficients::makeLowShelf (rate, s.freqHz, s.q, gain);
    else if (s.filterType == "HighShelf")
        designed = Coefficients::makeHighShelf (rate, s.freqHz, s.q, gain);
    else if (s.filterType == "HighPass" || s.filterType == "HP")
        designed = Coefficients::makeHighPass (rate, s.freqHz, s.q);
    else if (s.filterType == "LowPass" || s.filterType == "LP")
        designed = Coefficients::makeLowPass (rate, s.freqHz, s.q);
    else
        designed = Coefficients::makePeakFilter (rate, s.freqHz, s.q, gain);

    const auto* raw = designed->getRawCoefficients();
    const BiquadCoefficients result { raw[0], raw[1], raw[2], raw[3], raw[4] };

    if (! isFinite (result))
        return std::nullopt;

    return result;
}

void TavrelProcessor::applyEQ (const std::vector<EQSuggestion>& suggestions)
{
    // Callers are expected on the message thread; the lock keeps a second caller from mixing
    // two sets. The audio thread never takes it.
    const std::lock_guard<std::mutex> lock (applyLock);

    auto& set = messageBandSet; // slots beyond the list keep their coefficients
    set.bypassed.fill (true);

    const auto count = juce::jmin (suggestions.size(), set.coefficients.size());

    for (size_t i = 0; i < count; ++i)
    {
        if (const auto band = designBand (suggestions[i], currentSampleRate))
        {
            set.coefficients[i] = *band;
            set.bypassed[i] = false;
        }
    }

    eqBandBypassed = set.bypassed;
    eqBandSets.writeBuffer() = set;
    eqBandSets.publish();
    eqActive.store (! suggestions.empty(), std::memory_order_release);
}

//==============================================================================
double TavrelProcessor::getTailLengthSeconds() const { return 0.0; }
bool TavrelProcessor::acceptsMidi() const { return false; }
bool TavrelProcessor::producesMidi() const { return false; }
bool TavrelProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TavrelProcessor::createEditor() { return new TavrelEditor (*this); }
bool TavrelProcessor::hasEditor() const { return true; }

int TavrelProcessor::getNumPrograms() { return 1; }
int TavrelProcessor::getCurrentProgram() { return 0; }
void TavrelProcessor::setCurrentProgram (int) {}
const juce::String TavrelProcessor::getProgramName (int) { return {}; }
void TavrelProcessor::changeProgramName (int, const juce::String&) {}

void TavrelProcessor::getStateInformation (juce::MemoryBlock&) {}
void TavrelProcessor::setStateInformation (const void*, int) {}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavrelProcessor();
}
