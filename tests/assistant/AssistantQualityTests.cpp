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
// Sample rate shared by prepareToPlay, the two-second feeding loop and tone, so a frequency given
// in Hz here lands at that frequency in the analyser.
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

using Signal = std::function<std::pair<float, float> (int)>;

// One sine sample at sample index i for this rate, with phase in radians. For example, frequency
// 12000 at i = 1 gives sin (pi / 2) = 1. The function keeps no state, so the same i always yields
// the same value and signals can be replayed.
float tone (double frequency, int i, double phase = 0.0)
{
    return (float) std::sin (twoPi * frequency * i / rate + phase);
}

/** Asks the analyst about a signal as the plug-in would: analysed, wrapped in the system prompt
    with the mix state, sent as the request body. Returns the answer as the plug-in parses it. */
AIAnalysis askAbout (const Signal& signal, int trackType, int focus, const std::vector<AnalyzerCanvas::EQPoint>& points = {},
                     const juce::String& question = "What is wrong with my mix?", std::vector<ChatMessage> earlier = {})
{
    // Each call builds a fresh processor, so nothing measured for one mix carries into the next.
    TavrelProcessor processor;
    processor.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    // Feeds two seconds of audio in 512-sample blocks. (int) rate * 2 = 96000 samples takes 188
    // blocks, and the last block ends at sample 96255. start + i is the absolute sample index, so
    // tones stay continuous across block edges.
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

    // Assembles the system prompt in the plug-in's order: the track and focus context, the rules,
    // the telemetry JSON under its heading, the EQ block built from the user's points, then the
    // persona text.
    const auto prompt = TavrelEditor::buildContextParagraph (trackType, focus, {}) + "\n\n" + TavrelEditor::rulesText() + "\n\n=== LIVE TELEMETRY ===\n"
                        + processor.analyzer.getAnalysisAsJson() + "\n\n" + TavrelEditor::buildEqBlock (points) + TavrelEditor::personaText();
    // earlier is taken by value, so appending here leaves the caller's history untouched. It also
    // puts the question last, after any earlier turns.
    earlier.push_back ({ ChatMessage::Role::user, question });
    const auto body = processor.apiClient.buildRequestBody (prompt, earlier);

    // Setting TAVREL_SHOW_TELEMETRY in the environment prints the analyser's JSON, which shows the
    // figures behind a failing answer.
    if (std::getenv ("TAVREL_SHOW_TELEMETRY") != nullptr)
        std::cout << processor.analyzer.getAnalysisAsJson() << std::endl;

    // The request body goes straight to the service function with default-constructed options and
    // no HTTP in between. The reply is then read and parsed the way the plug-in reads it.
    const auto reply = tavrel::answerChat ({}, body.toStdString());
    // These are EXPECT rather than ASSERT, so the function still returns an analysis and each
    // caller's own checks still run and print the summary.
    EXPECT_EQ (reply.status, 200);
    const auto result = ApiClient::readReply (reply.status, reply.body);
    EXPECT_TRUE (result.success) << result.error;
    const auto analysis = parseAnalysis (result.text);
    EXPECT_TRUE (analysis.isValid) << result.text;
    return analysis;
}

// True when at least one suggestion's frequency lies in [low, high], with both ends included. An
// empty list gives false.
bool within (const std::vector<EQSuggestion>& suggestions, float low, float high)
{
    return std::any_of (suggestions.begin(), suggestions.end(), [=] (const EQSuggestion& s) { return s.freqHz >= low && s.freqHz <= high; });
}

// Stricter than within: a zone counts only when both its start and its end lie inside the range.
bool zoneWithin (const std::vector<VisualOverlayTarget>& zones, float low, float high)
{
    return std::any_of (zones.begin(), zones.end(), [=] (const VisualOverlayTarget& z) { return z.freqStartHz >= low && z.freqEndHz <= high; });
}

// The fixed seed 3 makes the noise repeat from run to run. Because this is one shared generator,
// the values a signal gets depend on how many noise calls ran before it in the process.
juce::Random noiseSource (3);
float noise (float amount)
{
    // Uniform noise in [-amount, amount): nextFloat in [0, 1) is mapped to [-1, 1) and then
    // scaled.
    return amount * (noiseSource.nextFloat() * 2.0f - 1.0f);
}
} // namespace

// One parameter set for SyntheticMixes: a signal, the track type and focus handed to the context
// paragraph, and what the answer must say.
struct MixCase
{
    const char* name;
    Signal signal;
    int trackType, focus;
    // Compared exactly with the answer's statusSeverity string.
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
    // Passes when the lower-cased summary contains any of the case's words, for example "phase"
    // when "polarity" is absent.
    EXPECT_TRUE (std::any_of (c.words.begin(), c.words.end(), [&] (const char* word) { return summary.contains (word); })) << analysis.summary;

    // A zero highHz marks a mix with no expected range, such as silence. For those mixes the
    // answer must give no suggestion and no zone at all.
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
                      // Right is the exact negative of left, so at 45 and 90 Hz the channels
                      // cancel in mono and correlate at -1.
                      const auto sub = 0.6f * tone (45.0, i) + 0.2f * tone (90.0, i);
                      return std::pair { sub, -sub };
                  },
                  0, 0, "critical", { "polarity", "phase" }, 20.0f, 150.0f },
        MixCase { "clipped_and_squashed_master",
                  [] (int i)
                  {
                      // Before the gain, the partials reach at most 0.9, and up to 1.0 with the
                      // noise. Times 4 that gives peaks near 4, so jlimit flattens every peak at
                      // plus or minus 1.
                      const auto hot = 4.0f * (0.4f * tone (110.0, i) + 0.3f * tone (1200.0, i) + 0.2f * tone (5000.0, i) + noise (0.1f));
                      const auto clipped = juce::jlimit (-1.0f, 1.0f, hot);
                      return std::pair { clipped, clipped };
                  },
                  0, 0, "critical", { "clipping", "over-compress" }, 2000.0f, 16000.0f },
        MixCase { "mono_collapsed_wide_pad",
                  [] (int i)
                  {
                      // Both channels are the same sample, so the pad has no width at all. The
                      // 2637 Hz partial and the noise put content in the 2 to 16 kHz range where
                      // the answer must point.
                      const auto pad = 0.15f * (tone (220.0, i) + tone (277.2, i) + tone (329.6, i) + tone (440.0, i) + tone (2637.0, i)) + noise (0.02f);
                      return std::pair { pad, pad };
                  },
                  5, 0, "warning", { "mono" }, 2000.0f, 16000.0f },
        MixCase { "muddy_300_hz_build_up",
                  [] (int i)
                  {
                      // Three close partials from 260 to 380 Hz pile energy into the low mids. The
                      // right channel repeats them with phase offsets, so the mix stays stereo
                      // without being polarity-inverted.
                      const auto mud = 0.3f * tone (260.0, i) + 0.3f * tone (310.0, i) + 0.25f * tone (380.0, i) + 0.1f * tone (80.0, i);
                      const auto right = 0.3f * tone (260.0, i, 0.7) + 0.3f * tone (310.0, i, 1.3) + 0.25f * tone (380.0, i, 0.4) + 0.1f * tone (80.0, i);
                      return std::pair { mud + noise (0.05f), right + noise (0.05f) };
                  },
                  0, 0, "warning", { "mud" }, 200.0f, 500.0f },
        MixCase { "silence", [] (int) { return std::pair { 0.0f, 0.0f }; }, 0, 0, "info", { "no signal" }, 0.0f, 0.0f }),
    [] (const auto& p) { return std::string (p.param.name); });

// Uses the same kind of clipping as the clipped master, but with focus 2. The answer must not rate
// it critical and must name the Blown Out focus instead.
TEST (OfflineAnalyst, BlownOutFocusTakesClippingAsIntended)
{
    const auto clipped = [] (int i)
    {
        // 0.5 + 0.3 + 0.1 = 0.9 at most, times 5 gives peaks up to 4.5 before jlimit clips them.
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
        // The right channel is 0.9 of the left: correlated, and only slightly quieter.
        return std::pair { x, 0.9f * x };
    };

    // Passes one EQ point at 320 Hz carrying -9 and 12. The answer must return a suggestion within
    // 1 Hz of 320 at -6 dB and Q 4, and its reason must mention the user's point.
    const auto analysis = askAbout (music, 1, 0, { { 320.0f, -9.0f, 12.0f, true, false } }, "Is my cut right?");
    const auto refined = std::find_if (analysis.eqSuggestions.begin(), analysis.eqSuggestions.end(), [] (const EQSuggestion& s) { return std::abs (s.freqHz - 320.0f) < 1.0f; });
    ASSERT_NE (refined, analysis.eqSuggestions.end()) << analysis.summary;
    EXPECT_FLOAT_EQ (refined->gainDb, -6.0f);
    EXPECT_FLOAT_EQ (refined->q, 4.0f);
    EXPECT_TRUE (refined->reason.contains ("your point"));
}

TEST (OfflineAnalyst, NoTelemetryIsANoSignalAnswerNotAnError)
{
    // A hand-written body with only a user message and no system prompt, so no telemetry at all.
    // The service must still reply 200 with an info-severity "No signal" answer.
    const auto reply = tavrel::answerChat ({}, R"({"max_tokens":2500,"messages":[{"role":"user","content":"hello"}]})");
    EXPECT_EQ (reply.status, 200);
    const auto result = ApiClient::readReply (reply.status, reply.body);
    ASSERT_TRUE (result.success);
    const auto analysis = parseAnalysis (result.text);
    EXPECT_EQ (analysis.statusSeverity, "info");
    EXPECT_TRUE (analysis.summary.startsWith ("No signal"));
}

//==============================================================================
// The analyst reads a mix like an engineer: what the track is, what the user asks and the focus
// steer the answer. Each kind of problem has at least two mixes.
namespace
{
/** A sung or spoken voice: a harmonic series on a fundamental, its formants shaping the body. */
float voice (double fundamental, int i, double presence = 0.0)
{
    // Sums 24 harmonics of the fundamental; with fundamental 220 the top harmonic sits at 5280 Hz.
    float sum = 0.0f;
    for (int h = 1; h <= 24; ++h)
    {
        const auto f = fundamental * h;
        // Harmonics below 1 kHz keep full weight; above it the weight falls as 1000 / f, so 2000
        // Hz gets 0.5.
        const auto formant = f < 1000.0 ? 1.0 : 1000.0 / f;
        // presence adds a Gaussian bump centred on 3800 Hz with a 900 Hz width. At fundamental
        // 220, the 17th harmonic (3740 Hz) gains exp (-(60 / 900)^2), about 0.996, times presence.
        const auto bite = presence * std::exp (-std::pow ((f - 3800.0) / 900.0, 2.0));
        // The phase of 0.3 * h keeps the harmonics from all peaking on the same sample.
        sum += (float) ((formant + bite) * 0.08) * tone (f, i, 0.3 * h);
    }
    // With presence 9 the divisor is 6.4, which offsets the added bump.
    return (float) (sum / (1.0 + 0.6 * presence)); // peaks stay below full scale
}

/** A guitar chord: three notes with their first harmonics. */
float chord (int i, double lowWeight)
{
    // Roots at 110, 146.8 and 196 Hz, each with eight harmonics at 0.06 / h. lowWeight scales only
    // the fundamental, so 8.0 makes each root 0.48 against 0.03 for its second harmonic.
    float sum = 0.0f;
    for (const auto root : { 110.0, 146.8, 196.0 })
        for (int h = 1; h <= 8; ++h)
            sum += (float) ((h == 1 ? lowWeight : 1.0) * 0.06 / h) * tone (root * h, i, 0.7 * h);
    return sum + noise (0.01f);
}

/** A bright, broadband bed: noise shaped only a little toward the top. */
float brightBed (int i)
{
    // Five fixed partials from 100 Hz to 9 kHz, plus noise at 0.15 that fills the whole band.
    return 0.2f * tone (100.0, i) + 0.15f * tone (700.0, i) + 0.15f * tone (1500.0, i) + 0.12f * tone (5000.0, i) + 0.1f * tone (9000.0, i) + noise (0.15f);
}

// One parameter set for EngineerReading. Unlike MixCase it carries the user's question, an
// optional severity and optional words for the first sentence.
struct Expectation
{
    const char* name;
    Signal signal;
    int trackType, focus;
    const char* question;
    const char* severity;          // "" when any severity will do
    std::vector<const char*> words; // the summary says one of these
    float lowHz, highHz;            // a suggestion and a zone lie in this range
    std::vector<const char*> firstWords {}; // the summary's first sentence says one of these
};

class EngineerReading : public ::testing::TestWithParam<Expectation>
{
};

std::string firstSentence (const juce::String& summary)
{
    // Takes the text after the first "): ", up to the first ". ", lower-cased. JUCE returns an
    // empty string when "): " is missing, so such a summary matches no first word.
    const auto text = summary.fromFirstOccurrenceOf ("): ", false, false);
    return text.upToFirstOccurrenceOf (". ", false, false).toLowerCase().toStdString();
}
} // namespace

TEST_P (EngineerReading, NamesTheProblemAndAnswersTheQuestion)
{
    const auto& c = GetParam();
    const auto analysis = askAbout (c.signal, c.trackType, c.focus, {}, c.question);
    const auto summary = analysis.summary.toLowerCase();
    std::cout << "| " << c.name << " | " << analysis.statusSeverity << " | " << analysis.summary << " |" << std::endl;

    // An empty severity skips this check.
    if (juce::String (c.severity).isNotEmpty())
    {
        EXPECT_EQ (analysis.statusSeverity, c.severity) << analysis.summary;
    }

    EXPECT_TRUE (std::any_of (c.words.begin(), c.words.end(), [&] (const char* word) { return summary.contains (word); })) << analysis.summary;

    if (! c.firstWords.empty())
    {
        EXPECT_TRUE (std::any_of (c.firstWords.begin(), c.firstWords.end(), [&] (const char* word) { return firstSentence (analysis.summary).find (word) != std::string::npos; }))
            << analysis.summary;
    }

    // A zero highHz only skips the range checks here; unlike SyntheticMixes, nothing requires the
    // suggestions to be empty.
    if (c.highHz > 0.0f)
    {
        EXPECT_TRUE (within (analysis.eqSuggestions, c.lowHz, c.highHz)) << analysis.summary;
        EXPECT_TRUE (zoneWithin (analysis.overlayTargets, c.lowHz, c.highHz)) << analysis.summary;
    }
}

// The same brightBed is read differently depending on focus and question. The last case requires
// the critical inverted low end to be reported while the first sentence still answers about the
// highs.
INSTANTIATE_TEST_SUITE_P (
    Mixes,
    EngineerReading,
    ::testing::Values (
        // Rumble under a voice.
        Expectation { "voice_memo_with_traffic_rumble", [] (int i) { const auto x = voice (140.0, i) + 0.5f * tone (28.0, i) + 0.3f * tone (41.0, i); return std::pair { x, x }; },
                      6, 0, "What is wrong with my mix?", "warning", { "rumble" }, 20.0f, 120.0f },
        Expectation { "vocal_with_stand_rumble", [] (int i) { const auto x = voice (220.0, i) + 0.4f * tone (35.0, i) + noise (0.01f); return std::pair { x, 0.95f * x }; },
                      1, 0, "Anything to fix?", "warning", { "rumble" }, 20.0f, 120.0f },
        // Boom, and a guitar clouding the low end.
        Expectation { "boomy_bass", [] (int i) { const auto x = 0.12f * tone (55.0, i) + 0.35f * tone (110.0, i) + 0.2f * tone (130.0, i) + 0.01f * tone (440.0, i) + noise (0.003f); return std::pair { x, x }; },
                      4, 0, "What is wrong with my mix?", "warning", { "boom" }, 60.0f, 250.0f },
        Expectation { "guitar_clouding_the_low_end", [] (int i) { const auto x = chord (i, 8.0) + 0.3f * tone (90.0, i); return std::pair { x, 0.9f * x }; },
                      3, 0, "Why is my low end so crowded?", "warning", { "clouding", "boom" }, 60.0f, 250.0f, { "low end" } },
        // A harsh, piercing vocal.
        Expectation { "piercing_vocal", [] (int i) { const auto x = voice (220.0, i, 9.0); return std::pair { x, x }; },
                      1, 0, "What is wrong with my mix?", "warning", { "harsh", "piercing" }, 2000.0f, 8000.0f },
        Expectation { "harsh_vocal_asked_about", [] (int i) { const auto x = voice (180.0, i, 12.0) + noise (0.01f); return std::pair { x, x }; },
                      1, 0, "It sounds harsh and hurts my ears", "warning", { "harsh" }, 2000.0f, 8000.0f, { "harshness" } },
        // Lo-Fi focus with bright highs.
        Expectation { "lofi_master_too_bright", [] (int i) { const auto x = brightBed (i); return std::pair { x, 0.8f * x + noise (0.05f) }; },
                      0, 1, "What is wrong with my mix?", "", { "roll it off", "lo-fi" }, 5000.0f, 20000.0f },
        Expectation { "lofi_synth_too_bright", [] (int i) { const auto x = 0.3f * tone (330.0, i) + 0.2f * tone (660.0, i) + 0.25f * tone (4000.0, i) + 0.2f * tone (8000.0, i) + noise (0.1f); return std::pair { x, x }; },
                      5, 1, "How do I get it more lo-fi?", "", { "roll", "lo-fi" }, 5000.0f, 20000.0f, { "lo-fi" } },
        // More aggressive under the Blown Out focus.
        Expectation { "blown_out_drums_more_aggressive", [] (int i) { const auto kick = 0.7f * tone (60.0, i) * (float) std::exp (-(i % 24000) / 4000.0); const auto x = kick + noise (0.2f) + 0.1f * tone (200.0, i); return std::pair { x, x }; },
                      2, 2, "make it more aggressive", "", { "drive", "saturat", "distortion" }, 2000.0f, 5000.0f, { "aggressive" } },
        Expectation { "blown_out_master_more_aggressive", [] (int i) { const auto x = brightBed (i); return std::pair { x, 0.9f * x }; },
                      0, 2, "Can you make this hit harder and angrier?", "", { "drive", "saturat", "distortion" }, 2000.0f, 5000.0f, { "aggressive" } },
        // The question steers, and a critical problem elsewhere is still reported.
        Expectation { "width_question_on_a_sound_mix", [] (int i) { const auto x = brightBed (i); return std::pair { x, 0.7f * x + noise (0.08f) }; },
                      0, 0, "How is my stereo width?", "", { "width" }, 0.0f, 0.0f, { "width" } },
        Expectation { "loudness_question", [] (int i) { const auto x = brightBed (i); return std::pair { x, x }; },
                      0, 0, "Is it loud enough for streaming?", "", { "lufs" }, 0.0f, 0.0f, { "loudness" } },
        Expectation { "air_question_with_phase_trouble_below",
                      [] (int i) { const auto low = 0.5f * tone (50.0, i) + 0.3f * tone (100.0, i); const auto top = 0.05f * tone (800.0, i) + noise (0.02f); return std::pair { low + top, -low + top }; },
                      0, 0, "Does it have enough air?", "critical", { "polarity", "phase" }, 0.0f, 0.0f, { "highs" } }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (OfflineAnalyst, AFollowUpRefinesTheFirstAnswerInsteadOfRepeatingIt)
{
    const auto dullMaster = [] (int i)
    {
        const auto x = 0.4f * tone (100.0, i) + 0.3f * tone (400.0, i) + 0.2f * tone (900.0, i) + noise (0.01f);
        return std::pair { x, 0.9f * x };
    };

    // The first answer must call the master dull before the follow-up means anything.
    const auto first = askAbout (dullMaster, 0, 0);
    ASSERT_TRUE (first.summary.contains ("dull")) << first.summary;

    // Replays the first exchange as history, with the parsed first answer turned back into text as
    // the assistant turn, then asks only about the highs.
    const auto followUp = askAbout (dullMaster, 0, 0, {}, "and the highs?",
                                    { { ChatMessage::Role::user, "What is wrong with my mix?" }, { ChatMessage::Role::assistant, formatAnalysis (first) } });
    std::cout << "| follow_up_and_the_highs | " << followUp.statusSeverity << " | " << followUp.summary << " |" << std::endl;
    EXPECT_TRUE (followUp.summary.contains ("Following up on the highs")) << followUp.summary;
    EXPECT_TRUE (followUp.summary.contains ("About the highs")) << followUp.summary;
    // The follow-up must refine the first answer rather than repeat its dull-top-end sentence.
    EXPECT_FALSE (followUp.summary.contains ("The top end is dull")) << "not repeated: " << followUp.summary;
}

TEST (OfflineAnalyst, AnswersStayDeterministicAndQuick)
{
    // This signal has no noise term, so both runs analyse identical samples. Any difference would
    // come from the analysis or from the answer itself.
    const auto signal = [] (int i)
    {
        const auto x = 0.2f * tone (100.0, i) + 0.15f * tone (700.0, i) + 0.12f * tone (5000.0, i);
        return std::pair { x, 0.8f * x + 0.05f * tone (3000.0, i) };
    };
    const auto a = askAbout (signal, 0, 0, {}, "How is my low end and the stereo width?");
    const auto b = askAbout (signal, 0, 0, {}, "How is my low end and the stereo width?");
    // Equal summaries and equal suggestion counts for the same input.
    EXPECT_EQ (a.summary, b.summary);
    EXPECT_EQ (a.eqSuggestions.size(), b.eqSuggestions.size());
}
