#pragma once
// Stand-in state kept as one JSON file that several processes read and change: reads see a whole
// file, and changes are read-modify-replace steps under an exclusive lock on <file>.lock, so no
// change is lost. A change reaches the disk when the caller flushes the file.
#include "platform/errors.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>

namespace platform {

// The file's content, or `whenMissing` when there is no file yet. ERROR_INVALID_DATA when it is
// not JSON.
Result<nlohmann::json> readStateFile(const std::filesystem::path& path, const nlohmann::json& whenMissing);

// Reads the file (or `whenMissing`) under the lock, lets `change` edit it and, when `change`
// succeeds, replaces the file whole. The folder is made when missing. `change`'s failure is
// returned and nothing is written.
Status updateStateFile(const std::filesystem::path& path, const nlohmann::json& whenMissing,
                       const std::function<Status(nlohmann::json&)>& change);

}  // namespace platform
