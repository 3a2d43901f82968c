#pragma once

#include <string>
#include <vector>

namespace tavrel
{
/** What a question can be about. */
enum class Topic
{
    lowEnd,
    mud,
    boom,
    rumble,
    harshness,
    sibilance,
    dullness,
    air,
    thinness,
    width,
    mono,
    phase,
    loudness,
    punch,
    clipping,
    warmth,
    lofi,
    aggression
};

/** The topics a question names, in the order they first appear in it (each once). */
std::vector<Topic> topicsIn (const std::string& question);

/** A short name for a topic, as the answer says it ("the low end", "harshness"). */
const char* topicName (Topic topic);

/** Whether a question reads as a follow-up to an earlier answer ("and the highs?", "what about
    the width?"). */
bool readsAsFollowUp (const std::string& question);
} // namespace tavrel
