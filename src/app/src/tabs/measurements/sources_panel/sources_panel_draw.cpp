// Drawing of the sources panel: the tile with its two header buttons, the address field, the rows
// with their badges, menus and drag handling, and the empty area below them that takes a row to the
// end of the list.
#include "tabs/measurements/sources_panel/sources_panel.hpp"

#include "sources/source_identity.hpp"
#include "sources/source_registry_store.hpp"
#include "ui/font_roles.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace zemb {

namespace {

constexpr const char* kRowPayload = "MEAS_SOURCE_INDEX";
constexpr std::uint32_t kRowBackgroundA = 0xff605626;
constexpr std::uint32_t kRowBackgroundB = 0xff302a12;
constexpr std::uint32_t kReferenceBadge = 0xff40cdf0;

// The index a row drag carries, when one was released on the last item.
std::optional<int> acceptRowDrop() {
    // Only meaningful right after the item that should accept the drop, since Dear ImGui attaches
    // the target to the last item. The size is checked before the copy, so a payload of another
    // length gives no index.
    std::optional<int> index;
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kRowPayload);
            payload != nullptr && payload->DataSize == sizeof(std::int32_t)) {
            std::int32_t value = 0;
            std::memcpy(&value, payload->Data, sizeof value);
            index = value;
        }
        ImGui::EndDragDropTarget();
    }
    return index;
}

}  // namespace

void SourcesPanel::draw(const Theme& theme, float width, float height) {
    ImGui::BeginChild("##sources_panel", ImVec2(width, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Read once, so that the label shown and the action of the click agree within the frame.
    const bool busy = host_.indexingBusy();
    const bool universal = store().current()->universalCompensation;
    widgets::TileFrameDesc tile;
    tile.title = "SOURCES";
    // Dear ImGui builds the id from the part starting at "###", so the button keeps its identity
    // while its visible label changes.
    tile.button1Label = busy ? "Cancel###index_sources" : "Index All###index_sources";
    tile.button2Label =
        universal ? "Universal Comp. On###universal_compensation" : "Universal Comp. Off###universal_compensation";
    tile.width = width;
    tile.height = height;
    const widgets::TileFrameResult frame = widgets::drawTileFrame(theme, tile);
    if (frame.button1Clicked) {
        if (busy)
            host_.cancelIndexing();
        else
            host_.indexAllSources();
    }
    if (frame.button2Clicked) setUniversalCompensation(!universal);

    // Taken inside the child window, so this is the panel's own screen position. It is stored anew
    // on each draw, and addSourceLinkAt tests drops against it.
    const ImVec2 position = ImGui::GetWindowPos();
    setPanelRect(position.x, position.y, position.x + width, position.y + height);

    ImGui::SetCursorPos(ImVec2(0, frame.headerHeight));
    bool addPressed = false;
    widgets::SearchFieldDesc field;
    field.hint = "Source URL";
    field.width = width;
    field.inputFlags = ImGuiInputTextFlags_EnterReturnsTrue;
    field.rightClickClears = true;
    field.trailingLabel = "Add";
    field.trailingWidth = scalePx(52);
    field.trailingClicked = &addPressed;
    const bool entered = widgets::searchField(theme, "##source_url", addressText_.data(), addressText_.size(), field);
    // The field is emptied only when the text was used, which includes a source already in the
    // list; blank text leaves it alone.
    if ((entered || addPressed) && addSourceUrl(addressText_.data())) addressText_.fill('\0');

    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(frame.contentX, top));
    // Dear ImGui reads a child height of zero or less as a request for the remaining space, hence
    // the minimum of 1.
    const float rowsHeight = std::max(frame.contentY + frame.contentHeight - top, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginChild("##source_rows", ImVec2(frame.contentWidth, rowsHeight), false);
    // The size is read again on each pass because handling a row can change the list. After a
    // reorder the loop stops, and the remaining rows appear again in the next frame.
    for (int i = 0; i < static_cast<int>(host_.sources().size()); ++i) {
        ImGui::SetCursorPosX(0);
        if (!drawRow(theme, i, std::max(ImGui::GetContentRegionAvail().x, 1.0f))) break;
    }
    const ImVec2 rest = ImGui::GetContentRegionAvail();
    if (rest.y >= 1.0f) {
        // The empty area needs an item of its own, as a drop target can only attach to one. A row
        // released here goes to the end, and the library is saved only if it really moved.
        ImGui::Dummy(ImVec2(std::max(rest.x, 1.0f), rest.y));
        if (const std::optional<int> from = acceptRowDrop(); from && moveSourceToEnd(host_.sources(), *from))
            host_.saveLibrary();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    widgets::drawTileBorder(theme, tile);
    ImGui::EndChild();
}

bool SourcesPanel::drawRow(const Theme& theme, int index, float width) {
    // Every row uses the label "##source", so the index on the id stack is what keeps their ids
    // apart.
    ImGui::PushID(index);
    // Source and row information are copied, because a drop further down can reorder the list and
    // the cache can be emptied by a later lookup.
    const MeasurementSourceEntry source = host_.sources()[std::size_t(index)];
    const SourceRowInfo info = rowInfo(source);
    const std::string right = std::to_string(source.indexedCount);
    widgets::ListRowDesc row;
    row.title = source.name;
    row.subtitle = info.subtitle;
    row.rightText = right;
    row.backgroundA = kRowBackgroundA;
    row.backgroundB = kRowBackgroundB;
    row.current = info.isReference;
    row.tall = true;
    row.width = width;
    switch (info.universalStatus) {
        case 1: row.badge = "compensated"; break;
        case 2:
            row.badge = "***";
            row.badgeColor = kReferenceBadge;
            break;
        case 3:
            row.badge = "not in universal fit";
            row.badgeColor = theme.textDisabled;
            break;
        default: break;
    }
    widgets::listRow(theme, row, "##source");
    // These read the last item, so they must directly follow the row. The rectangle is added to
    // the list that beginFrame empties; without that call, old rectangles would pile up.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    dropTargets_.push_back({min.x, min.y, max.x, max.y, canonicalSourceUrl(source.url)});

    const bool hovered = ImGui::IsItemHovered();
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        openRowMenu(index);
    }
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        // The fixed-width type matches the size that acceptRowDrop checks; Dear ImGui copies the
        // value, so a local is enough.
        const std::int32_t value = index;
        ImGui::SetDragDropPayload(kRowPayload, &value, sizeof value);
        ImGui::TextUnformatted(source.name.c_str());
        ImGui::EndDragDropSource();
    }
    // Dropping a row on itself or on the row just after it changes nothing, so it neither saves
    // nor stops the loop.
    if (const std::optional<int> from = acceptRowDrop(); from && moveSourceOnto(host_.sources(), *from, index)) {
        host_.saveLibrary();
        // The early return needs its own PopID, or the id stack would stay unbalanced.
        ImGui::PopID();
        return false;  // the list changed under the loop
    }
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) openSource(index);
    ImGui::PopID();
    return true;
}

}  // namespace zemb
