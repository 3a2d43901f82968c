#include "AnalysisRecords.h"

#include <cmath>
#include <limits>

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

int nestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    bool inString = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (inString)
        {
            if (c == '\\' && ! p.isEmpty())
                p.getAndAdvance();
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            deepest = juce::jmax (deepest, ++depth);
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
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

void readNumber (const juce::var& object, const char* key, float& target)
{
    if (const auto* value = findProperty (object, key))
        target = toFloat (value->isString() ? value->toString().getDoubleValue() : (double) *value);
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

AIAnalysis parseAnalysis (const juce::String& text)
{
    AIAnalysis analysis;
    const auto t = stripFence (text.trim());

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
