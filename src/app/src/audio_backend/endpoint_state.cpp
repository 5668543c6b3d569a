/*
 * Builds a snapshot of how the audio component is attached to one endpoint, from the recorded JSON
 * state, the runtime control file, the registry, the component's load report and the platform's
 * audio graph. The main reader goes through these sources in that order, since later steps use
 * earlier results: the class found in the effect slots selects the load report, whose markers are
 * merged with the recorded ones. Missing or malformed input mostly leaves a default instead of
 * raising an error. Small helpers turn registry bytes, JSON members and report text into typed
 * values, and the code holds no state between calls.
 */
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/component_identity.hpp"

#include "platform/audio_pipewire_graph.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "platform/text.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/load_report.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/processing_modes.hpp"
#include "tallomir/windows/registry_value.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace zemb {

namespace tw = tallomir::windows;

namespace {

constexpr std::uint32_t kErrorMoreData = 234;
// A value name is this prefix followed by a number from the slot tables, so the SFX row with
// number 5 reads the value whose name ends in "},5".
constexpr const char* kSlotValuePrefix = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},";
constexpr const char* kModeValuePrefix = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},";
constexpr const char* kDisableSysFx = "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5";
constexpr const char* kPropertyValue3 = "{b3f8fa53-0004-438e-9003-51a46e139bfc},3";
constexpr const char* kPropertyValue4 = "{b3f8fa53-0004-438e-9003-51a46e139bfc},4";
constexpr const char* kAudioSwitchKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio";
// Ends in a backslash because the path builders append Render or Capture directly.
constexpr const char* kEndpointsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\";

// The order counts: when processingModesComplete is not asked for all modes, it requires only the
// first entry.
constexpr const char* kCaptureModes[] = {
    "{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}", "{98951333-B9CD-48B1-A0A3-FF40682D73F7}",
    "{FC1CFC9B-B9D6-4CFA-B5E0-4BB2166878B2}", "{4780004E-7133-41D8-8C74-660DADD2C0EE}",
    "{28941CBA-3BE6-4A78-9A76-30FD91559B64}"};

// One effect slot that may hold a class of the component: valueNumber completes the slot's value
// name, and modeNumber names the list of processing modes that belongs to it.
struct SlotRow {
    const char* name;
    int valueNumber;
    const char* classId;
    bool modern;
    int modeNumber;  // 0: no mode value
};

// Row order shows in the result: slotList names the slots in this order, and the first row that
// matches supplies classId and registeredPath.
constexpr SlotRow kRenderSlots[] = {
    {"CEFX", 15, kEndpointClassId, true, 0}, {"EFX", 7, kEndpointClassId, true, 0},
    {"CMFX", 14, kModeClassId, true, 0},     {"MFX", 6, kModeClassId, true, 0},
    {"CSFX", 13, kStreamClassId, true, 0},   {"SFX", 5, kStreamClassId, true, 0},
    {"GFX", 2, kEndpointClassId, true, 0},   {"LFX", 1, kStreamClassId, false, 0},
};

// Capture rows with a mode number must also list every capture mode; GFX and LFX carry 0 and are
// exempt from that check.
constexpr SlotRow kCaptureSlots[] = {
    {"GFX", 2, kEndpointClassId, true, 0}, {"LFX", 1, kStreamClassId, false, 0},
    {"EFX", 7, kEndpointClassId, true, 7}, {"MFX", 6, kModeClassId, true, 6},
    {"SFX", 5, kStreamClassId, true, 5},
};

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts keep bytes above 127 from reaching std::tolower as negative numbers, which is undefined.
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads one value with its type and exact bytes. A failure of any kind returns a default snapshot,
// so callers test exists and cannot tell a missing value from an unreadable one.
tw::RegistryValueSnapshot readValue(const platform::RegistryKey& key, std::string_view name) {
    tw::RegistryValueSnapshot value;
    std::uint32_t type = 0;
    // Most values fit the first buffer, so one query usually does.
    value.data.resize(512);
    // Goes in as the buffer's capacity and comes back as the value's size, which both the second
    // query and the final resize rely on.
    std::uint32_t size = static_cast<std::uint32_t>(value.data.size());
    platform::Status status = platform::queryRegistryValue(key, name, type, value.data.data(), size);
    // The value is larger than 512 bytes, so the buffer grows to the reported size and the query
    // runs once more. If the value grows again in between, the second query fails and the value
    // counts as unreadable.
    if (!status.ok() && status.code == kErrorMoreData) {
        value.data.resize(size);
        status = platform::queryRegistryValue(key, name, type, value.data.data(), size);
    }
    if (!status.ok()) return {};
    // Cuts the buffer to the bytes really stored; readDwordValue, for one, checks for a size of
    // exactly 4.
    value.data.resize(size);
    value.exists = true;
    value.type = type;
    return value;
}

// The strings of a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value as stored (UTF-8), up to the
// first empty one.
std::vector<std::string> registryStrings(const tw::RegistryValueSnapshot& value) {
    std::vector<std::string> strings;
    if (value.data.size() < 2) return strings;
    // The bytes are copied into UTF-16 units, which avoids reading them through a misaligned
    // pointer. The division drops an odd last byte.
    std::u16string units(value.data.size() / 2, u'\0');
    std::memcpy(units.data(), value.data.data(), units.size() * 2);
    std::size_t start = 0;
    // For a REG_MULTI_SZ holding A, 0, B, 0, 0, the first pass takes A and moves to index 2, the
    // second takes B and moves to index 4, and the third finds an empty piece and stops. The other
    // types end after one string, and a missing terminator ends the last string at the end of the
    // data.
    while (start < units.size()) {
        const std::size_t end = units.find(u'\0', start);
        const std::u16string_view piece(units.data() + start, (end == std::u16string::npos ? units.size() : end) - start);
        if (piece.empty()) break;
        strings.push_back(platform::utf16ToUtf8Lenient(piece));
        if (value.type != platform::REG_MULTI_SZ || end == std::u16string::npos) break;
        start = end + 1;
    }
    return strings;
}

// A REG_MULTI_SZ slot can name several classes, and a match on one of them is enough. Values of
// other types do not count, whatever their bytes are.
bool registryValueHoldsClassId(const tw::RegistryValueSnapshot& value, std::string_view classId) {
    if (!value.exists || value.data.size() <= 1) return false;
    if (value.type != platform::REG_SZ && value.type != platform::REG_EXPAND_SZ &&
        value.type != platform::REG_MULTI_SZ) {
        return false;
    }
    for (const std::string& text : registryStrings(value)) {
        if (sameIgnoringAsciiCase(text, classId)) return true;
    }
    return false;
}

// Checks that the mode list beside a slot names the required capture modes. Order, letter case and
// additional entries do not matter, but a missing value, another type or a list that cannot be
// parsed counts as incomplete.
bool processingModesComplete(const platform::RegistryKey& key, int modeNumber, bool allModes) {
    if (modeNumber == 0) return true;
    const tw::RegistryValueSnapshot value = readValue(key, kModeValuePrefix + std::to_string(modeNumber));
    if (!value.exists || value.type != platform::REG_MULTI_SZ) return false;
    const auto list = tw::parseModeList(value);
    if (!list) return false;
    // All five modes, or just the first one.
    const std::size_t required = allModes ? std::size(kCaptureModes) : 1;
    for (std::size_t i = 0; i < required; ++i) {
        const bool found = std::any_of(list->entries.begin(), list->entries.end(), [&](const std::u16string& entry) {
            return sameIgnoringAsciiCase(platform::utf16ToUtf8Lenient(entry), kCaptureModes[i]);
        });
        if (!found) return false;
    }
    return true;
}

}  // namespace

// Opens the key and applies the check above. A key that cannot be opened gives false, even for
// mode number 0, which otherwise counts as complete.
bool processingModesComplete(const std::string& keyPath, int modeNumber, bool allModes) {
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, keyPath, platform::KEY_QUERY_VALUE);
    return key && processingModesComplete(*key, modeNumber, allModes);
}

// Reads digits up to the first other character: "42 calls" goes 4, then 4 * 10 + 2 = 42, and stops
// at the space. Text without a leading digit gives 0, and a number beyond 64 bits wraps around.
std::uint64_t leadingDecimal(std::string_view text) {
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

namespace {

// Returns nullopt for a missing key, a missing value, another type or a wrong size. Callers depend
// on the difference between that and a stored 0.
std::optional<std::uint32_t> readDwordValue(std::string_view keyPath, std::string_view name) {
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, keyPath, platform::KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    const tw::RegistryValueSnapshot value = readValue(*key, name);
    if (!value.exists || value.type != platform::REG_DWORD || value.data.size() != 4) return std::nullopt;
    std::uint32_t word = 0;
    std::memcpy(&word, value.data.data(), 4);
    return word;
}

// Reads a JSON member only if its type fits T and otherwise returns the fallback, so a damaged
// state document cannot cause a type exception here. The bool branch must come before the unsigned
// one, since bool counts as an unsigned type too. A negative number falls back for unsigned T but
// is accepted for signed T.
template <typename T>
T member(const nlohmann::json& object, const char* name, T fallback) {
    const auto it = object.find(name);
    if (it == object.end()) return fallback;
    if constexpr (std::is_same_v<T, bool>) {
        return it->is_boolean() ? it->get<bool>() : fallback;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return it->is_string() ? it->get<std::string>() : fallback;
    } else if constexpr (std::is_unsigned_v<T>) {
        return it->is_number_unsigned() ? it->get<T>() : fallback;
    } else {
        return it->is_number_integer() ? it->get<T>() : fallback;
    }
}

LoadMarkers readLoadMarkers(const nlohmann::json& state) {
    LoadMarkers markers;
    if (!state.is_object()) return markers;
    markers.initialized = member(state, "loadMarkerInitialized", false);
    markers.runtimeMapped = member(state, "loadMarkerRuntimeMapped", false);
    markers.locked = member(state, "loadMarkerLocked", false);
    markers.passthroughOnly = member(state, "loadMarkerPassthroughOnly", false);
    markers.processCalls = member<std::uint64_t>(state, "loadMarkerProcessCalls", 0);
    markers.sampleFormat = member<std::string>(state, "loadMarkerSampleFormat", "");
    // A state may hold only the yes-or-no marker without a count. It then counts as one call, so
    // the later tests for more than zero calls work for both forms.
    if (markers.processCalls == 0 && member(state, "loadMarkerProcessed", false)) markers.processCalls = 1;
    return markers;
}

// Passing an error_code makes an unreachable path read as false instead of throwing.
bool isOrdinaryFile(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

}  // namespace

// Takes the last braced part of the id: in "{a}.{b}" the last braces stand at 4 and 6, which gives
// the three characters "{b}". An id without both braces, or with the last closing brace before the
// last opening one, gives an empty string.
std::string endpointGuidFromId(std::string_view endpointId) {
    const auto open = endpointId.rfind('{');
    const auto close = endpointId.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
    return std::string(endpointId.substr(open, close - open + 1));
}

// Builds the path of the endpoint's effect settings, such as the endpoints key followed by
// Render\{b}\FxProperties. Without a GUID the result is empty, and callers must not open it as a
// key.
std::string fxPropertiesKeyPath(std::string_view endpointId, bool capture) {
    const std::string guid = endpointGuidFromId(endpointId);
    if (guid.empty()) return {};
    return std::string(kEndpointsKey) + (capture ? "Capture" : "Render") + "\\" + guid + "\\FxProperties";
}

std::string propertiesKeyPath(std::string_view endpointId, bool capture) {
    const std::string guid = endpointGuidFromId(endpointId);
    if (guid.empty()) return {};
    return std::string(kEndpointsKey) + (capture ? "Capture" : "Render") + "\\" + guid + "\\Properties";
}

LoadMarkers parseLoadReportMarkers(std::string_view text) {
    // A flag is set when its value begins with the character 1; a missing key or an empty value
    // reads as false.
    const auto flag = [&](std::string_view key) {
        const auto value = tw::loadReportValue(text, key);
        return value && !value->empty() && value->front() == '1';
    };
    LoadMarkers markers;
    markers.initialized = flag("initialized");
    markers.runtimeMapped = flag("runtimeMapped");
    markers.locked = flag("locked");
    markers.passthroughOnly = flag("passthroughOnly");
    markers.processCalls = leadingDecimal(tw::loadReportValue(text, "processCalls").value_or(""));
    if (const auto format = tw::loadReportValue(text, "sampleFormat")) markers.sampleFormat = std::string(*format);
    return markers;
}

// Joins two accounts of the same component. The flags are combined with "or", and the larger call
// count wins, so 3 recorded and 10 reported calls give 10.
LoadMarkers mergeLoadMarkers(const LoadMarkers& state, const LoadMarkers& report) {
    LoadMarkers merged = state;
    merged.initialized = state.initialized || report.initialized;
    merged.runtimeMapped = state.runtimeMapped || report.runtimeMapped;
    merged.locked = state.locked || report.locked;
    merged.processCalls = std::max(state.processCalls, report.processCalls);
    // Format and pass-through flag move together, so they describe the same source. The report
    // replaces both when it names a format, and a reported false can then clear a recorded true.
    if (!report.sampleFormat.empty()) {
        merged.sampleFormat = report.sampleFormat;
        merged.passthroughOnly = report.passthroughOnly;
    }
    return merged;
}

// Returns the library path registered for a class, or an empty string if it cannot be read. A
// REG_EXPAND_SZ path comes back as stored, with its variables unexpanded.
std::string classInprocServerPath(std::string_view classId) {
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine,
                                         "SOFTWARE\\Classes\\CLSID\\" + std::string(classId) + "\\InprocServer32",
                                         platform::KEY_QUERY_VALUE);
    if (!key) return {};
    const tw::RegistryValueSnapshot value = readValue(*key, "");
    if (!value.exists || value.data.size() < 2) return {};
    if (value.type != platform::REG_SZ && value.type != platform::REG_EXPAND_SZ) return {};
    const auto strings = registryStrings(value);
    return strings.empty() ? std::string() : strings.front();
}

// Fills the snapshot in stages. An early return leaves the fields of later stages at their
// defaults, so a default there may mean "not determined" as well as "no".
EndpointState readEndpointState(const std::string& endpointId, bool capture) {
    EndpointState state;
    nlohmann::json document;
    if (auto text = platform::readFile(tw::endpointStateFilePath(endpointId))) {
        // With exceptions turned off, malformed text gives a discarded value that is not an
        // object, so the endpoint is treated as having no recorded state.
        document = nlohmann::json::parse(*text, nullptr, false);
    }
    std::uint64_t runtimeVersion = 0;
    std::string apoDll;
    std::string registryPath;
    LoadMarkers markers;
    // The document must name this very endpoint. The contains test keeps the fallback for an
    // absent member from passing as a match.
    if (document.is_object() && member<std::string>(document, "endpointId", "") == endpointId &&
        document.contains("endpointId")) {
        state.stateRecorded = true;
        state.selectedSlot = member<std::string>(document, "selectedSlot", "");
        state.verifiedApoLoaded = member(document, "verifiedApoLoaded", false);
        state.verificationBypassed = member(document, "verificationBypassed", false);
        state.autoConfigured = member(document, "autoConfigured", false);
        markers = readLoadMarkers(document);
        state.loadLocked = markers.locked;
        state.processedAudio = markers.processCalls > 0;
        state.passthroughOnly = markers.passthroughOnly;
        state.sampleFormat = markers.sampleFormat;
        // Needs a verified load that does more than pass audio through, plus one proof: either
        // recorded transaction flag, or a locked stream with at least one process call. A locked
        // stream with 12 calls therefore suffices without either flag.
        state.transactionsVerified =
            state.verifiedApoLoaded && !markers.passthroughOnly &&
            (member(document, "processingTransactionVerified", false) ||
             member(document, "initializationTransactionVerified", false) ||
             (markers.locked && markers.processCalls > 0));
        // Read as signed so that a negative number is seen and clamped: -3 becomes runtime version
        // 0. A missing version also gives 0, and both count as outdated, being below 50.
        const std::int64_t version = member<std::int64_t>(document, "runtimeVersion", 0);
        runtimeVersion = version < 0 ? 0 : static_cast<std::uint64_t>(version);
        state.runtimeOutdated = version < 50;
        apoDll = member<std::string>(document, "apoDll", "");
        registryPath = member<std::string>(document, "endpointRegistryPath", "");
    }

    const std::filesystem::path expected = expectedApoLibraryPath();
    const std::filesystem::path candidate = !apoDll.empty() ? std::filesystem::path(apoDll) : expected;
    // The library counts as present at either place, so an outdated recorded path does not hide a
    // file at the expected one.
    state.apoLibraryPresent = isOrdinaryFile(candidate) || isOrdinaryFile(expected);

    const std::filesystem::path runtimeFile = tw::runtimeControlFilePath(endpointId);
    state.runtimeFilePresent = isOrdinaryFile(runtimeFile);
    if (state.runtimeFilePresent) {
        // The control file starts with a four-byte tag and a four-byte version. With a valid tag
        // this version overrides the recorded one: 49 is outdated, 50 is not.
        const std::string header = readFileHead(runtimeFile, 8);
        if (header.size() == 8 && std::memcmp(header.data(), "TREQ", 4) == 0) {
            std::uint32_t version = 0;
            std::memcpy(&version, header.data() + 4, 4);
            state.runtimeOutdated = version < 50;
        } else {
            // Without a valid header the recorded version decides. At 52 the file is current by
            // record and therefore reported as damaged; at 0 it is only outdated. The two flags
            // are never both set here.
            state.runtimeOutdated = runtimeVersion < 50;
            state.runtimeFileDamaged = !state.runtimeOutdated;
        }
    }

    // A path recorded in the state document takes precedence over the one derived from the
    // endpoint id.
    const std::string keyPath = !registryPath.empty() ? registryPath : fxPropertiesKeyPath(endpointId, capture);
    if (keyPath.empty()) return state;
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, keyPath, platform::KEY_QUERY_VALUE);
    if (!key) return state;
    // Starts as true for capture, and each matching slot with an incomplete mode list clears it.
    // For render endpoints it stays false.
    state.captureModesComplete = capture;
    bool anyMismatch = false;
    const auto rows = capture ? std::span<const SlotRow>(kCaptureSlots) : std::span<const SlotRow>(kRenderSlots);
    for (const SlotRow& row : rows) {
        const tw::RegistryValueSnapshot value = readValue(*key, kSlotValuePrefix + std::to_string(row.valueNumber));
        // Only slots that hold the expected class are counted below; an empty slot or one with
        // another class leaves no trace in the snapshot.
        if (!registryValueHoldsClassId(value, row.classId)) continue;
        state.classInSlot = true;
        if (capture && !processingModesComplete(*key, row.modeNumber, true)) state.captureModesComplete = false;
        ++state.slotCount;
        if (row.modern) ++state.modernSlotCount;
        // Builds a list such as "CEFX,MFX", with a comma only between names.
        if (!state.slotList.empty()) state.slotList += ',';
        state.slotList += row.name;
        if (std::string_view(row.name) == (capture ? "GFX" : "CEFX")) state.leadSlotUsed = true;
        const std::string registered = classInprocServerPath(row.classId);
        if (state.classId.empty()) {
            state.classId = row.classId;
            state.registeredPath = registered;
        }
        // Every matching slot is checked, not just the first, and one class with a missing or
        // different registration marks the whole endpoint as mismatched.
        if (registered.empty() || !registrationMatches(registered, expected, componentVersionOf(registered))) {
            anyMismatch = true;
        }
    }
    state.registrationMismatch = state.classInSlot && anyMismatch;

    // Must follow the slot loop, because the report's path depends on the class found there.
    if (state.stateRecorded && !state.classId.empty()) {
        const std::string report = readWholeFileOrEmpty(tw::loadReportPath(endpointId, state.classId));
        // A report that does not match this endpoint and class is ignored, and the recorded
        // markers stay in force. A matching one updates the four fields below, while
        // transactionsVerified keeps its value from the state document.
        if (tw::loadReportMatches(report, endpointId, state.classId)) {
            const LoadMarkers merged = mergeLoadMarkers(markers, parseLoadReportMarkers(report));
            state.loadLocked = merged.locked;
            state.processedAudio = merged.processCalls > 0;
            state.passthroughOnly = merged.passthroughOnly;
            state.sampleFormat = merged.sampleFormat;
        }
    }

    // One reader decides "disabled" for every program: a present 4-byte DWORD other than 0.
    const tw::RegistryValueSnapshot sysFx = readValue(*key, kDisableSysFx);
    state.disableSysFxPresent = sysFx.exists && sysFx.type == platform::REG_DWORD && sysFx.data.size() == 4;
    state.systemEffectsEnabled = !tw::systemEffectsDisabled(sysFx);

    const std::string properties = propertiesKeyPath(endpointId, capture);
    const auto value3 = readDwordValue(properties, kPropertyValue3);
    const auto value4 = readDwordValue(properties, kPropertyValue4);
    state.propertyValue3Set = value3 && *value3 != 0;
    state.propertyValue4Set = value4 && *value4 != 0;
    // Clear means that both values exist and are 0. If one is 0 and the other missing, neither the
    // set flags nor this one is true, which keeps "unknown" apart from "cleared".
    state.propertyValuesClear = value3 && value4 && *value3 == 0 && *value4 == 0;
    const auto protectedAudio = readDwordValue(kAudioSwitchKey, "DisableProtectedAudioDG");
    state.protectedAudioDisabled = protectedAudio && *protectedAudio != 0;

    // Attached is not yet heard: on PipeWire the engine's virtual node must stand between the
    // applications and the device.
    if (state.classInSlot)
        if (auto endpoint = platform::AudioEndpoint::find(endpointId))
            if (const auto node = platform::endpointVirtualNodeState(*endpoint)) {
                // At most one of these three flags is set, since they compare a single state. All
                // stay false when the platform reports no node state.
                state.virtualNodeMissing = *node == platform::VirtualNodeState::Missing;
                state.virtualNodeUnlinked = *node == platform::VirtualNodeState::Unlinked;
                state.streamUnlinked = *node == platform::VirtualNodeState::StreamUnlinked;
                // Asked only when the node is not heard: what is missing may be the engine itself.
                if (state.virtualNodeMissing || state.virtualNodeUnlinked) {
                    const auto service = platform::queryServiceStatus("Audiosrv");
                    // A failed service query leaves this false, so true means that the service was
                    // really seen stopped.
                    state.audioServiceStopped = service && service->currentState == platform::SERVICE_STOPPED;
                }
            }
    return state;
}

}  // namespace zemb
