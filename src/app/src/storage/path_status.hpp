#pragma once
// Status queries that tell absence apart from failure: a missing path is an answer, any other
// failure throws a filesystem_error naming the operation, as the document readers require.
#include <filesystem>

namespace zemb::storage {

// The status of `path` (links followed); file_type::not_found when it is missing.
std::filesystem::file_status queryPathStatus(const std::filesystem::path& path, const char* operation = "status");

// True when `path` exists; a failure other than absence throws for `operation`.
bool pathExists(const std::filesystem::path& path, const char* operation = "exists");

}  // namespace zemb::storage
