#pragma once
// Scripted failures: <root>/faults.json says which operation on which path fails with which
// Windows error, and how many times, so that tests of upper layers can make one step fail.
//
//   {"faults": [{"operation": "move", "path": "*/Settings/*.json", "error": 5, "count": 1}]}
//
// "operation" is one of the names below; "path" is a shell pattern matched against the absolute
// path ("*" also crosses "/"; a missing "path" matches every path); "error" is the Windows number;
// "count" is how many more times it fires (missing: every time). Each firing lowers "count" in
// the file, under a lock, so that several processes share one script.
//
// The script is consulted only while ZEMB_PLATFORM_FAULTS is set (and not "0"), so a normal run
// pays nothing for the seam; scriptFault sets it for the calling process and its children.
#include "platform/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// Operation names the file and process services consult.
namespace fault {
inline constexpr std::string_view open = "open";      // openFile, createNewFile, openLockFile
inline constexpr std::string_view write = "write";    // File::write
inline constexpr std::string_view flush = "flush";    // File::flush, flushFileToDisk
inline constexpr std::string_view move = "move";      // moveFile (checked against the target)
inline constexpr std::string_view remove = "delete";  // deleteFile
inline constexpr std::string_view spawn = "spawn";    // spawnProcess (the program's path)
}  // namespace fault

inline constexpr const char* kScriptedFaultsVariable = "ZEMB_PLATFORM_FAULTS";

// Whether scripted failures are switched on for this process.
bool scriptedFaultsEnabled();

// The scripted failure for `operation` on `path`, using up one firing; success when none applies.
Status scriptedFault(std::string_view operation, const std::filesystem::path& path);

// Adds one entry to faults.json under the current root (for tests).
Status scriptFault(std::string_view operation, std::string_view pathPattern, std::uint32_t error,
                   std::optional<int> count = std::nullopt);

}  // namespace platform
