/*
 * Reads an endpoint's state file into a JSON snapshot and puts such a snapshot back on disk. A
 * restore validates both snapshots, takes a new one to compare with the expected state, writes or
 * deletes the file, then takes another to confirm the result. The comparison and the write are
 * separate steps, so callers must hold the lock that keeps other writers out between them.
 */
#include "configurator/endpoint_state_snapshot.hpp"

#include "configurator/endpoint_state_folder.hpp"
#include "configurator/hex_text.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;

Json absentSnapshot() { return Json{{"dataHex", ""}, {"exists", false}}; }

}  // namespace

std::optional<Json> snapshotEndpointStateFile(std::string_view endpointId) {
    const auto path = endpointStateFilePath(endpointId);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return absentSnapshot();
    if (error) return std::nullopt;
    // The size is tested before reading so that an oversized file is not loaded, and again on the
    // bytes read, since the file may have grown in between.
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxEndpointStateBytes) return std::nullopt;
    const auto bytes = platform::readFile(path);
    if (!bytes || bytes->size() > kMaxEndpointStateBytes) return std::nullopt;
    return Json{{"dataHex", hexText(*bytes)}, {"exists", true}};
}

bool isValidStateSnapshot(const Json& snapshot) {
    if (!snapshot.is_object()) return false;
    const auto exists = snapshot.find("exists");
    const auto data = snapshot.find("dataHex");
    if (exists == snapshot.end() || !exists->is_boolean() || data == snapshot.end() || !data->is_string()) return false;
    const auto bytes = parseHexText(data->get_ref<const std::string&>());
    if (!bytes || bytes->size() > kMaxEndpointStateBytes) return false;
    // A missing file can have no content, so "exists" false with "dataHex" "00" is invalid.
    return exists->get<bool>() || bytes->empty();
}

bool restoreEndpointStateFile(std::string_view endpointId, const Json& expected, const Json& target) {
    if (!isValidStateSnapshot(expected) || !isValidStateSnapshot(target)) return false;
    const auto current = snapshotEndpointStateFile(endpointId);
    // This compares whole JSON values, so an extra member or an upper-case hex digit in `expected`
    // counts as a difference even though validation accepts it.
    if (!current || *current != expected) return false;
    const auto path = endpointStateFilePath(endpointId);
    if (target["exists"].get<bool>()) {
        const auto bytes = parseHexText(target["dataHex"].get_ref<const std::string&>());
        if (!bytes || !ensureEndpointStateFolder()) return false;
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (!replaceFileAtomically(path, text, false)) return false;
    } else {
        std::error_code error;
        // Removing a file that is already gone sets no error, so an absent target also succeeds
        // when nothing was there.
        std::filesystem::remove(path, error);
        if (error) return false;
    }
    const auto after = snapshotEndpointStateFile(endpointId);
    return after && *after == target;
}

}  // namespace tallomir::windows
