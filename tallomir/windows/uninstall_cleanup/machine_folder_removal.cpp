/*
 * Removes a data folder tree while sparing the storage locations that a per-user JSON file names
 * inside it. Strings from that file are filtered to absolute paths within the folder and become
 * the kept list; the walk then compares each entry with this list and deletes, descends or leaves
 * it. Comparison works on normalized text, without asking the file system. What can't be deleted
 * at once is scheduled for the next restart, and the counts record how each entry ended.
 */
#include "tallomir/windows/uninstall_cleanup/machine_folder_removal.hpp"

#include "platform/entry_removal.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/restart_operations.hpp"
#include "platform/security.hpp"
#include "platform/winpath.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

// Sections: path rules · kept locations · the removal walk.

namespace tallomir::windows {

// ---- Path rules ----------------------------------------------------------------------------

std::string normalizeCleanupPath(const std::string& path) {
    // "C:/Data/Sub/" becomes "c:\data\sub". Trimming stops at three characters so that "c:\" keeps
    // its separator and remains a drive root.
    std::string text = path;
    std::replace(text.begin(), text.end(), '/', '\\');
    if (!text.empty()) text = platform::winpath::normalize(text);  // "." and ".." folded, separators single
    while (text.size() > 3 && text.back() == '\\') text.pop_back();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isSameOrInsidePath(const std::string& path, const std::string& root) {
    const std::string p = normalizeCleanupPath(path);
    const std::string r = normalizeCleanupPath(root);
    // An empty root contains nothing; without this test it would be a prefix of every path.
    if (r.empty() || r.size() > p.size() || p.compare(0, r.size(), r) != 0) return false;
    // A matching prefix has to end at a separator: "c:\data2" begins with "c:\data", but its next
    // character is '2', so it lies outside. A root such as "c:\" already ends in one.
    return p.size() == r.size() || r.back() == '\\' || p[r.size()] == '\\';
}

bool isAbsoluteStoredPath(const std::string& path) {
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    // The separator is required because "C:name" depends on the drive's current folder.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && sep(path[2])) {
        return true;
    }
    if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\??\\", 0) == 0) return true;
    // Two separators and then something else: the form of a network share.
    if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2])) return true;
    // A host path is absolute when it starts with "/"; a Windows path with one separator is not.
    return path.size() >= 2 && path[0] == '/' && !sep(path[1]) && std::filesystem::path(path).is_absolute();
}

// ---- Kept locations ------------------------------------------------------------------------

namespace {

// Gathers string values at any depth, whatever member holds them; member names, numbers and nulls
// are passed over.
void collectStrings(const nlohmann::json& value, std::vector<std::string>& out) {
    if (value.is_object() || value.is_array()) {
        for (const auto& member : value) collectStrings(member, out);  // objects: keys in byte order
    } else if (value.is_string()) {
        out.push_back(value.get<std::string>());
    }
}

}  // namespace

std::vector<std::filesystem::path> storageLocationsFromText(const std::string& text,
                                                            const std::filesystem::path& dataFolder) {
    std::vector<std::filesystem::path> kept;
    // With exceptions turned off, broken text yields a discarded value instead of a throw.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return kept;
    std::vector<std::string> strings;
    collectStrings(document, strings);
    for (const std::string& candidate : strings) {
        // Drops labels, relative paths and locations elsewhere. The data folder itself passes, and
        // then the walk keeps the whole tree.
        if (!isAbsoluteStoredPath(candidate) || !isSameOrInsidePath(candidate, dataFolder.string())) continue;
        kept.push_back(std::filesystem::path(candidate).lexically_normal());
    }
    return kept;
}

std::vector<std::filesystem::path> readStorageLocations(const std::filesystem::path& dataFolder) {
    const auto localData = platform::knownFolderPath(platform::KnownFolder::LocalAppData);
    if (!localData) return {};
    const auto text = platform::readFile(*localData / "Zembroline" / "storage-locations.json");
    // A file that can't be read gives an empty list, the same as one that names no location.
    if (!text) return {};
    return storageLocationsFromText(*text, dataFolder);
}

// ---- The removal walk ----------------------------------------------------------------------

int deleteNowOrAtRestart(const std::filesystem::path& path) {
    // Returns 0 for deleted, 1 for scheduled at restart and 2 when both failed; the empty target
    // asks for removal instead of a move.
    if (platform::deleteEntryNow(path).ok()) return 0;
    return platform::scheduleMoveAtRestart(path, {}).ok() ? 1 : 2;
}

void enableBackupRestorePrivileges() {
    // The results are not looked at: the walk runs without the privileges too, and entries it
    // can't remove are counted one by one.
    platform::enablePrivilege(platform::kBackupPrivilege);
    platform::enablePrivilege(platform::kRestorePrivilege);
}

namespace {

bool isMissing(std::uint32_t code) {
    return code == platform::ERROR_FILE_NOT_FOUND || code == platform::ERROR_PATH_NOT_FOUND;
}

// Walks the tree depth first and adds up the outcomes. The counts are read after the single outer
// call returns.
class FolderRemoval {
public:
    explicit FolderRemoval(const std::vector<std::filesystem::path>& kept) {
        for (const auto& path : kept) kept_.push_back(path.string());
    }

    void handle(const std::filesystem::path& path, const platform::EntryAttributes& attributes) {
        const std::string text = path.string();
        // A reparse point is treated as a single entry: the link goes, and the content it points
        // to is not entered.
        const bool descend = attributes.directory && !attributes.reparsePoint;
        // This test precedes the reverse one below, because a path equal to a kept location
        // satisfies both and must not be descended into.
        if (std::any_of(kept_.begin(), kept_.end(), [&](const auto& k) { return isSameOrInsidePath(text, k); })) {
            ++counts.kept;
            return;
        }
        if (std::any_of(kept_.begin(), kept_.end(), [&](const auto& k) { return isSameOrInsidePath(k, text); })) {
            if (descend) {
                handleChildren(path);  // the folder on the way to a kept location stays, uncounted
            } else {
                // A link or file on the way to a kept location stays, since removing it would cut
                // the path to that location.
                ++counts.kept;
            }
            return;
        }
        // Children go first, as a folder must be empty to be deleted. If a child has to wait for
        // the restart, its folder can't go now either and is scheduled after it.
        if (descend) handleChildren(path);
        switch (deleteNowOrAtRestart(path)) {
        case 0: ++counts.deleted; break;
        case 1: ++counts.atRestart; break;
        default: ++counts.failed; break;
        }
    }

    MachineFolderCleanup counts;

private:
    void handleChildren(const std::filesystem::path& folder) {
        const auto entries = platform::listFolderEntries(folder);
        if (!entries) {
            // "Not found" counts as an empty folder. Other listing errors add one failure, and a
            // folder that isn't on the way to a kept location is still tried afterwards.
            if (entries.status().code != platform::ERROR_FILE_NOT_FOUND) ++counts.failed;
            return;
        }
        for (const platform::FolderEntry& entry : *entries) handle(folder / entry.name, entry.attributes);
    }

    std::vector<std::string> kept_;
};

}  // namespace

MachineFolderCleanup removeMachineFolder(const std::filesystem::path& dataFolder,
                                         const std::vector<std::filesystem::path>& kept) {
    const auto attributes = platform::queryEntryAttributes(dataFolder);
    if (!attributes) {
        MachineFolderCleanup none;
        // A folder that is already gone is a success with zero counts; an error while looking at
        // it is one failure.
        if (!isMissing(attributes.status().code)) none.failed = 1;
        return none;
    }
    // Needed before the first listing or deletion, so it precedes the walk.
    enableBackupRestorePrivileges();
    FolderRemoval removal(kept);
    removal.handle(dataFolder, *attributes);
    return removal.counts;
}

}  // namespace tallomir::windows
