#include "AnalysisRecords.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
juce::String stripFence (juce::String t)
{
    if (! t.startsWith ("```"))
        return t;

    const auto newLine = t.indexOfChar ('\n');
    const auto start = newLine + 1;
    const auto close = t.lastIndexOf ("```");

    if (close > start)
        return t.substring (start, close).trim();

    if (newLine < 0)
        return t;

    return t.substring (start).trim();
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

/** Where the number starting at `start` ends: integer digits, a fraction, and an exponent when
    digits follow its letter and sign. */
size_t endOfNumber (const std::string& utf8, size_t start)
{
    auto end = start;
    while (end < utf8.size() && isDigit (utf8[end]))
        ++end;

    if (end < utf8.size() && utf8[end] == '.')
        for (++end; end < utf8.size() && isDigit (utf8[end]); ++end) {}

    if (end < utf8.size() && (utf8[end] == 'e' || utf8[end] == 'E'))
    {
        auto exponent = end + 1;
        if (exponent < utf8.size() && (utf8[exponent] == '+' || utf8[exponent] == '-'))
            ++exponent;
        if (exponent < utf8.size() && isDigit (utf8[exponent]))
            for (end = exponent; end < utf8.size() && isDigit (utf8[end]); ++end) {}
    }

    return end;
}

/** Appends one unsigned number, rewritten in exponent form with the same value (or the largest
    double) when its integer part or exponent would overflow the framework's readers. Returns
    whether it was rewritten. */
bool appendDefusedNumber (const std::string& number, std::string& out)
{
    size_t integerDigits = 0;
    while (integerDigits < number.size() && isDigit (number[integerDigits]))
        ++integerDigits;

    size_t exponentDigits = 0;
    const auto exponentLetter = number.find_first_of ("eE");

    if (exponentLetter != std::string::npos)
    {
        const auto significant = number.find_first_not_of ("+-0", exponentLetter + 1);
        exponentDigits = significant == std::string::npos ? 0 : number.size() - significant;
    }

    if (integerDigits < 19 && exponentDigits <= 5)
    {
        out += number;
        return false;
    }

    double value = 0.0;
    const auto parsed = std::from_chars (number.data(), number.data() + number.size(), value);

    if (parsed.ec == std::errc::invalid_argument)
    {
        out += number;
        return false;
    }

    if (parsed.ec == std::errc::result_out_of_range)
        value = exponentDigits > 0 && number.find ('-') != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();

    char shortest[64];
    const auto written = std::to_chars (shortest, shortest + sizeof (shortest), std::isfinite (value) ? value : 1.0e308, std::chars_format::scientific);
    out.append (shortest, written.ptr);
    return true;
}

bool isQuote (char c) noexcept
{
    return c == '"' || c == '\'';
}

bool isAsciiWhitespace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/** Where the string literal opened by the quote at `open` ends (just past its closing quote, or
    the end of the text). The framework's reader takes single-quoted strings as well. */
size_t endOfString (const std::string& utf8, size_t open)
{
    const auto quote = utf8[open];

    for (auto i = open + 1; i < utf8.size(); ++i)
    {
        if (utf8[i] == '\\')
            ++i;
        else if (utf8[i] == quote)
            return i + 1;
    }

    return utf8.size();
}

/** The length of the UTF-8 sequence that starts with this byte (1 for a stray byte). */
size_t sequenceLength (char lead) noexcept
{
    const auto byte = (uint8_t) lead;
    return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

/** Whether the framework's reader, having taken the character at `at` as the first digit of a
    negative number, could overflow on what follows: more integer digits than an int64 holds
    after it, an exponent beyond an int, or the end of the text (where it reads on past the
    terminator). */
bool minusBeforeNonDigitOverflows (const std::string& utf8, size_t at)
{
    if (at >= utf8.size())
        return true;

    const auto tail = at + juce::jmin (sequenceLength (utf8[at]), utf8.size() - at);
    const auto end = endOfNumber (utf8, tail);
    const auto number = utf8.substr (tail, end - tail);
    const auto integerDigits = number.find_first_not_of ("0123456789");
    const auto exponentLetter = number.find_first_of ("eE");
    const auto exponentDigits = exponentLetter == std::string::npos ? 0 : number.size() - juce::jmin (number.size(), number.find_first_not_of ("+-0", exponentLetter + 1));

    // The sign's first "digit" can be worth up to about a million (a code point minus '0').
    if ((integerDigits == std::string::npos ? number.size() : integerDigits) >= 12)
        return true;

    // The character itself may begin the exponent ("-e...") or a signed number ("--1e...").
    const auto first = utf8[at];
    const auto exponentAfterFirst = (first == 'e' || first == 'E' || first == '+' || first == '-' || first == '.')
                                    && number.size() - juce::jmin (number.size(), number.find_first_not_of ("+-0")) > 5;
    return exponentDigits > 5 || exponentAfterFirst;
}

// The framework's number readers accumulate an integer part in a 64-bit signed value and an
// exponent in an int, which overflows (undefined behaviour) on integer parts of 19 digits or more
// and on exponents of more than 9 digits; after a minus sign they take any character as the first
// digit. Only numbers that could overflow are rewritten (in exponent form with the same value, or
// infinity); every other byte, strings in either quote included, is left as it is.
juce::String defuseLongIntegers (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    std::string out;
    out.reserve (utf8.size());
    bool changed = false;

    for (size_t i = 0; i < utf8.size();)
    {
        const auto c = utf8[i];

        if (isQuote (c))
        {
            const auto end = endOfString (utf8, i);
            out.append (utf8, i, end - i);
            i = end;
            continue;
        }

        if (c == '-')
        {
            // The reader skips blanks after the sign, so "- 250" is -250.
            auto next = i + 1;
            while (next < utf8.size() && isAsciiWhitespace (utf8[next]))
                ++next;

            out.append (utf8, i, next - i);
            i = next;

            if (i < utf8.size() && isDigit (utf8[i]))
                continue;

            if (! minusBeforeNonDigitOverflows (utf8, i))
                continue;

            // JSON needs a digit here; the 0 then goes through the same checks as any number
            // (a fraction or exponent may follow it).
            const auto end = endOfNumber (utf8, i);
            changed = true;
            appendDefusedNumber ("0" + utf8.substr (i, end - i), out);
            i = end;
            continue;
        }

        if (! isDigit (c))
        {
            out += c;
            ++i;
            continue;
        }

        const auto end = endOfNumber (utf8, i);
        changed = appendDefusedNumber (utf8.substr (i, end - i), out) || changed;
        i = end;
    }

    return changed ? juce::String::fromUTF8 (out.data(), (int) out.size()) : text;
}

int nestingDepth (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    int depth = 0, deepest = 0;

    for (size_t i = 0; i < utf8.size();)
    {
        const auto c = utf8[i];

        if (isQuote (c))
        {
            i = endOfString (utf8, i);
            continue;
        }

        if (c == '[' || c == '{')
            deepest = juce::jmax (deepest, ++depth);
        else if (c == ']' || c == '}')
            depth = juce::jmax (0, depth - 1); // a stray closer must not hide deeper nesting after it

        ++i;
    }

    return deepest;
}

// Doubles beyond the float range become infinities rather than undefined behaviour.
float toFloat (double value) noexcept
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();

    if (value > largest)
        return std::numeric_limits<float>::infinity();

    if (value < -largest)
        return -std::numeric_limits<float>::infinity();

    return (float) value;
}

const juce::var* findProperty (const juce::var& object, const char* key)
{
    if (auto* dynamicObject = object.getDynamicObject())
        return dynamicObject->getProperties().getVarPointer (juce::Identifier (key));

    return nullptr;
}

void readText (const juce::var& object, const char* key, juce::String& target)
{
    if (const auto* value = findProperty (object, key))
        target = value->toString();
}

// The leading number of a text ("2.5x" gives 2.5, "abc" gives 0), read without the framework's
// reader, whose exponent arithmetic can overflow on hostile text.
double leadingNumber (const juce::String& text)
{
    const auto utf8 = defuseLongIntegers (text.trimStart()).toStdString();
    const auto* begin = utf8.data() + (utf8.rfind ("+", 0) == 0 ? 1 : 0);
    double value = 0.0;
    const auto parsed = std::from_chars (begin, utf8.data() + utf8.size(), value);

    if (parsed.ec == std::errc::invalid_argument)
        return 0.0;

    if (parsed.ec == std::errc::result_out_of_range)
    {
        const std::string token (begin, parsed.ptr);
        const auto exponent = token.find_first_of ("eE");

        if (exponent != std::string::npos && token.find ('-', exponent) != std::string::npos)
            return 0.0;

        return *begin == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }

    return value;
}

void readNumber (const juce::var& object, const char* key, float& target)
{
    if (const auto* value = findProperty (object, key))
        target = toFloat (value->isString() ? leadingNumber (value->toString()) : (double) *value);
}

template <typename Record, typename ReadRecord>
void readList (const juce::var& object, const char* key, std::vector<Record>& target, ReadRecord readRecord)
{
    const auto* value = findProperty (object, key);

    if (value == nullptr || ! value->isArray())
        return;

    for (const auto& element : *value->getArray())
    {
        Record record;
        readRecord (element, record);
        target.push_back (std::move (record));
    }
}
} // namespace

juce::String defuseNumbersForTheReader (const juce::String& text)
{
    return defuseLongIntegers (text);
}

AIAnalysis parseAnalysis (const juce::String& text)
{
    AIAnalysis analysis;
    const auto t = defuseLongIntegers (stripFence (text.trim()));

    if (nestingDepth (t) > maxAnswerNesting)
        return analysis;

    const auto root = juce::JSON::parse (t);

    if (root.isVoid())
        return analysis;

    analysis.isValid = true;
    readText (root, "summary", analysis.summary);
    readText (root, "status_severity", analysis.statusSeverity);
    readText (root, "phase_warning", analysis.phaseWarning);
    readText (root, "routing_advice", analysis.routingAdvice);

    readList (root, "eq_suggestions", analysis.eqSuggestions, [] (const juce::var& element, EQSuggestion& s)
    {
        readNumber (element, "freq_hz", s.freqHz);
        readNumber (element, "recommended_gain_db", s.gainDb);
        readNumber (element, "recommended_q", s.q);
        readText (element, "filter_type", s.filterType);
        readText (element, "channel", s.channel);
        readText (element, "reason", s.reason);
    });

    readList (root, "visual_overlay_targets", analysis.overlayTargets, [] (const juce::var& element, VisualOverlayTarget& zone)
    {
        readNumber (element, "freq_start_hz", zone.freqStartHz);
        readNumber (element, "freq_end_hz", zone.freqEndHz);
        readText (element, "label", zone.label);
        readText (element, "color_hex", zone.colorHex);
    });

    return analysis;
}

int saturatingToInt (double value) noexcept
{
    if (std::isnan (value))
        return 0;

    if (value >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();

    if (value <= (double) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();

    return (int) value;
}
