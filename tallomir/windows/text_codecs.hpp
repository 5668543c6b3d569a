#pragma once
// Small files as the configurator's journal keeps them, and the two strict byte-to-text codecs
// it uses: standard base64 and lower-case hexadecimal. The decoders refuse anything a writer of
// this system would not have produced, so an edited or damaged journal is refused instead of
// being read as something else.
//
// Threads: plain values and pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tallomir::windows {

inline constexpr std::size_t kMaxSnapshotBytes = 4096;

// The content of one small file at one moment; valid with at most 4096 bytes, none when absent.
struct FileSnapshot {
    bool exists = false;
    std::vector<std::uint8_t> bytes;
    bool isValid() const { return bytes.size() <= kMaxSnapshotBytes && (exists || bytes.empty()); }
    friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

// A file before and after the configurator wrote it.
struct EndpointPlanRecovery {
    FileSnapshot baseline;
    FileSnapshot written;
    friend bool operator==(const EndpointPlanRecovery&, const EndpointPlanRecovery&) = default;
};

// {"bytesBase64", "exists"}; the caller passes only valid snapshots.
nlohmann::json writeFileSnapshotJson(const FileSnapshot& snapshot);
std::optional<FileSnapshot> readFileSnapshotJson(const nlohmann::json& value);
// {"baseline", "written"}; nothing when either snapshot is not valid.
std::optional<nlohmann::json> writePlanRecoveryJson(const EndpointPlanRecovery& recovery);
std::optional<EndpointPlanRecovery> readPlanRecoveryJson(const nlohmann::json& value);

// RFC 4648 base64 with padding, no line breaks.
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);
// Strict: whole groups, padding only at the end with zero padding bits, at most 1 MiB decoded.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);
// Two lower-case digits per byte.
std::string encodeHex(const std::vector<std::uint8_t>& bytes);
// Strict: even length, lower-case digits only, at most 1 MiB decoded.
std::optional<std::vector<std::uint8_t>> decodeHex(std::string_view text);

}  // namespace tallomir::windows
