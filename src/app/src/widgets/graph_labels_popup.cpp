/*
 * Draws the graph labels window and edits the graph display settings in place, frame by frame.
 * drawGraphLabelsPopup opens the window and hands the process-wide settings to
 * drawGraphLabelsBody, which puts a preset bar above an editable row list in each of two tabs.
 * Both bars run through one template and share a single rename state, so at most one of them has a
 * rename open. Change flags travel upwards as return values, while renaming and deleting start
 * from a menu whose answer comes back through a callback.
 */
#include "widgets/graph_labels_popup.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "widgets/buttons.hpp"
#include "widgets/colour_editor.hpp"
#include "widgets/containers.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"
#include "widgets/list_rows.hpp"

namespace zemb::widgets {

namespace {

// These limits bound the drag fields as well as the clamp functions. Both are needed, since ImGui
// lets a number typed with Ctrl+click go past a drag field's limits.
constexpr float kLowestHz = 10.0f, kHighestHz = 25000.0f;

void sameLine(float gap) { ImGui::SameLine(0.0f, px(gap)); }


// Stops at the first zero byte or after 64 bytes, so a full buffer without a terminator is not
// read past that bound. The view points into the buffer and holds only while its text is
// unchanged.
std::string_view nameIn(const PresetNameBuffer& buffer) { return {buffer.data(), ::strnlen(buffer.data(), 64)}; }

// Ids of one preset bar; the labels and frequency bars are twins apart from these.
struct PresetBarIds {
    int32_t kind;
    // ImGui shows only the part before ## but hashes the whole string into the ID, so two buttons
    // can both read Save and still be told apart.
    const char *combo, *save, *name, *saveAs, *rename, *ok, *cancel;
};
constexpr PresetBarIds kLabelBar{0,
                                 "##graph_label_preset",
                                 "Save##graph_label_preset",
                                 "##graph_label_preset_name",
                                 "Save As##graph_label_preset",
                                 "##label_preset_rename",
                                 "OK##label_rename",
                                 "Cancel##label_rename"};
constexpr PresetBarIds kFrequencyBar{1,
                                     "##graph_freq_preset",
                                     "Save##graph_freq_preset",
                                     "##graph_freq_preset_name",
                                     "Save As##graph_freq_preset",
                                     "##freq_preset_rename",
                                     "OK##freq_rename",
                                     "Cancel##freq_rename"};

// Works for either section type; Section needs presets, activePreset, newPresetName and the
// select, save, rename and delete methods used below. Returns true when a choice, save or rename
// in this call changed the section.
template <typename Section>
bool presetBar(const Theme& theme, Section& section, GraphLabelsPopupState& state, const PresetBarIds& ids) {
    bool changed = false;
    const int32_t count = int32_t(section.presets.size());
    // An index outside the list, such as -1, counts as no active preset, and the combo then reads
    // (Custom).
    const bool active = section.activePreset >= 0 && section.activePreset < count;
    ImGui::SetNextItemWidth(px(190));
    int32_t menuFor = -1;
    if (ImGui::BeginCombo(ids.combo,
                          active ? section.presets[size_t(section.activePreset)].name.c_str() : "(Custom)")) {
        if (ImGui::Selectable("(Custom)", !active) && active) {
            section.activePreset = -1;
            changed = true;
        }
        for (int32_t i = 0; i < count; ++i) {
            ImGui::PushID(i);
            const bool selected = i == section.activePreset;
            if (ImGui::Selectable(section.presets[size_t(i)].name.c_str(), selected))
                changed |= section.selectPreset(i);
            if (selected && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
            // Only the index is noted here. The menu is requested after the loop and EndCombo,
            // outside the combo's popup and the row's ID scope.
            if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) menuFor = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (menuFor >= 0) {
        // The settings record lives for the whole run and the state lives in the tab; both outlive the menu.
        showPresetMenu([&section, &state, menuFor, kind = ids.kind](int32_t chosen) {
            // The answer can come after the list has changed, so the index is checked again before
            // use. An answer of 0 matches neither branch and leaves everything alone.
            if (menuFor >= int32_t(section.presets.size())) return;
            if (chosen == 1) {
                state.renameKind = kind;
                state.renameIndex = menuFor;
                fillRenameBuffer(state.renameText, section.presets[size_t(menuFor)].name);
            } else if (chosen == 2) {
                section.deletePreset(menuFor);
            }
        });
    }

    sameLine(6);
    const bool canSave = active || section.newPresetName[0] != '\0';
    ImGui::BeginDisabled(!canSave);
    if (styledButton(theme, ids.save, true) && canSave) changed |= section.savePreset();
    ImGui::EndDisabled();

    ImGui::SetNextItemWidth(px(190));
    const bool entered = ImGui::InputTextWithHint(ids.name, "New preset name", section.newPresetName.data(),
                                                  section.newPresetName.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    sameLine(4);
    // Read after the text field so that a character typed in this frame already counts. Enter goes
    // through the same test, so pressing it in an empty field saves nothing.
    const bool named = section.newPresetName[0] != '\0';
    ImGui::BeginDisabled(!named);
    const bool saveAs = styledButton(theme, ids.saveAs);
    ImGui::EndDisabled();
    if ((saveAs || entered) && named) {
        section.savePresetAs(nameIn(section.newPresetName));
        changed = true;
    }

    // The field appears in the bar whose kind was chosen from the menu, and only while the index
    // lies inside the list; with three presets, index 3 draws nothing.
    if (state.renameKind == ids.kind && state.renameIndex >= 0 && state.renameIndex < int32_t(section.presets.size())) {
        ImGui::SetNextItemWidth(px(190));
        const bool enter = ImGui::InputText(ids.rename, state.renameText.data(), state.renameText.size(),
                                            ImGuiInputTextFlags_EnterReturnsTrue);
        bool ok = false;
        if (!enter) {
            sameLine(4);
            ok = styledButton(theme, ids.ok, true);
        }
        if (enter || ok) {
            section.renamePreset(state.renameIndex, nameIn(state.renameText));
            state.renameKind = state.renameIndex = -1;
            changed = true;
        }
        sameLine(4);
        if (styledButton(theme, ids.cancel)) state.renameKind = state.renameIndex = -1;
    }
    return changed;
}

}  // namespace

// The lower end is clamped first because the upper one is measured from it: an upper end above the
// top limit is cut to that limit, any other is raised to at least 1 Hz above the lower end. A
// range of 500 to 300 becomes 500 to 501, and 5 to 8 becomes 10 to 11.
void clampRegionRange(FrequencyRegion& region) {
    region.minHz = std::clamp(region.minHz, kLowestHz, kHighestHz);
    region.maxHz = region.maxHz > kHighestHz ? kHighestHz : std::max(region.maxHz, region.minHz + 1.0f);
}

void clampFrequencyEntry(FrequencyAxisEntry& entry) {
    entry.hz = std::clamp(entry.hz, kLowestHz, kHighestHz);
    entry.lineWidth = std::clamp(entry.lineWidth, 1, 4);
}

// The frequency is clamped before the insert, so 30000 lands at 25000. The stable sort keeps equal
// frequencies in their present order, which places a duplicate after the existing one.
void addFrequencyEntry(FrequencyAxisSettings& section, float hz) {
    FrequencyAxisEntry entry{hz, 1, true};
    clampFrequencyEntry(entry);
    section.labels.push_back(entry);
    // Rows dragged out of order are put back in order too, lowest first.
    std::stable_sort(section.labels.begin(), section.labels.end(),
                     [](const FrequencyAxisEntry& a, const FrequencyAxisEntry& b) { return a.hz < b.hz; });
}

bool showPresetMenu(MenuContinuation chosen) {
    static const MenuItem items[] = {{1, "Rename"}, {2, "Delete"}};
    return requestContextMenu(items, std::move(chosen));
}

bool drawLabelPresetBar(const Theme& theme, GraphLabelSettings& section, GraphLabelsPopupState& state) {
    return presetBar(theme, section, state, kLabelBar);
}

bool drawFrequencyPresetBar(const Theme& theme, FrequencyAxisSettings& section, GraphLabelsPopupState& state) {
    return presetBar(theme, section, state, kFrequencyBar);
}

bool drawRegionRows(const Theme& theme, GraphLabelSettings& section) {
    bool changed = false;
    ImGui::BeginChild("##graph_region_rows", ImVec2(0, px(238)));
    for (size_t i = 0; i < section.regions.size(); ++i) {
        FrequencyRegion& region = section.regions[i];
        ImGui::PushID(int(i));
        changed |= colorSwatch(theme, "##region_color", region.color, ColorSwatchOptions{});
        sameLine(4);
        std::array<char, 64> label{};
        fillRenameBuffer(label, region.label);
        ImGui::SetNextItemWidth(px(104));
        if (ImGui::InputText("##region_label", label.data(), label.size())) {
            region.label = label.data();
            changed = true;
        }
        sameLine(4);
        ImGui::SetNextItemWidth(px(74));
        changed |= ImGui::DragFloat("##region_min", &region.minHz, 5, kLowestHz, kHighestHz, "%.0f");
        sameLine(2);
        ImGui::TextUnformatted("-");
        sameLine(2);
        ImGui::SetNextItemWidth(px(74));
        changed |= ImGui::DragFloat("##region_max", &region.maxHz, 5, kLowestHz, kHighestHz, "%.0f");
        // Runs for each drawn row, edited or not, so a range that arrived outside the limits is
        // corrected as soon as its row appears.
        clampRegionRange(region);
        sameLine(4);
        const bool remove = closeButton(theme, "##region_remove", px(20));
        ImGui::PopID();
        // Erasing waits until PopID has balanced the ID stack. Afterwards the region reference no
        // longer stands for this row, so the loop stops; the rows below are drawn again in the
        // next frame.
        if (remove) {
            section.regions.erase(section.regions.begin() + std::ptrdiff_t(i));
            changed = true;
            break;
        }
    }
    ImGui::EndChild();
    if (styledButton(theme, "+ Add region", false, px(118))) {
        section.regions.push_back(FrequencyRegion{"New", 1000.0f, 5000.0f, theme.accent, true});
        changed = true;
    }
    sameLine(8);
    if (styledButton(theme, "Reset regions", false, px(124))) {
        section.resetLabelRegions();
        changed = true;
    }
    return changed;
}

bool drawFrequencyRows(const Theme& theme, FrequencyAxisSettings& section, GraphLabelsPopupState& state) {
    bool changed = false;
    ImGui::BeginChild("##graph_frequency_rows", ImVec2(0, px(238)));
    for (size_t i = 0; i < section.labels.size(); ++i) {
        FrequencyAxisEntry& entry = section.labels[i];
        ImGui::PushID(int(i));
        changed |= labelledButton(theme, "##freq_enabled", "Visible", &entry.enabled);
        sameLine(4);
        ImGui::SetNextItemWidth(px(100));
        changed |= ImGui::DragFloat("##freq_hz", &entry.hz, 1, kLowestHz, kHighestHz, "%.0f Hz");
        sameLine(4);
        ImGui::SetNextItemWidth(px(58));
        changed |= ImGui::DragInt("##freq_width", &entry.lineWidth, 1, 1, 4, "%dpx");
        // Clamped at once but not sorted: moving rows during a drag would change the index that
        // forms the widget's ID and break off the drag. Sorting is left to addFrequencyEntry.
        clampFrequencyEntry(entry);
        sameLine(4);
        const bool remove = closeButton(theme, "##freq_remove", px(20));
        ImGui::PopID();
        if (remove) {
            section.labels.erase(section.labels.begin() + std::ptrdiff_t(i));
            changed = true;
            break;
        }
    }
    ImGui::EndChild();
    ImGui::SetNextItemWidth(px(100));
    // This value belongs to the tab's state and not to the settings, so dragging it does not count
    // as a change; pressing the button does.
    ImGui::DragFloat("##graph_add_frequency_hz", &state.newFrequencyHz, 10, kLowestHz, kHighestHz, "%.0f Hz");
    state.newFrequencyHz = std::clamp(state.newFrequencyHz, kLowestHz, kHighestHz);
    sameLine(6);
    if (styledButton(theme, "+ Add", false, px(72))) {
        addFrequencyEntry(section, state.newFrequencyHz);
        changed = true;
    }
    sameLine(8);
    if (styledButton(theme, "Reset frequencies", false, px(148))) {
        section.resetFrequencyAxisEntries();
        changed = true;
    }
    return changed;
}

bool drawGraphLabelsBody(const Theme& theme, GraphDisplaySettings& settings, GraphLabelsPopupState& state,
                         bool showLegendControls) {
    bool changed = false;
    pushControlStyle(theme);
    if (showLegendControls) {
        changed |= labelledButton(theme, "##measurement_legend", "Measurement labels", &settings.legend.enabled);
        ImGui::SameLine();
        static const char* const corners[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
        ImGui::SetNextItemWidth(px(140));
        // The clamp keeps an odd stored corner, say 7, inside the four names by showing it as 3.
        // The stored value is replaced only when the user picks a corner.
        int corner = std::clamp(int(settings.legend.corner), 0, 3);
        if (ImGui::Combo("##measurement_legend_corner", &corner, corners, 4)) {
            settings.legend.corner = corner;
            changed = true;
        }
    }
    // Remembered because the slider row moves the cursor; the strip button then goes on the same
    // line, 302 units to the right before scaling: 290 for the slider and 12 of gap.
    const ImVec2 row = ImGui::GetCursorPos();
    changed |= valueSliderRow(theme, "##region_opacity", "Opacity", &settings.labels.opacity, 0.0f, 1.0f, "%.2f", row,
                              px(290), px(70), 22.0f)
                   .changed;
    ImGui::SetCursorPos(ImVec2(row.x + px(290) + px(12), row.y));
    changed |= labelledButton(theme, "##region_strip", "Reduced region strip", &settings.labels.reducedMode);
    if (ImGui::BeginTabBar("##graph_display_config_tabs")) {
        if (ImGui::BeginTabItem("Labels")) {
            changed |= drawLabelPresetBar(theme, settings.labels, state);
            ImGui::Separator();
            changed |= drawRegionRows(theme, settings.labels);
            ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Frequencies")) {
            changed |= drawFrequencyPresetBar(theme, settings.frequencyAxis, state);
            ImGui::Separator();
            changed |= drawFrequencyRows(theme, settings.frequencyAxis, state);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    popControlStyle();
    return changed;
}

void drawGraphLabelsPopup(const Theme& theme, const char* id, bool* open, ImVec2 anchor, GraphLabelsPopupState& state,
                          bool showLegendControls) {
    if (!open || !*open) return;
    PopoutDesc desc;
    desc.position = anchor;
    desc.positionCondition = ImGuiCond_FirstUseEver;
    desc.size = ImVec2(px(560), px(420));
    desc.ownPlatformWindow = true;
    if (!platformWindowsSupported()) {
        // One window: the pop-out is fitted into the work area of the main window, at a fixed size.
        desc.ownPlatformWindow = false;
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const ImVec2 workMin = viewport->WorkPos;
        const ImVec2 workMax(workMin.x + viewport->WorkSize.x, workMin.y + viewport->WorkSize.y);
        // The width shrinks to the work area, the height to what is left below the anchor. With a
        // work area of 1280 by 720 at the origin, px leaving numbers as they are and an anchor at
        // (900, 500), the window is 560 wide, 216 high and moved left to 716. The max with 1 keeps
        // both sizes positive in a tiny window.
        const float width = std::min(px(560), std::max(1.0f, viewport->WorkSize.x - px(8)));
        const float height = std::min(px(420), std::max(1.0f, workMax.y - anchor.y - px(4)));
        const float left = workMin.x + px(4);
        // std::clamp needs a lower bound that is not above the upper one, hence the inner max:
        // when the window barely fits, the left edge wins.
        desc.position = ImVec2(std::clamp(anchor.x, left, std::max(left, workMax.x - width - px(4))), anchor.y);
        desc.size = desc.minSize = desc.maxSize = ImVec2(width, height);
    }
    if (beginPopout(theme, id, "GRAPH LABELS", open, desc)) {
        ImGui::BeginChild("##graph_labels_body", ImVec2(0, 0));
        drawGraphLabelsBody(theme, graphDisplaySettings(), state, showLegendControls);
        ImGui::EndChild();
        endPopout(false);
    }
}

}  // namespace zemb::widgets
