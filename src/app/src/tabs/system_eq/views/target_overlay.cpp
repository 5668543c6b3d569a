// A profile's temporary comparison targets on the graph: each as a dashed line, or as a band
// between its bounds when it has them, and a strip of labels in the plot's top-right corner
// from which a target is removed.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "graph/curve_animation.hpp"
#include "sources/source_registry_store.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/graph_overlays.hpp"
#include "tabs/system_eq/views/graph_panel_state.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "widgets/buttons.hpp"

namespace zemb::system_eq {

namespace {

// Both the graph captures and the label strip take their text from here, so the two match; an
// empty measurement name gives "Temporary: Unnamed target".
std::string targetLabel(const TemporaryTargetEntry& entry) {
    const std::string& name = entry.target.measurement.name;
    return "Temporary: " + (name.empty() ? std::string("Unnamed target") : name);
}

// The profile's targets, each viewed in the rig its measurement is shown in: converted to the
// other reference rig while the rig view is on.
std::vector<TemporaryTargetEntry>& shownTargets(SystemEQTab& tab, const Profile& profile) {
    // The list is refreshed in place for the profile's rig and the current source registry, so the
    // views stored in its entries are the ones the label strip later reads for its tooltips.
    return tab.library().temporaryTargets().refreshViews(profile.id, profile.measurementRig, rigCompensationActive(),
                                                         SourceRegistryStore::instance().current());
}

// The returned reference points into the entry, so it must not be kept past the entry or the next
// refresh of its views.
const Measurement& shownTarget(const TemporaryTargetEntry& entry) {
    return entry.viewed ? *entry.viewed : entry.target.measurement;
}

std::uint32_t targetColour(const Theme& theme) {
    // The theme colour keeps its low three bytes and gets the line opacity as its top byte: 0.5
    // gives 127.5, rounded to 128, or 0x80. Without the clamp an opacity above 1 would overflow
    // that byte.
    return (theme.graphTarget & 0x00FFFFFFu) |
           (static_cast<std::uint32_t>(std::lround(std::clamp(theme.targetLineOpacity, 0.0f, 1.0f) * 255.0f)) << 24);
}

}  // namespace

// Refreshes each target's view, resamples it to the displayed grid through its own animation
// state, draws it and records a capture of it. The states are keyed by handle and outlive the
// frame, which lets a curve move on from where it was.
void drawTemporaryTargets(SystemEQTab& tab, GraphPanelState& state, Scene2D& scene, const EQGraphLayout& layout,
                          const Theme& theme) {
    // Cleared before the early return, so a profile without targets doesn't keep the captures of
    // the one shown before.
    state.targetCaptures.clear();
    const Profile* profile = tab.library().activeProfile();
    if (!profile || tab.library().temporaryTargets().targets.count(profile->id) == 0) return;
    const std::uint32_t color = targetColour(theme);
    const float width = std::round(std::clamp(theme.targetLineWidth, 1.0f, 12.0f));
    const std::vector<float>& grid = tab.curves().frequencyGrid();
    const DisplayTransforms transforms = graphDisplayTransforms(tab);
    // Conversion adds 256 to the rig's value, so a rig of value 1 gives 1 unconverted and 257
    // converted: toggling the rig view changes the key handed to the animation.
    const bool converted = rigCompensationActive();
    // The view a target is shown in: its rig and whether it is converted to the other one.
    const std::uint64_t view = static_cast<std::uint64_t>(profile->measurementRig) + (converted ? 256u : 0u);
    bool moving = false;
    for (const TemporaryTargetEntry& entry : shownTargets(tab, *profile)) {
        TargetDrawState& drawn = state.targetStates[entry.handle];
        drawn.profileId = profile->id;
        const Measurement& shown = shownTarget(entry);
        const CurveAnimationContext motion = curveAnimation(theme, tab.now(), shown.preparationKeyHash, view);
        // The centre line is updated even when only a band gets drawn, because the frequencies
        // used for drawing are derived from it.
        const TransformedCurve& line = drawn.line.update(grid, shown.frequencies, shown.levelsDb, transforms, motion);
        const std::span<const float> at = displayedFrequencies(drawn.line, grid);
        // Converted bounds count only when they have one value per shown frequency; otherwise the
        // target's own bounds are used. A target without bounds ends up with an empty list here
        // and is drawn as a dashed line.
        const bool viewed = entry.viewedLowerDb.size() == shown.frequencies.size();
        const std::vector<float>& lowerDb = viewed ? entry.viewedLowerDb : entry.target.lowerDb;
        const std::vector<float>& upperDb = viewed ? entry.viewedUpperDb : entry.target.upperDb;
        moving = moving || drawn.line.transition.progress < 1.0f;
        if (lowerDb.empty()) {
            state.frame.graph.drawDashedCurve(scene, layout, state.view.viewport, at, line.levels, color, width,
                                              std::clamp(theme.compensatedHoverDash, 1.0f, 32.0f),
                                              std::clamp(theme.compensatedHoverGap, 1.0f, 32.0f));
        } else {
            // With bounds the band between them stands for the target.
            const TransformedCurve& lower = drawn.lower.update(grid, shown.frequencies, lowerDb, transforms, motion);
            const TransformedCurve& upper = drawn.upper.update(grid, shown.frequencies, upperDb, transforms, motion);
            moving = moving || drawn.lower.transition.progress < 1.0f || drawn.upper.transition.progress < 1.0f;
            // The band needs a lower and an upper level for each displayed frequency; on a length
            // mismatch it is left out for this frame.
            if (lower.levels.size() == at.size() && upper.levels.size() == at.size())
                state.frame.graph.drawRangeBand(scene, layout, state.view.viewport, at, lower.levels, upper.levels,
                                                color, width);
        }
        GraphCaptureCurve curve;
        curve.id = entry.id;
        curve.name = targetLabel(entry);
        // The capture takes the levels and bounds as they were before the display transforms, with
        // the flat blend, if there is one, passed separately as compensation.
        curve.frequencies = shown.frequencies;
        curve.levels = shown.levelsDb;
        curve.lowerBound = lowerDb;
        curve.upperBound = upperDb;
        curve.color = color;
        curve.visible = true;
        curve.target = true;
        if (!tab.curves().flatBlend().current.empty()) curve.compensation = tab.curves().flatBlend().current;
        state.targetCaptures.push_back(std::move(curve));
    }
    // One request after the loop serves all targets and keeps frames coming until the last
    // transition reaches 1.
    if (moving) tab.requestFrameNow();
}

// Returns whether the mouse is on the strip or holding one of its rows, and false when no strip is
// drawn. It doesn't refresh the views, so the tooltips show the conversion notes of the last
// refresh.
bool drawTemporaryTargetLabels(SystemEQTab& tab, GraphPanelState& state, const EQGraphLayout& layout,
                               const Theme& theme) {
    const Profile* profile = tab.library().activeProfile();
    if (!profile) return false;
    const auto found = tab.library().temporaryTargets().targets.find(profile->id);
    if (found == tab.library().temporaryTargets().targets.end() || found->second.empty()) return false;
    if (layout.width < px(tab, 80) || layout.height < px(tab, 40)) return false;
    const std::vector<TemporaryTargetEntry>& entries = found->second;
    const float margin = px(tab, 8);
    const float rowH = std::max(ImGui::GetFontSize() + px(tab, 8), px(tab, 24));
    const float stripW = std::max(std::min(layout.width - 2.0f * margin, px(tab, 360)), 1.0f);
    // The strip stops at 45 % of the plot's height but never below one row: five rows of 24 in a
    // plot 200 high need 120, get 90, and the rest scrolls.
    const float stripH = std::min(static_cast<float>(entries.size()) * rowH, std::max(0.45f * layout.height, rowH));
    ImGui::SetCursorPos(ImVec2(layout.x + layout.width - margin - stripW, layout.y + margin));
    // With no padding or spacing the rows stack at exactly rowH, which the strip height above
    // counts on.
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
            // Every row's button has the same name, so the entry's id is what tells them apart.
            ImGui::PushID(entry.id.c_str());
            const ImVec2 min = ImGui::GetCursorScreenPos();
            const float rowW = ImGui::GetContentRegionAvail().x;
            ImGui::InvisibleButton("##comparison", ImVec2(std::max(rowW, 1.0f), rowH));
            const bool rowHovered = ImGui::IsItemHovered();
            hovered = hovered || rowHovered || ImGui::IsItemActive();
            // The remove area is a square at the row's right end: a row starting at 100, 360 wide
            // and 24 high, has it from 436 to 460.
            const float removeX = min.x + rowW - rowH;
            const bool onRemove = rowHovered && ImGui::GetIO().MousePos.x >= removeX;
            const float midY = min.y + rowH / 2.0f;
            draw->AddLine(ImVec2(min.x + margin, midY), ImVec2(min.x + 2.0f * margin, midY), opaque, 2.0f);
            const std::string label = targetLabel(entry);
            const float textY = min.y + (rowH - ImGui::GetFontSize()) / 2.0f;
            // Clipping at the remove area keeps a long name from running under the cross.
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
            // The removal only gets noted here, since erasing an entry now would change the list
            // being looped over; 0 means nothing was clicked.
            if (onRemove && ImGui::IsItemClicked()) removeHandle = entry.handle;
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stays outside the if.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (removeHandle != 0) {
        tab.library().temporaryTargets().remove(profile->id, removeHandle);
        // The animation state goes together with its target, or it would stay in the map under a
        // handle no longer listed.
        state.targetStates.erase(removeHandle);
        tab.requestFrameNow();
    }
    return hovered;
}

}  // namespace zemb::system_eq
