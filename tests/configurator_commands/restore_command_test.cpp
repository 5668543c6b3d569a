// The restore commands on the sandbox machine: the exit-code table of one restore, every saved
// value put back, and restore-all's report with its exit code.
#include "configurator/endpoint_state_folder.hpp"
#include "configurator/restore_command.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "configurator_root.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

using namespace tallomir::windows;
using Json = nlohmann::json;

namespace {

// The fixture writes state documents for the sandbox's first endpoint and reads that endpoint's
// effect values back from the registry, so a test can compare what was saved with what a restore
// left.
class RestoreCommandTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        ASSERT_TRUE(platform::initializeSandboxMachine());
        endpoints_ = platform::sandboxEndpoints();
    }
    const platform::SandboxEndpoint& render() const { return endpoints_.at(0); }

    // A direct configuration's document: the slot held the vendor value, the mode value was absent.
    Json document(const std::string& id) const {
        // The id can vary, but the registry path is that of the first endpoint. The slot data is
        // the UTF-16 text "{A}" with its terminator, stored as type 1, a string. The empty object
        // for the mode value means that it was absent, so restoring it means removing it.
        return Json{{"endpointId", id},
                    {"endpointRegistryPath", render().fxPropertiesKey()},
                    {"schemaVersion", 2},
                    {"slotValueName", effectSlotValueName(EffectSlotKind::EFX)},
                    {"modeValueName", "{d3993a3f-99c2-4402-b5ec-a92a0367664b},7"},
                    {"previousSlotValue", {{"dataHex", "7b0041007d000000"}, {"exists", true}, {"type", 1}}},
                    {"previousModeValue", Json::object()}};
    }
    // Written into the folder as the configurator keeps it: only administrators may write there.
    void writeState(const std::string& id, const std::string& text) {
        ASSERT_TRUE(ensureEndpointStateFolder());
        ASSERT_TRUE(platform::replaceFileAtomically(endpointStateFilePath(id), text));
    }
    // Returns an absent snapshot when the key or the value is missing. The first query passes no
    // buffer and just learns type and size; the second fetches the data and is skipped for an
    // empty value, which has nothing to fetch.
    RegistryValueSnapshot read(const std::string& name) {
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, render().fxPropertiesKey(),
                                             platform::KEY_QUERY_VALUE);
        if (!key) return {};
        std::uint32_t type = 0, size = 0;
        if (!platform::queryRegistryValue(*key, name, type, nullptr, size)) return {};
        RegistryValueSnapshot value{true, type, std::vector<std::uint8_t>(size)};
        if (size) (void)platform::queryRegistryValue(*key, name, type, value.data.data(), size);
        return value;
    }

    // A marker value the restore would overwrite.
    bool writeRegistryValueForTest(const std::string& name) {
        // The privilege has to be enabled before the key is opened, because the backup-restore
        // option draws its access from it and not from the access list of the key.
        if (!platform::enablePrivilege(platform::kRestorePrivilege)) return false;
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, render().fxPropertiesKey(),
                                             platform::KEY_SET_VALUE, platform::REG_OPTION_BACKUP_RESTORE);
        return key && platform::setRegistryValue(*key, name, platform::REG_DWORD, dwordRegistryValue(7).data);
    }

    std::vector<platform::SandboxEndpoint> endpoints_;
};

// Members may be left out, and an empty object is an absent value. Those present must have the
// right form even when exists is missing: half a byte, a non-hex digit, a number for a boolean, or
// a negative or textual type refuses the value.
TEST_F(RestoreCommandTest, SavedValuesParseByTheReaderRules) {
    EXPECT_EQ(parseSavedRegistryValue(Json::object()), RegistryValueSnapshot{});
    EXPECT_EQ(parseSavedRegistryValue(Json{{"dataHex", "0A0b"}, {"exists", true}, {"type", 3}}),
              (RegistryValueSnapshot{true, 3, {0x0A, 0x0B}}));
    for (const Json& bad : {Json{{"dataHex", "abc"}}, Json{{"dataHex", "zz"}}, Json{{"exists", 1}},
                            Json{{"type", -1}}, Json{{"type", "4"}}, Json::array()}) {
        EXPECT_FALSE(parseSavedRegistryValue(bad)) << bad.dump();
    }
}

// The codes separate the stages: 15 for a token without elevation, 30 for no state file, 31 for a
// document that cannot be read or does not belong to this endpoint, and 32 for saved values that
// cannot be used.
TEST_F(RestoreCommandTest, ExitCodeTable) {
    const std::string id = render().id;
    struct Case {
        const char* name;
        const char* token;
        std::function<std::string()> state;  // the file's text; empty: no file
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"not elevated", "user", [&] { return document(id).dump(); }, 15},
        {"no state file", "admin-elevated", [] { return std::string(); }, 30},
        {"not JSON", "admin-elevated", [] { return std::string("{"); }, 31},
        {"another endpoint's", "admin-elevated", [&] { return document("{0.0.0.00000000}.{other}").dump(); }, 31},
        {"written by the auto-configuration (no previous values)", "admin-elevated",
         [&] {
             // Such a document names the endpoint correctly but holds nothing to put back, so it
             // passes the checks behind code 31 and ends with 32.
             Json doc = document(id);
             doc.erase("previousSlotValue");
             doc.erase("previousModeValue");
             doc["schemaVersion"] = 3;
             return doc.dump();
         },
         32},
        {"odd hex", "admin-elevated",
         [&] { Json doc = document(id); doc["previousSlotValue"]["dataHex"] = "7b0"; return doc.dump(); }, 32},
        {"a suppressed slot without a value name", "admin-elevated",
         [&] {
             // The entry says what to restore but not where. One unusable entry refuses the whole
             // document, although its main slot is complete.
             Json doc = document(id);
             doc["suppressedSlotValues"] = Json::array({Json{{"previousValue", Json::object()}}});
             return doc.dump();
         },
         32},
        {"empty slot value name", "admin-elevated", [&] { Json doc = document(id); doc["slotValueName"] = ""; return doc.dump(); }, 32},
        {"a key that is not the endpoint's own", "admin-elevated",
         [&] { Json doc = document(id); doc["endpointRegistryPath"] = "SOFTWARE\\Nowhere\\FxProperties"; return doc.dump(); },
         31},
        {"another endpoint's key", "admin-elevated",
         [&] { Json doc = document(id); doc["endpointRegistryPath"] = endpoints_.at(1).fxPropertiesKey(); return doc.dump(); },
         31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The state file of the case before is removed, so that the case without a file really
        // finds none.
        std::filesystem::remove(endpointStateFilePath(id), ignored);
        const std::string text = c.state();
        if (!text.empty()) writeState(id, text);
        set("ZEMB_PLATFORM_TOKEN", c.token);
        EXPECT_EQ(restoreEndpointCommand(id), c.exitCode);
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        // Checked after each refusal: the state file holds the saved values and is still needed
        // for a later attempt.
        EXPECT_EQ(std::filesystem::exists(endpointStateFilePath(id)), !text.empty()) << "only a restore deletes it";
    }
}

TEST_F(RestoreCommandTest, RestoreAllReportsEachFailureAndExitsWithIt) {
    std::ostringstream output, errors;
    // No state folder exists yet. That is reported on the error stream but gives exit code 0,
    // since there is nothing to restore.
    EXPECT_EQ(restoreAllCommand(false, output, errors), 0);
    EXPECT_TRUE(errors.str().starts_with("restore-all: cannot access endpoint state directory: ")) << errors.str();

    const std::string id = render().id;
    Json broken = document("{0.0.0.00000000}.{broken}");
    // The path is not the endpoint's own key, which fails a single restore with code 31. The rest
    // of the test expects that code to come through unchanged.
    broken["endpointRegistryPath"] = "SOFTWARE\\Nowhere\\FxProperties";
    writeState("{0.0.0.00000000}.{broken}", broken.dump());
    // A document with an empty endpoint id is passed over: it appears neither among the restored
    // nor among the failed.
    writeState("{0.0.0.00000000}.{anonymous}", Json{{"endpointId", ""}}.dump());
    // The counts below stay at one, so the file with the upper-case extension adds nothing to
    // them.
    ASSERT_TRUE(platform::replaceFileAtomically(dataRootPath() / "endpoints" / "other.JSON", broken.dump()));

    std::ostringstream dryOutput, dryErrors;
    // The dry run lists the endpoint without trying its registry path, so it counts as restored
    // here what the real run then reports as failed.
    EXPECT_EQ(restoreAllCommand(true, dryOutput, dryErrors), 0);
    EXPECT_EQ(dryOutput.str(), "would restore: {0.0.0.00000000}.{broken}\nrestore-all complete: 1 restored, 0 failed.\n");

    std::ostringstream realOutput, realErrors;
    EXPECT_EQ(restoreAllCommand(false, realOutput, realErrors), 31) << "a failed restore is not reported as success";
    EXPECT_EQ(realErrors.str(), "restore failed (code 31): {0.0.0.00000000}.{broken}\n");
    EXPECT_EQ(realOutput.str(), "restore-all complete: 0 restored, 1 failed.\n");
}

// Covers the three kinds of saved values together: the slot with its mode value, a suppressed
// slot, and the switch that disables system effects. The state file goes once all of them are
// back.
TEST_F(RestoreCommandTest, EverySavedValueComesBackAndTheStateFileGoes) {
    const std::string id = render().id;
    Json doc = document(id);
    // The entry names a mode value but saves no previous one for it, and the test expects that
    // mode value to be absent after the restore.
    doc["suppressedSlotValues"] = Json::array({Json{{"label", "SFX"},
                                                    {"valueName", effectSlotValueName(EffectSlotKind::SFX)},
                                                    {"modeValueName", "{d3993a3f-99c2-4402-b5ec-a92a0367664b},5"},
                                                    {"previousValue", {{"dataHex", "7b0042007d000000"}, {"exists", true}, {"type", 1}}}}});
    doc["disableSystemEffectsValueName"] = std::string(disableSysFxPropertyName());
    // The four bytes are stored low byte first, so 01000000 is the DWORD 1.
    doc["previousDisableSystemEffectsValue"] = Json{{"dataHex", "01000000"}, {"exists", true}, {"type", 4}};
    writeState(id, doc.dump());
    EXPECT_EQ(restoreEndpointCommand(id), 0);
    EXPECT_EQ(read(effectSlotValueName(EffectSlotKind::EFX)), (RegistryValueSnapshot{true, 1, {0x7b, 0, 0x41, 0, 0x7d, 0, 0, 0}}));
    EXPECT_FALSE(read("{d3993a3f-99c2-4402-b5ec-a92a0367664b},7").exists);
    EXPECT_EQ(read(effectSlotValueName(EffectSlotKind::SFX)), (RegistryValueSnapshot{true, 1, {0x7b, 0, 0x42, 0, 0x7d, 0, 0, 0}}));
    EXPECT_FALSE(read("{d3993a3f-99c2-4402-b5ec-a92a0367664b},5").exists);
    EXPECT_EQ(read(std::string(disableSysFxPropertyName())), dwordRegistryValue(1));
    EXPECT_FALSE(std::filesystem::exists(endpointStateFilePath(id)));
}

TEST_F(RestoreCommandTest, AStateFolderOthersCanWriteIsNeverUsed) {
    const std::string id = render().id;
    writeState(id, document(id).dump());
    const auto folder = dataRootPath() / "endpoints";
    // The folder passes before its access list is changed, so the refusals that follow come from
    // the added full access for the Users group.
    ASSERT_TRUE(isEndpointStateFolderTrusted());
    ASSERT_TRUE(setProtectedAccessList(folder, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"));
    EXPECT_FALSE(isEndpointStateFolderTrusted());
    EXPECT_FALSE(ensureEndpointStateFolder()) << "an existing folder is never adopted";
    std::ostringstream errors;
    // The document itself is good. The folder is checked before its content is used, which leaves
    // the slot absent as it was and the state file in place.
    EXPECT_EQ(restoreEndpointCommand(id, errors), 31);
    EXPECT_EQ(errors.str(), kUntrustedEndpointStateFolder);
    EXPECT_EQ(read(effectSlotValueName(EffectSlotKind::EFX)), RegistryValueSnapshot{}) << "nothing written";
    EXPECT_TRUE(std::filesystem::exists(endpointStateFilePath(id)));
}

// The values are written with every audio service down, the endpoint builder and midisrv too;
// a machine whose endpoint builder cannot be opened is refused before anything stops.
TEST_F(RestoreCommandTest, TheEndpointBuilderAndMidiStopAroundTheWrites) {
    const std::string id = render().id;
    // Reads the service database anew on each call, so every check sees the state after the latest
    // restore and not an earlier copy.
    auto services = [] {
        std::ifstream file(platform::platformRoot().value() / "scm" / "services.json");
        std::map<std::string, Json> byName;
        const Json database = Json::parse(file);
        for (const auto& service : database["services"]) byName[service["name"]] = service;
        return byName;
    };
    Json machine = platform::defaultServices();
    machine.push_back(Json{{"name", "midisrv"}, {"dependencies", Json::array()}, {"state", "running"}});
    ASSERT_TRUE(platform::installServices(machine));
    writeState(id, document(id).dump());
    std::ostringstream errors;
    EXPECT_EQ(restoreEndpointCommand(id, errors), 0);
    // The first opening of the key is denied by its access list, and the retry with the restore
    // privilege succeeds. The message is the one trace of this, since the exit code is 0.
    EXPECT_EQ(errors.str(), "Endpoint FxProperties is ACL-protected; opening it with the restore privilege and retrying.\n")
        << "the key's owner is left as it is, so nothing claims to take it";
    for (const char* name : {"Audiosrv", "midisrv", "AudioEndpointBuilder"}) {
        const auto service = services().at(name);
        // The stop mark shows that the service was stopped and the running state that it was
        // started again; either alone would leave half of the round trip unproven.
        EXPECT_TRUE(service.contains("stopRequestedMs")) << name << " was never stopped";
        EXPECT_EQ(service.value("state", ""), "running") << name;
    }

    // A service that refuses its stop fails the restore, but every other service is still stopped
    // (and started again).
    machine.back()["busyStops"] = 1;
    ASSERT_TRUE(platform::installServices(machine));
    // The restore that succeeded deleted the state file, so the next one needs a new copy.
    writeState(id, document(id).dump());
    EXPECT_EQ(restoreEndpointCommand(id), 36);
    EXPECT_TRUE(services().at("AudioEndpointBuilder").contains("stopRequestedMs")) << "tried after midisrv refused";
    for (const char* name : {"Audiosrv", "AudioEndpointBuilder"})
        EXPECT_EQ(services().at(name).value("state", ""), "running") << name;

    // One service is left, and its dependencies are emptied because no other service remains for
    // it to depend on.
    Json withoutBuilder = Json::array({platform::defaultServices().at(0)});
    withoutBuilder[0]["dependencies"] = Json::array();
    ASSERT_TRUE(platform::installServices(withoutBuilder));
    writeState(id, document(id).dump());
    // The first restore already put the saved value into the slot, so finding it there would prove
    // nothing. The DWORD 7 differs from it in type and data and would be overwritten by any write.
    ASSERT_TRUE(writeRegistryValueForTest(effectSlotValueName(EffectSlotKind::EFX)));
    // The code is the same 36 as for a refused stop, so the stop marks and the marker value are
    // what tell the two outcomes apart.
    EXPECT_EQ(restoreEndpointCommand(id), 36);
    EXPECT_FALSE(services().at("Audiosrv").contains("stopRequestedMs")) << "nothing is stopped";
    EXPECT_EQ(read(effectSlotValueName(EffectSlotKind::EFX)), dwordRegistryValue(7)) << "nothing written";
}

}  // namespace
