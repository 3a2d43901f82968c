#pragma once

#include <juce_graphics/juce_graphics.h>

/** The font families the editor's components ask for. */
class HostTheme
{
public:
    struct FontSet
    {
        juce::String ui;
        juce::String mono;
        juce::String heading;
    };

    /** The same three family names for every host. */
    static FontSet getFonts();

    /** A font of the named family, height and style (0 plain, 1 bold). Where the family is not
        installed (Helvetica Neue and Menlo are not, on Linux) the system's default sans-serif or
        monospaced family stands in, so text always has glyphs to draw with. Message thread. */
    static juce::Font font (const juce::String& family, float height, int style = 0);

    /** The installed family that draws for the named one. Message thread. */
    static juce::String resolveFamily (const juce::String& family);
};
