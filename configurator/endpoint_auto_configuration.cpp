/*
 * Configures one endpoint automatically, from staging the library to the exit code. Two
 * transactions are nested: the guard's class registration is the outer one, and the platform's
 * endpoint change is the inner one, which counts only once the outer one commits. After a verified
 * run the state document is published, the commit decision recorded and both journals cleared, in
 * that order. When the guard has not committed, the registration is put back, preceded by the
 * endpoint if its run had already been verified. The machine transaction lock is held throughout.
 */
#include "configurator/endpoint_auto_configuration.hpp"

#include "configurator/apo_classes.hpp"
#include "configurator/component_registration_guard.hpp"
#include "configurator/endpoint_files.hpp"
#include "configurator/placement_memory.hpp"
#include "configurator/self_test_command.hpp"
#include "platform/clock.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "tallomir/windows/apo-runtime/apo_classes.hpp"
#include "tallomir/windows/endpoint_autoconfig/auto_configure_run.hpp"
#include "tallomir/windows/endpoint_platform/apo_module_staging.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/endpoint_platform/configurator_strings.hpp"
#include "tallomir/windows/endpoint_platform/configurator_trace.hpp"
#include "tallomir/windows/endpoint_platform/transaction_journal.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "tallomir/windows/uninstall_cleanup/machine_transaction_lock.hpp"

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace tallomir::windows {
namespace {

// The property's GUID and the comma before its number; modeValueName appends 5, 6 or 7 to get the
// full registry value name.
constexpr std::string_view kModeValuePrefix = "{d3993a3f-99c2-4402-b5ec-a92a0367664b},";
// Ten reads with a pause before each but the first sleep at most 9 x 50 = 450 ms.
constexpr int kLoadMarkerReads = 10;
constexpr auto kLoadMarkerPause = std::chrono::milliseconds(50);

// Copies the UTF-8 bytes one by one, because u8string gives char8_t text in C++20. path.string()
// would go through the process's narrow code page on Windows and could lose characters.
std::string pathText(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string_view yesNo(bool value) { return value ? "yes" : "no"; }

// The class the object takes in each slot: stream in LFX, SFX and CSFX, mode in MFX and CMFX,
// endpoint in GFX, EFX and CEFX.
std::string_view slotClassId(std::uint8_t slot) {
    // The indexes below rely on this order of the descriptions. If it changes, the state document
    // names the wrong class and the load marker is looked up under the wrong one.
    const auto classes = apoClassDescriptions();  // Stream, Mode, Endpoint
    switch (slot) {
        case kSlotLFX:
        case kSlotSFX:
        case kSlotCSFX: return classes[0].classId;
        case kSlotMFX:
        case kSlotCMFX: return classes[1].classId;
        default: return classes[2].classId;
    }
}

// SFX, MFX and EFX carry a processing-mode list beside their slot value.
std::string modeValueName(std::uint8_t slot) {
    // The other slots give an empty name, which the state document then carries as an empty
    // modeValueName.
    switch (slot) {
        case kSlotSFX: return std::string(kModeValuePrefix) + "5";
        case kSlotMFX: return std::string(kModeValuePrefix) + "6";
        case kSlotEFX: return std::string(kModeValuePrefix) + "7";
        default: return {};
    }
}

// Holds what is known from staging alone. Failures from before the guard exists use it as it is,
// with the registration fields at their defaults.
ComponentRegistrationReport stagingReport(const ApoDeploymentResult& staging) {
    ComponentRegistrationReport report;
    report.bundledModulePath = pathText(staging.deployedPath);
    report.stagedModulePath = pathText(staging.stagedPath);
    report.contentIdentity = staging.contentHash;
    report.bundledComponentVersion = std::string(apo::kComponentVersion);
    return report;
}

// Adds the guard's outcome to the staging facts; usable once a guard has been constructed, also
// for the result of its restore.
ComponentRegistrationReport componentRegistrationReport(const ComponentRegistrationResult& state,
                                                        const ApoDeploymentResult& staging) {
    auto report = stagingReport(staging);
    report.state = state.state;
    report.changedValues = state.changedValues;
    report.verified = state.verified;
    report.rollbackVerified = state.rollbackVerified;
    report.detail = state.detail;
    return report;
}

// The staged copy, and every module a class registration names now: pruning keeps them all.
std::vector<std::filesystem::path> modulesToKeep(const std::filesystem::path& staged) {
    // The new copy is listed outright, because at this point no class registration needs to name
    // it yet.
    std::vector<std::filesystem::path> keep{staged};
    Win32ComponentRegistrationStore store;
    const auto classes = apoClassDescriptions();
    for (const auto& description : {classes[2], classes[1], classes[0]}) {
        // The unnamed value of InprocServer32 holds the path of the class's DLL. A class that is
        // not registered, or whose value cannot be read, adds nothing to the list.
        const auto read =
            store.readValue("SOFTWARE\\Classes\\CLSID\\" + std::string(description.classId) + "\\InprocServer32", "");
        if (read.status != 0 || !read.value.exists) continue;
        auto value = read.value;
        // 2 is REG_EXPAND_SZ and 1 is REG_SZ. The value is relabelled as a plain string for
        // parsing, and its variables are expanded afterwards; a path still holding something like
        // %ProgramData% would not match a real file.
        const bool expandable = value.type == 2;
        if (expandable) value.type = 1;
        auto path = modulePathFromRegistryValue(value);
        if (!path) continue;
        if (expandable) {
            const auto expanded = platform::expandEnvironmentStrings(pathText(*path), 520);
            if (!expanded) continue;
            path = std::filesystem::path(std::u8string(expanded->begin(), expanded->end()));
        }
        // Classes that share one module add the same path again; the list is not made unique.
        keep.push_back(*path);
    }
    return keep;
}

// Writes one line for the result and one for each attempt, so the trace shows which candidates
// were tried and how far each got.
void traceResult(const AutoConfigureResult& result) {
    configuratorTrace("=== result outcome=" + std::string(autoConfigureOutcomeName(result.outcome)) +
                      " summary=" + result.summary + " committed=" + result.committedCandidateId);
    for (const auto& attempt : result.attempts) {
        configuratorTrace("    attempt " + attempt.stage + "/" + attempt.storage + " id=" + attempt.candidateId +
                          " failure=" + (attempt.failureCode.empty() ? "(none)" : attempt.failureCode) +
                          " proofPhase=" + attempt.proofPhase + " applied=" +
                          std::string(yesNo(attempt.registryApplied)) + " reloaded=" +
                          std::string(yesNo(attempt.serviceReloaded)) + " initVerified=" +
                          std::string(yesNo(attempt.initializationVerified)));
    }
}

// Builds and publishes the state document for a verified run. False means that no slot could be
// derived or the write failed, and the caller then rolls the endpoint back. The load marker is
// recorded as evidence only: a missing one does not make this fail.
bool publishEndpointState(EndpointDirection direction, const std::filesystem::path& stagedModule,
                          ComponentRegistrationGuard& guard, const EndpointInspection& inspection,
                          const AutoConfigureResult& result) {
    const auto slot = parseSlotStorageLabel(result.committedCandidateId);
    if (!slot) {
        configuratorTrace("state: no slot for candidate " + result.committedCandidateId);
        return false;
    }
    EndpointStateRecord record;
    record.direction = direction;
    record.endpointId = inspection.endpointId;
    record.endpointRegistryPath = inspection.fxPropertiesKeyPath;
    record.slot = *slot;
    record.apoDll = pathText(stagedModule);
    record.committedCandidateId = result.committedCandidateId;

    // The object writes its marker when the fresh engine loads it; give it half a second.
    for (int read = 0; read < kLoadMarkerReads; ++read) {
        // The first read is immediate, so a marker that already shows processing costs no wait.
        if (read > 0) std::this_thread::sleep_for(kLoadMarkerPause);
        const auto marker = readApoLoadMarker(inspection.endpointId, slotClassId(*slot));
        // A missing marker, or one that does not match, leaves the values of an earlier good read
        // in the record.
        if (!marker.exists || !marker.matches) continue;
        // A later matching marker replaces the earlier one. The values are positional and must
        // follow the field order of the record's marker.
        record.loadMarker = {marker.initialized, marker.runtimeMapped,  marker.locked,
                             marker.passthroughOnly, marker.processCalls, marker.sampleFormat};
        // Processed audio is the strongest evidence, so polling ends there. An object that is
        // loaded but idle is read until the tries run out, and its last matching marker is kept.
        if (marker.processCalls != 0) break;
    }
    // The proof flags come from the first attempt with the committed id. If none has it, both keep
    // their defaults.
    for (const auto& attempt : result.attempts) {
        if (attempt.candidateId != result.committedCandidateId) continue;
        record.initializationTransactionVerified = attempt.initializationVerified;
        record.processingTransactionVerified = attempt.processVerified;
        break;
    }
    configuratorTrace("state: transactionVerified=" + std::string(yesNo(record.initializationTransactionVerified)) +
                      " markerLocked=" + std::string(yesNo(record.loadMarker.locked)) +
                      " processCalls=" + std::to_string(record.loadMarker.processCalls) +
                      " passthroughOnly=" + std::string(yesNo(record.loadMarker.passthroughOnly)));
    // The document goes through the guard's journal, which also takes the commit decision, so
    // publishing has to come before recordCommitDecision.
    if (!guard.journal().publishState(buildEndpointStateDocument(record))) {
        configuratorTrace("state: publishing the endpoint state failed");
        return false;
    }
    return true;
}

// For the exits before the run: the result has no attempts and no committed slot. Without a report
// argument the registration part is empty, as when the lock was not obtained.
AutoConfigureCommandResult failure(std::string endpointId, AutoConfigureOutcome outcome, std::string summary,
                                   int exitCode, ComponentRegistrationReport report = {}) {
    AutoConfigureCommandResult result;
    result.endpointId = std::move(endpointId);
    result.outcome = outcome;
    result.summary = std::move(summary);
    result.componentRegistration = std::move(report);
    result.exitCode = exitCode;
    return result;
}

}  // namespace

// Turns a candidate id back into its slot number. The id must equal a slot's storage label, with
// or without "-child"; anything else, an empty id included, gives no slot unless a label matches
// it.
std::optional<std::uint8_t> parseSlotStorageLabel(std::string_view candidateId) {
    // Both forms of an id mean the same slot: the label of slot 6 followed by "-child" loses those
    // 6 characters and gives 6.
    if (candidateId.ends_with("-child")) candidateId.remove_suffix(6);
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
        if (fxSlotStorageLabel(slot) == candidateId) return slot;
    }
    return std::nullopt;
}

// The fixed fields describe a committed automatic run, so a record may be passed only after a
// Verified outcome. The slot decides four of the fields: the label, both value names and the class
// id.
nlohmann::json buildEndpointStateDocument(const EndpointStateRecord& record) {
    nlohmann::json document{
        {"schemaVersion", 3},
        {"runtimeVersion", 50u},
        {"flow", record.direction == EndpointDirection::Capture ? "Capture" : "Render"},
        {"endpointId", record.endpointId},
        {"endpointRegistryPath", record.endpointRegistryPath},
        {"selectedSlot", std::string(effectSlotLabel(static_cast<EffectSlotKind>(record.slot)))},
        {"slotValueName", effectSlotValueName(static_cast<EffectSlotKind>(record.slot))},
        {"modeValueName", modeValueName(record.slot)},
        {"apoClsid", std::string(slotClassId(record.slot))},
        {"apoDll", record.apoDll},
        {"disableSystemEffectsValueName", std::string(disableSysFxPropertyName())},
        {"committedCandidateId", record.committedCandidateId},
        {"useOriginalApo", false},
        {"signalEnhancementsEnabled", true},
        {"exclusiveModeAllowed", false},
        {"verificationBypassed", false},
        {"verifiedApoLoaded", true},
        {"restartRequired", false},
        {"dryRun", false},
        {"autoConfigured", true},
        {"initializationTransactionVerified", record.initializationTransactionVerified},
        {"processingTransactionVerified", record.processingTransactionVerified}};
    // The marker's fields go into the same document, beside the transaction flags, so observed
    // loading and proven transactions can be told apart.
    writeLoadMarkerFields(document, record.loadMarker);
    return document;
}

// Every exit returns a result with an exit code and a summary. The lock is declared before the
// guard and is therefore released after it, so the guard's destructor still runs under the lock.
AutoConfigureCommandResult autoConfigureEndpointCommand(const std::u16string& endpointIdWide,
                                                        EndpointDirection direction,
                                                        const AutoConfigureProgressCallback& progress) {
    const std::string endpointId = narrowUtf8(endpointIdWide);

    // 1. One configurator at a time changes the machine; never waited for.
    const auto lock = MachineTransactionLock::acquire();
    // Nothing has been staged, registered or written yet, so this exit has nothing to put back.
    if (!lock.owned()) {
        return failure(endpointId, AutoConfigureOutcome::ConcurrentChange, "machine-transaction-lock-unavailable",
                       kAutoConfigureLockUnavailable);
    }

    // The trace is on before staging, so that the pruning lines are kept too.
    ensureLogsDirectory();

    // 2.-3. A content-addressed copy of the library beside this program.
    const auto dataRoot = dataRootPath();
    const auto program = platform::currentExecutablePath();
    ApoDeploymentResult staging;
    // Set beforehand so that an unknown program path, which skips the call below, takes the same
    // failure exit with "deployed-apo-path-marker-invalid".
    staging.resolveStatus = DeployedApoStatus::MarkerInvalid;
    if (program) staging = resolveAndStageApoModule(program->parent_path(), dataRoot, {});
    // All of these must hold before the copy is used. The summary names the first stage that
    // failed: a library that resolved but was not staged, or came with a hash that is not 64
    // characters long, gives "audio-service-apo-staging-failed".
    if (staging.resolveStatus != DeployedApoStatus::Resolved || staging.stageStatus != ApoStageStatus::Staged ||
        staging.deployedPath.empty() || staging.stagedPath.empty() || staging.contentHash.size() != 64) {
        const char* summary = staging.resolveStatus == DeployedApoStatus::MarkerInvalid ? "deployed-apo-path-marker-invalid"
                              : staging.resolveStatus != DeployedApoStatus::Resolved    ? "deployed-apo-missing"
                                                                                        : "audio-service-apo-staging-failed";
        return failure(endpointId, AutoConfigureOutcome::RecoveryRequired, summary, kAutoConfigurePreflightFailed,
                       stagingReport(staging));
    }

    // 4. The copy must create all three classes before anything names it.
    if (!createsEveryApoClass(staging.stagedPath)) {
        return failure(endpointId, AutoConfigureOutcome::RecoveryRequired, "deployed-apo-class-validation-failed",
                       kAutoConfigurePreflightFailed, stagingReport(staging));
    }

    // 5. Staged copies nothing names any more, and logs from before the object capped them.
    if (const auto pruned = pruneStagedApoModules(dataRoot, modulesToKeep(staging.stagedPath)); pruned > 0)
        configuratorTrace("staging: pruned " + std::to_string(pruned) + " unused staged APO build(s)");
    if (const auto removed = removePreCapApoLogs(); removed > 0)
        configuratorTrace("logs: removed " + std::to_string(removed) + " bytes of pre-cap APO log");

    // 6.-7. The platform's settings and the staged module's identity.
    Win32AutoConfigureSettings settings;
    // The detach command uses the same folder, so both commands keep an endpoint's journal in one
    // place.
    settings.transactionsDirectory = dataRoot / kTransactionsFolder;
    settings.classIds = apoClassIdsEndpointFirst();
    settings.moduleToken = readFileIdentity(staging.stagedPath);
    // 0 stands for an unreadable identity. The check comes before the guard, so this exit leaves
    // the registration as it was.
    if (settings.moduleToken == 0) {
        return failure(endpointId, AutoConfigureOutcome::RecoveryRequired, "deployed-apo-identity-unavailable",
                       kAutoConfigurePreflightFailed, stagingReport(staging));
    }
    settings.direction = direction;

    // 8. The registration of the classes for the staged copy, under the registration journal.
    const std::uint64_t generation = platform::systemTimeAsFileTime();
    // The constructor does the registration work, and its outcome is read from state() right
    // after. The same generation goes into the run's request, tying the two transactions together.
    // The direction is passed as 1 for capture and 0 for render.
    ComponentRegistrationGuard guard(staging.stagedPath, apoClassDescriptions(), endpointId,
                                     direction == EndpointDirection::Capture ? 1 : 0, generation);
    const auto& registered = guard.state();
    // Current means the registration already fitted, Refreshed that it was brought up to date. Any
    // other state ends the command before the endpoint is inspected, with RecoveryRequired only
    // where the guard itself reports it.
    if (registered.state != ComponentRegistrationState::Current &&
        registered.state != ComponentRegistrationState::Refreshed) {
        return failure(endpointId,
                       registered.state == ComponentRegistrationState::RecoveryRequired
                           ? AutoConfigureOutcome::RecoveryRequired
                           : AutoConfigureOutcome::FailedRestored,
                       "component-registration-preflight-failed", kAutoConfigurePreflightFailed,
                       componentRegistrationReport(registered, staging));
    }

    // 9. The endpoint's transaction counts as committed only with the registration's commit.
    settings.registrationReady = true;
    // Both fields must be set before the platform is built from these settings further down.
    settings.journalFilter = guard.committedRegistrationQuery();
    configuratorTrace("=== auto-configure-" + std::string(endpointDirectionName(direction)) + " endpoint=" + endpointId);

    // 10. The endpoint as it is; a missing effect key counts as empty slots.
    const auto inspected = inspectEndpointEffects(endpointId, direction, settings.classIds, true);
    if (!inspected.inspection) {
        const std::string summary(inspectionFailureName(inspected.error));
        configuratorTrace("inspection: failed summary=" + summary);
        // The guard may already have changed the registration for an endpoint that cannot be read,
        // so it is put back here. The outcome is FailedRestored if nothing had to change or the
        // rollback was verified, otherwise RecoveryRequired.
        const auto restored = guard.restore();
        const bool clean = restored.state == ComponentRegistrationState::Current || restored.rollbackVerified;
        return failure(endpointId, clean ? AutoConfigureOutcome::FailedRestored : AutoConfigureOutcome::RecoveryRequired,
                       summary, kAutoConfigureInspectionFailed, componentRegistrationReport(restored, staging));
    }
    const auto& inspection = *inspected.inspection;

    // 11. The run's request, with the placement verified last time as a hint.
    AutoConfigureRequest request;
    request.inspection = inspection;
    request.classIds = settings.classIds;
    request.generation = generation;
    request.progress = progress;
    // The record is handed over even when it no longer fits the endpoint; the comparison below
    // only words the trace line.
    request.remembered = loadPlacementRecord(endpointId);
    if (request.remembered) {
        configuratorTrace("placement: last verified " + std::string(fxSlotStorageLabel(request.remembered->slot)) +
                          (placementMatchesEndpoint(*request.remembered, inspection)
                               ? " (tried first)"
                               : " (driver or Windows changed; full ladder)"));
    }

    // 12.-15. The run, its commit, and the way back when anything did not commit.
    AutoConfigureCommandResult result;
    // Stays true when no endpoint rollback is needed, so the check after the registration's
    // restore then depends on the registration alone.
    bool rollbackSucceeded = true;
    bool endpointRolledBack = false;
    {
        // The block ends the platform's life before the journal file is looked for. The settings
        // are not moved in, because their transactions folder is read again afterwards.
        Win32EndpointAutoConfigurePlatform platform(settings);
        // Assigns only the base part of the result; the command's own fields, such as the exit
        // code and the registration report, are filled in later.
        static_cast<AutoConfigureResult&>(result) = runAutoConfigureTransaction(platform, request);
        result.endpointId = endpointId;
        traceResult(result);

        bool needsRollback = false;
        if (result.outcome == AutoConfigureOutcome::Verified) {
            const bool published = publishEndpointState(direction, staging.stagedPath, guard, inspection, result);
            // The decision is recorded only for a published state, so a recorded decision has a
            // state document behind it.
            const bool decided = published && guard.recordCommitDecision();
            if (decided) {
                // From the recorded decision on, the new configuration stands. A failed cleanup
                // therefore asks for recovery and does not request a rollback, and the
                // registration's journal is kept if the endpoint's could not be discarded.
                const bool finished = platform.discardVerifiedJournal() == PlatformStatus::Ok;
                if (!finished || !guard.cleanupCommittedJournal()) {
                    result.outcome = AutoConfigureOutcome::RecoveryRequired;
                    result.summary = "committed-transaction-cleanup-requires-recovery";
                }
            } else {
                if (published) configuratorTrace("state: recording the commit decision failed");
                // Provisional: the restore below turns it into RecoveryRequired if the old values
                // cannot be put back.
                result.outcome = AutoConfigureOutcome::FailedRestored;
                result.summary = "outer-endpoint-publication-failed";
                needsRollback = true;
            }
            // The outcome is tested again because the commit steps above may have changed it; a
            // placement that needs recovery is not remembered as a hint for the next run.
            if (result.outcome == AutoConfigureOutcome::Verified && result.committedSlot)
                rememberPlacement(endpointId, inspection, *result.committedSlot);
        }

        // Also reached by runs that did not verify. For those only the registration is restored
        // here; the endpoint is rolled back just when a verified run could not be published.
        if (!guard.committed()) {
            if (needsRollback) {
                // The endpoint goes first, in reverse order of the changes, so its slots are put
                // back while the classes they name are still registered.
                rollbackSucceeded = platform.restoreVerifiedJournal().verified;
                endpointRolledBack = true;
            }
            const auto restored = guard.restore();
            if (!rollbackSucceeded ||
                (restored.state != ComponentRegistrationState::Current && !restored.rollbackVerified)) {
                result.outcome = AutoConfigureOutcome::RecoveryRequired;
                // Appending keeps the first cause readable, for example
                // "outer-endpoint-publication-failed; baseline-recovery-required".
                result.summary += "; baseline-recovery-required";
            } else if (restored.changedValues != 0 || endpointRolledBack) {
                // The light restart: the endpoint builder keeps running, so the break is short.
                const auto reload = platform.activateEndpoint(endpointId, {}, false);
                if (!reload.succeeded) {
                    result.outcome = AutoConfigureOutcome::RecoveryRequired;
                    result.summary += "; baseline-audio-graph-reload-failed";
                }
            }
        }
    }

    // 16.
    // A run that must be recovered names the journal the next run recovers from, while it is there.
    if (result.outcome == AutoConfigureOutcome::RecoveryRequired) {
        // The store is built just to work out the path. The check does not throw, and without a
        // journal file the result's path stays empty.
        const auto journal = TransactionJournalStore(settings.transactionsDirectory).journalPath(endpointId);
        std::error_code error;
        if (std::filesystem::is_regular_file(journal, error)) result.recoveryJournalPath = journal.string();
    }
    // The guard's state is read at the end, so the report tells how the registration ended after a
    // commit or a restore.
    result.componentRegistration = componentRegistrationReport(guard.state(), staging);
    // Outcomes other than Verified and RestartRequired share one code; callers tell them apart by
    // the outcome and the summary.
    result.exitCode = result.outcome == AutoConfigureOutcome::Verified          ? kAutoConfigureVerified
                      : result.outcome == AutoConfigureOutcome::RestartRequired ? kAutoConfigureRestartRequired
                                                                                : kAutoConfigureFailed;
    return result;
}

}  // namespace tallomir::windows
