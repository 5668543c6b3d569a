#pragma once
// The evidence of every attempt to attach or detach the processing object on an endpoint: one
// summary line in the program log and one block in "endpoint-apply.log" in the program's logs
// folder, which the diagnostics bundle includes, so its wording is part of the support interface.
#include "audio_backend/audio_backend.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zemb {

struct EndpointApplyLogEntry {
    std::string timestamp;  // local "YYYY-MM-DD HH:MM:SS"; filled at append time when empty
    std::string label;      // "auto endpoint sequence", "remove APO", "input configure", …
    std::string endpointId;
    std::string endpointName;
    std::string backendStatus;
    bool success = false;
    std::int32_t exitCode = 0;
    std::optional<EndpointAutoConfigStatus> status;
    std::string helperOutput;
};

// The file is rotated to "<name>.1" once it holds this many bytes.
inline constexpr std::uint64_t kEndpointApplyLogLimit = 2097152;

// Writes the summary line, then appends the block; true when the block was written.
bool appendEndpointApplyLog(EndpointApplyLogEntry entry);
// The block of an entry, lines ended by a line feed.
std::string endpointApplyLogBlock(const EndpointApplyLogEntry& entry);
// The summary line of an entry.
std::string endpointApplyLogSummary(const EndpointApplyLogEntry& entry);
// Appends a block to a file, rotating it first when it reached `limit` bytes.
bool appendLogBlock(const std::filesystem::path& path, const std::string& block, std::uint64_t limit);

// <runtime root>/logs/endpoint-apply.log.
std::filesystem::path endpointApplyLogPath();
// The machine-wide logs folder of the component: ProgramData\Tallomir\logs.
std::filesystem::path machineLogsDirectory();

}  // namespace zemb
