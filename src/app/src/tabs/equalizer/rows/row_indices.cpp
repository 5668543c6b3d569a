/*
 * Decides which row is attached, in what order rows are listed, and how stored indices follow when
 * rows move. The display order is worked out anew from folder roles and ids on each call, and it
 * supplies the fallback when no valid row is attached. Code that inserts or removes rows passes an
 * old-to-new map to reindexAfterRowChange, after which an index whose row is gone reads -1.
 */
#include <algorithm>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"
#include "tabs/equalizer/rows/row_operations.hpp"

namespace zemb {

namespace {

bool isChannelRole(MeasurementOrigin role) {
    return role == MeasurementOrigin::Left || role == MeasurementOrigin::Right;
}

}  // namespace

std::int32_t equalizer::findFolderRow(const EqualizerTab& tab, const std::string& folderId) {
    // Rows outside a folder have an empty id and must not match one another.
    if (folderId.empty()) return -1;
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i)
        if (tab.rowList().measurements()[i].folderRole == MeasurementOrigin::Folder &&
            tab.rowList().measurements()[i].folderId == folderId)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::vector<std::int32_t> equalizer::folderChildren(const EqualizerTab& tab, const std::string& folderId) {
    std::vector<std::int32_t> children;
    // One pass per role puts left before right, whatever their order in the row list.
    for (MeasurementOrigin role : {MeasurementOrigin::Left, MeasurementOrigin::Right})
        for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i)
            if (tab.rowList().measurements()[i].folderRole == role &&
                tab.rowList().measurements()[i].folderId == folderId)
                children.push_back(static_cast<std::int32_t>(i));
    return children;
}

std::vector<std::int32_t> equalizer::displayOrder(const EqualizerTab& tab) {
    std::vector<std::int32_t> order;
    for (std::size_t i = 0; i < tab.rowList().measurements().size(); ++i) {
        const MeasurementRow& row = tab.rowList().measurements()[i];
        if (!row.measurement) continue;
        // A channel with a folder row is placed by that folder, or hidden while it is closed; one
        // whose folder row is missing is listed on its own. With row 0 the right channel of folder
        // row 1, row 2 its left channel, row 3 a plain row and the folder open, the order is 1, 2,
        // 0, 3.
        if (isChannelRole(row.folderRole) && equalizer::findFolderRow(tab, row.folderId) >= 0) continue;
        order.push_back(static_cast<std::int32_t>(i));
        if (row.folderRole == MeasurementOrigin::Folder && row.folderExpanded)
            for (std::int32_t child : equalizer::folderChildren(tab, row.folderId))
                if (tab.rowList().measurements()[static_cast<std::size_t>(child)].measurement) order.push_back(child);
    }
    return order;
}

// Does nothing for a bad index or a row without a measurement, so the previous attachment stays.
// Otherwise it also opens the row's folder, because displayOrder leaves out the members of a
// closed one, and drops the cached levels of the row attached before.
void equalizer::selectMeasurement(EqualizerTab& tab, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= tab.rowList().measurements().size() ||
        !tab.rowList().measurements()[row].measurement)
        return;
    tab.rowList().attachedMeasIdx() = row;
    const std::int32_t folder = tab.rowList().measurements()[row].folderRole == MeasurementOrigin::Folder
                                    ? row
                                    : equalizer::findFolderRow(tab, tab.rowList().measurements()[row].folderId);
    if (folder >= 0) tab.rowList().measurements()[folder].folderExpanded = true;
    tab.graphView().attachedLevelsValid() = false;
    tab.graphView().curvesDirty() = true;
}

void equalizer::ensureAttachedMeasurement(EqualizerTab& tab) {
    if (tab.rowList().attachedMeasIdx() >= 0 &&
        static_cast<std::size_t>(tab.rowList().attachedMeasIdx()) < tab.rowList().measurements().size() &&
        tab.rowList().measurements()[tab.rowList().attachedMeasIdx()].measurement) {
        // Runs every frame: only the folder is kept open here, since selecting again would
        // rebuild the curves each frame and keep the loop (and the save timer) from resting.
        const MeasurementRow& row = tab.rowList().measurements()[tab.rowList().attachedMeasIdx()];
        const std::int32_t folder = row.folderRole == MeasurementOrigin::Folder
                                        ? tab.rowList().attachedMeasIdx()
                                        : equalizer::findFolderRow(tab, row.folderId);
        if (folder >= 0) tab.rowList().measurements()[folder].folderExpanded = true;
        return;
    }
    // Falls back to the first visible row in display order, then to the first listed row even if
    // hidden. With nothing to list, the index stays -1.
    tab.rowList().attachedMeasIdx() = -1;
    const std::vector<std::int32_t> order = equalizer::displayOrder(tab);
    const auto visible = std::find_if(order.begin(), order.end(),
                                      [&](std::int32_t i) { return tab.rowList().measurements()[i].visible; });
    if (visible != order.end())
        equalizer::selectMeasurement(tab, *visible);
    else if (!order.empty())
        equalizer::selectMeasurement(tab, order.front());
}

// The map must have one entry per row of the old list; an index that is negative or beyond its end
// becomes -1. Call it once per change, since a second call would take the new indices for old
// ones.
void equalizer::reindexAfterRowChange(EqualizerTab& tab, const std::vector<std::int32_t>& oldToNew) {
    const auto map = [&](std::int32_t& index) {
        index = index >= 0 && static_cast<std::size_t>(index) < oldToNew.size() ? oldToNew[index] : -1;
    };
    // The accessors return references, so their addresses let one loop rewrite the indices in
    // place.
    for (std::int32_t* index :
         {&tab.rowList().attachedMeasIdx(), &tab.rowList().flatMeasurementIdx(), &tab.rowMarks().graphPickedRow(),
          &tab.rowMarks().offsetDragRow(), &tab.rowMarks().offsetEditRow(), &tab.rowMarks().colorPickerRow(),
          &tab.rowMarks().curveEditorRow(), &tab.rowMarks().graphHoverRow(), &tab.rowMarks().ctrlPeekRow()})
        map(*index);
    for (equalizer::HighlightRef* ref : {&tab.rowMarks().highlight(), &tab.rowMarks().hoverThisFrame()}) {
        // Only a highlight of kind 1 carries a row index here; the others keep theirs. One whose
        // row is gone is reset as a whole, so no kind is left with index -1.
        if (ref->kind != 1) continue;
        map(ref->index);
        if (ref->index < 0) *ref = {};
    }
    // The editor can work on a row or a target, so losing the row closes it only when no target is
    // set.
    if (tab.rowMarks().curveEditorRow() < 0 && tab.rowMarks().curveEditorTarget() < 0)
        tab.rowMarks().curveEditorOpen() = false;
    map(tab.rowMarks().renamePopupRow());
    if (tab.rowMarks().renamePopupRow() < 0) tab.rowMarks().renamePopupOpen() = false;
    tab.channelCorrections().reindex(map);
    // The bookmark list is closed and emptied on every call, even when the map moves no row.
    tab.rowMarks().bookmarkOpen() = false;
    tab.rowMarks().bookmarkEntries().clear();
    tab.frameUi().bookmarkRects.clear();
}

}  // namespace zemb
