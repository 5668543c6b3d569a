// The Equalizer graph panel drawn by the software rasterizer: two fixture measurements (the first
// attached), a target with a preference range and a three-band preset. The picture must match the
// stored one (as golden_picture.hpp compares them); after an intended change of the look,
// regenerate it with
//   ZEMB_UPDATE_GOLDEN=1 ./build/test/tests/tabs/equalizer/test_equalizer --gtest_filter='GraphPanelPicture*'
// which writes tests/tabs/equalizer/data/graph_panel.png and fails the run, so that the new picture
// is looked at before it is committed.
#include "equalizer_test_support.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <imgui.h>

#include "demo_frame.hpp"
#include "fixture_curves.hpp"
#include "golden_picture.hpp"
#include "page_window_frame.hpp"

#include "autoeq/curve_math.hpp"
#include "built_in_graph_display.hpp"
#include "graph/band_handles.hpp"
#include "sources/source_registry_state.hpp"
#include "tabs/equalizer/curve_editor/curve_editor.hpp"
#include "tabs/equalizer/graph/eq_bookmark.hpp"
#include "tabs/equalizer/graph/graph_interaction.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/graph/graph_panel.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme.hpp"
#include "widgets/widget_style.hpp"
#include "ui/theme_state.hpp"
#include "tabs/equalizer/autoeq/autoeq_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/rows/row_curves.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/frame/flat_and_highlight.hpp"

namespace zemb::test {
namespace {

constexpr int kWidth = 960, kHeight = 540;

class GraphPanelPicture : public EqualizerTabTest {
protected:
    void SetUp() override {
        EqualizerTabTest::SetUp();
        GraphDisplaySettings display;
        loadGraphDisplaySettings(builtInGraphDisplayDocument(), display);
        setGraphDisplaySettings(display);
        setCurrentTheme(currentTheme(), Theme{});
        tab = makeTab();
        const FixtureCurve first = readFixtureCurve("akg-k701");
        const FixtureCurve second = readFixtureCurve("audeze-lcd-2");
        const FixtureCurve target = readFixtureCurve("target-harman-over-ear-2018");
        equalizer::addMeasurement(*tab, testMeasurement("gen:k701", "AKG K701", first.hz, first.db), false);
        equalizer::addMeasurement(*tab, testMeasurement("gen:lcd2", "Audeze LCD-2", second.hz, second.db), false);
        tab->rowList().measurements()[0].colorRgba = 0x3CB4F0FFu;
        tab->rowList().measurements()[1].colorRgba = 0x78D25AFFu;
        equalizer::selectMeasurement(*tab, 0);
        EqualizerTab::TargetEntry t;
        t.name = "Harman over-ear 2018";
        t.freqsHz = target.hz;
        t.levels = target.db;
        for (float v : target.db) {
            t.lowerDb.push_back(v - 1.5f);
            t.upperDb.push_back(v + 1.5f);
        }
        tab->targetList().targets().push_back(t);
        using T = EQFilterType;
        tab->profile.activePreset()->bands = {
            {T::LowShelf, 105, 4.5f, 0.7f}, {T::Peaking, 2400, 3.0f, 1.8f}, {T::Peaking, 6200, -5.0f, 4.0f}};
        tab->bandMarks().selectedBand() = 1;
    }

    // One frame of the panel filling the window; RGBA rows top to bottom.
    std::vector<uint8_t> render(ImVec2 mouse = {-1, -1}, bool down = false, const std::function<void()>& more = {}) {
        ImGui::SetCurrentContext(ui.context);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        drawPageWindow({"equalizer", ImVec2(float(kWidth), float(kHeight)), true}, [&] {
            equalizer::drawGraphPanel(*tab, ImGui::GetWindowPos(), ImVec2(float(kWidth), float(kHeight)));
            equalizer::drawCurveEditor(*tab);
            if (more) more();
        });
        return rasterizedFrame(ui, rasterizer, kWidth, kHeight);
    }
    std::vector<std::string> legend() const {
        std::vector<std::string> names;
        for (const auto& e : tab->graphUi().panel.frame.graph.legendEntries) names.push_back(e.name);
        return names;
    }

    // One context for the cases: building its font atlas is the slow part.
    static testing::DemoUi& sharedUi() {
        static testing::DemoUi shared{kWidth, kHeight};
        return shared;
    }
    testing::DemoUi& ui = sharedUi();
    UiRasterizer rasterizer{0};
    std::unique_ptr<EqualizerTab> tab;
};

TEST_F(GraphPanelPicture, MatchesGoldenPicture) {
    const auto rgba = render();
    EXPECT_EQ(legend(),
              (std::vector<std::string>{"Audeze LCD-2", "Flat", "Harman over-ear 2018", "AKG K701", "Result"}));
    EXPECT_FALSE(tab->graphView().curvesDirty());
    expectMatchesGoldenPicture(rgba, kWidth, kHeight, std::filesystem::path(ZEMB_TEST_DATA_DIR) / "graph_panel.png");
}

// The compensation curve follows what it is built from: a tilt given to the flat reference row in
// the curve editor, a flat reference chosen while the previous compensation still fades out, and a
// compensation target whose curve changed.
TEST_F(GraphPanelPicture, TheCompensationCurveFollowsWhatItIsBuiltFrom) {
    const std::vector<float>& compensation = tab->frameUi().compensationTransition.target;
    equalizer::toggleFlatMeasurement(*tab, 1);
    equalizer::updateCompensationCurve(*tab, false);
    EXPECT_EQ(compensation, equalizer::flatReferenceCurve(*tab, 1));

    equalizer::openCurveEditor(*tab, 1, false, ImVec2(0, 0), true);
    equalizer::CurveEditorFrame frame;
    frame.registry = std::make_shared<const SourceRegistryState>();
    frame.nameBefore = tab->rowList().measurements()[1].measurement->name;
    widgets::CurveEditorResult tilt = widgets::initialCurveEditorResult(equalizer::buildCurveEditorSpec(*tab, frame));
    tilt.tiltChanged = true;
    tilt.tiltDbPerOct = 1.0f;
    equalizer::applyCurveEditorResult(*tab, tilt, frame);
    equalizer::updateCompensationCurve(*tab, false);
    EXPECT_EQ(compensation, equalizer::flatReferenceCurve(*tab, 1)) << "rebuilt with the new tilt";

    equalizer::toggleFlatMeasurement(*tab, 1);  // off: the compensation fades out
    equalizer::updateCompensationCurve(*tab, false);
    ASSERT_LT(tab->frameUi().compensationTransition.progress, 1.0f);
    equalizer::toggleFlatMeasurement(*tab, 0);
    equalizer::updateCompensationCurve(*tab, false);
    tab->frameUi().compensationTransition.advance(10.0f, 0.2f, 1, true);
    equalizer::updateCompensationCurve(*tab, false);
    EXPECT_EQ(compensation, equalizer::flatReferenceCurve(*tab, 0)) << "the new reference arrives";

    // A compensation target converted again in place: the conversion clears the source.
    EqualizerTab::TargetEntry& target = tab->targetList().targets()[1];
    equalizer::toggleTargetCompensation(*tab, 1);
    equalizer::updateCompensationCurve(*tab, false);
    tab->frameUi().compensationTransition.advance(10.0f, 0.2f, 1, true);
    for (float& level : target.levels) level += 6.0f;
    tab->targetList().compensationSource() = nullptr;
    equalizer::updateCompensationCurve(*tab, false);
    tab->frameUi().compensationTransition.advance(10.0f, 0.2f, 1, true);
    EXPECT_EQ(compensation, resampleCurve(target.freqsHz, target.levels, tab->graphView().displayGrid()));
}

// Every frame checks the attached row; a row that stays attached must not rebuild the curves,
// or each frame asks for the next one and the save timer never comes due.
TEST_F(GraphPanelPicture, AFrameWithNothingChangedRebuildsNothing) {
    render();
    ASSERT_GE(tab->rowList().attachedMeasIdx(), 0);
    equalizer::ensureAttachedMeasurement(*tab);
    EXPECT_FALSE(tab->graphView().curvesDirty());
    tab->autoEQState().autoEQFlash() = 0.0f;
    render();
    EXPECT_EQ(tab->autoEQState().autoEQFlash(), 0.0f);
}

TEST_F(GraphPanelPicture, AHiddenAttachedRowHidesTheEqAndAHighlightDrawsTheHoveredRowOnTop) {
    tab->rowList().measurements()[0].visible = false;
    render();
    EXPECT_EQ(legend(), (std::vector<std::string>{"Audeze LCD-2", "Flat", "Harman over-ear 2018"}));
    EXPECT_TRUE(tab->graphUi().panel.eqHidden);

    tab->rowList().measurements()[0].visible = true;
    tab->rowMarks().highlight() = {1, 1};
    tab->frameUi().highlightAmount = 1.0f;  // eased all the way in
    render();
    // The highlighted row is drawn above the others, its legend entry stays in its place in the
    // raised alpha; the other row fades.
    const std::vector<std::string> plainOrder{"Audeze LCD-2", "Flat", "Harman over-ear 2018", "AKG K701", "Result"};
    const auto entryAlpha = [&](std::string_view name) {
        for (const auto& e : tab->graphUi().panel.frame.graph.legendEntries)
            if (e.name == name) return e.color >> 24;
        return 0u;
    };
    EXPECT_EQ(legend(), plainOrder);
    EXPECT_EQ(entryAlpha("Audeze LCD-2"), 255u);
    const auto& curves = tab->graphUi().panel.overCurves;
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[1].color >> 24, 255u);
    EXPECT_LT(curves[0].color >> 24, 0.78f * 255.0f * 0.36f);

    // A highlighted target line is drawn on top, above the attached row, its entry in its place; a
    // hidden one shows faintly without.
    tab->rowMarks().highlight() = {2, 0};
    render();
    EXPECT_EQ(legend(), plainOrder);
    EXPECT_EQ(entryAlpha("Flat"), 255u);
    ASSERT_EQ(tab->graphUi().panel.overCurves.size(), 1u);
    ASSERT_EQ(tab->graphUi().panel.overTargets.size(), 1u);
    EXPECT_EQ(*tab->graphUi().panel.overTargets[0].color >> 24, 255u);
    tab->targetList().targets()[0].visible = false;
    render();
    EXPECT_EQ(legend(), (std::vector<std::string>{"Audeze LCD-2", "Harman over-ear 2018", "AKG K701", "Result"}));
    ASSERT_EQ(tab->graphUi().panel.overTargets.size(), 1u);
    EXPECT_LT(*tab->graphUi().panel.overTargets[0].color >> 24, 0.82f * 255.0f * 0.56f);
}

// The band pointed at (on the graph or in EQ BANDS, held as the highlighted band) is focused: the
// other bands fade to the theme's temporary-disable opacity and its handle grows.
TEST_F(GraphPanelPicture, APointedBandIsFocusedAndTheOthersFade) {
    tab->bandMarks().selectedBand() = -1;
    const auto plain = render();
    tab->bandMarks().highlightedBand() = 0;
    const auto focused = render();
    ASSERT_EQ(plain.size(), focused.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < plain.size(); i += 4)
        if (std::abs(int(plain[i]) - int(focused[i])) + std::abs(int(plain[i + 1]) - int(focused[i + 1])) +
                std::abs(int(plain[i + 2]) - int(focused[i + 2])) > 12)
            ++changed;
    EXPECT_GT(changed, 200u) << "the other bands' curves and handles faded";
}

TEST_F(GraphPanelPicture, WithoutAutoPreampWhatWouldClipIsRedrawnInTheClipColour) {
    const auto clipPixels = [&] {
        const auto rgba = render();
        int count = 0;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
            count += rgba[i] > 200 && rgba[i + 1] < 80 && rgba[i + 2] < 80 ? 1 : 0;
        return count;
    };
    tab->autoEQState().autoPreampEnabled() = true;
    const int withAutoPreamp = clipPixels();
    tab->autoEQState().autoPreampEnabled() = false;
    tab->profile.activePreset()->preamp = 0.0f;
    const int clipping = clipPixels();
    tab->profile.activePreset()->preamp = -6.0f;  // below every band's gain: nothing clips
    const int headroom = clipPixels();
    EXPECT_GT(clipping, withAutoPreamp + 100);
    EXPECT_EQ(headroom, withAutoPreamp);
}

// The EQ layers lie in their order: the band curves under the Result, the Result with its clip
// stretches under the handles. From 60 to 150 Hz the low shelf's own curve runs with the Result;
// at 2400 Hz the Result, clipping without the automatic preamp, crosses the handle.
TEST_F(GraphPanelPicture, TheBandCurvesLieUnderTheResultAndTheHandlesOverItsClipStretches) {
    Theme theme;
    theme.graphResult = 0xFFFF00FFu;  // opaque magenta, found nowhere else in the picture
    theme.compensatedLineOpacity = 1.0f;
    theme.compensatedLineWidth = 2.0f;
    theme.bandCurveOpacity = 1.0f;
    theme.bandCurveThickness = 8.0f;  // wide enough to hide the Result if drawn over it
    theme.bandCurveFade = 0.0f;
    setCurrentTheme(currentTheme(), theme);
    graphDisplaySettings().legend.enabled = false;  // its corner lies over the low frequencies
    tab->bandMarks().selectedBand() = -1;
    tab->autoEQState().autoPreampEnabled() = true;
    const auto plain = render();
    const equalizer::GraphPanelGeometry& g = tab->graphUi().panel.geometry;
    int magenta = 0;
    for (int y = int(g.y); y < int(g.y + g.height); ++y)
        for (int x = int(g.xOf(60.0f)); x < int(g.xOf(150.0f)); ++x) {
            const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            magenta += plain[at] > 200 && plain[at + 1] < 60 && plain[at + 2] > 200 ? 1 : 0;
        }
    EXPECT_GT(magenta, 120) << "the Result shows over the low shelf's curve (about 40 pixels when under it)";

    tab->autoEQState().autoPreampEnabled() = false;
    tab->profile.activePreset()->preamp = 0.0f;  // the 2400 Hz peak's +3 dB clips
    const auto clipping = render();
    const auto& panel = tab->graphUi().panel;
    const EQBand& band = tab->profile.activePreset()->bands[1];
    const float cx = g.xOf(band.freqHz);
    const float cy = g.yOf(equalizer::bandBaseLevel(*tab, panel, band.freqHz) + band.gainDb);
    const float inside = bandHandleRadius(theme.bandDotSize, false, false) - 1.0f;
    int differing = 0;
    for (int y = int(cy - inside); y <= int(cy + inside); ++y)
        for (int x = int(cx - inside); x <= int(cx + inside); ++x) {
            if (std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) > inside) continue;
            const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            differing += std::equal(&plain[at], &plain[at] + 3, &clipping[at]) ? 0 : 1;
        }
    EXPECT_EQ(differing, 0) << "the clip stretch shows through the handle";
}

// A handle at the plot's left edge is cut there like the curves: the margin beside it stays as it
// is with the band far from the edge.
TEST_F(GraphPanelPicture, AHandleAtThePlotsEdgeIsCutAtIt) {
    graphDisplaySettings().legend.enabled = false;
    tab->bandMarks().selectedBand() = -1;
    render();
    const equalizer::GraphPanelGeometry& g = tab->graphUi().panel.geometry;
    auto& bands = tab->profile.activePreset()->bands;
    bands = {{EQFilterType::Peaking, 1000.0f, 0.0f, 1.0f}};
    const auto away = render();
    bands[0].freqHz = g.viewport.minHz;
    const auto atEdge = render();
    const int radius = int(std::ceil(bandHandleRadius(Theme{}.bandDotSize, true, true))) + 2;
    const float cy = g.yOf(equalizer::bandBaseLevel(*tab, tab->graphUi().panel, bands[0].freqHz));
    int differing = 0;
    for (int y = int(cy) - radius; y <= int(cy) + radius; ++y)
        for (int x = int(g.x) - radius; x < int(std::floor(g.x)); ++x) {
            const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            differing += std::equal(&away[at], &away[at] + 3, &atEdge[at]) ? 0 : 1;
        }
    EXPECT_EQ(differing, 0) << "the handle stands out over the margin";
}

TEST_F(GraphPanelPicture, AScreenshotCapturesEveryRowAndTargetWithTheEq) {
    const GraphCaptureSource source = equalizer::graphCaptureSource(*tab, Theme{});
    EXPECT_EQ(source.id, "equalizer");
    EXPECT_EQ(source.title, "AKG K701");
    EXPECT_EQ(source.eqParentId, "gen:k701");
    ASSERT_EQ(source.curves.size(), 4u);
    EXPECT_EQ(source.curves[1].name, "Audeze LCD-2");
    EXPECT_EQ(source.curves[2].id, "target:Flat");
    EXPECT_TRUE(source.curves[3].target);
    EXPECT_EQ(source.curves[3].lowerBound.size(), source.curves[3].levels.size());
    EXPECT_EQ(source.bands.size(), 3u);
    std::string message;
    EXPECT_TRUE(validateCaptureSelection(source, message)) << message;

    tab->rowList().measurements()[0].visible = false;
    EXPECT_EQ(equalizer::graphCaptureSource(*tab, Theme{}).title, "Default");  // the profile's name
    // An unnamed preset's result is captured unnamed.
    tab->profile.activePreset()->name.clear();
    EXPECT_EQ(equalizer::graphCaptureSource(*tab, Theme{}).eqLabel, "");
}

TEST_F(GraphPanelPicture, DraggingTheBookmarkToAnotherRowAttachesItAndSavesOnRelease) {
    // Rows left of the plot, so that the presses are the rail's alone.
    const std::vector<widgets::RailRow> rows = {{0, 0, 300, 10, 330}, {1, 0, 330, 10, 360}};
    const auto bookmark = [&] { equalizer::drawEQBookmark(*tab, rows, nullptr); };
    ASSERT_EQ(tab->rowList().attachedMeasIdx(), 0);
    render({15, 315}, false, bookmark);
    render({15, 315}, true, bookmark);
    EXPECT_TRUE(tab->rowMarks().bookmarkOpen());
    render({15, 345}, true, bookmark);
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 1);
    std::filesystem::remove(snapshotFile());
    render({15, 345}, false, bookmark);
    EXPECT_FALSE(tab->rowMarks().bookmarkOpen());
    EXPECT_TRUE(std::filesystem::exists(snapshotFile()));  // saved when the rail closed

    tab->autoEQState().autoEQRun().active = true;  // while a fit runs the bookmark is closed and keeps its row
    render({15, 345}, true, bookmark);
    render({15, 315}, true, bookmark);
    EXPECT_FALSE(tab->rowMarks().bookmarkOpen());
    EXPECT_EQ(tab->rowList().attachedMeasIdx(), 1);
    tab->autoEQState().autoEQRun().active = false;
    equalizer::drawEQBookmark(*tab, {}, nullptr);
    EXPECT_FALSE(tab->rowMarks().bookmarkOpen());
}

// The bookmark wears the accent while the row it marks is shown, and turns grey while that row is
// hidden, as a hint that the EQ is out of sight.
TEST_F(GraphPanelPicture, TheBookmarkTurnsGreyWhileItsRowIsHidden) {
    const std::vector<widgets::RailRow> rows = {{0, 0, 300, 10, 330}, {1, 0, 330, 10, 360}};
    const auto bookmark = [&] { equalizer::drawEQBookmark(*tab, rows, nullptr); };
    const auto markerPixel = [&] {
        const auto rgba = render({-1, -1}, false, bookmark);
        const std::size_t at = (std::size_t{310} * kWidth + 13) * 4;  // inside the marker, beside "EQ"
        return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
    };
    EXPECT_EQ(markerPixel(), (std::array<int, 3>{0xff, 0x64, 0x1e}));  // the theme's accent
    tab->rowList().measurements()[0].visible = false;
    EXPECT_EQ(markerPixel(), (std::array<int, 3>{56, 56, 56}));  // its secondary text at 40 %
}

// While the theme editor points at the axis-title font, "Level (dB)" stands on a backdrop 6 px
// beyond the text on every side; otherwise only the text is drawn.
TEST_F(GraphPanelPicture, TheLevelTitleHasABackdropWhileItsFontIsPointedAt) {
    const auto plain = render();
    widgets::highlightedFontRole() = int(FontRole::graphAxisTitle);
    const auto marked = render();
    widgets::highlightedFontRole() = -1;
    const float plotLeft = tab->graphUi().panel.geometry.x;
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < int(plotLeft); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
            if (std::equal(&plain[at], &plain[at] + 3, &marked[at])) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    const ImVec2 title = widgets::measureFontRoleText(int(FontRole::graphAxisTitle), "Level (dB)");
    ASSERT_GE(x1, 0);
    EXPECT_GE(y1 - y0 + 1, int(title.x) + 10);  // the title runs upwards
    EXPECT_GE(x1 - x0 + 1, int(title.y) + 10);
}

// "Frequency (Hz)" is centred in the room the frequency labels leave under the plot: below the
// ticks, the label gap and one line of the graph-label font, and above the bottom margin's end.
// Its backdrop, shown while the theme editor points at the title's font, gives its place.
TEST_F(GraphPanelPicture, TheFrequencyTitleIsCentredInTheRoomUnderTheFrequencyLabels) {
    const auto plain = render();
    widgets::highlightedFontRole() = int(FontRole::graphAxisTitle);
    const auto marked = render();
    widgets::highlightedFontRole() = -1;
    const equalizer::GraphPanelGeometry& g = tab->graphUi().panel.geometry;
    const int plotBottom = int(g.y + g.height);
    int y0 = kHeight, y1 = -1;
    for (int y = plotBottom; y < kHeight; ++y)
        for (int x = int(g.x); x < int(g.x + g.width); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
            if (std::equal(&plain[at], &plain[at] + 3, &marked[at])) continue;
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_GE(y1, 0) << "no backdrop under the plot";
    ImGui::SetCurrentContext(ui.context);
    const EQGraphLayout layout = makeEQGraphLayout(currentTheme().theme(), true, 5.0f);
    const float labelsRoom = layout.metrics.labelGap + 6.0f + layout.metrics.labelFontSize;
    // The backdrop reaches 2 px beyond the text above and below.
    const float above = float(y0 + 2) - (float(plotBottom) + labelsRoom);
    const float below = (float(plotBottom) + std::round(layout.margins.bottom)) - float(y1 - 2 + 1);
    EXPECT_GE(above, 0.0f) << "the title overlaps the frequency labels";
    EXPECT_NEAR(above, below, 1.0f) << "the title is not centred in the room left under the labels";
}

// The legend is drawn last, over what the graph's input draws: with the type ring opened over the
// low shelf's handle and the legend moved in from the top-left corner across it, the names keep
// their full strength over the ring's translucent slices (drawn under them they show dimmed).
TEST_F(GraphPanelPicture, TheLegendLiesOverTheTypeRing) {
    graphDisplaySettings().legend.corner = 0;
    graphDisplaySettings().legend.inset = 1000.0f;  // as far in as the legend goes
    render();
    const auto& panel = tab->graphUi().panel;
    const EQBand& band = tab->profile.activePreset()->bands[0];  // low shelf, 105 Hz
    const ImVec2 centre(panel.geometry.xOf(band.freqHz),
                        panel.geometry.yOf(equalizer::bandBaseLevel(*tab, panel, band.freqHz) + band.gainDb));
    struct ShiftHeld {
        ShiftHeld() { ImGui::GetIO().KeyShift = true; }
        ~ShiftHeld() { ImGui::GetIO().KeyShift = false; }
    } shift;
    render(centre);
    const auto withLegend = render(centre);
    graphDisplaySettings().legend.enabled = false;
    const auto withoutLegend = render(centre);
    ASSERT_EQ(tab->bandMarks().typeRingBand(), 0);
    // Within the ring, where the names cross it, the pixels the legend brightens by most of the
    // text's full strength.
    int strong = 0;
    for (int y = int(centre.y) - 88; y <= int(centre.y) + 88; ++y)
        for (int x = int(centre.x) - 88; x <= int(centre.x) + 88; ++x) {
            if (std::hypot(float(x) + 0.5f - centre.x, float(y) + 0.5f - centre.y) > 88.0f) continue;
            const std::size_t at = (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            int lift = 0;
            for (int c = 0; c < 3; ++c) lift = std::max(lift, int(withLegend[at + c]) - int(withoutLegend[at + c]));
            strong += lift > 150 ? 1 : 0;
        }
    EXPECT_GT(strong, 10) << "the legend's names are dimmed under the ring";
}

// "Level (dB)" is written in the axis-title font's own colour when the theme gives it one.
TEST_F(GraphPanelPicture, TheLevelTitleTakesTheAxisTitleFontsColour) {
    const auto greenTitlePixels = [&] {
        const auto rgba = render();
        const int plotLeft = int(tab->graphUi().panel.geometry.x);
        int count = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < plotLeft; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4;
                count += rgba[at + 1] > 120 && rgba[at] < 60 && rgba[at + 2] < 60 ? 1 : 0;
            }
        return count;
    };
    EXPECT_EQ(greenTitlePixels(), 0);
    Theme green;
    const std::uint8_t colour[4] = {0, 255, 0, 255};
    std::copy(colour, colour + 4, green.fontFor(int(FontRole::graphAxisTitle)).color);
    setCurrentTheme(currentTheme(), green);
    EXPECT_GT(greenTitlePixels(), 20);
    setCurrentTheme(currentTheme(), Theme{});
}

// While the bands are pointed at, the Result's heat spreads over the range of the preset's own
// bands: a band shown toggled by Ctrl (the low shelf, +4.5 dB) still counts, so the Result, which
// then peaks at +3 dB, never reaches the hottest colour.
TEST_F(GraphPanelPicture, TheResultsHeatSpansThePresetsOwnBands) {
    tab->autoEQState().autoPreampEnabled() = true;
    tab->bandMarks().selectedBand() = -1;
    tab->bandMarks().ctrlPeekBand() = 0;
    const std::uint32_t hottest = Theme{}.graphHeatHigh;
    const auto hottestPixels = [&] {
        const auto rgba = render();
        int count = 0;
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            const int d = std::abs(int(rgba[i]) - int(hottest & 0xFF)) +
                          std::abs(int(rgba[i + 1]) - int((hottest >> 8) & 0xFF)) +
                          std::abs(int(rgba[i + 2]) - int((hottest >> 16) & 0xFF));
            count += d < 24 ? 1 : 0;
        }
        return count;
    };
    const int plain = hottestPixels();
    tab->sideTiles().bandsPanelHovered = true;
    const int heat = hottestPixels();
    tab->sideTiles().bandsPanelHovered = false;
    EXPECT_LE(heat, plain + 5) << "plain " << plain;
}

TEST_F(GraphPanelPicture, TheCurveEditorOpensOverThePanelAndAClickOutsideCommitsTheName) {
    equalizer::openMeasurementCurveEditor(*tab, 1, ImVec2(900, 500));  // moved inside the screen
    render();
    render();
    EXPECT_TRUE(tab->rowMarks().curveEditorOpen());
    EXPECT_FALSE(tab->graphUi().editor.openRequest);
    EXPECT_GT(widgets::curveEditorHeights[0], 0.0f);

    std::snprintf(tab->graphUi().editor.name.data(), 256, "%s", "LCD-2 left");
    render(ImVec2(20, 520), true);
    render(ImVec2(20, 520), false);
    render();
    EXPECT_FALSE(tab->rowMarks().curveEditorOpen());
    EXPECT_EQ(tab->rowList().measurements()[1].measurement->name, "LCD-2 left");
}

// Shift over a band's handle opens the type ring on it: seven slices, each with its type's shape and
// name, the band's own type marked in the left-channel colour and the slice under the pointer lit;
// a click on a slice retypes the band and closes the ring.
TEST_F(GraphPanelPicture, ShiftOverABandOpensTheTypeRingAndAClickOnASliceRetypesIt) {
    render();
    const auto& panel = tab->graphUi().panel;
    const EQBand& band = tab->profile.activePreset()->bands[1];  // peaking, 2400 Hz
    const ImVec2 centre(panel.geometry.xOf(band.freqHz),
                        panel.geometry.yOf(equalizer::bandBaseLevel(*tab, panel, band.freqHz) + band.gainDb));
    const auto towards = [&](int slice, float radius) {
        const float angle = -1.5707963f + 6.2831853f * static_cast<float>(slice) / 7.0f;
        return ImVec2(std::round(centre.x + radius * std::cos(angle)), std::round(centre.y + radius * std::sin(angle)));
    };
    struct ShiftHeld {
        ShiftHeld() { ImGui::GetIO().KeyShift = true; }
        ~ShiftHeld() { ImGui::GetIO().KeyShift = false; }
    } shift;
    render(centre);
    ASSERT_EQ(tab->bandMarks().typeRingBand(), 1);
    render(towards(6, 60.0f));  // over "BP", Shift still held: the ring stays on its band
    const auto rgba = render(towards(6, 60.0f));
    ASSERT_EQ(tab->bandMarks().typeRingBand(), 1);
    const auto pixel = [&](ImVec2 p) {
        const std::size_t at = (static_cast<std::size_t>(p.y) * kWidth + static_cast<std::size_t>(p.x)) * 4;
        return std::array<int, 3>{rgba[at], rgba[at + 1], rgba[at + 2]};
    };
    const Theme theme;
    EXPECT_EQ(pixel(towards(6, 84.0f)),
              (std::array<int, 3>{int(theme.accent & 0xFF), int((theme.accent >> 8) & 0xFF),
                                  int((theme.accent >> 16) & 0xFF)}))
        << "the slice under the pointer is lit";
    const auto current = pixel(towards(0, 84.0f)), other = pixel(towards(3, 84.0f));
    EXPECT_GT(current[2], current[0] + 40) << "the band's own type is marked in the left-channel blue";
    EXPECT_LT(std::max({other[0], other[1], other[2]}), 60) << "the other slices are dark";
    expectMatchesGoldenPicture(rgba, kWidth, kHeight, std::filesystem::path(ZEMB_TEST_DATA_DIR) / "band_type_ring.png");

    render(towards(6, 60.0f), true);
    render(towards(6, 60.0f));
    EXPECT_EQ(tab->profile.activePreset()->bands[1].type, EQFilterType::BandPass);
    EXPECT_EQ(tab->profile.activePreset()->bands[1].freqHz, 2400.0f) << "only the type changes";
    EXPECT_EQ(tab->profile.activePreset()->bands.size(), 3u) << "the click added no band";
    EXPECT_EQ(tab->bandMarks().typeRingBand(), -1);
}

}  // namespace
}  // namespace zemb::test
