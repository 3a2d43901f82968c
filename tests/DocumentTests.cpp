/*
 * Pins the text the plugin writes: TextWriter's fixed-decimal numbers and overflow handling, the
 * analysis document from AudioAnalyzer, the mix-state document the processor publishes to its
 * ApiClient, and jsonEscape. Numbers are written by TextWriter into fixed buffers. The tests
 * therefore check exact characters, independence from the C locale, and that the widest float,
 * infinity and NaN still fit and parse as JSON. The mix state wraps the analysis document with
 * tempo, time signature and play state, and stays empty until processBlock first runs.
 */
#include "ApiClient.h"
#include "AudioAnalyzer.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "TextWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace
{
std::string fixed (double value, int decimals)
{
    // A 512-byte stack buffer; the result is taken by writer.length() rather than by looking for a
    // terminator.
    char text[512];
    TextWriter writer (text, sizeof (text));
    writer.appendFixed (value, decimals);
    return std::string (text, writer.length());
}

void setAllFields (AudioAnalyzer& analyzer, float value)
{
    // Sets every one of the twelve values written into the analysis document to the same number.
    for (auto* field : { &analyzer.integratedLufs, &analyzer.shortTermLufs, &analyzer.truePeakDb, &analyzer.crestFactor,
                         &analyzer.rmsLevel, &analyzer.stereoWidth, &analyzer.phaseCorrelation, &analyzer.subBassCorrelation,
                         &analyzer.bassEnergy, &analyzer.subBassEnergy, &analyzer.midEnergy, &analyzer.highEnergy })
        field->store (value);
}
} // namespace

struct FixedCase
{
    double value;
    int decimals;
    const char* expected;
};

class NumberFormat : public ::testing::TestWithParam<FixedCase>
{
};

TEST_P (NumberFormat, WritesFixedDecimalsLikeTheClassicLocale)
{
    EXPECT_EQ (fixed (GetParam().value, GetParam().decimals), GetParam().expected);
}

// Negative values that round to zero keep their minus sign, and 1e30f is written digit for digit
// from its float value. NaN becomes 0.0, and negative infinity becomes the negative of the largest
// float.
INSTANTIATE_TEST_SUITE_P (
    Cases,
    NumberFormat,
    ::testing::Values (
        FixedCase { -60.0, 1, "-60.0" },
        FixedCase { 0.5, 3, "0.500" },
        FixedCase { 1234.56, 1, "1234.6" },
        FixedCase { (double) 15321.7f, 1, "15321.7" },
        FixedCase { -1.0, 3, "-1.000" },
        FixedCase { 1.25, 3, "1.250" },
        FixedCase { -0.04, 1, "-0.0" },
        FixedCase { -0.0004, 3, "-0.000" },
        FixedCase { 128.456, 1, "128.5" },
        FixedCase { (double) 1.0e30f, 1, "1000000015047466219876688855040.0" },
        FixedCase { std::numeric_limits<double>::quiet_NaN(), 1, "0.0" },
        FixedCase { -std::numeric_limits<double>::infinity(), 1, "-340282346638528859811704183484516925440.0" }));

TEST (NumberFormat, IgnoresTheGlobalCLocale)
{
    const auto* previous = std::setlocale (LC_NUMERIC, nullptr);
    // The locale name is copied because the string setlocale returns may be overwritten by the
    // next call.
    const std::string saved = previous != nullptr ? previous : "C";

    // Tries two locales that use a decimal comma. If neither is installed, the global locale is
    // unchanged and the test is skipped.
    if (std::setlocale (LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale (LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    EXPECT_EQ (fixed (0.5, 3), "0.500");
    // Restored after the non-fatal check, so later tests run in the previous locale.
    std::setlocale (LC_NUMERIC, saved.c_str());
}

TEST (TextWriter, CutsTextThatDoesNotFitAndSaysSo)
{
    char text[8];
    TextWriter writer (text, sizeof (text));
    // Ten characters into 8 bytes keep the first 7 plus the terminator and set the overflow flag.
    writer.append ("0123456789");
    EXPECT_TRUE (writer.hasOverflowed());
    EXPECT_EQ (std::string (text), "0123456");
}

//==============================================================================
TEST (AnalysisDocument, EveryKeyIsFoundExactlyOnceAndBassNeverMatchesSubBass)
{
    AudioAnalyzer analyzer;
    analyzer.bassEnergy = 1.0f;
    analyzer.subBassEnergy = 2.0f;
    analyzer.subBassCorrelation = 0.25f;
    const auto document = analyzer.getAnalysisAsJson();

    for (const auto* key : { "bass_energy", "mid_energy", "high_energy", "sub_bass_energy", "phase_correlation", "stereo_width",
                             "integrated_lufs", "short_term_lufs", "true_peak_db", "crest_factor", "rms_level", "sub_bass_correlation" })
    {
        // Searching with the quotes and colon keeps sub_bass_energy distinct from bass_energy, so
        // each needle must occur exactly once.
        const auto needle = "\"" + juce::String (key) + "\":";
        const auto first = document.indexOf (needle);
        EXPECT_GE (first, 0) << key;
        EXPECT_EQ (document.indexOf (first + 1, needle), -1) << key;
    }

    EXPECT_EQ (testing_helpers::readNumber (document, "bass_energy"), 1.0);
    EXPECT_EQ (testing_helpers::readNumber (document, "sub_bass_energy"), 2.0);
    // sub_bass_correlation is the last key: it is written with three decimals and followed
    // directly by the closing brace.
    EXPECT_TRUE (document.contains ("\"sub_bass_correlation\":0.250}"));
}

TEST (AnalysisDocument, WritesLargeEnergiesInFullAndTheDocumentedDecimals)
{
    AudioAnalyzer analyzer;
    analyzer.highEnergy = 15321.7f;
    analyzer.phaseCorrelation = -1.0f;
    analyzer.stereoWidth = 1.25f;
    analyzer.rmsLevel = -100.0f;
    analyzer.integratedLufs = -103.0f;
    const auto document = analyzer.getAnalysisAsJson();

    // Energies and levels carry one decimal and are written in full rather than in exponent form;
    // correlation and width carry three decimals.
    EXPECT_TRUE (document.contains ("\"high_energy\":15321.7,"));
    EXPECT_TRUE (document.contains ("\"phase_correlation\":-1.000,"));
    EXPECT_TRUE (document.contains ("\"stereo_width\":1.250,"));
    EXPECT_TRUE (document.contains ("\"rms_level\":-100.0,"));
    EXPECT_TRUE (document.contains ("\"integrated_lufs\":-103.0,"));
}

TEST (AnalysisDocument, WidestValuesStillFitAndParse)
{
    AudioAnalyzer analyzer;

    // The most negative float, infinity and NaN give the longest numbers.
    for (const auto value : { -std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() })
    {
        setAllFields (analyzer, value);
        char text[AudioAnalyzer::maxDocumentLength];
        const auto length = analyzer.writeAnalysisJson (text, sizeof (text));
        // Ending more than one byte short of the buffer shows nothing was cut.
        EXPECT_LT (length, sizeof (text) - 1);
        EXPECT_NO_THROW ((void) nlohmann::json::parse (std::string (text, length)));
    }
}

//==============================================================================
TEST (MixStateDocument, IsEmptyUntilTheFirstBlock)
{
    TavrelProcessor processor;
    EXPECT_TRUE (processor.apiClient.mixStateJson.read().isEmpty());
}

TEST (MixStateDocument, DefaultsReadCharacterForCharacter)
{
    TavrelProcessor processor;
    // A buffer with no channels and no samples still leads to publication, so the defaults appear.
    juce::AudioBuffer<float> empty (0, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);

    // The spacing is not uniform: audio, bpm, time_sig and is_playing have a space after the colon
    // while the analysis keys do not, and the comparison pins that.
    EXPECT_EQ (processor.apiClient.mixStateJson.read(),
               "{\"audio\": {\"bass_energy\":0.0,\"mid_energy\":0.0,\"high_energy\":0.0,\"sub_bass_energy\":0.0,\"phase_correlation\":1.000,"
               "\"stereo_width\":0.500,\"integrated_lufs\":-60.0,\"short_term_lufs\":-60.0,\"true_peak_db\":-60.0,\"crest_factor\":0.0,"
               "\"rms_level\":-60.0,\"sub_bass_correlation\":1.000},\"bpm\": 120.0,\"time_sig\": \"4/4\",\"is_playing\": false}");
}

TEST (MixStateDocument, AudioValueIsTheAnalysisDocumentOfTheSameMoment)
{
    TavrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    testing_helpers::fill (block, 0, testing_helpers::sine (440.0, 48000.0, 0.25f));
    testing_helpers::fill (block, 1, testing_helpers::sine (440.0, 48000.0, 0.25f));
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    const auto mixState = processor.apiClient.mixStateJson.read();
    // The audio value must equal getAnalysisAsJson read right after the same block.
    EXPECT_TRUE (mixState.startsWith ("{\"audio\": " + processor.analyzer.getAnalysisAsJson() + ",\"bpm\": "));
}

TEST (MixStateDocument, WidestValuesFitTheBufferAndParse)
{
    TavrelProcessor processor;
    setAllFields (processor.analyzer, -std::numeric_limits<float>::max());
    processor.currentBpm = -std::numeric_limits<double>::max();
    processor.timeSignature = { std::numeric_limits<int>::min(), std::numeric_limits<int>::min() };

    MixStateValues values;
    // captureMixState copies these values, and writeMixStateDocument then writes them into text's
    // fixed buffer.
    processor.captureMixState (values);
    MixStateDocument::Text text;
    text.length = writeMixStateDocument (values, text.chars.data(), text.capacity);
    EXPECT_LT (text.length, MixStateDocument::capacity - 1);

    const auto parsed = nlohmann::json::parse (std::string (text.chars.data(), text.length));
    // The time signature is written as numerator/denominator, with INT_MIN in full.
    EXPECT_EQ (parsed["time_sig"], "-2147483648/-2147483648");
}

//==============================================================================
struct EscapeCase
{
    const char* input;
    const char* expected;
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P (JsonEscape, EscapesForAJsonStringLiteral)
{
    EXPECT_EQ (jsonEscape (juce::String::fromUTF8 (GetParam().input)), juce::String::fromUTF8 (GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P (
    Cases,
    JsonEscape,
    ::testing::Values (
        EscapeCase { "plain", "plain" },
        EscapeCase { "a\\nb", "a\\\\nb" },
        EscapeCase { "say \"hi\"", "say \\\"hi\\\"" },
        EscapeCase { "line\nfeed\rreturn\ttab", "line\\nfeed\\rreturn\\ttab" },
        EscapeCase { "form\ffeed", "form\\u000cfeed" },
        EscapeCase { "bell\x07 and \x1f", "bell\\u0007 and \\u001f" },
        EscapeCase { "em \xE2\x80\x94 dash \xF0\x9F\x8E\xB8", "em \xE2\x80\x94 dash \xF0\x9F\x8E\xB8" },
        EscapeCase { "\\\"", "\\\\\\\"" }));

TEST (JsonEscape, EveryControlCharacterGivesValidJson)
{
    juce::String text;
    // Code points 1 to 0x1F; the parsed literal must give back the original text.
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        text += juce::String::charToString (c);

    const auto literal = "\"" + jsonEscape (text) + "\"";
    const auto parsed = nlohmann::json::parse (literal.toStdString());
    EXPECT_EQ (parsed.get<std::string>(), text.toStdString());
}
