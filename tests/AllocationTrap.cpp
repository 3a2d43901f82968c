/*
 * Counts heap allocations per thread by replacing the C allocation functions and the global
 * operator new and delete. Each replacement records the call and then forwards to the glibc
 * __libc_* allocator. arm resets the calling thread's count and starts counting; disarm stops
 * counting and returns the total. When TAVREL_NO_ALLOCATION_TRAP is set, nothing is replaced and
 * isAvailable reports false.
 */
#include "AllocationTrap.h"

#include <cstdlib>
#include <new>

namespace
{
// These are thread_local, so allocations made by other threads while this one is armed are not
// counted.
thread_local bool armed = false;
thread_local size_t allocations = 0;

void noteAllocation() noexcept
{
    if (armed)
    {
        ++allocations;

        // The environment variable is read on every armed allocation.
        if (std::getenv ("TAVREL_ABORT_ON_ALLOCATION") != nullptr)
            std::abort(); // lets a debugger show where the allocation came from
    }
}
} // namespace

bool AllocationTrap::isAvailable() noexcept
{
#if TAVREL_NO_ALLOCATION_TRAP
    return false;
#else
    return true;
#endif
}

void AllocationTrap::arm() noexcept
{
    // The count is reset before arming so that an earlier run's total is never carried over.
    allocations = 0;
    armed = true;
}

size_t AllocationTrap::disarm() noexcept
{
    armed = false;
    return allocations;
}

#if ! TAVREL_NO_ALLOCATION_TRAP
// Replacing malloc as well as operator new catches allocations made by C code (curl, libc)
// and by libraries that call malloc directly.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size)
    {
        noteAllocation();
        // Calling malloc here would call this replacement again, so it forwards to glibc's own
        // entry point.
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size)
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        // aligned_alloc is routed through the same memalign entry point.
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12;
    }
}

void* operator new (size_t size)
{
    // A zero-byte request asks for 1 byte so that new still returns a usable pointer. It goes
    // through the replaced malloc, so it is counted exactly once.
    if (auto* p = malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* operator new[] (size_t size)
{
    return operator new (size);
}

// free is not replaced, so releasing memory is never counted.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
#endif
