// The panels and jobs the page hosts in their simplest form: a sources tile listing the library's
// sources, a detail tile naming the detail entry with the status line, and no context menu or
// calibration import. Each is replaced as a whole by its full component; downloads go to the
// tab's download queue.
#include "tabs/measurements/measurements_tab.hpp"

#include <algorithm>

#include <imgui.h>

#include "ui/theme_state.hpp"
#include "widgets/containers.hpp"

namespace zemb {

namespace {

// Returns the screen position below the lines.
ImVec2 drawTextTile(const char* title, float width, float height, const std::vector<std::string>& lines) {
    const Theme& theme = currentTheme().theme();
    widgets::TileFrameDesc tile;
    tile.title = title;
    tile.width = width;
    tile.height = height;
    const ImVec2 start = ImGui::GetCursorPos();
    const widgets::TileFrameResult frame = widgets::drawTileFrame(theme, tile);
    ImGui::SetCursorPos(ImVec2(start.x + theme.stylePadding, start.y + frame.headerHeight + theme.stylePadding));
    ImGui::PushTextWrapPos(start.x + width - theme.stylePadding);
    for (const auto& line : lines) {
        ImGui::SetCursorPosX(start.x + theme.stylePadding);
        ImGui::TextUnformatted(line.c_str());
    }
    ImGui::PopTextWrapPos();
    const ImVec2 below = ImGui::GetCursorScreenPos();
    widgets::drawTileBorder(theme, tile);
    ImGui::SetCursorPos(ImVec2(start.x, start.y + height));
    return below;
}

}  // namespace

void MeasurementsTab::drawSourcesPanel(float width, float height) {
    std::vector<std::string> lines;
    for (const auto& source : sources) lines.push_back(source.name.empty() ? source.url : source.name);
    drawTextTile("SOURCES", width, height, lines);
}

void MeasurementsTab::drawMeasurementDetail(float width, float height) {
    std::vector<std::string> lines;
    if (detailRow >= 0 && detailRow < static_cast<int>(entries.size()))
        lines.push_back(entries[static_cast<std::size_t>(detailRow)].name);
    if (!status.text().empty()) lines.push_back(status.text());
    const ImVec2 below = drawTextTile("DETAIL", width, height, lines);
    if (webPage.address.empty()) {
        hideWebView();
        return;
    }
    const ImVec2 corner = ImGui::GetWindowPos();
    drawWebView(below, ImVec2(std::max(corner.x + width - below.x, 1.0f), std::max(corner.y + height - below.y, 1.0f)));
}

void MeasurementsTab::drawCalibrationImportConfirm() {}

void MeasurementsTab::showMeasurementContextMenu(int) {}

bool MeasurementsTab::queueDownload(int row, bool install) { return downloads.queueDownload(row, install); }

}  // namespace zemb
