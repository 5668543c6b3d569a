// The configurator program on a sandbox machine with audiodg.exe and the real processing object:
// the file protocol the main program relies on, the attach proved by a fresh engine, the state
// file and registration it leaves, the placement it remembers, a run killed midway and recovered
// by the next mutating command, detach putting everything back, and the exit codes of failures
// around the run.
#include "configurator_machine.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/apo_registration.hpp"
#include "configurator/component_registration_journal.hpp"
#include "tallomir/windows/auto_config_records.hpp"
#include "tallomir/windows/endpoint_effect_inspection.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "platform/faults.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

using namespace tallomir::windows;

namespace {

std::string textOf(const std::filesystem::path& path, const char* otherwise) {
    auto text = platform::readFile(path);
    return text ? *text : std::string(otherwise);
}

class AutoConfigureEndToEndTest : public zemb::test::ConfiguratorMachineTest {
protected:
    // The two files the main program creates before it starts the configurator.
    void createRequestFiles() {
        std::ofstream(scratch("result.json")) << "";
        std::ofstream(scratch("progress.json")) << "";
    }
    std::vector<std::string> autoConfigureArguments(const std::string& operation) const {
        return {"--auto-configure", "--direction",   "render", "--endpoint", renderId(), "--operation", operation,
                "--result-file",    scratch("result.json").string(), "--progress-file",
                scratch("progress.json").string(), "--json"};
    }
    nlohmann::json resultDocument() const {
        return nlohmann::json::parse(textOf(scratch("result.json"), ""), nullptr, false);
    }
    std::string trace() const { return textOf(configuratorTracePath(), "(no trace)"); }

    // The classes the endpoint's slots name now.
    std::vector<std::string> attachedClasses() const {
        const auto inspected = inspectEndpointEffects(renderId(), EndpointDirection::Render, apoClassIdsEndpointFirst(), true);
        std::vector<std::string> found;
        if (!inspected.inspection) return {"(unreadable)"};
        for (const auto& slot : inspected.inspection->slots)
            for (const auto& entry : slot.entries) found.push_back(entry);
        return found;
    }
    RegistryValueSnapshot serverOf(std::string_view classId) const {
        Win32ComponentRegistrationStore store;
        return store.readValue("SOFTWARE\\Classes\\CLSID\\" + std::string(classId) + "\\InprocServer32", "").value;
    }
    bool journalsLeft() const {
        std::error_code error;
        for (const auto folder : {kTransactionsFolder, kComponentRegistrationFolder}) {
            const auto path = dataRootPath() / folder;
            if (!std::filesystem::exists(path, error)) continue;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.path().extension() == ".json") return true;
        }
        return false;
    }
};

TEST_F(AutoConfigureEndToEndTest, ApplyAttachesProvesAndPublishesThenDetachPutsEverythingBack) {
    setDriverIdentity("sandbox-driver 1.0");
    createRequestFiles();
    ASSERT_EQ(runConfigurator(autoConfigureArguments("first")), 0) << trace();

    // The result the main program reads, and the last progress record it polls.
    const auto result = resultDocument();
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["outcome"], "verified");
    EXPECT_EQ(result["endpointId"], renderId());
    const std::string committed = result["committedCandidateId"];
    EXPECT_FALSE(committed.empty());
    EXPECT_EQ(result["componentRegistration"]["state"], "refreshed");
    const auto progress = parseAutoConfigureProgress(textOf(scratch("progress.json"), ""),
                                                     "first", renderId());
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->phase, EndpointAutoConfigPhase::Verified);
    EXPECT_EQ(progress->candidateId, committed);

    // The library staged under its content hash is what the classes name and the state file says.
    const auto digest = sha256File(installedLibrary());
    ASSERT_TRUE(digest);
    const auto staged = stagedApoModulePath(dataRootPath(), *digest);
    ASSERT_TRUE(std::filesystem::exists(staged));
    for (const auto& description : apoClassDescriptions()) {
        const auto module = modulePathFromRegistryValue(serverOf(description.classId));
        ASSERT_TRUE(module) << description.classId;
        EXPECT_EQ(module->lexically_normal(), staged.lexically_normal());
    }
    const auto state =
        nlohmann::json::parse(textOf(endpointStateFilePath(renderId()), ""), nullptr, false);
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["apoDll"], staged.string());
    EXPECT_EQ(state["committedCandidateId"], committed);
    EXPECT_EQ(state["autoConfigured"], true);
    EXPECT_EQ(state["initializationTransactionVerified"], true);
    EXPECT_EQ(attachedClasses().size(), 1u);
    EXPECT_FALSE(journalsLeft());
    EXPECT_EQ(readPlanFile(renderId(), {}, kPlacementExtension).status, PlanStoreStatus::Done);

    // A second Apply finds the remembered placement and tries it first.
    createRequestFiles();
    ASSERT_EQ(runConfigurator(autoConfigureArguments("second")), 0) << trace();
    EXPECT_NE(trace().find("placement: last verified " + committed + " (tried first)"), std::string::npos);
    EXPECT_EQ(resultDocument()["componentRegistration"]["state"], "current");

    // Detach: slots back to empty, state and runtime files gone.
    EXPECT_EQ(runConfigurator({"--detach-render", renderId()}), 0) << trace();
    EXPECT_TRUE(attachedClasses().empty());
    EXPECT_FALSE(std::filesystem::exists(endpointStateFilePath(renderId())));
    EXPECT_FALSE(std::filesystem::exists(runtimeControlFilePath(renderId())));
    EXPECT_FALSE(journalsLeft());
}

}  // namespace

namespace {

// A configurator killed while it tries a candidate for a new build leaves the pending result; the
// next mutating command recovers the registration journal and the endpoint's transaction first,
// back to the verified old build. The next Apply stages the new build under its own hash,
// registers it and prunes staged copies nothing names.
TEST_F(AutoConfigureEndToEndTest, AKilledRunIsRecoveredByTheNextCommandAndApplyStagesTheNewBuild) {
    createRequestFiles();
    ASSERT_EQ(runConfigurator(autoConfigureArguments("old-build")), 0) << trace();
    const auto oldStaged = stagedApoModulePath(dataRootPath(), sha256File(installedLibrary()).value());
    const auto verifiedState = textOf(endpointStateFilePath(renderId()), "");
    const auto verifiedSlots = attachedClasses();

    // The new build, and a run of it killed once it tries its first candidate.
    installLibrary(VERIFYING_EFFECT_LIBRARY);
    createRequestFiles();
    platform::SpawnOptions options;
    options.program = configurator();
    options.arguments = autoConfigureArguments("killed");
    auto child = platform::spawnProcess(options);
    ASSERT_TRUE(child);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto record = parseAutoConfigureProgress(textOf(scratch("progress.json"), ""), "killed", renderId());
        if (record && record->phase == EndpointAutoConfigPhase::Testing) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << trace();
        ASSERT_FALSE(child->exitStatus()) << trace();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the main program polls the same way
    }
    ASSERT_TRUE(child->kill());
    ASSERT_TRUE(child->waitForExit());
    EXPECT_EQ(resultDocument()["outcome"], "recovery-required");
    EXPECT_EQ(resultDocument()["summary"], "operation-result-pending");
    EXPECT_TRUE(journalsLeft());

    // Any mutating command recovers first ("--register" then only prints the usage).
    EXPECT_EQ(runConfigurator({"--register"}), 1) << trace();
    EXPECT_FALSE(journalsLeft());
    EXPECT_EQ(textOf(endpointStateFilePath(renderId()), ""), verifiedState);
    EXPECT_EQ(attachedClasses(), verifiedSlots);
    for (const auto& description : apoClassDescriptions())
        EXPECT_EQ(modulePathFromRegistryValue(serverOf(description.classId))->lexically_normal(),
                  oldStaged.lexically_normal());

    // Apply again: the new build under its own hash, registered; an orphaned copy pruned.
    const auto orphan = stagedApoModulePath(dataRootPath(), std::string(64, 'a'));
    std::filesystem::copy_file(oldStaged, orphan);
    createRequestFiles();
    ASSERT_EQ(runConfigurator(autoConfigureArguments("new-build")), 0) << trace();
    const auto newStaged = stagedApoModulePath(dataRootPath(), sha256File(installedLibrary()).value());
    EXPECT_NE(newStaged, oldStaged);
    for (const auto& description : apoClassDescriptions())
        EXPECT_EQ(modulePathFromRegistryValue(serverOf(description.classId))->lexically_normal(),
                  newStaged.lexically_normal());
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_TRUE(std::filesystem::exists(oldStaged)) << "still registered when the run pruned";
    EXPECT_NE(trace().find("staging: pruned "), std::string::npos);
    EXPECT_EQ(resultDocument()["componentRegistration"]["state"], "refreshed");
}

}  // namespace

namespace {

// A damaged transaction journal of the endpoint is not guessed at: the run ends "recovery-required"
// and its result names the journal it must be recovered from, which stays.
TEST_F(AutoConfigureEndToEndTest, ARunBlockedByADamagedJournalNamesIt) {
    const auto journal = TransactionJournalStore(dataRootPath() / kTransactionsFolder).journalPath(renderId());
    std::filesystem::create_directories(journal.parent_path());
    std::ofstream(journal) << "{\"schemaVersion\": 2, \"endpointId\": \"edited\"";
    createRequestFiles();
    EXPECT_NE(runConfigurator(autoConfigureArguments("blocked")), 0) << trace();
    EXPECT_EQ(resultDocument()["outcome"], "recovery-required") << trace();
    EXPECT_EQ(resultDocument()["recoveryJournalPath"], journal.string()) << resultDocument().dump();
    EXPECT_TRUE(std::filesystem::exists(journal));
}

// The command's own failures before and around the run, each in a configurator of its own: the
// exit code, the result the main program reads, and the endpoint, the registration and the
// journals left as they were.
TEST_F(AutoConfigureEndToEndTest, FailuresAroundTheRunEndWithTheirCodes) {
    using Json = nlohmann::json;
    const std::string fxKey = "HKLM\\" + renderKey();
    struct Case {
        const char* name;
        std::filesystem::path library;  // empty: none beside the configurator
        Json fault;                     // null: none
        int exitCode;
        const char* outcome;
        const char* summary;
    };
    const std::vector<Case> cases = {
        {"library missing", {}, nullptr, 53, "recovery-required", "deployed-apo-missing"},
        {"classes do not load", WRONG_FLAGS_EFFECT_LIBRARY, nullptr, 53, "recovery-required",
         "deployed-apo-class-validation-failed"},
        {"registration fails", TALLOMIR_APO_LIBRARY,
         {{"operation", "registry-write"}, {"path", "HKLM\\SOFTWARE\\Classes\\CLSID\\*"}, {"error", 5}, {"count", 1}},
         53, "failed-restored", "component-registration-preflight-failed"},
        {"effect key unreadable", TALLOMIR_APO_LIBRARY,
         {{"operation", "registry-read"}, {"path", fxKey}, {"error", 5}}, 52, "failed-restored",
         "endpoint-effect-properties-access-denied"},
        {"transaction journal not written", TALLOMIR_APO_LIBRARY,
         {{"operation", "move"}, {"path", "*/" + std::string(kTransactionsFolder) + "/*"}, {"error", 5}}, 55,
         "recovery-required", "access-denied"},
    };
    const auto slotsBefore = attachedClasses();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(installedLibrary());
        if (!c.library.empty()) installLibrary(c.library);
        std::ofstream(sandbox_->root() / "faults.json")
            << Json{{"faults", c.fault.is_null() ? Json::array() : Json::array({c.fault})}}.dump();
        platform::setEnvironmentVariable(platform::kScriptedFaultsVariable, "1");
        createRequestFiles();
        EXPECT_EQ(runConfigurator(autoConfigureArguments(std::string("failing"))), c.exitCode) << trace();
        platform::setEnvironmentVariable(platform::kScriptedFaultsVariable, std::nullopt);
        const auto result = resultDocument();
        EXPECT_EQ(result["outcome"], c.outcome) << result.dump(2);
        EXPECT_EQ(result["summary"], c.summary) << result.dump(2);
        EXPECT_EQ(attachedClasses(), slotsBefore);
        for (const auto& description : apoClassDescriptions())
            EXPECT_FALSE(serverOf(description.classId).exists) << description.classId;
        EXPECT_FALSE(journalsLeft());
        EXPECT_FALSE(std::filesystem::exists(endpointStateFilePath(renderId())));
    }
}

}  // namespace
