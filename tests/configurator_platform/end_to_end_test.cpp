// End to end on a sandbox machine whose audio service runs audiodg.exe: the auto-configure run
// over the real platform places the object (here the in-tree stand-in that reports through its
// verification session) on an endpoint with an empty, protected FxProperties key, restarts the
// engine and proves the placement from the fresh engine process; and the real proof, cancelled.
#include "tallomir/windows/endpoint_autoconfig/auto_configure_run.hpp"
#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/candidate_proof.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include "platform/com/runtime.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/services.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace tallomir::windows;

namespace {

const std::array<std::string, 3> kClasses = {"{1D128F47-C151-425E-A388-153D958BBD7E}",
                                              "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                                              "{8D4DA10A-44F5-4B38-8714-5B89127C6519}"};

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("configurator");
        savedProgramData_ = platform::environmentVariable("ProgramData");
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        auto sandbox = platform::PlatformSandbox::create(folder_->path() / "root", std::filesystem::path(AUDIODG_PROGRAM));
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        endpoint_ = sandbox_->endpoints()[0];
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::resetEnabledPrivileges();
        for (const auto& text : kClasses) {
            const auto id = *parseClassId(text);
            platform::com::CLSID clsid;
            std::memcpy(&clsid, id.data(), 16);
            ASSERT_TRUE(platform::com::registerInprocServer(clsid, VERIFYING_EFFECT_LIBRARY));
        }
        ASSERT_TRUE(platform::startService("Audiosrv"));
        enginePid_ = runningEnginePid();
        ASSERT_NE(enginePid_, 0u);
    }
    void TearDown() override {
        platform::resetEnabledPrivileges();
        sandbox_.reset();
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        folder_.reset();
    }
    // Until the audio service runs its engine process; bounded.
    static std::uint32_t runningEnginePid() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            auto status = platform::queryServiceStatus("Audiosrv");
            if (status && status->currentState == platform::SERVICE_RUNNING && status->processId != 0)
                return status->processId;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the state follows the clock
        }
        return 0;
    }
    Win32AutoConfigureSettings settings() const {
        Win32AutoConfigureSettings s;
        s.transactionsDirectory = machineDataDirectory() / kTransactionsFolder;
        s.classIds = kClasses;
        s.moduleToken = readFileIdentity(VERIFYING_EFFECT_LIBRARY);
        return s;
    }

    platform::SandboxEndpoint endpoint_;
    std::uint32_t enginePid_ = 0;
    std::unique_ptr<zemb::test::TemporaryFolder> folder_;
    std::optional<platform::PlatformSandbox> sandbox_;
    std::optional<std::string> savedProgramData_;
};

}  // namespace

TEST_F(EndToEndTest, EmptyEffectKeyGetsTheObjectInTheFirstCandidateProvedByAFreshEngine) {
    ensureLogsDirectory();
    Win32RegistryApi registry;
    const auto descriptor = registry.readKeySecurity(endpoint_.fxPropertiesKey()).descriptor;
    auto platform = std::make_unique<Win32EndpointAutoConfigurePlatform>(settings());
    AutoConfigureRequest request;
    auto inspection = platform->captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    request.inspection = *inspection;
    request.classIds = kClasses;
    request.generation = 1;

    const auto result = runAutoConfigureTransaction(*platform, request);
    platform.reset();
    ASSERT_EQ(result.outcome, AutoConfigureOutcome::Verified)
        << result.summary << "\n" << platform::readFile(configuratorTracePath()).value() << "\n"
        << platform::readFile(sandbox_->root() / "audio" / "engine.log").value();
    ASSERT_EQ(result.attempts.size(), 1u);
    EXPECT_EQ(result.committedCandidateId, result.attempts[0].candidateId);
    EXPECT_TRUE(result.attempts[0].initializationVerified);
    EXPECT_TRUE(result.attempts[0].serviceReloaded);

    // The engine that proved it is a new process; the slot names the object; the key carries the
    // repaired descriptor the exchange gave it; the plan is committed; no journal and no
    // suspension record stay behind.
    EXPECT_NE(runningEnginePid(), enginePid_);
    ASSERT_TRUE(result.committedSlot);
    const auto slot = registry.readValue(endpoint_.fxPropertiesKey(), slotValueKind(*result.committedSlot)).value;
    const auto list = parseClassIdList(slot);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_NE(registry.readKeySecurity(endpoint_.fxPropertiesKey()).descriptor, descriptor);
    EXPECT_EQ(readEndpointPlan(endpoint_.id).status, PlanStoreStatus::Done);
    const auto transactions = machineDataDirectory() / kTransactionsFolder;
    for (const auto& entry : std::filesystem::directory_iterator(transactions))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// The real proof on the sandbox engine after its restart, as a run proves, for a candidate the
// engine never loads (the key stays empty), so that it would wait out its whole limit: asked to
// stop once its stream runs and it has waited once, it ends at that poll as cancelled, long
// before the limit.
TEST_F(EndToEndTest, TheProofEndsAtTheNextPollOnceCancelled) {
    Win32EndpointAutoConfigurePlatform platform(settings());
    AutoConfigureRequest request;
    auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    request.inspection = *inspection;
    request.classIds = kClasses;
    EndpointCandidate candidate;
    candidate.id = "efx-single";
    const auto attempt = platform.beginVerificationSession(request, candidate, 1);
    ASSERT_EQ(attempt.status, PlatformStatus::Ok);
    ASSERT_TRUE(platform.activateEndpoint(endpoint_.id, {}, false).succeeded);

    // Asked before the stream opens, then once per pass of the proof's loop.
    int polls = 0;
    const auto result = platform.proveCandidate(endpoint_.id, attempt.expectation, {}, 0, [&] { return ++polls >= 3; });
    platform.endVerificationSession();
    EXPECT_EQ(result.proof.kind, ProofFailureKind::Cancelled);
    EXPECT_FALSE(result.proof.proved);
    EXPECT_EQ(polls, 3) << "the stream ran and the proof waited before it was asked again";
    EXPECT_LT(result.proofMilliseconds, ProofOptions{}.timeoutMs);
}
