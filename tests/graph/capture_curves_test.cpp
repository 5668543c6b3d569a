#include "graph/capture_curves.hpp"

#include "autoeq/curve_math.hpp"
#include "graph/curve_sampling.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace capture_curves_test_cases {
namespace {

const GraphPlotRect kPlot{0, 0, 1000, 400};
const GraphViewport kView{20, 20000, -20, 20};

GraphCaptureCurve curve(std::string id, float level, bool target = false) {
    GraphCaptureCurve c;
    c.id = std::move(id);
    c.name = c.id;
    c.frequencies = {20, 200, 2000, 20000};
    c.levels = {level, level + 1, level + 2, level + 3};
    c.target = target;
    return c;
}

GraphCaptureSource source() {
    GraphCaptureSource s;
    s.frequencies = logFrequencyGrid(20, 20000, 64);
    s.curves = {curve("m1", 0), curve("m2", 5), curve("t", 1, true)};
    s.bands = {{EQFilterType::Peaking, 1000, 6, 1, true}};
    return s;
}

GraphCaptureSettings selecting(std::vector<std::string> ids, std::string parent) {
    GraphCaptureSettings s;
    s.selected = std::move(ids);
    s.eqParent = std::move(parent);
    return s;
}

TEST(CaptureCurves, SelectionAndTheEqResultEntry) {
    GraphCapturePrepared p;
    const GraphCaptureSource src = source();
    prepareCaptureCurves(src, selecting({"m2", "m1", "m1", "nope"}, "m1"), kPlot, kView, p);
    ASSERT_EQ(p.curves.size(), 3u);  // source order, each once, then the result
    EXPECT_EQ(p.curves[0].id, "m1");
    EXPECT_EQ(p.curves[1].id, "m2");
    EXPECT_EQ(p.curves[2].id, kCaptureResultId);
    EXPECT_EQ(p.curves[2].name, "m1 + EQ");
    EXPECT_EQ(p.parentLevels.size(), src.frequencies.size());  // moved onto the grid without flattening
    const float at1k = curveValueAt(p.curves[2].frequencies, p.curves[2].levels, 1000.0f);
    EXPECT_NEAR(at1k, 6.0f + curveValueAt(src.frequencies, p.parentLevels, 1000.0f), 0.05f);

    struct Case {
        const char* name;
        GraphCaptureSettings settings;
        GraphCaptureSource source;
        bool result;
    };
    GraphCaptureSource twins = src;
    twins.curves[1].id = "m1";
    GraphCaptureSource noBands = src;
    noBands.bands.clear();
    const Case cases[] = {
        {"unknown parent", selecting({"m1"}, "zz"), src, false},
        {"a target is never the parent", selecting({"m1"}, "t"), src, false},
        {"two curves with the parent id", selecting({"m1"}, "m1"), twins, false},
        {"no bands", selecting({"m1"}, "m1"), noBands, false},
        {"flat parent", selecting({}, ""), src, true},
    };
    for (const Case& c : cases) {
        GraphCapturePrepared fresh;
        prepareCaptureCurves(c.source, c.settings, kPlot, kView, fresh);
        const bool hasResult = !fresh.curves.empty() && fresh.curves.back().id == kCaptureResultId;
        EXPECT_EQ(hasResult, c.result) << c.name;
    }
    GraphCapturePrepared flat;
    prepareCaptureCurves(src, selecting({}, ""), kPlot, kView, flat);
    EXPECT_EQ(flat.curves.back().name, "EQ");
    EXPECT_NEAR(curveValueAt(flat.curves.back().frequencies, flat.curves.back().levels, 1000.0f), 6.0f, 0.05f);

    GraphCaptureSource tiny = src;
    tiny.frequencies = {1000};
    GraphCapturePrepared broken;
    prepareCaptureCurves(tiny, selecting({}, ""), kPlot, kView, broken);
    ASSERT_EQ(broken.curves.size(), 1u);
    EXPECT_TRUE(broken.curves[0].frequencies.empty());
}

TEST(CaptureCurves, TargetsSmoothingAndBoundsFollowTheCurve) {
    GraphCaptureSource src = source();
    src.curves[2].lowerBound = {-1, 0, 1, 2};
    src.curves[2].upperBound = {3, 4, 5, 6};
    GraphCaptureSettings s = selecting({"t"}, "");
    s.eq = false;
    s.targets = false;
    GraphCapturePrepared p;
    prepareCaptureCurves(src, s, kPlot, kView, p);
    EXPECT_TRUE(p.curves.empty());

    s.targets = true;
    s.normalize.enabled = true;
    s.normalize.hz = 200.0f;
    prepareCaptureCurves(src, s, kPlot, kView, p);
    ASSERT_EQ(p.curves.size(), 1u);
    const GraphCaptureCurve& t = p.curves[0];
    EXPECT_NEAR(t.levels[1], 0.0f, 1e-5f);  // 0 dB at 200 Hz: the curve moved by -2 dB
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(t.lowerBound[i], src.curves[2].lowerBound[i] - 2.0f, 1e-5f);
        EXPECT_NEAR(t.upperBound[i], src.curves[2].upperBound[i] - 2.0f, 1e-5f);
    }

    src.curves[0].smoothing = 2;
    s = selecting({"m1"}, "");
    s.eq = false;
    s.smoothing = 4;
    s.flatten = true;
    src.compensation.assign(src.frequencies.size(), 1.0f);
    prepareCaptureCurves(src, s, kPlot, kView, p);
    EXPECT_EQ(p.curveCaches.at("m1").transforms.smoothing, 4);
    EXPECT_EQ(p.curves[0].frequencies, src.frequencies);  // flattened onto the grid
}

TEST(CaptureCurves, ShorterBoundsAreShiftedOnlyWhereTheyHavePoints) {
    std::vector<float> lower = {0, 0};
    std::vector<float> upper = {1, 1};
    const std::vector<float> levels = {5, 5, 5, 5};
    const std::vector<float> unnormalised = {3, 3, 3, 3};
    shiftBoundsWithCurve(lower, upper, levels, unnormalised);  // ASan sees any write past the two points
    EXPECT_EQ(lower, (std::vector<float>{2, 2}));
    EXPECT_EQ(upper, (std::vector<float>{3, 3}));
}

}  // namespace
}  // namespace capture_curves_test_cases
}  // namespace zemb
