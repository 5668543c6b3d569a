// The direct slot configuration on the sandbox machine (its audio service without an engine
// process, the stand-in object library as the deployed one): the values it writes and records,
// the registration of the staged copy, a second run keeping the first previous values, restore
// bringing every saved value back, the other endpoints retired, and its exit codes.
#include "configurator/apo_classes.hpp"
#include "configurator/apo_registration.hpp"
#include "configurator/configure_endpoint_command.hpp"
#include "configurator/endpoint_key_access.hpp"
#include "configurator/endpoint_state_folder.hpp"
#include "configurator/restore_command.hpp"
#include "configurator/slot_configuration.hpp"
#include "configurator_root.hpp"
#include "platform/com/runtime.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/services.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/protected_files.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_file.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"
#include "platform/shared_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

using namespace tallomir::windows;
using Json = nlohmann::json;

namespace {

// Class ID standing for another vendor's effect. It differs from the classes under test, so a slot
// holding it counts as occupied by someone else and has to come back after a restore or rollback.
constexpr std::string_view kVendor = "{11111111-2222-3333-4444-555555555555}";
// Value name of the processing mode that goes with the EFX slot. Tests plant it beside the slot
// because clearing or restoring one without the other would leave the vendor's effect half
// configured.
const std::string kEfxMode = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},7";

// Runs the command in process against a sandbox machine and judges it by what it leaves behind:
// registry values, the state file, the runtime file and the service state. Helpers write as the
// audio system and the command runs as an elevated administrator, so protected keys behave as such
// for the command.
class ConfigureEndpointCommandTest : public zemb::test::ConfiguratorRootTest {
protected:
    void SetUp() override {
        ConfiguratorRootTest::SetUp();
        const auto machine = platform::initializeSandboxMachine();
        ASSERT_TRUE(machine) << machine.message;  // a full disk fails here, and says so
        endpoints_ = platform::sandboxEndpoints();
        // The check is for a non-negative result, since COM also reports success when the thread
        // is already initialized. Each successful call needs its own CoUninitialize, which
        // TearDown makes before the base class takes its part down.
        ASSERT_GE(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED), 0);
    }
    void TearDown() override {
        platform::com::CoUninitialize();
        ConfiguratorRootTest::TearDown();
    }
    // The indexes rely on the order in which the sandbox lists its endpoints: 0 and 1 are render
    // endpoints, 2 is the capture endpoint. A shorter list makes at() throw instead of reading
    // past the end.
    const platform::SandboxEndpoint& render(int n = 0) const { return endpoints_.at(static_cast<std::size_t>(n)); }
    const platform::SandboxEndpoint& capture() const { return endpoints_.at(2); }

    // Values set as the audio system (which owns the protected keys) would.
    void setValue(const std::string& key, const std::string& name, const RegistryValueSnapshot& value) {
        set("ZEMB_PLATFORM_TOKEN", "system");
        // The key is created if it is absent, so a test may plant a value before anything else has
        // touched the endpoint's effect key. The token goes back to the elevated administrator
        // afterwards, because the command must not run with the audio system's rights.
        auto opened = platform::createRegistryKey(platform::RegistryHive::LocalMachine, key, platform::KEY_ALL_ACCESS);
        ASSERT_TRUE(opened);
        ASSERT_TRUE(writeRegistryValue(opened->key, name, value));
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
    // A key that cannot be opened gives a default snapshot instead of failing the test, so callers
    // can ask about a slot whose key may not exist yet.
    RegistryValueSnapshot value(const std::string& key, const std::string& name) {
        auto opened = platform::openRegistryKey(platform::RegistryHive::LocalMachine, key, platform::KEY_QUERY_VALUE);
        return opened ? readRegistryValue(*opened, name) : RegistryValueSnapshot{};
    }
    // Both streams are emptied before each run, so output_ and errors_ describe the latest call
    // alone. The flags are positional: true, false, true after the slots means capture, a real
    // run, and no load verification.
    int configure(const std::string& id, std::vector<std::string> slots, bool capture = false, bool dryRun = false,
                  bool skipLoadVerify = false, std::filesystem::path module = VERIFYING_EFFECT_LIBRARY,
                  bool legacyReload = false) {
        SlotConfigurationRequest request;
        request.endpointId = id;
        request.slots = std::move(slots);
        request.direction = capture ? EndpointDirection::Capture : EndpointDirection::Render;
        request.dryRun = dryRun;
        request.skipLoadVerify = skipLoadVerify;
        request.legacyReload = legacyReload;
        output_.str({});
        errors_.str({});
        return configureEndpointCommand(request, module, output_, errors_);
    }
    Json stateOf(const std::string& id) {
        const auto text = platform::readFile(endpointStateFilePath(id));
        // Parsing is told not to throw: a missing file gives a null document and a damaged one a
        // discarded value, so the expectations on its fields fail rather than an exception ending
        // the test.
        return text ? Json::parse(*text, nullptr, false) : Json();
    }
    // The user's equalizer, as the main program publishes it.
    void publishUserBlock(const std::string& id) {
        // Preparing comes before opening, as the mapping below needs a file already in place with
        // room for the record. The values set afterwards are a recognizable user setting that a
        // run has to preserve.
        ASSERT_TRUE(prepareEndpointRuntimeFile(runtimeControlFilePath(id), dataRootPath() / kLoadsFolder));
        auto file = platform::openSharedFile(runtimeControlFilePath(id), platform::MapAccess::ReadWrite);
        ASSERT_TRUE(file);
        auto view = file->map(platform::MapAccess::ReadWrite);
        ASSERT_TRUE(view);
        RuntimeControlBlock block = initRuntimeControlBlock();
        block.enabled = 1;
        block.sampleRate = 48000;
        block.bandCount = 3;
        block.preampLinear = 0.5f;
        ASSERT_TRUE(publishMappedRecord(*view, block));
    }
    // The control block's bytes without its sequence word.
    std::string runtimeBlock(const std::string& id) {
        // Two blocks are compared as strings. Bytes 8 to 11, the sequence word, are zeroed because
        // publishing the same settings again may change them, and anything after the control block
        // is cut off. A missing or short file gives an empty string.
        auto text = platform::readFile(runtimeControlFilePath(id));
        if (!text || text->size() < kRuntimeControlBytes) return {};
        text->resize(kRuntimeControlBytes);
        text->replace(8, 4, 4, '\0');
        return *text;
    }
    // Order matters here: the first name is the one these tests find recorded as the selected
    // slot. This list leads to CEFX with CSFX as its pair, while {"SFX", "EFX"} leads to SFX
    // paired with EFX.
    static std::vector<std::string> renderDefault() { return {"CEFX", "EFX", "CMFX", "MFX", "CSFX", "SFX"}; }
    static RegistryValueSnapshot vendor() { return slotValueForDescriptor({"SFX", "", "", std::string(kVendor)}); }

    std::vector<platform::SandboxEndpoint> endpoints_;
    std::ostringstream output_, errors_;
};

TEST_F(ConfigureEndpointCommandTest, RenderAttachesRecordsRegistersTheStagedCopyAndRestoreBringsEverythingBack) {
    const std::string id = render().id;
    const std::string fx = render().fxPropertiesKey();
    const std::string efx = effectSlotValueName(EffectSlotKind::EFX);
    const std::string lfx = effectSlotValueName(EffectSlotKind::LFX);
    const std::string sysFx(disableSysFxPropertyName());
    // The endpoint starts with two vendor slots, one processing mode and the system-effects switch
    // at 1, so the run has something to clear, something to flip and something to save. CEFX and
    // CSFX stay empty, which covers the restore of a value that did not exist.
    setValue(fx, efx, vendor());
    setValue(fx, kEfxMode, defaultProcessingModeValue());
    setValue(fx, lfx, vendor());
    setValue(fx, sysFx, dwordRegistryValue(1));
    publishUserBlock(id);
    const auto blockBefore = runtimeBlock(id);

    ASSERT_EQ(configure(id, renderDefault()), 0) << errors_.str();
    // The two ends of the pair carry different classes: description 2 goes into CEFX and
    // description 0 into CSFX. Changing the order of the class descriptions would therefore change
    // what is attached where.
    EXPECT_EQ(value(fx, effectSlotValueName(EffectSlotKind::CEFX)),
              multiStringRegistryValue({std::string(apoClassDescriptions()[2].classId)}));
    EXPECT_EQ(value(fx, effectSlotValueName(EffectSlotKind::CSFX)),
              multiStringRegistryValue({std::string(apoClassDescriptions()[0].classId)}));
    for (const auto& cleared : {efx, kEfxMode, lfx}) EXPECT_FALSE(value(fx, cleared).exists) << cleared;
    EXPECT_EQ(value(fx, sysFx), dwordRegistryValue(0));
    // This value lives under the endpoint's general properties key, not under the effect key that
    // holds the slots, so it is a separate write with its own way to fail.
    EXPECT_EQ(value(render().propertiesKey(), std::string(kExclusiveControlPropertyName)), dwordRegistryValue(0));
    EXPECT_EQ(runtimeBlock(id), blockBefore) << "the runtime file holds its block again";

    // The state file, and the registration naming the same staged copy Apply would register.
    const Json state = stateOf(id);
    // The staged path depends on the library's SHA-256, so the test works it out from the source
    // file instead of reading it back from the state it is about to check.
    const auto staged = stagedApoModulePath(dataRootPath(), *sha256File(VERIFYING_EFFECT_LIBRARY));
    EXPECT_EQ(state["schemaVersion"], 2);
    EXPECT_EQ(state["selectedSlot"], "CEFX");
    EXPECT_EQ(state["pairedPreMixSlot"], "CSFX");
    EXPECT_EQ(state["apoDll"], staged.string());
    // CEFX held nothing before the run, and that absence is recorded explicitly as a saved empty
    // snapshot. It tells restore to delete the slot, not to write an empty value.
    EXPECT_EQ(state["previousSlotValue"], savedRegistryValueJson({}));
    EXPECT_EQ(state["previousDisableSystemEffectsValue"], savedRegistryValueJson(dwordRegistryValue(1)));
    // Three registry values were cleared but two entries are expected, because EFX and LFX count
    // once each and the EFX mode is not an entry of its own.
    EXPECT_EQ(state["suppressedSlotValues"].size(), 2u);
    EXPECT_FALSE(state.contains("loadMarkerFresh")) << "the plain render reload has no marker evidence";
    Win32ComponentRegistrationStore store;
    for (const auto& description : apoClassDescriptions()) {
        // The empty name reads the key's default value, where COM looks for the server's path. It
        // must name the staged copy and not the library the command was given.
        const auto server = store.readValue("SOFTWARE\\Classes\\CLSID\\" + std::string(description.classId) +
                                                "\\InprocServer32", "");
        EXPECT_EQ(server.value, stringRegistryValue(staged.string())) << description.classId;
    }

    // Again: the previous values stay those from before the first configuration.
    ASSERT_EQ(configure(id, renderDefault()), 0) << errors_.str();
    // By now EFX and LFX are empty and the switch is 0. Saving the current values again would
    // record those as the previous ones, and a later restore would lose the vendor's effects and
    // the original 1.
    EXPECT_EQ(stateOf(id)["suppressedSlotValues"], state["suppressedSlotValues"]);
    EXPECT_EQ(stateOf(id)["previousDisableSystemEffectsValue"], state["previousDisableSystemEffectsValue"]);

    // Restore puts every saved value back and removes the object.
    ASSERT_EQ(restoreEndpointCommand(id, errors_), 0);
    EXPECT_EQ(value(fx, efx), vendor());
    EXPECT_EQ(value(fx, kEfxMode), defaultProcessingModeValue());
    EXPECT_EQ(value(fx, lfx), vendor());
    EXPECT_EQ(value(fx, sysFx), dwordRegistryValue(1));
    // These slots did not exist before the first run, so restoring them means removing the values.
    EXPECT_FALSE(value(fx, effectSlotValueName(EffectSlotKind::CEFX)).exists);
    EXPECT_FALSE(value(fx, effectSlotValueName(EffectSlotKind::CSFX)).exists);
}

TEST_F(ConfigureEndpointCommandTest, ConfiguringAnotherEndpointRetiresTheFirst) {
    setValue(render(0).fxPropertiesKey(), effectSlotValueName(EffectSlotKind::EFX), vendor());
    ASSERT_EQ(configure(render(0).id, {"EFX"}), 0) << errors_.str();
    // The second run does the retiring itself: no restore is called for the first endpoint, yet
    // its state file, runtime file and slot have to be dealt with.
    ASSERT_EQ(configure(render(1).id, {"EFX"}), 0) << errors_.str();
    EXPECT_FALSE(std::filesystem::exists(endpointStateFilePath(render(0).id)));
    EXPECT_TRUE(std::filesystem::exists(endpointStateFilePath(render(1).id)));
    EXPECT_EQ(value(render(0).fxPropertiesKey(), effectSlotValueName(EffectSlotKind::EFX)), vendor())
        << "the first endpoint got its vendor effect back";
    EXPECT_FALSE(std::filesystem::exists(runtimeControlFilePath(render(0).id)));
}

TEST_F(ConfigureEndpointCommandTest, CaptureWithoutVerificationRecordsItWasBypassed) {
    ASSERT_EQ(configure(capture().id, {"LFX", "GFX", "SFX", "MFX", "EFX"}, true, false, true), 0) << errors_.str();
    // LFX heads the requested list and is also the first capture slot, so the expected value comes
    // from that descriptor.
    EXPECT_EQ(value(capture().fxPropertiesKey(), effectSlotValueName(EffectSlotKind::LFX)),
              slotValueForDescriptor(captureEffectSlots()[0]));
    const Json state = stateOf(capture().id);
    EXPECT_EQ(state["flow"], "Capture");
    EXPECT_EQ(state["verificationBypassed"], true);
    // Skipping the check must not look like passing it: the bypass is recorded as true while the
    // load stays unverified and no loaded class is named. The marker field is present and false
    // here, whereas a plain render run leaves it out.
    EXPECT_EQ(state["verifiedApoLoaded"], false);
    EXPECT_EQ(state["loadMarkerFresh"], false);
    EXPECT_EQ(state["loadedApoClsid"], "");
}

TEST_F(ConfigureEndpointCommandTest, DryRunPrintsTheDocumentAndChangesNothing) {
    const std::string fx = render().fxPropertiesKey();
    setValue(fx, effectSlotValueName(EffectSlotKind::SFX), vendor());
    // Lowercase "sfx" matches no slot, so the run ends with the same code as a request with no
    // usable slot, even as a dry run.
    ASSERT_EQ(configure(render().id, {"sfx"}, false, true), 14) << "names are compared exactly";
    ASSERT_EQ(configure(render().id, {"SFX", "EFX"}, false, true), 0) << errors_.str();
    // Parsing the whole stream also proves that nothing but the document was printed, as extra
    // text would make it throw. Writing it out again with an indent of 2 must give the same text,
    // which fixes the layout too.
    const Json printed = Json::parse(output_.str());
    EXPECT_EQ(output_.str(), printed.dump(2) + "\n");
    EXPECT_EQ(printed["dryRun"], true);
    EXPECT_EQ(printed["selectedSlot"], "SFX");
    EXPECT_EQ(printed["pairedPreMixSlot"], "EFX");
    // The vendor's value in the first requested slot does not rule that slot out: SFX is still
    // selected, and its present content is reported as what a real run would save.
    EXPECT_EQ(printed["previousSlotValue"], savedRegistryValueJson(vendor()));
    EXPECT_EQ(value(fx, effectSlotValueName(EffectSlotKind::SFX)), vendor());
    EXPECT_FALSE(std::filesystem::exists(endpointStateFilePath(render().id)));
    EXPECT_FALSE(std::filesystem::exists(dataRootPath() / "apo"));
}

TEST_F(ConfigureEndpointCommandTest, AStateFolderOthersCanWriteStopsTheRunBeforeAnyChange) {
    const auto folder = dataRootPath() / kEndpointsFolder;
    std::filesystem::create_directories(folder);
    // The access list gives full access to the system, to administrators and also to ordinary
    // users. The last entry is what makes the command refuse the folder.
    ASSERT_TRUE(setProtectedAccessList(folder, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"));
    EXPECT_EQ(configure(render().id, renderDefault()), 22);
    EXPECT_TRUE(errors_.str().ends_with(kUntrustedEndpointStateFolder)) << errors_.str();
    EXPECT_FALSE(value(render().fxPropertiesKey(), effectSlotValueName(EffectSlotKind::CEFX)).exists);
    // With no staging folder present, the refusal is shown to come before the library is copied,
    // not just before the registry is written.
    EXPECT_FALSE(std::filesystem::exists(dataRootPath() / "apo"));
}

TEST_F(ConfigureEndpointCommandTest, ExitCodeTable) {
    struct Case {
        const char* name;
        std::string id;
        std::vector<std::string> slots;
        const char* token;
        std::filesystem::path module;
        int exitCode;
        const char* message;
    };
    // Each row breaks one precondition and keeps the others valid, so the code belongs to that
    // check. An empty module path and a library with wrong flags share code 11. LFX alone gives 14
    // on a render endpoint although no vendor occupies it, because it is not among the slots
    // render can use.
    const std::vector<Case> cases = {
        {"unknown endpoint", "{0.0.0.00000000}.{nowhere}", renderDefault(), "admin-elevated", VERIFYING_EFFECT_LIBRARY,
         10, "Selected render endpoint was not found: {0.0.0.00000000}.{nowhere}\n"},
        {"no library", render().id, renderDefault(), "admin-elevated", "", 11,
         "TallomirAPO.dll is missing or its COM classes cannot load.\n"},
        {"wrong flags", render().id, renderDefault(), "admin-elevated", WRONG_FLAGS_EFFECT_LIBRARY, 11,
         "TallomirAPO.dll is missing or its COM classes cannot load.\n"},
        {"not elevated", render().id, renderDefault(), "user", VERIFYING_EFFECT_LIBRARY, 15,
         "Administrator elevation is required.\n"},
        {"no slot of the direction", render().id, {"LFX"}, "admin-elevated", VERIFYING_EFFECT_LIBRARY, 14,
         "Every requested effect slot is occupied by a vendor APO; Tallomir did not overwrite it.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("ZEMB_PLATFORM_TOKEN", c.token);
        EXPECT_EQ(configure(c.id, c.slots, false, false, false, c.module), c.exitCode);
        set("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        // Stripping the other endpoints may first say it opens their protected keys.
        EXPECT_TRUE(errors_.str().ends_with(c.message)) << errors_.str();
        // The rows share one machine, so a state file left by a refused run would also change the
        // starting point of the next row.
        EXPECT_FALSE(std::filesystem::exists(endpointStateFilePath(c.id)));
    }
}

// One platform call failing (or the registry changed by someone else) at each step after the
// checks, or a load the probe cannot prove: the exit code and its message, and the endpoint's
// values, the registration, the runtime block and the services as they were before the run.
TEST_F(ConfigureEndpointCommandTest, FailuresAfterTheChecksPutEverythingBack) {
    const std::string id = render().id;
    const std::string fx = render().fxPropertiesKey();
    const std::string efx = effectSlotValueName(EffectSlotKind::EFX);
    const std::string sysFx(disableSysFxPropertyName());
    setValue(fx, efx, vendor());
    setValue(fx, kEfxMode, defaultProcessingModeValue());
    setValue(fx, effectSlotValueName(EffectSlotKind::LFX), vendor());
    setValue(fx, sysFx, dwordRegistryValue(1));
    publishUserBlock(id);
    // Collects the system-effects switch, then each slot and, where the slot has one, its mode
    // value. Absent values are included as snapshots, so the comparison also catches a value that
    // a failed run left behind.
    auto endpointValues = [&] {
        std::vector<RegistryValueSnapshot> values{value(fx, sysFx)};
        for (const auto& slot : allEffectSlots()) {
            values.push_back(value(fx, slot.valueName));
            if (!slot.modeValueName.empty()) values.push_back(value(fx, slot.modeValueName));
        }
        return values;
    };
    const auto valuesBefore = endpointValues();
    const auto blockBefore = runtimeBlock(id);
    const auto staged = stagedApoModulePath(dataRootPath(), *sha256File(VERIFYING_EFFECT_LIBRARY));
    // Without this starting point, finding the service running after a failure would not show that
    // the run had started it again.
    ASSERT_EQ(platform::queryServiceStatus("Audiosrv")->currentState, platform::SERVICE_RUNNING);

    // With "EFX" alone and this endpoint, the effect key sees these writes in order: the key
    // opened twice (it is protected, so the second time through the security exchange), the
    // slot, its mode, the cleared LFX slot, the system-effects switch, the flush.
    const std::string fxKey = "HKLM\\" + fx;
    const std::string runtimeFile = "*/" + runtimeControlFilePath(id).filename().string();
    // Used as a change instead of an error: the slot vanishes at the flush, as if another program
    // had removed it. The writes themselves succeed, so the check after the restart has to notice,
    // giving 21 and not the flush's 24.
    const Json removeSlot = {{"value", efx}};
    const std::string services = "*/scm/services.json";
    struct Case {
        const char* name;
        Json fault;
        int exitCode;
        std::string message;
        bool legacyReload = false;
    };
    // "skip" is how many matching calls pass before the fault. On the effect key, skip 2 lets both
    // openings through and fails the slot write (18), 3 hits the mode (19), 4 the cleared LFX
    // (18), 5 the switch (23) and 6 the flush (24). Adding or reordering a write in the command
    // shifts these numbers. An empty message means that nothing is printed.
    const std::vector<Case> cases = {
        {"effect key cannot be opened", {{"operation", "registry-write"}, {"path", fxKey}, {"error", 2}}, 13,
         "Cannot open endpoint FxProperties (error 2).\n"},
        {"classes not registered",
         {{"operation", "registry-write"}, {"path", "HKLM\\SOFTWARE\\Classes\\CLSID\\*"}, {"error", 5}}, 16,
         "Failed to register Tallomir APO classes.\n"},
        {"registration not committed",
         {{"operation", "move"}, {"path", "*/component-registration.json"}, {"skip", 1}, {"error", 5}}, 16, ""},
        {"runtime file not prepared", {{"operation", "open"}, {"path", runtimeFile}, {"error", 5}}, 17, ""},
        {"slot value", {{"operation", "registry-write"}, {"path", fxKey}, {"skip", 2}, {"error", 5}}, 18, ""},
        {"mode value", {{"operation", "registry-write"}, {"path", fxKey}, {"skip", 3}, {"error", 5}}, 19, ""},
        {"cleared slot", {{"operation", "registry-write"}, {"path", fxKey}, {"skip", 4}, {"error", 5}}, 18, ""},
        {"changed meanwhile: the check after the restart",
         {{"operation", "registry-write"}, {"path", fxKey}, {"skip", 6}, {"change", removeSlot}}, 21, ""},
        {"system-effects switch", {{"operation", "registry-write"}, {"path", fxKey}, {"skip", 5}, {"error", 5}}, 23,
         ""},
        {"flush", {{"operation", "registry-write"}, {"path", fxKey}, {"skip", 6}, {"error", 5}}, 24, ""},
        {"exclusive mode",
         {{"operation", "registry-write"}, {"path", "HKLM\\" + render().propertiesKey()}, {"error", 5}}, 26,
         "Failed to update endpoint device options. Exclusive mode was not disabled.\n"},
        {"runtime file not mapped", {{"operation", "open"}, {"path", runtimeFile}, {"skip", 1}, {"error", 5}}, 27, ""},
        // The service manager's first two changes stop the audio service and the endpoint builder,
        // its third starts the endpoint builder again after the writes.
        {"audio services not stopped", {{"operation", "move"}, {"path", services}, {"error", 5}}, 20, ""},
        {"audio services not started again",
         {{"operation", "move"}, {"path", services}, {"skip", 2}, {"error", 5}}, 20,
         "Audio engine restart failed; endpoint changes were rolled back.\n"},
        // No engine process here, so the legacy reload's probe stream cannot start.
        {"load not verified", Json(), 25,
         "Endpoint render probe failed at IAudioClient::Initialize(shared) (0x88890010): The Windows audio service "
         "is not running.\n",
         true},
    };
    set(platform::kScriptedFaultsVariable, "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json fault = c.fault;
        // The fault fires once. The rollback goes through the same registry, file and service
        // calls, so a lasting fault would break the recovery that is being tested.
        if (!fault.is_null()) fault["count"] = 1;
        const auto faults = fault.is_null() ? Json::array() : Json::array({fault});
        // The temporary stream closes at the end of this statement, so the script is fully on disk
        // before the command makes its first platform call.
        std::ofstream(root() / "faults.json") << Json{{"faults", faults}}.dump();
        EXPECT_EQ(configure(id, {"EFX"}, false, false, false, VERIFYING_EFFECT_LIBRARY, c.legacyReload), c.exitCode);
        // Opening protected keys says so first; nothing else is printed but the code's message.
        std::istringstream lines(errors_.str());
        std::string printed;
        for (std::string line; std::getline(lines, line);)
            if (!line.starts_with("Endpoint FxProperties is ACL-protected")) printed += line + "\n";
        EXPECT_EQ(printed, c.message);
        EXPECT_EQ(endpointValues(), valuesBefore);
        EXPECT_FALSE(std::filesystem::exists(endpointStateFilePath(id)));
        EXPECT_EQ(runtimeBlock(id), blockBefore);
        Win32ComponentRegistrationStore store;
        // The check is that no class is registered to the staged copy any more. It does not
        // require the key to be absent, so an earlier registration may stand there again.
        for (const auto& description : apoClassDescriptions())
            EXPECT_NE(store.readValue("SOFTWARE\\Classes\\CLSID\\" + std::string(description.classId) +
                                          "\\InprocServer32", "")
                          .value,
                      stringRegistryValue(staged.string()))
                << description.classId;
        EXPECT_EQ(platform::queryServiceStatus("Audiosrv")->currentState, platform::SERVICE_RUNNING);
        // The count is written back to the script as faults are used up, so 0 proves that the run
        // got as far as the intended step. Otherwise a row could pass on an earlier failure with
        // the same code.
        const auto left = Json::parse(*platform::readFile(root() / "faults.json"));
        if (!fault.is_null()) { EXPECT_EQ(left["faults"][0]["count"], 0) << "the step was reached"; }
    }
    std::filesystem::remove(root() / "faults.json");
    // The same request succeeds once the faults are gone, so the failed runs left no journal, lock
    // or partial state that stops a later one.
    ASSERT_EQ(configure(id, {"EFX"}), 0) << errors_.str();
}

TEST(ProbeWithRetry, RetriesOnlyWhileTheDeviceIsInvalidated) {
    // The probe is passed as a plain function pointer, which the unary plus makes from the lambda.
    // Such a lambda cannot capture locals, so the script and the call counter have to be static.
    static std::vector<platform::HRESULT> script;
    static std::size_t calls;
    auto scripted = +[](std::string_view) {
        SharedStreamProbeResult result;
        // at() throws when the retry loop asks for more results than were scripted, so one call
        // too many ends the test instead of reading past the list.
        result.hresult = script.at(calls++);
        result.success = result.hresult == 0;
        return result;
    };
    const auto invalidated = platform::AUDCLNT_E_DEVICE_INVALIDATED;
    struct Case {
        std::vector<platform::HRESULT> results;
        int attempts;
        std::size_t calls;
        platform::HRESULT last;
    };
    // Two invalidated results and then 0 take three of the six attempts. E_FAIL ends the loop at
    // the second call with four attempts left. With a limit of 2 the last invalidated result is
    // returned. With no attempts the probe is not called and the result code is 0.
    for (const auto& c : std::vector<Case>{{{invalidated, invalidated, 0}, 6, 3, 0},
                                           {{invalidated, platform::E_FAIL}, 6, 2, platform::E_FAIL},
                                           {{invalidated, invalidated}, 2, 2, invalidated},
                                           {{}, 0, 0, 0}}) {
        // The statics outlive each row, so both are set again before the next one runs.
        script = c.results;
        calls = 0;
        EXPECT_EQ(runProbeWithRetry(scripted, "{x}", c.attempts, 0).hresult, c.last);
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
