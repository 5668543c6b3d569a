#include "graph/eq_graph.hpp"
#include "graph/eq_graph_frame.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <cstring>
#include <vector>

#include "graph_picture.hpp"
#include "ui/theme.hpp"
#include "ui/theme_state.hpp"

namespace zemb {
namespace {

// Five pixels per byte: enough to make neighbouring labels collide on a narrow plot.
const TextMeasure kFivePerByte = [](std::string_view text) { return 5.0f * float(text.size()); };

EQGraphLayout plotAt(float x, float y, float width, float height) {
    EQGraphLayout layout;
    layout.x = x;
    layout.y = y;
    layout.width = width;
    layout.height = height;
    return layout;
}

std::vector<std::string> texts(const std::vector<FrequencyLabelPlacement>& placed) {
    std::vector<std::string> out;
    for (const auto& p : placed) out.push_back(p.text);
    return out;
}

TEST(FrequencyLabels, EdgesToleranceAndInwardPull) {
    const EQGraphLayout layout = plotAt(10, 20, 600, 200);
    const GraphViewport view{20, 20000, -20, 20};
    const std::vector<FrequencyAxisEntry> entries{{20000, 1, true}, {20, 1, true}, {500, 1, false}};
    const auto placed = layoutFrequencyLabels(entries, layout, view, kFivePerByte, 6);
    ASSERT_EQ(texts(placed), (std::vector<std::string>{"20", "20k"}));
    // The tick stays at the exact edge; the text is pulled in by half its width and half the gap.
    EXPECT_FLOAT_EQ(placed[0].x, 10.0f);
    EXPECT_FLOAT_EQ(placed[0].drawX, 10.0f + 5.0f + 3.0f);
    EXPECT_FLOAT_EQ(placed[1].x, 610.0f);
    EXPECT_FLOAT_EQ(placed[1].drawX, 610.0f - 7.5f - 3.0f);

    // Just past an edge by rounding survives; further out does not.
    const std::vector<FrequencyAxisEntry> near{{20000.01f, 1, true}, {20000.5f, 1, true}, {19.99f, 1, true}};
    EXPECT_EQ(texts(layoutFrequencyLabels(near, layout, view, kFivePerByte, 6)), std::vector<std::string>{"20k"});

    // A label wider than the plot is centred in it.
    const auto wide = layoutFrequencyLabels(std::vector<FrequencyAxisEntry>{{1000, 1, true}}, plotAt(0, 0, 8, 10), view,
                                            kFivePerByte, 6);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_FLOAT_EQ(wide[0].drawX, 4.0f);
}

TEST(FrequencyLabels, CollisionsKeepTheHigherPriorityThenTheLeftLabel) {
    const EQGraphLayout layout = plotAt(0, 0, 300, 100);
    const GraphViewport view{20, 20000, -20, 20};
    struct Case {
        std::vector<FrequencyAxisEntry> entries;
        std::vector<std::string> kept;
    } cases[] = {
        {{{1000, 1, true}, {1200, 1, true}}, {"1k"}},
        {{{1000, 1, true}, {1200, 2, true}}, {"1.2k"}},
        {{{1200, 1, true}, {1000, 3, true}}, {"1k"}},
        // 1k hides 1.1k; then 1.2k, which had room beside 2k, collides with 1k in the next pass.
        {{{1000, 1, true}, {1100, 1, true}, {1200, 1, true}, {2000, 1, true}}, {"1k", "2k"}},
        {{{100, 1, true}, {1000, 1, true}, {10000, 1, true}}, {"100", "1k", "10k"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(layoutFrequencyLabels(c.entries, layout, view, kFivePerByte, 6)), c.kept);
}

TEST(GraphLegend, PlacementFigures) {
    const EQGraphLayout plot = plotAt(10, 20, 400, 300);
    GraphLegendSettings s{true, 0, 12};
    LegendPlacement p = placeLegend(plot, s, 14, 5, 50);
    ASSERT_TRUE(p.drawn);
    EXPECT_EQ(p.rows, 14);
    EXPECT_EQ(p.columns, 1);
    EXPECT_FLOAT_EQ(p.height, 5 * 18.9f);
    EXPECT_FLOAT_EQ(p.columnWidth, 68);
    EXPECT_FLOAT_EQ(p.left, 22);
    EXPECT_FLOAT_EQ(p.top, 32);

    p = placeLegend(plot, s, 14, 40, 50);
    EXPECT_EQ(p.columns, 3);
    EXPECT_FLOAT_EQ(p.height, 14 * 18.9f);

    s.corner = 1;
    p = placeLegend(plot, s, 14, 5, 50);
    EXPECT_FLOAT_EQ(p.left, 10 + 400 - 12 - 68);
    s.corner = 3;
    s.inset = 100;  // cut to a tenth of the smaller side
    p = placeLegend(plot, s, 14, 5, 50);
    EXPECT_FLOAT_EQ(p.top, 20 + 300 - 30 - 5 * 18.9f);

    // A row of 18.9 px fits a 20 px plot without inset but not with an inset of 2.
    EXPECT_EQ(placeLegend(plotAt(0, 0, 400, 20), GraphLegendSettings{true, 0, 0}, 14, 3, 50).rows, 1);
    EXPECT_FALSE(placeLegend(plotAt(0, 0, 400, 20), GraphLegendSettings{true, 0, 2}, 14, 3, 50).drawn);
    EXPECT_FALSE(placeLegend(plot, GraphLegendSettings{false, 0, 12}, 14, 3, 50).drawn);
    EXPECT_FALSE(placeLegend(plot, s, 14, 0, 50).drawn);
}

TEST(GraphLegend, LongNamesLoseWholeCharacters) {
    const TextMeasure bytes = [](std::string_view t) { return float(t.size()); };
    EXPECT_EQ(fitTextToWidth("Short", 10, bytes), "Short");
    EXPECT_EQ(fitTextToWidth("Measurement", 8, bytes), "Measu...");
    // "é" is two bytes: the cut never splits it.
    EXPECT_EQ(fitTextToWidth("Caf\xc3\xa9 noir", 7, bytes), "Caf...");
    EXPECT_EQ(fitTextToWidth("Anything", 0, bytes), "...");
}

TEST(EQGraph, ThemeDerivedTargetStyle) {
    Theme theme;
    theme.targetLineOpacity = 1.5f;
    theme.targetLineWidth = 0.2f;
    theme.compensatedHoverDash = 0;
    theme.compensatedHoverGap = 100;
    EXPECT_EQ(targetCurveColor(theme) >> 24, 255u);
    EXPECT_EQ(targetCurveColor(theme) & 0xFFFFFFu, theme.graphTarget & 0xFFFFFFu);
    EXPECT_EQ(targetCurveWidth(theme), 1.0f);
    EXPECT_EQ(themeDashLength(theme), 1.0f);
    EXPECT_EQ(themeGapLength(theme), 32.0f);
    theme.targetLineOpacity = 0.5f;
    EXPECT_EQ(targetCurveColor(theme) >> 24, 127u);
}

// Drawing into a frame of the demo UI: the draw list's vertex count tells whether anything was drawn.
class EQGraphDrawing : public ::testing::Test {
protected:
    static testing::GraphPicture& sharedPicture() {
        static testing::GraphPicture shared(320, 240);  // the fonts take a while to build
        return shared;
    }
    testing::GraphPicture& picture = sharedPicture();
    EQGraph graph;
    EQGraphLayout layout = plotAt(10, 10, 300, 200);
    GraphViewport view = kDefaultGraphViewport;

    int verticesOf(const testing::GraphDraw& draw) {
        int before = 0, after = 0;
        picture.buildFrame([&](Scene2D& scene) {
            before = scene.drawList()->VtxBuffer.Size;
            draw(scene);
            after = scene.drawList()->VtxBuffer.Size;
        });
        return after - before;
    }
};

TEST_F(EQGraphDrawing, CurveCacheReprojectsOnlyOnChange) {
    std::vector<float> hz{20, 200, 2000, 20000}, db{-3, 0, 3, 1};
    EQGraphCurveCache cache;
    auto draw = [&] {
        picture.buildFrame([&](Scene2D& s) { graph.drawCurve(s, layout, view, hz, db, 0xffffffff, 2, "A", &cache); });
    };
    draw();
    ASSERT_TRUE(cache.valid);
    ASSERT_GE(cache.pointsX.size(), 2u);
    const float marker = -1234.0f;  // survives only while the cache is reused
    cache.pointsX[0] = marker;
    draw();
    EXPECT_EQ(cache.pointsX[0], marker);
    for (int change = 0; change < 3; ++change) {
        cache.pointsX[0] = marker;
        if (change == 0) layout.x += 1;
        if (change == 1) view.maxDb = 21;
        if (change == 2) db[2] = 3.5f;
        draw();
        EXPECT_NE(cache.pointsX[0], marker) << change;
    }
    db[2] = -0.0f;  // -0 and +0 differ bit for bit
    draw();
    cache.pointsX[0] = marker;
    db[2] = 0.0f;
    draw();
    EXPECT_NE(cache.pointsX[0], marker);
}

TEST_F(EQGraphDrawing, LegendEntriesFollowTheDrawnCurves) {
    const std::vector<float> hz{20, 200, 2000, 20000, 20000}, one{1}, three{1, 2, 3};
    EQGraphCurveCache cache;
    picture.buildFrame([&](Scene2D& s) {
        graph.beginFrame(s, Theme{}, layout, view);
        graph.drawCurve(s, layout, view, hz, one, 0xff0000ffu, 2, "one level", nullptr);
        graph.drawCurve(s, layout, view, std::span(hz).first(1), three, 0xff0000ffu, 2, "one frequency", &cache);
        graph.drawCurve(s, layout, view, hz, three, 0xff00ff00u, 2, "three", &cache);
        graph.drawCurve(s, layout, view, hz, three, 0xff00ff00u, 2, "three", nullptr);
        graph.addLegendEntry("", 0xffffffffu);
    });
    ASSERT_EQ(graph.legendEntries.size(), 2u);
    EXPECT_EQ(graph.legendEntries[0].name, "three");
    EXPECT_EQ(cache.frequencies.size(), 3u);
    picture.buildFrame([&](Scene2D& s) { graph.beginFrame(s, Theme{}, layout, view); });
    EXPECT_TRUE(graph.legendEntries.empty());
}

TEST_F(EQGraphDrawing, AFrameDrawsDashedCurvesAndADashedResultInTheirLegendColours) {
    const std::vector<float> hz{20, 200, 2000, 20000}, db{-3, 0, 3, 1};
    const std::vector<EQBand> bands{EQBand{EQFilterType::Peaking, 1000.0f, 4.0f, 1.0f, true}};
    Theme theme;
    theme.graphTarget = 0xFF405060u;
    theme.targetLineOpacity = 1.0f;
    const GraphCurveInput dashed[] = {{"Preview", hz, db, 0xFF00FF00u, 2.0f}};
    EqGraphFrame frame;
    EqGraphFrameInput in;
    in.layout = layout;
    in.dashedCurves = dashed;
    in.bands = bands;
    in.resultGrid = hz;
    in.resultName = "Result";
    in.showHandles = false;
    for (const bool resultDashed : {false, true}) {
        SCOPED_TRACE(resultDashed ? "dashed Result" : "plain Result");
        in.resultDashed = resultDashed;
        picture.buildFrame([&](Scene2D& s) { frame.draw(s, theme, in); });
        const std::vector<LegendEntry>& legend = frame.graph.legendEntries;
        ASSERT_EQ(legend.size(), 2u);
        EXPECT_EQ(legend[0].name, "Preview");
        EXPECT_EQ(legend[0].color, 0xFF00FF00u);
        EXPECT_EQ(legend[1].name, "Result");
        EXPECT_EQ(legend[1].color == targetCurveColor(theme), resultDashed);
    }
}

// A curve highlighted on top keeps its legend entry where its own pass puts it: the entry that
// stands for it among the curves, the attached curves or the targets is named and draws nothing.
TEST_F(EQGraphDrawing, ALegendOnlyEntryKeepsItsPlaceAndDrawsNothing) {
    const std::vector<float> hz{20, 200, 2000, 20000}, db{-3, 0, 3, 1};
    const Theme theme;
    const std::uint32_t entryColour = 0xFF10E0F0u, drawnColour = 0xFF00FF00u;
    GraphCurveInput entry{"Entry", hz, db, entryColour, 2.0f};
    entry.legendOnly = true;
    GraphTargetInput targetEntry;
    targetEntry.name = "Entry";
    targetEntry.frequencies = hz;
    targetEntry.levels = db;
    targetEntry.legendOnly = true;
    targetEntry.legendColor = entryColour;
    struct Case {
        const char* name;
        void (*place)(EqGraphFrameInput&, std::span<const GraphCurveInput>, std::span<const GraphTargetInput>);
    };
    const Case cases[] = {
        {"among the curves", [](EqGraphFrameInput& in, auto e, auto) { in.curves = e; }},
        {"among the attached curves", [](EqGraphFrameInput& in, auto e, auto) { in.overCurves = e; }},
        {"among the targets", [](EqGraphFrameInput& in, auto, auto t) { in.targets = t; }},
    };
    const GraphCurveInput before[] = {{"Before", hz, db, drawnColour, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EqGraphFrame frame;
        EqGraphFrameInput in;
        in.layout = layout;
        in.topCurves = before;
        in.ownerDrawsLegend = true;  // the legend's own swatches are not the curve
        c.place(in, std::span(&entry, 1), std::span(&targetEntry, 1));
        bool drewEntry = false;
        picture.buildFrame([&](Scene2D& s) {
            const int first = s.drawList()->VtxBuffer.Size;
            frame.draw(s, theme, in);
            for (int i = first; i < s.drawList()->VtxBuffer.Size; ++i)
                drewEntry = drewEntry || s.drawList()->VtxBuffer[i].col == entryColour;
        });
        EXPECT_FALSE(drewEntry);
        const std::vector<LegendEntry>& legend = frame.graph.legendEntries;
        ASSERT_EQ(legend.size(), 2u);
        EXPECT_EQ(legend[0].name, "Entry");
        EXPECT_EQ(legend[0].color, entryColour);
        EXPECT_EQ(legend[1].name, "Before");
    }
}

// While the theme editor's pointer rests on a graph row, the graph draws what that row paints (the
// measurement curves, the band curves, the band dots, the tracer) in the accent's text colour.
TEST_F(EQGraphDrawing, TheThemeEditorsGraphRowsHighlightWhatTheyPaint) {
    const std::vector<float> hz{20, 200, 2000, 20000}, db{-3, 0, 3, 1};
    const std::vector<EQBand> bands{EQBand{EQFilterType::Peaking, 1000.0f, 4.0f, 1.0f, true}};
    const GraphCurveInput curves[] = {{"Measurement", hz, db, 0xFF00FF00u, 2.0f}};
    const Theme theme;
    const std::uint32_t accent = Theme::accentTextColor(theme) & 0x00FFFFFFu;
    const auto drawsAccent = [&](const EqGraphFrameInput& in) {
        bool found = false;
        EqGraphFrame frame;
        picture.buildFrame([&](Scene2D& s) {
            const int before = s.drawList()->VtxBuffer.Size;
            frame.draw(s, theme, in);
            for (int i = before; i < s.drawList()->VtxBuffer.Size; ++i) {
                const ImU32 colour = s.drawList()->VtxBuffer[i].col;
                found = found || ((colour & 0x00FFFFFFu) == accent && (colour >> 24) != 0);
            }
        });
        return found;
    };
    struct Case {
        const char* name;
        std::int32_t kind;
        void (*only)(EqGraphFrameInput&);
    };
    const Case cases[] = {
        {"measurement curves", kPreviewMeasurementCurves, [](EqGraphFrameInput& in) { in.bands = {}; }},
        {"band curves", kPreviewBandCurves, [](EqGraphFrameInput& in) { in.curves = {}; }},
        {"band dots", kPreviewBandDots,
         [](EqGraphFrameInput& in) {
             in.curves = {};
             in.bandStyle.showBandCurves = false;
             in.showHandles = true;
         }},
        {"tracer", kPreviewTracer,
         [](EqGraphFrameInput& in) {
             in.curves = {};
             in.bands = {};
             in.tracer = {true, 1000.0f, 0.0f};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EqGraphFrameInput in;
        in.layout = layout;
        in.curves = curves;
        in.bands = bands;
        in.resultGrid = hz;
        in.showResult = false;
        in.showHandles = false;
        c.only(in);
        themeHoverKey() = ThemePreviewKey{};
        EXPECT_FALSE(drawsAccent(in));
        themeHoverKey() = ThemePreviewKey{c.kind, {}, -1};
        EXPECT_TRUE(drawsAccent(in));
    }
    themeHoverKey() = ThemePreviewKey{};
}

TEST_F(EQGraphDrawing, RangeBandNeedsValidOrderedBoundsInTheView) {
    const std::vector<float> hz{10, 1000, 30000}, lo{-2, -1, -2}, hi{2, 1, 2}, crossed{2, -3, 2},
        high{30000, 35000, 40000};
    EXPECT_GT(verticesOf([&](Scene2D& s) { graph.drawRangeBand(s, layout, view, hz, lo, hi, 0xff00ffff, 1); }), 0);
    EXPECT_EQ(verticesOf([&](Scene2D& s) { graph.drawRangeBand(s, layout, view, hz, lo, crossed, 0xff00ffff, 1); }), 0);
    EXPECT_EQ(verticesOf([&](Scene2D& s) { graph.drawRangeBand(s, layout, view, high, lo, hi, 0xff00ffff, 1); }), 0);
    EXPECT_EQ(verticesOf([&](Scene2D& s) {
                  graph.drawRangeBand(s, layout, view, hz, std::span(lo).first(2), hi, 0xff00ffff, 1);
              }),
              0);
}

TEST_F(EQGraphDrawing, GridLinesAndMinorFade) {
    Theme theme;
    theme.graphBg = 0xff000000u;
    theme.graphGrid = 0xff0000ffu;
    theme.graphGridSub = 0xff00ff00u;
    const auto gridAt = [&](float height, float minDb) {
        layout = plotAt(10, 10, 300, height);
        layout.showFrequencyLines = layout.showZeroLine = layout.showFrequencyLabels = false;
        view = GraphViewport{20, 20000, minDb, 20};
        return picture.render([&](Scene2D& s) { graph.beginFrame(s, theme, layout, view); });
    };
    // 200 px for 40 dB: majors every 5 dB, no minors (5 px per dB).
    auto rgba = gridAt(200, -20);
    EXPECT_EQ(picture.pixel(rgba, 100, 10), 0xff0000ffu);   // +20 dB on the top edge
    EXPECT_EQ(picture.pixel(rgba, 100, 209), 0xff0000ffu);  // -20 dB half a pixel inside the bottom
    EXPECT_EQ(picture.pixel(rgba, 100, 35), 0xff0000ffu);   // +15 dB
    EXPECT_EQ(picture.pixel(rgba, 100, 109), 0xff0000ffu);  // 0 dB grid line, two pixels thick
    EXPECT_EQ(picture.pixel(rgba, 100, 110), 0xff0000ffu);
    EXPECT_EQ(picture.pixel(rgba, 100, 15), 0xff000000u);  // +19 dB: no minor line
    // 20 dB over 240 px is 12 px per dB: minors at full strength.
    rgba = gridAt(240, 0);
    EXPECT_EQ(picture.pixel(rgba, 100, 10 + 12), 0xff00ff00u);
    EXPECT_EQ(picture.pixel(rgba, 100, 10 + 60), 0xff0000ffu);
}

}  // namespace
}  // namespace zemb
