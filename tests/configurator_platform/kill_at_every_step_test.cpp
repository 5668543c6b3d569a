// A configurator killed at every step of a run: for every n, a run whose platform ends the process
// right after its n-th call, then the next run's recovery. Registry, plan files and the created
// effect key end exactly at the baseline, or at the committed state once the kill came after the
// commit; no journal and no suspension record stay. And a configurator killed during a proof:
// the endpoint does not stay neutral. And a detach over a protected key ended at every registry
// step: old or new, never half-detached; a failed security exchange ends it cleanly.
#include "tallomir/windows/endpoint_autoconfig/auto_configure_run.hpp"
#include "tallomir/windows/endpoint_autoconfig/journaled_detach.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/audio_service_restart.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/processing_modes.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"
#include "killing_registry.hpp"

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

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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
        freshStoppedMachine(withoutEffectKey);
        ASSERT_TRUE(platform::startService("Audiosrv"));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            auto status = platform::queryServiceStatus("Audiosrv");
            if (status && status->currentState == platform::SERVICE_RUNNING && status->processId != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the state follows the clock
        }
    }

    // The same machine with its audio service stopped.
    void freshStoppedMachine(bool withoutEffectKey) {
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

    static Win32AutoConfigureSettings platformSettings() {
        Win32AutoConfigureSettings settings;
        settings.transactionsDirectory = machineDataDirectory() / kTransactionsFolder;
        settings.classIds = kClasses;
        settings.moduleToken = readFileIdentity(VERIFYING_EFFECT_LIBRARY);
        return settings;
    }

    std::unique_ptr<Win32EndpointAutoConfigurePlatform> recoveringPlatform() {
        return std::make_unique<Win32EndpointAutoConfigurePlatform>(platformSettings());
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
// back, though the object had acknowledged the user's pitch command in the file; a block the main
// program published meanwhile stays.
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
        user.sampleRate = user.formatSampleRate = 48000;
        user.formatChannels = 2;
        user.pitch.generation = 3;
        {
            auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
            auto view = file->map(platform::MapAccess::ReadWrite);
            ASSERT_TRUE(publishMappedRecord(*view, user));
            ASSERT_TRUE(acknowledgePitchPrepared(objectRuntimeView(view->data(), view->size()), user, user.pitch,
                                                 48000, 2));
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

namespace {

// Thrown where the process would have ended: nothing of the run after it happens.
struct Killed {};

void killed() { throw Killed{}; }

// What a user could notice of the key: the slot, its mode list and the descriptor.
struct KeyState {
    RegistryValueSnapshot slot, modes;
    std::vector<std::uint8_t> security;
    bool operator==(const KeyState&) const = default;
};

}  // namespace

// A detach over an effect key the audio system protects (administrators may only read it).
class ProtectedKeyDetachTest : public KilledConfiguratorTest {
protected:
    // A fresh machine whose protected EFX slot holds the object with its mode list, as the audio
    // system writes them.
    void attachedMachine() {
        freshStoppedMachine(false);
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        auto key = platform::openRegistryKey(platform::RegistryHive::LocalMachine, endpoint_.fxPropertiesKey(),
                                             platform::KEY_SET_VALUE);
        ASSERT_TRUE(key);
        const RegistryValueSnapshot slot{true, platform::REG_SZ, platform::registryStringBytes(kClasses[0])};
        const RegistryValueSnapshot modes = *addDefaultProcessingMode({});
        ASSERT_TRUE(platform::setRegistryValue(*key, *endpointValueName(EndpointValueKind::EFX), slot.type, slot.data));
        ASSERT_TRUE(
            platform::setRegistryValue(*key, *endpointValueName(EndpointValueKind::ModeEFX), modes.type, modes.data));
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::resetEnabledPrivileges();
    }

    KeyState keyState() {
        Win32RegistryApi registry;
        const auto key = endpoint_.fxPropertiesKey();
        return {registry.readValue(key, EndpointValueKind::EFX).value,
                registry.readValue(key, EndpointValueKind::ModeEFX).value, registry.readKeySecurity(key).descriptor};
    }

    // A detach over `registry`; what it reported, or nothing when it was killed.
    std::optional<DetachResult> detach(IRegistryApi& registry) {
        Win32EndpointAutoConfigurePlatform platform(platformSettings(), registry);
        DetachRequest request;
        request.inspection = *platform.captureEndpointSnapshot(endpoint_.id);
        request.generation = 1;
        try {
            return runJournaledDetach(platform, request);
        } catch (const Killed&) {
            return std::nullopt;
        }
    }
};

TEST_F(ProtectedKeyDetachTest, KilledAtEveryRegistryStepTheNextRunRecoversOldOrNew) {
    attachedMachine();
    const KeyState old = keyState();
    KillingRegistry whole(0, false, killed);
    const auto done = detach(whole);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->outcome, AutoConfigureOutcome::Verified) << done->summary;
    const KeyState detached = keyState();
    ASSERT_FALSE(detached.slot.exists);
    ASSERT_FALSE(detached.modes.exists);
    const unsigned calls = whole.calls();
    ASSERT_GT(calls, 4u);

    for (unsigned n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed after registry call " + std::to_string(n) + " of " + std::to_string(calls));
        attachedMachine();
        KillingRegistry killing(n, false, killed);
        EXPECT_FALSE(detach(killing));
        EXPECT_EQ(recoveringPlatform()->recoverInterruptedTransaction(endpoint_.id).status, PlatformStatus::Ok);
        const KeyState after = keyState();
        EXPECT_TRUE(after == old || after == detached)
            << "slot " << describeRegistryValue(after.slot) << ", modes " << describeRegistryValue(after.modes)
            << ", descriptor " << (after.security == old.security ? "as before" : "changed");
        EXPECT_TRUE(transactionsFolderEmpty());
    }
}

// A detach in a process of its own, killed (SIGKILL) right after each of its registry steps; then
// an elevated configurator command that changes nothing (a listing, a dry run) recovers first:
// the key ends old or new, no journal stays.
TEST_F(ProtectedKeyDetachTest, ADetachKilledAtEveryStepIsRecoveredByAnyElevatedCommand) {
    const auto reportFile = folder_->path() / "detach-report.txt";
    const auto killedDetach = [&](unsigned killAfter) {
        auto child = platform::spawnProcess({.program = KILL_HELPER_PROGRAM,
                                             .arguments = {"detach", std::to_string(killAfter), endpoint_.id,
                                                           reportFile.string()}});
        EXPECT_TRUE(child) << child.status().message;
        return child ? child->waitForExit().value() : platform::ExitStatus{-1, 0};
    };
    const auto configurator = [](std::vector<std::string> arguments) {
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        auto child = platform::spawnProcess({.program = CONFIGURATOR_PROGRAM,
                                             .arguments = std::move(arguments),
                                             .descriptors = {{1, nothing}, {2, nothing}}});
        ::close(nothing);
        EXPECT_TRUE(child) << child.status().message;
        if (child) child->waitForExit();
    };
    attachedMachine();
    const KeyState old = keyState();
    ASSERT_EQ(killedDetach(0).exitCode, 0);
    unsigned calls = 0;
    char outcome[64] = {};
    const auto report = platform::readFile(reportFile);
    ASSERT_TRUE(report);
    ASSERT_EQ(std::sscanf(report->c_str(), "%u %63s", &calls, outcome), 2) << *report;
    ASSERT_STREQ(outcome, "verified");
    const KeyState detached = keyState();
    ASSERT_FALSE(detached.slot.exists);
    ASSERT_GT(calls, 4u);

    const std::vector<std::vector<std::string>> recovering = {
        {"--list-render"},
        {"--configure-render", endpoint_.id, "--dry-run"},
        {"--list-capture"},
    };
    unsigned halfDone = 0, endedOld = 0, endedNew = 0;
    for (unsigned n = 1; n <= calls; ++n) {
        const auto& command = recovering[n % recovering.size()];
        SCOPED_TRACE("killed after registry call " + std::to_string(n) + " of " + std::to_string(calls) + ", then " +
                     command[0]);
        attachedMachine();
        ASSERT_EQ(killedDetach(n).signal, SIGKILL);
        const KeyState killed = keyState();
        if (!(killed == old || killed == detached)) ++halfDone;
        configurator(command);
        const KeyState after = keyState();
        EXPECT_TRUE(after == old || after == detached)
            << "slot " << describeRegistryValue(after.slot) << ", modes " << describeRegistryValue(after.modes)
            << ", descriptor " << (after.security == old.security ? "as before" : "changed");
        EXPECT_TRUE(transactionsFolderEmpty());
        endedOld += after == old ? 1 : 0;
        endedNew += after == detached ? 1 : 0;
    }
    EXPECT_GT(halfDone, 0u);  // some kill did leave the key half detached for the command to recover
    RecordProperty("registrySteps", static_cast<int>(calls));
    RecordProperty("halfDetachedKills", static_cast<int>(halfDone));
    RecordProperty("endedOld", static_cast<int>(endedOld));
    RecordProperty("endedNew", static_cast<int>(endedNew));
}

TEST_F(ProtectedKeyDetachTest, AFailedSecurityExchangeEndsAnApplyOrADetachCleanly) {
    // An Apply on the protected key: restored, no journal left.
    freshStoppedMachine(false);
    const KeyState empty = keyState();
    KillingRegistry refusing(0, true, killed);
    Win32EndpointAutoConfigurePlatform platform(platformSettings(), refusing);
    AutoConfigureRequest request;
    request.inspection = *platform.captureEndpointSnapshot(endpoint_.id);
    request.classIds = kClasses;
    request.generation = 1;
    const AutoConfigureResult applied = runAutoConfigureTransaction(platform, request);
    EXPECT_NE(applied.outcome, AutoConfigureOutcome::Verified);
    EXPECT_EQ(applied.summary.find("restore-required"), std::string::npos) << applied.summary;
    EXPECT_TRUE(keyState() == empty);
    EXPECT_TRUE(transactionsFolderEmpty());

    // A detach of the object the audio system placed there: the same, and the next one goes through.
    attachedMachine();
    const KeyState old = keyState();
    KillingRegistry failing(0, true, killed);
    const auto failed = detach(failing);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->outcome, AutoConfigureOutcome::Verified);
    EXPECT_EQ(failed->summary.find("restore-required"), std::string::npos) << failed->summary;
    EXPECT_TRUE(keyState() == old);
    EXPECT_TRUE(transactionsFolderEmpty());

    KillingRegistry working(0, false, killed);
    const auto retried = detach(working);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->outcome, AutoConfigureOutcome::Verified) << retried->summary;
    EXPECT_FALSE(keyState().slot.exists);
}

}  // namespace kill_at_every_step_test_cases
