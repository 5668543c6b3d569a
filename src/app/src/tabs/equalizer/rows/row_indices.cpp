#include <algorithm>

#include "tabs/equalizer/equalizer_tab.hpp"
#include "tabs/equalizer/frame/frame_state.hpp"
#include "tabs/equalizer/channels/channel_corrections.hpp"

namespace zemb {

namespace {

bool isChannelRole(MeasurementOrigin role) {
    return role == MeasurementOrigin::Left || role == MeasurementOrigin::Right;
}

}  // namespace

std::int32_t EqualizerTab::findFolderRow(const std::string& folderId) const {
    if (folderId.empty()) return -1;
    for (std::size_t i = 0; i < measurements.size(); ++i)
        if (measurements[i].folderRole == MeasurementOrigin::Folder && measurements[i].folderId == folderId)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::vector<std::int32_t> EqualizerTab::folderChildren(const std::string& folderId) const {
    std::vector<std::int32_t> children;
    for (MeasurementOrigin role : {MeasurementOrigin::Left, MeasurementOrigin::Right})
        for (std::size_t i = 0; i < measurements.size(); ++i)
            if (measurements[i].folderRole == role && measurements[i].folderId == folderId)
                children.push_back(static_cast<std::int32_t>(i));
    return children;
}

std::vector<std::int32_t> EqualizerTab::displayOrder() const {
    std::vector<std::int32_t> order;
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        const MeasurementRow& row = measurements[i];
        if (!row.measurement) continue;
        if (isChannelRole(row.folderRole) && findFolderRow(row.folderId) >= 0) continue;
        order.push_back(static_cast<std::int32_t>(i));
        if (row.folderRole == MeasurementOrigin::Folder && row.folderExpanded)
            for (std::int32_t child : folderChildren(row.folderId))
                if (measurements[static_cast<std::size_t>(child)].measurement) order.push_back(child);
    }
    return order;
}

void EqualizerTab::selectMeasurement(std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= measurements.size() || !measurements[row].measurement) return;
    attachedMeasIdx = row;
    const std::int32_t folder =
        measurements[row].folderRole == MeasurementOrigin::Folder ? row : findFolderRow(measurements[row].folderId);
    if (folder >= 0) measurements[folder].folderExpanded = true;
    attachedLevelsValid = false;
    curvesDirty = true;
}

void EqualizerTab::ensureAttachedMeasurement() {
    if (attachedMeasIdx >= 0 && static_cast<std::size_t>(attachedMeasIdx) < measurements.size() &&
        measurements[attachedMeasIdx].measurement) {
        // Runs every frame: only the folder is kept open here, since selecting again would
        // rebuild the curves each frame and keep the loop (and the save timer) from resting.
        const MeasurementRow& row = measurements[attachedMeasIdx];
        const std::int32_t folder =
            row.folderRole == MeasurementOrigin::Folder ? attachedMeasIdx : findFolderRow(row.folderId);
        if (folder >= 0) measurements[folder].folderExpanded = true;
        return;
    }
    attachedMeasIdx = -1;
    const std::vector<std::int32_t> order = displayOrder();
    const auto visible =
        std::find_if(order.begin(), order.end(), [&](std::int32_t i) { return measurements[i].visible; });
    if (visible != order.end())
        selectMeasurement(*visible);
    else if (!order.empty())
        selectMeasurement(order.front());
}

void EqualizerTab::reindexAfterRowChange(const std::vector<std::int32_t>& oldToNew) {
    const auto map = [&](std::int32_t& index) {
        index = index >= 0 && static_cast<std::size_t>(index) < oldToNew.size() ? oldToNew[index] : -1;
    };
    for (std::int32_t* index : {&attachedMeasIdx, &flatMeasurementIdx, &graphPickedRow, &offsetDragRow, &offsetEditRow,
                                &colorPickerRow, &curveEditorRow, &graphHoverRow, &ctrlPeekRow})
        map(*index);
    for (equalizer::HighlightRef* ref : {&highlight, &hoverThisFrame}) {
        if (ref->kind != 1) continue;
        map(ref->index);
        if (ref->index < 0) *ref = {};
    }
    if (curveEditorRow < 0 && curveEditorTarget < 0) curveEditorOpen = false;
    map(renamePopupRow);
    if (renamePopupRow < 0) renamePopupOpen = false;
    channelCorrectionDialog->reindex(map);
    bookmarkOpen = false;
    bookmarkEntries.clear();
    frameUi().bookmarkRects.clear();
}

}  // namespace zemb
