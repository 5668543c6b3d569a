// The "PRESET" popup of a preset row: name, colour, Save (while unsaved), Save As, Favorite,
// Send to Equalizer, Duplicate, Export As, More options and Delete, drawn with the shared curve
// editor. Every change is written with the whole profile at once.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "native_ui/popup_menu.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "ui/colour_utils.hpp"
#include "ui/theme_state.hpp"
#include "widgets/curve_editor.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "widgets/list_rows.hpp"

namespace zemb {

namespace {

// Draws the popup of one preset and applies what the shared curve editor reports. Each frame it
// finds the preset again by its ids, fills the editor's spec, draws it, then handles the results
// in turn. Duplicate and delete come last, because the index and references used by the steps
// before them point into the list as it was found. Save As is just requested here; its dialog is
// drawn elsewhere from the shared page state.
constexpr std::uint32_t kMenuExportMeasurement = 1;
constexpr std::uint32_t kMenuSendWhiteLine = 2;

// RRGGBBAA <-> drawing order (red in the low byte).
std::uint32_t reversedBytes(std::uint32_t c) {
    // Mirrors the four bytes, so the same function converts both ways: 0x11223344 becomes
    // 0x44332211, and a second call restores it.
    return ((c & 0xFFu) << 24) | ((c & 0xFF00u) << 8) | ((c >> 8) & 0xFF00u) | (c >> 24);
}

}  // namespace

void system_eq::PresetList::drawPresetEditor() {
    system_eq::SaveAsState& saveAsState = tab.pageViews().saveAsState;
    if (!tab.pageViews().presetEditor.open) return;
    const Profile* profile = tab.library().activeProfile();
    // The popup belongs to the selected profile: when another one is selected, or none, it closes
    // instead of editing a preset of the wrong profile.
    if (!profile || profile->id != tab.pageViews().presetEditor.profileId) {
        tab.pageViews().presetEditor.open = false;
        return;
    }
    const auto found = std::find_if(profile->presets.begin(), profile->presets.end(),
                                    [&](const Preset& p) { return p.id == tab.pageViews().presetEditor.presetId; });
    if (found == profile->presets.end()) {
        tab.pageViews().presetEditor.open = false;
        return;
    }
    const auto j = static_cast<std::int32_t>(found - profile->presets.begin());
    // Copied, because the rename further down compares the typed text with the name as it stood
    // before the editor was drawn.
    const std::string currentName = found->name;
    const bool unsaved = tab.editMarks().isPresetUnsaved(*found);

    // The actions in their order, each with its code: 0 Save, 1 Save As, 2 Favorite, 3 Send.
    std::vector<const char*> labels;
    // Runs parallel to the labels, since Save is not always there. For a saved preset "Save As"
    // stands at position 0, and codes[0] is 1, so a click still reaches case 1. Add to both lists
    // together.
    std::vector<int> codes;
    if (unsaved) {
        labels.push_back("Save");
        codes.push_back(0);
    }
    labels.push_back("Save As");
    codes.push_back(1);
    labels.push_back(found->favorite ? "Unfavorite" : "Favorite");
    codes.push_back(2);
    labels.push_back("Send to Equalizer");
    codes.push_back(3);

    const Theme& theme = currentTheme().theme();
    const std::span<const std::uint32_t> palette = measurementPalette();
    widgets::CurveEditorSpec editor;
    editor.anchor = ImVec2(tab.pageViews().presetEditor.anchorX, tab.pageViews().presetEditor.anchorY);
    editor.openRequest = tab.pageViews().presetEditor.justOpened;
    editor.nameBuffer = tab.pageViews().presetEditor.name;
    editor.nameCapacity = sizeof tab.pageViews().presetEditor.name;
    editor.palette = palette.data();
    editor.paletteCount = palette.size();
    editor.wheelRgb = tab.pageViews().presetEditor.colour;
    // A stored colour of 0 means the preset has none of its own. The theme's accent is in drawing
    // order and has to be reversed to match the stored RRGGBBAA form.
    editor.currentColor = found->indicatorColorA != 0 ? found->indicatorColorA : reversedBytes(theme.accent);
    editor.showDuplicate = true;
    editor.showExportAs = true;
    // The editor gets pointers into the vector, so no label may be added between here and the
    // editor call.
    editor.extraActions = labels.data();
    editor.extraActionCount = labels.size();
    editor.coupler = -1;
    editor.showTiltOffset = false;
    editor.showAddTemporaryTarget = false;
    editor.showMoreOptions = true;
    editor.showDelete = true;
    editor.title = "PRESET";
    const widgets::CurveEditorResult result = widgets::curveEditor(theme, &tab.pageViews().presetEditor.open, editor);
    // The request to open lasts for one drawn frame; left set, it would ask the editor to open
    // again on each frame.
    tab.pageViews().presetEditor.justOpened = false;

    // The lookup above went through a const profile; this takes the same profile for writing, and
    // j still names the same preset.
    Profile& edited = *tab.library().activeProfile();
    Preset& preset = edited.presets[static_cast<std::size_t>(j)];
    // Leaving the popup with a changed name applies it, as Enter does.
    const std::string typed = tab.pageViews().presetEditor.name;
    // An empty name is ignored and the old one stays. An unchanged name is skipped too, so closing
    // the popup does not cause a save by itself.
    if ((result.nameCommitted || !tab.pageViews().presetEditor.open) && !typed.empty() && typed != currentName) {
        preset.name = typed;
        tab.editMarks().markProfileEdited(true);
        tab.editMarks().saveActiveProfile(true);
    }
    if (result.colorChanged) {
        preset.indicatorColorA = result.color;
        // The second colour is the first one darkened to 0.3. Scaling works in drawing order, so
        // the colour is reversed, scaled and reversed back; the OR sets full alpha in the high
        // byte, which ends up as the low byte of RRGGBBAA.
        preset.indicatorColorB = reversedBytes(widgets::scaleColor(reversedBytes(result.color), 0.3f) | 0xFF000000u);
        tab.editMarks().saveActiveProfile(true);
        tab.wakeUi();
    }
    if (result.exportAs) startPresetExport(preset);
    // An index outside the list, such as a negative one, means that no extra action was chosen.
    if (result.extraAction >= 0 && result.extraAction < static_cast<int>(codes.size())) {
        switch (codes[static_cast<std::size_t>(result.extraAction)]) {
            case 0: tab.editMarks().saveActiveProfile(true); break;
            case 1:
                // The dialog reads the source preset and the name when it opens, so both are
                // filled in before the request is set.
                saveAsState.sourcePreset = j;
                widgets::fillRenameBuffer(saveAsState.name, preset.name);
                saveAsState.openRequest = true;
                break;
            case 2:
                preset.favorite = !preset.favorite;
                tab.editMarks().saveActiveProfile(true);
                break;
            default: sendPresetToEqualizer(j); break;
        }
    }
    if (result.moreOptions) {
        const std::int32_t profileIndex = tab.library().selectedProfile();
        // Copies for the menu's callback, which runs after these references have gone out of
        // scope.
        const std::string profileId = edited.id, presetId = preset.id;
        std::vector<native_ui::NativeMenuItem> items;
        if (!edited.measurementId.empty())
            items.push_back(native_ui::makeMenuItem(kMenuExportMeasurement, "Export Measurement..."));
        items.push_back(native_ui::makeMenuItem(kMenuSendWhiteLine, "Send White Line to Equalizer"));
        // The menu answers later: the profile and preset are found again by id.
        native_ui::showNativeContextMenu(std::move(items), [this, profileIndex, profileId,
                                                            presetId](std::uint32_t chosen) {
            // The index alone could name another profile by the time the menu answers, so the id
            // at that index must match as well; otherwise the choice is dropped.
            if (!tab.library().isProfileIndex(profileIndex) ||
                tab.library().profiles()[static_cast<std::size_t>(profileIndex)].id != profileId)
                return;
            if (chosen == kMenuExportMeasurement) {
                tab.profileEditing().startProfileMeasurementExport(profileIndex);
            } else if (chosen == kMenuSendWhiteLine && profileIndex == tab.library().selectedProfile()) {
                // Sending takes a preset index within the selected profile, hence the test that
                // this profile is still selected. The index is worked out anew from the id, and
                // nothing is sent if the preset has gone.
                const std::vector<Preset>& presets =
                    tab.library().profiles()[static_cast<std::size_t>(profileIndex)].presets;
                const auto at = std::find_if(presets.begin(), presets.end(),
                                             [&](const Preset& p) { return p.id == presetId; });
                if (at != presets.end()) sendWhiteLineToEqualizer(static_cast<std::int32_t>(at - presets.begin()));
            }
        });
    }
    if (result.duplicate) {
        // Closed first, so the popup does not stay open over a list that the next call changes.
        tab.pageViews().presetEditor.open = false;
        duplicatePreset(j);
    } else if (result.deleteRequested) {
        tab.pageViews().presetEditor.open = false;
        deletePreset(j);
    }
}

}  // namespace zemb
