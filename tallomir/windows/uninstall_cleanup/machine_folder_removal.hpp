#pragma once
// The last step of the uninstall cleanup: the machine data folder goes with everything in it,
// except the storage locations a user moved into it (and any the command line names). What
// cannot be deleted now is scheduled for deletion at the next restart; links are deleted as
// links and never entered. Nothing stops the walk: every failure is counted.
//
// Paths are compared as text, separators folded, case ignored (a kept location is kept in any
// letter case). Besides the Windows forms, a stored location may be an absolute path of this
// host (the main program stores its own folders).
//
// Threads: the cleanup's single thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tallomir::windows {

struct MachineFolderCleanup {
    std::uint64_t deleted = 0;    // entries deleted at once
    std::uint64_t atRestart = 0;  // entries scheduled for deletion at the next restart
    std::uint64_t kept = 0;       // entries that are, or lie inside, a kept location
    std::uint64_t failed = 0;     // entries neither deleted nor scheduled, and failed listings
    friend bool operator==(const MachineFolderCleanup&, const MachineFolderCleanup&) = default;
};

// The user's storage locations (Zembroline\storage-locations.json under local application data)
// that lie at or below `dataFolder`, in their lexically normal form; duplicates stay. A missing or
// unreadable file, or one that is not JSON, gives none; relative paths are never kept locations.
std::vector<std::filesystem::path> readStorageLocations(const std::filesystem::path& dataFolder);
// The same from a document's text.
std::vector<std::filesystem::path> storageLocationsFromText(const std::string& text,
                                                            const std::filesystem::path& dataFolder);

// Removes `dataFolder` except the kept locations; a folder that is already gone counts nothing.
MachineFolderCleanup removeMachineFolder(const std::filesystem::path& dataFolder,
                                         const std::vector<std::filesystem::path>& kept);

// ---- Path rules ----------------------------------------------------------------------------

// Lexically normal, backslashes, no trailing separator beyond a root of 3 characters, lower case.
std::string normalizeCleanupPath(const std::string& path);
// `path` equals `root` or lies inside it (C:\Data\TallomirOld is not inside C:\Data\Tallomir).
bool isSameOrInsidePath(const std::string& path, const std::string& root);
// A drive path, a network or device path (\\server, \\?\, \\.\, \??\), or an absolute host path.
bool isAbsoluteStoredPath(const std::string& path);

// 0 deleted now, 1 scheduled for the next restart, 2 neither.
int deleteNowOrAtRestart(const std::filesystem::path& path);
// Backup and restore privileges let the walk reach entries whose access lists refuse it.
void enableBackupRestorePrivileges();

}  // namespace tallomir::windows
