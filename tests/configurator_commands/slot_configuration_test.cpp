// The rules of a direct slot configuration apart from the machine: which slot is taken and which
// pairs with it, what the object's own classes do to recorded values, and the previous values a
// second configuration keeps from the first one's state file.
#include "configurator/apo_classes.hpp"
#include "configurator/slot_configuration.hpp"
#include "configurator/restore_command.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tallomir::windows;
using Json = nlohmann::json;

namespace {

// Checks the slot configuration functions on values built in memory. Slot selection yields a
// chosen slot and an optional pair, slot values are encoded as registry strings or lists, and our
// own classes are stripped from what was recorded. The last test joins these steps: a first record
// becomes a JSON document, and a second record takes its earlier values from that document before
// it is stripped.
constexpr std::string_view kVendor = "{11111111-2222-3333-4444-555555555555}";
std::string streamClass() { return std::string(apoClassDescriptions()[0].classId); }
std::string endpointClass() { return std::string(apoClassDescriptions()[2].classId); }

// The text goes in as the descriptor's fourth member, and the SFX name gets it encoded as a plain
// string, the form a real non-composite slot value has.
RegistryValueSnapshot stringValue(std::string_view text) {
    RegistryValueSnapshot value = slotValueForDescriptor({"SFX", "", "", std::string(text)});
    return value;
}

TEST(SlotConfiguration, SelectsTheFirstRequestedSlotAndPairsItInTwoRounds) {
    struct Case {
        const char* name;
        std::vector<std::string> requested;
        bool capture;
        const char* selected;  // "" when nothing is selected
        const char* paired;
    };
    // Selection follows the order of the request, but pairing does not: MFX, SFX, CMFX selects MFX
    // and pairs CMFX, although SFX was requested before it.
    const std::vector<Case> cases = {
        {"render default", {"CEFX", "EFX", "CMFX", "MFX", "CSFX", "SFX"}, false, "CEFX", "CSFX"},
        {"capture default", {"LFX", "GFX", "SFX", "MFX", "EFX"}, true, "LFX", ""},
        {"SFX then EFX", {"SFX", "EFX"}, false, "SFX", "EFX"},
        {"capture lacks CEFX: the second round pairs SFX", {"EFX", "CEFX", "SFX"}, true, "EFX", "SFX"},
        {"capture lacks CEFX and no second-round candidate", {"EFX", "CEFX"}, true, "EFX", ""},
        {"MFX pairs CMFX first", {"MFX", "SFX", "CMFX"}, false, "MFX", "CMFX"},
        {"CMFX pairs SFX", {"CMFX", "SFX"}, false, "CMFX", "SFX"},
        {"a render slot list on capture skips what capture lacks", {"CEFX", "MFX"}, true, "MFX", ""},
        {"no slot of the direction", {"LFX", "GFX", "XFX"}, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto selection = selectEffectSlots(c.requested, c.capture ? captureEffectSlots() : renderEffectSlots());
        // An empty expected name means no selection at all, and the loop moves on because there is
        // then nothing to dereference.
        if (std::string_view(c.selected).empty()) {
            EXPECT_FALSE(selection);
            continue;
        }
        ASSERT_TRUE(selection);
        EXPECT_EQ(selection->selected.name, c.selected);
        // A missing pair is compared as an empty name, so "" in the table asserts that no slot was
        // paired.
        EXPECT_EQ(selection->paired ? selection->paired->name : "", c.paired);
    }
}

TEST(SlotConfiguration, SlotValuesAreAListForCompositeSlotsAndAStringOtherwise) {
    const auto slots = renderEffectSlots();
    const auto cefx = slotValueForDescriptor(slots[5]);
    EXPECT_EQ(cefx.type, 7u);
    EXPECT_EQ(splitMultiString(cefx), std::vector<std::string>{endpointClass()});
    // A braced class identifier has 38 characters of two bytes each: the list takes 80 bytes, the
    // plain string below 39 characters or 78 bytes.
    EXPECT_EQ(cefx.data.size(), (38u + 2u) * 2u) << "one element, its terminator and the list's";
    const auto sfx = slotValueForDescriptor(slots[0]);
    EXPECT_EQ(sfx.type, 1u);
    EXPECT_EQ(sfx.data.size(), 39u * 2u);
    EXPECT_EQ(splitMultiString(defaultProcessingModeValue()),
              std::vector<std::string>{"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}"});
}

TEST(SlotConfiguration, OwnClassesAreTakenOutOfRecordedValues) {
    std::string lowerStream = streamClass();
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : lowerStream) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        RegistryValueSnapshot value;
        bool changed;
        // A default snapshot stands for an absent value. A string or list that held nothing but
        // our class must become absent, not an empty string or list.
        RegistryValueSnapshot after;
    };
    const RegistryValueSnapshot vendorList = multiStringRegistryValue({std::string(kVendor)});
    const std::vector<Case> cases = {
        {"our class as a string, any case", stringValue(lowerStream), true, {}},
        {"a vendor string", stringValue(kVendor), false, stringValue(kVendor)},
        {"a list with a vendor and our class", multiStringRegistryValue({std::string(kVendor), endpointClass()}), true,
         vendorList},
        {"a list of our class alone", multiStringRegistryValue({endpointClass()}), true, {}},
        {"a DWORD", dwordRegistryValue(1), false, dwordRegistryValue(1)},
        {"absent", {}, false, {}},
    };
    // Each case is copied because stripOwnClasses edits its argument in place and the table is
    // const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stripOwnClasses(c.value), c.changed);
        EXPECT_EQ(c.value, c.after);
    }

    // A slot that held only our class records its mode value as absent too.
    SlotConfigurationRecord record;
    record.previousSlotValue = multiStringRegistryValue({endpointClass()});
    record.previousModeValue = defaultProcessingModeValue();
    // The main slot holds our class alone and this one a vendor's, so a single call must drop the
    // first mode value and keep the second.
    record.suppressed.push_back({{"SFX", "s", "m", ""}, stringValue(kVendor), defaultProcessingModeValue()});
    stripOwnClassesFromRecord(record);
    EXPECT_FALSE(record.previousSlotValue.exists);
    EXPECT_FALSE(record.previousModeValue.exists);
    EXPECT_TRUE(record.suppressed[0].previousMode.exists) << "a vendor slot keeps its mode value";
}

TEST(SlotConfiguration, ASecondConfigurationKeepsTheFirstPreviousValues) {
    SlotConfigurationRecord first;
    first.endpointId = "{0.0.0.00000000}.{a}";
    first.direction = "Render";
    first.fxPath = "X\\FxProperties";
    // The result can be dereferenced unchecked because EFX is one of the render slots.
    first.slots = *selectEffectSlots({"EFX"}, renderEffectSlots());
    first.previousSlotValue = stringValue(kVendor);
    first.previousModeValue = defaultProcessingModeValue();
    first.previousDisableSystemEffectsValue = dwordRegistryValue(1);
    first.suppressed.push_back({{"LFX", "lfx-value", "", ""}, stringValue(kVendor), {}});
    // This document plays the part of the state file that the first configuration left behind.
    const Json existing = buildEndpointStateDocument(first, false);
    EXPECT_EQ(existing.begin().key(), "apoClsid") << "members in byte order of their names";

    // Now the slot holds our class, system effects are on, LFX is empty and GFX holds a value.
    SlotConfigurationRecord second = first;
    second.previousSlotValue = stringValue(endpointClass());
    second.previousDisableSystemEffectsValue = dwordRegistryValue(0);
    // LFX is gone from the second record, so its entry can come back only from the document.
    second.suppressed = {{{"GFX", "gfx-value", "", ""}, stringValue(kVendor), {}}};

    // Copied before the merge below, so it still carries the values of the second configuration.
    SlotConfigurationRecord otherEndpoint = second;
    otherEndpoint.endpointId = "{0.0.0.00000000}.{b}";
    keepFirstPreviousValues(otherEndpoint, existing);
    EXPECT_EQ(otherEndpoint.previousSlotValue, stringValue(endpointClass())) << "another endpoint's file is never taken over";

    keepFirstPreviousValues(second, existing);
    // After the merge the slot value is the vendor's again, so stripping has nothing to remove
    // from it.
    stripOwnClassesFromRecord(second);
    EXPECT_EQ(second.previousSlotValue, stringValue(kVendor));
    // The document's 1 replaces the 0 that the second configuration recorded.
    EXPECT_EQ(second.previousDisableSystemEffectsValue, dwordRegistryValue(1));
    ASSERT_EQ(second.suppressed.size(), 2u);
    // GFX, which the second configuration recorded itself, stays at index 0, and LFX from the
    // document follows it.
    EXPECT_EQ(second.suppressed[1].slot.valueName, "lfx-value");
    EXPECT_EQ(buildEndpointStateDocument(second, false)["previousSlotValue"], savedRegistryValueJson(stringValue(kVendor)));
}

}  // namespace
