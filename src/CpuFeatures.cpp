#include "CpuFeatures.h"

namespace CpuFeatures
{
namespace
{
VectorWidth detectWidest() noexcept
{
   #if TAVREL_HAS_AVX2_PATHS
    __builtin_cpu_init(); // needed before the query when this runs among the static constructors
    if (__builtin_cpu_supports ("avx2"))
        return VectorWidth::avx2;
   #endif

    return VectorWidth::baseline;
}

// Read at load time, so the audio thread never waits for a first-use initialisation. A query
// made by another static constructor before this one ran sees the baseline: safe, only slower.
const VectorWidth widestOnThisProcessor = detectWidest();
} // namespace

VectorWidth widest() noexcept
{
    return widestOnThisProcessor;
}

bool supports (VectorWidth width) noexcept
{
    return width == VectorWidth::baseline || widestOnThisProcessor == VectorWidth::avx2;
}
} // namespace CpuFeatures
