#include "HostTheme.h"

#include <map>

HostTheme::FontSet HostTheme::getFonts()
{
    return { "Helvetica Neue", "Menlo", "Helvetica Neue" };
}

juce::String HostTheme::resolveFamily (const juce::String& family)
{
    // Looking up the installed families is slow, and the answer does not change while the plug-in
    // runs, so each name is resolved once.
    static std::map<juce::String, juce::String> resolved;

    if (const auto found = resolved.find (family); found != resolved.end())
        return found->second;

    static const auto installed = juce::Font::findAllTypefaceNames();
    const auto isMonospaced = family == "Menlo" || family.containsIgnoreCase ("mono") || family.containsIgnoreCase ("courier");

    auto result = family;

    if (! installed.contains (family, true))
        result = isMonospaced ? juce::Font::getDefaultMonospacedFontName() : juce::Font::getDefaultSansSerifFontName();

    resolved[family] = result;
    return result;
}

juce::Font HostTheme::font (const juce::String& family, float height, int style)
{
    return juce::Font (juce::FontOptions (resolveFamily (family), height, style));
}
