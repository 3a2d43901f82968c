#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

#if TAVREL_HAS_AVX2_PATHS
 #include <immintrin.h>
#endif

namespace
{
juce::String serverUrlFromEnvironment()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("TAVREL_SERVER_URL", {});
    return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (TAVREL_DEFAULT_SERVER_URL);
}

// A token that could not stand in a header line (a line break, a control character) is not
// sent: it could otherwise add headers of its own to the request.
juce::String serverTokenFromEnvironment()
{
    const auto token = juce::SystemStats::getEnvironmentVariable ("TAVREL_SERVER_TOKEN", {});

    for (auto p = token.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c <= 0x20 || c >= 0x7F)
            return {};
    }

    return token;
}
} // namespace

//==============================================================================
void EqFilterSlot::reset() noexcept
{
    for (auto& state : history)
        state = { 0.0f, 0.0f };
}

namespace
{
constexpr int numEqSlots = 8;

void storeHistory (EqFilterSlot& slot, int channel, float s1, float s2) noexcept
{
    // A non-finite sample from upstream would otherwise stay in the history for ever.
    const auto finite = std::isfinite (s1) && std::isfinite (s2);
    slot.history[(size_t) channel] = { finite ? s1 : 0.0f, finite ? s2 : 0.0f };
}

#if JUCE_USE_SSE_INTRINSICS
/** Drives a software pipeline of the eight sections over a block: step m feeds sample m to the
    first section while section k works on sample m - k, so the last sample leaves seven steps
    after it entered. The first and last seven steps are told to check which sections have a
    sample. */
template <typename Step>
void runPipelineSteps (int numSamples, Step&& step) noexcept
{
    const auto lastStep = numSamples + numEqSlots - 1;
    int m = 0;

    for (; m < juce::jmin (numEqSlots - 1, lastStep); ++m)
        step (m, true);

    for (; m < numSamples; ++m)
        step (m, false);

    for (; m < lastStep; ++m)
        step (m, true);
}

/** Up to four channels side by side in the lanes of one vector. The eight sections are
    software-pipelined: in step m, section k works on sample m - k, so the eight updates of a step
    are independent and the processor runs them in parallel instead of waiting for each section's
    output in turn. */
void runChannelGroup (std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed, juce::AudioBuffer<float>& buffer, int first,
                      int used) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    std::array<float*, 4> channel {};

    for (int lane = 0; lane < 4; ++lane)
        channel[(size_t) lane] = buffer.getWritePointer (first + juce::jmin (lane, used - 1)); // spare lanes read a real channel

    __m128 b0[numEqSlots], b1[numEqSlots], b2[numEqSlots], a1[numEqSlots], a2[numEqSlots], s1[numEqSlots], s2[numEqSlots];
    __m128 stage[numEqSlots + 1]; // stage[k]: the sample waiting for section k

    for (int k = 0; k < numEqSlots; ++k)
    {
        const auto& c = slots[(size_t) k].coefficients;
        b0[k] = _mm_set1_ps (c.b0);
        b1[k] = _mm_set1_ps (c.b1);
        b2[k] = _mm_set1_ps (c.b2);
        a1[k] = _mm_set1_ps (c.a1);
        a2[k] = _mm_set1_ps (c.a2);

        alignas (16) float h1[4] {}, h2[4] {};
        for (int lane = 0; lane < used; ++lane)
        {
            h1[lane] = slots[(size_t) k].history[(size_t) (first + lane)][0];
            h2[lane] = slots[(size_t) k].history[(size_t) (first + lane)][1];
        }
        s1[k] = _mm_load_ps (h1);
        s2[k] = _mm_load_ps (h2);
    }

    for (auto& v : stage)
        v = _mm_setzero_ps();

    const auto section = [&] (int k)
    {
        const auto x = stage[k];
        const auto y = _mm_add_ps (_mm_mul_ps (b0[k], x), s1[k]);
        s1[k] = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (b1[k], x), s2[k]), _mm_mul_ps (a1[k], y));
        s2[k] = _mm_sub_ps (_mm_mul_ps (b2[k], x), _mm_mul_ps (a2[k], y));
        stage[k + 1] = bypassed[(size_t) k] ? x : y;
    };

    const auto step = [&] (int m, bool checkEdges)
    {
        if (m < numSamples)
            stage[0] = _mm_setr_ps (channel[0][m], channel[1][m], channel[2][m], channel[3][m]);

        // Highest section first: each reads what the section before it left in the previous step.
        for (int k = numEqSlots - 1; k >= 0; --k)
            if (! checkEdges || (m - k >= 0 && m - k < numSamples))
                section (k);

        if (const auto done = m - (numEqSlots - 1); done >= 0)
        {
            alignas (16) float out[4];
            _mm_store_ps (out, stage[numEqSlots]);

            for (int lane = 0; lane < used; ++lane)
                channel[(size_t) lane][done] = out[lane];
        }
    };

    runPipelineSteps (numSamples, step);

    for (int k = 0; k < numEqSlots; ++k)
    {
        alignas (16) float h1[4], h2[4];
        _mm_store_ps (h1, s1[k]);
        _mm_store_ps (h2, s2[k]);

        for (int lane = 0; lane < used; ++lane)
            storeHistory (slots[(size_t) k], first + lane, h1[lane], h2[lane]);
    }
}

/** Stereo, the usual case: one vector holds both channels of two sections, (left, right) of
    section j and of section j + 4, so a step takes four vector sections instead of eight with half
    the lanes idle. Each lane does exactly the arithmetic of the one-channel path, so the output
    is the same to the bit. */
void runStereoPairs (std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed, juce::AudioBuffer<float>& buffer) noexcept
{
    constexpr int numPairs = numEqSlots / 2;
    const auto numSamples = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    __m128 b0[numPairs], b1[numPairs], b2[numPairs], a1[numPairs], a2[numPairs], s1[numPairs], s2[numPairs], bypass[numPairs], out[numPairs];

    for (int j = 0; j < numPairs; ++j)
    {
        const auto& low = slots[(size_t) j];
        const auto& high = slots[(size_t) j + numPairs];
        const auto pair = [] (float lowValue, float highValue) { return _mm_setr_ps (lowValue, lowValue, highValue, highValue); };

        b0[j] = pair (low.coefficients.b0, high.coefficients.b0);
        b1[j] = pair (low.coefficients.b1, high.coefficients.b1);
        b2[j] = pair (low.coefficients.b2, high.coefficients.b2);
        a1[j] = pair (low.coefficients.a1, high.coefficients.a1);
        a2[j] = pair (low.coefficients.a2, high.coefficients.a2);
        s1[j] = _mm_setr_ps (low.history[0][0], low.history[1][0], high.history[0][0], high.history[1][0]);
        s2[j] = _mm_setr_ps (low.history[0][1], low.history[1][1], high.history[0][1], high.history[1][1]);

        const auto lowMask = bypassed[(size_t) j] ? -1 : 0;
        const auto highMask = bypassed[(size_t) j + numPairs] ? -1 : 0;
        bypass[j] = _mm_castsi128_ps (_mm_setr_epi32 (lowMask, lowMask, highMask, highMask));
        out[j] = _mm_setzero_ps();
    }

    const auto select = [] (__m128 mask, __m128 whenSet, __m128 otherwise) { return _mm_or_ps (_mm_and_ps (mask, whenSet), _mm_andnot_ps (mask, otherwise)); };
    const auto anyBypassed = std::any_of (bypassed.begin(), bypassed.end(), [] (bool b) { return b; });

    // Step m: section k works on sample m - k. The inputs are what the sections before left in
    // the previous step: pair j takes pair j - 1's outputs; pair 0 takes the new sample (low
    // lanes) and section 3's output (high lanes).
    const auto step = [&] (int m, bool checkEdges)
    {
        const auto input = m < numSamples ? _mm_setr_ps (left[m], right[m], 0.0f, 0.0f) : _mm_setzero_ps();
        __m128 in[numPairs] = { _mm_movelh_ps (input, out[numPairs - 1]), out[0], out[1], out[2] };

        for (int j = 0; j < numPairs; ++j)
        {
            const auto x = in[j];
            const auto y = _mm_add_ps (_mm_mul_ps (b0[j], x), s1[j]);
            // y, the newest value, enters last: the state's chain from step to step is one operation shorter.
            const auto nextS1 = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (b1[j], x), s2[j]), _mm_mul_ps (a1[j], y));
            const auto nextS2 = _mm_sub_ps (_mm_mul_ps (b2[j], x), _mm_mul_ps (a2[j], y));

            if (checkEdges)
            {
                // Sections whose sample does not exist yet (or any more) stand still.
                const auto lowSample = m - j, highSample = m - j - numPairs;
                const auto lowValid = lowSample >= 0 && lowSample < numSamples ? -1 : 0;
                const auto highValid = highSample >= 0 && highSample < numSamples ? -1 : 0;
                const auto valid = _mm_castsi128_ps (_mm_setr_epi32 (lowValid, lowValid, highValid, highValid));
                s1[j] = select (valid, nextS1, s1[j]);
                s2[j] = select (valid, nextS2, s2[j]);
                out[j] = select (valid, select (bypass[j], x, y), out[j]);
            }
            else
            {
                s1[j] = nextS1;
                s2[j] = nextS2;
                out[j] = anyBypassed ? select (bypass[j], x, y) : y; // usually every applied band is on
            }
        }

        if (const auto done = m - (numEqSlots - 1); done >= 0 && done < numSamples)
        {
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, out[numPairs - 1]);
            left[done] = lanes[2];
            right[done] = lanes[3];
        }
    };

    runPipelineSteps (numSamples, step);

    for (int j = 0; j < numPairs; ++j)
    {
        alignas (16) float h1[4], h2[4];
        _mm_store_ps (h1, s1[j]);
        _mm_store_ps (h2, s2[j]);

        for (int channel = 0; channel < 2; ++channel)
        {
            storeHistory (slots[(size_t) j], channel, h1[channel], h2[channel]);
            storeHistory (slots[(size_t) j + numPairs], channel, h1[channel + 2], h2[channel + 2]);
        }
    }
}

#if TAVREL_HAS_AVX2_PATHS
/** Stereo with eight lanes: one vector holds both channels of the even sections (0, 2, 4, 6),
    the other both channels of the odd sections (1, 3, 5, 7), each section's (left, right) pair in
    one 64-bit lane. In step m section k works on sample m - k: an odd section takes the output of
    the even section in the same lane, an even section that of the odd section one lane below (the
    new sample enters at the bottom), and section 7's output leaves at the top. Only every second
    hand-over needs a shuffle. Each lane does exactly the arithmetic of the one-channel path, so
    the output is the same to the bit. */
TAVREL_TARGET_AVX2 void runStereoAvx2 (std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed, juce::AudioBuffer<float>& buffer) noexcept
{
    constexpr int numHalves = 2; // [0]: the even sections, [1]: the odd ones
    const auto numSamples = buffer.getNumSamples();
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    __m256 b0[numHalves], b1[numHalves], b2[numHalves], a1[numHalves], a2[numHalves], s1[numHalves], s2[numHalves], bypass[numHalves], out[numHalves];
    __m256i sectionOfLane[numHalves];

    for (int half = 0; half < numHalves; ++half)
    {
        alignas (32) float cb0[8], cb1[8], cb2[8], ca1[8], ca2[8], h1[8], h2[8];
        alignas (32) int mask[8], section[8];

        for (int lane = 0; lane < 8; ++lane)
        {
            const auto k = 2 * (lane / 2) + half, channel = lane % 2;
            const auto& slot = slots[(size_t) k];
            cb0[lane] = slot.coefficients.b0;
            cb1[lane] = slot.coefficients.b1;
            cb2[lane] = slot.coefficients.b2;
            ca1[lane] = slot.coefficients.a1;
            ca2[lane] = slot.coefficients.a2;
            h1[lane] = slot.history[(size_t) channel][0];
            h2[lane] = slot.history[(size_t) channel][1];
            mask[lane] = bypassed[(size_t) k] ? -1 : 0;
            section[lane] = k;
        }

        b0[half] = _mm256_load_ps (cb0);
        b1[half] = _mm256_load_ps (cb1);
        b2[half] = _mm256_load_ps (cb2);
        a1[half] = _mm256_load_ps (ca1);
        a2[half] = _mm256_load_ps (ca2);
        s1[half] = _mm256_load_ps (h1);
        s2[half] = _mm256_load_ps (h2);
        bypass[half] = _mm256_castsi256_ps (_mm256_load_si256 (reinterpret_cast<const __m256i*> (mask)));
        sectionOfLane[half] = _mm256_load_si256 (reinterpret_cast<const __m256i*> (section));
        out[half] = _mm256_setzero_ps();
    }

    const auto anyBypassed = std::any_of (bypassed.begin(), bypassed.end(), [] (bool b) { return b; });
    const auto lastStep = numSamples + numEqSlots - 1;

    // The steps run here rather than through runPipelineSteps: a lambda would not carry this
    // function's AVX2 target.
    for (int m = 0; m < lastStep; ++m)
    {
        // The inputs are what the sections before left in the previous step.
        const auto newPair = m < numSamples ? _mm_unpacklo_ps (_mm_load_ss (left + m), _mm_load_ss (right + m)) : _mm_setzero_ps();
        const auto oddMovedUp = _mm256_permute4x64_pd (_mm256_castps_pd (out[1]), _MM_SHUFFLE (2, 1, 0, 0));
        const __m256 in[numHalves] = { _mm256_castpd_ps (_mm256_blend_pd (oddMovedUp, _mm256_castpd128_pd256 (_mm_castps_pd (newPair)), 0b0001)),
                                       out[0] };

        // The first and last seven steps: sections whose sample does not exist yet (or any more)
        // stand still.
        const auto checkEdges = m < numEqSlots - 1 || m >= numSamples;

        for (int half = 0; half < numHalves; ++half)
        {
            const auto x = in[half];
            const auto y = _mm256_add_ps (_mm256_mul_ps (b0[half], x), s1[half]);
            const auto nextS1 = _mm256_sub_ps (_mm256_add_ps (_mm256_mul_ps (b1[half], x), s2[half]), _mm256_mul_ps (a1[half], y));
            const auto nextS2 = _mm256_sub_ps (_mm256_mul_ps (b2[half], x), _mm256_mul_ps (a2[half], y));
            const auto output = anyBypassed ? _mm256_blendv_ps (y, x, bypass[half]) : y; // usually every applied band is on

            if (checkEdges)
            {
                const auto sample = _mm256_sub_epi32 (_mm256_set1_epi32 (m), sectionOfLane[half]);
                const auto valid = _mm256_castsi256_ps (_mm256_and_si256 (_mm256_cmpgt_epi32 (sample, _mm256_set1_epi32 (-1)),
                                                                          _mm256_cmpgt_epi32 (_mm256_set1_epi32 (numSamples), sample)));
                s1[half] = _mm256_blendv_ps (s1[half], nextS1, valid);
                s2[half] = _mm256_blendv_ps (s2[half], nextS2, valid);
                out[half] = _mm256_blendv_ps (out[half], output, valid);
            }
            else
            {
                s1[half] = nextS1;
                s2[half] = nextS2;
                out[half] = output;
            }
        }

        if (const auto done = m - (numEqSlots - 1); done >= 0)
        {
            const auto top = _mm256_extractf128_ps (out[1], 1);
            left[done] = _mm_cvtss_f32 (_mm_movehl_ps (top, top));
            right[done] = _mm_cvtss_f32 (_mm_shuffle_ps (top, top, _MM_SHUFFLE (3, 3, 3, 3)));
        }
    }

    for (int half = 0; half < numHalves; ++half)
    {
        alignas (32) float h1[8], h2[8];
        _mm256_store_ps (h1, s1[half]);
        _mm256_store_ps (h2, s2[half]);

        for (int lane = 0; lane < 8; ++lane)
            storeHistory (slots[(size_t) (2 * (lane / 2) + half)], lane % 2, h1[lane], h2[lane]);
    }
}
#endif
#else
/** One channel, sample by sample through all eight sections (transposed direct form II). */
void runChannel (std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed, float* samples, int numSamples, int channel) noexcept
{
    std::array<BiquadCoefficients, numEqSlots> c;
    std::array<float, numEqSlots> s1, s2;

    for (size_t k = 0; k < (size_t) numEqSlots; ++k)
    {
        c[k] = slots[k].coefficients;
        s1[k] = slots[k].history[(size_t) channel][0];
        s2[k] = slots[k].history[(size_t) channel][1];
    }

    for (int i = 0; i < numSamples; ++i)
    {
        auto x = samples[i];

        for (size_t k = 0; k < (size_t) numEqSlots; ++k)
        {
            const auto y = c[k].b0 * x + s1[k];
            s1[k] = (c[k].b1 * x + s2[k]) - c[k].a1 * y; // y, the newest value, enters last: a shorter dependency chain
            s2[k] = c[k].b2 * x - c[k].a2 * y;
            x = bypassed[k] ? x : y;
        }

        samples[i] = x;
    }

    for (size_t k = 0; k < (size_t) numEqSlots; ++k)
        storeHistory (slots[k], channel, s1[k], s2[k]);
}
#endif
} // namespace

void runEqSlots (CpuFeatures::VectorWidth width, std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed,
                 juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = juce::jmin (buffer.getNumChannels(), EqFilterSlot::maxChannels);

#if JUCE_USE_SSE_INTRINSICS
    if (numChannels == 2)
    {
       #if TAVREL_HAS_AVX2_PATHS
        if (width == CpuFeatures::VectorWidth::avx2)
        {
            runStereoAvx2 (slots, bypassed, buffer);
            return;
        }
       #endif

        runStereoPairs (slots, bypassed, buffer);
        return;
    }

    for (int first = 0; first < numChannels; first += 4)
        runChannelGroup (slots, bypassed, buffer, first, juce::jmin (4, numChannels - first));
#else
    juce::ignoreUnused (width);

    for (int channel = 0; channel < numChannels; ++channel)
        runChannel (slots, bypassed, buffer.getWritePointer (channel), buffer.getNumSamples(), channel);
#endif
}

void runEqSlots (std::array<EqFilterSlot, 8>& slots, const std::array<bool, 8>& bypassed, juce::AudioBuffer<float>& buffer) noexcept
{
    runEqSlots (CpuFeatures::widest(), slots, bypassed, buffer);
}

//==============================================================================
namespace
{
inline uint64_t packPair (float left, float right) noexcept
{
    uint32_t l, r;
    std::memcpy (&l, &left, sizeof (l));
    std::memcpy (&r, &right, sizeof (r));
    return (uint64_t) l | ((uint64_t) r << 32);
}

inline void unpackPair (uint64_t pair, float& left, float& right) noexcept
{
    const auto l = (uint32_t) pair, r = (uint32_t) (pair >> 32);
    std::memcpy (&left, &l, sizeof (left));
    std::memcpy (&right, &r, sizeof (right));
}
} // namespace

void StereoScopeBuffer::push (const float* left, const float* right, int numSamples) noexcept
{
    const auto position = written.load (std::memory_order_relaxed);
    auto index = (int) (position % capacity);

    // In at most two runs, up to the end of the ring and on from its start.
    for (int done = 0; done < numSamples;)
    {
        const auto count = juce::jmin (numSamples - done, capacity - index);
        auto* slots = pairs.data() + index;
        int i = 0;

       #if defined(__SSE2__) && defined(__x86_64__)
        // Four pairs at a time: interleaving four left and four right samples gives the packed
        // pairs, each stored whole.
        for (; i + 4 <= count; i += 4)
        {
            const auto l = _mm_loadu_ps (left + done + i), r = _mm_loadu_ps (right + done + i);
            const auto first = _mm_castps_si128 (_mm_unpacklo_ps (l, r)), second = _mm_castps_si128 (_mm_unpackhi_ps (l, r));
            slots[i].store ((uint64_t) _mm_cvtsi128_si64 (first), std::memory_order_relaxed);
            slots[i + 1].store ((uint64_t) _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (first, first)), std::memory_order_relaxed);
            slots[i + 2].store ((uint64_t) _mm_cvtsi128_si64 (second), std::memory_order_relaxed);
            slots[i + 3].store ((uint64_t) _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (second, second)), std::memory_order_relaxed);
        }
       #endif

        for (; i < count; ++i)
            slots[i].store (packPair (left[done + i], right[done + i]), std::memory_order_relaxed);

        done += count;
        index = 0;
    }

    written.store (position + (uint64_t) numSamples, std::memory_order_release);
}

int StereoScopeBuffer::copyNewest (float* left, float* right, int maxPairs) const noexcept
{
    const auto end = written.load (std::memory_order_acquire);
    const auto count = (int) std::min<uint64_t> (end, (uint64_t) juce::jmin (maxPairs, capacity));
    const auto start = end - (uint64_t) count;

    for (int k = 0; k < count; ++k)
        unpackPair (pairs[(size_t) ((start + (uint64_t) k) % capacity)].load (std::memory_order_relaxed), left[k], right[k]);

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
    apiClient.bearerToken = serverTokenFromEnvironment();
}

TavrelProcessor::~TavrelProcessor() = default;

const juce::String TavrelProcessor::getName() const
{
    return "Tavrel";
}

void TavrelProcessor::prepareToPlay (double sampleRate, int)
{
    const auto rateChanged = ! juce::exactlyEqual (sampleRate, currentSampleRate);
    currentSampleRate = sampleRate;
    analyzer.prepare (sampleRate);

    for (auto& slot : eqFilters)
        slot.reset();

    // Coefficients belong to a rate: redesign the applied bands so each stays at the frequency the
    // user applied. The audio thread takes the new set before it processes again.
    if (rateChanged)
        redesignAppliedBands();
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

    captureMixState (apiClient.mixStateJson.beginWrite());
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

    runEqSlots (eqFilters, audioBandSet.bypassed, buffer);
}

void TavrelProcessor::captureMixState (MixStateValues& values) const noexcept
{
    values.analysis = analyzer.snapshot();
    values.bpm = currentBpm;
    values.numerator = timeSignature.numerator;
    values.denominator = timeSignature.denominator;
    values.isPlaying = isPlaying;
}

//==============================================================================
std::optional<BiquadCoefficients> TavrelProcessor::designBand (const EQSuggestion& suggestion, double sampleRate)
{
    return designEqBand (suggestion, sampleRate);
}

void TavrelProcessor::applyEQ (const std::vector<EQSuggestion>& suggestions)
{
    installBands (suggestions, true);
}

std::vector<EQSuggestion> TavrelProcessor::getAppliedSuggestions() const
{
    const std::lock_guard<std::mutex> lock (applyLock);
    return appliedSuggestions;
}

void TavrelProcessor::redesignAppliedBands()
{
    const std::lock_guard<std::mutex> lock (applyLock);

    if (! appliedSuggestions.empty())
        publishBandSet();
}

void TavrelProcessor::publishBandSet()
{
    auto& set = messageBandSet; // slots beyond the list keep their coefficients
    designBoundedBandSet (appliedSuggestions, currentSampleRate, set);

    eqBandBypassed = set.bypassed;
    eqBandSets.writeBuffer() = set;
    eqBandSets.publish();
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
const juce::String TavrelProcessor::getProgramName (int) { return "Default"; } // hosts list it in their preset menus
void TavrelProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TavrelProcessor::storeSession (SessionState newSession)
{
    const std::lock_guard<std::mutex> lock (sessionLock);
    session = std::move (newSession);
}

SessionState TavrelProcessor::getSession() const
{
    const std::lock_guard<std::mutex> lock (sessionLock);
    return session;
}

void TavrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // On the message thread an open editor is asked for what it shows right now; otherwise the
    // last state it handed over is saved.
    if (juce::MessageManager::existsAndIsCurrentThread())
        if (auto* editor = dynamic_cast<TavrelEditor*> (getActiveEditor()))
            storeSession (editor->captureSession());

    auto state = getSession();
    state.appliedSuggestions = getAppliedSuggestions();
    state.eqActive = eqActive.load();
    destData = state.toBlock();
}

void TavrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Anything that is not a complete state of a version this build reads gives the defaults.
    auto restored = sizeInBytes > 0 ? SessionState::fromBlock (data, (size_t) sizeInBytes) : std::nullopt;
    auto state = restored.value_or (SessionState {});

    installBands (state.appliedSuggestions, state.eqActive);
    storeSession (std::move (state));
    ++sessionGeneration;
}

void TavrelProcessor::installBands (const std::vector<EQSuggestion>& suggestions, bool active)
{
    // Callers are expected on the message thread; the lock keeps a second caller from mixing
    // two sets. The audio thread never takes it.
    const std::lock_guard<std::mutex> lock (applyLock);
    appliedSuggestions.assign (suggestions.begin(), suggestions.begin() + (std::ptrdiff_t) juce::jmin (suggestions.size(), (size_t) 8));
    publishBandSet();
    eqActive.store (active && ! appliedSuggestions.empty(), std::memory_order_release);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavrelProcessor();
}
