#pragma once

#include "ChatRequest.h"

#include <optional>
#include <string>
#include <vector>

namespace tavrel
{
/** What the plug-in tells the assistant about the track, read back out of its system message. */
struct SessionContext
{
    std::string trackType { "Unknown" };
    std::string genre;
    std::string focus { "Clean" };

    bool hasTelemetry = false;
    double bassEnergy = 0, midEnergy = 0, highEnergy = 0, subBassEnergy = 0;
    double phaseCorrelation = 1, stereoWidth = 0.5, integratedLufs = -60, truePeakDb = -60, crestFactor = 0, rmsLevel = -60,
           subBassCorrelation = 1;

    struct UserPoint
    {
        double freqHz = 0, gainDb = 0, q = 1;
    };
    std::vector<UserPoint> userPoints;

    std::optional<double> bpm;
    bool isPlaying = false;
    std::string question;

    /** The assistant's earlier answers in this conversation, oldest first. */
    std::vector<std::string> previousAnswers;
};

/** Reads the track context, the analysis and mix-state documents, the user's EQ points and the
    latest question out of a chat request. Missing parts keep their defaults. */
SessionContext readSessionContext (const ChatRequest& request);

/** A deterministic mixing engineer: diagnoses the measurements against what the track type
    usually looks like, answers what the question asks about first (still reporting a critical
    problem found elsewhere), shapes the advice by the focus, refines rather than repeats an earlier
    answer, and answers in the JSON shape the plug-in asks for. No network, no model. */
std::string analyse (const SessionContext& context);
} // namespace tavrel
