// "CONVOLUTION": the response in use and its settings, the responses listed from the folder, drops
// of sound files as new responses, the latency, and the rename and delete dialogs of a response.
#include <algorithm>
#include <cstring>
#include <string_view>

#include <imgui.h>

#include "graph/eq_graph.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "native_ui/popup_menu.hpp"
#include "storage/json_files.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "widgets/list_rows.hpp"

namespace zemb {

namespace {
const char* const kFileLocationFailed = "Could not open the file location.";
}

// The context menu of one response file. Opening the location acts at once, while rename and
// delete only leave a target and a request in the page views, which drawConvolutionFileDialogs
// picks up when it next runs.
void SystemEQTab::showConvolutionFileMenu(const std::filesystem::path& path) {
    std::vector<native_ui::NativeMenuItem> items = {native_ui::makeMenuItem(1, "Open File Location"),
                                                    native_ui::makeMenuItem(2, "Rename"),
                                                    native_ui::makeMenuItem(3, "Delete")};
    // The path is captured by copy, because the caller's reference may be a loop local, as it is
    // in drawResponseCombo. The tab is captured by pointer and has to outlive the callback.
    native_ui::showNativeContextMenu(std::move(items), [this, path](std::uint32_t chosen) {
        system_eq::PageViews& views = *pageViewsRole;
        if (chosen == 1) {
            // A started opening is answered on a later frame (reportFileLocationFailures).
            if (!hooksRole->openFileLocation || !hooksRole->openFileLocation(path.parent_path()))
                reportImportFeedback(2, kFileLocationFailed, 0.0f);
        } else if (chosen == 2) {
            views.convolutionRenameTarget = pathToUtf8(path);
            // The field starts with the stem, so the extension is not offered for editing:
            // "hall.wav" shows "hall", and "hall.v2.wav" shows "hall.v2".
            widgets::fillRenameBuffer(views.convolutionRenameBuffer, pathToUtf8(path.stem()));
            views.convolutionRenameRequest = true;
        } else if (chosen == 3) {
            views.convolutionDeleteTarget = pathToUtf8(path);
            views.convolutionDeleteRequest = true;
        }
    });
}

// Reports the openings that had started but failed afterwards; those refused at once were already
// reported by the menu. Without the hook there is nothing to collect.
void SystemEQTab::reportFileLocationFailures() {
    if (!hooksRole->takeFileLocationFailures) return;
    // One notice for the openings answered together: they all say the same.
    if (!hooksRole->takeFileLocationFailures().empty()) reportImportFeedback(2, kFileLocationFailed, 0.0f);
}

namespace system_eq {

namespace {

// The settings store positions in these two arrays, so reordering or inserting an entry changes
// what a stored type or slope means. The clamps and the counts 3 and 4 in drawConvolutionTile have
// to match their lengths.
const char* const kTypes[] = {"Butterworth", "Linkwitz-Riley", "Bessel"};
const char* const kSlopes[] = {"6 dB/oct", "12 dB/oct", "24 dB/oct", "48 dB/oct"};

// Draws the list of responses and returns true only when one was picked. The caller then does the
// work shared by all edits of the tile.
bool drawResponseCombo(SystemEQTab& tab, const Theme& theme, float width) {
    ConvolutionSettings& c = tab.library().config().convolution;
    const std::string preview =
        c.sourcePath.empty() ? std::string("Drop/import IR") : pathToUtf8(utf8ToPath(c.sourcePath).filename());
    bool changed = false;
    ImGui::SetNextItemWidth(width);
    widgets::pushControlStyle(theme);
    // The name shortened to the room left of the arrow, never cut through a letter.
    const std::string shown =
        fitTextToWidth(preview, width - ImGui::GetFrameHeight() - ImGui::GetStyle().FramePadding.x,
                       [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; });
    if (ImGui::BeginCombo("##convolution_source", shown.c_str())) {
        // Read from disk only while the list is open.
        const std::vector<std::string> responses = listConvolutionResponses(tab.library().config().importedConvolutions,
                                                                            tab.convolutionFiles().responsesFolder());
        if (responses.empty()) {
            ImGui::TextDisabled("Drop a response here or into the Convolution responses folder");
        }
        for (std::size_t i = 0; i < responses.size(); ++i) {
            const std::filesystem::path path = utf8ToPath(responses[i]);
            const bool selected = responses[i] == c.sourcePath;
            // The index is the ID because two responses in different folders can have the same
            // file name, and equal labels would give the rows equal IDs.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(pathToUtf8(path.filename()).c_str(), selected)) {
                // The selection goes into the configuration first, so that the latency estimate is
                // made for the new file.
                tab.library().config().selectConvolutionFile(path);
                tab.convolutionFiles().refreshConvolutionLatencyEstimate();
                changed = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
            if (ImGui::IsItemHovered()) widgets::tooltip(theme, responses[i]);
            // A right click opens the file menu for the row under the mouse and leaves the
            // response in use as it is.
            if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) tab.showConvolutionFileMenu(path);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    widgets::popControlStyle();
    // ImGui attaches a drop target to the last item submitted, here the combo box, so no other
    // widget may come between the two.
    if (ImGui::BeginDragDropTarget()) {
        static const DragDrop::ItemType kAudio[] = {DragDrop::ItemType::AudioFile};
        // Dropped files are only queued for import, and `changed` stays as it was: a drop alone
        // does not count as an edit of the settings.
        if (const auto* items = DragDrop::acceptDrop(DragDrop::ItemType::None, kAudio))
            for (const DragDrop::DragItem& item : *items)
                tab.convolutionFiles().queueConvolutionImport(utf8ToPath(item.value), nullptr);
        ImGui::EndDragDropTarget();
    }
    return changed;
}

// The button is drawn with the value as it was before the click, so the flipped state shows on the
// next frame. Returns true on a click.
bool toggle(const Theme& theme, const char* label, bool* value, float width, float height) {
    if (!widgets::styledButton(theme, label, *value, width, height)) return false;
    *value = !*value;
    return true;
}

}  // namespace

// Draws the tile from top to bottom and writes each edit straight into the configuration. The
// controls only raise `changed`; the latency update, the delayed report and the edit mark follow
// once at the end, however many controls changed in the frame.
void drawConvolutionTile(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    ConvolutionSettings& c = tab.library().config().convolution;
    // Comes before the controls so that the latency line below reads the settings after this call.
    tab.convolutionFiles().adoptReportedConvolutionLatency();
    // Catches a source path set by something other than the list here. The path is remembered even
    // when empty, so the estimate is refreshed once per change and not on every frame.
    if (c.sourcePath != tab.convolutionFiles().shownSourcePath()) {
        tab.convolutionFiles().setShownSourcePath(c.sourcePath);
        if (!c.sourcePath.empty()) tab.convolutionFiles().refreshConvolutionLatencyEstimate();
    }
    // Taken before the frame is drawn, since every widget below moves the cursor. The same screen
    // rectangle serves the hover test, the drop target and the drag outline.
    const ImVec2 tileMin = ImGui::GetCursorScreenPos();
    const ImVec2 tileMax(tileMin.x + width, tileMin.y + height);
    tab.pageViews().convolutionTileRect = {tileMin.x, tileMin.y, tileMax.x, tileMax.y, true};
    tab.pageViews().dropTargets.convolution = {tileMin.x, tileMin.y, tileMax.x, tileMax.y, true};
    // With clipping off, the whole rectangle counts, even where the window's current clip area
    // would cut it.
    tab.pageViews().convolutionTileHovered = ImGui::IsMouseHoveringRect(tileMin, tileMax, false);

    widgets::TileFrameDesc frame;
    frame.title = "CONVOLUTION";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    const TileScroll row = beginTileScroll(tab, "##convolution_scroll", box, 120.0f);
    const float gap = px(tab, 6), buttonW = px(tab, 92), label = px(tab, 52);
    const float frameH = ImGui::GetFrameHeight();
    // `y` is the running top of the next row: each row is placed at it and then adds its own
    // height and the gap. A new row has to do the same, or the next one lands on top of it.
    float y = row.top;
    bool changed = false;

    ImGui::SetCursorPos(ImVec2(row.left, y));
    // `|=` evaluates its right side every time. With `||` the controls after a changed one would
    // not be drawn in that frame.
    changed |= toggle(theme, "Convolution##convolution_enabled", &c.enabled, buttonW, frameH);
    ImGui::SetCursorPos(ImVec2(row.left + buttonW + gap, y));
    // The list takes what the button leaves, but keeps a minimum width. If px returns its numbers
    // unscaled, a row of 200 leaves 200 - 92 - 6 = 102, while a row of 150 would leave 52 and gets
    // 80.
    changed |= drawResponseCombo(tab, theme, std::max(row.width - buttonW - gap, px(tab, 80)));
    y += std::max(frameH, px(tab, 20)) + gap;

    ImGui::SetCursorPos(ImVec2(row.left, y));
    // Edits made further down are estimated at the end of this function, so their latency appears
    // here on a later frame.
    ImGui::TextDisabled("Latency: %.1f ms", double(c.latencyMs));
    if (ImGui::IsItemHovered())
        widgets::tooltipf(theme, "IR pre-latency: %.1f ms\nFFT engine: %.1f ms\nTotal: %.1f ms", double(c.irLatencyMs),
                          double(c.engineLatencyMs), double(c.latencyMs));
    y += ImGui::GetTextLineHeight() + gap;

    const float sliderH = px(tab, 22);
    // Stored as a fraction and shown as a percentage: 0.35 becomes 35, and a slider moved to 40
    // stores 0.4. It is written back only on a change, so drawing alone does not round the stored
    // value.
    float wet = c.wet * 100.0f;
    if (widgets::valueSliderRow(theme, "##conv_Wet", "Wet", &wet, 0.0f, 100.0f, "%.0f%%", ImVec2(row.left, y), row.width,
                                label, sliderH, {100.0f, true})
            .changed) {
        c.wet = std::clamp(wet / 100.0f, 0.0f, 1.0f);
        changed = true;
    }
    y += sliderH + gap;
    changed |= widgets::valueSliderRow(theme, "##conv_Vol", "Vol", &c.volumeDb, -24.0f, 24.0f, "%+.1f dB",
                                       ImVec2(row.left, y), row.width, label, sliderH, {0.0f, true})
                   .changed;
    y += sliderH + gap;
    changed |= widgets::logSliderRow(theme, "##convolution_cutoffs", "Cut", &c.highPassHz, &c.lowPassHz, 20.0f, 20000.0f,
                                     ImVec2(row.left, y), row.width, label, px(tab, 36), {0.0f, true}, {0.0f, true},
                                     true)
                   .changed;
    y += px(tab, 36) + gap;

    widgets::pushControlStyle(theme);
    // Clamped copies keep the array lookups in range. A stored type of 7 shows as entry 2,
    // "Bessel", and remains 7 in the configuration until the user picks another.
    int type = std::clamp(c.type, 0, 2), slope = std::clamp(c.slopeIndex, 0, 3);
    // -1 stands for no entry under the mouse, which is also what remains while a list is closed.
    int hoveredType = -1, hoveredSlope = -1;
    if (widgets::comboBox(theme, "##convolution_type", "Type", &type, kTypes, 3, ImVec2(row.left, y), row.width,
                          &hoveredType, label)
            .changed) {
        c.type = type;
        changed = true;
    }
    y += frameH + gap;
    if (widgets::comboBox(theme, "##convolution_slope", "Slope", &slope, kSlopes, 4, ImVec2(row.left, y), row.width,
                          &hoveredSlope, label)
            .changed) {
        c.slopeIndex = slope;
        changed = true;
    }
    widgets::popControlStyle();
    // The hovered entries are shared through the page views. A frame is requested only when one of
    // them differs from the last frame; an unconditional request would keep the page drawing
    // without end.
    if (hoveredType != tab.pageViews().hoveredConvolutionType ||
        hoveredSlope != tab.pageViews().hoveredConvolutionSlope) {
        tab.pageViews().hoveredConvolutionType = hoveredType;
        tab.pageViews().hoveredConvolutionSlope = hoveredSlope;
        tab.requestFrameNow();
    }
    y += frameH + gap;

    ImGui::SetCursorPos(ImVec2(row.left, y));
    changed |= toggle(theme, "Crossover##conv_crossover", &c.crossover, buttonW, frameH);
    ImGui::SetCursorPos(ImVec2(row.left + buttonW + px(tab, 10), y + px(tab, 1)));
    changed |= widgets::labelledButton(theme, "conv_normalize", "Normalize", &c.normalize);
    y += px(tab, 23) + gap;
    ImGui::SetCursorPos(ImVec2(row.left, y));
    if (widgets::labelledButton(theme, "conv_remove_pre", "Remove IR pre-latency", &c.removePreLatency)) {
        tab.convolutionFiles().refreshConvolutionLatencyEstimate();
        changed = true;
    }
    endTileScroll();
    // Called on every frame and after the scroll area has ended, so the dialogs do not belong to
    // the scrolled content.
    drawConvolutionFileDialogs(tab);
    // The position of a drag from outside the application comes from the drop handler, not from
    // ImGui's mouse, and is compared in the same screen coordinates as the tile.
    const DragDrop::OsDragHover hover = DragDrop::osDragHover();
    if (hover.active && hover.x >= tileMin.x && hover.x <= tileMax.x && hover.y >= tileMin.y && hover.y <= tileMax.y)
        widgets::drawSelectionRect(ImGui::GetWindowDrawList(), tileMin, tileMax, theme);

    if (changed) {
        // The estimate has to come first, because the next line reads its result. With an estimate
        // of 12 ms the effective latency is 12 while convolution is on and 0 while it is off.
        tab.convolutionFiles().refreshConvolutionLatencyEstimate();
        tab.convolutionFiles().setEffectiveLatencyMs(c.enabled ? c.latencyMs : 0.0f);
        // The report waits a quarter of a second, and a frame is requested for the same moment so
        // that an idle page is drawn when the report falls due.
        tab.endpointReports().refreshLatencyReportAfter(0.25);
        tab.requestFrameIn(0.25);
        tab.editMarks().markSettingsEdited();
    }
}

// Runs the rename and delete dialogs from the targets and requests the file menu left behind. Each
// request is cleared as soon as it is read, so one menu choice opens its dialog once.
void drawConvolutionFileDialogs(SystemEQTab& tab) {
    const Theme& theme = currentTheme().theme();
    widgets::DialogDesc rename;
    rename.title = "RENAME FILE";
    rename.openNow = tab.pageViews().convolutionRenameRequest;
    // Copied before the request is cleared, so that the name field is given the keyboard only for
    // the opening; asking on every frame would pull the focus back from the buttons.
    const bool focusName = tab.pageViews().convolutionRenameRequest;
    tab.pageViews().convolutionRenameRequest = false;
    if (widgets::beginDialog(theme, "##convolution_rename", rename) == 1) {
        // The file is the one the menu was opened on, which need not be the response in use.
        const std::filesystem::path target = utf8ToPath(tab.pageViews().convolutionRenameTarget);
        widgets::dialogText(theme, "New name for " + pathToUtf8(target.filename()), 0);
        if (focusName) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(-1.0f);
        // Returns true on Enter, not on each typed letter. `sizeof` gives the capacity only while
        // the buffer is an array member; a pointer there would give the size of the pointer.
        const bool entered = ImGui::InputText("##convolution_rename_name", tab.pageViews().convolutionRenameBuffer,
                                              sizeof tab.pageViews().convolutionRenameBuffer,
                                              ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
        static constexpr std::string_view kButtons[] = {"Rename", "Cancel"};
        const int clicked = widgets::dialogButtons(theme, kButtons, 0, false);
        // Enter in the field counts as "Rename". The dialog closes without looking at the outcome
        // of the renaming.
        if (entered || clicked == 0) {
            tab.convolutionFiles().renameConvolutionFile(target, tab.pageViews().convolutionRenameBuffer);
            widgets::closeDialog();
        } else if (clicked == 1) {
            widgets::closeDialog();
        }
        widgets::endDialog();
    }
    widgets::DialogDesc remove;
    remove.title = "DELETE FILE";
    remove.openNow = tab.pageViews().convolutionDeleteRequest;
    tab.pageViews().convolutionDeleteRequest = false;
    if (widgets::beginDialog(theme, "##convolution_delete", remove) == 1) {
        const std::filesystem::path target = utf8ToPath(tab.pageViews().convolutionDeleteTarget);
        widgets::dialogText(theme, "Delete " + pathToUtf8(target.filename()) + " from disk?", 0);
        static constexpr std::string_view kButtons[] = {"Delete", "Cancel"};
        const int clicked = widgets::dialogButtons(theme, kButtons, 1, true);
        // The results are positions in kButtons, so 0 is "Delete" here; changing the order of the
        // labels would swap what the two buttons do.
        if (clicked == 0) {
            tab.convolutionFiles().deleteConvolutionFile(target);
            widgets::closeDialog();
        } else if (clicked == 1) {
            widgets::closeDialog();
        }
        widgets::endDialog();
    }
}

}  // namespace system_eq
}  // namespace zemb
