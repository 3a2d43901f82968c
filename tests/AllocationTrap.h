#pragma once

#include <cstddef>

/** Counts heap allocations made by the calling thread while armed. */
namespace AllocationTrap
{
/** False where the trap cannot be installed (sanitizer builds). */
bool isAvailable() noexcept;

void arm() noexcept;
size_t disarm() noexcept;

/** Counts the allocations made by the calling thread while f runs. */
template <typename Function>
size_t count (Function&& f)
{
    arm();
    f();
    return disarm();
}
} // namespace AllocationTrap
