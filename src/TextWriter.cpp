#include "TextWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

TextWriter::TextWriter (char* destination, size_t capacityToUse) noexcept
    : dest (destination), capacity (capacityToUse)
{
    if (capacity > 0)
        dest[0] = '\0';
}

void TextWriter::append (const char* text) noexcept
{
    append (text, std::strlen (text));
}

void TextWriter::append (const char* text, size_t length) noexcept
{
    if (capacity == 0)
    {
        overflowed = overflowed || length > 0;
        return;
    }

    const auto room = capacity - 1 - used;

    if (length > room)
    {
        length = room;
        overflowed = true;
    }

    std::memcpy (dest + used, text, length);
    used += length;
    dest[used] = '\0';
}

namespace
{
constexpr double powersOfTen[] = { 1.0, 10.0, 100.0, 1000.0 };

// Fixed notation by integer arithmetic, for values whose scaled form value * 10^decimals is exact
// in double precision (every float with up to three decimals is) and small enough for an integer.
// Rounding is to nearest, ties to even on the exact value, which is what printf does.
bool appendExactFixed (TextWriter& writer, double value, int decimals) noexcept
{
    if (decimals < 0 || decimals > 3)
        return false;

    const auto scaled = value * powersOfTen[decimals];
    const auto magnitude = std::abs (scaled);

    if (! (magnitude < 9.0e15) || (double) (float) value != value)
        return false;

    auto whole = std::floor (magnitude);
    const auto fraction = magnitude - whole;

    if (fraction > 0.5 || (fraction == 0.5 && std::fmod (whole, 2.0) != 0.0))
        whole += 1.0;

    auto digits = (unsigned long long) whole;
    char text[32];
    auto* end = text + sizeof (text);
    auto* p = end;

    for (int i = 0; i < decimals; ++i)
    {
        *--p = (char) ('0' + digits % 10);
        digits /= 10;
    }

    if (decimals > 0)
        *--p = '.';

    do
    {
        *--p = (char) ('0' + digits % 10);
        digits /= 10;
    } while (digits > 0);

    if (std::signbit (value))
        *--p = '-';

    writer.append (p, (size_t) (end - p));
    return true;
}
} // namespace

void TextWriter::appendFixed (double value, int decimals) noexcept
{
    if (std::isnan (value))
        value = 0.0;
    else if (std::isinf (value))
        value = std::copysign ((double) std::numeric_limits<float>::max(), value);

    if (appendExactFixed (*this, value, decimals))
        return;

    // Large enough for any double in fixed notation (309 integer digits) with a few decimals.
    char digits[400];
    const auto result = std::to_chars (digits, digits + sizeof (digits), value, std::chars_format::fixed, decimals);

    if (result.ec == std::errc())
        append (digits, (size_t) (result.ptr - digits));
    else
        append ("0");
}

void TextWriter::appendInt (long long value) noexcept
{
    char digits[24];
    const auto result = std::to_chars (digits, digits + sizeof (digits), value);
    append (digits, (size_t) (result.ptr - digits));
}
