#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "native_ui/drag_drop/drag_items.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"

namespace zemb::system_eq {

namespace {

constexpr std::size_t kPresetSearchThreshold = 50;

// The whole section takes dropped targets (fitted by AutoEQ) and preset files, in-app and from
// the desktop.
void presetSectionDropTarget(SystemEQTab& tab) {
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max(min.x + ImGui::GetWindowSize().x, min.y + ImGui::GetWindowSize().y);
    tab.dropTargets.presets = {min.x, min.y, max.x, max.y, true};
    if (ImGui::BeginDragDropTargetCustom(ImRect(min, max), ImGui::GetID("##presets_drop"))) {
        tab.acceptPresetSectionDrop();
        ImGui::EndDragDropTarget();
    }
}

}  // namespace

void drawPresetsList(SystemEQTab& tab, float width, float) {
    const Theme& theme = currentTheme().theme();
    presetSectionDropTarget(tab);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(px(tab, 6), px(tab, 4)));
    widgets::headerText(theme, "PRESETS");
    // The sort button cycles A-Z, oldest first, newest first; the choice is kept in layout.json.
    const std::string sortLabel =
        std::string(presetSortLabel(tab.presetSort != 0)) + (tab.presetSort == 1 ? " \xE2\x86\x91" : tab.presetSort == 2 ? " \xE2\x86\x93" : "") +
        "###preset_sort";
    ImGui::SameLine(width - px(tab, 80));
    if (widgets::styledButton(theme, sortLabel.c_str(), false, px(tab, 80))) {
        tab.presetSort = nextPresetSortMode(clampPresetSortMode(tab.presetSort));
        tab.saveLayout();
    }
    Profile* profile = tab.activeProfile();
    if (!profile) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme.textSecondary);
        ImGui::TextWrapped("Select a profile to see its presets.");
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();
        return;
    }
    const float half = (width - px(tab, 6)) * 0.5f;
    if (widgets::styledButton(theme, "New Preset##new_preset", false, half)) tab.addPreset("Preset");
    ImGui::SameLine();
    const Preset* active = tab.activePreset();
    ImGui::BeginDisabled(!active);
    if (widgets::styledButton(theme, "Save##save_preset", false, half) && active)
        tab.savePreset(profile->id, active->id);
    ImGui::EndDisabled();

    // Long lists get a search field; a shorter list shows every row.
    std::vector<std::string> names;
    names.reserve(profile->presets.size());
    for (const Preset& preset : profile->presets) names.push_back(preset.name);
    drawListSearchBox(theme, "##preset_search", "Search presets", width, kPresetSearchThreshold, names,
                      tab.presetSearch);
    const bool filtering = tab.presetSearch.filtering();

    std::vector<PresetListEntry> entries;
    entries.reserve(profile->presets.size());
    std::size_t favourites = 0;
    for (const Preset& preset : profile->presets) {
        entries.push_back({preset.name, presetDateKey(preset.id), preset.favorite});
        favourites += preset.favorite ? 1 : 0;
    }
    const std::vector<std::size_t> order = sortedPresetOrder(entries, clampPresetSortMode(tab.presetSort));
    const std::string profileId = profile->id;
    for (std::size_t position = 0; position < order.size(); ++position) {
        const auto j = static_cast<std::int32_t>(order[position]);
        if (filtering && j != tab.renamingPreset && !tab.presetSearch.visible(order[position])) continue;
        if (!filtering && favourites > 0 && position == 0) widgets::headerText(theme, "FAVORITES");
        if (!filtering && favourites > 0 && position == favourites && favourites < order.size())
            widgets::headerText(theme, "PRESETS");
        const Preset& preset = profile->presets[order[position]];
        ImGui::PushID(j);
        char meta[48];
        std::snprintf(meta, sizeof meta, "%zub  %.1fdB", preset.bands.size(), preset.preamp);
        const bool selected = j == profile->activePresetIndex;
        if (tab.renamingPreset == j) {
            widgets::ListRowDesc row;
            row.title = preset.name;
            row.selected = selected;
            row.width = width;
            if (widgets::inlineRename(theme, row, "##preset_name", tab.renameBuffer, sizeof tab.renameBuffer,
                                      &tab.renameFocusPending, true))
                tab.commitPresetRename();
            ImGui::PopID();
            continue;
        }
        const bool unsaved = tab.isPresetUnsaved(preset);
        const std::string title = (preset.favorite ? "\xE2\x98\x85 " : "") + preset.name + (unsaved ? " *" : "");
        const bool clicked = widgets::simpleListRow(theme, title, meta, selected, "##preset", width);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover)) {
            // Dragged onto another tab, the preset travels as its System EQ identifier.
            DragDrop::beginItemDrag(DragDrop::DragItem(DragDrop::ItemType::SystemPreset,
                                                       DragDrop::systemPresetId(profileId, preset.id)));
            DragDrop::setPayload();
            tab.offerPresetDragOut(profileId, preset.id);
            ImGui::Text("%s / %s", profile->name.c_str(), preset.name.c_str());
            ImGui::EndDragDropSource();
        }
        if (ImGui::IsItemHovered()) tab.hoveredPresetRow = j;
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            tab.startPresetRename(j);
        else if (clicked)
            tab.requestPresetSwitch(j);
        ImGui::PopID();
        profile = tab.activeProfile();  // a switch may save, never reorder
        if (!profile) break;
    }
    ImGui::PopStyleVar();
}

void drawUnsavedChangesPopup(SystemEQTab& tab) {
    const Theme& theme = currentTheme().theme();
    if (tab.pendingPresetSwitch.openRequest) {
        ImGui::OpenPopup("UNSAVED CHANGES##preset_switch");
        tab.pendingPresetSwitch.openRequest = false;
    }
    if (!ImGui::BeginPopupModal("UNSAVED CHANGES##preset_switch", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const Preset* current = tab.activePreset();
    ImGui::Text("\"%s\" has unsaved changes.", current ? current->name.c_str() : "");
    std::optional<SystemEQTab::SwitchAnswer> answer;
    if (widgets::styledButton(theme, "Save##switch_save")) answer = SystemEQTab::SwitchAnswer::Save;
    ImGui::SameLine();
    if (widgets::styledButton(theme, "Discard##switch_discard")) answer = SystemEQTab::SwitchAnswer::Discard;
    ImGui::SameLine();
    if (widgets::styledButton(theme, "Cancel##switch_cancel") || ImGui::IsKeyPressed(ImGuiKey_Escape))
        answer = SystemEQTab::SwitchAnswer::Cancel;
    if (answer) {
        tab.answerPresetSwitch(*answer);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace zemb::system_eq
