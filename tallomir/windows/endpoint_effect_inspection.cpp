/*
 * Collects the audio-effect state of one endpoint from the registry and the device's property
 * store into a single snapshot. inspectEndpointEffects builds the key path from the endpoint id,
 * gets the Windows build, reads the slots and then the system-effects switch, and adds the device
 * properties last. A failed registry read ends the inspection with an error and no partial
 * snapshot, apart from a missing key the caller tolerates; device properties are best effort. The
 * slot tables are indexed by EffectSlotKind, so their order must follow that enum.
 */
#include "tallomir/windows/endpoint_effect_inspection.hpp"

#include "platform/audio_endpoints.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/winpath.hpp"
#include "tallomir/windows/endpoint_platform/registry_access.hpp"

#include <cstring>

namespace tallomir::windows {

namespace {

constexpr std::string_view kSlotFormat = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}";
// The numbers have gaps and cannot be computed from the kind: MFX is kind 3 with property 6, CSFX
// is kind 5 with property 13.
constexpr std::array<std::uint32_t, kEffectSlotCount> kSlotProperty = {1, 2, 5, 6, 7, 13, 14, 15};
constexpr std::array<std::string_view, kEffectSlotCount> kSlotLabels = {"LFX", "GFX", "SFX", "MFX",
                                                                        "EFX", "CSFX", "CMFX", "CEFX"};
constexpr std::string_view kDeviceTextProperty = "{83da6326-97a6-4088-9453-a1923f573b29},3";

// Meant for a status other than Ok; whatever is neither a missing key nor a denied one counts as a
// failed read.
EndpointInspectionError errorFor(RegistryIoStatus status) {
    if (status == RegistryIoStatus::NotFound) return EndpointInspectionError::NoEffectProperties;
    if (status == RegistryIoStatus::AccessDenied) return EndpointInspectionError::AccessDenied;
    return EndpointInspectionError::ReadFailed;
}

// Changes only the letters a to z, so the result does not depend on the locale and the bytes of
// other characters stay intact.
std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Best effort: failures leave the defaults.
void readDeviceProperties(EndpointEffectInspection& inspection) {
    auto endpoint = platform::AudioEndpoint::find(inspection.endpointId);
    if (!endpoint) return;
    auto store = endpoint->openPropertyStore();
    if (!store) return;
    const std::string enumerator = upperAscii(store->text(platform::PKEY_Device_EnumeratorName));
    // "BLUETOOTH" does not contain "BTH", hence the second search; 9 is the length of that word.
    // The name was put in upper case first, so its original case does not matter.
    inspection.isBluetooth = enumerator.find("BTH") != std::string::npos ||
                             (enumerator.size() >= 9 && enumerator.find("BLUETOOTH") != std::string::npos);
    inspection.endpointDeviceText = store->text(kDeviceTextProperty);
}

}  // namespace

// ---- Registry values -----------------------------------------------------------------------

std::string_view disableSysFxPropertyName() { return "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5"; }

// The size is checked before the copy, so exactly four bytes are there to read. A value of another
// type or size counts as not disabled.
bool systemEffectsDisabled(const RegistryValueSnapshot& value) {
    if (!value.exists || value.type != platform::REG_DWORD || value.data.size() != 4) return false;
    std::uint32_t word = 0;
    std::memcpy(&word, value.data.data(), 4);
    return word != 0;
}

// Compares the whole snapshot, not just the number: eight zero bytes are not "disabled" for the
// reader above, yet they need rewriting here.
bool systemEffectsNeedEnabling(const RegistryValueSnapshot& value) {
    return value.exists && value != dwordRegistryValue(0);
}

// A value that is no list and an empty list look the same in the result; a caller that must tell
// them apart needs the raw value.
std::vector<std::string> parseRegistryStringList(const RegistryValueSnapshot& value) {
    return parseClassIdList(value).value_or(std::vector<std::string>{});
}

// ---- Effect slots --------------------------------------------------------------------------

std::string_view effectSlotLabel(EffectSlotKind kind) {
    // An enum variable can hold a number outside its named values, so the index is checked before
    // the table is used.
    const auto index = static_cast<std::size_t>(kind);
    return index < kSlotLabels.size() ? kSlotLabels[index] : "unknown";
}

std::string effectSlotValueName(EffectSlotKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    // A kind outside the table gives property number 0 instead of an error.
    return propertyValueName(kSlotFormat, index < kSlotProperty.size() ? kSlotProperty[index] : 0);
}

// Gives each slot its own kind. A default slot is LFX, so without this findEffectSlot could find
// no other kind.
std::array<EffectSlotState, kEffectSlotCount> EndpointEffectInspection::emptySlots() {
    std::array<EffectSlotState, kEffectSlotCount> slots;
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i].kind = static_cast<EffectSlotKind>(i);
    return slots;
}

// Endpoint ids hold two braced parts, and searching from the end picks the second:
// "{0.0.0.00000000}.{abc}" gives "{abc}".
std::string endpointKeyName(std::string_view endpointId) {
    const auto open = endpointId.rfind('{');
    const auto close = endpointId.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
    return std::string(endpointId.substr(open, close - open + 1));
}

// An empty result marks an unusable id; callers must test for it before they open the key.
std::string fxPropertiesKeyPath(std::string_view endpointId, EndpointDirection direction) {
    const std::string keyName = endpointKeyName(endpointId);
    if (keyName.empty()) return {};
    return std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\") +
           (direction == EndpointDirection::Capture ? "Capture" : "Render") + "\\" + keyName + "\\FxProperties";
}

std::string propertyValueName(std::string_view formatId, std::uint32_t propertyId) {
    return std::string(formatId) + "," + std::to_string(propertyId);
}

std::uint32_t windowsBuildNumber() {
    const auto machine = platform::loadMachineInfo();
    return machine ? machine->buildNumber : 0;
}

EndpointInspectionResult inspectEndpointEffects(std::string_view endpointId, EndpointDirection direction,
                                                const std::array<std::string, 3>& ownClassIds,
                                                bool tolerateMissingKey) {
    EndpointEffectInspection inspection;
    inspection.endpointId = std::string(endpointId);
    inspection.direction = direction;
    inspection.fxPropertiesKeyPath = fxPropertiesKeyPath(endpointId, direction);
    // Tested before any read, so a malformed id is not mistaken for a device without effect
    // settings.
    if (inspection.fxPropertiesKeyPath.empty()) return {std::nullopt, EndpointInspectionError::InvalidEndpointId};
    inspection.windowsBuild = windowsBuildNumber();
    if (inspection.windowsBuild == 0) return {std::nullopt, EndpointInspectionError::WindowsBuildUnavailable};

    // Each read opens the key with query rights only: a key that lets a caller read values is
    // inspectable, whatever else it denies.
    Win32RegistryApi registry;
    for (EffectSlotState& slot : inspection.slots) {
        // The cast takes over the slot's number, so EndpointValueKind must give the slots the same
        // numbers as EffectSlotKind.
        const auto read = registry.readValue(inspection.fxPropertiesKeyPath, static_cast<EndpointValueKind>(slot.kind));
        // NotFound means the key itself is missing here. A value missing from an existing key
        // arrives as Ok with exists false and simply makes the slot absent.
        if (read.status == RegistryIoStatus::NotFound && tolerateMissingKey) {
            // The key may vanish after some slots were read; starting over with empty slots keeps
            // those out of the snapshot. The result is a success, and hasEffectProperties tells it
            // from a key without values.
            inspection.slots = EndpointEffectInspection::emptySlots();
            inspection.systemEffectsEnabled = true;
            inspection.hasEffectProperties = false;
            readDeviceProperties(inspection);
            return {std::move(inspection), EndpointInspectionError::None};
        }
        if (read.status != RegistryIoStatus::Ok) return {std::nullopt, errorFor(read.status)};
        // Type and raw bytes are kept beside the parsed entries, so a present value that is no
        // class list still shows up, with entries empty.
        slot.present = read.value.exists;
        slot.valueType = read.value.type;
        slot.rawValue = read.value.data;
        slot.entries = parseRegistryStringList(read.value);
        for (const std::string& entry : slot.entries) {
            // An entry is foreign when it equals none of the three own ids. With entries A and V
            // and own id A, foreignEntries holds just V; order and duplicates are kept.
            bool own = false;
            for (const std::string& id : ownClassIds) own = own || platform::winpath::equalsIgnoreCase(entry, id);
            if (!own) slot.foreignEntries.push_back(entry);
        }
    }
    // An absent switch comes back as Ok and counts as enabled.
    const auto sysFx = registry.readValue(inspection.fxPropertiesKeyPath, EndpointValueKind::DisableSysFx);
    if (sysFx.status != RegistryIoStatus::Ok) return {std::nullopt, errorFor(sysFx.status)};
    inspection.systemEffectsEnabled = !systemEffectsDisabled(sysFx.value);
    readDeviceProperties(inspection);
    return {std::move(inspection), EndpointInspectionError::None};
}

// Drops the reason for a failure; use inspectEndpointEffects where the caller has to report it.
std::optional<EndpointEffectInspection> tryInspectEndpointEffects(std::string_view endpointId,
                                                                  EndpointDirection direction,
                                                                  const std::array<std::string, 3>& ownClassIds,
                                                                  bool tolerateMissingKey) {
    return inspectEndpointEffects(endpointId, direction, ownClassIds, tolerateMissingKey).inspection;
}

// The pointer refers into the given inspection and must not outlive it, so do not pass a
// temporary.
const EffectSlotState* findEffectSlot(const EndpointEffectInspection& inspection, EffectSlotKind kind) {
    for (const auto& slot : inspection.slots)
        if (slot.kind == kind) return &slot;
    return nullptr;
}

}  // namespace tallomir::windows
