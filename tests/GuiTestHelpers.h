#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace gui_helpers
{
/** Paints a component (and its children) into an image of its own size, over an opaque
    background as the editor would show it. */
inline juce::Image render (juce::Component& component, juce::Colour background = juce::Colour (0xFF0B0B0E))
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, false);
    return image;
}

inline bool closeTo (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Counts the pixels of an area whose colour is close to the given one. */
inline int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (closeTo (image.getPixelAt (x, y), colour, tolerance))
                ++count;

    return count;
}

/** Relative luminance as the web's contrast guidelines define it (opaque colours). */
inline double relativeLuminance (juce::Colour c)
{
    const auto channel = [] (juce::uint8 value)
    {
        const auto v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
    };

    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

/** The contrast ratio of two opaque colours, 1 to 21. */
inline double contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a), lb = relativeLuminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

/** Counts the pixels of an area that stand out from a background colour by at least the given
    contrast ratio: the legible strokes of text drawn over it. */
inline int countLegiblePixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, double ratio = 3.0)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (contrastRatio (image.getPixelAt (x, y), background) >= ratio)
                ++count;

    return count;
}

/** Counts pixels that differ between two images of the same size inside an area. */
inline int countDifferences (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    area = area.getIntersection (a.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;

    return count;
}

/** A synthesised mouse event on a component. */
inline juce::MouseEvent mouseAt (juce::Component& component, float x, float y, int clicks = 1, juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, { x, y },
                             now, clicks, false);
}
} // namespace gui_helpers
