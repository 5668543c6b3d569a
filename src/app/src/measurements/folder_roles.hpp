#pragma once
// Grouping of the Equalizer tab's measurement rows: a folder row standing for a
// stereo measurement with its left and right channel rows, and the bound on the
// rows the tab generates itself. The tab applies these to a snapshot of its rows
// and writes the changed fields back. UI thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// Folder role of a row, saved under "folderRole" by its text.
enum class MeasurementOrigin : std::int32_t { None = 0, Folder = 1, Left = 2, Right = 3, Generated = 4 };

struct FolderRowState {
    std::string id;
    std::string folderId;
    MeasurementOrigin folderRole = MeasurementOrigin::None;
    bool folderExpanded = false;
    bool channelDirty = false;
    bool generated = false;
    bool protectedGenerated = false;
    bool selected = false;
};

std::string measurementOriginName(MeasurementOrigin origin);
// Exact, case-sensitive; anything unknown gives None.
MeasurementOrigin parseMeasurementOrigin(std::string_view text);

// The first row with this id, or null.
FolderRowState* findFolderRowState(std::vector<FolderRowState>& rows, std::string_view id);
const FolderRowState* findFolderRowState(const std::vector<FolderRowState>& rows, std::string_view id);

// Makes the folder row and its two channel rows one stereo folder; false changes nothing.
bool groupStereoFolder(std::vector<FolderRowState>& rows, std::string_view folderId, std::string_view folderRowId,
                       std::string_view leftRowId, std::string_view rightRowId);
bool clearFolderRole(std::vector<FolderRowState>& rows, std::string_view rowId, MeasurementOrigin expected);
bool clearChannelDirty(std::vector<FolderRowState>& rows, std::string_view rowId, MeasurementOrigin expected);
// Index of the generated row to remove while more than `limit` exist; -1 when none may go.
int pickGeneratedRowToEvict(const std::vector<FolderRowState>& rows, std::size_t limit, std::string_view keptRowId);

}  // namespace zemb
