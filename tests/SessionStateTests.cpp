// What the user applied and saw is saved with the host project and comes back, and no saved block,
// however damaged or hostile, can crash, hang or take over the plug-in.
#include "AllocationTrap.h"
#include "GuiTestHelpers.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "SessionState.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
// Every band gets the channel "Mid", and the reason defaults to empty.
EQSuggestion band (float freq, float gain, float q, const char* type, const char* reason = "")
{
    return EQSuggestion { freq, gain, q, type, "Mid", reason };
}

SessionState fullSession()
{
    // Fills the session with non-default values, so any field lost in the round trip shows up as a
    // changed value.
    SessionState s;
    s.eqActive = true;
    s.appliedSuggestions = { band (1000.0f, -12.0f, 1.0f, "Bell", "mud"), band (80.0f, 0.0f, 0.7f, "HighPass") };
    s.trackType = 3;
    s.focus = 2;
    s.eqPoints = { { 250.0f, -3.0f, 1.4f, true, false }, { 8000.0f, 2.0f, 0.7f, false, true } };
    // The first message mixes ASCII with multi-byte UTF-8 characters, so the text round trip
    // covers more than plain ASCII.
    s.history = { { ChatMessage::Role::user, juce::String::fromUTF8 ("Why is it muddy? \xE2\x80\x94 \xF0\x9F\x8E\xB8") },
                  { ChatMessage::Role::assistant, "Cut 250 Hz." } };
    AIAnalysis answer;
    answer.isValid = true;
    answer.summary = "Mud";
    answer.statusSeverity = "warning";
    answer.eqSuggestions = { band (250.0f, -3.0f, 1.2f, "Bell", "mud") };
    answer.overlayTargets = { { 200.0f, 300.0f, "Mud", "#FF5555" }, { 5000.0f, 9000.0f, "Air", "#a855f7" } };
    answer.phaseWarning = "Check the overheads";
    answer.routingAdvice = "Bus the drums";
    s.latestAnswer = answer;
    // The pending suggestions are the answer's single band.
    s.pendingSuggestions = answer.eqSuggestions;
    return s;
}

void expectSameSuggestions (const std::vector<EQSuggestion>& a, const std::vector<EQSuggestion>& b)
{
    // Floats are compared with exact equality, so the block must hold them without rounding.
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i].freqHz, b[i].freqHz);
        EXPECT_EQ (a[i].gainDb, b[i].gainDb);
        EXPECT_EQ (a[i].q, b[i].q);
        EXPECT_EQ (a[i].filterType, b[i].filterType);
        EXPECT_EQ (a[i].channel, b[i].channel);
        EXPECT_EQ (a[i].reason, b[i].reason);
    }
}

/** The gain in dB at one frequency, measured on the settled second half of a sine. */
double responseDb (TavrelProcessor& processor, double frequency, double sampleRate)
{
    // One second of sine at the given rate. Only the second half is measured, so the filter's
    // start-up transient does not count; at 48000 Hz that is samples 24000 to 47999. The −300
    // floor makes silence read as −300 dB rather than minus infinity.
    juce::AudioBuffer<float> signal (2, (int) sampleRate);
    fill (signal, 0, sine (frequency, sampleRate, 0.5f));
    fill (signal, 1, sine (frequency, sampleRate, 0.5f));
    const auto half = signal.getNumSamples() / 2;
    const auto inputRms = signal.getRMSLevel (0, half, half);
    processInBlocks (processor, signal, 512);
    return juce::Decibels::gainToDecibels ((double) signal.getRMSLevel (0, half, half) / inputRms, -300.0);
}

juce::MemoryBlock stateOf (TavrelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

//==============================================================================
TEST (SessionState, EveryFieldSurvivesTheBlock)
{
    const auto saved = fullSession();
    const auto block = saved.toBlock();
    const auto restored = SessionState::fromBlock (block.getData(), block.getSize());
    ASSERT_TRUE (restored.has_value());

    EXPECT_EQ (restored->eqActive, true);
    expectSameSuggestions (restored->appliedSuggestions, saved.appliedSuggestions);
    EXPECT_EQ (restored->trackType, 3);
    EXPECT_EQ (restored->focus, 2);
    ASSERT_EQ (restored->eqPoints.size(), 2u);
    // The second point is the inactive one that came from a suggestion, so both flags are checked
    // with non-default values.
    EXPECT_EQ (restored->eqPoints[1].freqHz, 8000.0f);
    EXPECT_FALSE (restored->eqPoints[1].active);
    EXPECT_TRUE (restored->eqPoints[1].fromSuggestion);
    ASSERT_EQ (restored->history.size(), 2u);
    EXPECT_EQ (restored->history[0].content, saved.history[0].content);
    EXPECT_EQ (restored->history[1].role, ChatMessage::Role::assistant);
    ASSERT_TRUE (restored->latestAnswer.has_value());
    EXPECT_EQ (restored->latestAnswer->summary, "Mud");
    EXPECT_EQ (restored->latestAnswer->routingAdvice, "Bus the drums");
    ASSERT_EQ (restored->latestAnswer->overlayTargets.size(), 2u);
    EXPECT_EQ (restored->latestAnswer->overlayTargets[1].label, "Air");
    expectSameSuggestions (restored->pendingSuggestions, saved.pendingSuggestions);
}

TEST (SessionState, ALongConversationLosesItsOldestTurnsToStayWithinTheBound)
{
    auto session = fullSession();
    session.history.clear();
    // 400 turns of over 5000 characters each, about two million characters in all, far more than
    // one block may hold.
    for (int i = 0; i < 400; ++i)
        session.history.push_back ({ i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant,
                                     "turn " + juce::String (i) + " " + juce::String::repeatedString ("x", 5000) });

    const auto block = session.toBlock();
    EXPECT_LE (block.getSize(), SessionState::maxBytes);
    const auto restored = SessionState::fromBlock (block.getData(), block.getSize());
    ASSERT_TRUE (restored.has_value());
    ASSERT_GT (restored->history.size(), 100u);
    ASSERT_LT (restored->history.size(), 400u);
    EXPECT_TRUE (restored->history.back().content.startsWith ("turn 399 ")) << "the newest turn is kept";
    // The oldest kept turn must be number 400 minus the kept count; for example, 150 kept turns
    // begin at "turn 250 ". The kept turns are therefore the newest ones, with none skipped.
    EXPECT_TRUE (restored->history.front().content.startsWith ("turn " + juce::String (400 - (int) restored->history.size()) + " "));
    // Trimming the history must not drop the answer.
    EXPECT_EQ (restored->latestAnswer->summary, "Mud");

    // A single turn larger than the bound: the rest of the state still fits and is kept.
    session.history = { { ChatMessage::Role::user, juce::String::repeatedString ("x", 2 * 1024 * 1024) } };
    const auto oversized = session.toBlock();
    EXPECT_LE (oversized.getSize(), SessionState::maxBytes);
    const auto kept = SessionState::fromBlock (oversized.getData(), oversized.getSize());
    ASSERT_TRUE (kept.has_value());
    // The oversized turn is dropped whole rather than cut to fit.
    EXPECT_TRUE (kept->history.empty());
    EXPECT_EQ (kept->appliedSuggestions.size(), 2u);
    EXPECT_EQ (kept->eqPoints.size(), 2u);
}

TEST (SessionState, DamagedOrForeignBlocksGiveNothing)
{
    const auto block = fullSession().toBlock();
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    // Every truncation.
    for (size_t size = 0; size < block.getSize(); ++size)
        ASSERT_FALSE (SessionState::fromBlock (bytes, size).has_value()) << size;

    // Returns a copy of the valid block with one byte replaced, leaving the original intact for
    // later cases.
    const auto withByte = [&] (size_t at, uint8_t value)
    {
        juce::MemoryBlock copy (block);
        static_cast<uint8_t*> (copy.getData())[at] = value;
        return copy;
    };

    // Changing byte 4 to 2, or byte 0 to 'X', must each be rejected even though the rest of the
    // block is intact.
    const auto futureVersion = withByte (4, 2);
    EXPECT_FALSE (SessionState::fromBlock (futureVersion.getData(), futureVersion.getSize()).has_value());
    const auto foreign = withByte (0, 'X');
    EXPECT_FALSE (SessionState::fromBlock (foreign.getData(), foreign.getSize()).has_value());

    // A single extra trailing byte is also rejected, so the size must match exactly.
    juce::MemoryBlock longer (block);
    longer.append ("x", 1);
    EXPECT_FALSE (SessionState::fromBlock (longer.getData(), longer.getSize()).has_value());
    // Null data with a non-zero size must give nothing.
    EXPECT_FALSE (SessionState::fromBlock (nullptr, 100).has_value());

    // Every single byte set to values that make huge counts and lengths: never a crash, never an
    // allocation beyond the block (the sanitizer run would report it).
    for (size_t at = 0; at < block.getSize(); ++at)
        for (const uint8_t value : { (uint8_t) 0x00, (uint8_t) 0x7F, (uint8_t) 0xFF })
        {
            // The result is ignored. The loop checks only that all 3 × block-size parses finish
            // without a crash.
            const auto damaged = withByte (at, value);
            (void) SessionState::fromBlock (damaged.getData(), damaged.getSize());
        }
}

//==============================================================================
TEST (ProcessorState, AnAppliedCutComesBackInAFreshInstanceAtAnyRate)
{
    TavrelProcessor original;
    original.prepareToPlay (48000.0, 512);
    original.applyEQ ({ band (1000.0f, -12.0f, 1.0f, "Bell") });
    // The cut is first verified on the instance that saved it, so a later failure points at the
    // restore.
    ASSERT_NEAR (responseDb (original, 1000.0, 48000.0), -12.0, 0.2);
    const auto saved = stateOf (original);

    // The same saved block goes into fresh instances prepared at three rates. A band saved at 1000
    // Hz must land at 1000 Hz at each rate, not at a frequency scaled by the rate ratio.
    for (const auto rate : { 48000.0, 44100.0, 96000.0 })
    {
        TavrelProcessor fresh;
        fresh.prepareToPlay (rate, 512);
        fresh.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (fresh.eqActive.load());
        EXPECT_NEAR (responseDb (fresh, 1000.0, rate), -12.0, 0.2) << rate;
        // At 8000 Hz the restored band must match the original within 0.15 dB, which checks the
        // bandwidth as well as the centre.
        EXPECT_NEAR (responseDb (fresh, 8000.0, rate), responseDb (original, 8000.0, 48000.0), 0.15) << rate;
    }

    // Restored before the host prepares at another rate: the band is designed for that rate.
    TavrelProcessor restoredFirst;
    restoredFirst.setStateInformation (saved.getData(), (int) saved.getSize());
    restoredFirst.prepareToPlay (96000.0, 512);
    EXPECT_NEAR (responseDb (restoredFirst, 1000.0, 96000.0), -12.0, 0.2);
}

TEST (ProcessorState, ABypassedStageStaysBypassedWithItsBandsReady)
{
    TavrelProcessor original;
    original.prepareToPlay (48000.0, 512);
    original.applyEQ ({ band (1000.0f, -12.0f, 1.0f, "Bell") });
    // Bypassing after applying leaves the suggestions stored but off, and the state must keep
    // both.
    original.eqActive = false;
    const auto saved = stateOf (original);

    TavrelProcessor fresh;
    fresh.prepareToPlay (48000.0, 512);
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FALSE (fresh.eqActive.load());
    // A 1.0e-6 dB tolerance means the bypassed stage must pass the sine unchanged.
    EXPECT_NEAR (responseDb (fresh, 1000.0, 48000.0), 0.0, 1.0e-6);
    expectSameSuggestions (fresh.getAppliedSuggestions(), { band (1000.0f, -12.0f, 1.0f, "Bell") });
}

TEST (ProcessorState, EmptyOrDamagedStateGivesTheDefaults)
{
    TavrelProcessor running;
    running.prepareToPlay (48000.0, 512);
    running.applyEQ ({ band (1000.0f, -12.0f, 1.0f, "Bell") });
    auto saved = stateOf (running);
    // Dropping the last byte makes an otherwise valid block one byte short.
    saved.setSize (saved.getSize() - 1);

    // The three inputs are null with size 0, three bytes of text, and the truncated block.
    for (const auto& [data, size] : std::vector<std::pair<const void*, int>> { { nullptr, 0 }, { "abc", 3 }, { saved.getData(), (int) saved.getSize() } })
    {
        TavrelProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        // Each processor first holds a −6 dB band. The checks below therefore show that a failed
        // restore resets to the defaults instead of keeping the earlier state.
        processor.applyEQ ({ band (1000.0f, -6.0f, 1.0f, "Bell") });
        processor.setStateInformation (data, size);
        EXPECT_FALSE (processor.eqActive.load());
        EXPECT_TRUE (processor.getAppliedSuggestions().empty());
        EXPECT_TRUE (processor.getSession().history.empty());
        EXPECT_NEAR (responseDb (processor, 1000.0, 48000.0), 0.0, 1.0e-6);
    }
}

TEST (ProcessorState, RestoringWhileAudioRunsIsSafeAndProcessBlockStaysFreeOfAllocation)
{
    TavrelProcessor original;
    original.prepareToPlay (48000.0, 512);
    original.applyEQ ({ band (1000.0f, -12.0f, 1.0f, "Bell"), band (100.0f, 3.0f, 0.7f, "LowShelf") });
    const auto saved = stateOf (original);

    TavrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    std::atomic<bool> stop { false };
    // The audio thread processes 1000 Hz sine blocks until stopped and checks that channel 0 stays
    // finite. An ASSERT failure returns from this lambda, which ends the loop.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        while (! stop)
        {
            fill (block, 0, sine (1000.0, 48000.0));
            fill (block, 1, sine (1000.0, 48000.0));
            processor.processBlock (block, midi);
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (0, i)));
        }
    });

    // Fifty restores on this thread overlap the audio thread's processBlock calls.
    for (int i = 0; i < 50; ++i)
        processor.setStateInformation (saved.getData(), (int) saved.getSize());

    // The thread must be joined before the possible skip below. A joinable std::thread destroyed
    // at scope exit calls std::terminate.
    stop = true;
    audio.join();

    if (! AllocationTrap::isAvailable())
        GTEST_SKIP() << "allocation trap unavailable in sanitizer builds";

    // The block after a restore picks up the restored bands.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    juce::AudioBuffer<float> block (2, 512);
    fill (block, 0, sine (1000.0, 48000.0));
    fill (block, 1, sine (1000.0, 48000.0));
    juce::MidiBuffer midi;
    // Forty blocks after a restore are counted, so picking up the restored bands must not allocate
    // in processBlock.
    const auto allocations = AllocationTrap::count ([&]
    {
        for (int i = 0; i < 40; ++i)
            processor.processBlock (block, midi);
    });
    EXPECT_EQ (allocations, 0u);
}

//==============================================================================
TEST (EditorState, AnEditorOpenedOnARestoredInstanceShowsTheSession)
{
    TavrelProcessor original;
    original.prepareToPlay (48000.0, 512);
    original.applyEQ ({ band (1000.0f, -12.0f, 1.0f, "Bell") });
    auto session = fullSession();
    // storeSession puts the full session into the processor before saving: track type 3, focus 2,
    // two points and two messages.
    original.storeSession (session);
    const auto saved = stateOf (original);

    TavrelProcessor fresh;
    // There is no prepareToPlay here; the editor is built straight from the restored state.
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    TavrelEditor editor (fresh);

    EXPECT_EQ (editor.strawPanel.selectedTrackType, 3);
    EXPECT_EQ (editor.strawPanel.trackTypeBox.getSelectedItemIndex(), 3);
    EXPECT_EQ (editor.strawPanel.focusBox.getSelectedItemIndex(), 2);
    ASSERT_EQ (editor.canvas.eqPoints.size(), 2u);
    EXPECT_EQ (editor.canvas.eqPoints[0].freqHz, 250.0f);
    ASSERT_EQ (editor.chatHistory.size(), 2u);
    ASSERT_EQ (editor.chatPanel.list.bubbles.size(), 2u);
    EXPECT_EQ (editor.chatPanel.list.bubbles[1]->messageText, "Cut 250 Hz.");
    EXPECT_EQ (editor.canvas.analysis.overlayTargets.size(), 2u);
    EXPECT_EQ (editor.pendingSuggestions.size(), 1u);
    EXPECT_TRUE (editor.applyEqButton.isVisible());
    EXPECT_EQ (editor.applyEqButton.getButtonText(), "EQ ON  -  CLICK TO BYPASS");
    EXPECT_EQ (editor.statusLabel.getText(), "EQ ACTIVE");

    // The restored conversation is what the next question carries.
    const auto system = editor.buildSystemPrompt();
    // The array holds only the 250 Hz point, because the 8000 Hz point is inactive. The frequency
    // prints as 250 and the gain as -3.0.
    EXPECT_TRUE (system.contains ("[{\"freq_hz\":250,\"gain_db\":-3.0,\"q\":1.4}]"));

    // And it is on screen: the AI view draws the restored zone.
    editor.canvas.viewMode = 3;
    const auto image = gui_helpers::render (editor.canvas);
    const auto zoneX = (int) editor.canvas.frequencyToX (250.0f);
    // A canvas with no analysis, the same bounds and the same view mode gives the baseline pixel.
    // The restored 200–300 Hz zone covers the x of 250 Hz at mid-height.
    AnalyzerCanvas withoutZones;
    withoutZones.setBounds (editor.canvas.getBounds());
    withoutZones.viewMode = 3;
    EXPECT_NE (image.getPixelAt (zoneX, image.getHeight() / 2), gui_helpers::render (withoutZones).getPixelAt (zoneX, image.getHeight() / 2));
}

TEST (EditorState, ClosingTheEditorKeepsWhatItShowedForTheProject)
{
    TavrelProcessor processor;
    {
        // The editor lives only in this scope, so its choices, points and messages must reach the
        // processor by the time it is destroyed.
        TavrelEditor editor (processor);
        // selectChoices (5, 1) is expected to come back as track type 5 and focus 1.
        editor.strawPanel.selectChoices (5, 1);
        editor.canvas.eqPoints.push_back ({ 440.0f, 3.0f, 2.0f, true, false });
        editor.chatHistory.push_back ({ ChatMessage::Role::user, "question" });
    }

    const auto saved = stateOf (processor);
    TavrelProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto session = reopened.getSession();
    EXPECT_EQ (session.trackType, 5);
    EXPECT_EQ (session.focus, 1);
    ASSERT_EQ (session.eqPoints.size(), 1u);
    EXPECT_EQ (session.eqPoints[0].freqHz, 440.0f);
    ASSERT_EQ (session.history.size(), 1u);
}

TEST (EditorState, HostileRestoredValuesAreBroughtIntoRange)
{
    SessionState hostile;
    // These values fit no choice box or canvas range. They are written through the normal block
    // format, so fromBlock accepts them.
    hostile.trackType = 1000000;
    hostile.focus = -7;
    hostile.eqPoints = { { std::numeric_limits<float>::infinity(), -1.0e30f, std::numeric_limits<float>::quiet_NaN(), true, false } };
    const auto block = hostile.toBlock();

    TavrelProcessor processor;
    processor.setStateInformation (block.getData(), (int) block.getSize());
    TavrelEditor editor (processor);
    // An out-of-range choice resets to 0 rather than to the nearest item, so both 1000000 and −7
    // become 0.
    EXPECT_EQ (editor.strawPanel.selectedTrackType, 0);
    EXPECT_EQ (editor.strawPanel.selectedFocus, 0);
    ASSERT_EQ (editor.canvas.eqPoints.size(), 1u);
    // The infinite frequency clamps to the canvas maximum and −1e30 dB to the negative gain limit.
    // The NaN Q falls back to 1.0.
    EXPECT_EQ (editor.canvas.eqPoints[0].freqHz, AnalyzerCanvas::maxPointFreqHz);
    EXPECT_EQ (editor.canvas.eqPoints[0].gainDb, -AnalyzerCanvas::maxPointGainDb);
    EXPECT_EQ (editor.canvas.eqPoints[0].q, 1.0f);
}
