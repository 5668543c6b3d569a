#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"

namespace zemb::system_eq {

namespace {

constexpr float kMinHz = 20.0f, kMaxHz = 20000.0f, kMinDb = -20.0f, kMaxDb = 20.0f;

}  // namespace

void drawResponseGraph(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float left = origin.x + px(tab, 44), top = origin.y + px(tab, 26);
    const float right = origin.x + width - px(tab, 12), bottom = origin.y + height - px(tab, 24);
    draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), theme.bgPanel);
    draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), theme.graphBg);
    const auto xOf = [&](float hz) {
        const float t = (std::log10(hz) - std::log10(kMinHz)) / (std::log10(kMaxHz) - std::log10(kMinHz));
        return left + t * (right - left);
    };
    const auto yOf = [&](float db) {
        return top + (kMaxDb - std::clamp(db, kMinDb, kMaxDb)) / (kMaxDb - kMinDb) * (bottom - top);
    };
    char label[16];
    for (float hz : {20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f}) {
        draw->AddLine(ImVec2(xOf(hz), top), ImVec2(xOf(hz), bottom), theme.graphGrid);
        std::snprintf(label, sizeof label, hz >= 1000.0f ? "%gk" : "%g", hz >= 1000.0f ? hz / 1000.0f : hz);
        draw->AddText(ImVec2(xOf(hz) - px(tab, 8), bottom + px(tab, 4)), theme.textSecondary, label);
    }
    for (float db = kMinDb; db <= kMaxDb; db += 5.0f) {
        draw->AddLine(ImVec2(left, yOf(db)), ImVec2(right, yOf(db)), theme.graphGrid);
        std::snprintf(label, sizeof label, "%+g", db);
        draw->AddText(ImVec2(origin.x + px(tab, 6), yOf(db) - px(tab, 7)), theme.textSecondary, label);
    }
    const Profile* profile = tab.activeProfile();
    const Preset* preset = tab.activePreset();
    std::string title = profile ? profile->name : std::string("No profile");
    if (preset) title += "  /  " + preset->name;
    draw->AddText(ImVec2(left, origin.y + px(tab, 6)), theme.textPrimary, title.c_str());

    const std::vector<float>& grid = tab.frequencyGrid;
    const std::vector<float>& levels = tab.presetResponse;
    if (grid.size() == levels.size() && grid.size() > 1) {
        std::vector<ImVec2> points(grid.size());
        for (std::size_t i = 0; i < grid.size(); ++i) points[i] = ImVec2(xOf(grid[i]), yOf(levels[i]));
        draw->PushClipRect(ImVec2(left, top), ImVec2(right, bottom), true);
        draw->AddPolyline(points.data(), static_cast<int>(points.size()), theme.graphResult, 0, px(tab, 2));
        draw->PopClipRect();
    }
    if (preset && tab.eqEnabled) {
        for (std::size_t i = 0; i < preset->bands.size(); ++i) {
            const EQBand& band = preset->bands[i];
            if (!band.enabled) continue;
            const ImVec2 centre(xOf(std::clamp(band.freqHz, kMinHz, kMaxHz)), yOf(band.gainDb));
            const bool selected = static_cast<std::int32_t>(i) == tab.selectedBand;
            draw->AddCircleFilled(centre, px(tab, selected ? 6 : 4), selected ? theme.accent : theme.textPrimary);
        }
    }
    ImGui::Dummy(ImVec2(width, height));
}

}  // namespace zemb::system_eq
