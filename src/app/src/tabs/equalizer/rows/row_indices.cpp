#include <algorithm>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"
#include "tabs/equalizer/graph/graph_view_state.hpp"
#include "tabs/equalizer/lists/row_marks.hpp"
#include "tabs/equalizer/rows/row_list.hpp"

namespace zemb {

namespace {

bool isChannelRole(MeasurementOrigin role) {
    return role == MeasurementOrigin::Left || role == MeasurementOrigin::Right;
}

}  // namespace

std::int32_t EqualizerTab::findFolderRow(const std::string& folderId) const {
    if (folderId.empty()) return -1;
    for (std::size_t i = 0; i < rowList().measurements().size(); ++i)
        if (rowList().measurements()[i].folderRole == MeasurementOrigin::Folder &&
            rowList().measurements()[i].folderId == folderId)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::vector<std::int32_t> EqualizerTab::folderChildren(const std::string& folderId) const {
    std::vector<std::int32_t> children;
    for (MeasurementOrigin role : {MeasurementOrigin::Left, MeasurementOrigin::Right})
        for (std::size_t i = 0; i < rowList().measurements().size(); ++i)
            if (rowList().measurements()[i].folderRole == role && rowList().measurements()[i].folderId == folderId)
                children.push_back(static_cast<std::int32_t>(i));
    return children;
}

std::vector<std::int32_t> EqualizerTab::displayOrder() const {
    std::vector<std::int32_t> order;
    for (std::size_t i = 0; i < rowList().measurements().size(); ++i) {
        const MeasurementRow& row = rowList().measurements()[i];
        if (!row.measurement) continue;
        if (isChannelRole(row.folderRole) && findFolderRow(row.folderId) >= 0) continue;
        order.push_back(static_cast<std::int32_t>(i));
        if (row.folderRole == MeasurementOrigin::Folder && row.folderExpanded)
            for (std::int32_t child : folderChildren(row.folderId))
                if (rowList().measurements()[static_cast<std::size_t>(child)].measurement) order.push_back(child);
    }
    return order;
}

void EqualizerTab::selectMeasurement(std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= rowList().measurements().size() ||
        !rowList().measurements()[row].measurement)
        return;
    rowList().attachedMeasIdx() = row;
    const std::int32_t folder = rowList().measurements()[row].folderRole == MeasurementOrigin::Folder
                                    ? row
                                    : findFolderRow(rowList().measurements()[row].folderId);
    if (folder >= 0) rowList().measurements()[folder].folderExpanded = true;
    graphView().attachedLevelsValid() = false;
    graphView().curvesDirty() = true;
}

void EqualizerTab::ensureAttachedMeasurement() {
    if (rowList().attachedMeasIdx() >= 0 &&
        static_cast<std::size_t>(rowList().attachedMeasIdx()) < rowList().measurements().size() &&
        rowList().measurements()[rowList().attachedMeasIdx()].measurement) {
        // Runs every frame: only the folder is kept open here, since selecting again would
        // rebuild the curves each frame and keep the loop (and the save timer) from resting.
        const MeasurementRow& row = rowList().measurements()[rowList().attachedMeasIdx()];
        const std::int32_t folder =
            row.folderRole == MeasurementOrigin::Folder ? rowList().attachedMeasIdx() : findFolderRow(row.folderId);
        if (folder >= 0) rowList().measurements()[folder].folderExpanded = true;
        return;
    }
    rowList().attachedMeasIdx() = -1;
    const std::vector<std::int32_t> order = displayOrder();
    const auto visible =
        std::find_if(order.begin(), order.end(), [&](std::int32_t i) { return rowList().measurements()[i].visible; });
    if (visible != order.end())
        selectMeasurement(*visible);
    else if (!order.empty())
        selectMeasurement(order.front());
}

void EqualizerTab::reindexAfterRowChange(const std::vector<std::int32_t>& oldToNew) {
    const auto map = [&](std::int32_t& index) {
        index = index >= 0 && static_cast<std::size_t>(index) < oldToNew.size() ? oldToNew[index] : -1;
    };
    for (std::int32_t* index :
         {&rowList().attachedMeasIdx(), &rowList().flatMeasurementIdx(), &rowMarks().graphPickedRow(),
          &rowMarks().offsetDragRow(), &rowMarks().offsetEditRow(), &rowMarks().colorPickerRow(),
          &rowMarks().curveEditorRow(), &rowMarks().graphHoverRow(), &rowMarks().ctrlPeekRow()})
        map(*index);
    for (equalizer::HighlightRef* ref : {&rowMarks().highlight(), &rowMarks().hoverThisFrame()}) {
        if (ref->kind != 1) continue;
        map(ref->index);
        if (ref->index < 0) *ref = {};
    }
    if (rowMarks().curveEditorRow() < 0 && rowMarks().curveEditorTarget() < 0) rowMarks().curveEditorOpen() = false;
    map(rowMarks().renamePopupRow());
    if (rowMarks().renamePopupRow() < 0) rowMarks().renamePopupOpen() = false;
    channelCorrectionDialog->reindex(map);
    rowMarks().bookmarkOpen() = false;
    rowMarks().bookmarkEntries().clear();
    frameUi().bookmarkRects.clear();
}

}  // namespace zemb
