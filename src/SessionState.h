#pragma once

#include "AnalysisRecords.h"
#include "ApiClient.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** What the user chose and saw, saved with the host project: the applied EQ, the context choices,
    the canvas's EQ points and the conversation with its latest structured answer.

    Saved as a small binary block (all numbers little-endian):

        "TVRS"  u16 format version (currently 1)  u32 payload size  payload

    The payload, in order: u8 stage on; u32 n + n suggestions (the applied list, at most 8);
    i32 track type; i32 focus; u32 n + n points (f32 freq, f32 gain, f32 q, u8 active,
    u8 from suggestion); u32 n + n history entries (u8 role, text); u8 has answer + answer
    (texts summary, severity, phase warning, routing advice; u32 n + n suggestions; u32 n + n zones
    as f32 start, f32 end, text label, text colour); u32 n + n pending suggestions.
    A suggestion is f32 freq, f32 gain, f32 q, texts type, channel, reason. A text is u32 byte
    count + UTF-8 bytes.

    A block is at most maxBytes: when the conversation would make it larger, its oldest turns are
    left out. Reading checks every count and length against the bytes that remain, so a truncated,
    corrupt or hostile block (or one of a later version) gives nothing, never a partial state or
    an allocation beyond the block's own size.
*/
struct SessionState
{
    /** An EQ point of the canvas. */
    struct Point
    {
        float freqHz = 1000.0f;
        float gainDb = 0.0f;
        float q = 1.0f;
        bool active = true;
        bool fromSuggestion = false;
    };

    static constexpr juce::uint16 formatVersion = 1;
    static constexpr size_t maxBytes = 1024 * 1024;

    bool eqActive = false;
    std::vector<EQSuggestion> appliedSuggestions;
    int trackType = 0;
    int focus = 0;
    std::vector<Point> eqPoints;
    std::vector<ChatMessage> history;
    std::optional<AIAnalysis> latestAnswer;
    std::vector<EQSuggestion> pendingSuggestions;

    /** The block for the host, at most maxBytes. */
    juce::MemoryBlock toBlock() const;

    /** The state in a block, or nothing when the block is not a complete state this version reads. */
    static std::optional<SessionState> fromBlock (const void* data, size_t size);
};
