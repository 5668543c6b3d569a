/*
 * Chooses the effect slot and partner slot a configuration takes, encodes class ids as raw
 * registry bytes, and carries the values found beforehand through a JSON document back to the
 * registry. A record of freshly read values goes through keepFirstPreviousValues, then
 * stripOwnClassesFromRecord, then buildEndpointStateDocument. Stripping has to follow the merge,
 * or own classes held in the older document would slip into the new one. restoreFromEndpointState
 * reads the same member names the builder writes, so the two must change together.
 */
#include "configurator/slot_configuration.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/endpoint_key_access.hpp"
#include "configurator/endpoint_state_folder.hpp"
#include "configurator/restore_command.hpp"
#include "platform/text.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tallomir::windows {
namespace {

using Json = nlohmann::json;

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr std::string_view kDefaultProcessingMode = "{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}";

// Joins each byte pair low byte first, so 41 00 becomes the unit 0x0041. An odd last byte is
// dropped, and testing i + 1 against the size keeps empty data from wrapping below zero. Zero
// units stay in the result.
std::u16string unitsOfValue(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return units;
}

// Appends the units low byte first and one closing zero unit, so a three-letter text takes 8
// bytes. A list needs one more zero unit after its last element, which the callers add.
void appendUnits(std::vector<std::uint8_t>& data, std::u16string_view units) {
    for (const char16_t unit : units) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
}

std::vector<std::u16string> multiStringUnits(const RegistryValueSnapshot& value) {
    std::vector<std::u16string> elements;
    if (!value.exists || value.type != kRegMultiSz) return elements;
    const std::u16string units = unitsOfValue(value.data);
    std::size_t at = 0;
    while (at < units.size()) {
        // A last element without its zero unit makes find return npos; clamping to the size keeps
        // that element, and end + 1 then ends the loop.
        const std::size_t end = std::min(units.find(u'\0', at), units.size());
        // Two zero units in a row close the list: the units A, 0, 0, B, 0 give only A.
        if (end == at) break;
        elements.push_back(units.substr(at, end - at));
        at = end + 1;
    }
    return elements;
}

bool isApoClassUnits(std::u16string_view units) { return isApoClassId(platform::utf16ToUtf8Lenient(units)); }

// Candidates for the second slot, in two rounds.
struct PairingRounds {
    std::vector<std::string_view> first;
    std::vector<std::string_view> second;
};

// Within a round the candidates are tried in the order written here, not in request order: with
// SFX selected and SFX, MFX, EFX requested, EFX comes first. LFX, GFX and CSFX have no candidates,
// so they stay unpaired when selected.
PairingRounds pairingRounds(std::string_view selected) {
    if (selected == "EFX") return {{"CEFX"}, {"SFX"}};
    if (selected == "MFX") return {{"CMFX"}, {"SFX"}};
    if (selected == "SFX") return {{"EFX", "MFX", "CEFX", "CMFX", "CSFX"}, {}};
    if (selected == "CEFX") return {{}, {"CSFX", "SFX"}};
    if (selected == "CMFX") return {{}, {"SFX"}};
    return {};
}

std::optional<EffectSlotDescriptor> findSlot(const std::vector<EffectSlotDescriptor>& table, std::string_view name) {
    for (const auto& slot : table)
        if (slot.name == name) return slot;
    return std::nullopt;
}

// The round's first requested candidate decides it: its descriptor, or none when the direction
// lacks that slot.
std::optional<EffectSlotDescriptor> pairInRound(const std::vector<std::string_view>& candidates,
                                                const std::vector<std::string>& requested,
                                                const std::vector<EffectSlotDescriptor>& table) {
    for (const auto candidate : candidates) {
        // A requested candidate ends the round even when the table lacks it. With SFX selected,
        // EFX and MFX requested and no EFX in the table, the answer is none and MFX is not tried.
        if (std::find(requested.begin(), requested.end(), candidate) != requested.end()) return findSlot(table, candidate);
    }
    return std::nullopt;
}

std::string textMember(const Json& document, const char* name) {
    const auto found = document.find(name);
    return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A present member that reads as a snapshot; nothing when missing or unusable.
std::optional<RegistryValueSnapshot> usableMember(const Json& document, const char* name) {
    const auto found = document.find(name);
    if (found == document.end()) return std::nullopt;
    return parseSavedRegistryValue(*found);
}

// A cleared slot's entry as a document keeps it: nothing unless it has a value name and usable
// snapshots (a missing or non-object "previousMode" is the absent value).
std::optional<SuppressedSlotValue> suppressedFromJson(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    SuppressedSlotValue entry;
    entry.slot.name = textMember(item, "label");
    entry.slot.valueName = textMember(item, "valueName");
    entry.slot.modeValueName = textMember(item, "modeValueName");
    if (entry.slot.valueName.empty()) return std::nullopt;
    const auto previous = item.find("previousValue");
    if (previous == item.end() || !previous->is_object()) return std::nullopt;
    const auto value = parseSavedRegistryValue(*previous);
    if (!value) return std::nullopt;
    entry.previousValue = *value;
    if (const auto mode = item.find("previousMode"); mode != item.end() && mode->is_object()) {
        const auto parsed = parseSavedRegistryValue(*mode);
        // A mode object that does not parse discards the slot value too, so a half-readable entry
        // is not put back in part.
        if (!parsed) return std::nullopt;
        entry.previousMode = *parsed;
    }
    return entry;
}

// Clears the mode only when this call emptied the slot value. A value that was already absent
// keeps its recorded mode, and so does a list that still holds another class.
void stripPair(RegistryValueSnapshot& value, RegistryValueSnapshot& mode) {
    if (stripOwnClasses(value) && !value.exists) mode = {};
}

}  // namespace

// ---- Slots ---------------------------------------------------------------------------------

std::vector<EffectSlotDescriptor> allEffectSlots() {
    std::vector<EffectSlotDescriptor> slots = {
        {"LFX", effectSlotValueName(EffectSlotKind::LFX), "", ""},
        {"GFX", effectSlotValueName(EffectSlotKind::GFX), "", ""},
    };
    for (auto& slot : renderEffectSlots()) slots.push_back(std::move(slot));
    return slots;
}

bool isCompositeSlotName(std::string_view name) { return name == "CSFX" || name == "CMFX" || name == "CEFX"; }

std::optional<SlotSelection> selectEffectSlots(const std::vector<std::string>& requested,
                                               const std::vector<EffectSlotDescriptor>& table) {
    std::optional<EffectSlotDescriptor> selected;
    // Request order decides the selected slot; names the table lacks are passed over. Requesting
    // MFX and SFX, both in the table, selects MFX; round one looks for CMFX in vain and round two
    // pairs SFX.
    for (const auto& name : requested) {
        if ((selected = findSlot(table, name))) break;
    }
    if (!selected) return std::nullopt;
    const auto rounds = pairingRounds(selected->name);
    auto paired = pairInRound(rounds.first, requested, table);
    // The second round also runs when the first stopped at a slot the table lacks: EFX with CEFX
    // and SFX requested pairs with SFX if the table has no CEFX.
    if (!paired) paired = pairInRound(rounds.second, requested, table);
    return SlotSelection{*selected, paired};
}

// ---- Values --------------------------------------------------------------------------------

RegistryValueSnapshot multiStringRegistryValue(const std::vector<std::string>& texts) {
    // One text A gives 41 00 00 00 00 00: the unit, its own zero and the list's zero. An empty
    // text among others would read back as the end of the list, hiding those after it.
    RegistryValueSnapshot value{true, kRegMultiSz, {}};
    for (const auto& text : texts) appendUnits(value.data, platform::utf8ToUtf16Lenient(text));
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

RegistryValueSnapshot slotValueForDescriptor(const EffectSlotDescriptor& slot) {
    if (isCompositeSlotName(slot.name)) return multiStringRegistryValue({slot.clsid});
    RegistryValueSnapshot value{true, kRegSz, {}};
    appendUnits(value.data, platform::utf8ToUtf16Lenient(slot.clsid));
    return value;
}

RegistryValueSnapshot defaultProcessingModeValue() { return multiStringRegistryValue({std::string(kDefaultProcessingMode)}); }

// Folds only the given text to upper case, so the ids in apoClassDescriptions must already be
// upper case to match. The lengths are compared first, so surrounding blanks make it fail.
bool isApoClassId(std::string_view text) {
    for (const auto& description : apoClassDescriptions()) {
        const std::string_view id = description.classId;
        if (text.size() != id.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < id.size() && same; ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            same = c == id[i];
        }
        if (same) return true;
    }
    return false;
}

std::vector<std::string> splitMultiString(const RegistryValueSnapshot& value) {
    std::vector<std::string> elements;
    for (const auto& units : multiStringUnits(value)) elements.push_back(platform::utf16ToUtf8Lenient(units));
    return elements;
}

bool stripOwnClasses(RegistryValueSnapshot& value) {
    if (!value.exists) return false;
    // Under two bytes there is no whole unit to read; such a string falls through to the type test
    // below and stays unchanged.
    if ((value.type == kRegSz || value.type == kRegExpandSz) && value.data.size() >= 2) {
        const std::u16string units = unitsOfValue(value.data);
        if (!isApoClassUnits(std::u16string_view(units).substr(0, units.find(u'\0')))) return false;
        value = {};
        return true;
    }
    if (value.type != kRegMultiSz) return false;
    // The list is compared and rebuilt in UTF-16 units rather than through splitMultiString, so
    // foreign elements go back unit for unit, without a lenient conversion each way.
    const auto elements = multiStringUnits(value);
    std::vector<std::u16string> kept;
    for (const auto& element : elements)
        if (!isApoClassUnits(element)) kept.push_back(element);
    if (kept.size() == elements.size()) return false;
    // An emptied list becomes an absent value, not a list of zero elements, because stripPair
    // clears the mode only when exists is false.
    if (kept.empty()) {
        value = {};
        return true;
    }
    value.data.clear();
    for (const auto& element : kept) appendUnits(value.data, element);
    value.data.push_back(0);
    value.data.push_back(0);
    return true;
}

// ---- The state record ----------------------------------------------------------------------

void keepFirstPreviousValues(SlotConfigurationRecord& record, const Json& existing) {
    // When an endpoint is configured again, the values read now may be what the earlier
    // configuration wrote, so the older ones are preferred. They count only if the endpoint id and
    // the selected slot's value name both match exactly.
    if (!existing.is_object() || textMember(existing, "endpointId") != record.endpointId ||
        textMember(existing, "slotValueName") != record.slots.selected.valueName)
        return;
    const std::pair<const char*, RegistryValueSnapshot*> values[] = {
        {"previousSlotValue", &record.previousSlotValue},
        {"previousModeValue", &record.previousModeValue},
        {"previousPairedPreMixSlotValue", &record.previousPairedSlotValue},
        {"previousPairedPreMixModeValue", &record.previousPairedModeValue},
        {"previousDisableSystemEffectsValue", &record.previousDisableSystemEffectsValue},
    };
    // A member that is missing or does not parse leaves the value read now; one that parses
    // replaces it even if it describes an absent value.
    for (const auto& [name, target] : values)
        if (const auto value = usableMember(existing, name)) *target = *value;
    const auto list = existing.find("suppressedSlotValues");
    if (list == existing.end() || !list->is_array()) return;
    for (const Json& item : *list) {
        auto entry = suppressedFromJson(item);
        if (!entry) continue;
        // Entries are matched by registry value name, not by label. A name repeated in the list
        // finds the entry added or updated before it, so the last one wins.
        const auto current = std::find_if(record.suppressed.begin(), record.suppressed.end(), [&](const auto& slot) {
            return slot.slot.valueName == entry->slot.valueName;
        });
        if (current == record.suppressed.end()) {
            record.suppressed.push_back(std::move(*entry));
        } else {
            current->previousValue = entry->previousValue;
            current->previousMode = entry->previousMode;
        }
    }
}

void stripOwnClassesFromRecord(SlotConfigurationRecord& record) {
    stripPair(record.previousSlotValue, record.previousModeValue);
    stripPair(record.previousPairedSlotValue, record.previousPairedModeValue);
    for (auto& entry : record.suppressed) stripPair(entry.previousValue, entry.previousMode);
}

// Without a paired slot its four text members are empty strings. The restore skips values with an
// empty name, so the paired snapshots are still written here but not put back. dryRun is only
// recorded in the document.
Json buildEndpointStateDocument(const SlotConfigurationRecord& record, bool dryRun) {
    const auto& selected = record.slots.selected;
    const auto& paired = record.slots.paired;
    Json suppressed = Json::array();
    for (const auto& entry : record.suppressed) {
        suppressed.push_back(Json{{"label", entry.slot.name},
                                  {"modeValueName", entry.slot.modeValueName},
                                  {"previousMode", savedRegistryValueJson(entry.previousMode)},
                                  {"previousValue", savedRegistryValueJson(entry.previousValue)},
                                  {"valueName", entry.slot.valueName}});
    }
    return Json{{"schemaVersion", 2},
                {"runtimeVersion", 50},
                {"flow", record.direction},
                {"endpointId", record.endpointId},
                {"endpointRegistryPath", record.fxPath},
                {"selectedSlot", selected.name},
                {"slotValueName", selected.valueName},
                {"modeValueName", selected.modeValueName},
                {"pairedPreMixSlot", paired ? paired->name : ""},
                {"pairedPreMixSlotValueName", paired ? paired->valueName : ""},
                {"pairedPreMixModeValueName", paired ? paired->modeValueName : ""},
                {"pairedPreMixClsid", paired ? paired->clsid : ""},
                {"apoClsid", selected.clsid},
                {"apoDll", record.modulePath},
                {"previousSlotValue", savedRegistryValueJson(record.previousSlotValue)},
                {"previousModeValue", savedRegistryValueJson(record.previousModeValue)},
                {"previousPairedPreMixSlotValue", savedRegistryValueJson(record.previousPairedSlotValue)},
                {"previousPairedPreMixModeValue", savedRegistryValueJson(record.previousPairedModeValue)},
                {"disableSystemEffectsValueName", disableSysFxPropertyName()},
                {"previousDisableSystemEffectsValue", savedRegistryValueJson(record.previousDisableSystemEffectsValue)},
                {"suppressedSlotValues", suppressed},
                {"useOriginalApo", false},
                {"signalEnhancementsEnabled", true},
                {"exclusiveModeAllowed", false},
                {"verificationBypassed", false},
                {"verifiedApoLoaded", false},
                {"restartRequired", false},
                {"dryRun", dryRun}};
}

// ---- Putting values back -------------------------------------------------------------------

bool restoreFromEndpointState(const Json& document, std::ostream& errors) {
    // Each check that refuses the document stands before the key is opened, so a refusal leaves
    // the registry as it was. Later problems only turn the result false.
    if (!namesOwnEndpointKey(document)) return false;
    const std::string path = textMember(document, "endpointRegistryPath");
    if (path.empty()) return false;
    const auto slotValue = usableMember(document, "previousSlotValue");
    const auto modeValue = usableMember(document, "previousModeValue");
    if (!slotValue || !modeValue) return false;
    std::optional<RegistryValueSnapshot> optional[3];
    const char* optionalNames[3] = {"previousPairedPreMixSlotValue", "previousPairedPreMixModeValue",
                                    "previousDisableSystemEffectsValue"};
    for (int i = 0; i < 3; ++i) {
        // These three may be missing, which only skips their writes; one that is present but does
        // not parse refuses the whole document.
        if (!document.contains(optionalNames[i])) continue;
        optional[i] = usableMember(document, optionalNames[i]);
        if (!optional[i]) return false;
    }
    const auto opened = openEndpointKey(path, platform::KEY_QUERY_VALUE | platform::KEY_SET_VALUE, false, true, errors);
    if (!opened.key) return false;
    const auto& key = *opened.key;

    bool ok = true;
    auto write = [&](const std::string& name, const RegistryValueSnapshot& value) {
        if (!writeRegistryValue(key, name, value)) ok = false;
    };
    const std::string slotName = textMember(document, "slotValueName");
    const std::string modeName = textMember(document, "modeValueName");
    const std::string pairedSlotName = textMember(document, "pairedPreMixSlotValueName");
    const std::string pairedModeName = textMember(document, "pairedPreMixModeValueName");
    const std::string sysFxName = textMember(document, "disableSystemEffectsValueName");
    // An empty slot name makes the result false, since the main value then has nowhere to go, but
    // the other values are still tried.
    if (slotName.empty()) ok = false; else write(slotName, *slotValue);
    if (!modeName.empty()) write(modeName, *modeValue);
    if (!pairedSlotName.empty() && optional[0]) write(pairedSlotName, *optional[0]);
    if (!pairedModeName.empty() && optional[1]) write(pairedModeName, *optional[1]);
    if (const auto list = document.find("suppressedSlotValues"); list != document.end() && list->is_array()) {
        for (const Json& item : *list) {
            // An item that is not an object is passed over without touching the result, while an
            // object that cannot be read as an entry makes it false.
            if (!item.is_object()) continue;
            const auto entry = suppressedFromJson(item);
            if (!entry) {
                ok = false;
                continue;
            }
            write(entry->slot.valueName, entry->previousValue);
            if (!entry->slot.modeValueName.empty()) write(entry->slot.modeValueName, entry->previousMode);
        }
    }
    if (!sysFxName.empty() && optional[2]) write(sysFxName, *optional[2]);
    // Flushed even after a failed write, so the values that did go in are covered too.
    if (!platform::flushRegistryKey(key)) ok = false;
    return ok;
}

}  // namespace tallomir::windows
