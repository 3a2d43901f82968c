#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One suggested EQ band of a structured answer. */
struct EQSuggestion
{
    float freqHz = 0.0f;
    float gainDb = 0.0f;
    float q = 1.0f;
    juce::String filterType { "Bell" };
    juce::String channel { "Mid" };
    juce::String reason;
};

/** One highlighted frequency zone of a structured answer. */
struct VisualOverlayTarget
{
    float freqStartHz = 0.0f;
    float freqEndHz = 0.0f;
    juce::String label;
    juce::String colorHex { "#a855f7" };
};

/** A structured answer of the assistant. */
struct AIAnalysis
{
    bool isValid = false;
    juce::String summary;
    juce::String statusSeverity { "info" };
    std::vector<EQSuggestion> eqSuggestions;
    std::vector<VisualOverlayTarget> overlayTargets;
    juce::String phaseWarning;
    juce::String routingAdvice;
};

/** Deepest nesting of arrays and objects that parseAnalysis accepts; deeper text is not parsed,
    so hostile replies cannot exhaust the stack. */
constexpr int maxAnswerNesting = 128;

/** Turns the assistant's text (bare JSON or inside a ``` fence) into an AIAnalysis. Never fails:
    text that does not parse gives the default record with isValid false. */
AIAnalysis parseAnalysis (const juce::String& text);

/** The text with every number that could overflow the framework's JSON reader rewritten (in
    exponent form, same value or infinity), and every other byte left as it is. */
juce::String defuseNumbersForTheReader (const juce::String& text);

/** Converts a number from outside input to an int without undefined behaviour: truncates toward
    zero in range, saturates beyond it, and gives 0 for NaN. */
int saturatingToInt (double value) noexcept;
