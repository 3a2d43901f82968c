/*
 * Exercises the processor from three threads for two seconds: one feeds continuous stereo sine
 * blocks to processBlock, one keeps applying EQ suggestions or switching the EQ off, and one reads
 * the analysis and mix-state documents. The shared running flag stops all three loops. The
 * counters show that each loop really overlapped the others. All threads are joined before the
 * counters are checked, so the counts are final.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

// Runs the audio callback on one thread while others use the processor as the editor and the
// assistant client do. Built with ThreadSanitizer in CI, it must report no race.
TEST (ThreadSafety, AudioThreadRunsWhileOtherThreadsUseTheProcessor)
{
    TavrelProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, documents { 0 }, applies { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int offset = 0;
        while (running)
        {
            // The offset carries the sine phase across blocks, so each block continues where the
            // last one ended; 256 matches the block size given to prepareToPlay.
            testing_helpers::fill (buffer, 0, testing_helpers::sine (440.0, 48000.0, 0.5f), offset);
            testing_helpers::fill (buffer, 1, testing_helpers::sine (660.0, 48000.0, 0.5f), offset);
            offset += 256;
            processor.processBlock (buffer, midi);
            ++blocks;
        }
    });

    std::thread controls ([&]
    {
        int i = 0;
        while (running)
        {
            // On every third pass (i becomes 3, 6, 9…) the EQ is switched off instead; other
            // passes apply a bell whose frequency, 200 + (i % 50) * 10, moves between 200 and 690
            // Hz, so the audio thread keeps meeting changed settings.
            if (i++ % 3 == 2)
                processor.eqActive = false;
            else
                processor.applyEQ ({ EQSuggestion { 200.0f + (float) (i % 50) * 10.0f, -3.0f, 1.0f, "Bell", "Mid", {} },
                                     EQSuggestion { 5000.0f, 2.0f, 0.7f, "HighShelf", "Mid", {} } });
            ++applies;
            std::this_thread::yield();
        }
    });

    std::thread readers ([&]
    {
        while (running)
        {
            const auto analysis = processor.analyzer.getAnalysisAsJson();
            const auto mixState = processor.apiClient.mixStateJson.read();
            // An empty mix state is allowed; only a non-empty one must parse as JSON.
            if (mixState.isNotEmpty())
            {
                EXPECT_NO_THROW ((void) nlohmann::json::parse (mixState.toStdString())) << mixState;
            }
            EXPECT_TRUE (analysis.startsWith ("{\"bass_energy\":"));
            ++documents;
        }
    });

    std::this_thread::sleep_for (std::chrono::seconds (2));
    running = false;
    audio.join();
    controls.join();
    readers.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (documents.load(), 100);
    EXPECT_GT (applies.load(), 100);
}
