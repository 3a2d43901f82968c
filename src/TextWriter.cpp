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

void TextWriter::appendFixed (double value, int decimals) noexcept
{
    if (std::isnan (value))
        value = 0.0;
    else if (std::isinf (value))
        value = std::copysign ((double) std::numeric_limits<float>::max(), value);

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
