#pragma once
// The read-only view of endpoints the listing commands print: the direction's effect-slot table,
// whether a slot value names the class meant for the slot, the system-effects and exclusive-mode
// switches, and "--list-render" / "--list-capture" themselves. Keys are opened for query only and
// never created, so everything works without elevation.
//
// Exit codes of the listing: 0 printed (an empty array when there are no endpoints); 41 the
// endpoints could not be enumerated.
//
// Threads: the command's thread.

#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/registry_value.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tallomir::windows {

inline constexpr int kListEnumerationFailed = 41;

struct EffectSlotDescriptor {
    std::string name;           // "SFX", …
    std::string valueName;      // the effect slot value under FxProperties
    std::string modeValueName;  // the slot's processing-mode value; empty for none
    std::string clsid;          // the object class meant for the slot
};

// Render: SFX, MFX, EFX, CSFX, CMFX, CEFX. Capture: LFX, GFX, SFX, MFX, EFX.
std::vector<EffectSlotDescriptor> renderEffectSlots();
std::vector<EffectSlotDescriptor> captureEffectSlots();

// The endpoint's Properties key below HKEY_LOCAL_MACHINE; empty when the id has no braced GUID.
std::string propertiesKeyPath(std::string_view endpointId, EndpointDirection direction);
// A present 4-byte REG_DWORD equal to `expected`.
bool isDwordValue(const RegistryValueSnapshot& value, std::uint32_t expected);
// REG_SZ / REG_EXPAND_SZ text, or any string of a REG_MULTI_SZ up to its first empty one, equal
// to `clsid` without regard to ASCII case.
bool valueNamesClass(const RegistryValueSnapshot& value, std::string_view clsid);
// "active", "disabled", "not-present", "unplugged" by the lowest set bit; else "unknown".
std::string_view endpointStateLabel(std::uint32_t state);
// The system-effects switch (from FxProperties) and the two exclusive-mode switches (from
// Properties); a key that does not open leaves its members out.
nlohmann::json readEndpointDeviceOptions(std::string_view endpointId, EndpointDirection direction);

// The listing document, or nothing when the endpoints cannot be enumerated.
std::optional<nlohmann::json> listEndpointsDocument(EndpointDirection direction);
int listEndpoints(EndpointDirection direction, std::ostream& output);

}  // namespace tallomir::windows
