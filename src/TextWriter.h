#pragma once

#include <array>
#include <atomic>
#include <cstddef>

/** Appends text and numbers to a caller-owned character array.

    It never allocates and never consults the C locale, so the audio thread can use it to
    build the telemetry documents. Text that does not fit is cut and flagged as overflowed.
*/
class TextWriter
{
public:
    TextWriter (char* destination, size_t capacity) noexcept;

    void append (const char* text) noexcept;
    void append (const char* text, size_t length) noexcept;

    /** Fixed-point notation with the given number of decimals, rounded to nearest as printf does,
        with a point as separator and no exponent. NaN is written as zero and infinities as the
        largest finite float of the same sign, so the output is always a valid JSON number. */
    void appendFixed (double value, int decimals) noexcept;

    void appendInt (long long value) noexcept;

    size_t length() const noexcept { return used; }
    bool hasOverflowed() const noexcept { return overflowed; }

private:
    char* dest;
    size_t capacity;
    size_t used = 0;
    bool overflowed = false;
};

//==============================================================================
/** A fixed-capacity text that can be copied as a plain value. */
template <size_t Capacity>
struct FixedText
{
    std::array<char, Capacity> chars {};
    size_t length = 0;

    static constexpr size_t capacity = Capacity;
};

//==============================================================================
/** Hands a value from one writer thread to one reader thread; both sides are wait-free.

    The writer fills writeBuffer() and calls publish(). The reader calls update() to take the most
    recently published value, then reads it through current() until its next update(). A reader
    never sees a value that the writer is still filling.
*/
template <typename Value>
class TripleBuffer
{
public:
    /** Writer thread. */
    Value& writeBuffer() noexcept { return buffers[(size_t) backIndex]; }

    /** Writer thread. */
    void publish() noexcept
    {
        backIndex = middle.exchange (backIndex | freshBit, std::memory_order_acq_rel) & indexMask;
    }

    /** Reader thread. Returns true when a newer value was taken. */
    bool update() noexcept
    {
        if ((middle.load (std::memory_order_acquire) & freshBit) == 0)
            return false;

        frontIndex = middle.exchange (frontIndex, std::memory_order_acq_rel) & indexMask;
        hasTakenValue = true;
        return true;
    }

    /** Reader thread: the value taken by the last update() (the default value before any). */
    const Value& current() const noexcept { return buffers[(size_t) frontIndex]; }

    /** Reader thread: whether an update() has taken a published value yet. */
    bool hasValue() const noexcept { return hasTakenValue; }

private:
    static constexpr int indexMask = 3;
    static constexpr int freshBit = 4;

    std::array<Value, 3> buffers {};
    std::atomic<int> middle { 1 };
    int backIndex = 0;
    int frontIndex = 2;
    bool hasTakenValue = false;
};
