/*
 * Builds the JSON listing of one direction's endpoints from the audio system's enumeration and
 * query-only registry reads. For each endpoint, listEndpointsDocument derives the two key paths
 * from the id, then slotReport compares the slot values with the direction's slot table while
 * readEndpointDeviceOptions reads the switches. Both go through openForQuery and snapshots, so a
 * missing value becomes a plain false and a key that does not open leaves members out without
 * ending the listing. The slot table ties each effect slot to one of the three object classes.
 */
#include "configurator/endpoint_listing.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/endpoint_key_access.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/registry.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include <nlohmann/json.hpp>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSlotFormat = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}";
constexpr std::string_view kModeFormat = "{d3993a3f-99c2-4402-b5ec-a92a0367664b}";
constexpr std::string_view kExclusiveControl = kExclusiveControlPropertyName;
constexpr std::string_view kExclusivePriority = kExclusivePriorityPropertyName;

EffectSlotDescriptor slot(std::string name, std::uint32_t property, bool withMode, std::string_view clsid) {
    // The slot value and its mode value share one property number under two different format ids;
    // SFX uses 5 for both.
    return {std::move(name), propertyValueName(kSlotFormat, property),
            withMode ? propertyValueName(kModeFormat, property) : "", std::string(clsid)};
}

// These three rely on the order of apoClassDescriptions: stream, mode, endpoint. Reordering that
// table would silently assign other classes to the slots.
std::string_view streamClass() { return apoClassDescriptions()[0].classId; }
std::string_view modeClass() { return apoClassDescriptions()[1].classId; }
std::string_view endpointClass() { return apoClassDescriptions()[2].classId; }

bool equalsIgnoringAsciiCase(std::u16string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen
        // to 0xFFE9. Only a to z are folded below, so other characters must match exactly.
        char16_t x = a[i], y = static_cast<unsigned char>(b[i]);
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::u16string unitsOf(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    // Registry text is little-endian UTF-16: bytes 41 00 give 0x0041, "A". An odd last byte is
    // dropped.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    return units;
}

// A key opened for query. An empty path stands for the root of HKEY_LOCAL_MACHINE, which holds
// none of the endpoint values: it opens and every value reads as absent.
struct QueryKey {
    std::optional<platform::RegistryKey> key;
    RegistryValueSnapshot read(std::string_view name) const {
        return key ? readRegistryValue(*key, name) : RegistryValueSnapshot{};
    }
};

std::optional<QueryKey> openForQuery(const std::string& path) {
    // An engaged QueryKey without a key stands for the root, while nullopt below means the open
    // failed; callers treat the two differently.
    if (path.empty()) return QueryKey{};
    auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, path, platform::KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    return QueryKey{std::move(*key)};
}

Json slotReport(const std::string& fxPath, EndpointDirection direction) {
    Json report = Json::object();
    const auto key = openForQuery(fxPath);
    // An empty object tells a reader that the key did not open, as opposed to slots that were read
    // and reported false.
    if (!key) return report;
    const auto slots = direction == EndpointDirection::Capture ? captureEffectSlots() : renderEffectSlots();
    std::vector<std::string> selected;
    for (const auto& descriptor : slots) {
        const bool names = valueNamesClass(key->read(descriptor.valueName), descriptor.clsid);
        report[descriptor.name] = names;
        if (names) selected.push_back(descriptor.name);
    }
    std::string joined;
    // With SFX and EFX matching, the text is "SFX,EFX" in table order; selectedSlots carries the
    // same names as an array.
    for (const auto& name : selected) joined += (joined.empty() ? "" : ",") + name;
    report["selectedSlot"] = joined;
    report["selectedSlots"] = selected;
    const auto sysFx = key->read(disableSysFxPropertyName());
    report["enhancementsValuePresent"] = sysFx.exists;
    report["enhancementsEnabled"] = !systemEffectsDisabled(sysFx);
    return report;
}

}  // namespace

// Slots 13 to 15 repeat the classes of 5 to 7 in the same order, but have no mode value.
std::vector<EffectSlotDescriptor> renderEffectSlots() {
    return {slot("SFX", 5, true, streamClass()),   slot("MFX", 6, true, modeClass()),
            slot("EFX", 7, true, endpointClass()), slot("CSFX", 13, false, streamClass()),
            slot("CMFX", 14, false, modeClass()),  slot("CEFX", 15, false, endpointClass())};
}

// Slots 5 to 7 equal the render ones. LFX takes the stream class and GFX the endpoint class, so
// the mode class appears only under MFX.
std::vector<EffectSlotDescriptor> captureEffectSlots() {
    return {slot("LFX", 1, false, streamClass()), slot("GFX", 2, false, endpointClass()),
            slot("SFX", 5, true, streamClass()),  slot("MFX", 6, true, modeClass()),
            slot("EFX", 7, true, endpointClass())};
}

std::string propertiesKeyPath(std::string_view endpointId, EndpointDirection direction) {
    std::string path = fxPropertiesKeyPath(endpointId, direction);
    constexpr std::string_view kFx = "\\FxProperties";
    // Must come before the cut: with an empty path the subtraction would wrap around and the
    // result would be a bare "\Properties". The cut also relies on the path ending in
    // "\FxProperties".
    if (path.empty()) return path;
    return path.substr(0, path.size() - kFx.size()) + "\\Properties";
}

bool isDwordValue(const RegistryValueSnapshot& value, std::uint32_t expected) {
    if (!value.exists || value.type != 4 || value.data.size() != 4) return false;
    // Little-endian, so 01 00 00 00 is 1. The top byte is widened first because shifting it as an
    // int could reach the sign bit.
    const std::uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                 (static_cast<std::uint32_t>(value.data[3]) << 24);
    return number == expected;
}

bool valueNamesClass(const RegistryValueSnapshot& value, std::string_view clsid) {
    if (!value.exists || value.data.size() < 2) return false;
    const std::u16string units = unitsOf(value.data);
    if (value.type == 1 || value.type == 2) {
        // Text without a terminator is compared whole, because find then returns npos and substr
        // takes everything.
        return equalsIgnoringAsciiCase(std::u16string_view(units).substr(0, units.find(u'\0')), clsid);
    }
    if (value.type != 7) return false;
    std::size_t at = 0;
    while (at < units.size()) {
        // An unterminated last string ends at the data's end. For "A", "B" and the closing empty
        // string, the rounds start at units 0, 2 and 4, and the last one breaks.
        const std::size_t end = std::min(units.find(u'\0', at), units.size());
        if (end == at) break;
        if (equalsIgnoringAsciiCase(std::u16string_view(units).substr(at, end - at), clsid)) return true;
        at = end + 1;
    }
    return false;
}

std::string_view endpointStateLabel(std::uint32_t state) {
    // The order decides when several bits are set: 5 is "active", not "not-present".
    if (state & 1) return "active";
    if (state & 2) return "disabled";
    if (state & 4) return "not-present";
    if (state & 8) return "unplugged";
    return "unknown";
}

Json readEndpointDeviceOptions(std::string_view endpointId, EndpointDirection direction) {
    Json options = Json::object();
    if (const auto fx = openForQuery(fxPropertiesKeyPath(endpointId, direction))) {
        const auto sysFx = fx->read(disableSysFxPropertyName());
        options["signalEnhancementsValuePresent"] = sysFx.exists;
        options["signalEnhancementsEnabled"] = !systemEffectsDisabled(sysFx);
        options["disableSysFxValueName"] = disableSysFxPropertyName();
    }
    if (const auto properties = openForQuery(propertiesKeyPath(endpointId, direction))) {
        const auto control = properties->read(kExclusiveControl);
        const auto priority = properties->read(kExclusivePriority);
        options["exclusiveControlValuePresent"] = control.exists;
        // A missing value, a wrong type and a 0 all read as not allowed; the ValuePresent member
        // beside it tells a missing value apart.
        options["exclusiveControlAllowed"] = isDwordValue(control, 1);
        options["exclusivePriorityValuePresent"] = priority.exists;
        options["exclusivePriorityAllowed"] = isDwordValue(priority, 1);
        options["exclusiveControlValueName"] = kExclusiveControl;
        options["exclusivePriorityValueName"] = kExclusivePriority;
    }
    return options;
}

std::optional<Json> listEndpointsDocument(EndpointDirection direction) {
    const auto flow = direction == EndpointDirection::Capture ? platform::eCapture : platform::eRender;
    const auto endpoints = platform::enumerateAudioEndpoints(flow, platform::DEVICE_STATEMASK_ALL);
    if (!endpoints) return std::nullopt;
    Json document = Json::array();
    for (const auto& endpoint : *endpoints) {
        const std::string& id = endpoint.id();
        if (id.empty()) continue;
        const auto state = endpoint.state();
        // A state that cannot be read becomes 0, which endpointStateLabel turns into "unknown", so
        // the endpoint stays in the list.
        const std::uint32_t bits = state ? *state : 0;
        std::string name;
        // Without a property store the name stays empty and the entry is still written.
        if (const auto store = endpoint.openPropertyStore()) name = store->text(platform::PKEY_Device_FriendlyName);
        const std::string fxPath = fxPropertiesKeyPath(id, direction);
        document.push_back(Json{{"deviceOptions", readEndpointDeviceOptions(id, direction)},
                                {"id", id},
                                {"name", name},
                                {"propertiesPath", propertiesKeyPath(id, direction)},
                                {"registryPath", fxPath},
                                {"state", bits},
                                {"stateLabel", endpointStateLabel(bits)},
                                {"tallomir", slotReport(fxPath, direction)}});
    }
    return document;
}

int listEndpoints(EndpointDirection direction, std::ostream& output) {
    const auto document = listEndpointsDocument(direction);
    // Nothing is written to the output on failure, so the exit code alone tells it from an empty
    // array.
    if (!document) return kListEnumerationFailed;
    output << document->dump(2) << "\n";
    return 0;
}

}  // namespace tallomir::windows
