/*
 * Tests the analysis-answer reader parseAnalysis, the number pre-pass defuseNumbersForTheReader
 * and saturatingToInt. Parameterised tables pin down which texts count as parsed and exactly how
 * the pre-pass rewrites numbers. Separate tests cover defaults for absent and null keys, numbers
 * written as text, out-of-range numbers and deep nesting.
 */
#include "AnalysisRecords.h"

#include <gtest/gtest.h>

#include <limits>

TEST (ParseAnalysis, ReadsEveryFieldOfAFullAnswer)
{
    const auto analysis = parseAnalysis (R"({"summary":"Mud at 250 Hz","status_severity":"warning",
        "eq_suggestions":[{"freq_hz":250,"recommended_gain_db":-2.5,"recommended_q":1.2,"filter_type":"Bell","channel":"Mid","reason":"mud"},
                          {"freq_hz":8000,"recommended_gain_db":1.5,"recommended_q":0.7,"filter_type":"HighShelf","channel":"Side","reason":"air"}],
        "visual_overlay_targets":[{"freq_start_hz":200,"freq_end_hz":300,"label":"Mud","color_hex":"#FF5555"}],
        "phase_warning":"check the overheads","routing_advice":null})");

    ASSERT_TRUE (analysis.isValid);
    EXPECT_EQ (analysis.summary, "Mud at 250 Hz");
    EXPECT_EQ (analysis.statusSeverity, "warning");
    ASSERT_EQ (analysis.eqSuggestions.size(), 2u);
    EXPECT_EQ (analysis.eqSuggestions[0].freqHz, 250.0f);
    EXPECT_EQ (analysis.eqSuggestions[0].gainDb, -2.5f);
    EXPECT_EQ (analysis.eqSuggestions[0].q, 1.2f);
    EXPECT_EQ (analysis.eqSuggestions[1].filterType, "HighShelf");
    EXPECT_EQ (analysis.eqSuggestions[1].channel, "Side");
    EXPECT_EQ (analysis.eqSuggestions[1].reason, "air");
    ASSERT_EQ (analysis.overlayTargets.size(), 1u);
    EXPECT_EQ (analysis.overlayTargets[0].freqStartHz, 200.0f);
    EXPECT_EQ (analysis.overlayTargets[0].freqEndHz, 300.0f);
    EXPECT_EQ (analysis.overlayTargets[0].label, "Mud");
    EXPECT_EQ (analysis.overlayTargets[0].colorHex, "#FF5555");
    EXPECT_EQ (analysis.phaseWarning, "check the overheads");
    // An explicit null routing_advice is expected to read as an empty string.
    EXPECT_EQ (analysis.routingAdvice, "");
}

struct ParseCase
{
    // The name becomes the test-name suffix, so it must be a valid identifier.
    const char* name;
    const char* text;
    bool valid;
    const char* summary;
};

class ParseValidity : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P (ParseValidity, DecidesWhatCountsAsParsed)
{
    // The text is converted from UTF-8 so that the multi-byte summary case compares as characters,
    // not bytes.
    const auto analysis = parseAnalysis (juce::String::fromUTF8 (GetParam().text));
    EXPECT_EQ (analysis.isValid, GetParam().valid);
    EXPECT_EQ (analysis.summary, juce::String::fromUTF8 (GetParam().summary));
}

// A fence that is never closed still parses, but a fence on one line and prose before the object
// do not. An array is valid with an empty summary, a bare number or string is not, and a numeric
// summary reads as the text "2.5".
INSTANTIATE_TEST_SUITE_P (
    Texts,
    ParseValidity,
    ::testing::Values (
        ParseCase { "bare_object", R"({"summary":"ok"})", true, "ok" },
        ParseCase { "fence_with_language_tag", "```json\n{\"summary\":\"ok\"}\n```", true, "ok" },
        ParseCase { "fence_without_tag", "```\n{\"summary\":\"ok\"}\n```", true, "ok" },
        ParseCase { "fence_never_closed", "```json\n{\"summary\":\"ok\"}", true, "ok" },
        ParseCase { "fence_on_one_line", "```{\"summary\":\"ok\"}```", false, "" },
        ParseCase { "surrounding_white_space", "  \n {\"summary\":\"ok\"} \n", true, "ok" },
        ParseCase { "prose_then_object", "Here you go: {\"summary\":\"ok\"}", false, "" },
        ParseCase { "array", "[1, 2, 3]", true, "" },
        ParseCase { "bare_number", "42", false, "" },
        ParseCase { "bare_string", "\"ok\"", false, "" },
        ParseCase { "empty", "", false, "" },
        ParseCase { "truncated", "{\"summary\":\"o", false, "" },
        ParseCase { "utf8_summary", "{\"summary\":\"\xE2\x80\x94 \xF0\x9F\x8E\xB8\"}", true, "\xE2\x80\x94 \xF0\x9F\x8E\xB8" },
        ParseCase { "number_as_text", "{\"summary\":2.5}", true, "2.5" }),
    [] (const auto& p) { return std::string (p.param.name); });

// The two suggestions differ only in absent versus null keys. Absent keys take defaults: q 1,
// filter "Bell", colour "#a855f7" and severity "info". Explicit null gives 0 or an empty string.
TEST (ParseAnalysis, NullAndAbsentKeysAreDifferent)
{
    const auto analysis = parseAnalysis (R"({"eq_suggestions":[{"freq_hz":100},{"freq_hz":100,"recommended_q":null,"filter_type":null}],
                                            "visual_overlay_targets":[{"label":"x"}]})");
    ASSERT_EQ (analysis.eqSuggestions.size(), 2u);
    EXPECT_EQ (analysis.eqSuggestions[0].q, 1.0f);
    EXPECT_EQ (analysis.eqSuggestions[0].filterType, "Bell");
    EXPECT_EQ (analysis.eqSuggestions[1].q, 0.0f);
    EXPECT_EQ (analysis.eqSuggestions[1].filterType, "");
    ASSERT_EQ (analysis.overlayTargets.size(), 1u);
    EXPECT_EQ (analysis.overlayTargets[0].colorHex, "#a855f7");
    EXPECT_EQ (analysis.statusSeverity, "info");
}

// Quoted numbers take their leading number: "2.5x" gives 2.5, "abc" gives 0 and " -3" gives -3.
// "+1e-999" underflows to 0, and exponents too large for a float give signed infinity.
TEST (ParseAnalysis, NumbersWrittenAsTextTakeTheirLeadingNumber)
{
    const auto analysis = parseAnalysis (R"({"eq_suggestions":[{"recommended_q":"2.5x","freq_hz":"abc","recommended_gain_db":" -3"},)"
                                         R"({"recommended_q":"+1e-999","freq_hz":"1e99999999999","recommended_gain_db":"-7e400dB"}]})");
    ASSERT_EQ (analysis.eqSuggestions.size(), 2u);
    EXPECT_EQ (analysis.eqSuggestions[0].q, 2.5f);
    EXPECT_EQ (analysis.eqSuggestions[0].freqHz, 0.0f);
    EXPECT_EQ (analysis.eqSuggestions[0].gainDb, -3.0f);
    EXPECT_EQ (analysis.eqSuggestions[1].q, 0.0f);
    EXPECT_EQ (analysis.eqSuggestions[1].freqHz, std::numeric_limits<float>::infinity());
    EXPECT_EQ (analysis.eqSuggestions[1].gainDb, -std::numeric_limits<float>::infinity());
}

// A list of the wrong type gives an empty list, and the answer stays valid.
TEST (ParseAnalysis, AListThatIsNotAnArrayGivesNothingButOtherKeysAreRead)
{
    const auto analysis = parseAnalysis (R"({"eq_suggestions":{"freq_hz":100},"visual_overlay_targets":"zone","summary":"still read"})");
    EXPECT_TRUE (analysis.isValid);
    EXPECT_TRUE (analysis.eqSuggestions.empty());
    EXPECT_TRUE (analysis.overlayTargets.empty());
    EXPECT_EQ (analysis.summary, "still read");
}

TEST (ParseAnalysis, NumbersBeyondFloatBecomeInfinitiesWithoutUndefinedBehaviour)
{
    const auto analysis = parseAnalysis (R"({"eq_suggestions":[{"freq_hz":1e300,"recommended_gain_db":-1e300}]})");
    ASSERT_EQ (analysis.eqSuggestions.size(), 1u);
    EXPECT_EQ (analysis.eqSuggestions[0].freqHz, std::numeric_limits<float>::infinity());
    EXPECT_EQ (analysis.eqSuggestions[0].gainDb, -std::numeric_limits<float>::infinity());
}

// Nesting 200000 levels deep is expected to be refused and 50 levels to pass, so the depth limit
// lies between the two.
TEST (ParseAnalysis, DeepNestingIsRefusedInsteadOfExhaustingTheStack)
{
    const auto deep = juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000);
    EXPECT_FALSE (parseAnalysis (deep).isValid);

    const auto fine = juce::String::repeatedString ("[", 50) + juce::String::repeatedString ("]", 50);
    EXPECT_TRUE (parseAnalysis (fine).isValid);
}

// In range the value is truncated toward zero. Beyond the int range, and for infinity, it
// saturates, and NaN gives 0.
TEST (SaturatingToInt, TruncatesInRangeAndSaturatesOutside)
{
    EXPECT_EQ (saturatingToInt (99.9), 99);
    EXPECT_EQ (saturatingToInt (-99.9), -99);
    EXPECT_EQ (saturatingToInt (1.0e30), std::numeric_limits<int>::max());
    EXPECT_EQ (saturatingToInt (-1.0e30), std::numeric_limits<int>::min());
    EXPECT_EQ (saturatingToInt (std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
    EXPECT_EQ (saturatingToInt (std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST (ParseAnalysis, HugeIntegerLiteralsReadAsTheirValue)
{
    // 99999999999999999999e-19 is just under 10, which rounds to 10.0f.
    const auto analysis = parseAnalysis (R"({"eq_suggestions":[{"freq_hz":25333333333333333333333,"recommended_gain_db":-12345678901234567890.5,"recommended_q":99999999999999999999e-19}],"summary":"12345678901234567890123"})");
    ASSERT_TRUE (analysis.isValid);
    ASSERT_EQ (analysis.eqSuggestions.size(), 1u);
    EXPECT_FLOAT_EQ (analysis.eqSuggestions[0].freqHz, 2.5333333e22f);
    EXPECT_FLOAT_EQ (analysis.eqSuggestions[0].gainDb, -1.2345679e19f);
    EXPECT_FLOAT_EQ (analysis.eqSuggestions[0].q, 10.0f);
    EXPECT_EQ (analysis.summary, "12345678901234567890123") << "text inside strings is left alone";

    // Exponents with very many digits still read: 1e-9999999999 underflows to 0, and 2E+ followed
    // by many zeros and a 3 is 2000.
    const auto exponents = parseAnalysis (R"({"visual_overlay_targets":[{"freq_start_hz":1e-9999999999,"freq_end_hz":2E+0000000000000003}]})");
    ASSERT_EQ (exponents.overlayTargets.size(), 1u);
    EXPECT_EQ (exponents.overlayTargets[0].freqStartHz, 0.0f);
    EXPECT_EQ (exponents.overlayTargets[0].freqEndHz, 2000.0f);
}

TEST (ParseAnalysis, AMinusSignBeforeANonDigitStaysInvalidWithoutOverflow)
{
    EXPECT_FALSE (parseAnalysis (juce::String::fromUTF8 ("{\"a\":-\xEF\xBF\xBD" "000010000015999982}")).isValid);
    // Here the sign is followed by a letter and then a long digit run; the input must stay
    // invalid.
    EXPECT_FALSE (parseAnalysis ("{\"a\":-E0000100000159999982{=").isValid) << "the 0 given to the sign must not make an exponent overflow";
    EXPECT_TRUE (parseAnalysis ("{\"summary\":\"a - b\",\"x\":-2}").isValid);
    // A trailing "-" is expected to be treated the same as "-0".
    EXPECT_TRUE (parseAnalysis ("{\"a\":-").isValid == parseAnalysis ("{\"a\":-0").isValid) << "a sign at the very end gets its digit";
}

//==============================================================================
// The pre-pass rewrites only what could overflow the framework's reader.
struct DefuseCase
{
    const char* name;
    const char* text;
    const char* expected;
};

class DefuseNumbers : public ::testing::TestWithParam<DefuseCase>
{
};

// Each case compares the whole rewritten text, so any change outside the overflowing numbers fails
// the test.
TEST_P (DefuseNumbers, ChangesOnlyWhatWouldOverflow)
{
    EXPECT_EQ (defuseNumbersForTheReader (juce::String::fromUTF8 (GetParam().text)), juce::String::fromUTF8 (GetParam().expected));
}

// Text inside single or double quotes is never rewritten, and a minus followed by a blank or
// newline is kept as is. Integers that are too long become exponent form with 16 significant
// digits. Exponents that are too long collapse to 0e+00. A minus before a non-digit, or at the
// very end, gets a 0 inserted after it.
INSTANTIATE_TEST_SUITE_P (
    Texts,
    DefuseNumbers,
    ::testing::Values (
        DefuseCase { "single_quoted_minus", R"({"summary":'Mud - cut 2 dB'})", R"({"summary":'Mud - cut 2 dB'})" },
        DefuseCase { "single_quoted_digits", R"({"summary":'12345678901234567890123'})", R"({"summary":'12345678901234567890123'})" },
        DefuseCase { "double_quote_inside_single", R"({"summary":'say "- x"','x':1})", R"({"summary":'say "- x"','x':1})" },
        DefuseCase { "apostrophe_inside_double", R"({"summary":"it's - 5","x":-2})", R"({"summary":"it's - 5","x":-2})" },
        DefuseCase { "minus_blank_digits", R"({"x":- 250})", R"({"x":- 250})" },
        DefuseCase { "minus_newline_digits", "{\"x\":-\n 7}", "{\"x\":-\n 7}" },
        DefuseCase { "minus_before_point", R"({"x":-.5})", R"({"x":-.5})" },
        DefuseCase { "minus_before_short_exponent", R"({"x":-e99})", R"({"x":-e99})" },
        DefuseCase { "long_integer", R"({"x":25333333333333333333333})", R"({"x":2.533333333333333e+22})" },
        DefuseCase { "long_negative_integer_after_blank", R"({"x":- 25333333333333333333333})", R"({"x":- 2.533333333333333e+22})" },
        DefuseCase { "long_exponent", R"({"x":1e-9999999999})", R"({"x":0e+00})" },
        DefuseCase { "minus_non_digit_long_run", "{\"a\":-\xEF\xBF\xBD" "000010000015999982}", "{\"a\":-0\xEF\xBF\xBD" "000010000015999982}" },
        DefuseCase { "minus_letter_long_exponent", R"({"a":-e99999999999})", R"({"a":-0e+00})" },
        DefuseCase { "minus_at_the_end", R"({"a":-)", R"({"a":-0)" },
        DefuseCase { "unterminated_single_quote", R"({"a":'99999999999999999999)", R"({"a":'99999999999999999999)" }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (ParseAnalysis, SingleQuotedStringsAndBlankAfterMinusReadAsTheFrameworkReadsThem)
{
    // The minus sign and the blank before 250 are expected to read as -250, and a single-quoted
    // summary as its plain text.
    const auto analysis = parseAnalysis (R"({"summary":'Mud - cut 2 dB',"status_severity":'x',"eq_suggestions":[{"freq_hz":- 250,"reason":'12345678901234567890123'}]})");
    ASSERT_TRUE (analysis.isValid);
    EXPECT_EQ (analysis.summary, "Mud - cut 2 dB");
    ASSERT_EQ (analysis.eqSuggestions.size(), 1u);
    EXPECT_EQ (analysis.eqSuggestions[0].freqHz, -250.0f);
    EXPECT_EQ (analysis.eqSuggestions[0].reason, "12345678901234567890123");
}

TEST (ParseAnalysis, ClosersInsideSingleQuotedStringsDoNotHideDeepNesting)
{
    // The 100000 closers sit inside a single-quoted string, so they must not cancel the 200000
    // openers that follow.
    const auto hidden = "['" + juce::String::repeatedString ("]", 100000) + "'," + juce::String::repeatedString ("[", 200000)
                        + juce::String::repeatedString ("]", 200001);
    EXPECT_FALSE (parseAnalysis (hidden).isValid);

    // Closers beyond depth zero must not offset the openers that come after them; the test expects
    // the text to be refused.
    const auto stray = "[]" + juce::String::repeatedString ("]", 100000) + juce::String::repeatedString ("[", 200000);
    EXPECT_FALSE (parseAnalysis (stray).isValid);
}
