// What the configurator reads of one endpoint, over the states a sandbox endpoint can be in: the
// inspection record its commands decide on (slots, vendor classes, system effects, Bluetooth,
// driver identity, failure codes) and the listing's JSON for the same endpoint, keys and order.
#include "configurator/apo_classes.hpp"
#include "configurator/endpoint_listing.hpp"
#include "configurator_root.hpp"
#include "platform/audio_endpoints.hpp"
#include "platform/errors.hpp"
#include "platform/faults.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace tallomir::windows;
using Json = nlohmann::json;

namespace {

// Class IDs of the object under test, each tied to certain slots. In the cases below Stream counts
// in SFX and LFX, Mode in MFX and Endpoint in GFX; the same ID in another slot is listed but not
// selected.
const std::string kStream = "{8D4DA10A-44F5-4B38-8714-5B89127C6519}";
const std::string kMode = "{4729880E-B181-4984-8801-BAA84F25FBFA}";
const std::string kEndpoint = "{1D128F47-C151-425E-A388-153D958BBD7E}";
// A class that is not in the list handed to the inspection, so it has to come back among a slot's
// foreign entries.
const std::string kVendor = "{AAAAAAAA-0000-0000-0000-000000000001}";
// Registry value name in the form of a property set GUID, a comma and a decimal number. Its text
// is expected back as the inspection's endpointDeviceText.
constexpr const char* kDriverIdentityProperty = "{83DA6326-97A6-4088-9453-A1923F573B29},3";

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The leading true marks the value as present; a default-constructed snapshot stands for an absent
// one.
RegistryValueSnapshot sz(const std::string& text) {
    return {true, platform::REG_SZ, platform::registryStringBytes(text)};
}
RegistryValueSnapshot multiSz(const std::vector<std::string>& texts) {
    return {true, platform::REG_MULTI_SZ, platform::registryMultiStringBytes(texts)};
}

// Changes to the sandbox, made as the system account that owns the endpoint keys.
class SandboxEdits {
public:
    // Keeps its own copy of the endpoint, so the key paths stay usable after the list it came from
    // is gone.
    explicit SandboxEdits(platform::SandboxEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    const platform::SandboxEndpoint& endpoint() const { return endpoint_; }

    // The slots and the system effects switch live under the effect-properties key, while the
    // enumerator name and driver identity go through setProperty to the separate properties key.
    void setFx(const std::string& name, const RegistryValueSnapshot& value) const {
        set(endpoint_.fxPropertiesKey(), name, value);
    }
    void setSlot(EffectSlotKind kind, const RegistryValueSnapshot& value) const {
        setFx(effectSlotValueName(kind), value);
    }
    void setSwitch(const RegistryValueSnapshot& value) const { setFx(std::string(disableSysFxPropertyName()), value); }
    void setProperty(const std::string& name, const RegistryValueSnapshot& value) const {
        set(endpoint_.propertiesKey(), name, value);
    }
    // A failed ASSERT in this and the other helpers returns from the helper alone. The failure is
    // recorded, but the calling test carries on.
    void setState(std::uint32_t state) const { ASSERT_TRUE(platform::setAudioEndpointState(endpoint_.id, state)); }
    // The handle is opened with the DELETE right because the deletion works on the open key and
    // not on its path.
    void removeKey(const std::string& path) const {
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, path, platform::DELETE);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::deleteRegistryKey(*key));
    }
    // Replaces the key's access list. The PROTECTED flag keeps entries of the parent key from
    // being inherited; otherwise administrators could get back the rights that a case takes away.
    // The owner and group in the SDDL text are parsed but not applied, since only DACL bits are
    // passed.
    void protectFx(const std::string& sddl) const {
        auto descriptor = platform::parseSddl(sddl);
        ASSERT_TRUE(descriptor);
        // WRITE_DAC is the right that replacing the access list requires.
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, endpoint_.fxPropertiesKey(),
                                             platform::WRITE_DAC | platform::READ_CONTROL);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::setRegistryKeySecurity(
            *key, platform::DACL_SECURITY_INFORMATION | platform::PROTECTED_DACL_SECURITY_INFORMATION,
            platform::selfRelativeBytes(*descriptor)));
    }

private:
    // Opens the key without creating it, so writing to a key that a case has removed fails and
    // prints the path. Only type and data are used; the snapshot's present flag is not looked at.
    static void set(const std::string& path, const std::string& name, const RegistryValueSnapshot& value) {
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, path, platform::KEY_SET_VALUE);
        ASSERT_TRUE(key) << path;
        ASSERT_TRUE(platform::setRegistryValue(*key, name, value.type, value.data));
    }
    platform::SandboxEndpoint endpoint_;
};

// The defaults describe an untouched endpoint, so a case with an empty initializer claims that its
// edit changes nothing the configurator reports.
struct Expected {
    EndpointInspectionError tolerant = EndpointInspectionError::None;  // auto-configure, recovery
    EndpointInspectionError strict = EndpointInspectionError::None;    // detach, uninstall
    bool bluetooth = false;
    // Stays empty both when the property is absent and when it is stored as something other than a
    // string.
    std::string driverIdentity;
    bool effectPropertiesPresent = true;
    bool systemEffectsEnabled = true;
    std::vector<std::string> listedClasses;  // over all eight slots, in slot order
    // The part of listedClasses that is foreign to the object. One of the object's own classes in
    // the wrong slot is listed but does not belong here.
    std::vector<std::string> vendorClasses;
    // Nine is three settings with three members each: value name, value present and the resulting
    // state. Without a readable effect-properties key six are left.
    std::size_t deviceOptionCount = 9;
    const char* stateLabel = "active";
    bool slotReport = true;  // the listing's "tallomir" object has members
    // Names of the slots that hold the class meant for them, joined by commas in slot order, as in
    // "SFX,MFX". It is empty when no slot qualifies.
    std::string selectedSlot;
};

// Applies the change to a default Expected, so a case names just the fields that differ from an
// untouched endpoint.
Expected expect(const std::function<void(Expected&)>& change) {
    Expected expected;
    change(expected);
    return expected;
}

// The name serves as trace text and also as the directory of the case's machine, so it has to be
// unique: two cases with one name would share a root and see each other's edits.
struct Case {
    const char* name;
    bool capture = false;
    std::function<void(const SandboxEdits&)> edit;
    Expected expected;
};

std::vector<Case> cases() {
    using E = EndpointInspectionError;
    // Captures the pointer and not the text, which is fine for string literals because they live
    // as long as the program.
    auto enumerator = [](const char* name) {
        return [name](const SandboxEdits& s) { s.setProperty(platform::PKEY_Device_EnumeratorName, sz(name)); };
    };
    return {
        {"as installed", false, [](const SandboxEdits&) {}, {}},
        {"Bluetooth enumerator in lower case, with a driver identity", false,
         [](const SandboxEdits& s) {
             // Lower case on purpose: the enumerator name has to be recognised whatever its case.
             s.setProperty(platform::PKEY_Device_EnumeratorName, sz("bthenum"));
             // The last two bytes are the UTF-8 form of é, so the identity must come through the
             // registry's string encoding unchanged.
             s.setProperty(kDriverIdentityProperty, sz("Bluetooth A2DP \xC3\xA9"));
         },
         expect([](Expected& e) {
             e.bluetooth = true;
             e.driverIdentity = "Bluetooth A2DP \xC3\xA9";
         })},
        {"Bluetooth LE enumerator", false, enumerator("BluetoothLE"), expect([](Expected& e) { e.bluetooth = true; })},
        {"USB enumerator", false, enumerator("USB"), {}},
        {"enumerator name not a string",
         false,
         [](const SandboxEdits& s) { s.setProperty(platform::PKEY_Device_EnumeratorName, dwordRegistryValue(1)); },
         {}},
        {"driver identity not a string",
         false,
         [](const SandboxEdits& s) { s.setProperty(kDriverIdentityProperty, dwordRegistryValue(7)); },
         {}},
        {"object in SFX, vendor and object in MFX", false,
         [](const SandboxEdits& s) {
             // Stored in lower case to show two things: the class still counts for the slot, and
             // the inspection returns the entry as it was stored.
             s.setSlot(EffectSlotKind::SFX, sz(lower(kStream)));
             // The vendor's class comes first, so the slot is selected only if the whole list is
             // searched and not just its first string.
             s.setSlot(EffectSlotKind::MFX, multiSz({kVendor, kMode}));
         },
         expect([](Expected& e) {
             // SFX contributes one entry and MFX two, in stored order, which gives three in all.
             // Only the vendor's is foreign, and both slots are selected.
             e.listedClasses = {lower(kStream), kVendor, kMode};
             e.vendorClasses = {kVendor};
             e.selectedSlot = "SFX,MFX";
         })},
        {"object's class in the wrong slot", false,
         [](const SandboxEdits& s) { s.setSlot(EffectSlotKind::SFX, sz(kEndpoint)); },
         expect([](Expected& e) { e.listedClasses = {kEndpoint}; })},
        {"slot value neither string nor list",
         false,
         [](const SandboxEdits& s) {
             // A binary value of odd length under a slot name. The case expects no entries and no
             // error, so a strange value must not make the whole endpoint unreadable.
             s.setSlot(EffectSlotKind::EFX, {true, platform::REG_BINARY, {0x7B, 0, 0x41}});
         },
         {}},
        {"system effects off", false, [](const SandboxEdits& s) { s.setSwitch(dwordRegistryValue(1)); },
         expect([](Expected& e) { e.systemEffectsEnabled = false; })},
        {"system effects off by another number", false,
         [](const SandboxEdits& s) { s.setSwitch(dwordRegistryValue(2)); },
         expect([](Expected& e) { e.systemEffectsEnabled = false; })},
        {"system effects switch as text", false, [](const SandboxEdits& s) { s.setSwitch(sz("1")); }, {}},
        {"system effects switch as DWORD 0",
         false,
         [](const SandboxEdits& s) { s.setSwitch(dwordRegistryValue(0)); },
         {}},
        {"disabled device", false, [](const SandboxEdits& s) { s.setState(platform::DEVICE_STATE_DISABLED); },
         expect([](Expected& e) { e.stateLabel = "disabled"; })},
        {"device not present", false, [](const SandboxEdits& s) { s.setState(platform::DEVICE_STATE_NOTPRESENT); },
         expect([](Expected& e) { e.stateLabel = "not-present"; })},
        {"device unplugged", false, [](const SandboxEdits& s) { s.setState(platform::DEVICE_STATE_UNPLUGGED); },
         expect([](Expected& e) { e.stateLabel = "unplugged"; })},
        {"no effect-properties key", false, [](const SandboxEdits& s) { s.removeKey(s.endpoint().fxPropertiesKey()); },
         expect([](Expected& e) {
             // Only the strict call fails here. The tolerant one returns an inspection without
             // effect properties, in which system effects keep their default of enabled.
             e.strict = E::NoEffectProperties;
             e.effectPropertiesPresent = false;
             // The three signal enhancement members go away with the key that holds their value, 9
             // - 3 = 6.
             e.deviceOptionCount = 6;
             e.slotReport = false;
         })},
        {"effect key that lets administrators only query values", false,
         [](const SandboxEdits& s) {
             // Turning the switch off makes the case conclusive. A reader that gave up on the
             // narrow rights and fell back to defaults would report effects as enabled.
             s.setSwitch(dwordRegistryValue(1));
             // The mask 0x1 is KEY_QUERY_VALUE alone. A reader that asked for more, such as
             // KEY_READ with its enumerate and notify rights, would be refused.
             s.protectFx("O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;0x1;;;BA)");
         },
         expect([](Expected& e) { e.systemEffectsEnabled = false; })},
        {"effect key closed to administrators", false,
         [](const SandboxEdits& s) { s.protectFx("O:SYG:SYD:P(A;CI;KA;;;SY)"); }, expect([](Expected& e) {
             // Tolerance covers a missing key only, so a denial is reported in both modes. There
             // is no inspection to compare then, and the inspection fields keep their defaults.
             e.tolerant = E::AccessDenied;
             e.strict = E::AccessDenied;
             e.deviceOptionCount = 6;
             e.slotReport = false;
         })},
        {"capture: Endpoint class in GFX, Stream class in LFX", true,
         [](const SandboxEdits& s) {
             s.setSlot(EffectSlotKind::LFX, sz(kStream));
             s.setSlot(EffectSlotKind::GFX, multiSz({kEndpoint}));
         },
         expect([](Expected& e) {
             // LFX comes before GFX in the slot enumeration, which fixes the order of both lists
             // whatever order the edits ran in.
             e.listedClasses = {kStream, kEndpoint};
             e.selectedSlot = "LFX,GFX";
         })},
        {"capture: Stream class in GFX", true,
         [](const SandboxEdits& s) { s.setSlot(EffectSlotKind::GFX, sz(kStream)); },
         expect([](Expected& e) { e.listedClasses = {kStream}; })},
    };
}

// Shares one initialized sandbox machine per test plus two lookup helpers; root() paths and
// environment settings come from the base fixture.
class EndpointInspectionStates : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(platform::initializeSandboxMachine());
    }
    // Returns the first endpoint of the wanted direction. ASSERT cannot be used in a function that
    // returns a value, so a missing endpoint records a failure and yields an empty one.
    platform::SandboxEndpoint endpointFor(bool capture) {
        for (const auto& endpoint : platform::sandboxEndpoints())
            if (endpoint.capture == capture) return endpoint;
        ADD_FAILURE() << "no sandbox endpoint";
        return {};
    }
    // nlohmann::json keeps object members sorted by key, so the expected lists in these tests are
    // in byte order and not in the order of insertion.
    std::vector<std::string> keysOf(const Json& object) {
        std::vector<std::string> keys;
        for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
        return keys;
    }
};

// Each case gets its own machine, is edited as the system account and is then read as an elevated
// administrator. The strict and tolerant inspections are compared with the expectation first, then
// the listing for the same endpoint, so the two views cannot drift apart.
TEST_F(EndpointInspectionStates, InspectionAndListingAgreeForEveryEndpointState) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The root has to be switched before the machine is initialized; otherwise the case would
        // work on the machine of the case before it.
        const std::string root = (path("machines") / c.name).string();
        set("ZEMB_PLATFORM_ROOT", root);
        ASSERT_TRUE(platform::initializeSandboxMachine());
        const auto direction = c.capture ? EndpointDirection::Capture : EndpointDirection::Render;
        // Looked up after initialization, so the endpoint belongs to this case's machine.
        const SandboxEdits edits(endpointFor(c.capture));
        // A reference into edits, which therefore has to outlive its uses below.
        const std::string& id = edits.endpoint().id;
        set("ZEMB_PLATFORM_TOKEN", "system");
        // Runs with the system token. The token is changed back before any read, or the closed-key
        // case would never see its denial.
        c.edit(edits);
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        const Expected& want = c.expected;

        // The last argument is the tolerance for a missing effect-properties key: false here, true
        // in the next call.
        EXPECT_EQ(inspectEndpointEffects(id, direction, apoClassIdsEndpointFirst(), false).error, want.strict);
        const auto result = inspectEndpointEffects(id, direction, apoClassIdsEndpointFirst(), true);
        // Fatal, because with the wrong outcome the remaining comparisons would only add noise.
        ASSERT_EQ(result.error, want.tolerant);
        EXPECT_EQ(result.inspection.has_value(), want.tolerant == EndpointInspectionError::None);
        // Skipped when access is denied, while the listing checks below still run for that case.
        if (const auto& inspection = result.inspection) {
            EXPECT_EQ(inspection->endpointId, id);
            EXPECT_EQ(inspection->fxPropertiesKeyPath, edits.endpoint().fxPropertiesKey());
            EXPECT_EQ(inspection->direction, direction);
            // The build number depends on the machine, so the test only asks that one was found.
            EXPECT_NE(inspection->windowsBuild, 0u);
            EXPECT_EQ(inspection->isBluetooth, want.bluetooth);
            EXPECT_EQ(inspection->endpointDeviceText, want.driverIdentity);
            EXPECT_EQ(inspection->hasEffectProperties, want.effectPropertiesPresent);
            EXPECT_EQ(inspection->systemEffectsEnabled, want.systemEffectsEnabled);
            std::vector<std::string> listed, vendor;
            for (std::size_t i = 0; i < inspection->slots.size(); ++i) {
                const auto& slot = inspection->slots[i];
                // The position in slots equals the enum value. This is what makes the lists
                // gathered here come out in slot order.
                EXPECT_EQ(slot.kind, static_cast<EffectSlotKind>(i));
                // Reads as an implication: if the effect-properties key is missing, no slot may
                // claim to be present.
                EXPECT_TRUE(want.effectPropertiesPresent || !slot.present);
                listed.insert(listed.end(), slot.entries.begin(), slot.entries.end());
                vendor.insert(vendor.end(), slot.foreignEntries.begin(), slot.foreignEntries.end());
            }
            EXPECT_EQ(listed, want.listedClasses);
            EXPECT_EQ(vendor, want.vendorClasses);
        }
        // The short form has to succeed in exactly the same cases as the full one.
        EXPECT_EQ(tryInspectEndpointEffects(id, direction, apoClassIdsEndpointFirst(), true).has_value(),
                  result.inspection.has_value());

        const auto document = listEndpointsDocument(direction);
        ASSERT_TRUE(document);
        const auto entry = std::find_if(document->begin(), document->end(), [&](auto& e) { return e["id"] == id; });
        ASSERT_NE(entry, document->end());
        // The same eight keys are required in every state. With a missing or closed key,
        // "tallomir" stays as an empty object instead of disappearing.
        EXPECT_EQ(keysOf(*entry), (std::vector<std::string>{"deviceOptions", "id", "name", "propertiesPath",
                                                            "registryPath", "state", "stateLabel", "tallomir"}));
        EXPECT_EQ((*entry)["stateLabel"], want.stateLabel);
        // The paths are derived from the endpoint, so they are reported even when the key itself
        // has been removed.
        EXPECT_EQ((*entry)["registryPath"], edits.endpoint().fxPropertiesKey());
        EXPECT_EQ((*entry)["propertiesPath"], edits.endpoint().propertiesKey());
        EXPECT_EQ((*entry)["name"], edits.endpoint().friendlyName);

        const Json& options = (*entry)["deviceOptions"];
        EXPECT_EQ(options, readEndpointDeviceOptions(id, direction));
        EXPECT_EQ(options.size(), want.deviceOptionCount);
        // Absent when the effect-properties key could not be read. The size check above already
        // ties that to the cases that expect six members.
        if (options.contains("signalEnhancementsEnabled")) {
            EXPECT_EQ(options["signalEnhancementsEnabled"], want.systemEffectsEnabled);
        }

        const Json& report = (*entry)["tallomir"];
        EXPECT_EQ(!report.empty(), want.slotReport);
        if (want.slotReport) {
            EXPECT_EQ(report["selectedSlot"], want.selectedSlot);
            EXPECT_EQ(report["enhancementsEnabled"], want.systemEffectsEnabled);
            // Sorted by name for comparison with the JSON, unlike selectedSlot, which follows slot
            // order.
            const auto slots = c.capture ? std::vector<std::string>{"EFX", "GFX", "LFX", "MFX", "SFX"}
                                         : std::vector<std::string>{"CEFX", "CMFX", "CSFX", "EFX", "MFX", "SFX"};
            auto keys = slots;
            // Appending keeps the list sorted, because upper-case letters come before lower-case
            // ones in byte order: "SFX" precedes "enhancementsEnabled".
            keys.insert(keys.end(),
                        {"enhancementsEnabled", "enhancementsValuePresent", "selectedSlot", "selectedSlots"});
            EXPECT_EQ(keysOf(report), keys);
        }
    }
}

// Pins the nine member names, then shows that they all vanish once both registry keys are gone.
TEST_F(EndpointInspectionStates, DeviceOptionsKeepTheirKeysInOrder) {
    const auto render = endpointFor(false);
    set("ZEMB_PLATFORM_TOKEN", "system");
    const SandboxEdits edits(render);
    // Number 4 of this property set is the exclusive priority value. Exclusive control is left
    // unset and has to read as not allowed.
    edits.setProperty("{b3f8fa53-0004-438e-9003-51a46e139bfc},4", dwordRegistryValue(1));
    set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    const auto options = readEndpointDeviceOptions(render.id, EndpointDirection::Render);
    EXPECT_EQ(keysOf(options),
              (std::vector<std::string>{"disableSysFxValueName", "exclusiveControlAllowed", "exclusiveControlValueName",
                                        "exclusiveControlValuePresent", "exclusivePriorityAllowed",
                                        "exclusivePriorityValueName", "exclusivePriorityValuePresent",
                                        "signalEnhancementsEnabled", "signalEnhancementsValuePresent"}));
    EXPECT_EQ(options["exclusivePriorityAllowed"], true);
    EXPECT_EQ(options["exclusiveControlAllowed"], false);

    set("ZEMB_PLATFORM_TOKEN", "system");
    // Removing the effect-properties key alone leaves six members, so both keys have to go to
    // reach the empty result.
    edits.removeKey(render.propertiesKey());
    edits.removeKey(render.fxPropertiesKey());
    set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    // An empty object and not null, which nlohmann::json treats as different values.
    EXPECT_EQ(readEndpointDeviceOptions(render.id, EndpointDirection::Render), Json::object());
}

TEST_F(EndpointInspectionStates, AnEndpointTheEnumeratorDoesNotKnow) {
    // Well formed but unknown to the machine, so it passes the ID check and fails only where its
    // keys are looked up.
    const std::string unknown = "{0.0.0.00000000}.{99999999-9999-9999-9999-999999999999}";
    const auto tolerated = inspectEndpointEffects(unknown, EndpointDirection::Render, apoClassIdsEndpointFirst(), true);
    ASSERT_TRUE(tolerated.inspection);
    EXPECT_FALSE(tolerated.inspection->isBluetooth);
    EXPECT_TRUE(tolerated.inspection->endpointDeviceText.empty());
    EXPECT_FALSE(tolerated.inspection->hasEffectProperties);
    EXPECT_EQ(inspectEndpointEffects(unknown, EndpointDirection::Render, apoClassIdsEndpointFirst(), false).error,
              EndpointInspectionError::NoEffectProperties);
    // No braces, only an opening one, only a closing one, and both in the wrong order. None yields
    // a key name, and tolerance does not excuse that.
    for (const char* bad : {"no braces", "{abc", "abc}", "}x{"}) {
        EXPECT_EQ(endpointKeyName(bad), "") << bad;
        EXPECT_EQ(inspectEndpointEffects(bad, EndpointDirection::Render, apoClassIdsEndpointFirst(), true).error,
                  EndpointInspectionError::InvalidEndpointId)
            << bad;
    }
    // The key name is the last braced part of the ID, braces included.
    EXPECT_EQ(endpointKeyName("{0.0.0.00000000}.{abc}"), "{abc}");
    EXPECT_EQ(propertyValueName("{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}", 13),
              "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},13");
}

// What the registry answers when the key is read decides the code: a missing path is a missing
// key (tolerated when asked), a privilege the token does not hold is a denial.
TEST_F(EndpointInspectionStates, RegistryErrorsGiveTheirCodes) {
    const auto render = endpointFor(false);
    // Faults are addressed by the full path with its hive prefix, while fxPropertiesKey() is
    // relative to the hive.
    const std::string keyPath = "HKLM\\" + render.fxPropertiesKey();
    // Hides the file-level Case within this test.
    struct Case {
        std::uint32_t error;
        EndpointInspectionError strict;
        bool tolerated;
    };
    for (const Case c : {Case{platform::ERROR_FILE_NOT_FOUND, EndpointInspectionError::NoEffectProperties, true},
                         Case{platform::ERROR_PATH_NOT_FOUND, EndpointInspectionError::NoEffectProperties, true},
                         Case{platform::ERROR_ACCESS_DENIED, EndpointInspectionError::AccessDenied, false},
                         Case{platform::ERROR_PRIVILEGE_NOT_HELD, EndpointInspectionError::AccessDenied, false},
                         Case{platform::ERROR_INVALID_PARAMETER, EndpointInspectionError::ReadFailed, false}}) {
        SCOPED_TRACE(c.error);
        // Set up anew before each of the two inspections, so the second does not depend on whether
        // the first has used the fault up.
        ASSERT_TRUE(platform::scriptFault(platform::fault::registryRead, keyPath, c.error, 1));
        EXPECT_EQ(inspectEndpointEffects(render.id, EndpointDirection::Render, apoClassIdsEndpointFirst(), false).error,
                  c.strict);
        ASSERT_TRUE(platform::scriptFault(platform::fault::registryRead, keyPath, c.error, 1));
        const auto tolerant = inspectEndpointEffects(render.id, EndpointDirection::Render, apoClassIdsEndpointFirst(), true);
        // Only the two not-found codes are excused. Other errors leave no inspection, so they
        // cannot pass for an endpoint without effects.
        EXPECT_EQ(tolerant.inspection.has_value(), c.tolerated);
        if (tolerant.inspection) { EXPECT_FALSE(tolerant.inspection->hasEffectProperties); }
    }
}

}  // namespace
