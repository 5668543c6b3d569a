#pragma once
// The endpoint state file as raw bytes: a whole-file snapshot ({"dataHex", "exists"}) that the
// registration journal records on both sides of a run, and a compare-and-swap that replaces the
// file only while it still holds what the caller expects, so a change made by someone else in the
// meantime is never overwritten.
//
// Threads: the command's thread, under the machine transaction lock.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tallomir::windows {

inline constexpr std::size_t kMaxEndpointStateBytes = 262144;

// {"dataHex": "", "exists": false} for a missing file; nothing when the file cannot be read or
// is larger than 262144 bytes.
std::optional<nlohmann::json> snapshotEndpointStateFile(std::string_view endpointId);
// An object with a boolean "exists" and a "dataHex" of at most 262144 bytes, empty unless the
// file exists.
bool isValidStateSnapshot(const nlohmann::json& snapshot);
// Replaces the state file by `target` (deleting it for an absent target) only when it now
// equals `expected`; true when it reads back as `target`.
bool restoreEndpointStateFile(std::string_view endpointId, const nlohmann::json& expected,
                              const nlohmann::json& target);

}  // namespace tallomir::windows
