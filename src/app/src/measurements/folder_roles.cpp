#include "measurements/folder_roles.hpp"

#include <algorithm>

namespace zemb {

namespace {

constexpr const char* kOriginNames[] = {"none", "folder", "left", "right", "generated"};

}  // namespace

std::string measurementOriginName(MeasurementOrigin origin) {
    const auto value = static_cast<std::int32_t>(origin);
    return value >= 0 && value <= 4 ? kOriginNames[value] : "none";
}

MeasurementOrigin parseMeasurementOrigin(std::string_view text) {
    for (std::int32_t value = 1; value <= 4; ++value)
        if (text == kOriginNames[value]) return static_cast<MeasurementOrigin>(value);
    return MeasurementOrigin::None;
}

FolderRowState* findFolderRowState(std::vector<FolderRowState>& rows, std::string_view id) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const FolderRowState& r) { return r.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

const FolderRowState* findFolderRowState(const std::vector<FolderRowState>& rows, std::string_view id) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const FolderRowState& r) { return r.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

bool groupStereoFolder(std::vector<FolderRowState>& rows, std::string_view folderId, std::string_view folderRowId,
                       std::string_view leftRowId, std::string_view rightRowId) {
    if (folderId.empty() || folderRowId.empty() || leftRowId.empty() || rightRowId.empty() || leftRowId == rightRowId)
        return false;
    FolderRowState* folder = findFolderRowState(rows, folderRowId);
    FolderRowState* left = findFolderRowState(rows, leftRowId);
    FolderRowState* right = findFolderRowState(rows, rightRowId);
    if (!folder || !left || !right) return false;
    folder->folderId = folderId;
    folder->folderRole = MeasurementOrigin::Folder;
    folder->folderExpanded = true;
    folder->channelDirty = false;
    folder->generated = true;
    folder->protectedGenerated = true;
    for (auto [row, role] : {std::pair{left, MeasurementOrigin::Left}, std::pair{right, MeasurementOrigin::Right}}) {
        row->folderId = folderId;
        row->folderRole = role;
        row->channelDirty = false;
    }
    return true;
}

bool clearFolderRole(std::vector<FolderRowState>& rows, std::string_view rowId, MeasurementOrigin expected) {
    FolderRowState* row = findFolderRowState(rows, rowId);
    if (!row || row->folderRole != expected) return false;
    row->folderId.clear();
    row->folderRole = MeasurementOrigin::None;
    row->channelDirty = false;
    row->selected = false;
    return true;
}

bool clearChannelDirty(std::vector<FolderRowState>& rows, std::string_view rowId, MeasurementOrigin expected) {
    FolderRowState* row = findFolderRowState(rows, rowId);
    if (!row || row->folderRole != expected) return false;
    row->channelDirty = false;
    return true;
}

int pickGeneratedRowToEvict(const std::vector<FolderRowState>& rows, std::size_t limit, std::string_view keptRowId) {
    const auto generated = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const FolderRowState& r) { return r.generated; }));
    if (generated <= limit) return -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FolderRowState& r = rows[i];
        if (r.generated && !r.protectedGenerated && !r.selected && (keptRowId.empty() || r.id != keptRowId))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace zemb
