// The listing commands: the slot tests, the state words, the device options and the document for
// the sandbox machine's endpoints.
#include "configurator/endpoint_listing.hpp"
#include "configurator_root.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "tallomir/windows/endpoint_autoconfig/mutation_plan.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

using namespace tallomir::windows;

namespace endpoint_listing_test_cases {
namespace {

// The class valueNamesClass looks for below; kEndpoint is the other class that must not be
// mistaken for it.
const std::string kStream = "{8D4DA10A-44F5-4B38-8714-5B89127C6519}";
const std::string kEndpoint = "{1D128F47-C151-425E-A388-153D958BBD7E}";

// Builds registry string data by hand: each character becomes two little-endian bytes and each
// string ends in two zero bytes, so "{" is stored as 7B 00 00 00. This holds for ASCII text only.
// A list gets no extra terminator, so readers have to stop at the end of the data.
RegistryValueSnapshot text(std::uint32_t type, const std::vector<std::string>& strings) {
    RegistryValueSnapshot value{true, type, {}};
    for (const auto& s : strings) {
        for (const char c : s) value.data.insert(value.data.end(), {static_cast<std::uint8_t>(c), 0});
        value.data.insert(value.data.end(), {0, 0});
    }
    return value;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Covers the helpers that need no machine: they work on values, numbers and ID text alone.
TEST(EndpointListing, SlotValuesStatesAndSwitches) {
    struct Case {
        const char* name;
        RegistryValueSnapshot value;
        bool names;
    };
    // The types 1, 2 and 7 are REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ. An empty string ends a
    // multi-string list, so a class stored after it does not count. A single byte is half a UTF-16
    // unit and holds no text.
    const std::vector<Case> cases = {
        {"REG_SZ, lower case", text(1, {lower(kStream)}), true},
        {"REG_EXPAND_SZ as stored", text(2, {kStream}), true},
        {"REG_MULTI_SZ, second string", text(7, {"{AAAAAAAA-0000-0000-0000-000000000001}", lower(kStream)}), true},
        {"REG_MULTI_SZ, first string empty", text(7, {"", kStream}), false},
        {"another class", text(1, {kEndpoint}), false},
        {"REG_DWORD", dwordRegistryValue(1), false},
        {"absent", {}, false},
        {"one byte", {true, 1, {0x7B}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(valueNamesClass(c.value, kStream), c.names) << c.name;

    // The state is a set of bits, and the order of the tests decides mixed values: 5 is active (1)
    // plus not present (4) and reads as active, while 12 is not present (4) plus unplugged (8) and
    // reads as not present.
    EXPECT_EQ(endpointStateLabel(5), "active");
    EXPECT_EQ(endpointStateLabel(2), "disabled");
    EXPECT_EQ(endpointStateLabel(12), "not-present");
    EXPECT_EQ(endpointStateLabel(8), "unplugged");
    EXPECT_EQ(endpointStateLabel(0), "unknown");

    EXPECT_TRUE(isDwordValue(dwordRegistryValue(1), 1));
    // The first four bytes would read as 1, but a DWORD has to be exactly four bytes long.
    EXPECT_FALSE(isDwordValue({true, 4, {1, 0, 0, 0, 0, 0, 0, 0}}, 1));
    EXPECT_FALSE(isDwordValue(text(1, {"1"}), 1));

    // Fatal, because the lines after it index into the list.
    ASSERT_EQ(renderEffectSlots().size(), 6u);
    EXPECT_EQ(renderEffectSlots()[5].valueName, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},15");
    EXPECT_EQ(renderEffectSlots()[0].modeValueName, "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5");
    // Not every slot has a companion mode value; an empty name marks one without.
    EXPECT_TRUE(renderEffectSlots()[3].modeValueName.empty());
    ASSERT_EQ(captureEffectSlots().size(), 5u);
    EXPECT_EQ(captureEffectSlots()[1].clsid, kEndpoint);  // GFX counts only for the Endpoint class
    EXPECT_EQ(propertiesKeyPath("{0.0.0.00000000}.{abc}", EndpointDirection::Render),
              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{abc}\\Properties");
    // An ID without a braced part gives an empty path instead of a path to the parent of all
    // endpoints.
    EXPECT_EQ(propertiesKeyPath("}x{", EndpointDirection::Render), "");
}


class EndpointListingTest : public zemb::test::ConfiguratorRootTest {
protected:
    // The endpoint list is read after initialization, since it describes the machine that was just
    // set up.
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(platform::initializeSandboxMachine());
        endpoints_ = platform::sandboxEndpoints();
    }
    // Takes the system token for this one write and then returns to the elevated administrator, so
    // that the listing is read with those rights. Unlike a plain open, createRegistryKey also
    // makes the key if it is missing.
    void setAsSystem(const std::string& key, const std::string& name, const RegistryValueSnapshot& value) {
        set("ZEMB_PLATFORM_TOKEN", "system");
        auto opened = platform::createRegistryKey(platform::RegistryHive::LocalMachine, key, platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(platform::setRegistryValue(opened->key, name, value.type, value.data));
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
    std::vector<platform::SandboxEndpoint> endpoints_;
};

// Prepares one render and one capture endpoint, then checks the text the command prints and not
// just the document behind it.
TEST_F(EndpointListingTest, ListsEveryEndpointWithItsSlotsAndSwitches) {
    // The first endpoint is taken to be a render one; the search in the render listing below fails
    // if it is not.
    const auto& render = endpoints_.at(0);
    setAsSystem(render.fxPropertiesKey(), effectSlotValueName(EffectSlotKind::SFX), text(1, {lower(kStream)}));
    setAsSystem(render.fxPropertiesKey(), effectSlotValueName(EffectSlotKind::CEFX), text(7, {kEndpoint}));
    // Zero means the value exists but leaves the effects on, which separates the "present" flag
    // from the "enabled" one.
    setAsSystem(render.fxPropertiesKey(), std::string(disableSysFxPropertyName()), dwordRegistryValue(0));
    // Number 3 is exclusive control. Number 4, exclusive priority, stays unset and must be
    // reported as not present.
    setAsSystem(render.propertiesKey(), "{b3f8fa53-0004-438e-9003-51a46e139bfc},3", dwordRegistryValue(1));
    const auto capture = std::find_if(endpoints_.begin(), endpoints_.end(), [](auto& e) { return e.capture; });
    ASSERT_NE(capture, endpoints_.end());
    setAsSystem(capture->fxPropertiesKey(), effectSlotValueName(EffectSlotKind::GFX), text(1, {kStream}));

    std::ostringstream output;
    ASSERT_EQ(listEndpoints(EndpointDirection::Render, output), 0);
    const auto document = nlohmann::json::parse(output.str());
    // Fixes the exact output: two-space indentation and one final newline. Parsing and dumping
    // again gives the same text because object keys are sorted.
    EXPECT_EQ(output.str(), document.dump(2) + "\n");
    ASSERT_TRUE(document.is_array());
    const auto entry = std::find_if(document.begin(), document.end(), [&](auto& e) { return e["id"] == render.id; });
    ASSERT_NE(entry, document.end());
    const auto& report = (*entry)["tallomir"];
    EXPECT_EQ(report["SFX"], true);
    EXPECT_EQ(report["CEFX"], true);
    EXPECT_EQ(report["EFX"], false);
    // An array keeps slot order, so SFX comes before CEFX although the object's keys sort the
    // other way round.
    EXPECT_EQ(report["selectedSlots"], nlohmann::json::array({"SFX", "CEFX"}));
    EXPECT_EQ(report["selectedSlot"], "SFX,CEFX");
    EXPECT_EQ(report["enhancementsValuePresent"], true);
    EXPECT_EQ(report["enhancementsEnabled"], true);
    EXPECT_EQ((*entry)["name"], render.friendlyName);
    EXPECT_EQ((*entry)["stateLabel"], "active");
    EXPECT_EQ((*entry)["deviceOptions"]["exclusiveControlAllowed"], true);
    EXPECT_EQ((*entry)["deviceOptions"]["exclusivePriorityValuePresent"], false);
    EXPECT_EQ((*entry)["deviceOptions"].size(), 9u);

    std::ostringstream captured;
    ASSERT_EQ(listEndpoints(EndpointDirection::Capture, captured), 0);
    const auto captures = nlohmann::json::parse(captured.str());
    const auto mic = std::find_if(captures.begin(), captures.end(), [&](auto& e) { return e["id"] == capture->id; });
    ASSERT_NE(mic, captures.end());
    EXPECT_EQ((*mic)["tallomir"]["GFX"], false) << "GFX counts only for the Endpoint class";
    EXPECT_EQ((*mic)["tallomir"]["enhancementsValuePresent"], false);
    // With no switch stored the effects count as enabled, because the value can only turn them
    // off.
    EXPECT_EQ((*mic)["tallomir"]["enhancementsEnabled"], true);
}

// Here there is no key to open at all, yet the result has all nine members with their defaults.
// That differs from a valid ID whose keys are gone, which yields an empty object.
TEST_F(EndpointListingTest, AnIdWithoutBracedPartReadsAsAbsentValues) {
    const auto options = readEndpointDeviceOptions("}x{", EndpointDirection::Render);
    EXPECT_EQ(options.size(), 9u);
    EXPECT_EQ(options["signalEnhancementsValuePresent"], false);
    EXPECT_EQ(options["signalEnhancementsEnabled"], true);
    EXPECT_EQ(options["exclusiveControlAllowed"], false);
    EXPECT_EQ(options["exclusivePriorityValueName"], "{b3f8fa53-0004-438e-9003-51a46e139bfc},4");
}

}  // namespace
}  // namespace endpoint_listing_test_cases
