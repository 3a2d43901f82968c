/*
 * Matches a question against a fixed table of phrasings per topic, and names topics for the answer
 * text. topicsIn lower-cases the question and, for each topic, finds the earliest place where any
 * of its phrasings begins a word. It returns the topics ordered by that place. topicName gives the
 * wording an answer uses for a topic, and readsAsFollowUp judges from the opening words and the
 * length whether a question continues an earlier exchange.
 */
#include "QuestionTopics.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tavrel
{
namespace
{
std::string lowerCase (std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, which a plain char
    // may hold as negative values.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}

/** The ways people ask about each topic. Checked as plain substrings of the lower-cased question,
    so a stem ("muddi", "harsh") covers its forms. */
const std::vector<std::pair<Topic, std::vector<const char*>>>& phrasings()
{
    // Built once on the first call and shared by every later call; a topic's position in this
    // table decides the order only when two topics are first named at the same place.
    static const std::vector<std::pair<Topic, std::vector<const char*>>> table {
        { Topic::rumble, { "rumble", "handling noise", "wind noise", "low hum", "subsonic", "infrasonic" } },
        { Topic::mud, { "mud", "muddi", "boxy", "boxi", "murk", "cloud", "congest", "low mid", "low-mid" } },
        { Topic::boom, { "boom", "tubby", "bloat", "woof", "too much bass", "bass heavy", "bass-heavy" } },
        { Topic::lowEnd, { "low end", "low-end", "bottom end", "the bass", "my bass", "sub bass", "sub-bass", "the sub", "kick", "lows" } },
        { Topic::sibilance, { "sibil", "esses", "ess ", "de-ess", "deess", "\"s\" sounds", "s sounds", "hiss" } },
        { Topic::harshness, { "harsh", "pierc", "shrill", "brittle", "fatigu", "sharp", "strident", "nasal", "honk", "painful" } },
        { Topic::dullness, { "dull", "dark", "muffl", "lifeless", "veiled", "flat sound", "closed" } },
        { Topic::air, { "air", "sparkl", "shimmer", "highs", "top end", "top-end", "treble", "bright", "crisp" } },
        { Topic::thinness, { "thin", "weak", "small", "lacks body", "no body", "body", "fuller", "full" } },
        { Topic::mono, { "mono", "collaps", "summed" } },
        { Topic::width, { "wide", "width", "stereo", "narrow", "spread", "image" } },
        { Topic::phase, { "phase", "polarity", "cancel", "comb" } },
        { Topic::loudness, { "loud", "lufs", "level", "quiet", "volume", "streaming", "spotify", "master for", "headroom" } },
        { Topic::punch, { "punch", "transient", "snap", "impact", "attack", "dynamic" } },
        { Topic::clipping, { "clip", "distort", "overload", "crackl", "limit" } },
        { Topic::warmth, { "warm", "analog", "analogue", "cold", "sterile", "digital sound" } },
        { Topic::lofi, { "lo-fi", "lofi", "lo fi", "vintage", "tape", "vinyl", "old school", "retro" } },
        { Topic::aggression, { "aggress", "angry", "harder", "edgy", "edge", "grit", "dirty", "dirtier", "heavier", "in your face", "bite" } },
    };
    return table;
}
} // namespace

std::vector<Topic> topicsIn (const std::string& question)
{
    const auto text = lowerCase (question);
    std::vector<std::pair<size_t, Topic>> found;

    for (const auto& [topic, words] : phrasings())
    {
        auto first = std::string::npos;

        // A phrasing counts where a word starts ("thin" in "thin sound", not in "anything").
        for (const auto* word : words)
            for (auto at = text.find (word); at != std::string::npos; at = text.find (word, at + 1))
                if (at == 0 || ! std::isalpha ((unsigned char) text[at - 1]))
                {
                    // The break leaves only this phrasing's search; the other phrasings are still
                    // tried, so first ends as the earliest word-start match of any of them. Only
                    // the start of a word is checked, so "thin" also counts in "thinner".
                    first = std::min (first, at);
                    break;
                }

        if (first != std::string::npos)
            found.emplace_back (first, topic);
    }

    // Orders by first mention, and stable_sort keeps table order for ties. Example: "my bass is
    // muddy" finds the low end at 0 ("my bass") and mud at 11, giving lowEnd then mud.
    std::stable_sort (found.begin(), found.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Topic> topics;

    for (const auto& entry : found)
        topics.push_back (entry.second);

    return topics;
}

const char* topicName (Topic topic)
{
    switch (topic)
    {
        case Topic::lowEnd: return "the low end";
        case Topic::mud: return "mud";
        case Topic::boom: return "boom";
        case Topic::rumble: return "rumble";
        case Topic::harshness: return "harshness";
        case Topic::sibilance: return "sibilance";
        case Topic::dullness: return "dullness";
        case Topic::air: return "the highs";
        case Topic::thinness: return "thinness";
        case Topic::width: return "the stereo width";
        case Topic::mono: return "mono compatibility";
        case Topic::phase: return "phase";
        case Topic::loudness: return "loudness";
        case Topic::punch: return "punch";
        case Topic::clipping: return "clipping";
        case Topic::warmth: return "warmth";
        case Topic::lofi: return "the lo-fi sound";
        case Topic::aggression: return "aggression";
    }

    // Reached only for a value outside the listed enumerators.
    return "the mix";
}

bool readsAsFollowUp (const std::string& question)
{
    const auto text = lowerCase (question);
    const auto start = text.find_first_not_of (" \t\n");

    if (start == std::string::npos)
        return false;

    // Compared at the first non-blank character, so leading spaces or line breaks don't hide an
    // opening like "what about"; a blank question has already returned false.
    for (const auto* opening : { "and ", "what about", "how about", "also", "then ", "ok and", "okay and", "and?" })
        if (text.compare (start, std::char_traits<char>::length (opening), opening) == 0)
            return true;

    // Otherwise a short question counts: under 32 characters from the first non-blank one,
    // trailing blanks included, and containing a question mark, as "too harsh?" does; a longer
    // question with a "?" does not.
    return text.size() - start < 32 && text.find ('?') != std::string::npos;
}
} // namespace tavrel
