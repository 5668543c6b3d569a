#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "autoeq/curve_math.hpp"
#include "tabs/system_eq/views/views.hpp"

namespace zemb {

namespace system_eq {

float px(const SystemEQTab& tab, float pixels) {
    if (pixels == 0.0f) return 0.0f;
    const float scaled = std::round(pixels * tab.interfaceScale);
    return std::abs(scaled) < 1.0f ? std::copysign(1.0f, pixels) : scaled;
}

}  // namespace system_eq

void SystemEQTab::applyGraphCandidates() {
    if (graphDragging) highlightedBandCandidate = selectedBand;
    if (highlightedBandCandidate != highlightedBand) {
        highlightedBand = highlightedBandCandidate;
        requestFrameAfterSeconds(0.0);
    }
    // The band held off with Ctrl is heard and drawn off only while it is pointed at.
    if (auditionBandCandidate != auditionBand) {
        auditionBand = auditionBandCandidate;
        curvesDirty = true;
        publishPending = true;
        requestFrameAfterSeconds(0.0);
    }
}

void SystemEQTab::render(float width, float height) {
    using system_eq::px;
    highlightedBandCandidate = -1;
    auditionBandCandidate = -1;
    if (curvesDirty) {
        rebuildResponseCurves();
        curvesDirty = false;
    }
    const bool interacting = ImGui::IsAnyItemActive();
    trackUndo(false, interacting);
    if (!interacting && !ImGui::GetIO().WantTextInput && ImGui::GetIO().KeyCtrl) {
        if (ImGui::IsKeyPressed(ImGuiKey_Z, false)) undo();
        if (ImGui::IsKeyPressed(ImGuiKey_Y, false)) redo();
    }
    flushPendingSave();
    pollTextExport();

    const float gap = px(*this, 4);
    const float minSidebar = px(*this, 564), minWorkspace = px(*this, 420);
    const float minBottom = px(*this, 150), minGraph = px(*this, 250);
    const float sidebar = std::clamp(sidebarW, minSidebar, std::max(minSidebar, width - gap - minWorkspace));
    const float workspace = std::max(width - sidebar - gap, minWorkspace);
    float bottom = bottomH > 0.0f ? bottomH : std::max(std::floor(0.45f * height), minBottom);
    bottom = std::clamp(bottom, minBottom, std::max(minBottom, height - gap - minGraph));
    const float graphHeight = height - bottom - gap;

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    if (ImGui::BeginChild("##system_eq_sidebar", ImVec2(sidebar, height), false, ImGuiWindowFlags_NoScrollbar)) {
        const float columnW = std::clamp(profileColW, px(*this, 320), std::max(px(*this, 320), sidebar - px(*this, 240)));
        if (ImGui::BeginChild("##system_eq_profiles", ImVec2(columnW, height), false)) {
            system_eq::drawProfilesColumn(*this, columnW, height);
        }
        ImGui::EndChild();
        ImGui::SameLine(0, gap);
        if (ImGui::BeginChild("##system_eq_detail", ImVec2(sidebar - columnW - gap, height), false)) {
            const float detailW = sidebar - columnW - gap;
            system_eq::drawOutputBar(*this, detailW);
            const float listsH = ImGui::GetContentRegionAvail().y;
            const float correctionsH = std::clamp(correctionH, px(*this, 120), std::max(px(*this, 120), listsH - px(*this, 160)));
            if (ImGui::BeginChild("##system_eq_presets", ImVec2(detailW, std::max(1.0f, listsH - correctionsH - gap)), false))
                system_eq::drawPresetsList(*this, detailW, ImGui::GetContentRegionAvail().y);
            ImGui::EndChild();
            ImGui::Dummy(ImVec2(detailW, gap));
            if (ImGui::BeginChild("##system_eq_corrections", ImVec2(detailW, correctionsH), false))
                system_eq::drawCorrectionsList(*this, detailW, correctionsH);
            ImGui::EndChild();
        }
        ImGui::EndChild();
    }
    ImGui::EndChild();
    ImGui::SameLine(0, gap);
    if (ImGui::BeginChild("##system_eq_workspace", ImVec2(workspace, height), false, ImGuiWindowFlags_NoScrollbar)) {
        if (ImGui::BeginChild("##system_eq_graph", ImVec2(workspace, graphHeight), false, ImGuiWindowFlags_NoScrollbar))
            system_eq::drawResponseGraph(*this, workspace, graphHeight);
        ImGui::EndChild();
        ImGui::Dummy(ImVec2(workspace, gap));
        if (ImGui::BeginChild("##system_eq_bottom", ImVec2(workspace, bottom), false))
            system_eq::drawBandsTile(*this, workspace, bottom);
        ImGui::EndChild();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    applyGraphCandidates();
    system_eq::drawUnsavedChangesPopup(*this);
}

}  // namespace zemb
