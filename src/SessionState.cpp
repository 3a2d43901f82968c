/*
 * Turns a SessionState into a framed byte block and reads one back. toBlock writes a header
 * (magic, format version, payload length) and then a payload of the EQ switch, the applied
 * suggestions, track type and focus, the points, the chat turns, an optional latest answer and the
 * pending suggestions. When that would pass maxBytes, the oldest turns are left out, and failing
 * that the history, answer, pending suggestions and points. fromBlock checks the header, then
 * reads the fields in the same order through a Reader that keeps its first failure, and accepts
 * the state only when every read worked and no byte is left over. writePayload and fromBlock must
 * keep the same field order.
 */
#include "SessionState.h"

#include <cstring>
#include <string>

namespace
{
constexpr char magic[4] = { 'T', 'V', 'R', 'S' };
// Magic (4), version (2) and payload length (4) give 10 bytes, matching what framed writes before
// the payload.
constexpr size_t headerBytes = 4 + 2 + 4;

// The fewest bytes that one record of each kind takes, so that a count can be checked against
// what remains before anything is reserved for it.
constexpr size_t minSuggestionBytes = 3 * 4 + 3 * 4;
// Three floats and two flag bytes: 14 bytes.
constexpr size_t minPointBytes = 3 * 4 + 2;
// A role byte and a text length prefix. toBlock also adds this to each turn's text size.
constexpr size_t minMessageBytes = 1 + 4;
// Two floats and two text length prefixes: 16 bytes.
constexpr size_t minZoneBytes = 2 * 4 + 2 * 4;
// A restored state with more applied suggestions than this is rejected, which matches the eight EQ
// slots.
constexpr juce::uint32 maxAppliedBands = 8;

//==============================================================================
/** Appends to a byte string that grows geometrically (a memory block grown append by append
    would copy itself on every one). */
class Writer
{
public:
    // Reader::u8 accepts only 0 and 1, so a flag is always written as one of them.
    void u8 (bool value) { bytes.push_back (value ? '\x01' : '\x00'); }

    void u16 (juce::uint16 value)
    {
        // Stored little-endian whatever the host's byte order.
        const auto little = juce::ByteOrder::swapIfBigEndian (value);
        bytes.append (reinterpret_cast<const char*> (&little), sizeof (little));
    }

    void u32 (juce::uint32 value)
    {
        const auto little = juce::ByteOrder::swapIfBigEndian (value);
        bytes.append (reinterpret_cast<const char*> (&little), sizeof (little));
    }

    // Keeps the bits: -1 is written as 0xFFFFFFFF, and Reader::i32 casts it back to -1.
    void i32 (int value) { u32 ((juce::uint32) value); }

    void f32 (float value)
    {
        // Copies the bit pattern, so NaN and infinity are written as they are.
        juce::uint32 raw;
        std::memcpy (&raw, &value, sizeof (raw));
        u32 (raw);
    }

    // The prefix counts UTF-8 bytes, not characters, and no terminator is written.
    void text (const juce::String& value)
    {
        const auto length = value.getNumBytesAsUTF8();
        u32 ((juce::uint32) length);
        bytes.append (value.toRawUTF8(), length);
    }

    void raw (const void* data, size_t size) { bytes.append (static_cast<const char*> (data), size); }

    // Same field order as Reader::suggestion.
    void suggestion (const EQSuggestion& s)
    {
        f32 (s.freqHz);
        f32 (s.gainDb);
        f32 (s.q);
        text (s.filterType);
        text (s.channel);
        text (s.reason);
    }

    // A count prefix and then each record.
    template <typename Record, typename WriteRecord>
    void list (const std::vector<Record>& records, WriteRecord writeRecord)
    {
        u32 ((juce::uint32) records.size());
        for (const auto& record : records)
            writeRecord (record);
    }

    std::string bytes;
};

//==============================================================================
/** Reads from a block it never runs past; after the first failure every read fails. */
class Reader
{
public:
    // A null pointer is treated as an empty block, so the first read fails.
    Reader (const void* dataToRead, size_t sizeToRead)
        : data (static_cast<const juce::uint8*> (dataToRead)), size (dataToRead != nullptr ? sizeToRead : 0)
    {
    }

    bool ok() const noexcept { return good; }
    // Zero after a failure, so a length or count check against it also fails.
    size_t remaining() const noexcept { return good ? size - position : 0; }

    bool raw (void* destination, size_t count)
    {
        // Comparing against size - position cannot overflow the way position + count could, and
        // position never passes size.
        if (! good || count > size - position)
            return good = false;

        std::memcpy (destination, data + position, count);
        position += count;
        return true;
    }

    bool u8 (bool& value)
    {
        juce::uint8 byte = 0;
        // Any byte other than 0 or 1 fails the whole read.
        if (! raw (&byte, 1) || byte > 1)
            return good = false;
        value = byte == 1;
        return true;
    }

    bool u16 (juce::uint16& value)
    {
        if (! raw (&value, sizeof (value)))
            return false;
        value = juce::ByteOrder::swapIfBigEndian (value);
        return true;
    }

    bool u32 (juce::uint32& value)
    {
        if (! raw (&value, sizeof (value)))
            return false;
        value = juce::ByteOrder::swapIfBigEndian (value);
        return true;
    }

    bool i32 (int& value)
    {
        juce::uint32 raw32 = 0;
        if (! u32 (raw32))
            return false;
        value = (int) raw32;
        return true;
    }

    bool f32 (float& value)
    {
        juce::uint32 raw32 = 0;
        if (! u32 (raw32))
            return false;
        std::memcpy (&value, &raw32, sizeof (value));
        return true;
    }

    bool text (juce::String& value)
    {
        juce::uint32 length = 0;
        // The length is checked against the bytes left before the string is built.
        if (! u32 (length) || length > remaining())
            return good = false;

        value = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + position), (int) length);
        position += length;
        return true;
    }

    bool suggestion (EQSuggestion& s)
    {
        return f32 (s.freqHz) && f32 (s.gainDb) && f32 (s.q) && text (s.filterType) && text (s.channel) && text (s.reason);
    }

    /** A count of records, each at least minBytes long, that the remaining bytes can hold. */
    template <typename Record, typename ReadRecord>
    bool list (std::vector<Record>& records, size_t minBytes, juce::uint32 maxCount, ReadRecord readRecord)
    {
        juce::uint32 count = 0;
        // With 100 bytes left and minBytes 5, at most 20 records can fit. A count of 1000
        // therefore fails here, before any memory is reserved for it.
        if (! u32 (count) || count > maxCount || (size_t) count > remaining() / minBytes)
            return good = false;

        // The target is cleared only once the count has been accepted.
        records.clear();
        records.reserve (count);

        for (juce::uint32 i = 0; i < count; ++i)
        {
            Record record;
            if (! readRecord (record))
                return good = false;
            records.push_back (std::move (record));
        }

        return true;
    }

private:
    const juce::uint8* data;
    size_t size;
    size_t position = 0;
    bool good = true;
};

//==============================================================================
void writePayload (Writer& w, const SessionState& state, size_t firstMessage)
{
    // Must match the read order in fromBlock.
    w.u8 (state.eqActive);
    w.list (state.appliedSuggestions, [&] (const EQSuggestion& s) { w.suggestion (s); });
    w.i32 (state.trackType);
    w.i32 (state.focus);
    w.list (state.eqPoints, [&] (const SessionState::Point& p)
    {
        w.f32 (p.freqHz);
        w.f32 (p.gainDb);
        w.f32 (p.q);
        w.u8 (p.active);
        w.u8 (p.fromSuggestion);
    });

    // Only the turns from firstMessage on are written, and the count covers just those.
    w.u32 ((juce::uint32) (state.history.size() - firstMessage));
    for (auto i = firstMessage; i < state.history.size(); ++i)
    {
        // 1 for assistant turns. Every other role is written as 0 and read back as user.
        w.u8 (state.history[i].role == ChatMessage::Role::assistant);
        w.text (state.history[i].content);
    }

    // A presence flag, followed by the answer fields only when there is an answer.
    w.u8 (state.latestAnswer.has_value());
    if (state.latestAnswer)
    {
        const auto& a = *state.latestAnswer;
        w.text (a.summary);
        w.text (a.statusSeverity);
        w.text (a.phaseWarning);
        w.text (a.routingAdvice);
        w.list (a.eqSuggestions, [&] (const EQSuggestion& s) { w.suggestion (s); });
        w.list (a.overlayTargets, [&] (const VisualOverlayTarget& z)
        {
            w.f32 (z.freqStartHz);
            w.f32 (z.freqEndHz);
            w.text (z.label);
            w.text (z.colorHex);
        });
    }

    w.list (state.pendingSuggestions, [&] (const EQSuggestion& s) { w.suggestion (s); });
}

// The length field lets fromBlock reject a payload that was cut short or has bytes added.
juce::MemoryBlock framed (const std::string& payload)
{
    Writer w;
    w.raw (magic, sizeof (magic));
    w.u16 (SessionState::formatVersion);
    w.u32 ((juce::uint32) payload.size());
    w.raw (payload.data(), payload.size());
    return { w.bytes.data(), w.bytes.size() };
}
} // namespace

juce::MemoryBlock SessionState::toBlock() const
{
    // Each turn takes a role byte, a length and its text; the oldest turns are left out until the
    // rest fits, worked out from their sizes so the block is written once.
    Writer withoutHistory;
    // Starting at history.size() writes no turns at all, which measures everything else.
    writePayload (withoutHistory, *this, history.size());

    auto size = withoutHistory.bytes.size() + headerBytes;
    auto firstMessage = history.size();

    // Works back from the newest turn. With 100 bytes of headroom and newest turns of 40 then 70
    // text bytes, the first takes 45 and is kept; the second needs 75, more than the 55 left, so
    // it and every older turn are left out.
    while (firstMessage > 0)
    {
        // Exactly what writePayload writes for the turn: a role byte, a 4-byte length and its
        // UTF-8 bytes.
        const auto turnBytes = minMessageBytes + (size_t) history[firstMessage - 1].content.getNumBytesAsUTF8();

        if (size + turnBytes > maxBytes)
            break;

        size += turnBytes;
        --firstMessage;
    }

    // False only when the payload without any turns is already too large.
    if (size <= maxBytes)
    {
        Writer payload;
        writePayload (payload, *this, firstMessage);
        return framed (payload.bytes);
    }

    // Even without any history the answer or the points are too large: keep the EQ and choices.
    auto smaller = *this;
    // The copy keeps the EQ switch, the applied suggestions, the track type and the focus.
    smaller.history.clear();
    smaller.latestAnswer.reset();
    smaller.pendingSuggestions.clear();
    smaller.eqPoints.clear();
    Writer minimal;
    writePayload (minimal, smaller, 0);
    return framed (minimal.bytes);
}

std::optional<SessionState> SessionState::fromBlock (const void* data, size_t size)
{
    // Oversized input is rejected before anything is read.
    if (size > maxBytes)
        return std::nullopt;

    Reader r (data, size);
    char header[4] {};
    juce::uint16 version = 0;
    juce::uint32 payloadSize = 0;

    // The version must match exactly, and the payload must fill the rest of the block.
    if (! r.raw (header, sizeof (header)) || std::memcmp (header, magic, sizeof (magic)) != 0 || ! r.u16 (version) || version != formatVersion
        || ! r.u32 (payloadSize) || payloadSize != r.remaining())
        return std::nullopt;

    SessionState state;
    const auto readSuggestion = [&] (EQSuggestion& s) { return r.suggestion (s); };
    bool hasAnswer = false;

    // Results are not checked one by one: after a failure every later read fails, and the check at
    // the end rejects the state.
    r.u8 (state.eqActive);
    r.list (state.appliedSuggestions, minSuggestionBytes, maxAppliedBands, readSuggestion);
    r.i32 (state.trackType);
    r.i32 (state.focus);
    r.list (state.eqPoints, minPointBytes, UINT32_MAX, [&] (Point& p) { return r.f32 (p.freqHz) && r.f32 (p.gainDb) && r.f32 (p.q) && r.u8 (p.active) && r.u8 (p.fromSuggestion); });
    r.list (state.history, minMessageBytes, UINT32_MAX, [&] (ChatMessage& m)
    {
        bool fromAssistant = false;
        const auto read = r.u8 (fromAssistant) && r.text (m.content);
        // The role is set even when the read failed, but then the whole state is discarded.
        m.role = fromAssistant ? ChatMessage::Role::assistant : ChatMessage::Role::user;
        return read;
    });

    // When the flag is false or its read failed, the answer block is skipped.
    if (r.u8 (hasAnswer) && hasAnswer)
    {
        AIAnalysis a;
        // A restored answer is marked valid.
        a.isValid = true;
        (void) (r.text (a.summary) && r.text (a.statusSeverity) && r.text (a.phaseWarning) && r.text (a.routingAdvice));
        r.list (a.eqSuggestions, minSuggestionBytes, UINT32_MAX, readSuggestion);
        r.list (a.overlayTargets, minZoneBytes, UINT32_MAX, [&] (VisualOverlayTarget& z)
        {
            return r.f32 (z.freqStartHz) && r.f32 (z.freqEndHz) && r.text (z.label) && r.text (z.colorHex);
        });
        state.latestAnswer = std::move (a);
    }

    r.list (state.pendingSuggestions, minSuggestionBytes, UINT32_MAX, readSuggestion);

    // Everything read, nothing left over: anything else is not a state this version wrote.
    if (! r.ok() || r.remaining() != 0)
        return std::nullopt;

    // Reached only when every read worked and all bytes were used.
    return state;
}
