// The offline analyst judged on synthetic mixes: each signal runs through the plug-in's own
// analyser, the question is built as the plug-in builds it, and the answer must name the problem
// with the right severity, suggestions and zones.
#include "AnalysisRecords.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "Service.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

using Signal = std::function<std::pair<float, float> (int)>;

float tone (double frequency, int i, double phase = 0.0)
{
    return (float) std::sin (twoPi * frequency * i / rate + phase);
}

/** Asks the analyst about a signal as the plug-in would: analysed, wrapped in the system prompt
    with the mix state, sent as the request body. Returns the answer as the plug-in parses it. */
AIAnalysis askAbout (const Signal& signal, int trackType, int focus, const std::vector<AnalyzerCanvas::EQPoint>& points = {},
                     const juce::String& question = "What is wrong with my mix?")
{
    TavrelProcessor processor;
    processor.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int start = 0; start < (int) rate * 2; start += 512)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto [l, r] = signal (start + i);
            block.setSample (0, i, l);
            block.setSample (1, i, r);
        }
        processor.processBlock (block, midi);
    }

    const auto prompt = TavrelEditor::buildContextParagraph (trackType, focus, {}) + "\n\n" + TavrelEditor::rulesText() + "\n\n=== LIVE TELEMETRY ===\n"
                        + processor.analyzer.getAnalysisAsJson() + "\n\n" + TavrelEditor::buildEqBlock (points) + TavrelEditor::personaText();
    const auto body = processor.apiClient.buildRequestBody (prompt, { { ChatMessage::Role::user, question } });

    if (std::getenv ("TAVREL_SHOW_TELEMETRY") != nullptr)
        std::cout << processor.analyzer.getAnalysisAsJson() << std::endl;

    const auto reply = tavrel::answerChat ({}, body.toStdString());
    EXPECT_EQ (reply.status, 200);
    const auto result = ApiClient::readReply (reply.status, reply.body);
    EXPECT_TRUE (result.success) << result.error;
    const auto analysis = parseAnalysis (result.text);
    EXPECT_TRUE (analysis.isValid) << result.text;
    return analysis;
}

bool within (const std::vector<EQSuggestion>& suggestions, float low, float high)
{
    return std::any_of (suggestions.begin(), suggestions.end(), [=] (const EQSuggestion& s) { return s.freqHz >= low && s.freqHz <= high; });
}

bool zoneWithin (const std::vector<VisualOverlayTarget>& zones, float low, float high)
{
    return std::any_of (zones.begin(), zones.end(), [=] (const VisualOverlayTarget& z) { return z.freqStartHz >= low && z.freqEndHz <= high; });
}

juce::Random noiseSource (3);
float noise (float amount)
{
    return amount * (noiseSource.nextFloat() * 2.0f - 1.0f);
}
} // namespace

struct MixCase
{
    const char* name;
    Signal signal;
    int trackType, focus;
    const char* severity;
    std::vector<const char*> words; // the summary names the problem with one of these
    float lowHz, highHz;             // where the suggestions and zones must lie
};

class SyntheticMixes : public ::testing::TestWithParam<MixCase>
{
};

TEST_P (SyntheticMixes, AreDiagnosedCorrectly)
{
    const auto& c = GetParam();
    const auto analysis = askAbout (c.signal, c.trackType, c.focus);

    EXPECT_EQ (analysis.statusSeverity, c.severity) << analysis.summary;
    std::cout << c.name << ": " << analysis.statusSeverity << ": " << analysis.summary << std::endl;
    const auto summary = analysis.summary.toLowerCase();
    EXPECT_TRUE (std::any_of (c.words.begin(), c.words.end(), [&] (const char* word) { return summary.contains (word); })) << analysis.summary;

    if (c.highHz > 0.0f)
    {
        EXPECT_TRUE (within (analysis.eqSuggestions, c.lowHz, c.highHz)) << analysis.summary;
        EXPECT_TRUE (zoneWithin (analysis.overlayTargets, c.lowHz, c.highHz)) << analysis.summary;

        for (const auto& s : analysis.eqSuggestions)
            EXPECT_TRUE (juce::StringArray ({ "Bell", "LowShelf", "HighShelf", "HighPass", "LowPass" }).contains (s.filterType)) << s.filterType;
    }
    else
    {
        EXPECT_TRUE (analysis.eqSuggestions.empty());
        EXPECT_TRUE (analysis.overlayTargets.empty());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Signals,
    SyntheticMixes,
    ::testing::Values (
        MixCase { "phase_inverted_sub_bass",
                  [] (int i)
                  {
                      const auto sub = 0.6f * tone (45.0, i) + 0.2f * tone (90.0, i);
                      return std::pair { sub, -sub };
                  },
                  0, 0, "critical", { "polarity", "phase" }, 20.0f, 150.0f },
        MixCase { "clipped_and_squashed_master",
                  [] (int i)
                  {
                      const auto hot = 4.0f * (0.4f * tone (110.0, i) + 0.3f * tone (1200.0, i) + 0.2f * tone (5000.0, i) + noise (0.1f));
                      const auto clipped = juce::jlimit (-1.0f, 1.0f, hot);
                      return std::pair { clipped, clipped };
                  },
                  0, 0, "critical", { "clipping", "over-compress" }, 2000.0f, 16000.0f },
        MixCase { "mono_collapsed_wide_pad",
                  [] (int i)
                  {
                      const auto pad = 0.15f * (tone (220.0, i) + tone (277.2, i) + tone (329.6, i) + tone (440.0, i) + tone (2637.0, i)) + noise (0.02f);
                      return std::pair { pad, pad };
                  },
                  5, 0, "warning", { "mono" }, 2000.0f, 16000.0f },
        MixCase { "muddy_300_hz_build_up",
                  [] (int i)
                  {
                      const auto mud = 0.3f * tone (260.0, i) + 0.3f * tone (310.0, i) + 0.25f * tone (380.0, i) + 0.1f * tone (80.0, i);
                      const auto right = 0.3f * tone (260.0, i, 0.7) + 0.3f * tone (310.0, i, 1.3) + 0.25f * tone (380.0, i, 0.4) + 0.1f * tone (80.0, i);
                      return std::pair { mud + noise (0.05f), right + noise (0.05f) };
                  },
                  0, 0, "warning", { "mud" }, 200.0f, 500.0f },
        MixCase { "silence", [] (int) { return std::pair { 0.0f, 0.0f }; }, 0, 0, "info", { "no signal" }, 0.0f, 0.0f }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (OfflineAnalyst, BlownOutFocusTakesClippingAsIntended)
{
    const auto clipped = [] (int i)
    {
        const auto hot = juce::jlimit (-1.0f, 1.0f, 5.0f * (0.5f * tone (110.0, i) + 0.3f * tone (1200.0, i) + noise (0.1f)));
        return std::pair { hot, hot };
    };

    const auto analysis = askAbout (clipped, 0, 2);
    EXPECT_NE (analysis.statusSeverity, "critical");
    EXPECT_TRUE (analysis.summary.contains ("Blown Out"));
}

TEST (OfflineAnalyst, RefinesTheUsersEqPoints)
{
    const auto music = [] (int i)
    {
        const auto x = 0.3f * tone (100.0, i) + 0.2f * tone (1000.0, i) + 0.1f * tone (6000.0, i) + noise (0.05f);
        return std::pair { x, 0.9f * x };
    };

    const auto analysis = askAbout (music, 1, 0, { { 320.0f, -9.0f, 12.0f, true, false } }, "Is my cut right?");
    const auto refined = std::find_if (analysis.eqSuggestions.begin(), analysis.eqSuggestions.end(), [] (const EQSuggestion& s) { return std::abs (s.freqHz - 320.0f) < 1.0f; });
    ASSERT_NE (refined, analysis.eqSuggestions.end()) << analysis.summary;
    EXPECT_FLOAT_EQ (refined->gainDb, -6.0f);
    EXPECT_FLOAT_EQ (refined->q, 4.0f);
    EXPECT_TRUE (refined->reason.contains ("your point"));
}

TEST (OfflineAnalyst, NoTelemetryIsANoSignalAnswerNotAnError)
{
    const auto reply = tavrel::answerChat ({}, R"({"max_tokens":2500,"messages":[{"role":"user","content":"hello"}]})");
    EXPECT_EQ (reply.status, 200);
    const auto result = ApiClient::readReply (reply.status, reply.body);
    ASSERT_TRUE (result.success);
    const auto analysis = parseAnalysis (result.text);
    EXPECT_EQ (analysis.statusSeverity, "info");
    EXPECT_TRUE (analysis.summary.startsWith ("No signal"));
}
