// The "PROFILES" tile: "+ New" in its header, the search field of a long list, then the profile
// rows in a scrolling child. A row is selected by a click, renamed inline after a double click,
// edited with a right click, dragged as its profile, and takes measurements, targets and preset
// files dropped on it; its screen rectangle is kept for this frame's desktop drops.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <imgui.h>

#include "measurements/viewing_compensation.hpp"
#include "native_ui/drag_drop/drag_items.hpp"
#include "native_ui/drag_drop/os_drops.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/views/page_views.hpp"
#include "tabs/system_eq/views/views.hpp"
#include "ui/colour_utils.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/draw_primitives.hpp"
#include "widgets/list_rows.hpp"
#include "tabs/system_eq/model/profile_editing.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/model/preset_list.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"

namespace zemb::system_eq {

namespace {

// Counted in profiles, not pixels; drawListSearchBox gets it along with the names.
constexpr std::size_t kProfileSearchThreshold = 50;

// The conversion note belongs to the loaded measurement, so only the selected row may show it.
// With an unknown rig, a selected row that has a measurement reads "Unspecified rig / ordinary
// measurement" plus the note, while an unselected one gives an empty string, which the caller
// takes as no tooltip.
std::string profileRowTooltip(const SystemEQTab& tab, const Profile& profile, bool selected) {
    const char* badge = profile.measurementRig == RigFamily::Iec711   ? "711 measurement"
                        : profile.measurementRig == RigFamily::Bk5128 ? "5128 measurement"
                                                                      : "Unspecified rig / ordinary measurement";
    if (selected && tab.curves().profileMeasurement()) return std::string(badge) + "\n" + tab.curves().profileMeasurement()->conversionNote;
    return profile.measurementRig != RigFamily::Unknown ? std::string(badge) : std::string();
}

// The row's in-app drop target; true when a drop of preset files changed the list this frame.
bool acceptProfileRowDrop(SystemEQTab& tab, std::int32_t row) {
    // ImGui ties the target to the last item submitted, here the row, and EndDragDropTarget may be
    // called only after a true result.
    if (!ImGui::BeginDragDropTarget()) return false;
    static const DragDrop::ItemType kRowKinds[] = {DragDrop::ItemType::Measurement, DragDrop::ItemType::TargetCurve,
                                                   DragDrop::ItemType::PresetFile};
    bool presetsAdded = false;
    if (const std::vector<DragDrop::DragItem>* items = DragDrop::acceptDrop(DragDrop::ItemType::None, kRowKinds)) {
        // Copied so that the handlers below don't depend on the storage behind the drag module's
        // pointer.
        const std::vector<DragDrop::DragItem> dropped = *items;
        presetsAdded = tab.presetList().addPresetFilesToProfile(row, dropped);
        // Presets are tried first; the items go on as measurements only when no preset was added.
        if (!presetsAdded) tab.profileMeasurements().assignMeasurementDropsToProfile(row, dropped);
    }
    ImGui::EndDragDropTarget();
    return presetsAdded;
}

// One ordinary row; false when the rows after it are left for the next frame.
bool drawProfileRow(SystemEQTab& tab, const Theme& theme, std::int32_t j, float width) {
    // A reference into the library's vector: adding or removing profiles can invalidate it.
    const Profile& profile = tab.library().profiles()[static_cast<std::size_t>(j)];
    // Taken before the click is handled, so a clicked row is drawn once more with its old look;
    // the tooltip asks for the selection again.
    const bool selected = j == tab.library().selectedProfile();
    const std::string meta = rigShortName(profile.measurementRig);
    widgets::ListRowDesc desc;
    desc.title = profile.name;
    desc.rightText = meta;
    std::tie(desc.backgroundA, desc.backgroundB) = opaqueColorPair(theme.bgPanel, profileDrawColor(theme, &profile));
    desc.selected = selected;
    desc.width = width;
    // The label is the same for all rows; the caller's PushID keeps their ids apart.
    if (widgets::listRow(theme, desc, "##profile")) tab.selectProfile(j, true);
    // Read straight after the row, because the tooltip and the drag code below submit items of
    // their own.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    // Filtered rows, the row being renamed and rows left for the next frame add no rectangle, so
    // the stored index, not the position in this list, names the profile.
    tab.pageViews().dropTargets.profileRows.push_back({j, {min.x, min.y, max.x, max.y, true}});
    const bool hovered = ImGui::IsItemHovered();
    if (hovered)
        if (const std::string text = profileRowTooltip(tab, profile, j == tab.library().selectedProfile());
            !text.empty())
            widgets::tooltip(theme, text);
    const DragDrop::OsDragHover os = DragDrop::osDragHover();
    // A desktop drag brings its own pointer position, so the hit is tested against the rectangle
    // by hand.
    if (os.active && os.x >= min.x && os.x <= max.x && os.y >= min.y && os.y <= max.y)
        widgets::drawSelectionRect(ImGui::GetWindowDrawList(), min, max, theme);
    // The flag keeps the row reported as hovered while it is being dragged; ImGui would otherwise
    // clear that.
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover)) {
        const std::string profileId = profile.id;
        DragDrop::beginItemDrag(DragDrop::DragItem(DragDrop::ItemType::ProfileFile, DragDrop::systemProfileId(profileId)));
        DragDrop::setPayload();
        tab.presetList().offerPresetDragOut(profileId, {});
        // Text submitted inside the source block becomes the preview that follows the pointer.
        ImGui::TextUnformatted(profile.name.c_str());
        ImGui::EndDragDropSource();
    }
    if (acceptProfileRowDrop(tab, j)) return false;
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        const ImVec2 mouse = ImGui::GetMousePos();
        tab.profileEditing().openProfileEditor(j, mouse.x, mouse.y);
    }
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) tab.startProfileRename(j);
    return true;
}

}  // namespace

void drawProfilesColumn(SystemEQTab& tab, float width, float height) {
    const Theme& theme = currentTheme().theme();
    tab.pageViews().dropTargets.profileRows.clear();
    widgets::TileFrameDesc frame;
    frame.title = "PROFILES";
    frame.button1Label = "+ New";
    frame.width = width;
    frame.height = height;
    const widgets::TileFrameResult box = widgets::drawTileFrame(theme, frame);
    // Runs before the names are gathered and before any row holds a reference into the profile
    // list.
    if (box.button1Clicked) tab.createProfile();

    // Kept in the order of the profiles, since the row loop asks the search about a profile by its
    // index here.
    std::vector<std::string> names;
    names.reserve(tab.library().profiles().size());
    for (const Profile& profile : tab.library().profiles()) names.push_back(profile.name);
    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY));
    const float searchH = drawListSearchBox(theme, "##profile_search", "Search profiles", box.contentWidth,
                                            kProfileSearchThreshold, names, tab.pageViews().profileSearch);
    ImGui::SetCursorPos(ImVec2(box.contentX, box.contentY + searchH));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // ImGui reads a zero or negative child size as "fill what is left", so the height stays at 1
    // or more: content of 30 with a search box of 34 gives -4, raised to 1.
    const float listH = std::max(box.contentHeight - searchH, 1.0f);
    if (ImGui::BeginChild("##profiles_scroll", ImVec2(box.contentWidth, listH), false)) {
        // Measured inside the child, so a vertical scrollbar is already taken off.
        const float rowW = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        if (tab.library().profiles().empty()) {
            drawEmptyListMessage(tab, theme, "No profiles", "", rowW, listH);
        } else {
            const bool filtering = tab.pageViews().profileSearch.filtering();
            for (std::size_t i = 0; i < tab.library().profiles().size(); ++i) {
                const auto j = static_cast<std::int32_t>(i);
                // The row being renamed is drawn even when the search doesn't match it, or its
                // text field would vanish during the edit.
                if (j != tab.pageViews().renamingProfile && filtering && !tab.pageViews().profileSearch.visible(i)) continue;
                ImGui::PushID(j);
                if (j == tab.pageViews().renamingProfile) {
                    const Profile& profile = tab.library().profiles()[i];
                    widgets::ListRowDesc row;
                    row.title = profile.name;
                    std::tie(row.backgroundA, row.backgroundB) =
                        opaqueColorPair(theme.bgPanel, profileDrawColor(theme, &profile));
                    row.selected = j == tab.library().selectedProfile();
                    row.width = rowW;
                    // The sizeof gives the full capacity only while renameBuffer is an array; for
                    // a pointer it would be the pointer's size.
                    if (widgets::inlineRename(theme, row, "##profile_name", tab.pageViews().renameBuffer, sizeof tab.pageViews().renameBuffer,
                                              &tab.pageViews().renameFocusPending, false))
                        tab.commitProfileRename();
                    ImGui::PopID();
                    continue;
                }
                const bool more = drawProfileRow(tab, theme, j, rowW);
                ImGui::PopID();
                // The preset drop changed the list, so the remaining rows wait a frame; PopID has
                // already run, which keeps the id stack balanced.
                if (!more) break;
            }
        }
    }
    // Needed even when BeginChild returned false.
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    // With no profiles there is nothing for either editor to edit.
    if (tab.library().profiles().empty()) return;
    // Called after the child is closed and the styles are popped, so the editors don't inherit the
    // list's zero padding and spacing.
    tab.profileEditing().drawProfileEditor();
    tab.presetList().drawPresetEditor();
}

}  // namespace zemb::system_eq
