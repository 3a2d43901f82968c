#include "SpectrumScale.h"

#include <algorithm>
#include <cmath>

namespace SpectrumScale
{
float displayFrequency (int bin) noexcept
{
    return 20.0f * std::pow (1000.0f, (float) bin / (float) (numDisplayBins - 1));
}

float magnitudeToDb (float magnitude) noexcept
{
    if (! (magnitude > 0.0f))
        return floorDb;

    return std::clamp (20.0f * std::log10 (magnitude / fullScaleSineMagnitude), floorDb, 800.0f);
}

float levelToHeight (float levelDb) noexcept
{
    const auto height = (levelDb - bottomDb) / (topDb - bottomDb);
    return std::isnan (height) ? 0.0f : std::clamp (height, 0.0f, 1.0f);
}

float bandLevelDb (float energy, Band band) noexcept
{
    static constexpr float binsAt48k[] = { 3.0f, 8.0f, 75.0f, 938.0f };
    return magnitudeToDb (energy / binsAt48k[(int) band]);
}
} // namespace SpectrumScale
