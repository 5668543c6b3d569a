#pragma once
// The rules of a direct slot configuration, apart from the machine: which of the requested slots
// is taken and which second slot pairs with it, the values written into them, the object's own
// classes taken out of recorded values, the endpoint state document (schema 2) with the values
// from before the first configuration, and putting those values back from a document.
//
// Threads: the command's thread; only restoreFromEndpointState touches the registry.

#include "configurator/endpoint_listing.hpp"
#include "tallomir/windows/registry_value.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// ---- Slots ---------------------------------------------------------------------------------

// LFX and GFX (no mode value, no class), then the six render slots: every slot a configuration
// clears, for either direction.
std::vector<EffectSlotDescriptor> allEffectSlots();
// "CSFX", "CMFX", "CEFX".
bool isCompositeSlotName(std::string_view name);

struct SlotSelection {
    EffectSlotDescriptor selected;
    std::optional<EffectSlotDescriptor> paired;
};
// The first requested name the direction's table has, and the slot paired with it (two rounds
// of candidates, the first requested candidate ending a round); nothing when no name is a slot.
std::optional<SlotSelection> selectEffectSlots(const std::vector<std::string>& requested,
                                               const std::vector<EffectSlotDescriptor>& table);

// ---- Values --------------------------------------------------------------------------------

// Each text's UTF-16LE units and a zero unit, then one more zero unit, as REG_MULTI_SZ.
RegistryValueSnapshot multiStringRegistryValue(const std::vector<std::string>& texts);
// The slot's class alone: a list for a composite slot, a REG_SZ otherwise.
RegistryValueSnapshot slotValueForDescriptor(const EffectSlotDescriptor& slot);
// The single default signal-processing mode, as a list.
RegistryValueSnapshot defaultProcessingModeValue();

// One of the object's three classes, ignoring ASCII case.
bool isApoClassId(std::string_view text);
// The elements of a REG_MULTI_SZ up to the first empty one; nothing for another type.
std::vector<std::string> splitMultiString(const RegistryValueSnapshot& value);
// Takes the object's classes out of a value recorded as "before": a string naming one becomes
// absent, a list loses them (and becomes absent when nothing is left). True when it changed.
bool stripOwnClasses(RegistryValueSnapshot& value);

// ---- The state record ----------------------------------------------------------------------

struct SuppressedSlotValue {
    EffectSlotDescriptor slot;  // its class left empty
    RegistryValueSnapshot previousValue;
    RegistryValueSnapshot previousMode;
};

// What a configuration records about its endpoint before changing it.
struct SlotConfigurationRecord {
    std::string endpointId;
    std::string direction;  // "Render" or "Capture"
    std::string fxPath;
    std::string modulePath;
    SlotSelection slots;
    RegistryValueSnapshot previousSlotValue;
    RegistryValueSnapshot previousModeValue;
    RegistryValueSnapshot previousPairedSlotValue;
    RegistryValueSnapshot previousPairedModeValue;
    RegistryValueSnapshot previousDisableSystemEffectsValue;
    std::vector<SuppressedSlotValue> suppressed;
};

// Takes over the previous values of an existing state document of this endpoint and slot (the
// endpoint configured before): its usable values replace those read now, and its cleared slots
// replace or join the current ones. Anything else is left alone.
void keepFirstPreviousValues(SlotConfigurationRecord& record, const nlohmann::json& existing);
// stripOwnClasses on every recorded slot value; a slot value that became absent takes its mode
// value with it.
void stripOwnClassesFromRecord(SlotConfigurationRecord& record);
// The schema-2 document (verification members left for the caller).
nlohmann::json buildEndpointStateDocument(const SlotConfigurationRecord& record, bool dryRun);

// ---- Putting values back -------------------------------------------------------------------

// Writes the previous values of a schema-2 document back to its endpoint key (never created);
// every write is tried; true when all of them and the flush succeeded. A document without usable
// previous values writes nothing.
bool restoreFromEndpointState(const nlohmann::json& document, std::ostream& errors);

}  // namespace tallomir::windows
