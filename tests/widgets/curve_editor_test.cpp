// The shared curve-editor popup: its kinds, size and placement, what it reports for clicks on
// its buttons and swatches, and the temporary-target submenu.
#include "headless_ui_context.hpp"
#include "widgets/curve_editor.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "ui/font_roles.hpp"
#include "ui/fonts.hpp"
#include "widgets/widget_style.hpp"

using namespace zemb;
using namespace zemb::widgets;

namespace {

// A context with the default font only: role fonts another case registered are not ours to use.
class PlainContext {
public:
    PlainContext() { setRoleFonts({}); }
    HeadlessUiContext context;
};

// Frames of one plain window at the corner (padding 8) holding the drawing under test.
class Harness {
public:
    void frame(const std::function<void()>& draw, ImVec2 mouse = {-1, -1}, bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(320, 560));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        draw();
        ImGui::End();
        ImGui::Render();
    }
    // Hover, press and release at a point; the draw's result of the release frame counts.
    void click(const std::function<void()>& draw, ImVec2 at) {
        frame(draw, at, false);
        frame(draw, at, true);
        frame(draw, at, false);
    }
    PlainContext context;
    Theme theme;
};

CurveEditorSpec fullSpec() {
    static const char* const smoothing[] = {"Global",   "None",    "1/48 oct", "1/24 oct",
                                            "1/12 oct", "1/6 oct", "1/3 oct",  "1/1 oct"};
    CurveEditorSpec desc;
    desc.smoothingOptions = smoothing;
    desc.smoothingCount = 8;
    desc.coupler = 1;
    desc.showDuplicate = desc.showExportAs = desc.showBake = true;
    desc.showDelete = true;
    return desc;
}

TEST(CurveEditor, KindSizeAndPlacement) {
    PlainContext context;
    Theme theme;
    struct Case {
        const char* name;
        const char* title;
        bool isTarget;
        int kind;
    };
    for (const Case& c : std::vector<Case>{{"measurement", nullptr, false, 0},
                                           {"target", nullptr, true, 1},
                                           {"profile", "PROFILE", true, 2},
                                           {"any other title", "PRESET", false, 3}}) {
        SCOPED_TRACE(c.name);
        CurveEditorSpec desc;
        desc.title = c.title;
        desc.isTarget = c.isTarget;
        EXPECT_EQ(curveEditorKind(desc), c.kind);
    }

    curveEditorHeights = {};
    CurveEditorSpec desc;
    desc.showDelete = true;
    EXPECT_EQ(curveEditorSize(theme, desc).x, scalePx(300));
    EXPECT_EQ(curveEditorSize(theme, desc).y, scalePx(170 + 27));
    const std::uint32_t palette[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
    desc.palette = palette;
    desc.paletteCount = 3;
    EXPECT_EQ(curveEditorSize(theme, desc).x, controlGap() + scalePx(520));
    EXPECT_EQ(curveEditorSize(theme, desc).y, scalePx(350));
    curveEditorHeights[0] = 600;  // a measured opening of the kind sizes the next one
    EXPECT_GT(curveEditorSize(theme, desc).y, 600.0f);
    curveEditorHeights = {};

    const ImVec2 lo(0, 0), hi(800, 600);
    auto [at, size] = fitPopupToArea(ImVec2(700, 550), ImVec2(300, 200), lo, hi);
    EXPECT_EQ(at.x, 500);
    EXPECT_EQ(at.y, 400);
    std::tie(at, size) = fitPopupToArea(ImVec2(100, 100), ImVec2(900, 700), lo, hi);
    EXPECT_EQ(size.x, 800);
    EXPECT_EQ(size.y, 600);
    EXPECT_EQ(at.x, 0);
    EXPECT_EQ(at.y, 0);
}

TEST(CurveEditor, APopupClosedOutsideClearsTheFlagAndReportsNothing) {
    Harness ui;
    CurveEditorSpec desc = fullSpec();
    desc.tiltDbPerOct = 1.5f;
    desc.smoothingIndex = 3;
    bool open = true;
    CurveEditorResult result;
    ui.frame([&] { result = curveEditor(ui.theme, &open, desc); });
    EXPECT_FALSE(open);
    EXPECT_EQ(result.tiltDbPerOct, 1.5f);
    EXPECT_EQ(result.smoothingIndex, 3);
    EXPECT_EQ(result.extraAction, -1);
    EXPECT_FALSE(result.closesPopup());

    open = true;
    desc.openRequest = true;
    ui.frame([&] { result = curveEditor(ui.theme, &open, desc); });
    EXPECT_TRUE(open);  // value rows keep it open
    EXPECT_GT(curveEditorHeights[0], 0.0f);
}

TEST(CurveEditor, ButtonsReportTheirActionsAndTheActionsClose) {
    Harness ui;
    CurveEditorSpec desc = fullSpec();
    CurveEditorResult result, pressed;  // the buttons report the frame of the press
    const auto draw = [&] {
        result = initialCurveEditorResult(desc);
        curveEditorActions(ui.theme, desc, result);
        pressed.deleteRequested = pressed.deleteRequested || result.deleteRequested;
        pressed.moreOptions = pressed.moreOptions || result.moreOptions;
    };
    ui.frame(draw);
    const float bottom = result.contentHeight;  // Delete is the last row
    ui.click(draw, ImVec2(150, bottom - scalePx(16)));
    EXPECT_TRUE(pressed.deleteRequested);
    EXPECT_TRUE(pressed.closesPopup());
    EXPECT_FALSE(pressed.moreOptions);

    struct Case {
        const char* name;
        std::function<void(CurveEditorResult&)> set;
        bool closes;
    };
    for (const Case& c : std::vector<Case>{{"more options", [](auto& r) { r.moreOptions = true; }, true},
                                           {"export", [](auto& r) { r.exportAs = true; }, true},
                                           {"bake", [](auto& r) { r.bake = true; }, true},
                                           {"duplicate", [](auto& r) { r.duplicate = true; }, true},
                                           {"temporary target", [](auto& r) { r.addTemporaryTarget = true; }, true},
                                           {"extra action", [](auto& r) { r.extraAction = 0; }, true},
                                           {"tilt", [](auto& r) { r.tiltChanged = true; }, false},
                                           {"colour", [](auto& r) { r.colorChanged = true; }, false},
                                           {"name", [](auto& r) { r.nameCommitted = true; }, false}}) {
        SCOPED_TRACE(c.name);
        CurveEditorResult r;
        c.set(r);
        EXPECT_EQ(r.closesPopup(), c.closes);
    }
}

TEST(CurveEditor, ASwatchClickReportsThePaletteColourWithItsAlpha) {
    Harness ui;
    std::vector<std::uint32_t> palette;
    for (std::uint32_t i = 0; i < 13; ++i) palette.push_back((i * 0x10u) << 24 | 0x80u);
    CurveEditorSpec desc;
    desc.palette = palette.data();
    desc.paletteCount = palette.size();
    CurveEditorResult result;
    const auto draw = [&] {
        result = initialCurveEditorResult(desc);
        curveColorPicker(ui.theme, desc, result);
    };
    const float gap = ui.theme.styleSpacing;
    const float side = std::floor((304.0f - 6.0f * gap) / 7.0f);                   // 320 wide window, padding 8
    ui.click(draw, ImVec2(8 + side + gap + side / 2, 8 + side + gap + side / 2));  // second row, second swatch
    ASSERT_TRUE(result.colorChanged);
    EXPECT_EQ(result.color, palette[8]);
}

TEST(TemporaryTargetMenu, ItemsAndCommands) {
    TemporaryTargetMenu menu;
    std::vector<native_ui::NativeMenuItem> items;
    menu.appendItems(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Add temporary target");
    EXPECT_FALSE(items[0].enabled);  // nothing can add a target
    ASSERT_EQ(items[0].children.size(), 1u);
    EXPECT_EQ(items[0].children[0].label, "No System EQ profiles");
    EXPECT_FALSE(items[0].children[0].enabled);

    menu.listProfiles = [] {
        return std::vector<std::pair<std::string, std::string>>{{"p1", "Studio"}, {"p2", "Travel"}};
    };
    menu.addTarget = [](const std::string&, const ComparisonTarget&) { return true; };
    items.clear();
    menu.appendItems(items);
    EXPECT_TRUE(items[0].enabled);
    ASSERT_EQ(items[0].children.size(), 2u);
    EXPECT_EQ(items[0].children[1].id, 30001u);
    EXPECT_EQ(items[0].children[1].label, "Travel");
    EXPECT_EQ(menu.profileIdForCommand(30001), "p2");
    EXPECT_EQ(menu.profileIdForCommand(30003), "");
    EXPECT_EQ(menu.profileIdForCommand(0), "");
}

}  // namespace
