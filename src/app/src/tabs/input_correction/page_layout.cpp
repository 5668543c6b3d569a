// The page's frame: presets column, tile strip with the processing-chain column, graph tile, and
// the undo keys. Sizes are design pixels scaled by the interface scale; the two dividers store
// their sizes unscaled, so a layout survives a change of scale.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/soundboard_tile.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/containers.hpp"
#include "widgets/hidden_parts_on_scrollbar.hpp"
#include "widgets/undo_shortcut.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"

namespace zemb {

namespace {

// For children whose content is laid out to their exact size, so neither a scroll bar nor the
// wheel may shift it.
constexpr ImGuiWindowFlags kFixedChild = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// A stored design size at the interface scale (whole pixels when the scale is not 1).
float scaledStored(float value) {
    // A stored 210 at scale 1.25 gives 262.5 and so 263. At scale 1 the value passes through
    // unrounded.
    const float scale = interfaceScale();
    return scale == 1.0f ? value : std::round(value * scale);
}

// n + 1 edges of n equal cells over `length`, whole pixels, never going back.
std::vector<float> cellEdges(float length, int cells) {
    // Needs at least one cell, since the count is a divisor. Rounding the edges instead of a cell
    // width leaves no gap or leftover: length 100 in 3 cells gives 0, 33, 67, 100, so the middle
    // cell is one pixel wider.
    std::vector<float> edges(static_cast<std::size_t>(cells) + 1);
    for (int i = 0; i <= cells; ++i) {
        const float edge = std::round(length * static_cast<float>(i) / static_cast<float>(cells));
        edges[static_cast<std::size_t>(i)] = i == 0 ? edge : std::max(edge, edges[static_cast<std::size_t>(i) - 1]);
    }
    return edges;
}

// The height of every tile of the grid: the taller of a stage tile's rows and the general tile.
float inputTileHeight(float tileWidth, float padding, float border) {
    const float hdr = std::round(widgets::tileHeaderHeight());
    const float fh = ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y;
    const float fs = std::round(ImGui::GetFontSize());
    // Seven rows of controls, but never less than 92 design pixels of body.
    const float stage = border + hdr + padding + std::max(scalePx(92.0f), 7.0f * (fh + scalePx(3.0f))) + padding;
    // A narrow tile gets 27 design pixels more for a wrapped line. At scale 1 with padding 8 the
    // limit is a tile width of 358.
    const float wrap = tileWidth - padding >= scalePx(322.0f) + padding + 4.0f * scalePx(5.0f) ? 0.0f : scalePx(27.0f);
    const float meters = 2.0f * (std::round(18.0f * interfaceScale()) + scalePx(16.0f)) + std::round(5.0f * interfaceScale());
    const float general = scalePx(4.0f) + meters + scalePx(10.0f) + border + hdr + padding + scalePx(84.0f) + wrap +
                          2.0f * (scalePx(4.0f) + fh) + 2.0f * fs + scalePx(2.0f) + padding;
    // Rounded up, so a fraction of a pixel never cuts the last row.
    return std::ceil(std::max(stage, general));
}

}  // namespace

// Defined in another source file, so a change to its parameter there has to be repeated here.
const char* inputStageTileTitle(std::int32_t stage);

void InputCorrectionPage::handleUndoShortcut() {
    // With any popup open, at any level, the keys are left alone, so the chain can't change behind
    // it.
    if (ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) return;
    const UndoShortcut shortcut = readUndoShortcut();
    if (shortcut == UndoShortcut::Redo)
        tab.redo();
    else if (shortcut == UndoShortcut::Undo)
        tab.undo();
}

// Works from left to right and top to bottom, because each divider may change the size that the
// parts after it use. A part drawn before its divider takes the new size on the next frame.
void InputCorrectionPage::draw(float width, float height, bool active) {
    if (active) handleUndoShortcut();
    const Theme& theme = currentTheme().theme();
    // Zero padding and spacing let the children and dividers meet without gaps. The styles stay in
    // force inside the tile drawing called from here, and the three pushes are matched by the
    // single pop near the end.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    const float bar = std::max(scalePx(4.0f), 1.0f);
    const float border = widgets::clampBorderWidth(theme.outlineThickness);
    const float scale = interfaceScale();

    // 1-2. Presets column and its divider.
    const float columnMin = scalePx(140.0f);
    // The upper limit is raised to the minimum when the page is narrow, since std::clamp needs
    // ordered limits. At scale 1, a width of 700 with a bar of 4 leaves 96, so the column gets
    // 140.
    float column = std::clamp(scaledStored(tab.pageInteraction().presetColumnWidth()), columnMin,
                              std::max(width - bar - scalePx(600.0f), columnMin));
    ImGui::BeginChild("##ic_presets", ImVec2(column, height), false, kFixedChild);
    drawPresetsColumn(column, height);
    ImGui::EndChild();
    ImGui::SameLine();
    if (widgets::splitter(theme, "##ic_presets_divider", false, &column, width, columnMin,
                          scalePx(4.0f) + scalePx(600.0f)))
        tab.pageInteraction().presetColumnWidth() = std::max(column, columnMin) / scale;
    // Saved once when the divider is let go, not on each frame of the drag. It asks about the last
    // item, so nothing may be drawn between the splitter and this line.
    if (ImGui::IsItemDeactivated()) tab.saveLibrary();
    ImGui::SameLine();

    // 3-6. Content: tile grid beside the processing-chain column, then the graph.
    const float content = std::max(width - column - bar, 1.0f);
    ImGui::BeginChild("##ic_content", ImVec2(content, height), false, kFixedChild);
    // About a sixth of the content, within limits: at scale 1, 1210 gives 193.
    const float chain = std::clamp(std::floor(content * 0.16f), scalePx(170.0f), scalePx(260.0f));
    // One border wider than the space left over, so the grid and the chain column share a single
    // line.
    const float area = std::max(content - chain + border, 1.0f);
    const std::size_t stageCount = tab.editedChain().stageTiles().size();
    // The general tile is always there, so the count is at least 1 and the column clamp below has
    // valid limits.
    const int tiles = static_cast<int>(stageCount) + 1 + (tab.soundboard() ? 1 : 0);
    const float padding = widgets::panelPadding(theme);
    const float generalMin = scalePx(190.0f) + padding + 3.0f * scalePx(5.0f) + scalePx(58.0f);
    const float minTile = std::max(padding + generalMin, scalePx(250.0f));
    // Neighbours share a border, so each column costs a tile less one border. With area 1001,
    // border 1 and a minimum of 251, that is 1000 / 250 = 4 columns, and never more columns than
    // tiles.
    const int cols = std::clamp(static_cast<int>(std::floor((area - border) / std::max(minTile - border, 1.0f))), 1, tiles);
    // Division rounded up: 7 tiles in 3 columns take 3 rows.
    const int rows = (tiles + cols - 1) / cols;
    // Used only to work out the tile height; the drawn widths come from cellEdges.
    const float tileW = std::floor((area + static_cast<float>(cols - 1) * border) / static_cast<float>(cols));
    const float tileH = inputTileHeight(tileW, padding, border);
    // Shared borders are counted once: 3 rows of 300 with border 1 need 898.
    const float need = static_cast<float>(rows) * tileH - static_cast<float>(rows - 1) * border;
    const float stripMin = scalePx(120.0f);
    // A stored height of zero means automatic: what the rows need, up to 60 % of the page. A
    // height set by dragging is kept between the minimum and what leaves 200 design pixels for the
    // graph.
    float strip = tab.pageInteraction().tileStripHeight() > 0.0f
                      ? std::clamp(scaledStored(tab.pageInteraction().tileStripHeight()), stripMin,
                                   std::max(height - bar - scalePx(200.0f), stripMin))
                      : std::clamp(need, 1.0f, std::max(height * 0.6f, 1.0f));
    // Half a pixel of slack keeps rounding from bringing up a scroll bar.
    const bool overflow = need > strip + 0.5f;

    // 7-12. The tile grid.
    const ImVec2 origin = ImGui::GetCursorPos();
    hoveredTileStage = -1;
    // The release is handled before dropValid and handleRects are reset, while they still hold the
    // last frame's drop state.
    if (stageDrag.dragged >= 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) finishStageDrag();
    stageDrag.dropValid = false;
    handleRects.clear();
    ImGui::BeginChild("##ic_tiles", ImVec2(area, strip), false, overflow ? 0 : kFixedChild);
    // One border is held back because every cell is drawn a border larger than its edges.
    const float gridW = std::max(area - (overflow ? ImGui::GetStyle().ScrollbarSize : 0.0f) - border, 1.0f);
    // Rows that fit are stretched to fill the strip; rows that don't keep their natural height and
    // scroll.
    const float gridH = overflow ? need - border : std::max(strip - border, 1.0f);
    const std::vector<float> xs = cellEdges(gridW, cols), ys = cellEdges(gridH, rows);
    for (int k = 0; k < tiles; ++k) {
        const auto col = static_cast<std::size_t>(k % cols), row = static_cast<std::size_t>(k / cols);
        const ImVec2 at(xs[col], ys[row]);
        // The extra border makes each tile overlap the next, so two tiles show one line between
        // them.
        const ImVec2 size(xs[col + 1] - xs[col] + border, ys[row + 1] - ys[row] + border);
        ImGui::SetCursorPos(at);
        if (k == 0) {
            ImGui::BeginChild("##ic_general", size, false, kFixedChild);
            drawGeneralTile(size.x, size.y);
            ImGui::EndChild();
        } else if (static_cast<std::size_t>(k) <= stageCount) {
            const InputCorrectionTab::StageTile& stage =
                tab.editedChain().stageTiles()[static_cast<std::size_t>(k) - 1];
            // The ID follows the stage and not its place, so ImGui keeps the tile's state when
            // stages are reordered.
            ImGui::PushID(stage.stage);
            ImGui::BeginChild("##ic_stage_tile", size, false, kFixedChild);
            drawStageTile(static_cast<std::size_t>(k) - 1, size.x, size.y);
            ImGui::EndChild();
            // Read after EndChild, when the last item is the child itself. These are screen
            // positions, one per stage in tile order.
            handleRects.push_back({ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                                   ImGui::GetItemRectMax().y});
            ImGui::PopID();
        } else {
            ImGui::BeginChild("##ic_soundboard", size, false, kFixedChild);
            tab.soundboard()->draw(size.x, size.y, tab.selectedDeviceId(),
                                   !tab.endpointTasks().running() && tab.microphoneStatus().apoActive());
            ImGui::EndChild();
        }
    }
    {
        const ImVec2 min = ImGui::GetWindowPos();
        // Comes after the loop because it needs the rectangles of all stages, and is given the
        // visible part of the strip as bounds.
        drawStageDropIndicator(handleRects, min, ImVec2(min.x + area, min.y + strip));
    }
    ImGui::SetCursorPos(ImVec2(0.0f, gridH + border));
    // Moving the cursor alone doesn't extend the content, so an empty item marks the bottom, last
    // border included.
    ImGui::Dummy(ImVec2(1.0f, 0.0f));
    // The scroll bar names the tiles of each row the view cuts or hides.
    if (overflow) {
        // Must follow the same order as the drawing loop: general, stages, soundboard.
        const auto tileTitle = [&](int k) -> std::string {
            if (k == 0) return "GENERAL CONFIG";
            if (static_cast<std::size_t>(k) <= stageCount)
                return inputStageTileTitle(tab.editedChain().stageTiles()[static_cast<std::size_t>(k) - 1].stage);
            return "SOUNDBOARD";
        };
        std::vector<widgets::ScrolledPart> parts;
        for (int row = 0; row < rows; ++row) {
            std::string names;
            // The last row may be short: with 7 tiles in 3 columns it holds only tile 6.
            for (int k = row * cols; k < std::min(tiles, (row + 1) * cols); ++k)
                names += std::string(names.empty() ? "" : ", ") + tileTitle(k);
            const auto r = static_cast<std::size_t>(row);
            parts.push_back({names, ys[r], ys[r + 1] + border});
        }
        widgets::nameHiddenPartsOnVerticalScrollbar(parts, theme.textSecondary);
    }
    ImGui::EndChild();

    // 13. The processing-chain column overlaps the grid's right border.
    ImGui::SetCursorPos(ImVec2(origin.x + area - border, origin.y));
    ImGui::BeginChild("##ic_pipeline", ImVec2(chain, strip), false, kFixedChild);
    drawPipelinePanel(chain, strip);
    ImGui::EndChild();

    // 14. The graph divider: a double click returns the strip to its automatic height.
    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + strip));
    // May change strip, which the graph's position and height below then use.
    if (widgets::splitter(theme, "##ic_graph_divider", true, &strip, height, stripMin,
                          scalePx(4.0f) + scalePx(200.0f)))
        tab.pageInteraction().tileStripHeight() = std::max(strip, stripMin) / scale;
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        // Runs after the splitter's own write, so the zero wins if both happen in one frame.
        tab.pageInteraction().tileStripHeight() = 0.0f;
        tab.saveLibrary();
    } else if (ImGui::IsItemDeactivated()) {
        tab.saveLibrary();
    }

    // 15. The graph tile.
    ImGui::SetCursorPos(ImVec2(origin.x, ImGui::GetCursorPosY() - border));
    // The tile starts one border higher, so it is one border taller to still end at the page's
    // bottom.
    const float graphH = std::max(height - strip - bar, 1.0f) + border;
    ImGui::BeginChild("##ic_graph", ImVec2(content, graphH), false, kFixedChild);
    widgets::TileFrameDesc frame;
    frame.title = "RESPONSE";
    frame.width = content;
    frame.height = graphH;
    graphHeaderHeight = widgets::drawTileFrame(theme, frame).headerHeight;
    drawGraph(content, graphH);
    // Drawn after the graph, so the curves don't cover the outline.
    widgets::drawTileBorder(theme, frame);
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    // Called after the pop and outside both children, so the prompt gets the usual padding.
    drawUnsavedChangesPrompt();
}

}  // namespace zemb
