/*
 * Draws the page once per frame and settles the state that its parts share through the page views.
 * render resets the hover candidates, rebuilds dirty curves and records undo steps, then draws the
 * sidebar, the graph and the tile strip. What the pointer was found over is compared with the kept
 * highlight, audition and preview only after the parts concerned are drawn. A changed audition or
 * preview marks the curves dirty and a publish pending, so the rebuild falls in the next frame.
 * Stored sizes are clamped to the page on each pass, and dividers write them back.
 */
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "autoeq/curve_math.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/text_exports.hpp"
#include "tabs/system_eq/tiles/resonance_analysis.hpp"
#include "tabs/system_eq/undo/undo_steps.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/containers.hpp"
#include "widgets/undo_shortcut.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"

namespace zemb {

namespace system_eq {

// Scales a design size to whole pixels. Zero stays zero, but any other size keeps at least one
// pixel and its sign, so thin gaps never vanish: at a scale of 0.4, 1 rounds to 0 and comes back
// as 1, while -1 comes back as -1. At 1.25, 5 gives 6.
float px(const SystemEQTab& tab, float pixels) {
    if (pixels == 0.0f) return 0.0f;
    const float scaled = std::round(pixels * tab.pageViews().interfaceScale);
    return std::abs(scaled) < 1.0f ? std::copysign(1.0f, pixels) : scaled;
}

}  // namespace system_eq

namespace {

// With the any-id flag ImGui ignores the id, hence the null; the level flag makes it look through
// the whole popup stack instead of the current level.
bool anyPopupOpen() { return ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

}  // namespace

// A focused text field keeps the undo keys for its own text, and an active item or open popup
// blocks them so that no step is undone in the middle of an edit.
bool SystemEQTab::canUseUndoShortcut() const {
    return pageViewsRole->pageActive && !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive() && !anyPopupOpen();
}

void SystemEQTab::handleUndoShortcut() {
    const UndoShortcut shortcut = readUndoShortcut();
    if (shortcut == UndoShortcut::Undo) undoStepsRole->undo();
    if (shortcut == UndoShortcut::Redo) undoStepsRole->redo();
}

// Runs after the graph is drawn. During a drag the selected band stays highlighted, even when the
// pointer is no longer over it.
void SystemEQTab::applyGraphCandidates() {
    auto& highlightedBandCandidate = pageViewsRole->highlightedBandCandidate;
    if (pageViewsRole->graphDragging) highlightedBandCandidate = library().selectedBand();
    if (highlightedBandCandidate != pageViewsRole->highlightedBand) {
        pageViewsRole->highlightedBand = highlightedBandCandidate;
        // The views of this frame were drawn with the old highlight, so another frame is requested
        // at once.
        requestFrameAfterSeconds(0.0);
    }
    // The band held off with Ctrl is heard and drawn off only while it is pointed at.
    if (pageViewsRole->auditionBandCandidate != pageViewsRole->auditionBand) {
        pageViewsRole->auditionBand = pageViewsRole->auditionBandCandidate;
        curvesRole->setCurvesDirty(true);
        publisherRole->setPublishPending(true);
        requestFrameAfterSeconds(0.0);
    }
}

// Chooses the preset to preview from the hovered row and the keys. With preset 1 active, Shift
// over row 3 gives 3, and Shift over row 1 gives -1, since that preset is already in use. Ctrl
// gives the hovered row with the EQ left out, the active row included, and wins when both keys are
// held.
void SystemEQTab::updatePresetPreview(bool ctrl, bool shift, bool possible) {
    std::int32_t index = -1;
    bool withoutEq = false;
    const Profile* profile = library().activeProfile();
    const auto inside = [profile](std::int32_t i) {
        return profile && i >= 0 && static_cast<std::size_t>(i) < profile->presets.size();
    };
    // The order matters: the first inside call is false without a profile, which keeps the second
    // from reading through a null pointer.
    if (possible && inside(pageViewsRole->hoveredPresetRow) && inside(profile->activePresetIndex)) {
        if (ctrl) {
            index = pageViewsRole->hoveredPresetRow;
            withoutEq = true;
        } else if (shift && pageViewsRole->hoveredPresetRow != profile->activePresetIndex) {
            index = pageViewsRole->hoveredPresetRow;
        }
    }
    // Without this return a held key would request a publish and a curve rebuild in every frame.
    if (index == pageViewsRole->previewPreset && withoutEq == pageViewsRole->previewWithoutEq) return;
    pageViewsRole->previewPreset = index;
    pageViewsRole->previewWithoutEq = withoutEq;
    publisherRole->setPublishPending(true);
    curvesRole->setCurvesDirty(true);
    requestFrameAfterSeconds(0.0);
}

// The sidebar: the profiles over the "APPLY" tile, a divider, then the channel corrections over
// the presets. The stored sizes are clamped for the frame only; they change through the dividers.
void SystemEQTab::drawColumns(float width, float height) {
    using system_eq::px;
    const Theme& theme = currentTheme().theme();
    const float gap = std::max(px(*this, 4), 1.0f);
    const float minColumn = px(*this, 320), minDetail = px(*this, 240);
    const float minCorrections = px(*this, 80), minPresets = px(*this, 100);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. At scale 1 a width of 564 leaves 564 - 4 - 240 = 320, so the column is exactly 320
    // and the detail side 240.
    const float columnW = std::clamp(pageViewsRole->profileColW, minColumn, std::max(minColumn, width - gap - minDetail));
    const float detailW = width - columnW - gap;
    const float correctionsH =
        std::clamp(pageViewsRole->correctionH, minCorrections, std::max(minCorrections, height - gap - minPresets));
    const float presetsH = height - correctionsH - gap;
    const float applyBarH = std::min(system_eq::outputBarHeight(*this), height);
    // ImGui reads a child size of zero or less as relative to the space left, so the height stays
    // at 1 or more.
    const float profilesH = std::max(height - applyBarH, 1.0f);

    if (ImGui::BeginChild("##profiles_column", ImVec2(columnW, height), false, ImGuiWindowFlags_NoScrollbar)) {
        if (ImGui::BeginChild("##profiles_tile", ImVec2(columnW, profilesH), false))
            system_eq::drawProfilesColumn(*this, columnW, profilesH);
        // EndChild is due even when BeginChild returned false, so it stands outside the condition
        // here and for the other children.
        ImGui::EndChild();
        ImGui::SetCursorPos(ImVec2(0.0f, profilesH));
        if (ImGui::BeginChild("##system_eq_apply_bar", ImVec2(columnW, applyBarH), false, ImGuiWindowFlags_NoScrollbar))
            system_eq::drawOutputBar(*this, columnW, applyBarH);
        ImGui::EndChild();
    }
    ImGui::EndChild();
    ImGui::SameLine(0, 0);
    float newColumn = columnW;
    // A divider's move is written at once, in each frame it moves.
    if (widgets::splitter(theme, "##profiles_column_divider", false, &newColumn, width - gap, minColumn, minDetail)) {
        // This frame keeps the widths computed above; the new one is read on the next pass.
        pageViewsRole->profileColW = newColumn;
        saveLayout();
    }
    ImGui::SameLine(0, 0);
    if (ImGui::BeginChild("##profile_detail_column", ImVec2(detailW, height), false, ImGuiWindowFlags_NoScrollbar)) {
        if (ImGui::BeginChild("##corrections_panel", ImVec2(detailW, correctionsH), false))
            system_eq::drawCorrectionsList(*this, detailW, correctionsH);
        ImGui::EndChild();
        float newCorrections = correctionsH;
        if (widgets::splitter(theme, "##correction_preset_divider", true, &newCorrections, height - gap, minCorrections,
                              minPresets)) {
            pageViewsRole->correctionH = newCorrections;
            saveLayout();
        }
        if (ImGui::BeginChild("##presets_panel", ImVec2(detailW, presetsH), false))
            system_eq::drawPresetsList(*this, detailW, presetsH);
        ImGui::EndChild();
    }
    ImGui::EndChild();
}

void SystemEQTab::render(float width, float height) {
    auto& tileStripHeight = pageViewsRole->tileStripHeight;
    auto& highlightedBandCandidate = pageViewsRole->highlightedBandCandidate;
    using system_eq::px;
    fileImportsRole->pumpDropIntake();
    autoEQRole->updateAutoEQRun(ImGui::GetIO().DeltaTime);
    // Cleared before drawing, so a band or row no longer pointed at falls back to -1 by itself.
    highlightedBandCandidate = -1;
    pageViewsRole->auditionBandCandidate = -1;
    pageViewsRole->hoveredPresetRow = -1;
    resonanceRole->syncResonanceEndpoint(outputEndpointRole->endpointId());
    // Rebuilt before any view draws; a flag raised further down waits for the next frame.
    if (curvesRole->curvesDirty()) {
        curvesRole->rebuildResponseCurves();
        curvesRole->setCurvesDirty(false);
    }
    // A drag, an open popup or a run's animation is one step, recorded once it ends.
    const bool interacting = ImGui::IsAnyItemActive() || anyPopupOpen() || pageViewsRole->graphDragging ||
                             autoEQRole->run().active;
    // Recording comes before the shortcut, so an edit that has just ended is already a step when
    // undo is pressed.
    undoStepsRole->trackUndo(false, interacting);
    if (canUseUndoShortcut()) handleUndoShortcut();
    editMarksRole->flushPendingSave();
    textExportsRole->pollTextExport();

    const float gap = px(*this, 4);
    const float minSidebar = px(*this, 564), minWorkspace = px(*this, 420);
    const float minBottom = px(*this, 150), minGraph = px(*this, 250);
    // At scale 1 and a width of 1000, a stored 700 is cut to 1000 - 4 - 420 = 576.
    const float sidebar = std::clamp(pageViewsRole->sidebarW, minSidebar, std::max(minSidebar, width - gap - minWorkspace));
    // The page of the smallest window is narrower than the two least widths and the divider: the
    // workspace gives up the difference, so that nothing reaches past the page's right edge.
    const float workspace = std::max(width - sidebar - gap, 1.0f);
    // Automatic: as tall as the tiles' rows need (330 until they have said), at most 45 % of the page.
    float bottom = pageViewsRole->bottomH > 0.0f ? pageViewsRole->bottomH
                                  : std::min(std::max(std::floor(0.45f * height), minBottom),
                                             tileStripHeight > 0.0f ? tileStripHeight : px(*this, 330));
    // At scale 1 and a height of 800, a stored 600 becomes 546 and leaves the graph its 250. At
    // 380 the strip keeps 150 and the graph shrinks to 226.
    bottom = std::clamp(bottom, minBottom, std::max(minBottom, height - gap - minGraph));
    const float graphHeight = height - bottom - gap;

    // Zero padding and spacing let the children and dividers add up exactly to the page size.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    if (ImGui::BeginChild("##system_eq_sidebar", ImVec2(sidebar, height), false, ImGuiWindowFlags_NoScrollbar))
        drawColumns(sidebar, height);
    ImGui::EndChild();
    {
        // Has to follow the sidebar, which draws the preset list, because the hovered row was
        // reset at the start of the frame.
        const ImGuiIO& io = ImGui::GetIO();
        updatePresetPreview(io.KeyCtrl, io.KeyShift,
                            pageViewsRole->pageActive && !io.WantTextInput && !ImGui::IsAnyItemActive() && !pageViewsRole->graphDragging &&
                                !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId));
    }
    const Theme& theme = currentTheme().theme();
    ImGui::SameLine(0, 0);
    float newSidebar = sidebar;
    if (widgets::splitter(theme, "##system_eq_main_divider", false, &newSidebar, width - gap, minSidebar, minWorkspace)) {
        pageViewsRole->sidebarW = newSidebar;
        saveLayout();
    }
    ImGui::SameLine(0, 0);
    if (ImGui::BeginChild("##system_eq_workspace", ImVec2(workspace, height), false, ImGuiWindowFlags_NoScrollbar)) {
        if (ImGui::BeginChild("##system_eq_graph", ImVec2(workspace, graphHeight), false, ImGuiWindowFlags_NoScrollbar)) {
            system_eq::drawResponseGraph(*this, workspace, graphHeight);
            // The graph is a tile like the strip's below it: framed, without a header.
            widgets::TileFrameDesc border;
            border.width = workspace;
            border.height = graphHeight;
            border.hasHeader = false;
            widgets::drawTileBorder(theme, border);
        }
        ImGui::EndChild();
        float newGraph = graphHeight;
        if (widgets::splitter(theme, "##system_eq_graph_divider", true, &newGraph, height - gap, minGraph, minBottom)) {
            // The divider moves the graph's height, but the strip's is stored: at 800 high with a
            // gap of 4, a graph of 500 stores 296. A positive value ends the automatic height.
            pageViewsRole->bottomH = height - newGraph - gap;
            saveLayout();
        }
        // IsItemHovered refers to the last item submitted, so this check must stay directly behind
        // the splitter. Coming second, its zero also replaces a height stored by the same click.
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            pageViewsRole->bottomH = 0.0f;  // automatic again
            saveLayout();
        }
        if (ImGui::BeginChild("##system_eq_bottom", ImVec2(workspace, bottom), false))
            system_eq::drawTileStrip(*this, workspace, bottom);
        ImGui::EndChild();
    }
    ImGui::EndChild();
    // The count matches the three pushes above. Popping here keeps the popup and panel below from
    // inheriting the zero padding.
    ImGui::PopStyleVar(3);
    applyGraphCandidates();
    autoEQRole->drawAutoEQBatchSettingsPopup();
    system_eq::drawChannelCorrectionPanel(*this);
}

}  // namespace zemb
