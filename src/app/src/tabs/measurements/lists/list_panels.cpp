// Drawing the global search, the two list panels and their rows with drag sources and the drop
// target of the local list.
#include "tabs/measurements/measurements_tab.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "native_ui/drag_drop/drag_out.hpp"
#include "tabs/measurements/downloads/download_jobs.hpp"
#include "tabs/measurements/frame/page_geometry.hpp"
#include "tabs/measurements/frame/text_utilities.hpp"
#include "tabs/measurements/library/library_lists.hpp"
#include "tabs/measurements/lists/list_search.hpp"
#include "tabs/measurements/lists/list_selections.hpp"
#include "ui/font_roles.hpp"
#include "ui/theme_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/containers.hpp"
#include "widgets/list_rows.hpp"
#include "widgets/value_controls.hpp"
#include "widgets/widget_style.hpp"

namespace zemb {

namespace {

// The outer pane must not scroll, or the title and search field would move with the rows; the
// inner child scrolls instead.
constexpr ImGuiWindowFlags kListPaneFlags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;

// The texts and ImGui ids in which the two panels differ. The ids have to be distinct, because
// ImGui keeps scroll position and input state by id.
struct ListLook {
    const char* title;
    const char* panelId;
    const char* rowsId;
    const char* searchId;
    const char* searchHint;
    const char* emptyText;
};

constexpr ListLook kLocalLook{"LOCAL MEASUREMENTS", "##installed_measurements_panel", "##installed_measurement_rows",
                              "##local_search",     "Search local measurements",      "No installed measurements."};
constexpr ListLook kIndexedLook{"INDEXED SEARCH",   "##indexed_measurements_panel", "##indexed_measurement_rows",
                                "##indexed_search", "Search indexed measurements",  "No indexed measurements."};

}  // namespace

float MeasurementsTab::drawGlobalSearch(float width) {
    const Theme& theme = currentTheme().theme();
    const float top = ImGui::GetCursorPosY();
    widgets::SearchFieldDesc desc;
    desc.hint = "Global search";
    desc.width = width;
    desc.rightClickClears = true;
    measurements::ListSearch& search = listSearch();
    // A global query that holds text empties both list queries. Clearing the global field leaves
    // them as they are.
    if (widgets::searchField(theme, "##measurement_search", search.globalSearchText(),
                             measurements::ListSearch::kSearchTextBytes, desc) &&
        search.globalSearchText()[0] != '\0') {
        search.localSearchText()[0] = '\0';
        search.indexedSearchText()[0] = '\0';
    }
    // The height used is measured from the cursor, so it includes the spacing ImGui adds after the
    // field.
    return std::round(ImGui::GetCursorPosY() - top);
}

// Draws frame, search field and rows in that order, then handles drops on the local list. Row
// interactions are carried out here rather than in the row's own drawing, since they can change
// the selection, the detail or the entries themselves.
void MeasurementsTab::drawMeasurementPanel(int kind, float width, float height) {
    const bool local = kind == static_cast<int>(MeasurementListKind::Local);
    const ListLook& look = local ? kLocalLook : kIndexedLook;
    const Theme& theme = currentTheme().theme();

    ImGui::BeginChild(look.panelId, ImVec2(width, height), false, kListPaneFlags);
    widgets::TileFrameDesc tile;
    tile.title = look.title;
    tile.button1Label = local ? "Open Folder" : "";
    tile.width = width;
    tile.height = height;
    tile.edgeTop = local;
    const widgets::TileFrameResult frame = widgets::drawTileFrame(theme, tile);
    if (local) {
        // Read inside the child, so this is the panel's own corner in screen coordinates, not that
        // of the surrounding window.
        const ImVec2 min = ImGui::GetWindowPos();
        pageGeometry().setDropRect({min.x, min.y, min.x + width, min.y + height});
    }
    if (frame.button1Clicked) openLibraryFolder();

    char* listText = local ? listSearch().localSearchText() : listSearch().indexedSearchText();
    ImGui::SetCursorPos(ImVec2(0, frame.headerHeight));
    widgets::SearchFieldDesc search;
    search.hint = look.searchHint;
    search.width = width;
    search.rightClickClears = true;
    widgets::searchField(theme, look.searchId, listText, measurements::ListSearch::kSearchTextBytes, search);

    // The index keeps the result until a query changes; a copy survives a context menu that
    // changes the entries.
    const std::vector<std::size_t> rows =
        searchEntries(kind, trimmedText(listText), trimmedText(listSearch().globalSearchText()));

    // ImGui takes a child height of 0 as "fill the rest" and a negative one as a distance from the
    // far edge. In a panel 100 high with the cursor at 120, the difference of -20 becomes 1
    // instead.
    const float rowsHeight = std::max(height - ImGui::GetCursorPosY(), 1.0f);
    ImGui::BeginChild(look.rowsId, ImVec2(width, rowsHeight), false, 0);
    // The clipper works out row positions from the row height alone, so spacing between the items
    // would shift the rows against it.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    if (local) {
        // Counts every installed entry, whatever the search currently leaves visible.
        const std::size_t installedCount = static_cast<std::size_t>(std::count_if(
            library().entries().begin(), library().entries().end(), [](const auto& e) { return e.installed; }));
        ImGui::SetCursorPos(ImVec2(theme.stylePadding, ImGui::GetCursorPosY() + scalePx(4)));
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::mutedTextColor());
        ImGui::Text("%zu local  /  %zu selected", installedCount, selections().local().ids.size());
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, scalePx(4)));
    }
    bool menuShown = false;
    ImGuiListClipper clipper;
    // Only rows in view are drawn. The height given here has to agree with the tall rows that
    // drawMeasurementRow submits, or scrolling and visible range drift apart.
    clipper.Begin(static_cast<int>(rows.size()), widgets::listRowHeight(true));
    while (!menuShown && clipper.Step()) {
        for (int position = clipper.DisplayStart; position < clipper.DisplayEnd; ++position) {
            const std::size_t entryIndex = rows[static_cast<std::size_t>(position)];
            // The rows come from the search index, which can lag behind the entries until it is
            // rebuilt, so an index past the end is skipped.
            if (entryIndex >= library().entries().size()) continue;
            // Each row submits its item under the same label, so the entry index is what keeps
            // their ImGui ids apart.
            ImGui::PushID(static_cast<int>(entryIndex));
            ImGui::SetCursorPosX(0);
            const float rowWidth = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
            const MeasurementRowInteraction interaction =
                drawMeasurementRow(library().entries()[entryIndex], position, rowWidth);
            if (interaction.clicked) {
                const ImGuiIO& io = ImGui::GetIO();
                applyRowClick(kind, rows, static_cast<std::size_t>(position), static_cast<int>(entryIndex), io.KeyCtrl,
                              io.KeyShift);
            }
            if (interaction.hovered && interaction.contextRequested) {
                // The id is popped before the menu because the break below skips the pop at the
                // end of the loop body.
                ImGui::PopID();
                showMeasurementContextMenu(static_cast<int>(entryIndex));
                menuShown = true;  // the menu may have changed the entries
                break;
            }
            // Runs in each frame the mouse is over the row. The hover is set before a double click
            // opens the entry, so setDetailEntry can take over the prepared preview.
            if (interaction.hovered) {
                hoverEntry(static_cast<int>(entryIndex));
                if (interaction.doubleClicked) openEntry(static_cast<int>(entryIndex));
            }
            ImGui::PopID();
        }
    }
    // The loop was left before Step reported the end. Without this call the clipper would finish
    // in its destructor, after both child windows are closed.
    if (menuShown) clipper.End();
    if (rows.empty()) {
        ImGui::SetCursorPosX(theme.stylePadding);
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::mutedTextColor());
        ImGui::TextUnformatted(look.emptyText);
        ImGui::PopStyleColor();
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    widgets::drawTileBorder(theme, tile);
    ImGui::EndChild();

    // The child that just ended is ImGui's last item, which makes the whole panel the drop target.
    // Only the local list takes drops.
    if (!local || menuShown) return;
    // Files of the library dropped back on it change nothing.
    if (ImGui::BeginDragDropTarget()) {
        bool onlyLibraryFiles = false;
        if (const auto peeked = DragDrop::peekPayload(); peeked && !peeked->empty()) {
            onlyLibraryFiles = true;
            // One item from elsewhere is enough to accept the whole drop: two library files and
            // one foreign file are all handed on. The prefix is tested first, so that a pending
            // measurement's id is not looked up as a path.
            for (const auto& item : *peeked)
                if (item.value.starts_with(kPendingMeasurementPrefix) ||
                    !isLibraryFile(library().entries(), library().folder(), std::filesystem::path(item.value)))
                    onlyLibraryFiles = false;
        }
        if (!onlyLibraryFiles)
            if (const auto* accepted = DragDrop::acceptDrop(DragDrop::ItemType::Measurement))
                handleLocalListDrop(*accepted);
        ImGui::EndDragDropTarget();
    }
}

// Draws one row and reports what the mouse did to it. Beyond that it only shows the outlier
// tooltip and starts drags; clicks, menus and opening are left to the panel.
MeasurementsTab::MeasurementRowInteraction MeasurementsTab::drawMeasurementRow(const MeasurementLibraryEntry& entry,
                                                                               int /*position*/, float width) {
    const Theme& theme = currentTheme().theme();
    const CalibrationFlag* outlier = listSearch().outlierFor(entry, registry());
    const std::string subtitle = "TXT  -  " + entry.sourceName;
    // The row widget writes the corners of its warning mark here, and the tooltip test below reads
    // them.
    float warningMin[2] = {0, 0};
    float warningMax[2] = {0, 0};
    widgets::ListRowDesc row;
    row.title = entry.name;
    row.subtitle = subtitle;
    row.rightText = entry.installed ? "INSTALLED" : "WEB";
    row.backgroundA = entry.installed ? 0xFF44782Cu : 0xFF84542Au;
    row.backgroundB = entry.installed ? 0xFF1C3012u : 0xFF38200Eu;
    row.selected = entry.installed ? selections().local().contains(entry) : selections().indexed().contains(entry);
    row.warning = outlier != nullptr;
    row.warningMinOut = warningMin;
    row.warningMaxOut = warningMax;
    row.tall = true;
    row.width = width;
    widgets::listRow(theme, row, "##measurement");

    MeasurementRowInteraction interaction;
    // Refers to the item submitted last, so nothing may be submitted between the row and this
    // line.
    interaction.hovered = ImGui::IsItemHovered();
    const ImGuiIO& io = ImGui::GetIO();
    // A click counts on release, and only if the mouse stayed within the drag threshold, so
    // dragging a selection does not change it. Both sides are squared distances: with a threshold
    // of 6, a movement of 5 gives 25 <= 36 and is a click, while 7 gives 49 and is not.
    interaction.clicked =
        interaction.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
        io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] <= io.MouseDragThreshold * io.MouseDragThreshold;
    // These two are not limited to this row; the panel combines them with `hovered` before acting.
    interaction.contextRequested = ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    interaction.doubleClicked = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);

    if (outlier != nullptr && interaction.hovered) {
        // Widens the mark on each side to make it easier to hit: one from x 100 to 112 reacts from
        // 97 to 115.
        const float grow = 3.0f;
        const ImVec2 mouse = io.MousePos;
        if (mouse.x >= warningMin[0] - grow && mouse.x <= warningMax[0] + grow && mouse.y >= warningMin[1] - grow &&
            mouse.y <= warningMax[1] + grow)
            widgets::tooltip(theme, outlierMessage(*outlier));
    }

    // An entry with a file on disk is dragged as that path. Any other needs to be indexed and to
    // have both source address and file stem, and is dragged as a pending id.
    const bool localDrag = entry.installed && !entry.localPath.empty();
    const bool webDrag = !localDrag && entry.indexed && !entry.sourceUrl.empty() && !entry.fileStem.empty();
    if ((localDrag || webDrag) && ImGui::BeginDragDropSource()) {
        std::vector<DragDrop::DragItem> items;
        std::vector<std::filesystem::path> files;
        const MeasurementSelection& selection = localDrag ? selections().local() : selections().indexed();
        // Dragging a selected row takes the selection along. For web rows this starts at two,
        // since a single one gives the same item through the fallback below.
        const bool fromSelection = selection.contains(entry) && (localDrag || selection.ids.size() >= 2);
        if (fromSelection) {
            // The items follow the order of the library, not the order in which they were
            // selected.
            for (const auto& other : library().entries()) {
                if (!selection.contains(other)) continue;
                if (localDrag && other.installed && !other.localPath.empty()) {
                    items.emplace_back(other.localPath, DragDrop::ItemType::Measurement);
                    files.push_back(other.localPath);
                } else if (!localDrag && !other.installed) {
                    items.emplace_back(DragDrop::ItemType::Measurement, pendingMeasurementId(other.id));
                }
            }
        }
        // Covers a row outside the selection, which is dragged alone and leaves the selection
        // untouched, as well as a selection that yielded no usable item.
        if (items.empty()) {
            files.clear();
            if (localDrag) {
                items.emplace_back(entry.localPath, DragDrop::ItemType::Measurement);
                files.push_back(entry.localPath);
            } else {
                items.emplace_back(DragDrop::ItemType::Measurement, pendingMeasurementId(entry.id));
            }
        }
        // ImGui enters this block in each frame of the drag, so items and payload are built anew
        // each time.
        DragDrop::beginItemsDrag(std::move(items));
        DragDrop::setPayload();
        // Only files on disk can be offered to other programs; a pending measurement is just an
        // id. The callback captures the tab, which therefore has to outlive the offer.
        if (localDrag)
            DragDrop::setDragOutOffer(
                {std::move(files), nullptr, [this](const std::string& text) { status.set(text); }});
        // What is drawn up to the end of the drag source appears in the tooltip at the mouse.
        if (selection.contains(entry) && selection.ids.size() > 1)
            ImGui::Text("%zu measurements", selection.ids.size());
        else
            ImGui::TextUnformatted(entry.name.c_str());
        ImGui::PushStyleColor(ImGuiCol_Text, widgets::mutedTextColor());
        ImGui::TextUnformatted(localDrag ? pathToUtf8Lenient(entry.localPath).c_str() : "Not installed");
        ImGui::PopStyleColor();
        ImGui::EndDragDropSource();
    }
    return interaction;
}

}  // namespace zemb
