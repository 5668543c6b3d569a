#pragma once
// One reader of an endpoint's audio-effect state for the main program and the configurator:
// the eight effect slots under the endpoint's FxProperties key with the classes each names (and
// which of them are foreign, typically a vendor's), whether system effects are on, whether the
// device is a Bluetooth one, and the Windows build. It only reads.
//
// System effects switch (Disable_SysFx): one reader decides "disabled" for every caller, as the
// audio engine does: a 4-byte REG_DWORD that is not 0. A writer that must leave effects on uses
// the stricter rule: anything but an absent value or a 4-byte REG_DWORD 0 is rewritten, so an odd
// encoding (a string, 8 bytes, binary) is replaced by an exact enabled value and restored later.
//
// Threads: any thread; the registry is read through the platform layer on each call.

#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/registry_value.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// ---- Registry values -----------------------------------------------------------------------

// "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5", the endpoint's system-effects switch.
std::string_view disableSysFxPropertyName();

// The one "is disabled" reader: a present 4-byte REG_DWORD that is not 0.
bool systemEffectsDisabled(const RegistryValueSnapshot& value);
// The writer's rule: true unless the value is absent or exactly a 4-byte REG_DWORD 0.
bool systemEffectsNeedEnabling(const RegistryValueSnapshot& value);

// The class texts of a slot value (parseClassIdList), empty when the value is no list.
std::vector<std::string> parseRegistryStringList(const RegistryValueSnapshot& value);

// ---- Effect slots --------------------------------------------------------------------------

enum class EffectSlotKind : std::uint8_t { LFX = 0, GFX = 1, SFX = 2, MFX = 3, EFX = 4, CSFX = 5, CMFX = 6, CEFX = 7 };
inline constexpr std::size_t kEffectSlotCount = 8;

// "LFX" … "CEFX"; "unknown" for any other value.
std::string_view effectSlotLabel(EffectSlotKind kind);
// The slot's value name under FxProperties: "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}," and the
// property number (1, 2, 5, 6, 7, 13, 14, 15).
std::string effectSlotValueName(EffectSlotKind kind);

struct EffectSlotState {
    EffectSlotKind kind = EffectSlotKind::LFX;
    bool present = false;
    std::uint32_t valueType = 0;
    std::vector<std::uint8_t> rawValue;
    std::vector<std::string> entries;
    std::vector<std::string> foreignEntries;  // entries that are none of the caller's classes
};

struct EndpointEffectInspection {
    std::string endpointId;
    std::string fxPropertiesKeyPath;
    EndpointDirection direction = EndpointDirection::Render;
    std::uint32_t windowsBuild = 0;
    bool isBluetooth = false;
    bool systemEffectsEnabled = true;
    bool hasEffectProperties = true;
    std::string endpointDeviceText;
    std::array<EffectSlotState, kEffectSlotCount> slots = emptySlots();

    static std::array<EffectSlotState, kEffectSlotCount> emptySlots();
};

enum class EndpointInspectionError : std::uint8_t {
    None = 0,
    InvalidEndpointId = 1,
    WindowsBuildUnavailable = 2,
    NoEffectProperties = 3,
    AccessDenied = 4,
    ReadFailed = 5,
};

struct EndpointInspectionResult {
    std::optional<EndpointEffectInspection> inspection;
    EndpointInspectionError error = EndpointInspectionError::None;
};

// The endpoint's key name: the id's last braced part, from its last "{" to its last "}"; empty
// when either is missing or the "}" comes first.
std::string endpointKeyName(std::string_view endpointId);
// The FxProperties key below HKEY_LOCAL_MACHINE; empty when the id holds no braced GUID.
std::string fxPropertiesKeyPath(std::string_view endpointId, EndpointDirection direction);
// A property's value name as the registry keeps it: the format id, ",", the decimal property id.
std::string propertyValueName(std::string_view formatId, std::uint32_t propertyId);

// The running Windows build; 0 when it cannot be read (which fails an inspection).
std::uint32_t windowsBuildNumber();

// Reads the endpoint's effect state. `ownClassIds` are compared without regard to ASCII case.
// A missing FxProperties key is an error unless `tolerateMissingKey` (then no slot is present).
EndpointInspectionResult inspectEndpointEffects(std::string_view endpointId, EndpointDirection direction,
                                                const std::array<std::string, 3>& ownClassIds,
                                                bool tolerateMissingKey);
// The same, empty on any failure.
std::optional<EndpointEffectInspection> tryInspectEndpointEffects(std::string_view endpointId,
                                                                  EndpointDirection direction,
                                                                  const std::array<std::string, 3>& ownClassIds,
                                                                  bool tolerateMissingKey);

// The slot of that kind, or null.
const EffectSlotState* findEffectSlot(const EndpointEffectInspection& inspection, EffectSlotKind kind);

}  // namespace tallomir::windows
