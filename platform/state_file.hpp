#pragma once
// Stand-in state kept as one JSON file that several processes read and change: reads see a whole
// file, and changes are read-modify-replace steps under an exclusive lock on <file>.lock, so no
// change is lost. A change reaches the disk when the caller flushes the file.
#include "platform/errors.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The file's content, or `whenMissing` when there is no file yet. ERROR_INVALID_DATA when it is
// not JSON.
Result<nlohmann::json> readStateFile(const std::filesystem::path& path, const nlohmann::json& whenMissing);

// Reads the file (or `whenMissing`) under the lock, lets `change` edit it and, when `change`
// succeeds, replaces the file whole. The folder is made when missing. `change`'s failure is
// returned and nothing is written.
Status updateStateFile(const std::filesystem::path& path, const nlohmann::json& whenMissing,
                       const std::function<Status(nlohmann::json&)>& change);

// The file's text, or nothing when there is no file yet.
Result<std::optional<std::string>> readStateText(const std::filesystem::path& path);

// For a caller that keeps the last parse of a file (a parse costs far more than reading the
// text): updateStateFile with the text read under the lock (nothing when there is no file yet)
// turned into the content by `parse`, and the text written and its content handed to `written`
// once the file is replaced.
struct StateFileParsing {
    std::function<Result<nlohmann::json>(const std::optional<std::string>& text)> parse;
    std::function<void(std::string text, nlohmann::json content)> written;
};
Status updateStateFile(const std::filesystem::path& path, const StateFileParsing& parsing,
                       const std::function<Status(nlohmann::json&)>& change);

}  // namespace platform
