#pragma once

/** The widest vectors the audio code may use on the processor it runs on. The code is compiled
    for the x86-64 baseline (SSE2), so the bundle loads on any x86-64 machine; the loops that pay
    for it have a second version for AVX2, chosen when the library loads. */
namespace CpuFeatures
{
enum class VectorWidth
{
    baseline, // SSE2 on x86-64, plain code elsewhere
    avx2
};

/** Any thread, no system call: found once when the library loads. */
VectorWidth widest() noexcept;

/** Whether this processor runs the given width (baseline always). */
bool supports (VectorWidth width) noexcept;
} // namespace CpuFeatures

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define TAVREL_HAS_AVX2_PATHS 1
 #define TAVREL_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
 #define TAVREL_HAS_AVX2_PATHS 0
#endif
