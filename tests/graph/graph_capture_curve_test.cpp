#include "graph/graph_capture_curve.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zemb {
namespace {

TEST(GraphCaptureCurve, CaptureIdsOfKnownCurves) {
    GraphCaptureCurve abc;
    abc.name = "abc";
    EXPECT_EQ(graphCaptureId(abc), "capture:14980826485791943443");
    EXPECT_EQ(graphCaptureId(GraphCaptureCurve{}), "capture:5187598658539770339");
    abc.frequencies = {1000.0f};
    abc.levels = {-3.5f};
    EXPECT_EQ(graphCaptureId(abc), "capture:26197141873037077");

    GraphCaptureCurve coloured = abc;
    coloured.color = 0xFF00FF00u;
    coloured.visible = true;
    coloured.smoothing = 4;
    coloured.lowerBound = {1.0f};
    EXPECT_EQ(graphCaptureId(coloured), graphCaptureId(abc));

    GraphCaptureCurve negativeZero = abc;
    negativeZero.offsetDb = -0.0f;
    EXPECT_NE(graphCaptureId(negativeZero), graphCaptureId(abc));

    GraphCaptureCurve high;
    high.name = "\xC3\xA9";  // bytes above 0x7F are hashed unsigned, each followed by three zero bytes
    EXPECT_EQ(graphCaptureId(high), "capture:16154509303461396505");

    GraphCaptureCurve named;
    named.id = "measurement:42";
    EXPECT_EQ(graphCaptureId(named), "measurement:42");
}

}  // namespace
}  // namespace zemb
