/*
 * Locates, reads and interprets the load report of one endpoint and class. The reader takes the
 * file time first, then the text, and fills the fields by searching that text for keys, so an
 * absent key leaves a false flag, an empty string or a zero count. Callers read once before an
 * action and once after it, and isFreshLoadMarker compares the two readings. The summary writer
 * turns the same fields into members of a JSON report.
 */
#include "configurator/load_marker.hpp"

#include "platform/files.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tallomir::windows {
namespace {

// The bytes after the first "key" up to the line end; empty when the key does not occur.
std::string_view valueAfter(std::string_view text, std::string_view key) {
    const auto at = text.find(key);
    if (at == std::string_view::npos) return {};
    const auto rest = text.substr(at + key.size());
    // With no line break left, find_first_of gives npos and substr returns the rest of the text,
    // so a last line without an ending still works.
    return rest.substr(0, rest.find_first_of("\r\n"));
}

bool equalsFoldingAsciiUpper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds by hand rather than with tolower, so the result does not depend on the locale and
        // bytes outside A-Z compare exactly.
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::uint64_t readCount(std::string_view value) {
    // strtoull needs a terminated string, which a view into the report is not, hence the copy.
    const std::string digits(value);
    if (digits.empty()) return 0;
    errno = 0;
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so "12 x" gives 12. strtoull would
    // accept "-5" and wrap it to a huge number, which is why a minus within the parsed part gives
    // 0.
    const unsigned long long number = std::strtoull(digits.c_str(), &end, 10);
    // No digits at all, out of range, or a sign: 0.
    if (end == digits.c_str() || errno == ERANGE || digits.find('-') < static_cast<std::size_t>(end - digits.c_str()))
        return 0;
    return number;
}

}  // namespace

std::filesystem::path loadMarkerPath(std::string_view endpointId, std::string_view classId) {
    return loadReportPath(endpointId, classId);
}

bool loadMarkerMatches(std::string_view text, std::string_view endpointId, std::string_view classId) {
    return equalsFoldingAsciiUpper(valueAfter(text, "endpointId="), endpointId) &&
           equalsFoldingAsciiUpper(valueAfter(text, "clsid="), classId);
}

ApoLoadMarker readApoLoadMarker(std::string_view endpointId, std::string_view classId) {
    ApoLoadMarker marker;
    const auto path = loadMarkerPath(endpointId, classId);
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    // Without a readable file time the marker keeps its defaults, with `exists` false.
    if (error) return marker;
    marker.exists = true;
    marker.lastWriteTime = time.time_since_epoch().count();
    if (auto text = platform::readFile(path)) marker.text = std::move(*text);
    const std::string_view text = marker.text;
    marker.matches = loadMarkerMatches(text, endpointId, classId);
    marker.initialized = text.find("initialized=1") != std::string_view::npos;
    marker.runtimeMapped = text.find("runtimeMapped=1") != std::string_view::npos;
    marker.locked = text.find("locked=1") != std::string_view::npos;
    marker.passthroughOnly = text.find("passthroughOnly=1") != std::string_view::npos;
    marker.sampleFormat = std::string(valueAfter(text, "sampleFormat="));
    marker.processCalls = readCount(valueAfter(text, "processCalls="));
    return marker;
}

bool isFreshLoadMarker(const ApoLoadMarker& after, const ApoLoadMarker& before) {
    // The time must be strictly later: a marker with the same count as the earlier reading is the
    // same report, not a fresh one.
    return after.exists && after.matches && (!before.exists || after.lastWriteTime > before.lastWriteTime);
}

void writeLoadMarkerFields(nlohmann::json& object, const LoadMarkerSummary& summary) {
    object["loadMarkerInitialized"] = summary.initialized;
    object["loadMarkerLocked"] = summary.locked;
    object["loadMarkerPassthroughOnly"] = summary.passthroughOnly;
    object["loadMarkerProcessCalls"] = summary.processCalls;
    object["loadMarkerProcessed"] = summary.processCalls != 0;
    object["loadMarkerRuntimeMapped"] = summary.runtimeMapped;
    object["loadMarkerSampleFormat"] = summary.sampleFormat;
}

}  // namespace tallomir::windows
