// processBlock cost: ns per sample and real-time factor (audio seconds per CPU second), for stereo
// 48 kHz blocks, with the suggested-EQ stage off and on (eight bell bands).
#include "BenchmarkSignals.h"
#include "BlockSums.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// This rate is used for prepareToPlay, for the EQ band design and as the divisor of
// realtime_factor.
constexpr double sampleRate = 48000.0;

void configureEq (TavrelProcessor& processor, bool eqOn)
{
    if (! eqOn)
        return;

    std::vector<EQSuggestion> bands;
    // Eight bells at 60 · 2^i Hz (60, 120, … 7680 Hz), Q 1.0, alternating −3 dB and +2 dB.
    for (int i = 0; i < 8; ++i)
        bands.push_back ({ 60.0f * (float) (1 << i), (i % 2 == 0) ? -3.0f : 2.0f, 1.0f, "Bell", "Mid", {} });
    processor.applyEQ (bands);
}

void reportRate (benchmark::State& state, int blockSize)
{
    // kIsRate divides by elapsed seconds and kInvert flips the result. For 1e6 samples in 0.01 s,
    // 1e-3 / 0.01 = 0.1, inverted to 10 ns per sample. realtime_factor is then 20.8 s of audio /
    // 0.01 s, about 2083.
    const auto samples = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["ns_per_sample"] = benchmark::Counter (samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}

void BM_ProcessBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto eqOn = state.range (1) != 0;

    TavrelProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    configureEq (processor, eqOn);

    BenchmarkNoise noise;
    auto block = juce::AudioBuffer<float> (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // A fresh slice of noise each block stops the same input from repeating. ClobberMemory
        // keeps the buffer writes from being optimised away.
        noise.fillNext (block);
        processor.processBlock (block, midi);
        benchmark::ClobberMemory();
    }

    reportRate (state, blockSize);
}

// The worst single block: the one whose first sample completes a 2048-sample frame (a full FIFO
// is analysed when the next pair arrives). The FIFO is filled to its end before each timed block.
void BM_FrameCompletingBlock (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    TavrelProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    auto block = BenchmarkNoise::make (blockSize);
    juce::MidiBuffer midi;
    // With 64 the count is 32, and with 512 it is 4. Both sizes divide 2048 exactly, so these
    // blocks fill the FIFO to its end.
    const auto blocksPerFrame = 2048 / blockSize;
    double worstNs = 0.0;

    for (int i = 0; i < blocksPerFrame; ++i)
        processor.processBlock (block, midi);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (block, midi);
        const auto ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
        // Only the maximum is kept, because the library's own time is an average over iterations.
        worstNs = std::max (worstNs, ns);

        state.PauseTiming();
        // Together with the timed block these make one full frame, so the FIFO is full again
        // before the next timed block.
        for (int i = 0; i < blocksPerFrame - 1; ++i)
            processor.processBlock (block, midi);
        state.ResumeTiming();
    }

    state.counters["worst_block_us"] = worstNs / 1000.0;
}

// The two vector widths side by side, for the parts that have both: the EQ stage (eight bells,
// stereo) and the block sums. Width 1 (AVX2) is skipped on a processor without it.
CpuFeatures::VectorWidth widthArgument (benchmark::State& state)
{
    return state.range (1) != 0 ? CpuFeatures::VectorWidth::avx2 : CpuFeatures::VectorWidth::baseline;
}

bool skippedOnThisProcessor (benchmark::State& state, CpuFeatures::VectorWidth width)
{
    if (CpuFeatures::supports (width))
        return false;

    // The skip is only recorded here; the caller must return before the timing loop.
    state.SkipWithError ("this processor has no AVX2");
    return true;
}

void BM_EqStage (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto width = widthArgument (state);

    if (skippedOnThisProcessor (state, width))
        return;

    // These are the same eight bands as configureEq, but they go straight to runEqSlots without
    // the processor around them.
    std::array<EqFilterSlot, 8> slots {};
    for (size_t k = 0; k < slots.size(); ++k)
        slots[k].coefficients = *designEqBand ({ 60.0f * (float) (1 << k), (k % 2 == 0) ? -3.0f : 2.0f, 1.0f, "Bell", "Mid", {} }, sampleRate);

    // All false: no slot is bypassed.
    const std::array<bool, 8> bypassed {};
    BenchmarkNoise noise;
    auto block = juce::AudioBuffer<float> (2, blockSize);

    for (auto _ : state)
    {
        noise.fillNext (block);
        runEqSlots (width, slots, bypassed, block);
        benchmark::ClobberMemory();
    }

    reportRate (state, blockSize);
}

void BM_BlockSums (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto width = widthArgument (state);

    if (skippedOnThisProcessor (state, width))
        return;

    const auto block = BenchmarkNoise::make (blockSize);

    for (auto _ : state)
        benchmark::DoNotOptimize (sumBlock (width, block.getReadPointer (0), block.getReadPointer (1), blockSize));

    reportRate (state, blockSize);
}

void BM_ForwardTransform (benchmark::State& state)
{
    // Order 11 is a 2048-point transform. The frequency-only transform works in place on twice
    // that many floats, so the buffer holds 4096 with the upper half zero.
    juce::dsp::FFT fft (11);
    std::vector<float> data (4096, 0.0f);
    juce::Random random (3);
    for (int i = 0; i < 2048; ++i)
        data[(size_t) i] = random.nextFloat();
    const auto input = data;

    for (auto _ : state)
    {
        // The transform overwrites its buffer, so the input is restored on each iteration, and the
        // copy is part of the measured time.
        std::copy (input.begin(), input.end(), data.begin());
        fft.performFrequencyOnlyForwardTransform (data.data(), false);
        benchmark::DoNotOptimize (data.data());
    }
}
} // namespace

BENCHMARK (BM_ProcessBlock)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 64, 1 })->Args ({ 512, 1 })->ArgNames ({ "block", "eq" });
BENCHMARK (BM_FrameCompletingBlock)->Arg (64)->Arg (512)->ArgName ("block");
BENCHMARK (BM_ForwardTransform);
// ArgsProduct runs all four pairs of block size and vector width.
BENCHMARK (BM_EqStage)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->ArgNames ({ "block", "avx2" });
BENCHMARK (BM_BlockSums)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->ArgNames ({ "block", "avx2" });

