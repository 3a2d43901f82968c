/*
 * Checks the plugin editor's layout, header buttons, chat panel, context panel and lifetime by
 * driving its members directly and reading back bounds, texts, visibility and processor state.
 * Each fixture prepares a processor at 48 kHz with 512-sample blocks before building an editor on
 * it. Button clicks go through the message queue, so each click is followed by
 * deliverPendingMessages before anything is checked. Layout and card-line checks run from tables
 * of cases. The lifetime check opens and closes editors while delayed calls are still pending.
 */
#include "GuiTestHelpers.h"
#include "LoopbackServer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// The processor is declared before the editor, so it is built first and destroyed last; the editor
// takes it in its constructor.
struct EditorFixture : public ::testing::Test
{
    EditorFixture()
    {
        // Prepared before the editor exists, so the editor is built against a processor that
        // already has a rate and block size.
        processor.prepareToPlay (48000.0, 512);
        editor = std::make_unique<TavrelEditor> (processor);
    }

    ~EditorFixture() override
    {
        // The editor goes first. The loop is then pumped until the 30 ms limit, because the
        // condition never turns true, so callbacks it queued are handled before the processor is
        // destroyed.
        editor.reset();
        pumpUntil ([] { return false; }, 30);
    }

    TavrelProcessor processor;
    std::unique_ptr<TavrelEditor> editor;
};

const std::vector<EQSuggestion> twoSuggestions { { 250.0f, -2.0f, 1.2f, "Bell", "Mid", "mud" }, { 8000.0f, 1.5f, 0.7f, "HighShelf", "Side", "air" } };
} // namespace

//==============================================================================
struct LayoutCase
{
    int width, height;
    // True when the meters button is clicked once before resizing, which narrows the meter panel
    // to 48 px.
    bool compact;
    // Expected bounds of the canvas, the chat panel and the side panel at this size.
    juce::Rectangle<int> canvas, chat, side;
};

class EditorLayout : public EditorFixture, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (EditorLayout, PlacesCanvasChatAndSidePanel)
{
    const auto& c = GetParam();
    // Compact mode is switched before the resize, so the resize lays out around the narrow meter
    // panel.
    if (c.compact)
        editor->metersButton.triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    // The size is set only after the click's message has run; otherwise the layout could use the
    // wide meter panel.
    editor->setSize (c.width, c.height);

    EXPECT_EQ (editor->canvas.getBounds(), c.canvas);
    EXPECT_EQ (editor->chatPanel.getBounds(), c.chat);
    EXPECT_EQ (editor->strawPanel.getBounds(), c.side);
    // The meter panel fills the height below the 40 px header and is 180 px wide, or 48 px when
    // compact.
    EXPECT_EQ (editor->meterPanel.getBounds(), juce::Rectangle<int> (0, 40, c.compact ? 48 : 180, c.height - 40));
    EXPECT_LE (editor->meterPanel.getRight(), editor->canvas.getX()) << "the canvas never covers the meters";
    EXPECT_EQ (editor->titleLabel.getBounds(), juce::Rectangle<int> (14, 0, 300, 40));
    // Header controls are placed from the right edge: at width 1050 the meters button starts at x
    // 330 and the status label at x 810.
    EXPECT_EQ (editor->metersButton.getBounds(), juce::Rectangle<int> (c.width - 720, 6, 70, 28));
    EXPECT_EQ (editor->statusLabel.getBounds(), juce::Rectangle<int> (c.width - 240, 0, 90, 40));
}

// At 1050x680, canvas and chat share the 650 px between the 180 px meter panel and the 220 px side
// panel (180+650+220=1050). They split the 640 px below the header into 352 and 288, which is 55%
// and 45%; compact gives 48+782+220.
INSTANTIATE_TEST_SUITE_P (
    Sizes,
    EditorLayout,
    ::testing::Values (LayoutCase { 1050, 680, false, { 180, 40, 650, 352 }, { 180, 392, 650, 288 }, { 830, 40, 220, 640 } },
                       LayoutCase { 900, 560, false, { 180, 40, 500, 286 }, { 180, 326, 500, 234 }, { 680, 40, 220, 520 } },
                       LayoutCase { 1600, 1000, false, { 180, 40, 1200, 528 }, { 180, 568, 1200, 432 }, { 1380, 40, 220, 960 } },
                       LayoutCase { 1050, 680, true, { 48, 40, 782, 352 }, { 48, 392, 782, 288 }, { 830, 40, 220, 640 } },
                       LayoutCase { 900, 560, true, { 48, 40, 632, 286 }, { 48, 326, 632, 234 }, { 680, 40, 220, 520 } }));

TEST_F (EditorFixture, OpensAtTheDefaultSizeWithLimitsAndAnEmptyReadyState)
{
    // The default size 1050x680 lies between the 900x560 minimum and the 1600x1000 maximum checked
    // below.
    EXPECT_EQ (editor->getWidth(), 1050);
    EXPECT_EQ (editor->getHeight(), 680);
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 900);
    EXPECT_EQ (constrainer->getMinimumHeight(), 560);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1600);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1000);
    EXPECT_EQ (editor->statusLabel.getText(), "READY");
    EXPECT_EQ (editor->titleLabel.getText(), juce::String::fromUTF8 ("Orvane  \xE2\x80\x94  Tavrel"));
    EXPECT_TRUE (editor->chatPanel.list.bubbles.empty());
    EXPECT_TRUE (editor->canvas.eqPoints.empty());
    // Track type index 0 is the starting selection.
    EXPECT_EQ (editor->strawPanel.selectedTrackType, 0);
}

TEST_F (EditorFixture, MetersTwiceRestoresTheLayout)
{
    // Captures the non-compact bounds, so two clicks must return exactly to them.
    const auto before = editor->canvas.getBounds();
    editor->metersButton.triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_TRUE (editor->meterPanel.compactMode);
    // 48 is the compact meter width, so the canvas starts right after the narrowed panel.
    EXPECT_EQ (editor->canvas.getX(), 48);
    editor->metersButton.triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_EQ (editor->canvas.getBounds(), before);
}

//==============================================================================
TEST_F (EditorFixture, HeaderButtonsFollowTheirStateTable)
{
    auto& e = *editor;
    // An ASSERT inside this void lambda only leaves the lambda, but a failed delivery still marks
    // the whole check as failed.
    const auto click = [] (juce::Button& b)
    {
        b.triggerClick();
        ASSERT_TRUE (deliverPendingMessages());
    };
    // Visibility in order: apply EQ, add nodes, bypass, clear, meters.
    const auto visible = [&]
    {
        return std::vector<bool> { e.applyEqButton.isVisible(), e.addNodesButton.isVisible(), e.bypassButton.isVisible(), e.clearButton.isVisible(),
                                   e.metersButton.isVisible() };
    };

    // Start: BYPASS and METERS only; both EQ buttons do nothing without suggestions.
    EXPECT_EQ (visible(), (std::vector<bool> { false, false, true, false, true }));
    // Bypass with nothing pending leaves EQ off and the status unchanged.
    click (e.bypassButton);
    EXPECT_FALSE (processor.eqActive.load());
    EXPECT_EQ (e.statusLabel.getText(), "READY");

    // An answer with suggestions shows APPLY EQ and ADD NODES.
    e.handleReply ({ true, R"({"summary":"s","eq_suggestions":[{"freq_hz":250,"recommended_gain_db":-2},{"freq_hz":8000}]})", {} });
    EXPECT_EQ (visible(), (std::vector<bool> { true, true, true, false, true }));
    // A suggestion carrying only freq_hz still counts, so both entries are pending.
    EXPECT_EQ (e.pendingSuggestions.size(), 2u);

    // Apply toggles: the first click turns EQ on and the second turns it off, keeping the pending
    // suggestions for later.
    click (e.applyEqButton);
    EXPECT_TRUE (processor.eqActive.load());
    EXPECT_EQ (e.applyEqButton.getButtonText(), "EQ ON  -  CLICK TO BYPASS");
    EXPECT_EQ (e.statusLabel.getText(), "EQ ACTIVE");

    click (e.applyEqButton);
    EXPECT_FALSE (processor.eqActive.load());
    EXPECT_EQ (e.applyEqButton.getButtonText(), "APPLY EQ");
    EXPECT_EQ (e.statusLabel.getText(), "EQ OFF");
    EXPECT_EQ (e.pendingSuggestions.size(), 2u);

    click (e.bypassButton); // off with suggestions pending: applies them
    EXPECT_TRUE (processor.eqActive.load());
    EXPECT_EQ (e.bypassButton.getButtonText(), "BYPASS");
    EXPECT_EQ (e.statusLabel.getText(), "EQ ACTIVE");

    click (e.bypassButton);
    EXPECT_FALSE (processor.eqActive.load());
    EXPECT_EQ (e.bypassButton.getButtonText(), "BYPASSED");
    EXPECT_EQ (e.statusLabel.getText(), "EQ BYPASSED");

    // A user point added before ADD NODES does not survive: afterwards the node list is exactly
    // the two suggestions.
    e.canvas.eqPoints.push_back ({ 440.0f, 3.0f, 1.0f, true, false });
    click (e.addNodesButton);
    ASSERT_EQ (e.canvas.eqPoints.size(), 2u);
    EXPECT_FLOAT_EQ (e.canvas.eqPoints[0].freqHz, 250.0f);
    EXPECT_FLOAT_EQ (e.canvas.eqPoints[0].gainDb, -2.0f);
    EXPECT_TRUE (e.canvas.eqPoints[1].fromSuggestion);
    EXPECT_TRUE (e.canvas.eqPoints[1].active);
    // Once nodes exist, add nodes and bypass hide and clear appears.
    EXPECT_EQ (visible(), (std::vector<bool> { true, false, false, true, true }));

    click (e.applyEqButton);
    EXPECT_TRUE (processor.eqActive.load());
    // Clear removes every node and turns EQ off, leaving only the meters button shown.
    click (e.clearButton);
    EXPECT_TRUE (e.canvas.eqPoints.empty());
    EXPECT_FALSE (processor.eqActive.load());
    EXPECT_EQ (visible(), (std::vector<bool> { false, false, false, false, true }));
}

TEST_F (EditorFixture, AnAnswerWithoutSuggestionsKeepsTheEarlierOnes)
{
    // The second reply has no eq_suggestions, so the list from the first one stays pending.
    editor->handleReply ({ true, R"({"eq_suggestions":[{"freq_hz":100}]})", {} });
    editor->handleReply ({ true, R"({"summary":"no bands"})", {} });
    ASSERT_EQ (editor->pendingSuggestions.size(), 1u);
    EXPECT_FLOAT_EQ (editor->pendingSuggestions[0].freqHz, 100.0f);
}

//==============================================================================
TEST_F (EditorFixture, BlankSubmitsDoNothingAndKeepTheBox)
{
    int submitted = 0;
    editor->chatPanel.onSubmit = [&] (juce::String) { ++submitted; };
    // Whitespace-only text does not fire onSubmit, and the box keeps it as typed.
    editor->chatPanel.inputBox.setText ("   \n\t ");
    editor->chatPanel.submit();
    EXPECT_EQ (submitted, 0);
    EXPECT_EQ (editor->chatPanel.inputBox.getText(), "   \n\t ");

    // Text with content fires onSubmit once and empties the box.
    editor->chatPanel.inputBox.setText ("  hello  ");
    editor->chatPanel.submit();
    EXPECT_EQ (submitted, 1);
    EXPECT_TRUE (editor->chatPanel.inputBox.getText().isEmpty());
}

TEST_F (EditorFixture, ChatListIsAtLeastOneHundredPixelsAndThinkingBubblesAreSeventySix)
{
    auto& chat = editor->chatPanel;
    EXPECT_GE (chat.list.getHeight(), 100);
    auto* bubble = chat.addAIThinking();
    // The preferred height and the actual height of a thinking bubble are both 76.
    EXPECT_EQ (bubble->getPreferredHeight (chat.list.getWidth()), 76);
    EXPECT_EQ (bubble->getHeight(), 76);
    EXPECT_TRUE (bubble->isThinking);

    // Finalizing turns the same bubble into a normal answer rather than adding a new one.
    chat.finalizeAI (bubble, "Done.\nSecond line");
    EXPECT_FALSE (bubble->isThinking);
    EXPECT_EQ (bubble->messageText, "Done.\nSecond line");
    EXPECT_GT (bubble->getPreferredHeight (chat.list.getWidth()), 58);
}

struct CardCase
{
    const char* line;
    bool card;
};

class CardLines : public ::testing::TestWithParam<CardCase>
{
};

TEST_P (CardLines, AreRecognisedByTheirStart)
{
    EXPECT_EQ (MessageBubble::isCardLine (juce::String::fromUTF8 (GetParam().line)), GetParam().card) << GetParam().line;
}

// A number followed by a dot and text, or an arrow prefix, makes a card line; a lone "1.", a "- "
// prefix and plain text do not. "42" is rejected while "420" is accepted.
INSTANTIATE_TEST_SUITE_P (Lines, CardLines,
                          ::testing::Values (CardCase { "1.", false }, CardCase { "1. Cut mud", true }, CardCase { "-> route it", true },
                                             CardCase { "\xE2\x80\xA2 250 Hz", true }, CardCase { "- plain", false }, CardCase { "Plain text", false },
                                             CardCase { "42", false }, CardCase { "420", true }));

TEST_F (EditorFixture, AHostileChatOfFiveHundredBubblesStaysUsable)
{
    auto& chat = editor->chatPanel;
    const auto longText = juce::String::repeatedString ("mix ", 25000); // 100 000 characters
    const auto strange = juce::String::fromUTF8 ("ctrl\x01\x02 rtl \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D combining e\xCC\x81 emoji \xF0\x9F\x8E\xB8\xF0\x9F\x94\x8A");

    // 250 rounds of a user message plus a finalized answer give 500 bubbles; only the first user
    // message is the 100 000-character text.
    for (int i = 0; i < 250; ++i)
    {
        chat.addUserMessage (i == 0 ? longText : strange);
        chat.finalizeAI (chat.addAIThinking(), "1. tip\n-> routing\n" + strange);
    }

    // Every bubble holds all it paints, the bubbles follow each other without overlapping, and
    // the list ends just after the last one. (How long this takes is measured by a benchmark.)
    ASSERT_EQ (chat.list.bubbles.size(), 500u);
    // Bubbles stack from ChatList::margin with a 12 px gap, so each top must equal the previous
    // bottom plus 12.
    auto expectedTop = ChatList::margin;
    for (const auto& bubble : chat.list.bubbles)
    {
        ASSERT_EQ (bubble->getY(), expectedTop);
        ASSERT_LE (bubble->paintedTextBottom(), (float) bubble->getHeight());
        expectedTop = bubble->getBottom() + 12;
    }
    // The list ends at the last bottom plus the gap plus the margin again.
    EXPECT_EQ (chat.list.getHeight(), chat.list.bubbles.back()->getBottom() + 12 + ChatList::margin);
    EXPECT_GT (chat.list.bubbles.front()->getHeight(), 1000) << "the whole long message is shown, not its first lines";

    // The newest answer can be scrolled into view.
    ASSERT_TRUE (pumpUntil ([&] { return chat.viewport.getViewArea().contains (chat.list.bubbles.back()->getBounds()); }, 2000));
    // The whole editor is rendered after the scroll, at its 1050 px width.
    const auto image = gui_helpers::render (*editor);
    EXPECT_EQ (image.getWidth(), 1050);

    // The input box holds the long text and the mixed text together without truncating them.
    chat.inputBox.setText (longText + strange);
    EXPECT_EQ (chat.inputBox.getText().length(), longText.length() + strange.length());
}

//==============================================================================
TEST_F (EditorFixture, ContextPanelListsTheChainOfTheTrackType)
{
    auto& panel = editor->strawPanel;
    juce::StringArray lines;
    // The default track type's chain is six lines long.
    lines.addLines (panel.chainLabel.getText());
    EXPECT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[0], juce::String::fromUTF8 ("1. Subtractive EQ \xE2\x80\x94 cut problem frequencies first"));
    EXPECT_EQ (lines[5], juce::String::fromUTF8 ("6. LUFS meter \xE2\x80\x94 target -14 to -8 depending on genre"));

    // A synchronous notification updates the label before it is read back.
    const auto chainFor = [&] (int id)
    {
        panel.trackTypeBox.setSelectedId (id, juce::sendNotificationSync);
        return panel.chainLabel.getText();
    };

    // Combo ids start at 1 while selectedTrackType is zero-based, so selecting id 10 leaves index
    // 9.
    EXPECT_EQ (chainFor (8), chainFor (6)) << "Synth (MIDI) shows the synth chain";
    EXPECT_EQ (chainFor (9), chainFor (3)) << "Drums (MIDI) shows the drums chain";
    EXPECT_TRUE (chainFor (10).contains ("Instrument/sound selection"));
    EXPECT_EQ (panel.selectedTrackType, 9);

    const auto chain = panel.chainLabel.getText();
    // Focus id 3 becomes index 2, and changing the focus leaves the chain text as it was.
    panel.focusBox.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (panel.selectedFocus, 2);
    EXPECT_EQ (panel.chainLabel.getText(), chain);

    // A 200 px tall panel gives the chain label 40 px.
    panel.setSize (220, 200);
    EXPECT_EQ (panel.chainLabel.getHeight(), 40);
}

TEST (HostColour, FollowsTheHostKind)
{
    using H = juce::PluginHostType;
    // Each host kind maps to its own fixed ARGB colour.
    EXPECT_EQ (TavrelEditor::hostColour (H::AbletonLive11), juce::Colour (0xFFF0A030));
    EXPECT_EQ (TavrelEditor::hostColour (H::AppleLogic), juce::Colour (0xFF5B9BD5));
    EXPECT_EQ (TavrelEditor::hostColour (H::SteinbergCubase10_5), juce::Colour (0xFF3B82F6));
    EXPECT_EQ (TavrelEditor::hostColour (H::Reaper), juce::Colour (0xFF22C55E));
    EXPECT_EQ (TavrelEditor::hostColour (H::Ardour), juce::Colour (0xFFA855F7));
}

//==============================================================================
TEST (EditorLifetime, ClosingWithDelayedCallsAndTimersPendingIsSafe)
{
    // One unprepared processor is reused by all five editors in turn.
    TavrelProcessor processor;
    for (int round = 0; round < 5; ++round)
    {
        auto editor = std::make_unique<TavrelEditor> (processor);
        editor->chatPanel.addUserMessage ("question");
        editor->chatPanel.addAIThinking(); // schedules the 40 ms scroll and the 200 ms repaint
        // Pumps 20 ms, shorter than both delays above, so both calls are still pending when the
        // editor is destroyed.
        pumpUntil ([] { return false; }, 20);
        editor.reset();
        // Pumps 260 ms, past both delays, so the pending calls fall due after the editor is gone;
        // reaching SUCCEED means none of them crashed.
        pumpUntil ([] { return false; }, 260);
    }
    SUCCEED();
}
