#pragma once
// Scripted failures: <root>/faults.json says which operation on which path fails with which
// Windows error, and how many times, so that tests of upper layers can make one step fail.
//
//   {"faults": [{"operation": "move", "path": "*/Settings/*.json", "error": 5, "count": 1}]}
//
// "operation" is one of the names below; "path" is a shell pattern matched against the absolute
// path ("*" also crosses "/"; a missing "path" matches every path); "error" is the Windows number;
// "count" is how many more times it fires (missing: every time); "skip" lets that many matching
// calls pass the entry first, so a test can fail the n-th write to one key. Each firing lowers
// "count" and each passed call "skip" in the file, under a lock, so that several processes share
// one script.
//
// The script is consulted only while ZEMB_PLATFORM_FAULTS is set (and not "0"), so a normal run
// pays nothing for the seam; scriptFault sets it for the calling process and its children.
#include "platform/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Operation names the file and process services consult.
namespace fault {
inline constexpr std::string_view open = "open";      // openFile, createNewFile, openLockFile
inline constexpr std::string_view write = "write";    // File::write
inline constexpr std::string_view flush = "flush";    // File::flush, flushFileToDisk
inline constexpr std::string_view move = "move";      // moveFile (checked against the target)
inline constexpr std::string_view remove = "delete";  // deleteFile
inline constexpr std::string_view spawn = "spawn";    // spawnProcess (the program's path)
// Registry calls, matched against the key's path with its hive ("HKLM\\SOFTWARE\\...", compared
// without regard to case, "\\" not an escape): opening, querying, enumerating and reading
// security are reads; creating, setting, deleting, writing security and flushing are writes.
inline constexpr std::string_view registryRead = "registry-read";
inline constexpr std::string_view registryWrite = "registry-write";
}  // namespace fault

inline constexpr const char* kScriptedFaultsVariable = "ZEMB_PLATFORM_FAULTS";

// Whether scripted failures are switched on for this process.
bool scriptedFaultsEnabled();

// The scripted failure for `operation` on `path`, using up one firing; success when none applies.
Status scriptedFault(std::string_view operation, const std::filesystem::path& path);

// A registry entry may, instead of an error, carry a change that another program makes to the
// key just before the call runs, so that a caller's compare-and-swap meets a changed registry:
//   {"operation": "registry-read", "path": "HKLM\\X\\Y", "count": 1,
//    "change": {"value": "Name", "type": 4, "hex": "01000000"}}   (no "type": the value is removed)
//   {"operation": "registry-write", "path": "HKLM\\X\\Y", "change": {"sddl": "D:P(A;;KA;;;SY)"}}
struct ScriptedRegistryChange {
    std::string valueName;               // with `type`: the value set; without: the value removed
    std::optional<std::uint32_t> type;
    std::vector<std::uint8_t> bytes;
    std::string sddl;                    // not empty: the key's new descriptor
};
struct ScriptedRegistryFault {
    Status failure = Status::success();
    std::optional<ScriptedRegistryChange> change;
};
// The scripted failure or change for a registry `operation` on `keyPath`, using up one firing.
ScriptedRegistryFault scriptedRegistryFault(std::string_view operation, std::string_view keyPath);

// Adds one entry to faults.json under the current root (for tests).
Status scriptFault(std::string_view operation, std::string_view pathPattern, std::uint32_t error,
                   std::optional<int> count = std::nullopt);

}  // namespace platform
