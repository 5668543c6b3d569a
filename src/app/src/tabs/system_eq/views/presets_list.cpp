// The "EQ PRESETS" tile: the sort button and "+ New" in its header, the search field of a long
// list, then the selected profile's presets in a scrolling child, favourites first. A row is
// chosen by a click (asking first when the active preset has unsaved edits), renamed inline
// after a double click, edited with a right click, dragged as its preset, and takes dropped
// measurements, targets and preset files; typing a letter scrolls to the first preset with it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "tabs/common/unsaved_changes_prompt.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/imgui_compat.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"
#include "audio_backend/system_eq_support.hpp"

namespace zemb::system_eq {

namespace {

// Draws the selected profile's presets in a tile and turns pointer and key input on them into
// calls on the preset list. Each frame it copies the names, dates and favourite flags, sorts them
// into an order of indices and draws the rows by it, so a row is known by its index in the profile
// and not by its place on screen. Hover, rename and dialog state lives in the page's views between
// frames. The two popups are drawn after the rows, so a request raised by a row can be taken up in
// the same frame.
constexpr std::size_t kPresetSearchThreshold = 50;
constexpr std::uint32_t kUnsavedTitle = 0xFF40CDF0u;  // amber, drawing order
constexpr std::string_view kFavouriteMark = "\xE2\x98\x85 ";  // a star before a favourite's name

std::uint32_t drawingOrder(std::uint32_t rgba) {
    // Mirrors the bytes of a stored RRGGBBAA colour so that red lands in the low byte: 0xFF8000FF
    // becomes 0xFF0080FF.
    return ((rgba & 0xFFu) << 24) | ((rgba & 0xFF00u) << 8) | ((rgba >> 8) & 0xFF00u) | (rgba >> 24);
}

// Works on the item submitted last, so it must follow that item directly, before anything else is
// drawn. The rows and the free space below them share it.
void presetSectionDropTarget(SystemEQTab& tab) {
    if (ImGui::BeginDragDropTarget()) {
        tab.fileImports().acceptPresetSectionDrop();
        ImGui::EndDragDropTarget();
    }
}

void drawPresetSortBar(SystemEQTab& tab, const Theme& theme, float tileWidth) {
    static constexpr const char* kUp = " \xE2\x86\x91";
    // Measured with the date label and an arrow whatever the mode, so the button keeps its width
    // and place as the label changes.
    const float width = widgets::visibleLabelWidth(theme, std::string(presetSortLabel(true)) + kUp, false);
    const float newWidth = widgets::visibleLabelWidth(theme, "+ New", false);
    // Counts back from the right edge: with a tile of 400, padding of 10, "+ New" 50 wide, a gap
    // of 4 and a button of 60, it starts at 400 - 10 - 50 - 4 - 60 = 276.
    ImGui::SetCursorPos(ImVec2(tileWidth - widgets::panelPadding(theme) - newWidth - px(tab, 4) - width,
                               widgets::tileHeaderCenterY(px(tab, 20))));
    const int mode = clampPresetSortMode(tab.library().presetSort());
    // ImGui takes the id from the part after "###", so the button stays the same item while its
    // visible text changes with the mode.
    const std::string label = std::string(presetSortLabel(mode != 0)) + (mode == 1 ? kUp : mode == 2 ? " \xE2\x86\x93" : "") +
                              "###preset_sort";
    if (widgets::styledButton(theme, label.c_str(), false, width)) {
        tab.library().presetSort() = nextPresetSortMode(mode);
        tab.saveLayout();
    }
    if (ImGui::IsItemHovered()) {
        static constexpr const char* kNow[] = {"Sorted A-Z.", "Sorted by date, oldest first.",
                                               "Sorted by date, newest first."};
        static constexpr const char* kNext[] = {"oldest first", "newest first", "A-Z"};
        // Read again, because the click just above may have changed the mode. Both texts are
        // indexed by it: mode 1 gives "Sorted by date, oldest first." and "Click for newest
        // first."
        const int shown = clampPresetSortMode(tab.library().presetSort());
        widgets::tooltipf(theme, "%s\nClick for %s.", kNow[shown], kNext[shown]);
    }
}

// The preset row the typed letter (or digit) jumps to, -1 for none.
std::int32_t typeAheadMatch(const SystemEQTab& tab, const std::vector<std::size_t>& order,
                            const std::vector<PresetListEntry>& rows) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool inList = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) ||
                        ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows);
    // A letter typed into a text field, a Ctrl or Alt shortcut, or a rename in progress must not
    // scroll the list.
    if (!inList || io.WantTextInput || io.KeyCtrl || io.KeyAlt || tab.pageViews().renamingPreset >= 0) return -1;
    // The UI keeps keys by scancode, a letter at its place whatever the layout (imgui_compat):
    // A..Z, then 1..9 and 0.
    for (int letter = 0; letter < 26; ++letter)
        if (ImGui::IsKeyPressed(SDL_SCANCODE_A + letter, false))
            if (const int match = findPresetByInitial(order, rows, static_cast<char>('a' + letter)); match >= 0)
                return match;
    // The scancodes run from 1 to 9 with 0 after them, so 0 needs its own case: digit 3 gives
    // SDL_SCANCODE_1 + 2. As with the letters, key repeat is off, so a held key jumps once.
    for (int digit = 0; digit < 10; ++digit) {
        const int code = digit == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + digit - 1;
        if (ImGui::IsKeyPressed(code, false))
            if (const int match = findPresetByInitial(order, rows, static_cast<char>('0' + digit)); match >= 0)
                return match;
    }
    return -1;
}

void drawRenameRow(SystemEQTab& tab, const Theme& theme, const Preset& preset, bool selected,
                   widgets::ListRowDesc row) {
    // The star goes to the widget as a separate prefix and stays out of the rename buffer;
    // otherwise it could be saved as part of the name.
    row.title = preset.name;
    row.selected = selected;
    if (widgets::inlineRename(theme, row, "##preset_name", tab.pageViews().renameBuffer, sizeof tab.pageViews().renameBuffer,
                              &tab.pageViews().renameFocusPending, false, preset.favorite ? kFavouriteMark : std::string_view()))
        tab.presetList().commitPresetRename();
}

// One ordinary row and its reactions.
void drawPresetRow(SystemEQTab& tab, const Theme& theme, Profile& profile, std::int32_t j, widgets::ListRowDesc row) {
    const Preset& preset = profile.presets[static_cast<std::size_t>(j)];
    const ImGuiIO& io = ImGui::GetIO();
    const bool shiftOnly = io.KeyShift && !io.KeyCtrl;
    const bool active = j == profile.activePresetIndex;
    // The star is added for display and is not part of the stored name. The string is a local, so
    // the text lives until the row has been drawn.
    const std::string title = (preset.favorite ? std::string(kFavouriteMark) : std::string()) + preset.name;
    row.title = title;
    row.selected = active;
    row.titleColor = tab.editMarks().isPresetUnsaved(preset) ? kUnsavedTitle : theme.textPrimary;
    // With Shift held and Ctrl not, the list is in preview mode: the previewed row is marked, and
    // rows other than the active one get the accent as their hover fill.
    row.current = j == tab.pageViews().previewPreset && !tab.pageViews().previewWithoutEq && shiftOnly;
    row.hoverFill = !active && shiftOnly ? theme.accent : 0;
    const bool clicked = widgets::listRow(theme, row, "##preset");
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const bool dragging = DragDrop::isDragging();
    // During a drag the item it started from stays active and would block hover on the other rows;
    // the flag lets the row under the pointer still be found.
    const bool hovered =
        ImGui::IsItemHovered(dragging ? ImGuiHoveredFlags_AllowWhenBlockedByActiveItem : ImGuiHoveredFlags_None);
    if (hovered) {
        tab.pageViews().hoveredPresetRow = j;
        // A measurement, target or preset file dragged over a row applies to that preset.
        const DragDrop::ItemType kind = dragging ? DragDrop::currentItem().type : DragDrop::ItemType::None;
        // The drop handler is not told which row was hit, so the row is made active while the item
        // is still over it. The active row needs no change, and nothing is switched while an
        // AutoEQ run is active.
        if ((kind == DragDrop::ItemType::Measurement || kind == DragDrop::ItemType::PresetFile ||
             kind == DragDrop::ItemType::TargetCurve) &&
            !active && !tab.autoEQRuns().run().active)
            tab.selectPreset(j);
    }
    // Clicks with Shift or Ctrl do not switch presets. The row's rectangle goes along so that the
    // question about unsaved edits can be placed beside it.
    if (clicked && !io.KeyShift && !io.KeyCtrl) tab.presetList().requestPresetSwitch(j, min.x, min.y, max.x, max.y);
    presetSectionDropTarget(tab);
    // By default ImGui clears the hover state of an item being dragged; the flag keeps it, so the
    // hover test after this block still holds.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover)) {
        // Dragged onto another tab, the preset travels as its System EQ identifier.
        const std::string profileId = profile.id, presetId = preset.id;
        DragDrop::beginItemDrag(
            DragDrop::DragItem(DragDrop::ItemType::SystemPreset, DragDrop::systemPresetId(profileId, presetId)));
        DragDrop::setPayload();
        // The same drag is also offered as a text file, for a drop outside the window.
        tab.presetList().offerPresetDragOut(profileId, presetId);
        ImGui::Text("%s / %s", profile.name.c_str(), preset.name.c_str());
        ImGui::EndDragDropSource();
    }
    if (!ImGui::IsItemHovered()) return;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        const ImVec2 mouse = ImGui::GetMousePos();
        tab.presetList().openPresetEditor(j, mouse.x, mouse.y);
    } else if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        tab.presetList().startPresetRename(j);
    }
}

void drawPresetRows(SystemEQTab& tab, const Theme& theme, Profile& profile, float rowW) {
    // Entry k describes preset k of the profile, so the indices in the sorted order serve both
    // lists.
    std::vector<PresetListEntry> rows;
    rows.reserve(profile.presets.size());
    std::size_t favourites = 0;
    for (const Preset& preset : profile.presets) {
        rows.push_back({preset.name, presetDateKey(preset.id), preset.favorite});
        favourites += preset.favorite ? 1 : 0;
    }
    // Favourites come first. For presets B, A and C with C a favourite, sorting by name gives the
    // order 2, 1, 0: C under FAVORITES, then at position 1, equal to the favourite count, the
    // PRESETS heading, A and B.
    const std::vector<std::size_t> order = sortedPresetOrder(rows, clampPresetSortMode(tab.library().presetSort()));
    const std::int32_t jumpTo = typeAheadMatch(tab, order, rows);
    const bool filtering = tab.pageViews().presetSearch.filtering();
    const auto header = [&](const char* text) {
        ImGui::SetCursorPosX(widgets::panelPadding(theme));
        widgets::HeaderTextOptions options;
        options.width = std::max(ImGui::GetContentRegionAvail().x - widgets::panelPadding(theme), 1.0f);
        widgets::headerText(theme, text, options);
        ImGui::Dummy(ImVec2(1, px(tab, 2)));
    };
    for (std::size_t position = 0; position < order.size(); ++position) {
        const auto j = static_cast<std::int32_t>(order[position]);
        // The row being renamed stays visible even when the search does not match it, or its text
        // field would vanish in the middle of an edit.
        if (filtering && j != tab.pageViews().renamingPreset && !tab.pageViews().presetSearch.visible(order[position])) continue;
        if (!filtering && favourites > 0 && position == 0) header("FAVORITES");
        // Headings appear when there is a favourite and no search is filtering; this second one is
        // left out when all presets are favourites.
        if (!filtering && favourites > 0 && position == favourites && favourites < order.size()) header("PRESETS");
        const Preset& preset = profile.presets[order[position]];
        // The rows use the same widget labels, so the id needs the index. Taking the preset's
        // index and not its position keeps a row's id when the sort order changes.
        ImGui::PushID(j);
        char meta[48];
        // Ten bands with a preamp of -6.5 read "10b  -6.5dB". The buffer belongs to this pass of
        // the loop and must last until the row is drawn.
        std::snprintf(meta, sizeof meta, "%zub  %.1fdB", preset.bands.size(), preset.preamp);
        widgets::ListRowDesc row;
        row.rightText = meta;
        // A stored colour of 0 means none is set. The theme's own colours are already in drawing
        // order and are used without conversion.
        row.backgroundA = preset.indicatorColorA != 0 ? drawingOrder(preset.indicatorColorA)
                                                      : widgets::scaleColor(theme.presetButtonBg, 1.28f) | 0xFF000000u;
        row.backgroundB = preset.indicatorColorB != 0 ? drawingOrder(preset.indicatorColorB) : theme.presetButtonBg;
        row.gradientStyle = theme.presetGradientStyle;
        row.gradientStrength = theme.presetGradientStrength;
        row.gradientFadeStart = theme.presetGradientFadeStart;
        row.height = px(tab, 28);
        row.width = rowW;
        if (j == tab.pageViews().renamingPreset)
            drawRenameRow(tab, theme, preset, j == profile.activePresetIndex, row);
        else
            drawPresetRow(tab, theme, profile, j, row);
        // Scrolls to the item just drawn and puts it at the top, so it has to come right after the
        // row. A match hidden by the search is never reached here, and the list stays put.
        if (j == jumpTo) ImGui::SetScrollHereY(0.0f);
        // Popped before the check below, so that leaving the loop keeps ImGui's id stack balanced.
        ImGui::PopID();
        // A row's reactions may remove or add presets; the rest waits for the next frame.
        if (tab.library().activeProfile() != &profile || profile.presets.size() != rows.size()) break;
    }
}

}  // namespace

void drawPresetsList(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    // Cleared on each frame, because rows write it when hovered but do not clear it when the
    // pointer leaves.
    tab.pageViews().hoveredPresetRow = -1;
    widgets::TileFrameDesc frame;
    frame.title = "EQ PRESETS";
    frame.button1Label = "+ New";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    if (box.button1Clicked) tab.presetList().createPreset();
    drawPresetSortBar(tab, theme, width);

    // Fetched after the header buttons, since "+ New" may already have changed the list in this
    // frame.
    Profile* profile = tab.library().activeProfile();
    // In the same order as the profile's presets, so the search's answer for an index applies to
    // the preset with that index. The list stays empty when no profile is selected.
    std::vector<std::string> names;
    if (profile) {
        names.reserve(profile->presets.size());
        for (const Preset& preset : profile->presets) names.push_back(preset.name);
    }
    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY));
    const float searchH = drawListSearchBox(theme, "##preset_search", "Search presets", box.contentWidth,
                                            kPresetSearchThreshold, names, tab.pageViews().presetSearch);
    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY + searchH));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // ImGui reads a child height of zero or less as a request to fill the space that is left, so
    // the height is kept at 1 or more.
    const float listH = std::max(box.contentHeight - searchH, 1.0f);
    if (ImGui::BeginChild("##presets_scroll", ImVec2(box.contentWidth, listH), false)) {
        const ImVec2 min = ImGui::GetWindowPos();
        const ImVec2 max(min.x + ImGui::GetWindowSize().x, min.y + ImGui::GetWindowSize().y);
        // Kept in screen coordinates for files dragged in from the system, which are matched by
        // their position.
        tab.pageViews().dropTargets.presets = {min.x, min.y, max.x, max.y, true};
        const float rowW = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        if (!profile)
            drawEmptyListMessage(tab, theme, "No profile selected", "", rowW, listH);
        else
            drawPresetRows(tab, theme, *profile, rowW);
        // Below the last row the rest of the list takes drops for the section.
        ImGui::SetCursorPosX(widgets::panelPadding(theme));
        // Takes the remaining height less the padding: with 100 left and a padding of 10 it is 90
        // high. When the rows fill the list it is still 12 high, so there is a place to drop and
        // ImGui gets a valid size.
        ImGui::InvisibleButton("##preset_drop",
                               ImVec2(std::max(rowW - 2 * widgets::panelPadding(theme), 20.0f),
                                      std::max(ImGui::GetContentRegionAvail().y - widgets::panelPadding(theme), 12.0f)));
        presetSectionDropTarget(tab);
        const DragDrop::OsDragHover os = DragDrop::osDragHover();
        if (os.active && tab.pageViews().dropTargets.presets.holds(os.x, os.y))
            widgets::drawSelectionRect(ImGui::GetWindowDrawList(), min, max, theme);
    }
    // ImGui requires this call whether or not BeginChild returned true, so it stands outside the
    // condition.
    ImGui::EndChild();
    // Matches the two pushes above and comes before the popups, which would otherwise be drawn
    // without padding and spacing.
    ImGui::PopStyleVar(2);
    drawSavePresetAsPopup(tab);
    drawUnsavedChangesPopup(tab);
}

void drawSavePresetAsPopup(SystemEQTab& tab) {
    const Theme& theme = currentTheme().theme();
    SaveAsState& state = tab.pageViews().saveAsState;
    widgets::DialogDesc dialog;
    dialog.title = "SAVE PRESET AS";
    dialog.openNow = state.openRequest;
    // The request has already been copied into the dialog's description, so it can be cleared
    // here; the focus request stays set until the dialog's contents are really drawn.
    if (state.openRequest) {
        state.openRequest = false;
        state.focusRequest = true;
    }
    const int shown = widgets::beginDialog(theme, "##save_preset_as", dialog);
    if (shown == 2) state.sourcePreset = -1;
    // Any result other than 1 skips the contents and the closing endDialog call; a result of 2
    // also forgets the source preset.
    if (shown != 1) return;
    widgets::dialogText(theme, "Preset name", 1);
    if (state.focusRequest) {
        // Moves the focus to the next widget, so it must come before the text field. It is done
        // once per opening, or the field would take the focus back on each frame.
        ImGui::SetKeyboardFocusHere();
        state.focusRequest = false;
    }
    widgets::pushControlStyle(theme);
    ImGui::SetNextItemWidth(-1.0f);
    const bool entered = ImGui::InputText("##save_as_name", state.name, sizeof state.name,
                                          ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    widgets::popControlStyle();
    static constexpr std::string_view kButtons[] = {"Save", "Cancel"};
    const int clicked = widgets::dialogButtons(theme, kButtons, state.name[0] != '\0' ? 0 : -1, false);
    // Enter can arrive while the field is empty, so the name is tested here too; the dialog then
    // stays open.
    if ((clicked == 0 || entered) && state.name[0] != '\0') {
        tab.presetList().savePresetAs(state.sourcePreset, state.name);
        state.sourcePreset = -1;
        widgets::closeDialog();
    } else if (clicked == 1) {
        state.sourcePreset = -1;
        widgets::closeDialog();
    }
    widgets::endDialog();
}

void drawUnsavedChangesPopup(SystemEQTab& tab) {
    using SwitchAnswer = system_eq::PresetList::SwitchAnswer;
    // A reference into the preset list's own state. It is last used while the prompt is drawn,
    // before an answer below can change the pending switch.
    const system_eq::PresetList::PendingPresetSwitch& pending = tab.presetList().pendingPresetSwitch();
    UnsavedChangesPrompt prompt;
    prompt.id = "##unsaved_preset";
    // Taking the request also clears it, so the prompt is told to open once per switch.
    prompt.openNow = tab.presetList().takeSwitchOpenRequest();
    prompt.anchorMin = ImVec2(pending.x0, pending.y0);
    prompt.anchorMax = ImVec2(pending.x1, pending.y1);
    const UnsavedChangesAnswer answer = drawUnsavedChangesPrompt(prompt, [&tab, &pending] {
        UnsavedChangesNames names;
        const Preset* current = tab.library().activePreset();
        const Profile* profile = tab.library().activeProfile();
        if (current) names.current = current->name;
        // The pending index may be negative or past the end if presets have changed since the
        // click; the target name is then left unset.
        if (profile && pending.index >= 0 && pending.index < static_cast<std::int32_t>(profile->presets.size()))
            names.target = profile->presets[static_cast<std::size_t>(pending.index)].name;
        return names;
    });
    // Closing the prompt without an answer drops the pending switch, while the three buttons go
    // through the preset list's answer handling.
    if (answer == UnsavedChangesAnswer::Dismissed) tab.presetList().dropPendingSwitch();
    if (answer == UnsavedChangesAnswer::Save) tab.presetList().answerPresetSwitch(SwitchAnswer::Save);
    if (answer == UnsavedChangesAnswer::Discard) tab.presetList().answerPresetSwitch(SwitchAnswer::Discard);
    if (answer == UnsavedChangesAnswer::Cancel) tab.presetList().answerPresetSwitch(SwitchAnswer::Cancel);
}

}  // namespace zemb::system_eq
