// The tab drawn frame by frame: the layout, the measurement rows' clicks, keys and offset badge,
// the colour popup, the rename dialog, the target rows' shades, and rows dragged out of the window
// or onto the graph.
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <imgui_internal.h>

#include "equalizer_ui_frames.hpp"
#include "touchpad_scroll.hpp"
#include "window_key_events.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"
#include "tabs/equalizer/channels/channel_pairs.hpp"
#include "tabs/equalizer/curve_editor/curve_editor.hpp"
#include "tabs/equalizer/graph/graph_ui_state.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "native_ui/drag_drop/drag_out.hpp"
#include "tabs/equalizer/frame/tab_layout.hpp"
#include "tabs/equalizer/lists/equalizer_lists.hpp"
#include "tabs/equalizer/state/state_file.hpp"
#include "tabs/equalizer/undo/undo_steps.hpp"
#include "tabs/equalizer/frame/panel_sizes.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/reviewer/target_list.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"
#include "tabs/equalizer/drag/curve_imports.hpp"
#include "tabs/equalizer/frame/colour_popup.hpp"
#include "tabs/equalizer/tiles/band_marks.hpp"
#include "tabs/equalizer/tiles/side_tiles_state.hpp"
#include "tabs/equalizer/reviewer/reviewer_list.hpp"
#include "tabs/equalizer/reviewer/target_conversion.hpp"
#include "sources/source_registry_store.hpp"

namespace zemb::test {
namespace {

TEST(TabLayout, SplitsFollowTheStoredSizesWithinTheirLimits) {
    struct Case {
        const char* name;
        float width, height, sidebar, tools;
        float side, graph, tile;
        bool sideSplitter, toolsSplitter;
    } cases[] = {
        // 976 px hold three whole tiles of at least 260 px, not four: three share the width.
        {"stored width capped at 620", 1600, 900, 900, 280, 620, 616, 325, true, true},
        {"narrow: minimums share the width", 600, 900, 340, 280, 596 * 300.0f / 660.0f, 616, 325, false, true},
        {"side bar never below its minimum", 1600, 900, 100, 280, 300, 616, 324, true, true},
        {"short: the two heights share", 1600, 300, 340, 280, 340, 296 * 250.0f / 400.0f, 314, true, false},
        {"wide workspace: tiles capped at 400", 2600, 900, 340, 280, 340, 616, 400, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const equalizer::TabLayout layout = equalizer::computeTabLayout(c.width, c.height, c.sidebar, c.tools, 14);
        EXPECT_NEAR(layout.sidebar, c.side, 0.01);
        EXPECT_NEAR(layout.workspace, c.width - layout.sidebar - 4, 0.01);
        EXPECT_NEAR(layout.graph, c.graph, 0.01);
        EXPECT_NEAR(layout.tileWidth, c.tile, 0.01);
        EXPECT_EQ(layout.sidebarSplitter, c.sideSplitter);
        EXPECT_EQ(layout.toolsSplitter, c.toolsSplitter);
        // Where four tiles of 260 px do not fit, the two target lists share the third column.
        EXPECT_EQ(layout.columns, 4 * 260 > layout.workspace ? 3 : 4);
        const bool scrolls = float(layout.columns) * layout.tileWidth > layout.workspace + 0.5f;
        EXPECT_NEAR(layout.tileHeight, layout.tools - (scrolls ? 14 : 0), 0.01);
        if (layout.columns == 3) {
            EXPECT_GT(layout.reviewerHeight, layout.targetsHeight);
            EXPECT_NEAR(layout.targetsHeight + layout.reviewerHeight, layout.tileHeight, 0.01);
        }
    }
}

// From the program's smallest window to a wide one, the strip shows whole tiles only: the visible
// tiles fill its width to within a pixel per tile, never leaving part of one at the edge.
TEST(TabLayout, TheToolStripShowsOnlyWholeTiles) {
    // Tab widths of the smallest window (988 px), the first window (1280 px) and wider ones.
    for (const float width : {980.0f, 1272.0f, 1392.0f, 1600.0f, 1912.0f}) {
        for (const float sidebar : {300.0f, 340.0f, 620.0f}) {
            SCOPED_TRACE(testing::Message() << width << " wide, side bar " << sidebar);
            const equalizer::TabLayout layout = equalizer::computeTabLayout(width, 372, sidebar, 280, 14);
            EXPECT_GE(layout.tileWidth, 260.0f);
            EXPECT_LE(layout.tileWidth, 400.0f);
            const float columns = float(layout.columns);
            const float shown = std::min(std::floor(layout.workspace / layout.tileWidth), columns);
            EXPECT_GE(shown, 1.0f);
            if (width >= 1272.0f && sidebar <= 340.0f) { EXPECT_EQ(shown, columns) << "the first window shows every tile"; }
            if (shown < columns) {
                EXPECT_LT(layout.workspace - shown * layout.tileWidth, shown) << "part of a tile shows at the edge";
            }
        }
    }
}

class TabFrames : public EqualizerFrames {
protected:
    ImVec2 rowCentre(std::int32_t row) {
        for (std::size_t i = 0; i < tab->rowMarks().bookmarkEntries().size(); ++i)
            if (tab->rowMarks().bookmarkEntries()[i] == row) {
                const auto& r = tab->frameUi().bookmarkRects[i];
                return ImVec2((r[0] + r[2]) * 0.5f - 60.0f, (r[1] + r[3]) * 0.5f);
            }
        ADD_FAILURE() << "row " << row << " not drawn";
        return ImVec2(-1, -1);
    }
    ImVec2 badgeOf(std::int32_t row) {
        for (std::size_t i = 0; i < tab->rowMarks().bookmarkEntries().size(); ++i)
            if (tab->rowMarks().bookmarkEntries()[i] == row) {
                const auto& r = tab->frameUi().bookmarkRects[i];
                return ImVec2(r[2] - 20.0f, r[1] + 28.0f);
            }
        return ImVec2(-1, -1);
    }
    // A point on a target's row in the TARGETS tile, found as the pointer finds it.
    std::optional<ImVec2> targetRowPoint(std::int32_t target) {
        const equalizer::TabLayout layout =
            equalizer::computeTabLayout(kWidth, kHeight, tab->panelSizes().sidebarWidth(),
                                        tab->panelSizes().toolsHeight(), ImGui::GetStyle().ScrollbarSize);
        const float x = kWidth - layout.workspace + 2.5f * layout.tileWidth;
        for (float y = kHeight - layout.tools; y < kHeight; y += 6.0f) {
            moveTo(ImVec2(x, y));
            if (tab->rowMarks().hoverThisFrame().kind == 2 && tab->rowMarks().hoverThisFrame().index == target)
                return ImVec2(x, y);
        }
        return std::nullopt;
    }
    // The alphas in which the last frame drew `rgb` (the theme's target colour) before and after the
    // curve drawn in exactly `curve`, read from the draw list that holds that curve.
    struct AlphasAround {
        std::set<std::uint32_t> before, after;
    };
    AlphasAround alphasAround(std::uint32_t curve, std::uint32_t rgb) const {
        AlphasAround found;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImVector<ImDrawVert>& vertices = data->CmdLists[l]->VtxBuffer;
            int first = -1, last = -1;
            for (int i = 0; i < vertices.Size; ++i)
                if (vertices[i].col == curve) {
                    if (first < 0) first = i;
                    last = i;
                }
            if (first < 0) continue;
            for (int i = 0; i < vertices.Size; ++i) {
                const std::uint32_t alpha = vertices[i].col >> 24;
                if ((vertices[i].col & 0x00FFFFFFu) != (rgb & 0x00FFFFFFu) || alpha == 0) continue;
                if (i < first) found.before.insert(alpha);
                if (i > last) found.after.insert(alpha);
            }
        }
        return found;
    }
};

TEST_F(TabFrames, ListsRegisterTheirRowsAndDropZones) {
    frame();
    EXPECT_TRUE(tab->frameUi().measurementsDropValid);
    EXPECT_TRUE(tab->frameUi().targetsDropValid);
    EXPECT_TRUE(tab->rowMarks().bookmarkEntries().empty());
    addRows({"A", "B", "C"});
    ASSERT_TRUE(equalizer::groupAsFolder(*tab, {1, 2}, 0, "f"));
    frame();
    EXPECT_EQ(tab->rowMarks().bookmarkEntries(), (std::vector<std::int32_t>{0, 1, 2}));
    const auto& rects = tab->frameUi().bookmarkRects;
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_NEAR(rects[1][0] - rects[0][0], 16.0f, 0.5f) << "channel rows are indented under their folder";
    EXPECT_NEAR(rects[1][1] - rects[0][1], 46.0f, 0.5f);
    const auto& drop = tab->frameUi().measurementsDropRect;
    EXPECT_LT(drop[0], rects[0][0] + 1);
    EXPECT_GT(drop[3], rects[2][3]);
    // The OS drop lands on the list under the point.
    const auto result = tab->importOsFilesAt({DragDrop::DragItem(DragDrop::ItemType::Measurement, "/none.txt")},
                                             (drop[0] + drop[2]) / 2, (drop[1] + drop[3]) / 2);
    EXPECT_TRUE(result.handled);
    EXPECT_EQ(result.queued, 1u);
    EXPECT_FALSE(
        tab->importOsFilesAt({DragDrop::DragItem(DragDrop::ItemType::Measurement, "/none.txt")}, -50, -50).handled);
}

TEST_F(TabFrames, ClicksHideOrSelectRowsAndFoldersStayOpenAroundTheAttachedRow) {
    addRows({"A", "B", "C", "D"});
    frame();
    moveTo(rowCentre(1));
    click(ImGuiMouseButton_Left);
    EXPECT_FALSE(tab->rowList().measurements()[1].visible);
    EXPECT_FALSE(tab->rowList().measurements()[1].selected);
    EXPECT_TRUE(tab->stateFile().dirty());

    setCtrl(true);
    click(ImGuiMouseButton_Left);
    setCtrl(false);
    EXPECT_TRUE(tab->rowList().measurements()[1].selected);
    EXPECT_FALSE(tab->rowList().measurements()[1].visible) << "Ctrl-click selects without showing or hiding";

    ASSERT_TRUE(equalizer::groupAsFolder(*tab, {1, 2}, 0, "f"));
    equalizer::selectMeasurement(*tab, 2);
    frame();
    moveTo(rowCentre(0));
    click(ImGuiMouseButton_Left);
    EXPECT_TRUE(tab->rowList().measurements()[0].folderExpanded) << "the attached row is one of its channels";
    equalizer::selectMeasurement(*tab, 3);  // attached outside the folder
    click(ImGuiMouseButton_Left);
    EXPECT_FALSE(tab->rowList().measurements()[0].folderExpanded);
}

// Holding Ctrl over a row previews it shown or hidden on the graph; the attached row, peeked away,
// no longer carries the EQ. A row the graph shows is drawn with its legend name.
TEST_F(TabFrames, CtrlOverARowPreviewsItOnTheGraph) {
    addRows({"A", "B"});
    tab->rowList().measurements()[1].visible = false;
    equalizer::selectMeasurement(*tab, 0);
    const auto shown = [&](std::string_view name) {
        const auto& panel = tab->graphUi().panel;
        for (const auto* list : {&panel.curves, &panel.overCurves})
            for (const auto& curve : *list)
                if (curve.name == name) return true;
        return false;
    };
    frame();
    EXPECT_FALSE(shown("B"));
    moveTo(rowCentre(1));
    EXPECT_FALSE(shown("B")) << "hovering alone only previews the hidden row";
    setCtrl(true);
    frames(2);
    EXPECT_TRUE(shown("B")) << "the hidden row is shown while Ctrl is held over it";
    setCtrl(false);
    frames(2);
    EXPECT_FALSE(shown("B"));
    EXPECT_FALSE(tab->rowList().measurements()[1].visible);

    ASSERT_EQ(tab->rowList().attachedMeasIdx(), 0);
    moveTo(rowCentre(0));
    EXPECT_TRUE(shown("A"));
    EXPECT_TRUE(tab->graphUi().panel.attachedShownLatch);
    setCtrl(true);
    frames(2);
    EXPECT_FALSE(shown("A")) << "the shown row is hidden while Ctrl is held over it";
    EXPECT_FALSE(tab->graphUi().panel.attachedShownLatch) << "and no longer carries the EQ";
    setCtrl(false);
    frames(2);
    EXPECT_TRUE(shown("A"));
    EXPECT_TRUE(tab->graphUi().panel.attachedShownLatch);
    EXPECT_TRUE(tab->rowList().measurements()[0].visible);
}

TEST_F(TabFrames, RightClicksAskForTheEditorOrTheMenu) {
    addRows({"A", "B", "C"});
    frame();
    moveTo(rowCentre(2));
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    frame();
    EXPECT_EQ(tab->frameUi().editorRequestRow, 2);
    EXPECT_EQ(tab->frameUi().menuRequestRow, -1);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = false;
    EXPECT_TRUE(tab->rowMarks().curveEditorOpen());
    tab->rowMarks().curveEditorOpen() = false;  // the editor over the list would take the next click
    frame();

    tab->rowList().measurements()[0].selected = tab->rowList().measurements()[2].selected = true;
    frame();
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Right] = true;
    frame();
    EXPECT_EQ(tab->frameUi().menuRequestRow, 2);
    EXPECT_TRUE(tab->frameUi().menuRequestMulti);
    EXPECT_EQ(tab->frameUi().editorRequestRow, -1);
}

TEST_F(TabFrames, ARowDraggedOntoAGapMovesThere) {
    addRows({"A", "B", "C"});
    frame();
    const ImVec2 from = rowCentre(2);
    const float gapY = tab->frameUi().bookmarkRects[0][1] + 1.0f;  // the strip before row 0
    moveTo(from);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (float y = from.y; y > gapY; y -= 12.0f) moveTo(ImVec2(from.x, y));
    moveTo(ImVec2(from.x, gapY));
    EXPECT_TRUE(DragDrop::isDragging());
    EXPECT_EQ(DragDrop::currentItem().value, "eq-meas:2");
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    std::string order;
    for (const auto& row : tab->rowList().measurements()) order += row.measurement->name;
    EXPECT_EQ(order, "CAB");
    EXPECT_TRUE(tab->stateFile().dirty());
}

TEST_F(TabFrames, KeysOverARowShowHideAndDelete) {
    addRows({"A", "B", "C", "D"});
    frame();
    moveTo(rowCentre(1));
    press(ImGuiKey_Space);
    EXPECT_FALSE(tab->rowList().measurements()[1].visible);

    tab->rowList().measurements()[0].selected = tab->rowList().measurements()[3].selected = true;
    frame();
    press(ImGuiKey_Delete);  // the hovered row is not selected: only it goes
    ASSERT_EQ(tab->rowList().measurements().size(), 3u);
    EXPECT_EQ(tab->rowList().measurements()[1].measurement->name, "C");

    frame();
    moveTo(rowCentre(2));  // D, selected with A
    press(ImGuiKey_Backspace);
    ASSERT_EQ(tab->rowList().measurements().size(), 1u);
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "C");
    EXPECT_EQ(tab->undoSteps().undoCount(), 2u);
}

TEST_F(TabFrames, DraggingTheBadgeMovesTheOffsetAndReleaseSaves) {
    addRows({"A"});
    frame();
    struct Case {
        bool shift;
        float expected;
    } cases[] = {{false, 5.0f}, {true, 1.0f}};
    for (const Case& c : cases) {
        tab->rowList().measurements()[0].offsetDb = 0.0f;
        const ImVec2 badge = badgeOf(0);
        moveTo(badge);
        ImGui::GetIO().KeyShift = c.shift;
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Middle] = true;
        frame();
        EXPECT_EQ(tab->rowMarks().offsetDragRow(), 0);
        moveTo(ImVec2(badge.x, badge.y - 50.0f));
        EXPECT_NEAR(tab->rowList().measurements()[0].offsetDb, c.expected, 1e-4);
        EXPECT_EQ(tab->rowList().flatMeasurementIdx(), -1) << "the badge's middle button is no flat-reference click";
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Middle] = false;
        ImGui::GetIO().KeyShift = false;
        frame();
        EXPECT_EQ(tab->rowMarks().offsetDragRow(), -1);
        frames(20);  // past the double-click time
    }
    const auto saved = readSnapshot();
    EXPECT_FALSE(saved.is_null());
}

TEST_F(TabFrames, TypedOffsetsAreClampedAndLettersChangeNothing) {
    addRows({"A"});
    frame();
    struct Case {
        const char* typed;
        float expected;
    } cases[] = {{"-75", -60.0f}, {"abc", -60.0f}, {"2.5", 2.5f}, {"1e99", 60.0f}, {"-1e99", -60.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        moveTo(badgeOf(0));
        click(ImGuiMouseButton_Left);
        click(ImGuiMouseButton_Left);  // a double click opens the field
        ASSERT_EQ(tab->rowMarks().offsetEditRow(), 0);
        frames(3);
        ImGui::GetIO().KeyCtrl = true;
        press(ImGuiKey_A);
        ImGui::GetIO().KeyCtrl = false;
        press(ImGuiKey_Backspace);
        for (const char* ch = c.typed; *ch; ++ch) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*ch));
        frame();
        press(ImGuiKey_Enter);
        frame();
        EXPECT_EQ(tab->rowMarks().offsetEditRow(), -1);
        EXPECT_FLOAT_EQ(tab->rowList().measurements()[0].offsetDb, c.expected);
        frames(30);  // past the double-click time
    }
}

TEST_F(TabFrames, MiddleClickOnARowTogglesTheFlatReference) {
    addRows({"A", "B"});
    frame();
    moveTo(rowCentre(1));
    click(ImGuiMouseButton_Middle);
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), 1);
    frames(30);
    click(ImGuiMouseButton_Middle);
    EXPECT_EQ(tab->rowList().flatMeasurementIdx(), -1);
}

TEST_F(TabFrames, ColourPopupCancelRestoresTheColourBeforeIt) {
    addRows({"A"});
    frame();
    equalizer::openColorPicker(*tab, 0);
    frame();
    ASSERT_EQ(tab->rowMarks().colorPickerRow(), 0);
    tab->rowList().measurements()[0].colorRgba = 0x336699FFu;  // as a preview would have left it
    press(ImGuiKey_Escape);
    frame();
    EXPECT_EQ(tab->rowList().measurements()[0].colorRgba, 0u);
    EXPECT_EQ(tab->rowMarks().colorPickerRow(), -1);
    EXPECT_FALSE(tab->rowMarks().colorPickerOpen());
}

// The curve editor is drawn after the channel-correction dialog: opened together, the editor stays
// open in front of the dialog instead of closing as the dialog takes the focus.
TEST_F(TabFrames, TheCurveEditorOpensInFrontOfTheChannelCorrectionDialog) {
    addRows({"L", "R"});
    frame();
    equalizer::openChannelCorrectionDialog(*tab, {0, 1});
    equalizer::openMeasurementCurveEditor(*tab, 0, ImVec2(200, 200));
    frames(2);  // a popup shows from its second frame
    ASSERT_TRUE(tab->channelCorrections().channelCorrectionOpen());
    ASSERT_TRUE(tab->rowMarks().curveEditorOpen());
    const ImGuiWindow* dialog = ImGui::FindWindowByName("##eq_channel_correction");
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_TRUE(dialog);
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const ImGuiWindow* editor = g.OpenPopupStack.back().Window;
    ASSERT_TRUE(editor);
    // Each window's lists, its children's among them, in the order they are drawn.
    const ImDrawData* drawn = ImGui::GetDrawData();
    int dialogAt = -1, editorAt = -1;
    for (int i = 0; i < drawn->CmdListsCount; ++i) {
        const ImGuiWindow* owner = ImGui::FindWindowByName(drawn->CmdLists[i]->_OwnerName);
        if (owner && owner->RootWindow == dialog && dialogAt < 0) dialogAt = i;
        if (owner && owner->RootWindow == editor && editorAt < 0) editorAt = i;
    }
    ASSERT_GE(dialogAt, 0);
    EXPECT_GT(editorAt, dialogAt);
}

TEST_F(TabFrames, RenameGivesGeneratedRowsANewIdAndIgnoresAnEmptyName) {
    addRows({"A", "B"});
    ASSERT_TRUE(equalizer::addAverageRow(*tab, {0, 1}, "Mix"));
    const std::int32_t mix = 2;
    frame();
    for (const char* typed : {"", "Renamed"}) {
        SCOPED_TRACE(typed);
        equalizer::openRenameMeasurementDialog(*tab, mix);
        frames(3);
        tab->frameUi().renameBuffer = {};
        std::snprintf(tab->frameUi().renameBuffer.data(), tab->frameUi().renameBuffer.size(), "%s", typed);
        // The field holds its own copy while it has the focus: type the text into it.
        ImGui::GetIO().KeysDown[ImGuiKey_A] = true;
        ImGui::GetIO().KeyCtrl = true;
        frame();
        ImGui::GetIO().KeyCtrl = false;
        ImGui::GetIO().KeysDown[ImGuiKey_Backspace] = true;
        frame();
        for (const char* c = typed; *c; ++c) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*c));
        frame();
        press(ImGuiKey_Enter);
        frames(2);
        EXPECT_EQ(tab->rowMarks().renamePopupRow(), -1);
    }
    EXPECT_EQ(tab->rowList().measurements()[mix].measurement->name, "Renamed");
    EXPECT_TRUE(tab->rowList().measurements()[mix].measurement->id.starts_with("generated:renamed:"));
}

// Delete a row, Ctrl+Z, rename it, Ctrl+Y: the row goes again, though each rename gave it a renamed
// copy of its measurement; each key through the program's event path.
TEST_F(TabFrames, RedoDeletesARowRenamedAfterItsUndo) {
    ImGuiIO& io = ImGui::GetIO();
    for (const auto& [name, place] : {std::pair{ImGuiKey_Z, SDL_SCANCODE_Z}, std::pair{ImGuiKey_Y, SDL_SCANCODE_Y},
                                      std::pair{ImGuiKey_A, SDL_SCANCODE_A}, std::pair{ImGuiKey_Delete, SDL_SCANCODE_DELETE},
                                      std::pair{ImGuiKey_Enter, SDL_SCANCODE_RETURN}})
        io.KeyMap[name] = place;
    const auto key = [&](SDL_Scancode place, SDL_Keycode typed, bool ctrl = false) {
        const SDL_Keymod held = ctrl ? KMOD_LCTRL : KMOD_NONE;
        if (ctrl) {
            sendKeyEvent(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true, held);
            frame();
        }
        sendKeyEvent(place, typed, true, held);
        frame();
        sendKeyEvent(place, typed, false, held);
        frame();
        if (ctrl) {
            sendKeyEvent(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false);
            frame();
        }
    };
    const auto names = [&] {
        std::string out;
        for (const auto& row : tab->rowList().measurements()) out += row.measurement->name + " ";
        return out;
    };
    addRows({"A", "B", "C"});
    frame();
    moveTo(rowCentre(1));
    key(SDL_SCANCODE_DELETE, SDLK_DELETE);
    ASSERT_EQ(names(), "A C ");
    key(SDL_SCANCODE_Z, SDLK_z, true);
    ASSERT_EQ(names(), "A B C ");

    // Renamed twice: the copy between the two is held by nothing once the second replaces it.
    for (const char* name : {"Bea", "Bee"}) {
        equalizer::openRenameMeasurementDialog(*tab, 1);  // the row menu's "Rename"
        frames(3);
        key(SDL_SCANCODE_A, SDLK_a, true);
        sendTextEvent(name);
        frame();
        key(SDL_SCANCODE_RETURN, SDLK_RETURN);
        frames(2);
    }
    ASSERT_EQ(names(), "A Bee C ");

    key(SDL_SCANCODE_Y, SDLK_y, true);
    EXPECT_EQ(names(), "A C ");
    key(SDL_SCANCODE_Z, SDLK_z, true);
    EXPECT_EQ(names(), "A Bee C ");
    key(SDL_SCANCODE_Y, SDLK_y, true);
    EXPECT_EQ(names(), "A C ");
}

TEST_F(TabFrames, TargetRowsAreShadedByOrderAndVisibility) {
    const Theme theme;
    const auto [even, evenDark] = equalizer::targetRowColours(theme, 0, true);
    const auto [odd, oddDark] = equalizer::targetRowColours(theme, 1, true);
    const auto [hidden, hiddenDark] = equalizer::targetRowColours(theme, 2, false);
    const auto channel = [](std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    EXPECT_EQ(channel(odd, 0), static_cast<int>(static_cast<float>(channel(even, 0)) * 0.82f));
    EXPECT_EQ(channel(hidden, 8), static_cast<int>(static_cast<float>(channel(even, 8)) * 0.16f));
    EXPECT_EQ(channel(evenDark, 16), static_cast<int>(static_cast<float>(channel(even, 16)) * 0.28f));
    EXPECT_EQ(even >> 24, 0xFFu);

    // Drawn: the TARGETS tile shows the stock Flat row and a custom one; a reviewer row is not listed.
    equalizer::addTargetCurve(*tab, ResponseCurve{"Mine", {20.0f, 20000.0f}, {0.0f, 0.0f}});
    EqualizerTab::TargetEntry reviewer;
    reviewer.reviewerId = "r1";
    reviewer.name = "Reviewer";
    tab->targetList().targets().push_back(reviewer);
    frame();
    const std::vector<std::uint32_t> pixels = picture();
    std::size_t lit = 0;
    for (std::uint32_t p : pixels) lit += p != 0;
    EXPECT_GT(lit, pixels.size() / 4) << "the frame draws the regions";
}

// Leaving the window with a dragged target row hands the desktop the target as a text file, as a
// measurement row becomes its measurement file.
TEST_F(TabFrames, ATargetRowDraggedOutOfTheWindowBecomesItsTextFile) {
    struct Desktop : DragDrop::OsDragOut {
        std::vector<std::filesystem::path> files;
        bool cursorLeftOurWindows() override { return true; }
        DragDrop::DragOutOutcome dragFiles(std::span<const std::filesystem::path> dropped) override {
            files.assign(dropped.begin(), dropped.end());
            return DragDrop::DragOutOutcome::Cancelled;
        }
    };
    ::setenv("TMPDIR", folder_.path().c_str(), 1);
    auto desktop = std::make_shared<Desktop>();
    DragDrop::setOsDragOut(desktop);
    tab->targetList().targets()[0].offsetDb = 3.0f;
    frame();
    const auto& list = tab->frameUi().targetsDropRect;
    const ImVec2 from(list[0] + 40.0f, list[1] + 8.0f);  // the first row, the stock Flat target
    moveTo(from);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (float dx = 12.0f; dx <= 48.0f; dx += 12.0f) moveTo(ImVec2(from.x + dx, from.y));
    ASSERT_TRUE(DragDrop::isDragging());
    EXPECT_EQ(DragDrop::currentItem().value, "eq-target:0");
    DragDrop::DragOutResult result;
    do {
        result = DragDrop::dragOutCurrent();
        if (result.preparing) std::this_thread::yield();
    } while (result.preparing);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    DragDrop::resetDragOut();
    DragDrop::setOsDragOut(nullptr);
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(result.started);
    ASSERT_EQ(desktop->files.size(), 1u);
    EXPECT_EQ(desktop->files[0].filename(), "Flat.txt");
    const std::vector<std::string> lines = linesOf(readAll(desktop->files[0]));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(" 3")) << lines.back();  // the shown curve, offset included
}

// A row dragged onto the graph's frequency strip is imported there, as on the list's background.
TEST_F(TabFrames, ATargetDroppedOnTheGraphBecomesAMeasurementRow) {
    frame();
    const auto& list = tab->frameUi().targetsDropRect;
    const ImVec2 from(list[0] + 40.0f, list[1] + 8.0f);  // the first row, the stock Flat target
    const equalizer::TabLayout layout =
        equalizer::computeTabLayout(kWidth, kHeight, tab->panelSizes().sidebarWidth(), tab->panelSizes().toolsHeight(),
                                    ImGui::GetStyle().ScrollbarSize);
    const auto& plot = tab->graphUi().panel.geometry;
    const ImVec2 strip(kWidth - layout.workspace + plot.x + plot.width * 0.5f, plot.y + plot.height + 8.0f);
    moveTo(from);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (int step = 1; step <= 8; ++step)
        moveTo(ImVec2(from.x + (strip.x - from.x) * step / 8.0f, from.y + (strip.y - from.y) * step / 8.0f));
    ASSERT_TRUE(DragDrop::isDragging());
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    ASSERT_EQ(tab->rowList().measurements().size(), 1u);
    EXPECT_EQ(tab->rowList().measurements()[0].measurement->name, "Flat");
}

// A measurement row dropped on a target row starts AutoEQ; the target's tooltip, which would cover
// the reviewer tile below while the pointer rests where the drop ended, waits until the pointer has
// left the row, and then shows again as it did.
TEST_F(TabFrames, TheTargetADropLandedOnShowsNoTooltipUntilThePointerLeavesIt) {
    addRows({"A"});
    frame();
    const auto tooltipShown = [] {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) return true;
        return false;
    };
    const auto& list = tab->frameUi().targetsDropRect;
    const ImVec2 target(list[0] + 40.0f, list[1] + 8.0f);  // the stock Flat target
    moveTo(target);
    ASSERT_TRUE(tooltipShown()) << "a target row's tooltip";
    const ImVec2 from = rowCentre(0);
    moveTo(from);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (int step = 1; step <= 8; ++step)
        moveTo(ImVec2(from.x + (target.x - from.x) * step / 8.0f, from.y + (target.y - from.y) * step / 8.0f));
    ASSERT_TRUE(DragDrop::isDragging());
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    ASSERT_TRUE(tab->isAutoEQRunning());
    for (int i = 0; i < 3; ++i) {
        moveTo(ImVec2(target.x + float(i), target.y));  // resting on the row, a pixel's jitter
        EXPECT_FALSE(tooltipShown()) << "frame " << i << " after the drop";
    }
    moveTo(ImVec2(700, 200));
    moveTo(target);
    EXPECT_TRUE(tooltipShown()) << "back on the row after leaving it";
}

// A mouse wheel's notch over a band's handle retunes the band's Q; two fingers on a touchpad there
// move the view and leave the band as it was.
TEST_F(TabFrames, ATouchpadScrollOverABandPansTheViewAndKeepsTheBand) {
    const ScopedWheelRecord wheelRecord;
    tab->profile.activePreset()->bands = {EQBand{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}};
    frames(3);
    const equalizer::TabLayout layout =
        equalizer::computeTabLayout(kWidth, kHeight, tab->panelSizes().sidebarWidth(), tab->panelSizes().toolsHeight(),
                                    ImGui::GetStyle().ScrollbarSize);
    const auto& plot = tab->graphUi().panel.geometry;
    // The handle, found down the band's column as the pointer finds it.
    const float x = kWidth - layout.workspace + plot.xOf(1000.0f);
    for (float y = plot.y; y < plot.y + plot.height && tab->bandMarks().hoveredBand() != 0; y += 2.0f)
        moveTo(ImVec2(x, y));
    ASSERT_EQ(tab->bandMarks().hoveredBand(), 0);
    const GraphViewport before = tab->graphView().viewport();

    // A mouse wheel's notch retunes the band and leaves the view.
    wheelNotch(1.0f);
    frame();
    const EQBand& band = tab->profile.activePreset()->bands[0];
    EXPECT_NEAR(band.q, 1.15f, 1e-5f);
    EXPECT_EQ(tab->graphView().viewport().maxDb, before.maxDb);

    // Two fingers on a touchpad move the view and leave the band.
    frame();
    touchpadScroll(-0.4f, 1.4f);
    frame();
    EXPECT_NEAR(tab->profile.activePreset()->bands[0].q, 1.15f, 1e-5f);
    const GraphViewport panned = tab->graphView().viewport();
    EXPECT_FLOAT_EQ(panned.minHz, before.minHz);
    EXPECT_NE(panned.maxDb, before.maxDb) << "the levels move";
    EXPECT_NEAR(panned.maxDb - panned.minDb, before.maxDb - before.minDb, 1e-3f) << "nothing zooms";
}

// While a band's handle is dragged, the middle button's zoom drag and the wheel still move the
// view (the wheel where the pointer has run ahead of the handle), and the band goes on following
// the pointer.
TEST_F(TabFrames, TheViewZoomsWhileABandIsDragged) {
    const ScopedWheelRecord wheelRecord;
    for (const bool wheel : {false, true}) {
        SCOPED_TRACE(wheel ? "a wheel notch as the pointer moves on" : "middle-button zoom drag");
        tab->graphView().viewport() = kDefaultGraphViewport;
        tab->profile.activePreset()->bands = {EQBand{EQFilterType::Peaking, 1000.0f, 6.0f, 1.0f, true}};
        frames(3);
        const equalizer::TabLayout layout =
            equalizer::computeTabLayout(kWidth, kHeight, tab->panelSizes().sidebarWidth(),
                                        tab->panelSizes().toolsHeight(), ImGui::GetStyle().ScrollbarSize);
        const auto& plot = tab->graphUi().panel.geometry;
        const float x = kWidth - layout.workspace + plot.xOf(1000.0f);
        ImVec2 handle(-1, -1);
        for (float y = plot.y; y < plot.y + plot.height && handle.y < 0; y += 2.0f) {
            moveTo(ImVec2(x, y));
            if (tab->bandMarks().hoveredBand() == 0) handle = ImVec2(x, y);
        }
        ASSERT_GE(handle.y, 0.0f) << "the handle was not found";
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
        frame();
        ASSERT_TRUE(tab->bandMarks().bandDragActive());
        const GraphViewport before = tab->graphView().viewport();

        if (wheel) {
            ImGui::GetIO().MousePos = ImVec2(handle.x + 40.0f, handle.y);
            wheelNotch(1.0f);
            frame();
        } else {
            ImGui::GetIO().MouseDown[ImGuiMouseButton_Middle] = true;
            frame();
            for (int step = 1; step <= 4; ++step) moveTo(ImVec2(handle.x, handle.y - 10.0f * float(step)));
            ImGui::GetIO().MouseDown[ImGuiMouseButton_Middle] = false;
            frame();
        }
        const GraphViewport after = tab->graphView().viewport();
        EXPECT_NE(after.maxDb - after.minDb, before.maxDb - before.minDb) << "the view did not zoom";
        EXPECT_TRUE(tab->bandMarks().bandDragActive());

        moveTo(ImVec2(handle.x + 60.0f, handle.y));
        const float followed = tab->profile.activePreset()->bands[0].freqHz;
        const float pointed = tab->graphUi().panel.geometry.hzAt(handle.x + 60.0f - (kWidth - layout.workspace));
        EXPECT_NEAR(std::log(followed), std::log(pointed), 0.01) << "the band follows the pointer";
        ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
        frame();
        EXPECT_FALSE(tab->bandMarks().bandDragActive());
    }
}

// A hidden row without a colour of its own is drawn in near-black shades of its table pair.
TEST_F(TabFrames, MeasurementRowColoursDimHiddenRows) {
    addRows({"A", "B"});
    tab->rowList().measurements()[0].colorRgba = 0xC86432FFu;
    const auto [shown, shownDark] = equalizer::measurementRowColours(*tab, 0);
    EXPECT_EQ(shown, 0xFF3264C8u);
    EXPECT_EQ(shownDark, 0xFF152B56u);
    tab->rowList().measurements()[0].visible = false;
    EXPECT_EQ(equalizer::measurementRowColours(*tab, 0).first, 0xFF081020u);
    tab->rowList().measurements()[1].visible = false;
    EXPECT_EQ(equalizer::measurementRowColours(*tab, 1).first, 0xFF190C06u);  // 0xffa05028 at 40/255
    EXPECT_EQ(equalizer::measurementRowBadge(*tab, 1), "0.0 dB");
}

// Curves keep their own shape when the rows before them go or move: a curve never glides in from
// the curve that held its place before.
class TabFramesWithRegistry : public TabFrames {
protected:
    void TearDown() override {
        std::string error;
        SourceRegistryStore::instance().load({}, {std::make_shared<const SourceRegistryState>(), nullptr, nullptr},
                                             error);
        TabFrames::TearDown();
    }
    void registryHolds(std::vector<std::pair<const char*, float>> targets) {
        SourceRegistryState base;
        for (const auto& [id, level] : targets) {
            ReviewerTarget r;
            r.id = r.name = id;
            r.sourceUrl = std::string("https://reviews.test/") + id;
            r.rig = RigFamily::Iec711;
            r.category = DeviceKind::Iem;
            r.freqsHz = {20.0f, 1000.0f, 20000.0f};
            r.spl = {level, 0.0f, level};
            base.targets.push_back(r);
        }
        std::string error;
        ASSERT_TRUE(SourceRegistryStore::instance().load(
            {folder_.path() / "source-calibration.json", {}, {}},
            {std::make_shared<const SourceRegistryState>(base), nullptr, nullptr}, error))
            << error;
        equalizer::refreshTargetCurves(*tab, SourceRegistryStore::instance());
        equalizer::pumpTargetPreparation(*tab, true);
    }
    // The levels of every named curve and target the last frame drew.
    std::map<std::string, std::vector<float>> drawnCurves() const {
        const auto& panel = tab->graphUi().panel;
        std::map<std::string, std::vector<float>> drawn;
        for (const auto* list : {&panel.curves, &panel.overCurves})
            for (const auto& curve : *list)
                if (!curve.name.empty()) drawn[std::string(curve.name)].assign(curve.levels.begin(), curve.levels.end());
        for (const auto& target : panel.targets)
            drawn[std::string(target.name)].assign(target.levels.begin(), target.levels.end());
        return drawn;
    }
};

TEST_F(TabFramesWithRegistry, CurvesKeepTheirShapeWhenTheRowsBeforeThemGoOrMove) {
    for (const auto& [name, level] : {std::pair{"A", 10.0f}, {"B", -10.0f}, {"C", 5.0f}}) {
        auto m = testMeasurement(std::string("id:") + name, name, {20.0f, 20000.0f}, {level, level});
        m->sourceUrl = std::string("https://reviews.test/") + name;  // each curve is prepared under its own key
        equalizer::addMeasurement(*tab, m, false);
    }
    registryHolds({{"One", 2.0f}, {"Two", -6.0f}});
    for (const auto& row : tab->rowList().measurements()) ASSERT_NE(row.measurement->preparationKeyHash, 0u);
    for (auto& target : tab->targetList().targets()) target.visible = true;
    frames(40);
    const auto settled = drawnCurves();
    for (const char* name : {"A", "B", "C", "One", "Two"}) ASSERT_TRUE(settled.count(name)) << name;
    const auto expectSettled = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const auto& [name, levels] : drawnCurves()) {
            const auto before = settled.find(name);
            if (before == settled.end()) continue;
            ASSERT_EQ(levels.size(), before->second.size()) << name;
            float worst = 0.0f;
            for (std::size_t i = 0; i < levels.size(); ++i)
                worst = std::max(worst, std::abs(levels[i] - before->second[i]));
            EXPECT_LT(worst, 1e-3f) << name << " is drawn away from its own curve";
        }
    };

    moveTo(rowCentre(0));
    press(ImGuiKey_Delete);  // A goes; B takes its place
    frame();
    ASSERT_EQ(tab->rowList().measurements().size(), 2u);
    expectSettled("after a delete");

    frames(40);
    const ImVec2 from = rowCentre(1);  // C dragged before B
    const float gapY = tab->frameUi().bookmarkRects[0][1] + 1.0f;
    moveTo(from);
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (float y = from.y; y > gapY; y -= 12.0f) moveTo(ImVec2(from.x, y));
    moveTo(ImVec2(from.x, gapY));
    ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    ASSERT_EQ(tab->rowList().measurements()[0].measurement->name, "C");
    frame();
    expectSettled("after a reorder");

    frames(40);
    registryHolds({{"Two", -6.0f}});  // One goes from the registry; Two takes its place
    frame();
    expectSettled("after a registry merge");
}

// While the pointer is on the bands tile the Result shows the EQ's gain as heat: the boost red, the
// cut green, instead of one light line.
TEST_F(TabFrames, TheResultTurnsToAHeatGradientWhileTheBandsTileIsPointedAt) {
    tab->profile.activePreset()->bands = {EQBand{EQFilterType::Peaking, 100.0f, 9.0f, 1.0f, true},
                                          EQBand{EQFilterType::Peaking, 3000.0f, -9.0f, 1.0f, true}};
    const equalizer::TabLayout layout =
        equalizer::computeTabLayout(kWidth, kHeight, tab->panelSizes().sidebarWidth(), tab->panelSizes().toolsHeight(),
                                    ImGui::GetStyle().ScrollbarSize);
    const float left = kWidth - layout.workspace;
    // Pixels of the plot by hue: red, green, and light grey.
    const auto hues = [&] {
        const auto& g = tab->graphUi().panel.geometry;
        const std::vector<std::uint32_t> pixels = picture();
        std::array<std::size_t, 3> count{};
        for (int y = int(g.y) + 1; y < int(g.y + g.height) - 1; ++y)
            for (int x = int(left + g.x) + 1; x < int(left + g.x + g.width) - 1; ++x) {
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * std::size_t(kWidth) + std::size_t(x)];
                const int r = int((p >> 16) & 0xFF), gr = int((p >> 8) & 0xFF), b = int(p & 0xFF);
                count[0] += r > gr + 50 && r > b + 50;
                count[1] += gr > r + 40 && gr > b + 40;
                count[2] += std::min({r, gr, b}) > 140 && std::max({r, gr, b}) - std::min({r, gr, b}) < 20;
            }
        return count;
    };
    moveTo(ImVec2(left + 40.0f, 60.0f));  // over the graph, away from the curve
    frame();
    ASSERT_FALSE(tab->sideTiles().bandsPanelHovered);
    const auto plain = hues();
    ASSERT_GT(plain[2], 600u) << "the Result is drawn as a light line";

    for (float x = left + 10.0f; x < kWidth && !tab->sideTiles().bandsPanelHovered; x += 30.0f)
        moveTo(ImVec2(x, kHeight - layout.tools / 2.0f));
    ASSERT_TRUE(tab->sideTiles().bandsPanelHovered);
    frame();
    const auto heat = hues();
    EXPECT_GT(heat[0], plain[0] + 100) << "the boost is red";
    EXPECT_GT(heat[1], plain[1] + 100) << "the cut is green";
    EXPECT_LT(heat[2] * 2, plain[2]) << "the light line is gone";
}

// Hovering a preference-band target's row raises it like a target line: its legend entry takes
// the raised alpha in its place and its band alone is drawn, raised, above the attached curve.
// Hidden, the hovered target shows its band faintly, not a line of its levels.
TEST_F(TabFrames, AHoveredPreferenceBandIsRaisedAboveTheAttachedCurve) {
    addRows({"A"});
    tab->rowList().measurements()[0].colorRgba = 0x3CB4F0FFu;
    for (auto& stock : tab->targetList().targets()) stock.visible = false;  // the band alone in the target colour
    EqualizerTab::TargetEntry band;
    band.name = "Band";
    band.freqsHz = {20.0f, 1000.0f, 20000.0f};
    band.levels = {3.0f, 3.0f, 3.0f};
    band.lowerDb = {0.0f, 1.0f, 0.0f};
    band.upperDb = {6.0f, 5.0f, 6.0f};
    tab->targetList().targets().push_back(band);
    const auto target = static_cast<std::int32_t>(tab->targetList().targets().size()) - 1;
    frame();
    ASSERT_EQ(tab->rowList().attachedMeasIdx(), 0);

    const Theme theme;
    const auto byte = [](float opacity) { return static_cast<std::uint32_t>(opacity * 255.0f); };
    const std::uint32_t attached = 0x00F0B43Cu | (byte(theme.measurementLineOpacity) << 24);
    const std::uint32_t normal = byte(theme.targetLineOpacity);
    const auto fill = [](std::uint32_t alpha) { return static_cast<std::uint32_t>(float(alpha) * 0.16f); };
    const AlphasAround plain = alphasAround(attached, theme.graphTarget);
    ASSERT_EQ(plain.before, (std::set<std::uint32_t>{fill(normal), normal})) << "the band under the attached curve";

    const std::optional<ImVec2> row = targetRowPoint(target);
    ASSERT_TRUE(row);
    struct Case {
        const char* name;
        bool visible;
        std::uint32_t outline;  // the alpha the band is drawn in once the highlight has eased in
        bool inLegend;
    };
    const Case cases[] = {
        {"shown: raised", true, 255u, true},
        {"hidden: faint", false, static_cast<std::uint32_t>(0.55f * float(normal)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tab->targetList().targets()[target].visible = c.visible;
        moveTo(ImVec2(row->x, 60.0f));  // away, until the highlight has faded
        frames(20);
        ASSERT_EQ(tab->frameUi().highlightAmount, 0.0f);
        moveTo(*row);
        for (int i = 0; i < 60 && tab->frameUi().highlightAmount < 1.0f; ++i) frame();
        ASSERT_EQ(tab->frameUi().highlightAmount, 1.0f);
        frame();
        const auto& legend = tab->graphUi().panel.frame.graph.legendEntries;
        const auto entry = std::find_if(legend.begin(), legend.end(), [](const auto& e) { return e.name == "Band"; });
        ASSERT_EQ(entry != legend.end(), c.inLegend);
        if (c.inLegend) {
            EXPECT_EQ(entry->color >> 24, c.outline) << "the entry takes the raised alpha";
        }
        const AlphasAround drawn = alphasAround(attached, theme.graphTarget);
        EXPECT_TRUE(drawn.before.empty()) << "nothing of the target is drawn under the attached curve";
        EXPECT_TRUE(drawn.after.count(c.outline)) << "the band's edges above the attached curve";
        EXPECT_TRUE(drawn.after.count(fill(c.outline))) << "the band's fill above the attached curve";
    }
}

// A flat reference or a compensation target chosen with the middle button glides every curve to
// its new place over the theme's compensation time instead of jumping there; a hovered target's
// highlight eases in.
TEST_F(TabFramesWithRegistry, CompensationsAndHighlightsBlendInInsteadOfJumping) {
    for (const auto& [name, level] : {std::pair{"A", 6.0f}, {"B", 0.0f}})
        equalizer::addMeasurement(
            *tab, testMeasurement(std::string("id:") + name, name, {20.0f, 20000.0f}, {level, level}), false);
    ASSERT_TRUE(equalizer::addTargetCurve(*tab, ResponseCurve{"Mine", {20.0f, 20000.0f}, {4.0f, 4.0f}}));
    const auto mine = static_cast<std::int32_t>(tab->targetList().targets().size()) - 1;
    frames(3);
    const auto levelOf = [&](const char* name) {
        const auto drawn = drawnCurves();
        const auto found = drawn.find(name);
        return found == drawn.end() || found->second.empty() ? NAN : found->second[found->second.size() / 2];
    };
    ASSERT_NEAR(levelOf("A"), 6.0f, 1e-3f);

    moveTo(rowCentre(0));
    click(ImGuiMouseButton_Middle);  // A becomes the flat reference
    ASSERT_EQ(tab->rowList().flatMeasurementIdx(), 0);
    frames(4);
    EXPECT_GT(levelOf("A"), 0.5f) << "A glides towards flat";
    EXPECT_LT(levelOf("A"), 5.5f) << "A glides towards flat";
    frames(30);
    EXPECT_NEAR(levelOf("A"), 0.0f, 1e-3f);
    EXPECT_NEAR(levelOf("B"), -6.0f, 1e-3f);

    const std::optional<ImVec2> row = targetRowPoint(mine);
    ASSERT_TRUE(row);
    moveTo(ImVec2(row->x, 60.0f));  // away, until the highlight has faded
    frames(20);
    ASSERT_EQ(tab->frameUi().highlightAmount, 0.0f);
    moveTo(*row);
    frame();
    const auto& legend = tab->graphUi().panel.frame.graph.legendEntries;
    const auto highlighted = std::find_if(legend.begin(), legend.end(), [](const auto& e) { return e.name == "Mine"; });
    ASSERT_NE(highlighted, legend.end());
    const std::uint32_t alpha = highlighted->color >> 24;
    EXPECT_GT(alpha, 209u) << "the highlight eases in";
    EXPECT_LT(alpha, 255u) << "the highlight eases in";

    click(ImGuiMouseButton_Middle);  // Mine becomes the compensation; A is no longer flat
    ASSERT_EQ(tab->targetList().reviewerCompensationId(), "target:Mine");
    frames(4);
    EXPECT_GT(levelOf("A"), 0.2f) << "A glides from flat to 2 dB";
    EXPECT_LT(levelOf("A"), 1.8f) << "A glides from flat to 2 dB";
    frames(30);
    EXPECT_NEAR(levelOf("A"), 2.0f, 1e-3f);
}

}  // namespace
}  // namespace zemb::test
