// APPLY on the System EQ page: the endpoint task runs the configurator through the elevation
// stand-in on its own thread, the page follows its progress, says the outcome, logs it, and a
// verified attach is followed by the publication of the selected preset.
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>

#include "audio_backend/endpoint_apply_log.hpp"
#include "audio_backend/endpoint_state.hpp"
#include "audio_backend/windows_apo_backend.hpp"
#include "backend_sandbox.hpp"
#include "platform/audio_endpoints.hpp"
#include "system_eq_test_support.hpp"

namespace zemb {
namespace {

using json = nlohmann::json;
using test::peak;
using test::presetNamed;

// A backend whose elevated copy of "the program" is the scripted configurator.
class ScriptedBackend : public WindowsAPOBackend {
protected:
    std::filesystem::path selfExecutablePath() override { return SCRIPTED_CONFIGURATOR; }
    bool isProcessElevated() override { return false; }
};

class SystemEqApply : public test::BackendSandboxTest {
protected:
    void SetUp() override {
        BackendSandboxTest::SetUp();
        savedTemp_ = platform::environmentVariable("TMPDIR");
        std::filesystem::create_directories(temporary_->path() / "tmp");
        platform::setEnvironmentVariable("TMPDIR", (temporary_->path() / "tmp").string());
        std::filesystem::copy_file(SCRIPTED_CONFIGURATOR, binFolder() / "TallomirEndpointConfigurator.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        setSecurity(binFolder() / "TallomirEndpointConfigurator.exe", test::kTrustedSddl);
        const auto scriptPath = temporary_->path() / "script.json";
        platform::setEnvironmentVariable("ZEMB_TEST_CONFIGURATOR_SCRIPT", scriptPath.string());
        // The configurator leaves the state file of a verified attach.
        const json state = {{"endpointId", renderId()},
                            {"verifiedApoLoaded", true},
                            {"processingTransactionVerified", true},
                            {"runtimeVersion", 50}};
        writeFile(scriptPath,
                  json{{"log", (temporary_->path() / "runs.jsonl").string()},
                       {"results", {{renderId(), {{"outcome", "verified"}, {"exitCode", 0}}}}},
                       {"writeFiles", {{tallomir::windows::endpointStateFilePath(renderId()).string(), state.dump()}}}}
                      .dump());
        // Slots, registration and runtime file as an attach leaves them.
        placeSlot(renderId(), false, 15, kEndpointClassId);
        registerClass(kEndpointClassId, expectedLibrary());
        createRuntimeFile(renderId());
        section = temporary_->path() / "System EQ";
        fixture = std::make_unique<test::SystemEqTabFixture>(section);
        test::writeProfile(section, "Phones", {presetNamed("Main", {peak(1000, 3), peak(4000, -2)})});
    }
    void TearDown() override {
        platform::setEnvironmentVariable("ZEMB_TEST_CONFIGURATOR_SCRIPT", std::nullopt);
        platform::setEnvironmentVariable("TMPDIR", savedTemp_);
        BackendSandboxTest::TearDown();
    }

    void elevationAnswers(const std::string& decision) {
        writeFile(root() / "elevation" / "policy.json", json{{"decision", decision}}.dump());
    }
    void runUntilTheTaskEnds(SystemEQTab& tab) {
        while (tab.endpointTaskBusy()) {
            tab.waitForTasks();
            fixture->time += 0.05;
            tab.updateRuntime();
        }
    }
    std::uint32_t bandCount() const {
        std::ifstream in(tallomir::windows::runtimeControlFilePath(renderId()), std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::uint32_t count = 0;
        if (bytes.size() >= 24) std::memcpy(&count, bytes.data() + 20, 4);
        return count;
    }

    std::filesystem::path section;
    std::unique_ptr<test::SystemEqTabFixture> fixture;
    std::optional<std::string> savedTemp_;
};

TEST_F(SystemEqApply, AnAcceptedApplyIsStatedLoggedAndFollowedByThePublication) {
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_FALSE(tab->outputActive);
    ASSERT_TRUE(tab->startApply());
    EXPECT_FALSE(tab->startApply());  // one task at a time
    runUntilTheTaskEnds(*tab);
    EXPECT_TRUE(tab->endpointTaskSucceeded) << tab->statusText.text();
    EXPECT_TRUE(tab->outputActive);
    EXPECT_EQ(tab->applyStatusText.text(), tab->statusText.text());
    EXPECT_FALSE(tab->statusText.text().empty());
    EXPECT_TRUE(std::filesystem::exists(endpointApplyLogPath()));
    // The next frames publish the selected preset to the endpoint.
    fixture->time += 0.05;
    tab->updateRuntime();
    tab->waitForTasks();
    tab->pollRuntimePublish();
    EXPECT_EQ(bandCount(), 2u);
}

TEST_F(SystemEqApply, ADeclinedElevationSaysCancelledAndChangesNothing) {
    elevationAnswers("decline");
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_TRUE(tab->startApply());
    runUntilTheTaskEnds(*tab);
    EXPECT_FALSE(tab->endpointTaskSucceeded);
    EXPECT_NE(tab->statusText.text().find("declined"), std::string::npos) << tab->statusText.text();
    EXPECT_FALSE(tab->outputActive);
    EXPECT_FALSE(std::filesystem::exists(tallomir::windows::endpointStateFilePath(renderId())));
    EXPECT_EQ(tab->publicationsStarted, 0u);
}

TEST_F(SystemEqApply, AnOutputUnpluggedSinceItWasListedIsNotConfiguredAndThePageSaysSo) {
    auto tab = fixture->make(std::make_shared<ScriptedBackend>());
    ASSERT_EQ(tab->endpointId, renderId());
    // The headphones are pulled out before the page has seen the change.
    ASSERT_TRUE(platform::setAudioEndpointState(renderId(), platform::DEVICE_STATE_UNPLUGGED));
    EXPECT_FALSE(tab->startApply());
    EXPECT_FALSE(tab->endpointTaskBusy());
    EXPECT_NE(tab->statusText.text().find("no longer connected; nothing was changed"), std::string::npos)
        << tab->statusText.text();
    EXPECT_FALSE(std::filesystem::exists(temporary_->path() / "runs.jsonl"));  // no configurator ran
    EXPECT_FALSE(std::filesystem::exists(tallomir::windows::endpointStateFilePath(renderId())));
    // The page stands on the output still there and remembers the missing one.
    EXPECT_EQ(tab->endpointId, secondRenderId());
    EXPECT_TRUE(tab->savedEndpointMissing);
    EXPECT_EQ(tab->savedEndpoint.id, renderId());
}

}  // namespace
}  // namespace zemb
