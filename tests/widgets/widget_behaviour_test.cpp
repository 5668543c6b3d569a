// Widgets driven through frames of the demo UI context: what they change and report when drawn,
// clicked or answered by the menu service.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include "demo_frame.hpp"
#include "widgets/apply_button.hpp"
#include "widgets/band_table.hpp"
#include "widgets/autoeq_settings_editor.hpp"
#include "widgets/buttons.hpp"
#include "widgets/channel_correction_dialog.hpp"
#include "widgets/containers.hpp"
#include "widgets/context_menu.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/graph_chrome.hpp"
#include "widgets/update_window.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {
namespace {

using namespace widgets;

// A UI context whose frames run one callback inside a full-screen window.
class WidgetFrames : public ::testing::Test {
protected:
    // The interface scale is shared by the whole process, so it is set to 1 before each test; the
    // pixel numbers expected below hold at that scale.
    void SetUp() override { setInterfaceScale(1.0f); }
    // The handler is process-wide and RecordedMenu's captures a pointer to a local of the test
    // body. By now that local is gone, so the handler must be dropped before another widget can
    // call it.
    void TearDown() override { setContextMenuHandler({}); }
    // Runs one complete ImGui frame around the callback. Input written to the IO before the call
    // is what this frame sees, and the draw data it leaves stays readable until the next call. The
    // callback runs before the call returns, so it may capture locals by reference.
    void frame(const std::function<void()>& body) {
        ImGui::SetCurrentContext(ui.context);
        ImGui::NewFrame();
        // Position and size are set again in each frame, which keeps the host window at the
        // origin. Screen positions given to the mouse and positions inside the window therefore
        // agree.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        // Closes the frame and builds the draw data that tests read through GetDrawData after
        // frame() has returned.
        ImGui::Render();
    }
    testing::DemoUi ui{800, 600};
    // GoogleTest builds a new fixture for each test, so a test may change the theme without
    // affecting the next one.
    Theme theme;
};

// Records the menu a widget asks for and answers it later, as the shell's menu service does.
struct RecordedMenu {
    // A copy of the shown items, because the handler receives them only as a span and the tests
    // read them after the widget's call has ended.
    std::vector<MenuItem> items;
    // Called by the test with the chosen item's id, or with 0 for a menu that was dismissed. Each
    // new request replaces it.
    MenuContinuation continuation;
    int requests = 0;
    // The handler keeps this object's address: the object must stay where it is, and must not be
    // drawn against after it has gone out of scope.
    void install() {
        setContextMenuHandler([this](std::span<const MenuItem> shown, MenuContinuation next) {
            items.assign(shown.begin(), shown.end());
            continuation = std::move(next);
            ++requests;
        });
    }
};

// A list row whose fade start is (almost) zero keeps a solid part: its gradient begins at 45 % of
// the row, from the theme's value as from the row's own.
TEST_F(WidgetFrames, AListRowWithoutAFadeStartFadesFromTheMiddle) {
    theme.listGradientStyle = 0;
    theme.listGradientStrength = 1.0f;
    // A negative row value leaves the choice to the theme, whose own value is 0 here; 0 is the
    // row's own choice. Both must end at the same 45 %.
    for (const float rowFade : {-1.0f, 0.0f}) {
        SCOPED_TRACE(rowFade);
        theme.listGradientFadeStart = 0.0f;
        ListRowDesc row;
        row.title = "Row";
        // Two different opaque colours, so a vertex can be assigned to the base or the edge by
        // comparing its colour exactly.
        row.backgroundA = 0xFF0000FFu;
        row.backgroundB = 0xFFFF0000u;
        row.width = 400.0f;
        row.gradientFadeStart = rowFade;
        ImVec2 min;
        frame([&] {
            listRow(theme, row, "##row");
            // Must be read inside the frame, straight after the row, while the row is still
            // ImGui's last item.
            min = ImGui::GetItemRectMin();
        });
        // The last point of the base colour is where the gradient toward the edge colour begins.
        float solidEnd = -1.0f;
        // Searches the vertices of the finished frame for the rightmost one that still has the
        // pure base colour; a blended vertex fails the exact comparison and is skipped. If none
        // matches, the -1 stays and the check below fails.
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                if (v.col == row.backgroundB) solidEnd = std::max(solidEnd, v.pos.x);
        // 45 % of 400 is 180, so a row starting at x = 8 stays solid up to 188. The floor puts the
        // boundary on a whole pixel.
        EXPECT_FLOAT_EQ(solidEnd, std::floor(min.x + 400.0f * 0.45f));
    }
}

// Walks through pointing, pressing and releasing one frame at a time, then answers the menu
// between two frames. The button can return the answer only when it is next drawn, so the removal
// shows up one frame later.
TEST_F(WidgetFrames, ApplyButtonReportsRemoveOnTheFrameAfterTheMenuAnswered) {
    RecordedMenu menu;
    menu.install();
    ApplyButtonDesc desc;
    desc.right = 300;
    desc.top = 20;
    desc.canRemove = desc.offerRemove = true;
    ApplyAction action = ApplyAction::None;
    frame([&] { action = applyButton(theme, desc); });
    EXPECT_EQ(action, ApplyAction::None);
    // With the right edge at 300 and the default width of 58 the button covers x from 242 to 300,
    // so this point is inside it.
    ImGui::GetIO().MousePos = ImVec2(280, 30);
    frame([&] { action = applyButton(theme, desc); });
    // ImGui derives presses and releases from the difference between two frames, so each state of
    // the button needs a frame of its own.
    ImGui::GetIO().MouseDown[1] = true;
    frame([&] { action = applyButton(theme, desc); });
    ImGui::GetIO().MouseDown[1] = false;
    frame([&] { action = applyButton(theme, desc); });
    // Fatal checks here, because the lines after them index the items and call the continuation,
    // which would be empty without a request.
    ASSERT_EQ(menu.requests, 1) << "a right click over the button opens the menu";
    ASSERT_EQ(menu.items.size(), 1u);
    EXPECT_EQ(menu.items[0].label, "Remove APO");
    // The answer is the id of the chosen item. It arrives outside any frame, and the button has to
    // keep it until it is drawn again.
    menu.continuation(1);
    frame([&] { action = applyButton(theme, desc); });
    EXPECT_EQ(action, ApplyAction::Remove);
    frame([&] { action = applyButton(theme, desc); });
    EXPECT_EQ(action, ApplyAction::None) << "reported once";

    // The pointer has not moved and the same press and release follow, so a count that stays at 1
    // shows the effect of the busy flag.
    desc.busy = true;
    ImGui::GetIO().MouseDown[1] = true;
    frame([&] { applyButton(theme, desc); });
    ImGui::GetIO().MouseDown[1] = false;
    frame([&] { applyButton(theme, desc); });
    EXPECT_EQ(menu.requests, 1) << "no menu while busy";
}

// The description leaves the width unset, and the button then grows leftwards from its fixed right
// edge: 300 - 58 = 242.
TEST_F(WidgetFrames, ApplyButtonDefaultWidthAndClick) {
    ApplyButtonDesc desc;
    desc.right = 300;
    desc.top = 20;
    ImVec2 min, max;
    ApplyAction action = ApplyAction::None;
    ImGui::GetIO().MousePos = ImVec2(290, 30);
    frame([&] {
        applyButton(theme, desc);
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    EXPECT_EQ(max.x - min.x, 58) << "a width of 0 draws a 58 px button";
    EXPECT_EQ(min.x, 300 - 58);
    // One frame with the button held is enough: Apply is returned by the frame of the press, with
    // no release drawn. The right click of the previous test needs the release as well.
    ImGui::GetIO().MouseDown[0] = true;
    frame([&] { action = applyButton(theme, desc); });
    ImGui::GetIO().MouseDown[0] = false;
    EXPECT_EQ(action, ApplyAction::Apply);
}

// ImGui's default drag threshold is 6 px. Pressed 2 px inside the edge and moved by 4, the pointer
// ends 2 px outside the button and the release still clicks; a move of 30 px is a drag and does
// not.
TEST_F(WidgetFrames, ADraggableButtonClicksOnAReleaseThatMovedLessThanTheDragThreshold) {
    // Pressed 2 px inside the right edge; released after the given move.
    const struct { float moveX; bool clicked; } cases[] = {{0.0f, true}, {4.0f, true}, {30.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moveX);
        // Sets a one-byte payload under a test type. Handing it to the button is what makes the
        // button draggable.
        const DragPayload payload = [] { ImGui::SetDragDropPayload("ZEMB_TEST", "x", 1); };
        ImVec2 max;
        bool clicked = false;
        const auto draw = [&] {
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            // The button call stands left of the || on purpose: the other way round, a click
            // already noted would skip the call and the button would not be drawn in that frame.
            clicked = styledButton(theme, "Drag me", false, 80, 20, 0, payload) || clicked;
            max = ImGui::GetItemRectMax();
        };
        // The first frame of each case keeps the pointer away and serves to learn the button's
        // corner, from which the press position is computed.
        ImGui::GetIO().MousePos = ImVec2(0, 0);
        frame(draw);
        ImGui::GetIO().MousePos = ImVec2(max.x - 2, max.y - 10);
        frame(draw);
        ImGui::GetIO().MouseDown[0] = true;
        frame(draw);
        ImGui::GetIO().MousePos.x += c.moveX;
        frame(draw);
        ImGui::GetIO().MouseDown[0] = false;
        // Cleared just before the release frame, so that a click reported on the press or during
        // the move cannot satisfy the check.
        clicked = false;
        frame(draw);
        EXPECT_EQ(clicked, c.clicked);
        // One more frame with the button up lets the release and any drag end before the next case
        // starts.
        frame(draw);
    }
}

// Covers both menu lengths, the meaning of the answer 0 and the return value, which tells whether
// a menu service took the request.
TEST_F(WidgetFrames, PreampMenuOffersAutoPreampOnlyWhenAsked) {
    RecordedMenu menu;
    menu.install();
    // -1 is no item's id, so it shows that the callback has not run.
    int32_t chosen = -1;
    ASSERT_TRUE(preampMenuItems(true, true, [&](int32_t id) { chosen = id; }));
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].label, "Recalculate preamp");
    EXPECT_EQ(menu.items[1].label, "Auto-Preamp");
    EXPECT_TRUE(menu.items[1].checked);
    // Had the 0 been passed on to the callback, chosen would now be 0 instead of -1.
    menu.continuation(0);
    EXPECT_EQ(chosen, -1) << "a dismissed menu chooses nothing";
    // This second request replaces the recorded items and continuation, so the answer below
    // belongs to the one-item menu.
    preampMenuItems(false, false, [&](int32_t id) { chosen = id; });
    ASSERT_EQ(menu.items.size(), 1u);
    menu.continuation(1);
    EXPECT_EQ(chosen, kPreampMenuRecalculate);
    // Removes the recorder before the last request, so the function meets the state without a
    // handler and must return false.
    setContextMenuHandler({});
    EXPECT_FALSE(preampMenuItems(true, false, [](int32_t) {})) << "no menu service, no menu";
}

// Drawing the editor also normalises the settings it is given and reports that as a change. Here
// the gain range -12..6 becomes -12..12 and noRing is cleared.
TEST_F(WidgetFrames, AutoEQEditorRepairsTheSettingsOnFirstDraw) {
    AutoEQSettings s;
    s.minGainDb = -12;
    s.maxGainDb = 6;
    s.noRing = true;
    bool changed = false;
    frame([&] { changed = drawAutoEQSettingsValues(theme, s, nullptr, 400, true); });
    EXPECT_TRUE(changed);
    EXPECT_FALSE(s.noRing);
    EXPECT_EQ(s.minGainDb, -12);
    EXPECT_EQ(s.maxGainDb, 12);
    // The repair must settle after one pass; otherwise the editor would report a change in each
    // frame although nobody touched it.
    frame([&] { changed = drawAutoEQSettingsValues(theme, s, nullptr, 400, true); });
    EXPECT_FALSE(changed) << "nothing more to repair";

    // HIGH is kept at least 10 Hz above LOW when the editor is drawn.
    struct Range {
        // HIGH 505 is only 5 Hz above LOW 500 and moves to 510, while 520 is far enough away and
        // stays. For LOW 19990 the corrected HIGH is exactly 20000.
        float low, high, wantHigh;
    } const ranges[] = {{500, 400, 510}, {500, 505, 510}, {500, 520, 520}, {19990, 15000, 20000}};
    for (const Range& r : ranges) {
        AutoEQSettings order;
        order.minFreqHz = r.low;
        order.maxFreqHz = r.high;
        frame([&] { drawAutoEQSettingsValues(theme, order, nullptr, 400, true); });
        // It is HIGH that gives way: the repair must not move LOW in any of these cases.
        EXPECT_EQ(order.minFreqHz, r.low);
        EXPECT_EQ(order.maxFreqHz, r.wantHigh) << "LOW " << r.low << ", HIGH " << r.high;
    }
}

// Calls the repair directly, without a UI frame, with values that a stored document could hold but
// the editor's controls should not produce.
TEST(AutoEQEditorRepair, BandCountAndRingToleranceFromAStoredDocument) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Band counts are clamped to 1..64. A tolerance that is not finite or not above 0 is replaced
    // by 1.6, whereas a positive one is clamped: 0.05 becomes 0.1 and 45 becomes 30.
    struct Case {
        int32_t bands;
        float ringThreshold;
        int32_t wantBands;
        float wantRing;
    } const cases[] = {
        {10, 1.6f, 10, 1.6f}, {0, nan, 1, 1.6f},   {-5, inf, 1, 1.6f},  {65, 0, 64, 1.6f},
        {64, -1, 64, 1.6f},   {1, 0.05f, 1, 0.1f}, {32, 45, 32, 30.0f}, {7, 2.5f, 7, 2.5f},
    };
    for (const Case& c : cases) {
        AutoEQSettings s;
        s.bands = c.bands;
        s.ringThreshold = c.ringThreshold;
        // A marker value: if the repair wrote to a neighbouring option too, it would not come back
        // as 2.
        s.objective = 2;
        repairAutoEQSettings(s);
        EXPECT_EQ(s.bands, c.wantBands) << c.bands;
        // Exact comparison works here because the expected values are the same float constants,
        // with no arithmetic in between.
        EXPECT_EQ(s.ringThreshold, c.wantRing) << c.ringThreshold;
        EXPECT_EQ(s.objective, 2) << "the option after the tolerance is left alone";
    }
}

// Presses the rail's marker where it overlaps a list item, drags it to the top of the band and
// releases it, checking who gets the press, which row is chosen and how far the list scrolls.
TEST_F(WidgetFrames, ContainedRailInAClippedListIsGrabbedOverTheListsItems) {
    // Row 3 lies below the visible band 100..250, so its marker sticks to the band's bottom,
    // over a wide item of the list that was submitted first.
    const RailRow rows[] = {{1, 10, 300, 200, 334}, {2, 10, 334, 200, 368}, {3, 10, 368, 200, 402}};
    // The band covers x from 10 to 400 and y from 100 to 250. The 50 is the current scroll offset,
    // the same value the drag state starts with.
    const RailClip clip{10, 100, 400, 250, 50, 200};
    RailDragState drag;
    drag.scrollY = 50;
    int32_t chosen = 0;
    // One frame with the given pointer and button state. The pointer and button have to be set
    // before frame(), because ImGui takes its input when the frame begins.
    auto railFrame = [&](ImVec2 mouse, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        // A long time step makes scrolling visible in a single frame: 300 px/s for 0.5 s is 150
        // px, more than the 50 px that are left above.
        io.DeltaTime = 0.5f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(10, 100));
            // The item fills the band exactly, 390 by 150 px from (10, 100), and comes before the
            // rail. Without special care it would take the pointer, and the marker could not be
            // grabbed.
            ImGui::InvisibleButton("##list_item", ImVec2(390, 150));
            chosen = listRail(theme, "##rail", rows, 3, drag, true, &clip, false);
        });
    };
    // A frame of pointing without a press comes first, so that the hover is known when the button
    // goes down.
    railFrame(ImVec2(205, 240), false);
    railFrame(ImVec2(205, 240), true);
    EXPECT_TRUE(drag.dragging) << "the press on the pinned marker starts a drag";
    railFrame(ImVec2(205, 105), true);
    // The result is the row's id, not its index: the first row has id 1 and index 0.
    EXPECT_EQ(chosen, 1) << "the marker near the band's top is nearest the first row";
    // 50 - 150 would be -100, so the offset stops at 0.
    EXPECT_EQ(drag.scrollY, 0) << "300 px/s for half a second scrolls up, not below 0";
    railFrame(ImVec2(205, 105), false);
    EXPECT_FALSE(drag.dragging);
}

// Counts vertices to tell whether labels were drawn, for an empty live axis, a live axis with one
// entry, and a list given by the caller.
TEST_F(WidgetFrames, AxisWithoutEntriesLabelsTheLiveFrequencyAxis) {
    // A reference to settings shared by the process: the writes below change what other graphs
    // would draw, until the saved copy is put back.
    std::vector<FrequencyAxisEntry>& live = graphDisplaySettings().frequencyAxis.labels;
    const std::vector<FrequencyAxisEntry> saved = live;
    GraphAxisValuesDesc desc;
    // Level labels are switched off so that the vertices counted come from the frequency axis
    // alone.
    desc.showLevels = false;
    auto verticesDrawn = [&] {
        int drawn = 0;
        frame([&] {
            ImDrawList* dl = ImGui::GetWindowDrawList();
            // The window's draw list may already hold vertices, so the result is the growth during
            // the call. Both readings must be taken in the same frame.
            const int before = dl->VtxBuffer.Size;
            EQGraphLayout plot;
            plot.x = 40;
            plot.y = 20;
            plot.width = 600;
            plot.height = 400;
            drawGraphAxisValues(theme, plot, GraphViewport{20, 20000, -12, 12}, desc);
            drawn = dl->VtxBuffer.Size - before;
        });
        return drawn;
    };
    live.clear();
    EXPECT_EQ(verticesDrawn(), 0) << "an empty live axis labels nothing";
    live = {FrequencyAxisEntry{1000}};
    EXPECT_GT(verticesDrawn(), 0) << "the live axis' entry is ticked and labelled";
    // The live axis still holds its visible 1 kHz entry. Drawing nothing for 30 kHz, which is
    // above the 20 kHz view, therefore proves that the live axis was not used.
    const FrequencyAxisEntry none[] = {FrequencyAxisEntry{30000}};
    desc.frequencyEntries = none;
    EXPECT_EQ(verticesDrawn(), 0) << "a given list, here outside the view, takes precedence";
    // The checks above are EXPECT, which lets the test go on after a failure; a failed ASSERT
    // would return early and leave the shared axis changed.
    live = saved;
}

// Drawing the dialog writes the clamped band counts back into the caller's state: 0 becomes 1 and
// 200 becomes 64.
TEST_F(WidgetFrames, ChannelCorrectionReferenceAndBandRules) {
    ChannelCorrectionDialogState state;
    state.open = true;
    state.leftBands = 0;
    state.rightBands = 200;
    // Only the choice of side is set here; the option that enables a reference stays at its
    // default, so neither side may count as the reference.
    state.rightIsReference = true;
    // Starts at -1 so that the 0 checked below has to come from the dialog.
    int32_t result = -1;
    frame([&] { result = drawChannelCorrectionDialog(theme, "##cc", state, "Left", "Right"); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(state.leftBands, 1) << "band counts are kept in 1..64 whatever set them";
    EXPECT_EQ(state.rightBands, 64);
    EXPECT_FALSE(state.leftIsReferenceSide());
    EXPECT_FALSE(state.rightIsReferenceSide()) << "no reference side while the option is off";

    // A default state is closed. Its dialog has an id of its own, so it shares nothing with the
    // open one.
    ChannelCorrectionDialogState closed;
    frame([&] { result = drawChannelCorrectionDialog(theme, "##cc2", closed, "L", "R"); });
    EXPECT_EQ(result, 0) << "a closed dialog reports nothing";
}

// No frame is started: the caption follows from the snapshot alone and comes back as the return
// value.
TEST(UpdateBadge, CaptionByState) {
    updates::UpdateSnapshot s;
    s.availableVersion = "2.1";
    // The progress is a fraction, shown as a rounded percentage: 0.996 gives 100 and 0.424 gives
    // 42. State 5 is the one listed twice with different install flags, because its caption
    // depends on canInstall.
    struct Case {
        int32_t state;
        float progress;
        bool canInstall;
        const char* caption;
    } cases[] = {
        {0, 0, false, "Check for updates"},     {1, 0, false, "Checking..."},
        {2, 0, false, "Check for updates"},     {3, 0, false, "Update 2.1"},
        {4, 0.996f, false, "Downloading 100%"}, {4, 0.424f, false, "Downloading 42%"},
        {5, 0, true, "Restart to update"},      {5, 0, false, "Update ready"},
        {6, 0, false, "Check for updates"},
    };
    for (const Case& c : cases) {
        s.state = c.state;
        s.progress = c.progress;
        s.canInstall = c.canInstall;
        EXPECT_EQ(drawUpdateBadge(s), c.caption) << c.state;
    }
    // An update that was found asks for attention; one already being downloaded does not.
    s.state = 3;
    EXPECT_TRUE(s.needsAttention());
    s.state = 4;
    EXPECT_FALSE(s.needsAttention());
}

// Counts vertices to see what was drawn: a filled rectangle adds four, so an outline made of four
// bars adds 16. The checks run inside the frame, while the draw list is being filled.
TEST_F(WidgetFrames, CrispOutlineThicknessRules) {
    ImDrawList* list = nullptr;
    frame([&] {
        list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        drawCrispRectOutline(list, ImVec2(10, 10), ImVec2(50, 30), 0xffffffffu, 0, 0);
        EXPECT_EQ(list->VtxBuffer.Size, before) << "a thickness of 0 draws nothing";
        drawCrispRectOutline(list, ImVec2(10, 10), ImVec2(50, 30), 0xffffffffu, 0, 0.4f);
        EXPECT_EQ(list->VtxBuffer.Size, before + 16) << "a thickness of 0.4 draws four 1-pixel bars";
        // ImGui writes a rectangle's corners in order around it, so vertices 0 and 2 are opposite
        // corners and their y difference is the bar's height: 0.4 was raised to 1.
        EXPECT_EQ(list->VtxBuffer[before + 2].pos.y - list->VtxBuffer[before].pos.y, 1.0f);
        const int plain = list->VtxBuffer.Size;
        drawCrispRectOutline(list, ImVec2(10, 10), ImVec2(50, 30), 0xffffffffu, 2, 2);
        EXPECT_EQ(list->VtxBuffer.Size, plain + 16) << "a radius not larger than the thickness draws plain bars";
        const int empty = list->VtxBuffer.Size;
        // Both corners have x = 10, so the rectangle has no width and the count must not move even
        // though the thickness is valid.
        drawCrispRectOutline(list, ImVec2(10, 10), ImVec2(10, 30), 0xffffffffu, 0, 1);
        EXPECT_EQ(list->VtxBuffer.Size, empty);
    });
}

// Checks the hatch through the draw list's commands and clip stack rather than through its
// stripes.
TEST_F(WidgetFrames, HatchStaysInsideItsRectangle) {
    frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const int before = list->CmdBuffer.Size;
        // Both corners have y = 10. The call must return before it changes the clip rectangle,
        // since that could already start a new command.
        drawHatch(list, ImVec2(10, 10), ImVec2(110, 10), 0xff000000u, false);
        EXPECT_EQ(list->CmdBuffer.Size, before) << "a zero-height rectangle draws nothing";
        // Copied by value, because pushing another clip rectangle may move the stack's storage.
        const ImVec4 clipBefore = list->_ClipRectStack.back();
        drawHatch(list, ImVec2(10, 10), ImVec2(20, 110), 0xff000000u, true);
        const ImVec4 clipAfter = list->_ClipRectStack.back();
        EXPECT_EQ(clipBefore.x, clipAfter.x) << "the clip rectangle is restored";
        bool clipped = false;
        // The commands of the whole list are searched, because other drawing may come before and
        // after the hatch. One with the rectangle's left, right and bottom edges is enough.
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            clipped |= cmd.ClipRect.x == 10 && cmd.ClipRect.z == 20 && cmd.ClipRect.w == 110;
        EXPECT_TRUE(clipped) << "the stripes are clipped to the rectangle";
    });
}

// First drags the low handle with the mouse, then sets the two edges from outside and lets the
// slider put them in order when it is drawn.
TEST_F(WidgetFrames, FrequencySliderGrabsTheLowHandleBetweenThemAndTurnsItOff) {
    // A 300 px slider: handles travel from 7 to 233 px right of its left edge.
    float low = 100, high = 1000;
    ImVec2 origin;
    // Notes where the slider starts before drawing it, since the handle positions are measured
    // from there.
    auto draw = [&] {
        origin = ImGui::GetCursorScreenPos();
        frequencyRangeSlider(theme, "##range", &low, &high, 20, 20000, 300, 36, {}, {}, true);
    };
    frame(draw);
    const FrequencyScale scale(20, 20000);
    // Recomputes the handle's place: t(100) on the 20..20000 scale is about 0.233, so the handle
    // sits near 7 + 226 * 0.233 = 60 px. The one for 1000 Hz, with t near 0.566, sits near 135 px.
    const float xLow = std::round(origin.x + 7 + 226 * scale.t(100));
    const float xHigh = std::round(origin.x + 7 + 226 * scale.t(1000));
    ImGuiIO& io = ImGui::GetIO();
    // Half way between the handles and half way down the 36 px height, so neither handle is
    // clearly nearer. The slider has to prefer the low one.
    io.MousePos = ImVec2((xLow + xHigh) / 2, origin.y + 18);
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    // 50 px left of the slider, well past the end of the handle's travel, with the button still
    // held.
    io.MousePos.x = origin.x - 50;
    frame(draw);
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    // Off is stored as 0, not as the scale's minimum of 20, and the label turns that 0 into "HP
    // off".
    EXPECT_EQ(low, 0) << "the low handle was taken and dragged past the left end: off";
    EXPECT_EQ(high, 1000);
    EXPECT_EQ(filterEdgeLabel(low, false), "HP off");

    // From here the mouse is up and the values change from outside, so the correction comes from
    // drawing alone.
    high = 50;
    low = 400;
    frame(draw);
    EXPECT_EQ(low, 50) << "a high edge set below the low one pulls it down";
    // 10 lies below the scale's minimum of 20. The low edge is pulled down with it and, having
    // reached the minimum, is stored as 0 rather than as a frequency.
    high = 10;
    low = 400;
    frame(draw);
    EXPECT_EQ(low, 0) << "at the minimum the low edge turns off";
}

// Right-clicks the field twice, once empty and once filled, because only the second click has
// something to clear and may report a change.
TEST_F(WidgetFrames, RightClickOnAnEmptySearchFieldChangesNothing) {
    char buffer[32] = "";
    SearchFieldDesc desc;
    desc.width = 200;
    desc.rightClickClears = true;
    // Starts as true so that the false checked after the first click has to come from the field.
    bool changed = true;
    auto draw = [&] { changed = searchField(theme, "##find", buffer, sizeof buffer, desc); };
    frame(draw);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(50, 15);
    frame(draw);
    io.MouseDown[1] = true;
    frame(draw);
    EXPECT_FALSE(changed);
    // A frame with the button up is needed here; without it the second click would look to ImGui
    // like the first one still being held.
    io.MouseDown[1] = false;
    frame(draw);
    // Fills the buffer between frames, as a caller may, with the pointer still over the field.
    std::snprintf(buffer, sizeof buffer, "bass");
    io.MouseDown[1] = true;
    frame(draw);
    io.MouseDown[1] = false;
    // The field is emptied on the press: no frame has been drawn with the button released yet.
    EXPECT_TRUE(changed);
    EXPECT_STREQ(buffer, "") << "a right click empties a filled field";
}

TEST_F(WidgetFrames, DisabledSegmentedControlNeverChanges) {
    static const std::string_view labels[] = {"A", "B"};
    int selected = 0;
    SegmentAnimation animation;
    bool changed = false;
    // The last argument disables the control. Results are gathered with |= so that a change in any
    // of the frames is caught, not just in the last one.
    auto draw = [&] { changed |= segmentedControl(theme, "##seg", labels, &selected, animation, 200, true); };
    frame(draw);
    ImGuiIO& io = ImGui::GetIO();
    // In the right half of a 200 px control with two segments: a click here would pick B if the
    // control were enabled.
    io.MousePos = ImVec2(160, 20);
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
    EXPECT_FALSE(changed);
    EXPECT_EQ(selected, 0);
}

// Follows the result through the dialog's life: 1 while it is open and must be filled, 2 in the
// frame that closes it, then 0.
TEST_F(WidgetFrames, DialogClosedByEscapeReportsTwoOnceThenZero) {
    ImGuiIO& io = ImGui::GetIO();
    // Tells ImGui which entry of KeysDown stands for Escape; the test then presses the key through
    // that entry.
    io.KeyMap[ImGuiKey_Escape] = 27;
    DialogDesc desc;
    desc.title = "CONFIRM";
    int result = -1;
    auto draw = [&] {
        result = beginDialog(theme, "##confirm", desc);
        // The contents and endDialog belong to result 1 only. After 0 or 2 there is no open dialog
        // to fill or to end.
        if (result == 1) {
            dialogText(theme, "Delete the preset?", 0);
            dialogButtons(theme, std::vector<std::string_view>{"Delete", "Cancel"}, 0, true);
            endDialog();
        }
    };
    desc.openNow = true;
    frame(draw);
    // The request to open is given for one frame. If it stayed set, the frames after Escape would
    // ask for the dialog again.
    desc.openNow = false;
    frame(draw);
    EXPECT_EQ(result, 1);
    io.KeysDown[27] = true;
    frame(draw);
    io.KeysDown[27] = false;
    EXPECT_EQ(result, 2);
    frame(draw);
    EXPECT_EQ(result, 0);
}

// A band row names the frequency region its band lies in as the tooltip of its number chip; a
// band outside every region shows none, and the row keeps its height either way.
// One peaking band's values and the row that edits them.
struct SampleBandRow {
    // Valid as an index because the name list below holds exactly one entry.
    int32_t type = 0;
    float frequency = 80, gain = 3, q = 1;
    bool enabled = true;
    const char* names[1] = {"PK"};
    // The description points into this object, so the object must outlive it and stay in place;
    // edits made by the row land in these fields.
    BandRowDesc row(float width) {
        BandRowDesc d;
        d.typeIndex = &type;
        d.frequency = &frequency;
        d.gain = &gain;
        d.q = &q;
        d.enabled = &enabled;
        d.typeNames = names;
        d.typeCount = 1;
        d.width = width;
        d.bandNumber = 1;
        return d;
    }
};

TEST_F(WidgetFrames, ABandRowNamesItsRegionOnTheNumberChip) {
    // Draws a row with the given label under the pointer and returns the width of the tooltip's
    // contents, or 0 if no tooltip is showing.
    const auto tooltipWidth = [&](const char* label) {
        SampleBandRow band;
        BandRowDesc row = band.row(600);
        row.regionLabel = label;
        const BandTableLayout layout = bandTableLayout(0, 600);
        float height = 0;
        // The middle of the number chip, in a row that is placed at the origin.
        ImGui::GetIO().MousePos = ImVec2(layout.enableX + layout.enableWidth / 2, layout.rowHeight / 2);
        // Several frames, because ImGui first needs to know what is hovered and then sizes a new
        // tooltip from the contents measured in the frame before.
        for (int i = 0; i < 3; ++i)
            frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(0, 0));
                drawBandTableRow(theme, "band", row);
                // The row starts at y = 0, so the cursor position after it is the height it took
                // up.
                height = ImGui::GetCursorScreenPos().y;
            });
        EXPECT_FLOAT_EQ(height, layout.rowHeight) << (label ? label : "no label");
        // The name ImGui gives its first tooltip window. The window object stays in the context
        // after the tooltip is gone, so its Active flag has to be checked too, or an earlier
        // call's tooltip would be found.
        const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        return tooltip && tooltip->Active ? tooltip->ContentSize.x : 0.0f;
    };
    float textWidth = 0;
    // Measured inside a frame, where the current font is set. The tolerance of 1 px below allows
    // for ImGui rounding window contents.
    frame([&] { textWidth = ImGui::CalcTextSize("Sub-bass").x; });
    EXPECT_NEAR(tooltipWidth("Sub-bass"), textWidth, 1.0f);
    EXPECT_GT(tooltipWidth("Sub-bass and bass"), tooltipWidth("Sub-bass"));
    EXPECT_EQ(tooltipWidth(""), 0.0f);
    EXPECT_EQ(tooltipWidth(nullptr), 0.0f);
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
}

// A band row that starts between pixels (rows of a fractional height at a scaled interface) draws
// the ring under the pointer on whole pixels, so its edges stay sharp.
TEST_F(WidgetFrames, TheRingAroundAPointedBandRowLiesOnWholePixels) {
    SampleBandRow band;
    // The width is fractional too, so the right edge of the ring is tested between pixels as well
    // as its top.
    const BandRowDesc row = band.row(600.5f);
    const float top = 40.5f;
    float rowHeight = 0;
    frame([&] { rowHeight = bandTableLayout(0, row.width).rowHeight; });
    ImGui::GetIO().MousePos = ImVec2(300, top + rowHeight / 2);
    for (int i = 0; i < 3; ++i)
        frame([&] {
            ImGui::SetCursorScreenPos(ImVec2(0, top));
            drawBandTableRow(theme, "band", row);
        });
    // The last frame is already rendered, so moving the pointer away does not alter the draw data
    // examined below.
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    int ringVertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            // Picks out the ring by its exact colour. If the ring's colour changes in the widget,
            // this value has to change with it.
            if (v.col != 0x24ffffffu) continue;
            ++ringVertices;
            EXPECT_EQ(v.pos.x, std::round(v.pos.x));
            EXPECT_EQ(v.pos.y, std::round(v.pos.y));
        }
    // Four bars of four vertices make 16. Without this check the loop would pass even if no ring
    // had been drawn.
    EXPECT_GE(ringVertices, 16) << "four bars drawn under the pointer";
}

}  // namespace
}  // namespace zemb
