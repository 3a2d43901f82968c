// A question typed into the editor travels to a real HTTP server on loopback and the answer comes
// back into the chat, the canvas and the EQ buttons.
#include "GuiTestHelpers.h"
#include "LoopbackServer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace testing_helpers;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Wraps the assistant text as the server's JSON body under "content".
std::string contentReply (const std::string& assistantText)
{
    return nlohmann::json { { "content", assistantText } }.dump();
}

// A fenced JSON answer with a whole and a fractional frequency, a zone with a huge start and no
// colour, and a null routing_advice.
const char* structuredAnswer =
    "```json\n"
    R"({"summary":"Low end is muddy","status_severity":"warning","eq_suggestions":[)"
    R"({"freq_hz":250,"recommended_gain_db":-2,"recommended_q":1.25,"filter_type":"Bell","channel":"Mid","reason":"Mud build-up"},)"
    R"({"freq_hz":2500.5,"recommended_gain_db":0,"recommended_q":0.7,"filter_type":"HighShelf","channel":"Side","reason":"Air"}],)"
    R"("visual_overlay_targets":[{"freq_start_hz":200,"freq_end_hz":300,"label":"Mud","color_hex":"#FF5555"},)"
    R"({"freq_start_hz":1234567,"freq_end_hz":20000,"label":"Air"}],"phase_warning":"Check overheads","routing_advice":null})"
    "\n```";

// Expected chat text for structuredAnswer: Q 1.25 shows as 1.3, 2500.5 Hz is kept, the 1234567
// start appears in exponent form, and the null routing advice adds no section.
const char* structuredAnswerAsChat = "\xE2\x9A\xA0 WARNING  Low end is muddy\n\n"
                                     "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 EQ SUGGESTIONS \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n"
                                     "  \xE2\x80\xA2 250 Hz  -2.0 dB  Q: 1.3  [Bell]  Mid\n    Mud build-up\n\n"
                                     "  \xE2\x80\xA2 2500.5 Hz  +0.0 dB  Q: 0.7  [HighShelf]  Side\n    Air\n\n"
                                     "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 HIGHLIGHTED ZONES \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n"
                                     "  \xE2\x80\xA2 200\xE2\x80\x93" "300 Hz: Mud\n"
                                     "  \xE2\x80\xA2 1.23457e+06\xE2\x80\x93" "20000 Hz: Air\n\n"
                                     "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 PHASE \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\nCheck overheads\n\n";

/** A processor with audio run through it, an editor, and a loopback server whose reply each test
    chooses. */
struct Session : public ::testing::Test
{
    // The handler runs on the server's thread: it waits at the gate, then sends the status and
    // body last set by reply, read under replyLock.
    Session()
        : server ([this] (const httplib::Request&, httplib::Response& response)
          {
              gate.passThrough();
              const std::lock_guard<std::mutex> lock (replyLock);
              response.status = replyStatus;
              response.set_content (replyBody, "application/json");
          })
    {
        // Points the client at the loopback server before the editor exists.
        processor.apiClient.serverUrl = server.baseUrl();
        processor.prepareToPlay (48000.0, 512);
        // One second of 440 Hz, so the analyzer has data before any question is asked.
        playSignal (440.0);
        editor = std::make_unique<TavrelEditor> (processor);
    }

    ~Session() override
    {
        // Opens the gate first, so a held handler returns at once instead of waiting out its 20 s
        // limit.
        gate.open();
        editor.reset();
        pumpUntil ([] { return false; }, 30);
    }

    void playSignal (double frequency)
    {
        // One second at 48 kHz, 0.5 on the left and 0.4 on the right, fed in 512-sample blocks.
        juce::AudioBuffer<float> signal (2, 48000);
        fill (signal, 0, sine (frequency, 48000.0, 0.5f));
        fill (signal, 1, sine (frequency, 48000.0, 0.4f));
        processInBlocks (processor, signal, 512);
    }

    void reply (int status, std::string body)
    {
        // Locked because the server thread reads both fields in its handler.
        const std::lock_guard<std::mutex> lock (replyLock);
        replyStatus = status;
        replyBody = std::move (body);
    }

    /** Types a question into the chat's input box and presses Return; the box reports Return
        through the message queue. */
    void typeAndPressReturn (const juce::String& question)
    {
        // Records the history size, so the wait ends once this question has been added to it.
        const auto asked = editor->chatHistory.size();
        auto& box = editor->chatPanel.inputBox;
        box.setText (question);
        box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (pumpUntil ([this, asked] { return editor->chatHistory.size() > asked; }, 2000));
    }

    /** Asks a question and waits for the answer. */
    void ask (const juce::String& question)
    {
        typeAndPressReturn (question);
        // Waits up to 15 s for the reply or error to clear awaitingReply.
        ASSERT_TRUE (pumpUntil ([this] { return ! editor->awaitingReply; }, 15000));
    }

    nlohmann::json lastRequest() const
    {
        const auto received = server.received();
        // Returns a null JSON value when the server has received nothing yet.
        return received.empty() ? nlohmann::json() : nlohmann::json::parse (received.back().body);
    }

    juce::String lastBubbleText() const { return editor->chatPanel.list.bubbles.back()->messageText; }

    /** Holds the server's replies while closed, so a test decides when an answer may leave. A
        reply held for longer than 20 s goes out anyway and is counted, so a client that blocks
        the message thread shows up as a failure instead of a hung test. */
    struct ReplyGate
    {
        void close()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            closed = true;
        }

        void open()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                closed = false;
            }
            // Notified after the lock is released, so woken handlers can take it at once.
            opened.notify_all();
        }

        void passThrough()
        {
            std::unique_lock<std::mutex> lock (mutex);
            // A handler counts as waiting while it is blocked, so the test can see that a reply
            // reached the gate.
            ++waiting;
            // wait_for returns false only when 20 s pass with the gate still closed; that forced
            // release is counted.
            if (! opened.wait_for (lock, std::chrono::seconds (20), [this] { return ! closed; }))
                ++forcedOpen;
            --waiting;
        }

        int repliesWaiting()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return waiting;
        }

        std::mutex mutex;
        std::condition_variable opened;
        bool closed = false;
        int waiting = 0;
        // Atomic so the test thread can read it without taking the mutex.
        std::atomic<int> forcedOpen { 0 };
    };

    /** Pumps the message loop until the client's worker has finished and whatever it posted to the
        message thread has been delivered. */
    void awaitClientIdle()
    {
        // No jobs left in the client's pool means no request is still running.
        ASSERT_TRUE (pumpUntil ([this] { return processor.apiClient.pool.getNumJobs() == 0; }, 20000));
        ASSERT_TRUE (deliverPendingMessages());
    }

    // The gate and reply fields are declared before the server, so they are destroyed after it and
    // outlive its handler.
    ReplyGate gate;
    std::mutex replyLock;
    int replyStatus = 200;
    std::string replyBody = contentReply ("ok");
    LoopbackServer server;
    TavrelProcessor processor;
    std::unique_ptr<TavrelEditor> editor;
};
} // namespace

//==============================================================================
TEST_F (Session, SendsTheSystemContentCharacterForCharacter)
{
    ask ("How is my low end?");

    // Context paragraph for the default selections (the empty genre leaves "in a  session"), then
    // rules, telemetry JSON, persona and the mix state, joined as shown.
    const auto expected = utf8 ("You are placed on a Master Bus in a  session. Focus on clean, professional, balanced sound. Industry-standard mix quality.\n\n"
                                "TRACK CONTEXT:\n- This is a Master Bus in a  session.\n- Focus: Clean\n"
                                "- You are on the master bus. Focus on overall balance, glue, loudness, and translation.\n")
                          + "\n\n" + TavrelEditor::rulesText() + "\n\n=== LIVE TELEMETRY ===\n" + processor.analyzer.getAnalysisAsJson() + "\n\n"
                          + TavrelEditor::personaText() + "\n\n[CURRENT MIX STATE]\n" + processor.apiClient.mixStateJson.read();

    const auto request = lastRequest();
    // Each request asks for up to 2500 tokens.
    EXPECT_EQ (request["max_tokens"], 2500);
    // The first question sends only the system message and the user turn.
    ASSERT_EQ (request["messages"].size(), 2u);
    EXPECT_EQ (request["messages"][0]["role"], "system");
    EXPECT_EQ (request["messages"][0]["content"].get<std::string>(), expected.toStdString());
    EXPECT_EQ (request["messages"][1]["role"], "user");
    EXPECT_EQ (request["messages"][1]["content"], "How is my low end?");
}

TEST (PromptTexts, PersonaIsTheFixedText)
{
    // Compared as one whole string, so any change to the wording fails here.
    EXPECT_EQ (TavrelEditor::personaText().toStdString(),
               "You are Orvane Core, an expert C++ DSP audio analyzer.\n"
               "Cross-reference: if phase_correlation < 0 and highs are strong -> phase cancellation.\n"
               "If crest_factor < 6dB and true_peak_db > 0 -> over-compression/clipping.\n"
               "If sub_bass_energy is high but sub_bass_correlation < 0.85 -> low-end phase instability.\n"
               "\n"
               "Respond STRICTLY in JSON:\n"
               "{\"summary\":\"...\",\"status_severity\":\"info|warning|critical\",\"eq_suggestions\":[{\"freq_hz\":250,\"recommended_gain_db\":-2.0,"
               "\"recommended_q\":1.2,\"filter_type\":\"Bell\",\"channel\":\"Mid\",\"reason\":\"...\"}],\"visual_overlay_targets\":[{\"freq_start_hz\":200,"
               "\"freq_end_hz\":300,\"label\":\"Mud\",\"color_hex\":\"#FF5555\"}],\"phase_warning\":\"nullable\",\"routing_advice\":\"nullable\"}\n"
               "JSON ONLY. No markdown, no conversation.");
}

TEST (PromptTexts, RulesAreFourHundredFiftyFourBytesWithAnEmDash)
{
    // Counted in UTF-8 bytes, so a multibyte character adds more than one.
    EXPECT_EQ (TavrelEditor::rulesText().getNumBytesAsUTF8(), 454u);
    EXPECT_TRUE (TavrelEditor::rulesText().contains (juce::String::fromUTF8 ("prescribing \xE2\x80\x94 name")));
    // The persona ends without a newline, so whatever follows it in the prompt sets its own
    // separator.
    EXPECT_FALSE (TavrelEditor::personaText().endsWith ("\n"));
    EXPECT_TRUE (TavrelEditor::personaText().contains ("\n\nRespond STRICTLY in JSON:\n"));
}

struct ContextCase
{
    const char* name;
    int trackType, focus;
    const char* genre;
    const char* expected;
};

class ContextParagraph : public ::testing::TestWithParam<ContextCase>
{
};

TEST_P (ContextParagraph, FollowsTheTablesInsideAndOutsideTheirRange)
{
    const auto& c = GetParam();
    EXPECT_EQ (TavrelEditor::buildContextParagraph (c.trackType, c.focus, c.genre), juce::String::fromUTF8 (c.expected));
}

// Track type -1 gives "Unknown", and focus 5 or 10 falls back to "Focus: Clean" with no focus
// sentence. Indices 6, 7 and 8 give Voice Memo, Synth (MIDI) and Drums (MIDI), and focus 1 and 2
// give Lo-Fi and Blown Out.
INSTANTIATE_TEST_SUITE_P (
    Tables,
    ContextParagraph,
    ::testing::Values (
        ContextCase { "unknown_type_and_focus", -1, 5, "",
                      "You are placed on a Unknown in a  session. \n\nTRACK CONTEXT:\n- This is a Unknown in a  session.\n- Focus: Clean\n" },
        ContextCase { "drums_midi_blown_out", 8, 2, "techno",
                      "You are placed on a Drums (MIDI) in a techno session. Focus on a blown-out, distorted, aggressive, overdriven sound. Push everything into the red. "
                      "Clipping, distortion, and chaos are features, not bugs.\n\nTRACK CONTEXT:\n- This is a Drums (MIDI) in a techno session.\n- Focus: Blown Out\n"
                      "- Drums. Focus on punch, transient shaping, stereo placement, and groove.\n" },
        ContextCase { "synth_midi_lofi", 7, 1, "",
                      "You are placed on a Synth (MIDI) in a  session. Focus on a lo-fi aesthetic: warm saturation, tape wobble, reduced high-end, vintage character. "
                      "Imperfection is the goal.\n\nTRACK CONTEXT:\n- This is a Synth (MIDI) in a  session.\n- Focus: Lo-Fi\n"
                      "- Synth. Focus on sound design texture, stereo width, and frequency carving to fit the arrangement.\n" },
        ContextCase { "voice_memo_index_ten_focus", 6, 10, "",
                      "You are placed on a Voice Memo in a  session. \n\nTRACK CONTEXT:\n- This is a Voice Memo in a  session.\n- Focus: Clean\n"
                      "- Voice memo or field recording. Focus on cleanup, noise reduction, EQ rescue, and making the source usable.\n" }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (Session, OutOfRangeContextAndActiveEqPointsReachTheServer)
{
    editor->strawPanel.selectedTrackType = -1;
    editor->strawPanel.selectedFocus = 5;
    // Four points: an active one, an inactive one, an active one at 1e30 Hz and an active NaN
    // frequency.
    editor->canvas.eqPoints = { { 99.9f, -3.04f, 0.707f, true, false }, { 500.0f, 6.0f, 2.0f, false, false }, { 1.0e30f, 1.0f, 1.0f, true, true },
                                { std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, true, true } };
    ask ("Check");

    const auto system = juce::String::fromUTF8 (lastRequest()["messages"][0]["content"].get<std::string>().c_str());
    // Out-of-range selections give the Unknown/Clean paragraph, followed directly by two blank
    // lines and RULES.
    EXPECT_TRUE (system.startsWith ("You are placed on a Unknown in a  session. \n\nTRACK CONTEXT:\n- This is a Unknown in a  session.\n- Focus: Clean\n\n\nRULES:\n"));
    // Only the three active points are sent: 99.9 Hz is written as 99, -3.04 dB as -3.0 and Q
    // 0.707 as 0.7; 1e30 clamps to 20000 and NaN becomes 1000.
    EXPECT_TRUE (system.contains ("\n\nEQ STATE (user has placed these interactive EQ points): "
                                  "[{\"freq_hz\":99,\"gain_db\":-3.0,\"q\":0.7},{\"freq_hz\":20000,\"gain_db\":1.0,\"q\":1.0},{\"freq_hz\":1000,\"gain_db\":0.0,\"q\":1.0}]\n"
                                  "Consider these EQ points in your analysis. The user may want you to refine them.\n\nYou are Orvane Core"))
        << system;
}

TEST_F (Session, NodesAddedFromAnAbsurdAnswerReachTheNextPromptAsClampedJson)
{
    // Overflowing, negative, huge and non-numeric values, one suggestion per row.
    reply (200, contentReply (R"({"summary":"s","eq_suggestions":[)"
                              R"({"freq_hz":2147483647,"recommended_gain_db":-1e400,"recommended_q":0.0},)"
                              R"({"freq_hz":-5,"recommended_gain_db":1e39,"recommended_q":1e30},)"
                              R"({"freq_hz":"abc","recommended_gain_db":"-","recommended_q":"nan"}]})"));
    ask ("What now?");
    editor->addNodesButton.triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    // Every suggestion becomes a node, however absurd its values.
    ASSERT_EQ (editor->canvas.eqPoints.size(), 3u);

    reply (200, contentReply ("ok"));
    ask ("And these points?");
    const auto system = lastRequest()["messages"][0]["content"].get<std::string>();
    const std::string marker = "EQ STATE (user has placed these interactive EQ points): ";
    const auto start = system.find (marker);
    ASSERT_NE (start, std::string::npos);
    // Takes the text from just after the marker to the end of that line.
    const auto block = system.substr (start + marker.size(), system.find ('\n', start) - start - marker.size());
    const auto points = nlohmann::json::parse (block);

    ASSERT_EQ (points.size(), 3u);
    // Values are clamped to 20..20000 Hz, ±12 dB and Q 0.1..10, and non-numeric fields give 20 Hz,
    // 0 dB and Q 1, as the three rows show.
    EXPECT_EQ (points[0], nlohmann::json::parse (R"({"freq_hz":20000,"gain_db":-12.0,"q":0.1})"));
    EXPECT_EQ (points[1], nlohmann::json::parse (R"({"freq_hz":20,"gain_db":12.0,"q":10.0})"));
    EXPECT_EQ (points[2], nlohmann::json::parse (R"({"freq_hz":20,"gain_db":0.0,"q":1.0})"));
}

TEST (PromptTexts, NoActivePointsGiveNoEqBlock)
{
    EXPECT_TRUE (TavrelEditor::buildEqBlock ({}).isEmpty());
    EXPECT_TRUE (TavrelEditor::buildEqBlock ({ { 100.0f, 1.0f, 1.0f, false, false } }).isEmpty());
}

TEST_F (Session, HistoryGrowsAndAFailedQuestionStaysUnanswered)
{
    reply (200, contentReply ("first answer"));
    ask ("one");
    ask ("two");
    // The second question sends system, user, assistant and user.
    EXPECT_EQ (lastRequest()["messages"].size(), 4u);

    reply (500, "upstream down");
    ask ("three");
    // The failed question is still sent with the history, giving six messages.
    EXPECT_EQ (lastRequest()["messages"].size(), 6u);
    EXPECT_EQ (editor->statusLabel.getText(), "ERROR");
    EXPECT_EQ (lastBubbleText(), "Error: API returned status 500: upstream down");

    reply (200, contentReply ("fine"));
    ask ("four");
    const auto messages = lastRequest()["messages"];
    // The failed question keeps no assistant turn, so two user turns follow each other at the end.
    ASSERT_EQ (messages.size(), 7u);
    const std::vector<std::string> roles { "system", "user", "assistant", "user", "assistant", "user", "user" };
    for (size_t i = 0; i < roles.size(); ++i)
        EXPECT_EQ (messages[i]["role"], roles[i]) << i;
    EXPECT_EQ (messages[5]["content"], "three");
    EXPECT_EQ (messages[6]["content"], "four");
    EXPECT_EQ (messages[2]["content"], "first answer");
}

//==============================================================================
TEST_F (Session, AStructuredAnswerBecomesChatTextZonesAndSuggestions)
{
    reply (200, contentReply (structuredAnswer));
    editor->canvas.viewMode = 3;
    ask ("What is wrong?");

    EXPECT_EQ (lastBubbleText(), juce::String::fromUTF8 (structuredAnswerAsChat));
    // A warning-level answer still leaves the status at READY.
    EXPECT_EQ (editor->statusLabel.getText(), "READY");
    ASSERT_EQ (editor->canvas.analysis.overlayTargets.size(), 2u);
    EXPECT_EQ (editor->canvas.analysis.overlayTargets[0].label, "Mud");
    ASSERT_EQ (editor->pendingSuggestions.size(), 2u);
    EXPECT_TRUE (editor->applyEqButton.isVisible());
    EXPECT_TRUE (editor->addNodesButton.isVisible());
    // The history keeps the formatted text, not the raw JSON, and sends it back as the assistant
    // turn.
    EXPECT_EQ (editor->chatHistory.back().content, juce::String::fromUTF8 (structuredAnswerAsChat));
    EXPECT_TRUE (editor->chatPanel.inputBox.isEnabled());
    EXPECT_FLOAT_EQ (editor->chatPanel.sendButton.getAlpha(), 1.0f);

    // The next request sends the formatted text back as the assistant's turn.
    reply (200, contentReply ("plain"));
    ask ("And now?");
    EXPECT_EQ (lastRequest()["messages"][2]["content"].get<std::string>(), std::string (structuredAnswerAsChat));
}

struct ChatReplyCase
{
    const char* name;
    std::string assistantText;
    std::string chatText;
    bool replacesCanvas;
};

class SessionReplies : public Session, public ::testing::WithParamInterface<ChatReplyCase>
{
};

TEST_P (SessionReplies, AreShownAsTheyShouldBe)
{
    // Seeds an old zone and one pending suggestion to show whether each reply replaces them.
    editor->canvas.analysis.overlayTargets = { { 100.0f, 200.0f, "old", "#ffffff" } };
    editor->pendingSuggestions = { { 60.0f, 1.0f, 1.0f, "Bell", "Mid", "" } };
    reply (200, contentReply (GetParam().assistantText));
    ask ("Question");

    EXPECT_EQ (lastBubbleText().toStdString(), GetParam().chatText);
    EXPECT_EQ (editor->canvas.analysis.overlayTargets.empty(), GetParam().replacesCanvas);
    // Every case ends with one pending suggestion: either the seeded one or the single one the
    // reply carries.
    EXPECT_EQ (editor->pendingSuggestions.size(), 1u);
    EXPECT_EQ (editor->statusLabel.getText(), "READY");
}

// Prose, even with a JSON tail, is shown as sent and leaves the canvas alone. A JSON array or a
// capitalised severity falls back to INFO, and gains of -0.0, a lone "-" or -0.04 all print as
// +0.0.
INSTANTIATE_TEST_SUITE_P (
    Texts,
    SessionReplies,
    ::testing::Values (ChatReplyCase { "prose", "Cut 300 Hz a little.  ", "Cut 300 Hz a little.  ", false },
                       ChatReplyCase { "prose_then_json", "Sure: {\"summary\":\"x\"}", "Sure: {\"summary\":\"x\"}", false },
                       ChatReplyCase { "json_array", "[1,2]", "\xE2\x84\xB9 INFO  \n\n", true },
                       ChatReplyCase { "capital_critical", "{\"summary\":\"ok\",\"status_severity\":\"Critical\"}", "\xE2\x84\xB9 INFO  ok\n\n", true },
                       ChatReplyCase { "critical", "{\"summary\":\"clip\",\"status_severity\":\"critical\",\"phase_warning\":\"\"}", "\xE2\x9A\xA1 CRITICAL  clip\n\n", true },
                       ChatReplyCase { "negative_zero_gain", R"({"summary":"z","eq_suggestions":[{"freq_hz":100,"recommended_gain_db":-0.0,"recommended_q":1,"filter_type":"Bell","channel":"Mid","reason":"r"}]})",
                                       "\xE2\x84\xB9 INFO  z\n\n\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 EQ SUGGESTIONS \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n  \xE2\x80\xA2 100 Hz  +0.0 dB  Q: 1.0  [Bell]  Mid\n    r\n\n", true },
                       ChatReplyCase { "gain_written_as_a_lone_minus", R"({"summary":"z","eq_suggestions":[{"freq_hz":100,"recommended_gain_db":"-","recommended_q":1,"filter_type":"Bell","channel":"Mid","reason":"r"}]})",
                                       "\xE2\x84\xB9 INFO  z\n\n\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 EQ SUGGESTIONS \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n  \xE2\x80\xA2 100 Hz  +0.0 dB  Q: 1.0  [Bell]  Mid\n    r\n\n", true },
                       ChatReplyCase { "small_cut_rounding_to_zero", R"({"summary":"z","eq_suggestions":[{"freq_hz":100,"recommended_gain_db":-0.04,"recommended_q":1,"filter_type":"Bell","channel":"Mid","reason":"r"}]})",
                                       "\xE2\x84\xB9 INFO  z\n\n\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 EQ SUGGESTIONS \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n  \xE2\x80\xA2 100 Hz  +0.0 dB  Q: 1.0  [Bell]  Mid\n    r\n\n", true }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (Session, NoServerIsANetworkErrorInTheChat)
{
    std::string url;
    {
        // Starts and destroys a raw server, leaving a URL that nothing listens on.
        RawServer gone ("");
        url = gone.baseUrl();
    }
    processor.apiClient.serverUrl = url;
    ask ("anyone?");
    EXPECT_EQ (lastBubbleText().toStdString(), "Error: Network error: could not connect to " + url + "/api/chat");
    EXPECT_EQ (editor->statusLabel.getText(), "ERROR");
    EXPECT_TRUE (editor->chatPanel.inputBox.isEnabled());
}

TEST_F (Session, ApplyEqChangesTheAudioAtTheSuggestedFrequency)
{
    reply (200, contentReply (R"({"summary":"cut","eq_suggestions":[{"freq_hz":1000,"recommended_gain_db":-12,"recommended_q":1.0,"filter_type":"Bell"}]})"));
    ask ("Cut it");

    // Plays 0.5 s of sine through the processor and compares the RMS of the last 12000 samples,
    // after settling, with the same span of the input.
    const auto levelAt = [this] (double frequency)
    {
        juce::AudioBuffer<float> signal (2, 24000);
        fill (signal, 0, sine (frequency, 48000.0, 0.5f));
        fill (signal, 1, sine (frequency, 48000.0, 0.5f));
        const auto before = signal.getRMSLevel (0, 12000, 12000);
        processInBlocks (processor, signal, 512);
        return juce::Decibels::gainToDecibels (signal.getRMSLevel (0, 12000, 12000) / before);
    };

    // Before apply, EQ is off and 1 kHz passes at unity.
    EXPECT_NEAR (levelAt (1000.0), 0.0f, 0.01f);
    editor->applyEqButton.triggerClick();
    ASSERT_TRUE (deliverPendingMessages());
    // A -12 dB bell at 1 kHz with Q 1 cuts 1 kHz by 12 dB and leaves 8 kHz within 0.3 dB.
    EXPECT_NEAR (levelAt (1000.0), -12.0f, 0.2f);
    EXPECT_NEAR (levelAt (8000.0), 0.0f, 0.3f);
}

//==============================================================================
TEST_F (Session, ClosingTheEditorDuringARequestDropsTheAnswer)
{
    // With the gate closed, the server holds the reply until the test opens it.
    gate.close();
    reply (200, contentReply (structuredAnswer));
    typeAndPressReturn ("slow question");
    ASSERT_TRUE (editor->awaitingReply);
    // Waits until the handler is blocked at the gate, so the request is surely in flight.
    ASSERT_TRUE (pumpUntil ([this] { return gate.repliesWaiting() == 1; }, 5000));

    editor.reset();
    gate.open(); // the answer now arrives for an editor that is gone
    awaitClientIdle();
    // Zero forced releases means the reply left when the gate opened, not on the 20 s limit.
    EXPECT_EQ (gate.forcedOpen.load(), 0);

    // The reopened editor shows the question, still unanswered, and nothing of the answer.
    editor = std::make_unique<TavrelEditor> (processor);
    // The reopened editor shows the question alone, with none of the answer's zones or
    // suggestions.
    ASSERT_EQ (editor->chatPanel.list.bubbles.size(), 1u);
    EXPECT_EQ (editor->chatPanel.list.bubbles[0]->messageText, "slow question");
    EXPECT_EQ (editor->statusLabel.getText(), "READY");
    EXPECT_TRUE (editor->pendingSuggestions.empty());
    EXPECT_TRUE (editor->canvas.analysis.overlayTargets.empty());
    EXPECT_TRUE (editor->chatPanel.inputBox.isEnabled());
}

TEST_F (Session, TheMessageThreadKeepsTickingWhileARequestIsInFlight)
{
    gate.close();
    typeAndPressReturn ("take your time");
    ASSERT_TRUE (editor->awaitingReply);
    EXPECT_FALSE (editor->chatPanel.inputBox.isEnabled());
    // While waiting, the send button is drawn at 0.4 alpha.
    EXPECT_FLOAT_EQ (editor->chatPanel.sendButton.getAlpha(), 0.4f);
    EXPECT_EQ (editor->statusLabel.getText(), "THINKING");

    // A question asked while a reply is awaited is dropped, so the history keeps its single entry.
    editor->handleUserMessage ("ignored while waiting");
    EXPECT_EQ (editor->chatHistory.size(), 1u);

    // The server holds the answer until the editor's own timer has ticked sixty times after the
    // request reached it. Were the message thread waiting for the network, the timer could not
    // tick and the answer would only leave when the gate gives up.
    ASSERT_TRUE (pumpUntil ([this] { return gate.repliesWaiting() == 1; }, 5000));
    const auto ticksAtArrival = editor->animationTick;
    ASSERT_TRUE (pumpUntil ([&] { return editor->animationTick - ticksAtArrival >= 60; }, 15000));
    EXPECT_TRUE (editor->awaitingReply);
    EXPECT_EQ (editor->statusLabel.getText(), "THINKING");

    gate.open();
    ASSERT_TRUE (pumpUntil ([this] { return ! editor->awaitingReply; }, 15000));
    // A forced release would mean the reply only left on the gate's 20 s limit.
    EXPECT_EQ (gate.forcedOpen.load(), 0) << "the message thread must never wait for the network";
    EXPECT_EQ (editor->statusLabel.getText(), "READY");
    EXPECT_TRUE (editor->chatPanel.inputBox.isEnabled());
}
