// The page's frame: presets column, tile strip with the processing-chain column, graph tile, and
// the undo keys.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"
#include "widgets/undo_shortcut.hpp"

namespace zemb {

namespace {
constexpr ImGuiWindowFlags kFixedChild = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
}

void InputCorrectionPage::handleUndoShortcut() {
    if (ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return;
    const UndoShortcut shortcut = readUndoShortcut();
    if (shortcut == UndoShortcut::Redo)
        tab.redo();
    else if (shortcut == UndoShortcut::Undo)
        tab.undo();
}

void InputCorrectionPage::draw(float width, float height, bool active) {
    if (active) handleUndoShortcut();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    const float bar = 4.0f;
    const float columnMax = std::max(width - bar - 600.0f, 140.0f);
    float column = std::clamp(std::round(tab.presetColumnWidth), 140.0f, columnMax);

    ImGui::BeginChild("##ic_presets", ImVec2(column, height), true, kFixedChild);
    drawPresetsColumn(column, height);
    ImGui::EndChild();
    ImGui::SameLine();
    ImGui::InvisibleButton("##ic_presets_divider", ImVec2(bar, std::max(height, 1.0f)));
    if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.x != 0.0f) {
        column = std::clamp(column + ImGui::GetIO().MouseDelta.x, 140.0f, std::max(width - bar - 4.0f - 600.0f, 140.0f));
        tab.presetColumnWidth = column;
    }
    if (ImGui::IsItemDeactivated()) tab.saveLibrary();
    ImGui::SameLine();

    const float content = std::max(width - column - bar, 1.0f);
    ImGui::BeginChild("##ic_content", ImVec2(content, height), false, kFixedChild);
    const float chain = std::clamp(std::floor(content * 0.16f), 170.0f, 260.0f);
    const float area = std::max(content - chain, 1.0f);
    const std::size_t tiles = tab.stageTiles.size() + 1 + (tab.soundboardTile ? 1 : 0);
    const float minTile = 250.0f;
    const int cols = std::clamp(static_cast<int>(std::floor(area / minTile)), 1, static_cast<int>(tiles));
    const int rows = static_cast<int>((tiles + static_cast<std::size_t>(cols) - 1) / static_cast<std::size_t>(cols));
    const float tileW = std::floor(area / static_cast<float>(cols));
    const float tileH = std::ceil(std::max(9.0f * (ImGui::GetFrameHeight() + 3.0f) + 12.0f, 230.0f));
    const float need = static_cast<float>(rows) * tileH;
    float strip = tab.tileStripHeight > 0.0f
                      ? std::clamp(tab.tileStripHeight, 120.0f, std::max(height - bar - 200.0f, 120.0f))
                      : std::clamp(need, 1.0f, std::max(height * 0.6f, 1.0f));
    const bool overflow = need > strip + 0.5f;

    const ImVec2 origin = ImGui::GetCursorPos();
    ImGui::BeginChild("##ic_tiles", ImVec2(area, strip), false, overflow ? 0 : kFixedChild);
    for (std::size_t k = 0; k < tiles; ++k) {
        const int col = static_cast<int>(k) % cols;
        const int row = static_cast<int>(k) / cols;
        ImGui::SetCursorPos(ImVec2(static_cast<float>(col) * tileW, static_cast<float>(row) * tileH));
        if (k == 0) {
            ImGui::BeginChild("##ic_general", ImVec2(tileW, tileH), true, kFixedChild);
            drawGeneralTile(tileW, tileH);
            ImGui::EndChild();
        } else if (k > tab.stageTiles.size()) {
            ImGui::BeginChild("##ic_soundboard", ImVec2(tileW, tileH), true, kFixedChild);
            tab.soundboardTile->draw(tileW, tileH, tab.selectedDeviceId(),
                                     !tab.endpointTaskRunning && tab.inputApoActive);
            ImGui::EndChild();
        } else {
            ImGui::PushID(tab.stageTiles[k - 1].stage);
            ImGui::BeginChild("##ic_stage_tile", ImVec2(tileW, tileH), true, kFixedChild);
            drawStageTile(k - 1, tileW, tileH);
            ImGui::EndChild();
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    ImGui::SetCursorPos(ImVec2(origin.x + area, origin.y));
    ImGui::BeginChild("##ic_pipeline", ImVec2(chain, strip), true, kFixedChild);
    drawPipelinePanel(chain, strip);
    ImGui::EndChild();

    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + strip));
    ImGui::InvisibleButton("##ic_graph_divider", ImVec2(content, bar));
    if (ImGui::IsItemActive() && ImGui::GetIO().MouseDelta.y != 0.0f) {
        strip = std::clamp(strip + ImGui::GetIO().MouseDelta.y, 120.0f, std::max(height - bar - 4.0f - 200.0f, 120.0f));
        tab.tileStripHeight = strip;
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        tab.tileStripHeight = 0.0f;
        tab.saveLibrary();
    } else if (ImGui::IsItemDeactivated()) {
        tab.saveLibrary();
    }
    const float graphH = std::max(height - strip - bar, 1.0f);
    ImGui::BeginChild("##ic_graph", ImVec2(content, graphH), true, kFixedChild);
    drawGraph(content, graphH);
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    drawUnsavedChangesPrompt();
}

}  // namespace zemb
