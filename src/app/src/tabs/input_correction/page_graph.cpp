// The response graph: the chain's band response on a log-frequency plot, with band handles to
// add (click near 0 dB), move (drag), switch (Space), reshape (wheel for Q) and delete (right
// click, Delete, Backspace); Ctrl over a band auditions it.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "ui/imgui_compat.hpp"

namespace zemb {

namespace {

constexpr float kMinHz = 20.0f;
constexpr float kMaxHz = 20000.0f;
constexpr float kRangeDb = 20.0f;

struct Plot {
    ImVec2 origin;
    ImVec2 size;
    float xOf(float hz) const {
        return origin.x + size.x * std::log(std::clamp(hz, kMinHz, kMaxHz) / kMinHz) / std::log(kMaxHz / kMinHz);
    }
    float yOf(float db) const { return origin.y + size.y * (0.5f - std::clamp(db, -kRangeDb, kRangeDb) / (2 * kRangeDb)); }
    float hzAt(float x) const { return kMinHz * std::pow(kMaxHz / kMinHz, std::clamp((x - origin.x) / size.x, 0.0f, 1.0f)); }
    float dbAt(float y) const { return std::clamp((0.5f - (y - origin.y) / size.y) * 2 * kRangeDb, -kRangeDb, kRangeDb); }
};

}  // namespace

void InputCorrectionPage::drawGraph(float width, float height) {
    const ImVec2 window = ImGui::GetWindowPos();
    const float header = ImGui::GetTextLineHeightWithSpacing() + 6.0f;
    const std::string title = tab.graphTitle();
    ImGui::SetCursorPos(ImVec2(std::round((width - ImGui::CalcTextSize(title.c_str()).x) / 2), 4.0f));
    ImGui::TextUnformatted(title.c_str());
    const std::string device = tab.deviceDisplayName();
    ImGui::SetCursorPos(ImVec2(std::max(width - ImGui::CalcTextSize(device.c_str()).x - 8.0f, width * 0.7f), 4.0f));
    ImGui::TextDisabled("%s", device.c_str());

    Plot plot{ImVec2(window.x + 40.0f, window.y + header + 8.0f),
              ImVec2(std::max(width - 56.0f, 1.0f), std::max(height - header - 32.0f, 1.0f))};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(plot.origin, ImVec2(plot.origin.x + plot.size.x, plot.origin.y + plot.size.y),
                        IM_COL32(18, 20, 26, 255));
    for (const float hz : {50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f}) {
        const float x = plot.xOf(hz);
        draw->AddLine(ImVec2(x, plot.origin.y), ImVec2(x, plot.origin.y + plot.size.y), IM_COL32(60, 64, 72, 255));
    }
    for (float db = -15.0f; db <= 15.0f; db += 5.0f) {
        const float y = plot.yOf(db);
        draw->AddLine(ImVec2(plot.origin.x, y), ImVec2(plot.origin.x + plot.size.x, y),
                      db == 0.0f ? IM_COL32(90, 140, 230, 255) : IM_COL32(60, 64, 72, 255));
    }
    if (!tab.bands.empty() && tab.response.size() == tab.frequencyGrid.size()) {
        std::vector<ImVec2> points;
        points.reserve(tab.response.size());
        for (std::size_t i = 0; i < tab.response.size(); ++i)
            points.emplace_back(plot.xOf(tab.frequencyGrid[i]), plot.yOf(tab.response[i]));
        draw->AddPolyline(points.data(), static_cast<int>(points.size()), IM_COL32(240, 205, 64, 255), 0, 2.0f);
    }

    // Pointer and gestures.
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    const bool mayInteract = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                             !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    const bool hovering = ImGui::IsWindowHovered() && mayInteract;
    const bool inPlot = mouse.x >= plot.origin.x && mouse.x <= plot.origin.x + plot.size.x && mouse.y >= plot.origin.y &&
                        mouse.y <= plot.origin.y + plot.size.y;
    tab.graphHoveredBand = -1;
    bool nearZero = false;
    if (hovering && inPlot) {
        for (int i = 0; i < static_cast<int>(tab.bands.size()); ++i) {
            const EQBand& band = tab.bands[static_cast<std::size_t>(i)];
            const float dx = mouse.x - plot.xOf(band.freqHz);
            const float dy = mouse.y - plot.yOf(band.gainDb);
            if (dx * dx + dy * dy <= 81.0f) tab.graphHoveredBand = i;
        }
        nearZero = tab.graphHoveredBand < 0 && !tab.draggingBand && std::fabs(mouse.y - plot.yOf(0.0f)) < 12.0f;
    }
    const int hovered = tab.graphHoveredBand;
    bool changed = false;
    if (hovered >= 0 && (ImGui::IsMouseClicked(ImGuiMouseButton_Right) || imgui_compat::namedKeyPressed(ImGuiKey_Delete) ||
                         imgui_compat::namedKeyPressed(ImGuiKey_Backspace))) {
        tab.bands.erase(tab.bands.begin() + hovered);
        if (tab.selectedBand == hovered)
            tab.selectedBand = -1;
        else if (tab.selectedBand > hovered)
            --tab.selectedBand;
        tab.graphHoveredBand = -1;
        tab.auditionBand = -1;
        tab.draggingBand = false;
        changed = true;
    } else if (hovered >= 0 && imgui_compat::namedKeyPressed(ImGuiKey_Space)) {
        tab.bands[static_cast<std::size_t>(hovered)].enabled = !tab.bands[static_cast<std::size_t>(hovered)].enabled;
        changed = true;
    } else if (hovered >= 0 && io.MouseWheel != 0.0f && !io.KeyCtrl) {
        EQBand& band = tab.bands[static_cast<std::size_t>(hovered)];
        band.q = std::clamp(band.q * std::pow(1.15f, io.MouseWheel), 0.05f, 100.0f);
        changed = true;
    }
    bool added = false;
    if (hovering && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (tab.graphHoveredBand >= 0) {
            tab.selectedBand = tab.graphHoveredBand;
            tab.draggingBand = true;
        } else if (inPlot && nearZero && !ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            tab.bands.push_back(EQBand{EQFilterType::Peaking, plot.hzAt(mouse.x), 0.0f, 1.0f, true});
            tab.selectedBand = static_cast<int>(tab.bands.size()) - 1;
            tab.draggingBand = true;
            added = changed = true;
        } else {
            tab.selectedBand = -1;
        }
    }
    if (tab.draggingBand && !added) {
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            if (tab.selectedBand >= 0 && tab.selectedBand < static_cast<int>(tab.bands.size()) &&
                (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
                EQBand& band = tab.bands[static_cast<std::size_t>(tab.selectedBand)];
                band.freqHz = plot.hzAt(mouse.x);
                band.gainDb = plot.dbAt(mouse.y);
                changed = true;
            }
        } else {
            tab.draggingBand = false;
        }
    }
    if (changed) {
        tab.responseStale = true;
        tab.publishRuntime();
    }
    const int highlighted = tab.listHoveredBand >= 0 ? tab.listHoveredBand : tab.graphHoveredBand;
    tab.setAuditionBand(mayInteract && io.KeyCtrl ? highlighted : -1);

    for (int i = 0; i < static_cast<int>(tab.bands.size()); ++i) {
        const EQBand& band = tab.bands[static_cast<std::size_t>(i)];
        const ImVec2 at(plot.xOf(band.freqHz), plot.yOf(band.gainDb));
        const bool dim = !band.enabled || i == tab.auditionBand;
        const ImU32 colour = i == tab.selectedBand || i == highlighted ? IM_COL32(255, 255, 255, 255)
                                                                       : IM_COL32(120, 170, 255, dim ? 90 : 255);
        draw->AddCircleFilled(at, 6.0f, colour);
    }
    if (nearZero && !tab.draggingBand)
        draw->AddCircle(ImVec2(mouse.x, plot.yOf(0.0f)), 6.0f, IM_COL32(255, 255, 255, 160));
    if (tab.draggingBand || hovered >= 0) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace zemb
