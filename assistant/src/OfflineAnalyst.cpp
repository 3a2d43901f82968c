/*
 * Answers a chat request without a model by applying fixed rules to the measurements the plug-in
 * embeds in its system message. readSessionContext pulls the track type, genre, focus, telemetry
 * JSON, user EQ points and mix state out of that text into a SessionContext. analyse turns the
 * band energies into per-bin densities and dB levels against the mids, then runs rule functions
 * that each may return one Finding. It sorts the findings by severity and puts answers to the
 * question's topics in front, dropping repeats on follow-ups. The result is merged into one JSON
 * object with a summary, severity, EQ suggestions, overlay zones, phase warning and routing
 * advice.
 */
#include "OfflineAnalyst.h"

#include "QuestionTopics.h"
#include "TonalTargets.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tavrel
{
namespace
{
// Bins per band of the plug-in's 2048-point transform at 48 kHz: the energies are sums of bin
// magnitudes, so they are compared per bin.
constexpr double subBassBins = 3, bassBins = 8, midBins = 75, highBins = 938;

std::string between (const std::string& text, const std::string& start, const std::string& end)
{
    // If start is missing the result is empty. If end is missing, the rest of the text after start
    // is returned.
    const auto from = text.find (start);

    if (from == std::string::npos)
        return {};

    const auto begin = from + start.size();
    const auto to = text.find (end, begin);
    // "You are placed on a Vocal (Audio) in a Pop session." gives "Vocal (Audio) in a Pop" for
    // these markers.
    return text.substr (begin, to == std::string::npos ? std::string::npos : to - begin);
}

double number (const nlohmann::json& object, const char* key, double fallback)
{
    const auto found = object.find (key);
    // A missing key, a non-number, NaN or infinity all give the fallback, so later arithmetic only
    // sees finite values.
    return found != object.end() && found->is_number() && std::isfinite (found->get<double>()) ? found->get<double>() : fallback;
}

std::string formatNumber (double value, int decimals)
{
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point whatever the process locale is, so the
    // text stays the same in every locale.
    out.imbue (std::locale::classic());
    out.setf (std::ios::fixed);
    out.precision (decimals);
    out << value;
    return out.str();
}

std::string frequencyText (double hz)
{
    // 440 gives "440 Hz", 1500 gives "1.5 kHz" and 12000 gives "12 kHz"; from 10 kHz up no decimal
    // is shown.
    return hz >= 1000.0 ? formatNumber (hz / 1000.0, hz >= 10000.0 ? 0 : 1) + " kHz" : formatNumber (hz, 0) + " Hz";
}

// The values rise with seriousness, so std::max and the '>' sort in analyse rank findings by them.
enum Severity
{
    info = 0,
    warning = 1,
    critical = 2
};

struct Suggestion
{
    // freqHz, gainDb and q become the recommended_* fields of eq_suggestions in toJson.
    double freqHz, gainDb, q;
    std::string filterType, channel, reason;
};

struct Zone
{
    double startHz, endHz;
    std::string label, colour;
};

struct Finding
{
    Severity severity;
    std::string text;
    std::vector<Suggestion> suggestions;
    std::vector<Zone> zones;
    // An empty phaseWarning or routingAdvice means the finding adds nothing to that field of the
    // answer.
    std::string phaseWarning, routingAdvice;
};

const char* colourFor (Severity severity)
{
    // Overlay zones get this colour from the severity of the finding that owns them.
    return severity == critical ? "#FF5555" : (severity == warning ? "#FFAA00" : "#a855f7");
}

struct Balance
{
    double sub, bass, mid, high, total;
};

Balance perBinBalance (const SessionContext& c)
{
    const auto clampPositive = [] (double v) { return std::max (0.0, v); };
    // Negative energies count as zero. Each band is divided by its bin count, so bassEnergy 16
    // over 8 bins and midEnergy 150 over 75 bins both give 2 per bin.
    Balance b { clampPositive (c.subBassEnergy) / subBassBins, clampPositive (c.bassEnergy) / bassBins, clampPositive (c.midEnergy) / midBins,
                clampPositive (c.highEnergy) / highBins, 0.0 };
    b.total = b.sub + b.bass + b.mid + b.high;
    return b;
}

bool isTrackType (const SessionContext& c, std::initializer_list<const char*> names)
{
    return std::any_of (names.begin(), names.end(), [&] (const char* name) { return c.trackType == name; });
}

//==============================================================================
std::optional<Finding> phaseFinding (const SessionContext& c, const Balance& b)
{
    // Only negative correlation counts as a phase problem, so 0.0 and above give no finding.
    if (c.phaseCorrelation >= 0.0)
        return std::nullopt;

    const auto corr = formatNumber (c.phaseCorrelation, 2);

    // The sub and bass per-bin densities make up more than half of the total, so the cancellation
    // is judged to sit in the low end.
    if (b.sub + b.bass > 0.5 * b.total)
    {
        return Finding { critical,
                         "The low end is out of polarity between left and right (correlation " + corr
                             + "): the sub and bass cancel when the mix is summed to mono.",
                         { { 120.0, 0.0, 0.7, "HighPass", "Side", "Mono the low end: removes the out-of-phase sub and bass from the side channel." } },
                         { { 20.0, 120.0, "Sub phase", colourFor (critical) } },
                         "Phase correlation " + corr + " with most of the energy below 250 Hz: flip the polarity of one side of the bass source or check the stereo bass plug-in.",
                         "Keep bass and kick mono below 120 Hz; check the mix in mono before printing." };
    }

    // Otherwise the highs decide: more than half the mid density points the problem at the top
    // end.
    if (b.high > 0.5 * b.mid)
    {
        return Finding { critical, "Phase cancellation in the highs (correlation " + corr + "): cymbals and air collapse in mono.",
                         { { 6000.0, -2.0, 0.7, "HighShelf", "Side", "Tames the out-of-phase top end that disappears in mono." } },
                         { { 2000.0, 20000.0, "Phase", colourFor (critical) } },
                         "Phase correlation " + corr + " with strong highs: check overhead and room mic polarity, or a stereo widener on the top end.", {} };
    }

    return Finding { critical, "Left and right are largely out of phase (correlation " + corr + ").", {}, { { 20.0, 20000.0, "Phase", colourFor (critical) } },
                     "Phase correlation " + corr + ": check the polarity of one channel and any mid-side processing.", {} };
}

std::optional<Finding> dynamicsFinding (const SessionContext& c)
{
    // A crest factor of 6 dB or more gives no dynamics finding.
    if (c.crestFactor >= 6.0)
        return std::nullopt;

    // Low crest alone is also what plain tones and sustained pads show; with peaks at full scale
    // it means clipping or a limiter pushed too hard.
    const auto clipping = c.truePeakDb >= -0.3;
    // In the Blown Out focus the density is wanted, so even clipping stays at info severity and no
    // limiter advice is given.
    const auto wanted = c.focus == "Blown Out";
    // Critical only when peaks reach -0.3 dBFS and the focus is not Blown Out. Crest 4.2 dB with
    // peaks at -0.1 dBFS in Clean is critical.
    const auto severity = wanted || ! clipping ? info : critical;
    const auto crest = formatNumber (c.crestFactor, 1) + " dB";

    auto text = clipping ? "Clipping and over-compression: the crest factor is only " + crest + " with peaks at " + formatNumber (c.truePeakDb, 1) + " dBFS."
                         : "The dynamics are dense (crest factor " + crest + "); keep an eye on transient punch.";

    if (wanted)
        text += " That density suits the Blown Out focus; keep it deliberate.";

    // Dense but not clipping gives text only, with no EQ move or zone.
    if (! clipping)
        return Finding { severity, text, {}, {}, {}, {} };

    return Finding { severity, text, { { 8000.0, wanted ? -0.5 : -1.5, 0.7, "HighShelf", "Mid", "Softens the harsh distortion products that clipping adds up top." } },
                     { { 3000.0, 12000.0, "Distortion", colourFor (severity) } }, {},
                     wanted ? std::string() : "Back off the limiter or clipper by 2-3 dB until the crest factor is above 8 dB; use a slower release on the bus compressor." };
}

std::optional<Finding> subStabilityFinding (const SessionContext& c, const Balance& b)
{
    // Needs both a sub correlation below 0.85 and a sub density of at least 30% of the per-bin
    // total. A weak sub that wanders is not reported.
    if (c.subBassCorrelation >= 0.85 || b.sub < 0.3 * b.total)
        return std::nullopt;

    return Finding { warning, "The sub bass is strong but unstable between the channels (sub correlation " + formatNumber (c.subBassCorrelation, 2) + ").",
                     { { 30.0, 0.0, 0.7, "HighPass", "Side", "Keeps the sub mono so it stays solid on club systems." } },
                     { { 20.0, 60.0, "Sub", colourFor (warning) } }, "Sub correlation below 0.85: the lowest octave moves between the speakers.",
                     "Route sub-heavy sources through a mono bass bus." };
}

std::optional<Finding> widthFinding (const SessionContext& c)
{
    const auto expectsWidth = isTrackType (c, { "Master Bus", "Synth (Audio)", "Synth (MIDI)", "Guitar (Audio)", "MIDI" });

    // A collapsed image is reported only for track types that are expected to be stereo, and only
    // when the correlation above 0.95 confirms near-identical channels.
    if (c.stereoWidth < 0.05 && c.phaseCorrelation > 0.95 && expectsWidth)
    {
        return Finding { warning, "The stereo image has collapsed to mono (width " + formatNumber (c.stereoWidth, 2) + "), which is unusual for a " + c.trackType + ".",
                         { { 5000.0, 1.5, 0.7, "HighShelf", "Side", "Opens the top of the side channel once there is stereo content again." } },
                         { { 2000.0, 16000.0, "Width", colourFor (warning) } }, {},
                         "Check for a mono insert or a summed send upstream; widen pads with a stereo chorus or mid-side EQ." };
    }

    // Reached only if the mono check did not fire. It applies to every track type.
    if (c.stereoWidth > 1.3)
    {
        return Finding { warning, "The image is very wide (width " + formatNumber (c.stereoWidth, 2) + "): mono compatibility will suffer.",
                         { { 150.0, 0.0, 0.7, "HighPass", "Side", "Removes wide low end that smears in mono." } },
                         { { 20.0, 150.0, "Wide lows", colourFor (warning) } }, {}, "Reduce the stereo widener amount or narrow the side channel below 300 Hz." };
    }

    return std::nullopt;
}

BandLevels bandLevels (const Balance& b)
{
    // Each band in dB against the mid density: high 0.2 against mid 2 gives 20*log10(0.1) = -20
    // dB. A zero band or zero mids gives -120 dB instead of a log of zero.
    const auto relative = [&] (double perBin) { return perBin > 0.0 && b.mid > 0.0 ? 20.0 * std::log10 (perBin / b.mid) : -120.0; };
    // The values go into BandLevels in its declaration order; the finding functions read them back
    // as sub, bass and high.
    return { relative (b.sub), relative (b.bass), relative (b.high) };
}

std::string dbText (double value)
{
    // Adds "+" only to non-negative values; negatives already carry their minus sign from
    // formatNumber.
    return (value >= 0.0 ? "+" : "") + formatNumber (value, 1) + " dB";
}

bool isFullRange (const SessionContext& c)
{
    // Bass and drum tracks are left out even when their target needs low end, so the mud check
    // runs only on mixed, full-range material.
    return tonalTargetFor (c.trackType).needsLowEnd && ! isTrackType (c, { "Bass (Audio)", "Drums (Audio)", "Drums (MIDI)" });
}

/** The low end against what this kind of track usually has: rumble under sources that need no
    low end, boom or a clouded low end, a thin bottom. */
std::optional<Finding> lowEndFinding (const SessionContext& c, const BandLevels& levels)
{
    const auto& target = tonalTargetFor (c.trackType);

    // Rumble is the sub band standing on its own; a little below a very strong bass band it is only
    // that band's spill.
    if (! target.needsLowEnd && target.sub.above (levels.sub) && levels.sub > levels.bass - 12.0)
    {
        // The high-pass corner comes from the track type's target, and the rumble zone spans 20 Hz
        // up to it.
        const auto corner = target.highPassHz;
        return Finding { warning,
                         "Low-frequency rumble: the band below 60 Hz sits " + dbText (levels.sub) + " against the mids, where " + target.description
                             + " has almost nothing; it is noise (handling, wind, traffic or hum) that eats headroom.",
                         { { corner, 0.0, 0.7, "HighPass", "Mid", "Removes the rumble below the voice or instrument." } },
                         { { 20.0, corner, "Rumble", colourFor (warning) } }, {}, {} };
    }

    if (target.bass.above (levels.bass))
    {
        // A guitar gets its own advice: a high-pass plus a bell cut at 180 Hz, instead of the
        // general boom cut.
        if (isTrackType (c, { "Guitar (Audio)" }))
            return Finding { warning,
                             "The guitar is clouding the low end: its bass band sits " + dbText (levels.bass)
                                 + " against its mids, where a guitar in a mix leaves that room to the bass and kick.",
                             { { target.highPassHz, 0.0, 0.7, "HighPass", "Mid", "Leaves the lowest octave to bass and kick." },
                               { 180.0, -3.0, 1.0, "Bell", "Mid", "Takes the boom out of the body of the guitar." } },
                             { { 80.0, 250.0, "Low-end cloud", colourFor (warning) } }, {}, {} };

        // The cut centre follows the source: 110 Hz for bass, 120 Hz for other low-end sources,
        // and 180 Hz for sources with little low end.
        const auto centre = isTrackType (c, { "Bass (Audio)" }) ? 110.0 : (target.needsLowEnd ? 120.0 : 180.0);
        return Finding { warning,
                         "The low end is boomy: the bass band sits " + dbText (levels.bass) + " against the mids, more than " + target.description
                             + " usually has.",
                         { { centre, -3.0, 1.0, "Bell", "Mid", "Cuts the boom so the low end is tight and the notes are clear." } },
                         { { 60.0, 250.0, "Boom", colourFor (warning) } }, {}, {} };
    }

    // A thin bottom is never reported for a Voice Memo. The rumble and boom checks above return
    // first, so at most one low-end finding comes out.
    if (target.bass.below (levels.bass) && c.trackType != "Voice Memo")
        return Finding { info, "The low end is thin: the bass band sits " + dbText (levels.bass) + " against the mids, less than " + target.description + " usually has.",
                         { { 120.0, 2.0, 0.7, "LowShelf", "Mid", "Adds body below 150 Hz." } }, { { 60.0, 250.0, "Body", colourFor (info) } }, {}, {} };

    return std::nullopt;
}

/** The top end against this kind of track: harshness, a dull top, and for the Lo-Fi focus a top
    that is still too bright. */
std::optional<Finding> topEndFinding (const SessionContext& c, const BandLevels& levels)
{
    const auto& target = tonalTargetFor (c.trackType);
    const auto voice = isTrackType (c, { "Vocal (Audio)", "Voice Memo" });

    // The Lo-Fi check runs first and compares with 6 dB above the target's lower bound, so a top
    // that is only "within range" can still count as too bright for this focus.
    if (c.focus == "Lo-Fi" && levels.high > target.high.low + 6.0)
        return Finding { info,
                         "For the Lo-Fi focus the top is still bright (the highs sit " + dbText (levels.high)
                             + " against the mids): roll it off so the sound gets the dark, worn edge of tape or a sampler.",
                         { { 6500.0, 0.0, 0.7, "LowPass", "Mid", "Rolls off the top end for a lo-fi tone." },
                           { 3000.0, -3.0, 0.7, "HighShelf", "Side", "Darkens the sides too, which also narrows the image." } },
                         { { 6500.0, 20000.0, "Roll-off", colourFor (info) } }, {},
                         "Add tape or vinyl saturation and a little wow and flutter; narrow the image a little toward mono." };

    if (target.high.above (levels.high))
    {
        // Vocal and voice-memo tracks get a presence cut and a sibilance cut, plus de-esser
        // routing.
        if (voice)
            return Finding { warning,
                             "The voice is harsh and piercing: the presence region above 2 kHz sits " + dbText (levels.high) + " against the body, more than "
                                 + target.description + " should.",
                             { { 3500.0, -3.0, 1.5, "Bell", "Mid", "Tames the piercing presence peak." },
                               { 7000.0, -2.0, 3.0, "Bell", "Mid", "Softens sibilance; a de-esser does this dynamically." } },
                             { { 2500.0, 8000.0, "Harshness", colourFor (warning) } }, {}, "Put a de-esser before the compressor." };

        // In the Blown Out focus a harsh non-voice top is not reported here, and control moves on
        // to the dull check.
        if (c.focus != "Blown Out")
            return Finding { warning, "The top end is harsh: the highs sit " + dbText (levels.high) + " against the mids, more than " + target.description + " usually has.",
                             { { 4000.0, -2.5, 1.2, "Bell", "Mid", "Tames the harsh upper mids." } }, { { 2500.0, 6000.0, "Harshness", colourFor (warning) } }, {}, {} };
    }

    // The Lo-Fi focus never gets a "too dull" finding, since a dark top is what it asks for.
    if (target.high.below (levels.high) && c.focus != "Lo-Fi")
        return Finding { warning, "The top end is dull: the highs sit " + dbText (levels.high) + " against the mids, less than " + target.description + " usually has.",
                         { { 10000.0, 2.0, 0.7, "HighShelf", "Mid", "Adds air and presence." } }, { { 6000.0, 16000.0, "Air", colourFor (warning) } }, {}, {} };

    return std::nullopt;
}

// Per-bin densities of pink noise, the usual reference for a balanced mix: bass is about 2.6 times
// as dense as mid, and mid about 3.3 times as dense as high.
constexpr double pinkMidOverBass = 0.39, pinkMidOverHigh = 3.3;

/** Mud is a build-up inside the mid band (250-500 Hz) that the four bands show only as mids far
    above both neighbours; judged for full-range material only. */
std::optional<Finding> mudFinding (const SessionContext& c, const Balance& b)
{
    // A zero neighbour band counts as a very large ratio, so the mids then count as far above it.
    const auto midOverHigh = b.high > 0.0 ? b.mid / b.high : 1.0e9;
    const auto midOverBass = b.bass > 0.0 ? b.mid / b.bass : 1.0e9;

    // The mids must exceed 4 times the pink mid/high ratio (13.2) and 1.2 times the pink mid/bass
    // ratio (0.468). With bass 2, mid 1.5 and high 0.1, mid/high is 15 and mid/bass is 0.75, so a
    // full-range track is flagged.
    if (! isFullRange (c) || ! (b.mid > 0.0 && midOverHigh > 4.0 * pinkMidOverHigh && midOverBass > 1.2 * pinkMidOverBass))
        return std::nullopt;

    return Finding { warning, "The low mids are built up: energy around 250-500 Hz is masking the mix (mud).",
                     { { 300.0, -3.0, 1.2, "Bell", "Mid", "Cuts the mud build-up so vocals and snare come forward." } },
                     { { 200.0, 500.0, "Mud", colourFor (warning) } }, {}, {} };
}

/** Advice that comes from the focus itself rather than from a measured fault. */
std::optional<Finding> focusFinding (const SessionContext& c)
{
    // A width above 0.6 is called wide only in the Lo-Fi focus. This finding gives only advice,
    // with no EQ move.
    if (c.focus == "Lo-Fi" && c.stereoWidth > 0.6)
        return Finding { info, "The image is wide for a Lo-Fi sound (width " + formatNumber (c.stereoWidth, 2) + "): lo-fi records are usually narrow.",
                         {}, {}, {}, "Narrow the image (mid-side width at 60-70%) and saturate the mix bus lightly." };

    return std::nullopt;
}

std::optional<Finding> loudnessFinding (const SessionContext& c)
{
    // The first matching case wins. The two LUFS cases apply only to the Master Bus and the peak
    // case only to other tracks.
    const auto isMaster = c.trackType == "Master Bus";
    const auto lufs = formatNumber (c.integratedLufs, 1);

    if (isMaster && c.integratedLufs < -20.0)
        return Finding { info, "The master sits at " + lufs + " LUFS, well below the usual -14 to -8 range for release.", {}, {}, {},
                         "Raise the level with a limiter at the end of the master chain." };

    // Loud masters are accepted in the Blown Out focus.
    if (isMaster && c.integratedLufs > -7.0 && c.focus != "Blown Out")
        return Finding { warning, "The master is very loud at " + lufs + " LUFS; streaming services will turn it down.", {}, {}, {},
                         "Aim for -14 to -9 LUFS and keep true peaks below -1 dBFS." };

    // The headroom advice appears only in the Clean focus.
    if (! isMaster && c.truePeakDb > -1.0 && c.focus == "Clean")
        return Finding { info, "Peaks reach " + formatNumber (c.truePeakDb, 1) + " dBFS on this track; leave headroom for the mix bus.", {}, {}, {},
                         "Trim the track by 3-6 dB at the input of its chain." };

    return std::nullopt;
}

/** An answer to what the question asks about, in words: the measured figure and whether it is
    where this kind of track usually is, with advice where it helps. */
Finding topicFinding (Topic topic, const SessionContext& c, const BandLevels& levels)
{
    const auto& target = tonalTargetFor (c.trackType);
    // A value counts as within its range when the range judges it neither below nor above.
    const auto within = [] (const Range& r, double v) { return ! r.below (v) && ! r.above (v); };
    const auto blownOut = c.focus == "Blown Out";
    // Topic answers always have info severity, so they never raise the answer's overall severity.
    Finding f { info, {}, {}, {}, {}, {} };

    switch (topic)
    {
        case Topic::lowEnd:
        case Topic::boom:
        case Topic::thinness:
        case Topic::rumble:
        case Topic::mud:
            // For targets that need low end only the bass band decides "within"; otherwise the sub
            // band must also be within its range.
            f.text = std::string ("About ") + topicName (topic) + ": the sub band sits " + dbText (levels.sub) + " and the bass band " + dbText (levels.bass)
                     + " against the mids, " + (within (target.bass, levels.bass) && (target.needsLowEnd || within (target.sub, levels.sub)) ? "within" : "outside")
                     + " the usual range for " + target.description + ".";
            break;

        case Topic::harshness:
        case Topic::sibilance:
        case Topic::dullness:
        case Topic::air:
            // Reports within, above or below, checking within first.
            f.text = std::string ("About ") + topicName (topic) + ": the highs sit " + dbText (levels.high) + " against the mids, "
                     + (within (target.high, levels.high) ? "within" : (target.high.above (levels.high) ? "above" : "below")) + " the usual range for "
                     + target.description + ".";

            if (topic == Topic::sibilance)
            {
                // Sibilance always gets the de-esser bell and advice, whatever the measured level.
                f.suggestions.push_back ({ 7000.0, -2.0, 3.0, "Bell", "Mid", "Softens the esses; a de-esser at 5-8 kHz does this only when they occur." });
                f.zones.push_back ({ 5000.0, 9000.0, "Sibilance", colourFor (info) });
                f.routingAdvice = "Put a de-esser (5-8 kHz) before the compressor, so the compressor does not bring the esses up.";
            }
            else if (topic == Topic::air && within (target.high, levels.high) && c.focus != "Lo-Fi")
            {
                f.suggestions.push_back ({ 12000.0, 1.5, 0.7, "HighShelf", "Mid", "A touch of air on top, if you want more." });
                f.zones.push_back ({ 8000.0, 20000.0, "Air", colourFor (info) });
            }
            break;

        case Topic::width:
        case Topic::mono:
            f.text = std::string ("About ") + topicName (topic) + ": the width (side against mid) is " + formatNumber (c.stereoWidth, 2) + " and the phase correlation "
                     + formatNumber (c.phaseCorrelation, 2) + (c.phaseCorrelation > 0.3 ? ", so the mix holds together in mono." : ", so parts of it cancel in mono.");
            break;

        case Topic::phase:
            f.text = "About phase: the correlation is " + formatNumber (c.phaseCorrelation, 2) + " overall and " + formatNumber (c.subBassCorrelation, 2) + " in the sub band"
                     + (c.phaseCorrelation >= 0.0 ? "; no cancellation to worry about." : "; that is cancellation.");
            break;

        case Topic::loudness:
            f.text = "About loudness: " + formatNumber (c.integratedLufs, 1) + " LUFS (block estimate) with peaks at " + formatNumber (c.truePeakDb, 1)
                     + " dBFS; streaming services play at about -14 LUFS and turn louder masters down.";
            break;

        case Topic::punch:
        case Topic::clipping:
            f.text = std::string ("About ") + topicName (topic) + ": the crest factor is " + formatNumber (c.crestFactor, 1) + " dB with peaks at "
                     + formatNumber (c.truePeakDb, 1) + " dBFS; " + (c.crestFactor >= 8.0 ? "the transients are intact." : "the transients are flattened.");

            // Slow-attack advice is given only for punch, only with crest below 8 dB, and never in
            // Blown Out.
            if (topic == Topic::punch && c.crestFactor < 8.0 && ! blownOut)
                f.routingAdvice = "Use a slower attack (20-30 ms) on the bus compressor, or parallel compression instead of more limiting.";
            break;

        case Topic::warmth:
            f.text = "About warmth: the bass band sits " + dbText (levels.bass) + " and the highs " + dbText (levels.high) + " against the mids.";
            f.suggestions.push_back ({ 200.0, 1.5, 0.8, "LowShelf", "Mid", "A gentle lift of the low mids reads as warmth." });
            f.zones.push_back ({ 100.0, 400.0, "Warmth", colourFor (info) });
            f.routingAdvice = "Tape or tube saturation on the bus adds harmonics that read as warmth.";
            break;

        case Topic::lofi:
            f.text = "About the lo-fi sound: roll off the top, narrow the image and saturate.";
            f.suggestions.push_back ({ 6500.0, 0.0, 0.7, "LowPass", "Mid", "Rolls off the top end for a lo-fi tone." });
            f.zones.push_back ({ 6500.0, 20000.0, "Roll-off", colourFor (info) });
            f.routingAdvice = "Tape saturation, a little wow and flutter, and a bit-crusher blended low.";
            break;

        case Topic::aggression:
            if (blownOut)
            {
                f.text = "For a more aggressive sound in the Blown Out focus, drive it: distortion, saturation and clipping are the sound here, not faults. Keep the low end mono so the drive stays solid.";
                f.routingAdvice = "Drive a saturator or distortion on a parallel bus blended 20-40%, clip the drum bus by 2-4 dB, and push the presence; keep kick and bass mono below 120 Hz.";
            }
            else
            {
                f.text = "For a more aggressive sound, add bite in the presence region and density from parallel compression rather than more level.";
                f.routingAdvice = "Parallel compression (fast attack, heavy ratio) blended in, and light saturation on the bus.";
            }

            // Both aggression branches get the same presence bell and zone.
            f.suggestions.push_back ({ 3000.0, 2.5, 1.0, "Bell", "Mid", "Adds bite and presence in the upper mids." });
            f.zones.push_back ({ 2000.0, 5000.0, "Bite", colourFor (info) });
            break;
    }

    return f;
}

std::vector<Suggestion> refineUserPoints (const SessionContext& c)
{
    std::vector<Suggestion> refined;

    for (const auto& point : c.userPoints)
    {
        // Written as a negated range check so that points outside 20 Hz-20 kHz are dropped. This
        // includes the 0 Hz default of points with no freq_hz.
        if (! (point.freqHz >= 20.0 && point.freqHz <= 20000.0))
            continue;

        const auto gain = std::clamp (point.gainDb, -6.0, 6.0);
        const auto q = std::clamp (point.q, 0.5, 4.0);
        // Cuts below 60 Hz become a low shelf and boosts above 8 kHz a high shelf; anything else
        // is a bell.
        const auto filter = point.freqHz < 60.0 && gain < 0.0 ? "LowShelf" : (point.freqHz > 8000.0 && gain > 0.0 ? "HighShelf" : "Bell");
        // Gain and Q are clamped, then rounded to 0.1. A point at 9 kHz, +8 dB, Q 0.3 becomes a 9
        // kHz high shelf at +6.0 dB and Q 0.5.
        refined.push_back ({ point.freqHz, std::round (gain * 10.0) / 10.0, std::round (q * 10.0) / 10.0, filter, "Mid",
                             "Refined from your point at " + frequencyText (point.freqHz) + ": kept within +/-6 dB and a musical Q." });
    }

    return refined;
}

nlohmann::ordered_json toJson (const Suggestion& s)
{
    // ordered_json keeps the keys in the order written here.
    return { { "freq_hz", s.freqHz }, { "recommended_gain_db", s.gainDb }, { "recommended_q", s.q },
             { "filter_type", s.filterType }, { "channel", s.channel }, { "reason", s.reason } };
}

nlohmann::ordered_json toJson (const Zone& z)
{
    return { { "freq_start_hz", z.startHz }, { "freq_end_hz", z.endHz }, { "label", z.label }, { "color_hex", z.colour } };
}

std::string noSignalAnswer (const SessionContext& c)
{
    // It has the same keys as analyse's answer, with empty arrays and nulls, so a silent track
    // needs no other reply shape.
    nlohmann::ordered_json answer {
        { "summary", "No signal: the plug-in measures silence on this " + c.trackType
                         + ". Press play in your DAW (or unmute the track) and ask again, so the analysis has audio to work with." },
        { "status_severity", "info" },
        { "eq_suggestions", nlohmann::ordered_json::array() },
        { "visual_overlay_targets", nlohmann::ordered_json::array() },
        { "phase_warning", nullptr },
        { "routing_advice", nullptr },
    };
    return answer.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace

//==============================================================================
SessionContext readSessionContext (const ChatRequest& request)
{
    SessionContext c;
    // Uses the first system message, the last user message and every assistant message in order. A
    // request without a system message leaves every extracted field at its default.
    const auto system = request.systemText();
    c.question = request.latestQuestion();

    for (const auto& message : request.messages)
        if (message.role == "assistant")
            c.previousAnswers.push_back (message.content);

    if (const auto placed = between (system, "You are placed on a ", " session."); ! placed.empty())
    {
        const auto split = placed.find (" in a ");
        c.trackType = placed.substr (0, split);
        // Everything after the first " in a " is the genre; the 6 skips that separator. Without it
        // the whole phrase is the track type and the genre is empty.
        c.genre = split == std::string::npos ? std::string() : placed.substr (split + 6);
    }

    if (const auto focus = between (system, "- Focus: ", "\n"); ! focus.empty())
        c.focus = focus;

    // Only the single line after the marker is parsed. A missing marker or malformed JSON is
    // discarded, so no telemetry field is set.
    const auto telemetry = nlohmann::json::parse (between (system, "=== LIVE TELEMETRY ===\n", "\n"), nullptr, false);

    if (telemetry.is_object())
    {
        // Missing values fall back per field: correlations to 1, width to 0.5, levels to -60 and
        // energies and crest to 0.
        c.hasTelemetry = true;
        c.bassEnergy = number (telemetry, "bass_energy", 0);
        c.midEnergy = number (telemetry, "mid_energy", 0);
        c.highEnergy = number (telemetry, "high_energy", 0);
        c.subBassEnergy = number (telemetry, "sub_bass_energy", 0);
        c.phaseCorrelation = number (telemetry, "phase_correlation", 1);
        c.stereoWidth = number (telemetry, "stereo_width", 0.5);
        c.integratedLufs = number (telemetry, "integrated_lufs", -60);
        c.truePeakDb = number (telemetry, "true_peak_db", -60);
        c.crestFactor = number (telemetry, "crest_factor", 0);
        c.rmsLevel = number (telemetry, "rms_level", -60);
        c.subBassCorrelation = number (telemetry, "sub_bass_correlation", 1);
    }

    // Non-object entries are skipped. Missing fields give freq 0, gain 0 and Q 1, and
    // refineUserPoints then drops the zero frequency.
    const auto points = nlohmann::json::parse (between (system, "EQ STATE (user has placed these interactive EQ points): ", "\n"), nullptr, false);

    if (points.is_array())
        for (const auto& point : points)
            if (point.is_object())
                c.userPoints.push_back ({ number (point, "freq_hz", 0), number (point, "gain_db", 0), number (point, "q", 1) });

    const auto mixState = nlohmann::json::parse (between (system, "[CURRENT MIX STATE]\n", "\n"), nullptr, false);

    if (mixState.is_object())
    {
        // bpm and is_playing are taken only when they have the right JSON type; otherwise the
        // context keeps its defaults.
        if (const auto bpm = mixState.find ("bpm"); bpm != mixState.end() && bpm->is_number())
            c.bpm = bpm->get<double>();

        if (const auto playing = mixState.find ("is_playing"); playing != mixState.end() && playing->is_boolean())
            c.isPlaying = playing->get<bool>();
    }

    return c;
}

std::string analyse (const SessionContext& c)
{
    // Any of these three conditions gives the no-signal answer: no telemetry line, RMS at or below
    // -80, or no energy in any band.
    const auto balance = perBinBalance (c);

    // Silence, or no spectrum frame yet (every energy still 0): nothing to diagnose.
    if (! c.hasTelemetry || c.rmsLevel <= -80.0 || balance.total <= 0.0)
        return noSignalAnswer (c);

    const auto levels = bandLevels (balance);
    std::vector<Finding> findings;

    // The tonal balance is read against the mids; with next to nothing there (a test tone, a lone
    // sub) the comparison says nothing about the source.
    const auto loudestBand = std::max ({ balance.sub, balance.bass, balance.mid, balance.high });
    // The mids must reach at least 0.1% (-60 dB) of the strongest band's density. A lone sub tone
    // has no mids, so the low-end and top-end checks that compare with the mids are skipped.
    const auto hasMids = balance.mid >= 0.001 * loudestBand;

    // This list fixes the order among findings of equal severity.
    for (auto finding : { phaseFinding (c, balance), dynamicsFinding (c), subStabilityFinding (c, balance), widthFinding (c),
                          hasMids ? lowEndFinding (c, levels) : std::nullopt, mudFinding (c, balance), hasMids ? topEndFinding (c, levels) : std::nullopt,
                          focusFinding (c), loudnessFinding (c) })
        if (finding)
            findings.push_back (std::move (*finding));

    // stable_sort puts critical first and keeps the list order above within each severity.
    std::stable_sort (findings.begin(), findings.end(), [] (const Finding& a, const Finding& b) { return a.severity > b.severity; });

    // What the question asks about comes first; a follow-up does not repeat what an earlier answer
    // already said, unless it is critical.
    const auto topics = topicsIn (c.question);
    // A question counts as a follow-up only if an earlier assistant answer exists.
    const auto followUp = ! c.previousAnswers.empty() && readsAsFollowUp (c.question);
    const auto alreadySaid = [&] (const Finding& f)
    {
        // The diagnosis itself ("The top end is dull"), not its figures, which move from block to block.
        const auto diagnosis = f.text.substr (0, std::min (f.text.find (':'), f.text.find (" (")));
        return std::any_of (c.previousAnswers.begin(), c.previousAnswers.end(), [&] (const std::string& answer) { return answer.find (diagnosis) != std::string::npos; });
    };

    std::vector<Finding> ordered;

    // Answers to the asked topics come first and are never filtered as repeats.
    for (const auto topic : topics)
        ordered.push_back (topicFinding (topic, c, levels));

    for (auto& f : findings)
        if (! (followUp && f.severity != critical && alreadySaid (f)))
            ordered.push_back (std::move (f));

    auto severity = info;
    auto suggestions = nlohmann::ordered_json::array(), zones = nlohmann::ordered_json::array();
    std::string phaseWarning, routing;
    std::string summary = followUp ? "Following up on " + (topics.empty() ? std::string ("your question") : std::string (topicName (topics.front()))) + " on this "
                                         + c.trackType + " (" + c.focus + "): "
                                   : "On this " + c.trackType + " (" + c.focus + "): ";

    for (const auto& f : ordered)
    {
        // The answer's severity is the highest over all findings kept.
        severity = std::max (severity, f.severity);
        summary += f.text + " ";

        for (const auto& s : f.suggestions)
            suggestions.push_back (toJson (s));

        for (const auto& z : f.zones)
            zones.push_back (toJson (z));

        // Only the first non-empty phase warning is kept; the critical sort puts phase findings
        // ahead of the rest.
        if (phaseWarning.empty())
            phaseWarning = f.phaseWarning;

        // Routing advice is appended with spaces and skipped when the same text is already there,
        // so duplicate advice appears once.
        if (! f.routingAdvice.empty() && routing.find (f.routingAdvice) == std::string::npos)
            routing += (routing.empty() ? "" : " ") + f.routingAdvice;
    }

    // Reached only when there are no topics and no findings were kept.
    if (ordered.empty())
        summary += followUp ? "Nothing new beyond the earlier answer: the figures have not changed in a way that matters. "
                            : "The mix is in good shape: phase " + formatNumber (c.phaseCorrelation, 2) + ", crest " + formatNumber (c.crestFactor, 1) + " dB, width "
                                  + formatNumber (c.stereoWidth, 2) + ", " + formatNumber (c.integratedLufs, 1) + " LUFS. ";

    // Refined user points come after all finding suggestions.
    for (const auto& s : refineUserPoints (c))
        suggestions.push_back (toJson (s));

    if (! c.userPoints.empty())
        summary += "Your EQ points are refined in the suggestions.";

    // Every piece adds a trailing space, which is trimmed here.
    while (! summary.empty() && summary.back() == ' ')
        summary.pop_back();

    nlohmann::ordered_json answer {
        { "summary", summary },
        { "status_severity", severity == critical ? "critical" : (severity == warning ? "warning" : "info") },
        { "eq_suggestions", suggestions },
        { "visual_overlay_targets", zones },
        { "phase_warning", phaseWarning.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json (phaseWarning) },
        { "routing_advice", routing.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json (routing) },
    };

    return answer.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace tavrel
