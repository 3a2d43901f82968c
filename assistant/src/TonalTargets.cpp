#include "TonalTargets.h"

namespace tavrel
{
namespace
{
// Where the figures come from. Long-term average spectra of commercial mixes fall by roughly
// 3 to 5 dB per octave, close to pink noise (the basis of the "tonal balance" references that
// mastering engineers use); per bin of the plug-in's transform that puts the bass band about 8 dB
// and the sub band about 13 dB above the mid band, and the high band about 10 dB below it. The
// speech spectrum of the ANSI S3.5 speech-intelligibility standard peaks at 250-500 Hz, has
// little below 100 Hz and falls by about 6 dB per octave above 1 kHz; vocal mixing practice
// high-passes voices at 80-100 Hz and treats a presence region (2-5 kHz) well above the body as
// harshness. Electric guitars are usually high-passed at 80-120 Hz in a mix so they leave the
// low end to bass and kick; a bass guitar's energy sits between 40 and 250 Hz with little above
// 2 kHz; a drum kit has both a strong low end (kick) and a strong top (cymbals). The ranges are
// those figures widened by about 6 dB either side, checked against the plug-in's own analyser on
// synthetic sources of each kind (tests/assistant/AssistantQualityTests.cpp).
const TonalTarget mix { "a full-range mix", { -12.0, 22.0 }, { -4.0, 17.0 }, { -24.0, 0.0 }, true, 0.0 };
const TonalTarget vocal { "a vocal", { -70.0, -8.0 }, { -16.0, 8.0 }, { -27.0, -5.0 }, false, 90.0 };
const TonalTarget voiceMemo { "a spoken voice", { -70.0, -10.0 }, { -16.0, 8.0 }, { -28.0, -6.0 }, false, 100.0 };
const TonalTarget drums { "a drum kit", { -12.0, 24.0 }, { -2.0, 20.0 }, { -22.0, 2.0 }, true, 0.0 };
const TonalTarget guitar { "a guitar", { -70.0, -6.0 }, { -14.0, 6.0 }, { -28.0, -3.0 }, false, 90.0 };
const TonalTarget bass { "a bass", { -6.0, 28.0 }, { 2.0, 22.0 }, { -70.0, -8.0 }, true, 0.0 };
const TonalTarget synth { "a synth", { -14.0, 20.0 }, { -6.0, 16.0 }, { -26.0, 0.0 }, true, 0.0 };
} // namespace

const TonalTarget& tonalTargetFor (const std::string& trackType)
{
    if (trackType == "Vocal (Audio)")
        return vocal;

    if (trackType == "Voice Memo")
        return voiceMemo;

    if (trackType == "Drums (Audio)" || trackType == "Drums (MIDI)")
        return drums;

    if (trackType == "Guitar (Audio)")
        return guitar;

    if (trackType == "Bass (Audio)")
        return bass;

    if (trackType == "Synth (Audio)" || trackType == "Synth (MIDI)" || trackType == "MIDI")
        return synth;

    return mix;
}
} // namespace tavrel
