#pragma once

#include <string>

namespace tavrel
{
/** The four bands of the plug-in's analysis, as average magnitude per bin in dB relative to the
    mid band (250 Hz to 2 kHz), which makes the figures independent of the level. */
struct BandLevels
{
    double sub = 0.0, bass = 0.0, high = 0.0;
};

/** The usual range of one band for a source, in dB per bin relative to the mid band. */
struct Range
{
    double low, high;

    bool below (double value) const noexcept { return value < low; }
    bool above (double value) const noexcept { return value > high; }
};

/** What a track of one type usually looks like, and what it needs. */
struct TonalTarget
{
    const char* description;
    Range sub, bass, high;
    bool needsLowEnd; // false: everything below about 80 Hz is rumble to remove
    double highPassHz; // where a high-pass usually goes for this source (0: none)
};

/** The target for a track type as the plug-in names it ("Vocal (Audio)", "Master Bus", ...);
    unknown types get the full-range mix target. */
const TonalTarget& tonalTargetFor (const std::string& trackType);
} // namespace tavrel
