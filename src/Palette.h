#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's palette: near-black surfaces, white text and one pale pink accent (F2C4CE). */
namespace OV
{
inline const juce::Colour bg { 0xFF0B0B0E };
inline const juce::Colour surface { 0xFF141418 };
inline const juce::Colour surfaceRaised { 0xFF1A1A20 };
inline const juce::Colour border { 0x1FF2C4CE };
inline const juce::Colour borderSoft { 0x0FF2C4CE };
inline const juce::Colour text { 0xFFFFFFFF };
inline const juce::Colour textMuted { 0xFFA0A0AA };
inline const juce::Colour textDim { 0xFF555560 };
inline const juce::Colour error { 0xFFFF4444 };
inline const juce::Colour success { 0xFFF2C4CE };
inline const juce::Colour warning { 0xFFFFAA00 };
inline const juce::Colour glass { 0x0AF2C4CE };
inline const juce::Colour glassHighlight { 0x14F2C4CE };
} // namespace OV
