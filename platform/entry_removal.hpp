#pragma once
// Removing a folder tree entry by entry, as a removal walk on Windows does: listing a folder
// with each entry's directory and reparse-point attributes (FindFirstFileExW), reading one
// path's attributes without following it (GetFileAttributesW), and deleting one entry opened for
// DELETE without following a link (FILE_FLAG_OPEN_REPARSE_POINT with POSIX delete semantics).
//
// A link (symbolic link or junction) is deleted as a link; its target is never touched. A file
// that someone holds open through this layer cannot be deleted now (ERROR_SHARING_VIOLATION, as
// a file opened without delete sharing), a folder that still holds entries gives
// ERROR_DIR_NOT_EMPTY; scheduleMoveAtRestart (restart_operations.hpp) is the caller's fallback.
// Deletion consults the scripted "delete" fault.
#include "platform/errors.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

struct EntryAttributes {
    bool directory = false;     // FILE_ATTRIBUTE_DIRECTORY (a link to a folder counts, as a junction does)
    bool reparsePoint = false;  // FILE_ATTRIBUTE_REPARSE_POINT
};

struct FolderEntry {
    std::string name;
    EntryAttributes attributes;
};

// The attributes of `path` itself: ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when missing.
Result<EntryAttributes> queryEntryAttributes(const std::filesystem::path& path);

// Every entry of a folder except "." and "..", in listing order: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when missing, ERROR_DIRECTORY when `folder` is no folder.
Result<std::vector<FolderEntry>> listFolderEntries(const std::filesystem::path& folder);

// Deletes one file, link or empty folder now.
Status deleteEntryNow(const std::filesystem::path& path);

}  // namespace platform
