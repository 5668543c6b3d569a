/*
 * Formats, parses, loads and saves the small text record of an endpoint's verified effect slot.
 * Writer and parser must agree on the line order and key names, since the parser looks at fixed
 * line positions. Loading goes from the plan store's bytes through the parser; saving goes from
 * the inspection through the writer, and then replaces the stored bytes. Failures come back as an
 * empty value or end in a trace line.
 */
#include "configurator/placement_memory.hpp"

#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"

#include <vector>

namespace tallomir::windows {
namespace {

constexpr std::string_view kSchemaLine = "tallomir-placement/v1";

// Searches the labels the writer uses, so the two directions cannot drift apart. Only slots 0 to 7
// are tried.
std::optional<std::uint8_t> slotFromLabel(std::string_view label) {
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
        if (fxSlotStorageLabel(slot) == label) return slot;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> parseBuild(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value stays small enough that the next
        // multiplication cannot overflow, however long the text is. 4294967295 passes and
        // 4294967296 does not.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Ends after a last line that has no line feed. Text that ends in a line feed gives no
        // extra empty line: "a\nb\n" yields "a" and "b".
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string writePlacementRecord(const PlacementRecord& record) {
    const auto& driver = record.driverIdentity;
    // A line break in the driver would split its line, and the parser would then read back a
    // shortened identity. A slot labelled "unknown" could not be told apart from others on
    // reading.
    if (driver.empty() || driver.size() > kMaxPlacementDriverBytes || record.windowsBuild == 0 ||
        driver.find_first_of("\r\n") != std::string::npos || fxSlotStorageLabel(record.slot) == "unknown") {
        return {};
    }
    return std::string(kSchemaLine) + "\nslot=" + std::string(fxSlotStorageLabel(record.slot)) +
           "\nwindowsBuild=" + std::to_string(record.windowsBuild) + "\ndriver=" + driver + "\n";
}

std::optional<PlacementRecord> parsePlacementRecord(std::string_view text) {
    const auto lines = splitLines(text);
    // Lines after the fourth are ignored, and CRLF endings are accepted because splitLines drops
    // the carriage return.
    if (lines.size() < 4 || lines[0] != kSchemaLine) return std::nullopt;
    if (!lines[1].starts_with("slot=") || !lines[2].starts_with("windowsBuild=") || !lines[3].starts_with("driver="))
        return std::nullopt;
    // The substr offsets here and below are the lengths of the keys just checked: 7 for "driver=",
    // 5 for "slot=" and 13 for "windowsBuild=".
    const std::string_view driver = lines[3].substr(7);
    if (driver.empty() || driver.size() > kMaxPlacementDriverBytes) return std::nullopt;
    const auto slot = slotFromLabel(lines[1].substr(5));
    const auto build = parseBuild(lines[2].substr(13));
    if (!slot || !build) return std::nullopt;
    return PlacementRecord{*slot, *build, std::string(driver)};
}

std::optional<PlacementRecord> loadPlacementRecord(std::string_view endpointId) {
    const auto read = readPlanFile(endpointId, {}, kPlacementExtension);
    if (read.status != PlanStoreStatus::Done) return std::nullopt;
    return parsePlacementRecord(std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()));
}

bool placementMatchesEndpoint(const PlacementRecord& record, const EndpointInspection& inspection) {
    // The driver identity is compared byte for byte, and the empty and zero tests keep two unknown
    // values from counting as a match.
    return !inspection.endpointDeviceText.empty() && inspection.endpointDeviceText == record.driverIdentity &&
           record.windowsBuild != 0 && record.windowsBuild == inspection.windowsBuild;
}

void rememberPlacement(std::string_view endpointId, const EndpointInspection& inspection, std::uint8_t slot) {
    const PlacementRecord record{slot, inspection.windowsBuild, inspection.endpointDeviceText};
    const std::string text = writePlacementRecord(record);
    if (text.empty()) {
        configuratorTrace("placement: not remembered (driver identity unavailable)");
        return;
    }
    const auto current = readPlanFile(endpointId, {}, kPlacementExtension);
    // Stays empty when no record exists yet, which tells the store to expect no file; otherwise it
    // holds the bytes just read.
    std::optional<std::vector<std::uint8_t>> expected;
    if (current.status == PlanStoreStatus::Done) {
        expected = current.bytes;
    } else if (current.status != PlanStoreStatus::Absent) {
        // An unreadable record is left alone, because there are no known bytes to compare against
        // when replacing it.
        configuratorTrace("placement: not remembered (record unreadable)");
        return;
    }
    const std::vector<std::uint8_t> desired(text.begin(), text.end());
    if (replacePlanFile(endpointId, expected, desired, {}, false, kPlacementExtension) == PlanStoreStatus::Done) {
        configuratorTrace("placement: remembered " + std::string(fxSlotStorageLabel(slot)) + " driver=" +
                          inspection.endpointDeviceText);
    } else {
        configuratorTrace("placement: writing the record failed");
    }
}

}  // namespace tallomir::windows
