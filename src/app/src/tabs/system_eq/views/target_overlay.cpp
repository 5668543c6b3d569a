// A profile's temporary comparison targets on the graph: each as a dashed line, or as a band
// between its bounds when it has them, and a strip of labels in the plot's top-right corner
// from which a target is removed.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "graph/curve_sampling.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/graph_overlays.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "widgets/buttons.hpp"

namespace zemb::system_eq {

namespace {

std::string targetLabel(const TemporaryTargetEntry& entry) {
    const std::string& name = entry.target.measurement.name;
    return "Temporary: " + (name.empty() ? std::string("Unnamed target") : name);
}

// The profile's targets, each viewed in the rig its measurement is shown in: converted to the
// other reference rig while the rig view is on.
std::vector<TemporaryTargetEntry>& shownTargets(SystemEQTab& tab, const Profile& profile) {
    return tab.library().temporaryTargets().refreshViews(profile.id, profile.measurementRig, rigCompensationActive(),
                                                         SourceRegistryStore::instance().current());
}

const Measurement& shownTarget(const TemporaryTargetEntry& entry) {
    return entry.viewed ? *entry.viewed : entry.target.measurement;
}

// The target as the graph shows it: like the measurement, less the measurement-compensation
// curve while that is on (or easing in or out), so that both stay lined up.
struct ShownTargetLevels {
    std::vector<float> levels, lower, upper;
};

ShownTargetLevels shownTargetLevels(const SystemEQTab& tab, const TemporaryTargetEntry& entry) {
    const Measurement& shown = shownTarget(entry);
    const bool viewed = entry.viewedLowerDb.size() == shown.frequencies.size();
    ShownTargetLevels out{shown.levelsDb, viewed ? entry.viewedLowerDb : entry.target.lowerDb,
                          viewed ? entry.viewedUpperDb : entry.target.upperDb};
    const std::vector<float>& grid = tab.curves().frequencyGrid();
    const std::vector<float>& blend = tab.curves().flatBlend().current;
    if (blend.size() != grid.size() || blend.empty()) return out;
    for (std::size_t i = 0; i < shown.frequencies.size(); ++i) {
        const float flat = curveValueAt(grid, blend, shown.frequencies[i]);
        for (std::vector<float>* curve : {&out.levels, &out.lower, &out.upper})
            if (i < curve->size()) (*curve)[i] -= flat;
    }
    return out;
}

}  // namespace

void drawTemporaryTargets(SystemEQTab& tab, EQGraph& graph, Scene2D& scene, const EQGraphLayout& layout,
                          const GraphViewport& viewport, const Theme& theme) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile || tab.library().temporaryTargets().targets.count(profile->id) == 0) return;
    const std::uint32_t color =
        (theme.graphTarget & 0x00FFFFFFu) |
        (static_cast<std::uint32_t>(std::lround(std::clamp(theme.targetLineOpacity, 0.0f, 1.0f) * 255.0f)) << 24);
    const float width = std::round(std::clamp(theme.targetLineWidth, 1.0f, 12.0f));
    for (const TemporaryTargetEntry& entry : shownTargets(tab, *profile)) {
        const Measurement& shown = shownTarget(entry);
        const ShownTargetLevels levels = shownTargetLevels(tab, entry);
        const bool bounded = !entry.target.lowerDb.empty();
        if (!bounded) {
            graph.drawDashedCurve(scene, layout, viewport, shown.frequencies, levels.levels, color, width,
                                  std::clamp(theme.compensatedHoverDash, 1.0f, 32.0f),
                                  std::clamp(theme.compensatedHoverGap, 1.0f, 32.0f));
            continue;
        }
        graph.drawRangeBand(scene, layout, viewport, shown.frequencies, levels.lower, levels.upper, color, width);
    }
}

void captureTemporaryTargets(SystemEQTab& tab, const Theme& theme, std::vector<GraphCaptureCurve>& out) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile || tab.library().temporaryTargets().targets.count(profile->id) == 0) return;
    for (const TemporaryTargetEntry& entry : shownTargets(tab, *profile)) {
        const Measurement& shown = shownTarget(entry);
        const bool viewed = entry.viewedLowerDb.size() == shown.frequencies.size();
        GraphCaptureCurve curve;
        curve.id = entry.id;
        curve.name = targetLabel(entry);
        curve.frequencies = shown.frequencies;
        curve.levels = shown.levelsDb;
        curve.lowerBound = viewed ? entry.viewedLowerDb : entry.target.lowerDb;
        curve.upperBound = viewed ? entry.viewedUpperDb : entry.target.upperDb;
        curve.color = theme.graphTarget;
        curve.visible = true;
        curve.target = true;
        if (!tab.curves().flatBlend().current.empty()) curve.compensation = tab.curves().flatBlend().current;
        out.push_back(std::move(curve));
    }
}

bool drawTemporaryTargetLabels(SystemEQTab& tab, const EQGraphLayout& layout, const Theme& theme) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile) return false;
    const auto found = tab.library().temporaryTargets().targets.find(profile->id);
    if (found == tab.library().temporaryTargets().targets.end() || found->second.empty()) return false;
    if (layout.width < px(tab, 80) || layout.height < px(tab, 40)) return false;
    const std::vector<TemporaryTargetEntry>& entries = found->second;
    const float margin = px(tab, 8);
    const float rowH = std::max(ImGui::GetFontSize() + px(tab, 8), px(tab, 24));
    const float stripW = std::max(std::min(layout.width - 2.0f * margin, px(tab, 360)), 1.0f);
    const float stripH = std::min(static_cast<float>(entries.size()) * rowH, std::max(0.45f * layout.height, rowH));
    ImGui::SetCursorPos(ImVec2(layout.x + layout.width - margin - stripW, layout.y + margin));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, (theme.graphBg & 0x00FFFFFFu) | (240u << 24));
    bool hovered = false;
    std::int64_t removeHandle = 0;
    if (ImGui::BeginChild("##temporary_targets", ImVec2(stripW, stripH), false, ImGuiWindowFlags_NoSavedSettings)) {
        hovered = ImGui::IsWindowHovered();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const std::uint32_t opaque = theme.graphTarget | 0xFF000000u;
        for (const TemporaryTargetEntry& entry : entries) {
            ImGui::PushID(entry.id.c_str());
            const ImVec2 min = ImGui::GetCursorScreenPos();
            const float rowW = ImGui::GetContentRegionAvail().x;
            ImGui::InvisibleButton("##comparison", ImVec2(std::max(rowW, 1.0f), rowH));
            const bool rowHovered = ImGui::IsItemHovered();
            hovered = hovered || rowHovered || ImGui::IsItemActive();
            const float removeX = min.x + rowW - rowH;
            const bool onRemove = rowHovered && ImGui::GetIO().MousePos.x >= removeX;
            const float midY = min.y + rowH / 2.0f;
            draw->AddLine(ImVec2(min.x + margin, midY), ImVec2(min.x + 2.0f * margin, midY), opaque, 2.0f);
            const std::string label = targetLabel(entry);
            const float textY = min.y + (rowH - ImGui::GetFontSize()) / 2.0f;
            draw->PushClipRect(ImVec2(min.x + 3.0f * margin, min.y), ImVec2(removeX, min.y + rowH), true);
            draw->AddText(ImVec2(min.x + 3.0f * margin, textY), theme.textPrimary, label.c_str());
            draw->PopClipRect();
            const float cx = removeX + rowH / 2.0f, half = px(tab, 6) / 2.0f;
            const std::uint32_t cross = onRemove ? theme.textPrimary : theme.textDisabled;
            draw->AddLine(ImVec2(cx - half, midY - half), ImVec2(cx + half, midY + half), cross, 1.5f);
            draw->AddLine(ImVec2(cx - half, midY + half), ImVec2(cx + half, midY - half), cross, 1.5f);
            if (rowHovered)
                widgets::tooltipf(theme, "%s\nSession only; not saved to the profile.\n%s%s", label.c_str(),
                                  shownTarget(entry).conversionNote.c_str(), onRemove ? "\nClick to remove" : "");
            if (onRemove && ImGui::IsItemClicked()) removeHandle = entry.handle;
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (removeHandle != 0) {
        tab.library().temporaryTargets().remove(profile->id, removeHandle);
        tab.requestFrameNow();
    }
    return hovered;
}

}  // namespace zemb::system_eq
