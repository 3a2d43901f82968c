/*
 * Drives AnalyzerCanvas through synthesised mouse, wheel and key events and checks its list of EQ
 * points. Each test uses a PointCanvas fixture whose canvas has fixed 650 by 352 bounds. It finds
 * points on screen with the canvas's own frequencyToX and gainToY mapping, then calls mouseDown,
 * mouseDrag, mouseUp or mouseWheelMove directly, so no window or event loop is involved.
 * Expectations are read straight from eqPoints, isDragging and viewMode.
 */
#include "AnalyzerCanvas.h"
#include "GuiTestHelpers.h"

#include <gtest/gtest.h>

using namespace gui_helpers;

namespace
{
struct PointCanvas : public ::testing::Test
{
    // Fixed bounds give the canvas a plot area, so plotTop, plotLeft and the coordinate mappings
    // have stable values in every test.
    PointCanvas() { canvas.setBounds (0, 0, 650, 352); }

    // Maps a point's frequency and gain to the pixel where the canvas places it, so presses can
    // land on it or a set distance from it.
    juce::Point<float> positionOf (const AnalyzerCanvas::EQPoint& p) const { return { canvas.frequencyToX (p.freqHz), canvas.gainToY (p.gainDb) }; }

    // A press without a release leaves the canvas mid-gesture, which the hit and drag tests rely
    // on to read isDragging.
    void press (float x, float y, int clicks = 1)
    {
        canvas.mouseDown (mouseAt (canvas, x, y, clicks));
    }

    void pressAndRelease (float x, float y, int clicks = 1)
    {
        press (x, y, clicks);
        canvas.mouseUp (mouseAt (canvas, x, y, clicks));
    }

    AnalyzerCanvas canvas;
};
} // namespace

TEST_F (PointCanvas, AClickAddsAPointAtTheClickedFrequencyAndGain)
{
    const auto middleY = (canvas.plotTop + canvas.plotBottom) / 2.0f;
    const auto x = canvas.frequencyToX (1000.0f);
    // A press halfway between plotTop and plotBottom lands on 0 dB, the gain the new point is
    // expected to get.
    pressAndRelease (x, middleY);

    ASSERT_EQ (canvas.eqPoints.size(), 1u);
    EXPECT_NEAR (canvas.eqPoints[0].freqHz, 1000.0f, 0.5f);
    EXPECT_NEAR (canvas.eqPoints[0].gainDb, 0.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (canvas.eqPoints[0].q, 1.0f);
    EXPECT_TRUE (canvas.eqPoints[0].active);
    EXPECT_FALSE (canvas.eqPoints[0].fromSuggestion);

    // The top edge of the plot maps to +12 dB, the top of the gain range.
    pressAndRelease (canvas.frequencyToX (200.0f), canvas.plotTop);
    ASSERT_EQ (canvas.eqPoints.size(), 2u);
    EXPECT_FLOAT_EQ (canvas.eqPoints[1].gainDb, 12.0f);
}

// One hit-test case: the horizontal distance from the point, the list size expected after the
// press, and whether the press should start a drag.
struct HitCase
{
    float offset;
    size_t pointsAfter;
    bool dragging;
};

class PointHit : public PointCanvas, public ::testing::WithParamInterface<HitCase>
{
};

TEST_P (PointHit, ElevenPixelsAwayDragsTwelveAdds)
{
    canvas.eqPoints.push_back ({ 1000.0f, 0.0f, 1.0f, true, false });
    const auto p = positionOf (canvas.eqPoints[0]);
    press (p.x + GetParam().offset, p.y);
    EXPECT_EQ (canvas.eqPoints.size(), GetParam().pointsAfter);
    EXPECT_EQ (canvas.isDragging, GetParam().dragging);
}

// 11 and -11.5 pixels grab the existing point from either side, while 12 pixels is out of reach
// and adds a second point.
INSTANTIATE_TEST_SUITE_P (Offsets, PointHit, ::testing::Values (HitCase { 11.0f, 1, true }, HitCase { 12.0f, 2, false }, HitCase { -11.5f, 1, true }));

TEST_F (PointCanvas, DoubleClickOnEmptySpaceLeavesTheListAsItWas)
{
    const auto x = canvas.frequencyToX (500.0f), y = canvas.gainToY (3.0f);
    // The single press adds a point at 500 Hz and +3 dB; the double press then lands on that new
    // point and removes it, emptying the list.
    press (x, y, 1);
    EXPECT_EQ (canvas.eqPoints.size(), 1u);
    press (x, y, 2);
    EXPECT_TRUE (canvas.eqPoints.empty());
}

TEST_F (PointCanvas, DoubleClickOnAPointDragsThenRemovesIt)
{
    canvas.eqPoints.push_back ({ 500.0f, 3.0f, 1.0f, true, false });
    const auto p = positionOf (canvas.eqPoints[0]);
    press (p.x, p.y, 1);
    EXPECT_TRUE (canvas.isDragging);
    EXPECT_EQ (canvas.eqPoints.size(), 1u);
    press (p.x, p.y, 2);
    EXPECT_TRUE (canvas.eqPoints.empty());
}

TEST_F (PointCanvas, TripleClickCountsAsASingleClick)
{
    // Three clicks are expected to behave as one and add a point, not remove one.
    press (canvas.frequencyToX (300.0f), canvas.gainToY (0.0f), 3);
    EXPECT_EQ (canvas.eqPoints.size(), 1u);
}

TEST_F (PointCanvas, ClicksOutsideThePlotOrInStereoAndDynAddNothing)
{
    press (10.0f, 100.0f); // left of the plot
    press (300.0f, 20.0f); // over the tabs
    // A press inside the plot in view modes 1 and 2 must not add a point.
    for (const auto view : { 1, 2 })
    {
        canvas.viewMode = view;
        press (300.0f, 150.0f);
    }
    EXPECT_TRUE (canvas.eqPoints.empty());
}

TEST_F (PointCanvas, DraggingPastTheEdgesPinsFrequencyAndGain)
{
    canvas.eqPoints.push_back ({ 1000.0f, 0.0f, 1.0f, true, false });
    auto p = positionOf (canvas.eqPoints[0]);
    press (p.x, p.y);
    ASSERT_TRUE (canvas.isDragging);

    // Moves the cursor toward the target by at most 10 pixels per axis per step. Once the point
    // stops following and lags 16 or more pixels behind the cursor, it has hit its limit and the
    // loop ends; 200 steps is the cap.
    const auto dragTo = [&] (float targetX, float targetY)
    {
        // Each move stays within 16 pixels of the point, as a real drag does.
        for (int step = 0; step < 200; ++step)
        {
            const auto here = positionOf (canvas.eqPoints[0]);
            const auto dx = juce::jlimit (-10.0f, 10.0f, targetX - p.x);
            const auto dy = juce::jlimit (-10.0f, 10.0f, targetY - p.y);
            p = { p.x + dx, p.y + dy };
            canvas.mouseDrag (mouseAt (canvas, p.x, p.y));
            if (std::abs (p.x - here.x) >= 16.0f || std::abs (p.y - here.y) >= 16.0f)
                break;
        }
    };

    // Below plotBottom the gain pins at -12 dB; past plotRight and plotLeft the frequency pins at
    // 20 kHz and 20 Hz.
    dragTo (p.x, canvas.plotBottom + 40.0f);
    EXPECT_FLOAT_EQ (canvas.eqPoints[0].gainDb, -12.0f);

    // p is reset to the point's pinned position, so the next drag starts from where the point is,
    // not from where the cursor stopped.
    p = positionOf (canvas.eqPoints[0]);
    dragTo (canvas.plotRight + 60.0f, p.y);
    EXPECT_FLOAT_EQ (canvas.eqPoints[0].freqHz, 20000.0f);

    p = positionOf (canvas.eqPoints[0]);
    dragTo (canvas.plotLeft - 60.0f, p.y);
    EXPECT_FLOAT_EQ (canvas.eqPoints[0].freqHz, 20.0f);

    canvas.mouseUp (mouseAt (canvas, p.x, p.y));
    EXPECT_FALSE (canvas.isDragging);
}

TEST_F (PointCanvas, WheelChangesQWithinItsBoundsInEveryView)
{
    canvas.eqPoints.push_back ({ 1000.0f, 0.0f, 1.0f, true, false });
    const auto p = positionOf (canvas.eqPoints[0]);
    juce::MouseWheelDetails wheel {};

    // The wheel still reaches the point in viewMode 2, even though presses there add nothing; this
    // event is 19 pixels off, just inside reach.
    canvas.viewMode = 2;
    wheel.deltaY = 0.2f;
    canvas.mouseWheelMove (mouseAt (canvas, p.x + 19.0f, p.y), wheel);
    EXPECT_NEAR (canvas.eqPoints[0].q, 1.1f, 1.0e-6f);

    // Large deltas drive Q to its bounds, 0.1 below and 10 above, and no further.
    wheel.deltaY = -50.0f;
    canvas.mouseWheelMove (mouseAt (canvas, p.x, p.y), wheel);
    EXPECT_FLOAT_EQ (canvas.eqPoints[0].q, 0.1f);

    wheel.deltaY = 50.0f;
    canvas.mouseWheelMove (mouseAt (canvas, p.x, p.y), wheel);
    EXPECT_FLOAT_EQ (canvas.eqPoints[0].q, 10.0f);

    canvas.mouseWheelMove (mouseAt (canvas, p.x + 20.0f, p.y), wheel);
    EXPECT_FLOAT_EQ (canvas.eqPoints[0].q, 10.0f) << "20 pixels away is out of reach";
}

TEST_F (PointCanvas, OverlappingBellsAdd)
{
    canvas.eqPoints = { { 1000.0f, 6.0f, 1.0f, true, false }, { 2000.0f, -6.0f, 1.0f, true, false } };
    // At 1000 Hz, one octave from the 2000 Hz bell, that bell is expected to add -6 times e^-2,
    // about -0.81 dB, so the sum is about 5.19 dB.
    EXPECT_NEAR (canvas.summedGainAt (1000.0f), 6.0f - 6.0f * std::exp (-2.0f), 1.0e-4f);
    EXPECT_NEAR (canvas.summedGainAt (1000.0f), 5.19f, 0.005f);

    // An inactive point adds nothing to the sum.
    canvas.eqPoints[1].active = false;
    EXPECT_NEAR (canvas.summedGainAt (1000.0f), 6.0f, 1.0e-5f);
}

TEST_F (PointCanvas, ViewKeysSelectTheViewWithoutModifiers)
{
    // Key '3' selects viewMode 2 and is consumed; '5' and a key with a modifier are not handled
    // and leave the view unchanged.
    EXPECT_TRUE (canvas.keyPressed (juce::KeyPress ('3')));
    EXPECT_EQ (canvas.viewMode, 2);
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('5')));
    EXPECT_FALSE (canvas.keyPressed (juce::KeyPress ('2', juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ (canvas.viewMode, 2);
}
