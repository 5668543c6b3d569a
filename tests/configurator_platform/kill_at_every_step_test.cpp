// A configurator killed at every step of a run: for every n, a run whose platform ends the process
// right after its n-th call, then the next run's recovery. Registry, plan files and the created
// effect key end exactly at the baseline, or at the committed state once the kill came after the
// commit; no journal and no suspension record stay. And a configurator killed during a proof:
// the endpoint does not stay neutral.
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"

#include "platform/com/runtime.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "platform/shared_file.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

using namespace tallomir::windows;

namespace kill_at_every_step_test_cases {
namespace {

const std::array<std::string, 3> kClasses = {"{1D128F47-C151-425E-A388-153D958BBD7E}",
                                              "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                                              "{8D4DA10A-44F5-4B38-8714-5B89127C6519}"};

// What a user could notice of one endpoint: its effect key, descriptors, values and plan files.
struct EndpointState {
    bool keyExists = false;
    std::vector<std::uint8_t> keySecurity;
    std::vector<std::uint8_t> endpointKeySecurity;
    std::vector<RegistryValueSnapshot> values;
    std::vector<PlanFileRead> planFiles;
    bool operator==(const EndpointState& o) const {
        if (planFiles.size() != o.planFiles.size()) return false;
        for (std::size_t i = 0; i < planFiles.size(); ++i)
            if (planFiles[i].present != o.planFiles[i].present || planFiles[i].bytes != o.planFiles[i].bytes) return false;
        return keyExists == o.keyExists && keySecurity == o.keySecurity && endpointKeySecurity == o.endpointKeySecurity &&
               values == o.values;
    }
};

std::string describe(const EndpointState& s) {
    std::ostringstream out;
    out << "key " << (s.keyExists ? "present" : "absent") << ", values:";
    for (const auto& v : s.values) out << " [" << describeRegistryValue(v) << "]";
    out << ", plan files:";
    for (const auto& f : s.planFiles) out << " " << (f.present ? std::to_string(f.bytes.size()) : std::string("-"));
    return out.str();
}

class KilledConfiguratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("configurator");
        savedProgramData_ = platform::environmentVariable("ProgramData");
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
    }
    void TearDown() override {
        sandbox_.reset();
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        folder_.reset();
    }

    // A fresh machine whose first render endpoint has no FxProperties key, the engine running.
    void freshMachine(bool withoutEffectKey) {
        sandbox_.reset();
        auto sandbox = platform::PlatformSandbox::create(folder_->path() / ("root" + std::to_string(++machines_)),
                                                         std::filesystem::path(AUDIODG_PROGRAM));
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        endpoint_ = sandbox_->endpoints()[0];
        if (withoutEffectKey) {
            platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");  // it owns the keys
            auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, endpoint_.fxPropertiesKey(),
                                                 platform::DELETE);
            ASSERT_TRUE(key);
            ASSERT_TRUE(platform::deleteRegistryKey(*key));
        }
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::resetEnabledPrivileges();
        for (const auto& text : kClasses) {
            platform::com::CLSID clsid;
            std::memcpy(&clsid, parseClassId(text)->data(), 16);
            ASSERT_TRUE(platform::com::registerInprocServer(clsid, VERIFYING_EFFECT_LIBRARY));
        }
        ASSERT_TRUE(platform::startService("Audiosrv"));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            auto status = platform::queryServiceStatus("Audiosrv");
            if (status && status->currentState == platform::SERVICE_RUNNING && status->processId != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the state follows the clock
        }
    }

    EndpointState state() {
        Win32RegistryApi registry;
        EndpointState s;
        const auto key = endpoint_.fxPropertiesKey();
        s.keyExists = registry.readValue(key, EndpointValueKind::EFX).status == RegistryIoStatus::Ok;
        s.keySecurity = registry.readKeySecurity(key).descriptor;
        s.endpointKeySecurity = registry.readKeySecurity(parentKeyPath(key)).descriptor;
        for (std::uint8_t kind = 0; kind < kEndpointValueKindCount; ++kind)
            s.values.push_back(registry.readValue(key, static_cast<EndpointValueKind>(kind)).value);
        for (auto extension : {kPlanExtension, kCreatedKeyExtension, kPlacementExtension})
            s.planFiles.push_back(readPlanFile(endpoint_.id, {}, extension));
        return s;
    }

    // Runs the helper; its exit code (70 when it was ended after the n-th call).
    int runHelper(unsigned killAfter, std::string* report = nullptr) {
        const auto reportFile = folder_->path() / "report.txt";
        std::filesystem::remove(reportFile);
        auto child = platform::spawnProcess(
            {.program = KILL_HELPER_PROGRAM,
             .arguments = {"run", std::to_string(killAfter), endpoint_.id,
                           std::to_string(readFileIdentity(VERIFYING_EFFECT_LIBRARY)), reportFile.string()}});
        EXPECT_TRUE(child);
        if (!child) return -1;
        auto exit = child->waitForExit();
        if (report) {
            auto text = platform::readFile(reportFile);
            *report = text ? *text : std::string();
        }
        return exit ? exit->exitCode : -1;
    }

    std::unique_ptr<Win32EndpointAutoConfigurePlatform> recoveringPlatform() {
        Win32AutoConfigureSettings settings;
        settings.transactionsDirectory = machineDataDirectory() / kTransactionsFolder;
        settings.classIds = kClasses;
        settings.moduleToken = readFileIdentity(VERIFYING_EFFECT_LIBRARY);
        return std::make_unique<Win32EndpointAutoConfigurePlatform>(std::move(settings));
    }

    bool transactionsFolderEmpty() const {
        const auto folder = machineDataDirectory() / kTransactionsFolder;
        std::error_code ec;
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder, ec);
    }

    platform::SandboxEndpoint endpoint_;
    std::unique_ptr<zemb::test::TemporaryFolder> folder_;

private:
    std::optional<platform::PlatformSandbox> sandbox_;
    std::optional<std::string> savedProgramData_;
    int machines_ = 0;
};

}  // namespace

TEST_F(KilledConfiguratorTest, RecoveryAfterAKillAtEveryStepLeavesBaselineOrCommittedState) {
    freshMachine(true);
    const auto baseline = state();
    std::string report;
    ASSERT_EQ(runHelper(0, &report), 0);
    unsigned calls = 0;
    char outcome[64] = {};
    ASSERT_EQ(std::sscanf(report.c_str(), "%u %63s", &calls, outcome), 2) << report;
    ASSERT_STREQ(outcome, "verified");
    const auto committed = state();
    ASSERT_FALSE(committed == baseline);
    ASSERT_GT(calls, 5u);

    bool reachedCommitted = false;
    for (unsigned n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed after call " + std::to_string(n) + " of " + std::to_string(calls));
        freshMachine(true);
        ASSERT_EQ(state(), baseline);
        EXPECT_EQ(runHelper(n), 70);
        const auto recovered = recoveringPlatform()->recoverInterruptedTransaction(endpoint_.id);
        EXPECT_EQ(recovered.status, PlatformStatus::Ok);
        const auto after = state();
        const bool atBaseline = after == baseline;
        const bool atCommitted = after == committed;
        EXPECT_TRUE(atBaseline || atCommitted) << describe(after);
        // Which call the commit is depends on how many waits the proof needed on this run, so a
        // kill's place relative to the commit is not fixed by n on a busy machine: only the two
        // end states are.
        reachedCommitted = reachedCommitted || atCommitted;
        EXPECT_TRUE(transactionsFolderEmpty());
    }
    EXPECT_TRUE(reachedCommitted);
}

// Killed while the proof holds the endpoint's runtime neutral: the next run puts the user's block
// back; a block the main program published meanwhile stays.
TEST_F(KilledConfiguratorTest, KillDuringTheProofDoesNotLeaveTheEndpointNeutral) {
    for (const bool publishedMeanwhile : {false, true}) {
        SCOPED_TRACE(publishedMeanwhile ? "the main program published meanwhile" : "nothing published meanwhile");
        freshMachine(false);
        const auto path = runtimeControlFilePath(endpoint_.id);
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(platform::createSharedRuntimeFile(path, kRuntimeFileBytes));
        auto user = initRuntimeControlBlock();
        user.enabled = 1;
        user.volumeLinear = 0.5f;
        {
            auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
            auto view = file->map(platform::MapAccess::ReadWrite);
            ASSERT_TRUE(publishMappedRecord(*view, user));
        }
        auto readBlock = [&] {
            auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
            auto view = file->map(platform::MapAccess::ReadWrite);
            return copyRuntimeControlBlockFromView(view->data(), view->size());
        };

        auto child = platform::spawnProcess({.program = KILL_HELPER_PROGRAM, .arguments = {"suspend", endpoint_.id}});
        ASSERT_TRUE(child);
        ASSERT_EQ(child->waitForExit()->exitCode, 70);
        EXPECT_EQ(readBlock().enabled, 0u);  // neutral, and nobody left to put it back

        auto edited = user;
        edited.volumeLinear = 0.25f;
        if (publishedMeanwhile) {
            auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
            auto view = file->map(platform::MapAccess::ReadWrite);
            ASSERT_TRUE(publishMappedRecord(*view, edited));
        }
        EXPECT_EQ(recoveringPlatform()->recoverInterruptedTransaction(endpoint_.id).status, PlatformStatus::Ok);
        const auto after = readBlock();
        EXPECT_EQ(after.enabled, 1u);
        EXPECT_EQ(after.volumeLinear, publishedMeanwhile ? edited.volumeLinear : user.volumeLinear);
        EXPECT_TRUE(transactionsFolderEmpty());
    }
}
}  // namespace kill_at_every_step_test_cases
