// The platform's journaled steps on a sandbox machine (effect keys protected as the audio system
// protects them): each change is on disk in the journal before the registry changes, and the
// journaled restore leaves values, descriptors and keys exactly as they were.
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"

#include "tallomir/windows/endpoint_plan_store.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/processing_modes.hpp"
#include "tallomir/windows/runtime_control_block.hpp"
#include "tallomir/windows/runtime_control_object.hpp"
#include "tallomir/windows/runtime_control_writer.hpp"
#include "tallomir/windows/verification_objects.hpp"

#include "platform/folders.hpp"
#include "platform/named_objects.hpp"
#include "platform/registry.hpp"
#include "platform/sandbox.hpp"
#include "platform/security.hpp"
#include "platform/shared_file.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace tallomir::windows;
using platform::RegistryHive;

namespace platform_steps_test_cases {
namespace {

const std::array<std::string, 3> kClasses = {"{1D128F47-C151-425E-A388-153D958BBD7E}",
                                              "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                                              "{8D4DA10A-44F5-4B38-8714-5B89127C6519}"};

class PlatformStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<zemb::test::TemporaryFolder>("configurator");
        savedProgramData_ = platform::environmentVariable("ProgramData");
        platform::setEnvironmentVariable("ProgramData", std::nullopt);
        auto sandbox = platform::PlatformSandbox::create(folder_->path() / "root");
        ASSERT_TRUE(sandbox) << sandbox.status().message;
        sandbox_.emplace(std::move(*sandbox));
        endpoint_ = sandbox_->endpoints()[0];
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
        platform::resetEnabledPrivileges();
    }
    void TearDown() override {
        platform_.reset();
        platform::resetEnabledPrivileges();
        sandbox_.reset();
        platform::setEnvironmentVariable("ProgramData", savedProgramData_);
        folder_.reset();
    }

    Win32EndpointAutoConfigurePlatform& platformFor() {
        Win32AutoConfigureSettings settings;
        settings.transactionsDirectory = machineDataDirectory() / kTransactionsFolder;
        settings.classIds = kClasses;
        settings.moduleToken = 1;
        platform_ = std::make_unique<Win32EndpointAutoConfigurePlatform>(std::move(settings));
        return *platform_;
    }
    TransactionJournal openJournal(const EndpointInspection& inspection) {
        TransactionJournal journal;
        journal.schemaVersion = 2;
        journal.endpointId = inspection.endpointId;
        journal.endpointFxPath = inspection.fxPropertiesKeyPath;
        journal.generation = 1;
        EXPECT_EQ(platform_->beginTransaction(journal), PlatformStatus::Ok);
        return journal;
    }
    TransactionJournal savedJournal() {
        auto loaded = TransactionJournalStore(machineDataDirectory() / kTransactionsFolder).load(endpoint_.id);
        EXPECT_EQ(loaded.status, JournalLoadStatus::Loaded);
        return loaded.journal ? *loaded.journal : TransactionJournal{};
    }
    // As SYSTEM, the identity that owns the machine's keys.
    template <typename Body>
    void asSystem(Body body) {
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "system");
        body();
        platform::setEnvironmentVariable("ZEMB_PLATFORM_TOKEN", "admin-elevated");
    }
    void setValue(EndpointValueKind kind, const RegistryValueSnapshot& value) {
        asSystem([&] {
            auto key = platform::openRegistryKey(RegistryHive::LocalMachine, endpoint_.fxPropertiesKey(),
                                                 platform::KEY_SET_VALUE);
            ASSERT_TRUE(key);
            ASSERT_TRUE(platform::setRegistryValue(*key, *endpointValueName(kind), value.type, value.data));
        });
    }

    Win32RegistryApi registry_;
    platform::SandboxEndpoint endpoint_;
    std::unique_ptr<Win32EndpointAutoConfigurePlatform> platform_;

private:
    std::unique_ptr<zemb::test::TemporaryFolder> folder_;
    std::optional<platform::PlatformSandbox> sandbox_;
    std::optional<std::string> savedProgramData_;
};

}  // namespace

// A key administrators may only read: the slot write goes through the security exchange, the
// journal names the three descriptors before the key changes, and the restore leaves the key with
// exactly its original descriptor bytes.
TEST_F(PlatformStepsTest, ProtectedKeyIsAppliedThroughTheExchangeAndRestoredToItsExactBytes) {
    auto& platform = platformFor();
    const auto original = registry_.readKeySecurity(endpoint_.fxPropertiesKey());
    ASSERT_EQ(original.status, RegistryIoStatus::Ok);
    auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    auto journal = openJournal(*inspection);

    EndpointMutation mutation;
    mutation.slot = 4;
    mutation.desiredClassIds = {kClasses[0]};
    const auto applied = platform.applyJournaled({}, mutation, journal);
    ASSERT_EQ(applied.status, PlatformStatus::Ok);
    ASSERT_TRUE(applied.recovery && applied.recovery->security);
    EXPECT_EQ(applied.recovery->security->baseline, original.descriptor);
    EXPECT_EQ(savedJournal().mutations.back().security, applied.recovery->security);
    journal.mutations.push_back(*applied.recovery);
    const auto modes = platform.applyProcessingModes({}, mutation, journal);
    ASSERT_EQ(modes.status, PlatformStatus::Ok);
    ASSERT_TRUE(modes.recovery);
    journal.mutations.push_back(*modes.recovery);
    EXPECT_TRUE(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::EFX).value.exists);

    const auto restored = platform.restoreJournaled(journal);
    EXPECT_EQ(restored.status, PlatformStatus::Ok);
    EXPECT_TRUE(restored.verified);
    EXPECT_EQ(registry_.readKeySecurity(endpoint_.fxPropertiesKey()).descriptor, original.descriptor);
    EXPECT_FALSE(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::EFX).value.exists);
    EXPECT_FALSE(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::ModeEFX).value.exists);
}

// A missing FxProperties key: created with its sibling's exact descriptor after the journal names
// it, and deleted again on rollback.
TEST_F(PlatformStepsTest, CreatedEffectKeyIsDeletedOnRollback) {
    asSystem([&] {
        auto key = platform::openRegistryKey(RegistryHive::LocalMachine, endpoint_.fxPropertiesKey(), platform::DELETE);
        ASSERT_TRUE(key);
        ASSERT_TRUE(platform::deleteRegistryKey(*key));
    });
    auto& platform = platformFor();
    auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    EXPECT_FALSE(inspection->hasEffectProperties);
    auto journal = openJournal(*inspection);

    ASSERT_EQ(platform.ensureEffectKey(*inspection, journal), PlatformStatus::Ok);
    const auto properties = registry_.readKeySecurity(endpoint_.propertiesKey()).descriptor;
    EXPECT_EQ(registry_.readKeySecurity(endpoint_.fxPropertiesKey()).descriptor, properties);
    const auto saved = savedJournal();
    EXPECT_EQ(saved.schemaVersion, 3u);
    ASSERT_TRUE(saved.createdKey);
    EXPECT_TRUE(saved.createdKey->created);
    EXPECT_EQ(saved.createdKey->plannedSecurity, properties);

    EXPECT_EQ(platform.restoreJournaled(journal).verified, true);
    EXPECT_EQ(platform.restoreCreatedEffectKey(journal), PlatformStatus::Ok);
    EXPECT_FALSE(journal.createdKey);
    EXPECT_EQ(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::EFX).status,
              RegistryIoStatus::NotFound);
}

// A disabled system-effects switch, in every encoding, is enabled under the journal (on the
// protected key too) and comes back byte for byte.
TEST_F(PlatformStepsTest, SystemEffectsSwitchIsEnabledUnderTheJournalAndRestored) {
    struct Case {
        const char* name;
        RegistryValueSnapshot value;
        bool rewritten;
    };
    const Case cases[] = {
        {"DWORD 1", dwordRegistryValue(1), true},
        {"8-byte DWORD 0", {true, platform::REG_DWORD, std::vector<std::uint8_t>(8, 0)}, true},
        {"binary zeros", {true, platform::REG_BINARY, std::vector<std::uint8_t>(4, 0)}, true},
        {"string", {true, platform::REG_SZ, platform::registryStringBytes("1")}, true},
        {"DWORD 0", dwordRegistryValue(0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setValue(EndpointValueKind::DisableSysFx, c.value);
        const auto descriptor = registry_.readKeySecurity(endpoint_.fxPropertiesKey()).descriptor;
        auto& platform = platformFor();
        auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
        ASSERT_TRUE(inspection);
        auto journal = openJournal(*inspection);
        const auto enabled = platform.ensureSystemEffectsEnabled(*inspection, journal);
        ASSERT_EQ(enabled.status, PlatformStatus::Ok);
        EXPECT_EQ(enabled.recovery.has_value(), c.rewritten);
        if (c.rewritten) {
            ASSERT_TRUE(enabled.recovery);
            EXPECT_EQ(enabled.recovery->baseline, c.value);
            EXPECT_EQ(savedJournal().mutations.back().baseline, c.value);
            EXPECT_EQ(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::DisableSysFx).value,
                      dwordRegistryValue(0));
            journal.mutations.push_back(*enabled.recovery);
        }
        EXPECT_TRUE(platform.restoreJournaled(journal).verified);
        EXPECT_EQ(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::DisableSysFx).value, c.value);
        EXPECT_EQ(registry_.readKeySecurity(endpoint_.fxPropertiesKey()).descriptor, descriptor);
        EXPECT_EQ(platform.retireTransaction(journal), PlatformStatus::Ok);
    }
}

// A value someone else changed after the transaction wrote it is left alone and reported.
TEST_F(PlatformStepsTest, RestoreNeverOverwritesAnOutsideChange) {
    auto& platform = platformFor();
    auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    auto journal = openJournal(*inspection);
    EndpointMutation mutation;
    mutation.slot = 2;
    mutation.desiredClassIds = {kClasses[2]};
    const auto applied = platform.applyJournaled({}, mutation, journal);
    ASSERT_EQ(applied.status, PlatformStatus::Ok);
    journal.mutations.push_back(*applied.recovery);
    const RegistryValueSnapshot outside{true, platform::REG_SZ, platform::registryStringBytes("{00000000-0000-0000-0000-000000000001}")};
    setValue(EndpointValueKind::SFX, outside);

    const auto restored = platform.restoreJournaled(journal);
    EXPECT_EQ(restored.status, PlatformStatus::ConcurrentChange);
    EXPECT_FALSE(restored.verified);
    EXPECT_EQ(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::SFX).value, outside);
}

// While a proof runs the endpoint's runtime carries the neutral block, recorded beside the journal
// first; destroying the platform puts the user's block back and forgets the record.
// The user's block comes back when the platform lets the suspension go, also when the object had
// written its own word into the file (the acknowledgement of the user's pitch command, which the
// neutral block leaves alone); a block the main program published during the proof is the newer
// wish and stays.
TEST_F(PlatformStepsTest, SuspensionIsRecordedAndTheUsersBlockComesBackWithThePlatform) {
    const auto path = runtimeControlFilePath(endpoint_.id);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(platform::createSharedRuntimeFile(path, kRuntimeFileBytes));
    auto user = initRuntimeControlBlock();
    user.enabled = 1;
    user.volumeLinear = 0.5f;
    user.sampleRate = user.formatSampleRate = 48000;
    user.formatChannels = 2;
    user.pitch.generation = 3;
    auto edited = user;
    edited.volumeLinear = 0.25f;
    auto block = [&] {
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        auto view = file->map(platform::MapAccess::ReadWrite);
        return copyRuntimeControlBlockFromView(view->data(), view->size());
    };
    auto publish = [&](const RuntimeControlBlock& published) {
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        auto view = file->map(platform::MapAccess::ReadWrite);
        ASSERT_TRUE(publishMappedRecord(*view, published));
    };
    // The object running the user's pitch command acknowledges it.
    auto objectAcknowledges = [&] {
        auto file = platform::openSharedFile(path, platform::MapAccess::ReadWrite);
        auto view = file->map(platform::MapAccess::ReadWrite);
        ASSERT_TRUE(acknowledgePitchPrepared(objectRuntimeView(view->data(), view->size()), user, user.pitch, 48000, 2));
    };
    const struct {
        const char* name;
        bool objectAcknowledged, publishedDuring;
        float volumeAfter;
    } cases[] = {
        {"nothing else wrote", false, false, user.volumeLinear},
        {"the object had acknowledged the pitch command", true, false, user.volumeLinear},
        {"the main program published during the proof", true, true, edited.volumeLinear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(user);
        if (c.objectAcknowledged) objectAcknowledges();
        auto& platform = platformFor();
        auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
        ASSERT_TRUE(inspection);
        ASSERT_EQ(platform.suspendRuntimeForProof(*inspection), PlatformStatus::Ok);
        EXPECT_EQ(block().enabled, 0u);
        const auto transactions = machineDataDirectory() / kTransactionsFolder;
        EXPECT_FALSE(std::filesystem::is_empty(transactions));
        if (c.publishedDuring) publish(edited);

        platform_.reset();
        EXPECT_EQ(block().enabled, 1u);
        EXPECT_EQ(block().volumeLinear, c.volumeAfter);
        EXPECT_TRUE(std::filesystem::is_empty(transactions));
    }
}

// Slot writes that are refused or have nothing to do, before the journal is touched.
TEST_F(PlatformStepsTest, ApplyRefusesBadValuesAndAcceptsAnAlreadyDesiredSlot) {
    auto& platform = platformFor();
    auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    auto journal = openJournal(*inspection);
    EndpointMutation two;
    two.slot = 2;
    two.desiredClassIds = {kClasses[2], kClasses[0]};
    EXPECT_EQ(platform.applyJournaled({}, two, journal).status, PlatformStatus::Incompatible);
    EndpointMutation nonAscii;
    nonAscii.slot = 2;
    nonAscii.desiredClassIds = {"{\xC3\xA9}"};
    EXPECT_EQ(platform.applyJournaled({}, nonAscii, journal).status, PlatformStatus::Incompatible);
    EXPECT_TRUE(savedJournal().mutations.empty());

    const RegistryValueSnapshot desired{true, platform::REG_SZ, platform::registryStringBytes(kClasses[2])};
    setValue(EndpointValueKind::SFX, desired);
    EndpointMutation already;
    already.slot = 2;
    already.desiredClassIds = {kClasses[2]};
    const auto result = platform.applyJournaled({}, already, journal);
    EXPECT_EQ(result.status, PlatformStatus::Ok);
    ASSERT_TRUE(result.recovery);
    EXPECT_TRUE(result.recovery->valueWritten);
    EXPECT_FALSE(result.recovery->baseline.exists);

    EndpointMutation global;
    global.slot = 1;
    EXPECT_EQ(platform.applyProcessingModes({}, global, journal).status, PlatformStatus::Ok);
    EXPECT_FALSE(platform.applyProcessingModes({}, global, journal).recovery);
}

// Detach's clearing: the object leaves its slot, a wrapped vendor effect goes back in its place,
// and the plan commit and the created-key retirement leave and take away their files.
TEST_F(PlatformStepsTest, ClearingPutsTheWrappedEffectBackAndPlanFilesFollowTheTransaction) {
    const std::string vendor = "{7A3B5C10-2D4E-4F60-8A91-B2C3D4E5F601}";
    // The key as a committed Apply leaves it: with the repaired descriptor of the exchange.
    const auto exchange = registry_.prepareSecurityExchange(endpoint_.fxPropertiesKey());
    ASSERT_EQ(registry_.exchangeKeySecurity(endpoint_.fxPropertiesKey(), exchange.baseline, exchange.repaired,
                                            exchange.intermediate),
              RegistryIoStatus::Ok);
    setValue(EndpointValueKind::SFX, {true, platform::REG_SZ, platform::registryStringBytes(kClasses[2])});
    setValue(EndpointValueKind::ModeSFX, *addDefaultProcessingMode({}));
    ASSERT_EQ(writeEndpointPlan(endpoint_.id, makeEndpointPlan(endpoint_.id, 1, parseClassId(vendor))),
              PlanStoreStatus::Done);

    auto& platform = platformFor();
    auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    auto journal = openJournal(*inspection);
    const auto cleared = platform.clearAttachedEffects(*inspection, journal);
    ASSERT_EQ(cleared.status, PlatformStatus::Ok);
    ASSERT_EQ(cleared.mutations.size(), 1u);  // the mode list stays with the vendor effect
    EXPECT_EQ(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::SFX).value,
              (RegistryValueSnapshot{true, platform::REG_SZ, platform::registryStringBytes(vendor)}));
    EXPECT_TRUE(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::ModeSFX).value.exists);

    // The commit writes the plan (hosting the vendor class) after the journal names both contents;
    // the restore puts the earlier plan back.
    journal.mutations = cleared.mutations;
    EndpointCandidate candidate;
    candidate.id = "sfx-single";
    candidate.classIndex = 2;
    candidate.childClassId = "{7a3b5c10-2d4e-4f60-8a91-b2c3d4e5f601}";
    AutoConfigureRequest request;
    request.inspection = *inspection;
    ASSERT_EQ(platform.beginVerificationSession(request, candidate, 7).status, PlatformStatus::Ok);
    const auto before = readPlanFile(endpoint_.id, {}, kPlanExtension);
    ASSERT_EQ(platform.commitPlacementPlan(*inspection, candidate, journal), PlatformStatus::Ok);
    const auto plan = readEndpointPlan(endpoint_.id);
    ASSERT_EQ(plan.status, PlanStoreStatus::Done);
    EXPECT_EQ(plan.record.hostsChild, 1u);
    EXPECT_EQ(plan.record.attemptStamp, 7u);
    EXPECT_EQ(formatClassId(plan.record.childClassId), vendor);
    ASSERT_TRUE(savedJournal().planRecovery);
    EXPECT_EQ(savedJournal().planRecovery->baseline.bytes, before.bytes);
    EXPECT_TRUE(platform.restoreJournaled(journal).verified);
    EXPECT_EQ(readPlanFile(endpoint_.id, {}, kPlanExtension).bytes, before.bytes);
    EXPECT_EQ(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::SFX).value,
              (RegistryValueSnapshot{true, platform::REG_SZ, platform::registryStringBytes(kClasses[2])}));

    candidate.childClassId = "{not-a-class}";
    EXPECT_EQ(platform.commitPlacementPlan(*inspection, candidate, journal), PlatformStatus::Incompatible);

    // A created-key record of an earlier Apply: the key it names goes (it is empty), then the record.
    const auto record = makeCreatedKeyRecord(inspection->fxPropertiesKeyPath);
    ASSERT_EQ(replacePlanFile(endpoint_.id, std::nullopt, record.bytes, {}, false, kCreatedKeyExtension),
              PlanStoreStatus::Done);
    EXPECT_EQ(platform.retireEarlierCreatedEffectKey(*inspection), PlatformStatus::Ok);  // holds values: kept
    EXPECT_EQ(registry_.readValue(endpoint_.fxPropertiesKey(), EndpointValueKind::SFX).status, RegistryIoStatus::Ok);
    EXPECT_FALSE(readPlanFile(endpoint_.id, {}, kCreatedKeyExtension).present);
}

// Another configurator proving a candidate on the same endpoint holds its verification objects:
// an attempt never shares them and reports a concurrent change. Any other object in the way (one
// the attempt may not open, one of another kind) leaves the attempt without its objects, an I/O
// failure. Once the name is free again the attempt goes ahead.
TEST_F(PlatformStepsTest, AVerificationObjectNameTakenByAnotherRunIsAConcurrentChangeAndAnyOtherObstacleAnIoError) {
    auto& platform = platformFor();
    auto inspection = platform.captureEndpointSnapshot(endpoint_.id);
    ASSERT_TRUE(inspection);
    AutoConfigureRequest request;
    request.inspection = *inspection;
    EndpointCandidate candidate;
    candidate.id = "efx-single";
    candidate.classIndex = 0;
    const std::string name = candidateObjectName(fnv1a64(endpoint_.id));

    struct Case {
        const char* what;
        std::function<platform::Result<platform::NamedObject>()> obstacle;
        PlatformStatus expected;
    };
    const Case cases[] = {
        {"another run's section",
         [&] { return platform::createSection(name, sizeof(CandidateRecord), kVerificationObjectSddl); },
         PlatformStatus::ConcurrentChange},
        {"a section only SYSTEM may open",
         [&] {
             platform::Result<platform::NamedObject> made = platform::Status::failure(platform::ERROR_INVALID_FUNCTION);
             asSystem([&] { made = platform::createSection(name, sizeof(CandidateRecord), "D:P(A;;GA;;;SY)"); });
             return made;
         },
         PlatformStatus::IoError},
        {"an event under the section's name",
         [&] { return platform::createEvent(name, false, false, kVerificationObjectSddl); }, PlatformStatus::IoError},
    };
    std::uint64_t stamp = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = c.obstacle();
        ASSERT_TRUE(other) << other.status().message;
        ASSERT_EQ(other->creationError(), 0u);
        EXPECT_EQ(platform.beginVerificationSession(request, candidate, stamp++).status, c.expected);

        *other = platform::NamedObject{};
        EXPECT_EQ(platform.beginVerificationSession(request, candidate, stamp++).status, PlatformStatus::Ok);
        platform.endVerificationSession();
    }
}
}  // namespace platform_steps_test_cases
