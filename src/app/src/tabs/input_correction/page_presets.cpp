// The presets column, the preset editor that a right click opens, and the unsaved-changes prompt.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <imgui.h>

#include "tabs/common/unsaved_changes_prompt.hpp"
#include "tabs/input_correction/input_correction_page.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "ui/colour_utils.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/curve_editor.hpp"
#include "widgets/list_rows.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

namespace {

// Preset colours are kept as 0xRRGGBBAA; the UI draws 0xAABBGGRR.
std::uint32_t drawColour(std::uint32_t rgba) {
    // The stored alpha is dropped and the result is opaque: 0x283C78FF becomes 0xFF783C28.
    const std::uint32_t r = (rgba >> 24) & 0xFFu, g = (rgba >> 16) & 0xFFu, b = (rgba >> 8) & 0xFFu;
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

std::string deviceLabel(const InputCorrectionPreset& preset) {
    // The "None" choice wins even if a device name is still stored.
    std::string label = preset.noDevice ? "None" : !preset.deviceName.empty() ? preset.deviceName : "no device";
    // Counted in characters, so a device name is never cut inside one.
    std::size_t characters = 0, tenth = label.size();
    for (std::size_t i = 0; i < label.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only first bytes are counted.
        if ((static_cast<unsigned char>(label[i]) & 0xC0u) == 0x80u) continue;  // inside a character
        if (++characters == 10) tenth = i;
    }
    // Ten characters stay whole. From eleven on, the first nine are kept: "Microphones" becomes
    // "Microphon...".
    if (characters > 10) label = label.substr(0, tenth) + "...";
    return label;
}


}  // namespace

// Draws the rows and turns clicks into requests: a click asks the tab for a switch, a double click
// swaps the row for a name field, and a right click opens the editor. The editor is drawn after
// the rows, so a duplicate or delete chosen there can't change the list during the loop.
void InputCorrectionPage::drawPresetsColumn(float width, float height) {
    const Theme& theme = currentTheme().theme();
    widgets::TileFrameDesc frame;
    frame.title = "PRESETS";
    frame.button1Label = "+ New";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    if (box.button1Clicked) {
        tab.createPreset();
        // A new preset goes straight into renaming. This relies on createPreset both appending it
        // and selecting it, as the index comes from the selection and the name from the end of the
        // list.
        renameIndex = tab.presetLibrary().selectedPresetIndex();
        if (renameIndex >= 0) widgets::fillRenameBuffer(renameBuffer, tab.presetLibrary().presets().back().name);
    }
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY));
    ImGui::BeginChild("##ic_presets_scroll", ImVec2(box.contentWidth, box.contentHeight));
    if (tab.presetLibrary().presets().empty()) {
        const char* empty = "No presets";
        ImGui::SetCursorPos(ImVec2((width - ImGui::CalcTextSize(empty).x) / 2.0f, (height - box.contentY) * 0.4f));
        ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1.0f), "%s", empty);
    }
    const float padding = theme.stylePadding;
    for (int i = 0; i < static_cast<int>(tab.presetLibrary().presets().size()); ++i) {
        // Every row uses the same widget names, so the index keeps their IDs apart.
        ImGui::PushID(i);
        const InputCorrectionPreset& preset = tab.presetLibrary().presets()[static_cast<std::size_t>(i)];
        if (i == renameIndex) {
            ImGui::SetCursorPosX(padding);
            ImGui::SetNextItemWidth(std::max(box.contentWidth - 2.0f * padding, 1.0f));
            // Asks for focus only until some item is active, so the field is ready to type in
            // without taking focus again on each frame.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            const bool enter = ImGui::InputText("##ic_preset_name", renameBuffer, sizeof renameBuffer,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
            // Leaving the field stores the name just as Enter does. Either way the normal row
            // returns on the next frame.
            if (enter || ImGui::IsItemDeactivated()) {
                tab.renamePreset(i, renameBuffer);  // an empty name is never stored
                renameIndex = -1;
            }
            ImGui::PopID();
            continue;
        }
        // The map holds one preset id per device, so of several presets for one device only that
        // one gets the star. A preset without a device id is never live.
        const auto live = tab.presetLibrary().livePresetByDevice().find(preset.deviceId);
        const bool isLive = !preset.deviceId.empty() && live != tab.presetLibrary().livePresetByDevice().end() &&
                            live->second == preset.id;
        const std::string meta = (isLive ? "* " : "") + deviceLabel(preset);
        widgets::ListRowDesc row;
        row.title = preset.name;
        row.rightText = meta;
        row.selected = i == tab.presetLibrary().selectedPresetIndex();
        row.width = box.contentWidth;
        row.height = scalePx(28.0f);
        // Zero stands for no colour chosen, so each half of the background has its own fallback.
        row.backgroundA = preset.indicatorColorA != 0 ? drawColour(preset.indicatorColorA) : drawColour(0x283C78FFu);
        row.backgroundB = preset.indicatorColorB != 0 ? drawColour(preset.indicatorColorB) : drawColour(0x142850FFu);
        if (tab.isPresetDirty(i)) row.titleColor = drawColour(0xF0CD40FFu);
        const bool clicked = widgets::listRow(theme, row, "##ic_preset");
        // Taken right after the row, while it is still the last item; the tooltip below could
        // replace it.
        const ImVec2 rowMin = ImGui::GetItemRectMin(), rowMax = ImGui::GetItemRectMax();
        if (clicked) {
            tab.requestPresetSwitch(i);
            // Kept in members because the prompt is drawn later, from draw(), and is placed beside
            // the clicked row.
            switchAnchorMin = rowMin;
            switchAnchorMax = rowMax;
        }
        if (ImGui::IsItemHovered()) {
            const std::string device = preset.noDevice            ? "Device: None"
                                       : !preset.deviceName.empty() ? preset.deviceName
                                                                    : "No device";
            char text[512];
            // Text beyond the 512 bytes is cut, so a very long device name can lose the lines
            // after it.
            std::snprintf(text, sizeof text, "%s\n%d bands, preamp %.1f dB%s", device.c_str(),
                          static_cast<int>(preset.bands.size()), static_cast<double>(preset.preampDb),
                          isLive ? "\nLive on this device" : "");
            widgets::tooltip(theme, text);
            // The first click of the pair has already asked for a switch to this preset. The name
            // field appears on the next frame, as this row is already drawn.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
                renameIndex = i;
                widgets::fillRenameBuffer(renameBuffer, preset.name);
            }
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
                openPresetEditor(i, ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    drawPresetEditor();
}

void InputCorrectionPage::openPresetEditor(int position, float anchorX, float anchorY) {
    // A position outside the list is ignored and leaves an open editor as it is.
    if (position < 0 || position >= static_cast<int>(tab.presetLibrary().presets().size())) return;
    const InputCorrectionPreset& preset = tab.presetLibrary().presets()[static_cast<std::size_t>(position)];
    presetEditor.open = presetEditor.reposition = true;
    // The id is kept instead of the position, so the editor stays with its preset when the list
    // changes.
    presetEditor.presetId = preset.id;
    presetEditor.anchorX = anchorX;
    presetEditor.anchorY = anchorY;
    widgets::fillRenameBuffer(presetEditor.name, preset.name);
    const std::uint32_t colour = preset.indicatorColorA != 0 ? preset.indicatorColorA : 0x3C5AA0FFu;
    // Splits the colour into red, green, blue and alpha from 0 to 1, highest byte first: 0x3C is
    // 60, which gives about 0.235.
    for (int c = 0; c < 4; ++c)
        presetEditor.colour[c] = static_cast<float>((colour >> (24 - 8 * c)) & 0xFFu) / 255.0f;
}

// Runs on every frame while the editor is open. It looks the preset up again, shows the shared
// curve editor on it and then applies the result. Name and colour come first, duplicate and delete
// last, because those change the list that the found preset and its position refer to.
void InputCorrectionPage::drawPresetEditor() {
    if (!presetEditor.open) return;
    const auto found = std::find_if(tab.presetLibrary().presets().begin(), tab.presetLibrary().presets().end(),
                                    [&](const InputCorrectionPreset& p) { return p.id == presetEditor.presetId; });
    // The preset has gone since the editor was opened, so the editor closes.
    if (found == tab.presetLibrary().presets().end()) {
        presetEditor.open = false;
        return;
    }
    const int position = static_cast<int>(found - tab.presetLibrary().presets().begin());
    // Save acts on the selected preset, so it is offered only when that is the one being edited
    // and it has unsaved changes.
    const bool offerSave = position == tab.presetLibrary().selectedPresetIndex() && tab.isPresetDirty(position);
    std::uint32_t packed = 0;
    // The reverse of the split in openPresetEditor. Adding 0.5 rounds to the nearest step, so 60 /
    // 255 comes back as 60.
    for (int c = 0; c < 4; ++c)
        packed |= static_cast<std::uint32_t>(std::clamp(presetEditor.colour[c], 0.0f, 1.0f) * 255.0f + 0.5f)
                  << (24 - 8 * c);
    const char* const saveAction[] = {"Save"};
    // The editor description holds only a pointer to these colours, so the palette has to live
    // until curveEditor returns.
    const auto palette = measurementPalette();
    widgets::CurveEditorSpec editor;
    editor.title = "PRESET";
    editor.anchor = ImVec2(presetEditor.anchorX, presetEditor.anchorY);
    editor.openRequest = presetEditor.reposition;
    editor.nameBuffer = presetEditor.name;
    editor.nameCapacity = sizeof presetEditor.name;
    editor.palette = palette.data();
    editor.paletteCount = palette.size();
    editor.wheelRgb = presetEditor.colour;
    editor.currentColor = packed;
    editor.extraActions = offerSave ? saveAction : nullptr;
    editor.extraActionCount = offerSave ? 1 : 0;
    editor.showDuplicate = true;
    editor.showDelete = true;
    editor.showTiltOffset = false;
    editor.showMoreOptions = false;
    const widgets::CurveEditorResult result = widgets::curveEditor(currentTheme().theme(), &presetEditor.open, editor);
    // One request places the editor once; left set, it would be repeated on every frame.
    presetEditor.reposition = false;

    InputCorrectionPreset& preset = *found;
    const std::string name = presetEditor.name;
    // A name typed but not confirmed is still stored when the editor closes. Empty and unchanged
    // names are skipped.
    if ((result.nameCommitted || (!presetEditor.open && name != preset.name)) && !name.empty() && name != preset.name)
        tab.renamePreset(position, name);
    if (result.colorChanged) {
        // Full alpha also keeps a chosen black from being zero, which would read as no colour.
        const std::uint32_t c = result.color | 0xFFu;
        // Takes 60 % of one channel in whole numbers and puts it back in place: 0x3C5AA0FF gives
        // 0x243660FF for the second colour.
        const auto darker = [&](int shift) { return (((c >> shift) & 0xFFu) * 6 / 10) << shift; };
        preset.indicatorColorA = c;
        preset.indicatorColorB = darker(24) | darker(16) | darker(8) | 0xFFu;
        // The saved copy gets the colour too, so the two agree and the colour is stored at once
        // instead of waiting for Save.
        if (auto saved = tab.presetLibrary().savedPresetCopies().find(preset.id);
            saved != tab.presetLibrary().savedPresetCopies().end()) {
            saved->second.indicatorColorA = preset.indicatorColorA;
            saved->second.indicatorColorB = preset.indicatorColorB;
        }
        tab.saveLibrary();
        // The rows were drawn before the editor in this frame, so another frame is needed to show
        // the new colour.
        tab.askFrameAfter(0.0);
    }
    // Index 0 is the single entry of saveAction, and it counts only if that entry was offered.
    if (result.extraAction == 0 && offerSave) tab.saveSelectedPreset();
    if (result.duplicate) {
        presetEditor.open = false;
        tab.duplicatePreset(position);
    } else if (result.deleteRequested) {
        presetEditor.open = false;
        tab.deletePreset(position);
    }
}

// Called on every frame. promptShown makes sure that one armed switch opens the prompt once, and
// it is cleared when the user answers or the switch is settled some other way.
void InputCorrectionPage::drawUnsavedChangesPrompt() {
    UnsavedChangesPrompt prompt;
    prompt.id = "##ic_unsaved_preset";
    prompt.openNow = tab.presetLibrary().switchPromptArmed() && !promptShown;
    prompt.anchorMin = switchAnchorMin;
    prompt.anchorMax = switchAnchorMax;
    // The zemb:: prefix is needed, since the plain name would find this method instead of the free
    // function.
    const UnsavedChangesAnswer answer = zemb::drawUnsavedChangesPrompt(prompt, [this] {
        UnsavedChangesNames names;
        const int target = tab.presetLibrary().pendingSwitchTarget();
        // Either index may lie outside the list, for instance -1 with nothing selected; that name
        // is then left as it is.
        if (tab.presetLibrary().selectedPresetIndex() >= 0 &&
            tab.presetLibrary().selectedPresetIndex() < static_cast<int>(tab.presetLibrary().presets().size()))
            names.current =
                tab.presetLibrary().presets()[static_cast<std::size_t>(tab.presetLibrary().selectedPresetIndex())].name;
        if (target >= 0 && target < static_cast<int>(tab.presetLibrary().presets().size()))
            names.target = tab.presetLibrary().presets()[static_cast<std::size_t>(target)].name;
        return names;
    });
    if (prompt.openNow) promptShown = true;
    switch (answer) {
        case UnsavedChangesAnswer::Closed:
            // While the switch is still armed the flag stays set, so a closed prompt isn't opened
            // again. Once the switch is no longer armed, it is cleared for the next one.
            if (promptShown && !tab.presetLibrary().switchPromptArmed()) promptShown = false;
            return;
        case UnsavedChangesAnswer::Open: return;
        case UnsavedChangesAnswer::Dismissed:
        // Dismissing the prompt counts as Cancel. The codes are 0 for save, 1 for discard and 2
        // for cancel.
        case UnsavedChangesAnswer::Cancel: tab.resolvePendingSwitch(2); break;
        case UnsavedChangesAnswer::Save: tab.resolvePendingSwitch(0); break;
        case UnsavedChangesAnswer::Discard: tab.resolvePendingSwitch(1); break;
    }
    // Reached only after an answer; the Closed and Open cases return earlier.
    promptShown = false;
}

}  // namespace zemb
