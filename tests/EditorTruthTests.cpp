// What the editor shows must be true and readable: whole answers in the chat, a steady stereo
// trace, text that stands out from what lies behind it, one peak-hold line for all editors.
#include "GuiTestHelpers.h"
#include "LoopbackServer.h"
#include "Palette.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace gui_helpers;
using namespace testing_helpers;

namespace
{
// A valid warning-level analysis with three suggestions, two overlay zones and routing advice;
// only the "structured" kind uses it.
AIAnalysis structuredAnswer()
{
    AIAnalysis a;
    a.isValid = true;
    a.summary = "Muddy low mids and a dull top: the 250 Hz region masks the vocal and the cymbals lack air.";
    a.statusSeverity = "warning";
    a.eqSuggestions = { { 250.0f, -3.0f, 1.2f, "Bell", "Mid", "Mud build-up from the bass and the guitars' low strings." },
                        { 9000.0f, 2.0f, 0.7f, "HighShelf", "Side", "Air for the overheads." },
                        { 40.0f, 0.0f, 0.7f, "HighPass", "Mid", "Removes sub rumble below the kick." } };
    a.overlayTargets = { { 220.0f, 380.0f, "Mud", "#FF5555" }, { 7000.0f, 16000.0f, "Air", "#55AAFF" } };
    a.routingAdvice = "Send the pads to a shared reverb bus instead of inserts.";
    return a;
}

class WholeAnswers : public ::testing::TestWithParam<std::tuple<const char*, int>>
{
};

// Returns one of the fixed answer texts by kind; any name not matched below falls through to the
// formatted structured analysis.
juce::String answerText (const char* kind)
{
    const juce::String prose ("The low end is crowded. The kick and the bass share 60 to 90 Hz, and the guitars add more below 300 Hz.\n\n"
                              "Cut a little from the guitars and let the kick own the lowest octave.");
    const juce::String cards ("1. Cut 250 Hz by 3 dB on the guitar bus with a wide bell.\n2. High-pass the vocals at 90 Hz.\n"
                              "-> Route the pads to a shared reverb bus.\n3. Leave the master alone until the balance is right.");

    if (juce::String (kind) == "prose")
        return prose;

    if (juce::String (kind) == "cards")
        return cards;

    // Prose, then the card lines, then one closing line, separated by blank lines.
    if (juce::String (kind) == "mixed")
        return prose + "\n\n" + cards + "\n\nThat is all.";

    return formatAnalysis (structuredAnswer());
}
} // namespace

TEST_P (WholeAnswers, TheLastLineIsInsideItsBubbleAndVisibleAfterTheScroll)
{
    ChatComponent chat;
    // The width comes from the parameter and the height is fixed at 288.
    chat.setBounds (0, 0, std::get<1> (GetParam()), 288);
    chat.addUserMessage ("What is wrong with my mix?");
    chat.finalizeAI (chat.addAIThinking(), answerText (std::get<0> (GetParam())));
    auto& bubble = *chat.list.bubbles.back();

    // One source for both: the painted text ends inside the measured bubble.
    const auto textBottom = bubble.paintedTextBottom();
    ASSERT_LE (textBottom, (float) bubble.getHeight());
    // Text may end at most 30 px above the bubble's bottom.
    EXPECT_GE (textBottom, (float) bubble.getHeight() - 30.0f) << "no large empty band either";

    // The last line's strokes are there, inside the bubble.
    const auto image = render (bubble, OV::surface);
    // A 30 px strip across the full bubble width, ending at the painted text bottom.
    const auto lastLine = juce::Rectangle<int> (0, (int) textBottom - 30, bubble.getWidth(), 30);
    // More than 20 pixels in the strip must pass countLegiblePixels against OV::surface with
    // threshold 4.5.
    EXPECT_GT (countLegiblePixels (image, lastLine, OV::surface, 4.5), 20);

    // After the scroll to the bottom, the same strokes are on screen in the chat.
    ASSERT_TRUE (pumpUntil ([&] { return chat.viewport.getViewPositionY() > 0 || chat.list.getHeight() <= chat.viewport.getHeight(); }, 2000));
    const auto shown = render (chat);
    // Moves the strip into chat coordinates by adding the bubble offset and subtracting the scroll
    // position.
    const auto lineInChat = lastLine.translated (bubble.getX(), bubble.getY() - chat.viewport.getViewPositionY());
    ASSERT_TRUE (chat.viewport.getBounds().contains (lineInChat)) << lineInChat.toString();
    EXPECT_GT (countLegiblePixels (shown, lineInChat, OV::surface, 4.5), 20);
}

// 24 cases, four kinds times six widths, named like "cards_650".
INSTANTIATE_TEST_SUITE_P (KindsAndWidths, WholeAnswers,
                          ::testing::Combine (::testing::Values ("structured", "prose", "cards", "mixed"), ::testing::Values (320, 500, 650, 900, 1200, 1600)),
                          [] (const auto& p) { return std::string (std::get<0> (p.param)) + "_" + std::to_string (std::get<1> (p.param)); });

//==============================================================================
TEST (Legibility, TheCorrelationScaleSitsBesideItsBar)
{
    AnalyzerCanvas canvas;
    canvas.setBounds (0, 0, 650, 352);
    canvas.viewMode = 1;
    canvas.phaseCorrelation = -1.0f; // an empty bar: the "-1" end would sit on the track
    // The bar rectangle that neither scale label may overlap.
    const auto bar = canvas.correlationBar();

    // Both ends of the scale are checked: no overlap with the bar, and more than 6 legible pixels
    // on OV::bg.
    for (const auto positive : { false, true })
    {
        const auto label = canvas.correlationScaleLabel (positive);
        EXPECT_FALSE (label.intersects (bar)) << positive;
        const auto image = render (canvas);
        EXPECT_GT (countLegiblePixels (image, label.toNearestInt(), OV::bg), 6) << positive;
    }
}

TEST (Legibility, ALongButtonLabelWrapsInsteadOfBeingCutOff)
{
    OrvaneLAF lookAndFeel;
    // The same long text that the apply button shows while EQ is on.
    juce::TextButton narrow ("EQ ON  -  CLICK TO BYPASS"), wide ("EQ ON  -  CLICK TO BYPASS");
    narrow.setLookAndFeel (&lookAndFeel);
    wide.setLookAndFeel (&lookAndFeel);
    narrow.setBounds (0, 0, 120, 28);
    wide.setBounds (0, 0, 400, 28);

    const auto textPixels = [] (juce::Component& button)
    {
        const auto image = render (button, OV::surfaceRaised);
        return countLegiblePixels (image, image.getBounds().reduced (2), OV::surfaceRaised, 4.5);
    };

    const auto image = render (narrow, OV::surfaceRaised);
    // The outer 3 px columns on each side of the 120 px button must hold no legible pixels.
    EXPECT_EQ (countLegiblePixels (image, { 0, 0, 3, 28 }, OV::surfaceRaised, 4.5), 0) << "nothing runs into the left edge";
    EXPECT_EQ (countLegiblePixels (image, { 117, 0, 3, 28 }, OV::surfaceRaised, 4.5), 0) << "nothing runs into the right edge";
    // The narrow button must draw at least 80% of the wide one's legible pixels, for example 80 or
    // more if the wide one has 100.
    EXPECT_GT (textPixels (narrow), textPixels (wide) * 8 / 10) << "every character is drawn";

    narrow.setLookAndFeel (nullptr);
    wide.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (StereoTrace, StaysSteadyWithLongHostBlocksAndHidesWhenTheAudioStops)
{
    TavrelProcessor processor;
    // Prepared with 2048-sample blocks to match the blocks played below.
    processor.prepareToPlay (48000.0, 2048);
    TavrelEditor editor (processor);
    juce::MidiBuffer midi;
    int sample = 0;

    // Plays one 2048-sample block, a 0.5 sine on the left and a 0.4 cosine on the right. The phase
    // carries on through sample, or the block is all zeros when silent.
    const auto playBlock = [&] (bool silent)
    {
        juce::AudioBuffer<float> block (2, 2048);
        fill (block, 0, [&] (int i) { return silent ? 0.0f : 0.5f * (float) std::sin (0.05 * (sample + i)); });
        fill (block, 1, [&] (int i) { return silent ? 0.0f : 0.4f * (float) std::cos (0.05 * (sample + i)); });
        sample += 2048;
        processor.processBlock (block, midi);
    };

    // A 2048-sample block every 42.7 ms is a block every third tick of the 16 ms timer.
    for (int tick = 0; tick < 120; ++tick)
    {
        if (tick % 3 == 0)
            playBlock (false);

        editor.timerCallback();

        // From the third tick on, at least two scope points must remain on every tick, including
        // the two ticks between blocks.
        if (tick >= 2)
        {
            ASSERT_GE (editor.canvas.scopeCount, 2) << "the trace blinked out at tick " << tick;
        }
    }

    // The audio stops: the trace stays for about 200 ms, then goes.
    int ticksShown = 0;
    // Counts ticks until the trace clears, stopping at 100.
    while (editor.canvas.scopeCount > 0 && ticksShown < 100)
    {
        editor.timerCallback();
        ++ticksShown;
    }
    // At a 16 ms interval, 150 to 260 ms is 10 to 16 ticks.
    EXPECT_GE (ticksShown * TavrelEditor::timerIntervalMs, 150);
    EXPECT_LE (ticksShown * TavrelEditor::timerIntervalMs, 260);

    // Silence hides it at once.
    playBlock (false);
    editor.timerCallback();
    editor.timerCallback();
    ASSERT_GE (editor.canvas.scopeCount, 2);
    // A silent block clears the trace within two ticks instead of waiting out the hold.
    playBlock (true);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (editor.canvas.scopeCount, 0);
}

//==============================================================================
TEST (PeakHold, TwoEditorsShareOneLine)
{
    // Only the shared peak-hold line can put a line near the top of a canvas whose own spectrum
    // lies at the bottom.
    TavrelProcessor first, second;
    // Two separate processors and editors, so only state shared between editors can link them.
    TavrelEditor a (first), b (second);
    // Editor a's spectrum sits near full height and b's is empty.
    a.canvas.displaySpectrum.fill (0.95f);
    b.canvas.displaySpectrum.fill (0.0f);
    (void) render (a.canvas);

    // b is rendered after a, so whatever a raised is already in place.
    const auto image = render (b.canvas);
    const auto plot = b.canvas.getPlotArea();
    // A band of b's plot between two fractions of its height from the top, inset 20 px on each
    // side.
    const auto band = [&] (float from, float to)
    {
        return juce::Rectangle<float> (plot.getX() + 20.0f, plot.getY() + plot.getHeight() * from, plot.getWidth() - 40.0f, plot.getHeight() * (to - from)).toNearestInt();
    };

    // The peak line (0.95 of the height) is bright; the grid lines are too faint to count.
    EXPECT_GT (countLegiblePixels (image, band (0.02f, 0.08f), OV::bg, 3.5), 200) << "the line that the other editor raised";
    // Between 0.1 and 0.4 of the height, nothing passes the 3.5 threshold.
    EXPECT_EQ (countLegiblePixels (image, band (0.1f, 0.4f), OV::bg, 3.5), 0);
}
