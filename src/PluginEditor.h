#pragma once

#include "AnalysisRecords.h"
#include "AnalyzerCanvas.h"
#include "ApiClient.h"
#include "ChatComponent.h"
#include "ContextPanel.h"
#include "KivoBoxMeter.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The chat text of a structured answer: severity, summary, suggestions, zones, phase and routing. */
juce::String formatAnalysis (const AIAnalysis& analysis);

/** The editor window: header with buttons and status, meters, canvas, chat and context panel.
    Message thread only. */
class TavrelEditor final : public juce::AudioProcessorEditor,
                           public juce::Timer
{
public:
    explicit TavrelEditor (TavrelProcessor&);
    ~TavrelEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Sends one question to the assistant (the chat panel's onSubmit). */
    void handleUserMessage (const juce::String& text);

    /** Shows the result of the question in flight. */
    void handleReply (ApiClient::Result result);

    /** What the editor shows that is saved with the project: context choices, EQ points and the
        conversation with its latest answer and pending suggestions. */
    SessionState captureSession() const;

    /** Shows a saved session: the conversation's bubbles, the zones, the points, the choices and
        the EQ buttons that go with them. */
    void restoreSession (const SessionState& session);

    /** The system prompt for the current context, telemetry and EQ points. */
    juce::String buildSystemPrompt() const;

    static juce::String buildContextParagraph (int trackType, int focus, const juce::String& genre);
    static juce::String buildEqBlock (const std::vector<AnalyzerCanvas::EQPoint>& points);
    static juce::String rulesText();
    static juce::String personaText();

    /** The activity dot's colour for the host the plug-in runs in. */
    static juce::Colour hostColour (juce::PluginHostType::HostType host);

    /** The editor's timer, and how long the stereo trace outlives the last new sample pairs. */
    static constexpr int timerIntervalMs = 16;
    static constexpr int staleTraceMs = 200;

    //==============================================================================
    TavrelProcessor& processor;
    OrvaneLAF lookAndFeel;
    juce::Label titleLabel;
    juce::Label statusLabel;
    juce::TextButton applyEqButton { "APPLY EQ" };
    juce::TextButton addNodesButton { "ADD NODES" };
    juce::TextButton bypassButton { "BYPASS" };
    juce::TextButton clearButton { "CLEAR" };
    juce::TextButton metersButton { "METERS" };
    KivoBoxMeter meterPanel;
    AnalyzerCanvas canvas;
    ChatComponent chatPanel;
    StrawPanel strawPanel;
    std::vector<ChatMessage> chatHistory;
    MessageBubble* thinkingBubble = nullptr;
    bool awaitingReply = false;
    std::vector<EQSuggestion> pendingSuggestions;
    int animationTick = 0;

private:
    void setStatus (const juce::String& word);
    void setInputLocked (bool locked);
    void toggleSuggestedEq (juce::TextButton& button, const char* textWhenOff, const char* statusWhenOff, const char* textWhenOn);
    void applyEqClicked();
    void addNodesClicked();
    void bypassClicked();
    void clearClicked();
    void metersClicked();
    void feedScope();

    void showEqButtonsForRestoredSession();

    const juce::Colour activityColour { hostColour (juce::PluginHostType().type) };
    int feedsWithoutNewPairs = 0;
    int shownSessionGeneration = 0;
    uint64_t lastScopePosition = 0;
    std::array<float, AnalyzerCanvas::scopeSize> scopeLeft {}, scopeRight {};
    SpectrumScale::DisplayLevels displayLevels {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavrelEditor)
};
