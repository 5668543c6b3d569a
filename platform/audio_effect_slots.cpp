/*
 * Works out which effect classes an endpoint's registry key names, in processing order.
 * readEndpointEffects opens the key, stops early if effects are turned off, then walks the stage
 * tables; slotClasses reads each slot it needs and registryStrings splits the raw value into
 * texts. The legacy table is consulted only when the modern one yields no class at all.
 */
#include "platform/audio_effect_slots.hpp"

#include "platform/registry.hpp"
#include "platform/text.hpp"

#include <cstring>

namespace platform {
namespace {

struct Stage {
    const char* single;
    int singleSlot;
    const char* composite;  // nullptr when the stage has none
    int compositeSlot;
};

// Modern stages in processing order; the legacy local and global slots stand in for the stream
// and endpoint stages when no modern slot is used.
constexpr Stage kModernStages[] = {{"SFX", 5, "CSFX", 13}, {"MFX", 6, "CMFX", 14}, {"EFX", 7, "CEFX", 15}};
constexpr Stage kLegacyStages[] = {{"LFX", 1, nullptr, 0}, {"GFX", 2, nullptr, 0}};

std::vector<std::string> registryStrings(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> texts;
    std::u16string current;
    // Two bytes make one little-endian UTF-16 unit, and an odd last byte is ignored. An empty
    // string ends the list, and a last string without a terminator is still kept.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit != 0) {
            current.push_back(unit);
            continue;
        }
        if (current.empty()) break;
        texts.push_back(utf16ToUtf8Lenient(current));
        current.clear();
    }
    if (!current.empty()) texts.push_back(utf16ToUtf8Lenient(current));
    return texts;
}

// The classes a slot names; nothing when the slot is missing or of another type.
std::vector<com::CLSID> slotClasses(const RegistryKey& key, int slot) {
    const std::string name = kEffectSlotPrefix + std::to_string(slot);
    std::uint32_t type = 0, size = 0;
    // The first query has no buffer and asks for the size; the second fetches the data.
    if (!queryRegistryValue(key, name, type, nullptr, size)) return {};
    std::vector<std::uint8_t> bytes(size);
    if (!queryRegistryValue(key, name, type, bytes.data(), size)) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return {};
    auto texts = registryStrings(bytes);
    // A plain string ends at its first zero, so text after it is not taken as a second class.
    if (type != REG_MULTI_SZ && texts.size() > 1) texts.resize(1);
    std::vector<com::CLSID> classes;
    for (const auto& text : texts)
        if (auto clsid = com::parseGuid(text)) classes.push_back(*clsid);
    return classes;
}

}  // namespace

Result<EndpointEffects> readEndpointEffects(const AudioEndpoint& endpoint, std::uint32_t buildNumber) {
    EndpointEffects effects;
    auto key = openRegistryKey(RegistryHive::LocalMachine, endpoint.fxPropertiesKey(), KEY_QUERY_VALUE);
    if (!key) {
        // A missing key means no effects, which is a success; other errors go to the caller.
        if (key.code() == ERROR_FILE_NOT_FOUND) return effects;
        return key.status();
    }
    std::uint32_t type = 0, size = 4;
    std::uint32_t disable = 0;
    // The switch counts only as a 4-byte double-word other than zero.
    if (queryRegistryValue(*key, kDisableSysFxValue, type, reinterpret_cast<std::uint8_t*>(&disable), size) &&
        type == REG_DWORD && size == 4 && disable != 0) {
        effects.systemEffectsDisabled = true;
        return effects;
    }
    for (const auto& stage : kModernStages) {
        auto classes =
            buildNumber >= kFirstCompositeBuild ? slotClasses(*key, stage.compositeSlot) : std::vector<com::CLSID>{};
        const char* slot = stage.composite;
        // The single slot is read when the composite one gives no class or the build is too low
        // for it. Two classes in slot 13 thus give two CSFX entries, and slot 5 is not read.
        if (classes.empty()) {
            classes = slotClasses(*key, stage.singleSlot);
            slot = stage.single;
        }
        for (const auto& clsid : classes) effects.chain.push_back({slot, clsid});
    }
    if (!effects.chain.empty()) return effects;
    for (const auto& stage : kLegacyStages)
        for (const auto& clsid : slotClasses(*key, stage.singleSlot)) effects.chain.push_back({stage.single, clsid});
    return effects;
}

}  // namespace platform
