// The auto-configure platform: construction and destruction, the transaction's first save, the
// audio-engine restart, the endpoint snapshot and the end of a verification session.
#include "tallomir/windows/endpoint_platform/auto_configure_platform_state.hpp"

#include "platform/clock.hpp"

namespace tallomir::windows {

// Builds and tears down the auto-configure platform and supplies the small translations that turn
// registry and journal results into a PlatformStatus. Any result a switch does not name falls into
// IoError for the registry and JournalFailed for the journal. The working state sits in the
// Implementation behind impl_, among it the settings, the journals, the registry, the activation
// platform, the probe and the session. Destruction ends the verification session first and then
// settles a runtime suspension that is still held.
PlatformStatus platformStatusFromRegistry(RegistryIoStatus status) {
    switch (status) {
        case RegistryIoStatus::Ok: return PlatformStatus::Ok;
        case RegistryIoStatus::AccessDenied: return PlatformStatus::AccessDenied;
        case RegistryIoStatus::Conflict: return PlatformStatus::ConcurrentChange;
        default: return PlatformStatus::IoError;
    }
}

// AccessDenied stays separate so a caller can tell a rights problem from every other failed save,
// which becomes JournalFailed.
PlatformStatus platformStatusFromJournalWrite(JournalWriteStatus status) {
    switch (status) {
        case JournalWriteStatus::Ok: return PlatformStatus::Ok;
        case JournalWriteStatus::AccessDenied: return PlatformStatus::AccessDenied;
        default: return PlatformStatus::JournalFailed;
    }
}

// A key path without a parent gives an empty string rather than a path that begins with a
// backslash, so the caller has to test for empty before using the result.
std::string siblingKeyPath(std::string_view keyPath, std::string_view name) {
    const auto parent = parentKeyPath(keyPath);
    return parent.empty() ? std::string() : parent + "\\" + std::string(name);
}

FileSnapshot makeCreatedKeyRecord(std::string_view effectKeyPath) {
    const std::string text = "tallomir-created-effect-key/v1\n" + std::string(effectKeyPath) + "\n";
    return {true, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// ---- Implementation ----------------------------------------------------------------------------

Win32EndpointAutoConfigurePlatform::Implementation::Implementation(
    Win32AutoConfigureSettings settingsIn, IRegistryApi* registryOverride,
    std::unique_ptr<IEndpointActivationPlatform> activationOverride)
    : settings(std::move(settingsIn)), journals(settings.transactionsDirectory) {
    // The override is borrowed: the second public constructor passes the address of its reference
    // argument, so that object must outlive the platform. The activation override, in contrast, is
    // owned from here on.
    if (registryOverride) registry = registryOverride;
    // The probe holds a stream on the endpoint: it goes before the services stop.
    activation = activationOverride ? std::move(activationOverride)
                                    : std::make_unique<Win32EndpointActivationPlatform>([this] { probe.reset(); });
}

Win32EndpointAutoConfigurePlatform::Implementation::~Implementation() = default;

// Works on a copy, so the caller's journal gains the records only when the caller adds them
// itself. The records go after the mutations the journal already holds, and the saved phase is
// CandidateApplied whatever phase the caller's journal is in.
bool Win32EndpointAutoConfigurePlatform::Implementation::persistWith(
    const TransactionJournal& journal, const std::vector<EndpointMutationRecovery>& records) {
    auto copy = journal;
    copy.mutations.insert(copy.mutations.end(), records.begin(), records.end());
    copy.phase = TransactionJournalPhase::CandidateApplied;
    return journals.save(copy) == JournalWriteStatus::Ok;
}

// ---- The platform --------------------------------------------------------------------------------

Win32EndpointAutoConfigurePlatform::Win32EndpointAutoConfigurePlatform(Win32AutoConfigureSettings settings)
    : impl_(std::make_unique<Implementation>(std::move(settings), nullptr, nullptr)) {}

Win32EndpointAutoConfigurePlatform::Win32EndpointAutoConfigurePlatform(
    Win32AutoConfigureSettings settings, IRegistryApi& registry, std::unique_ptr<IEndpointActivationPlatform> activation)
    : impl_(std::make_unique<Implementation>(std::move(settings), &registry, std::move(activation))) {}

Win32EndpointAutoConfigurePlatform::~Win32EndpointAutoConfigurePlatform() {
    endVerificationSession();
    // A platform destroyed before resumeRuntime was called still gives the user's control block
    // back here, unless the main program has published since.
    impl_->replaceRuntimeSuspension(nullptr);
}

PlatformStatus Win32EndpointAutoConfigurePlatform::beginTransaction(TransactionJournal& journal) {
    return platformStatusFromJournalWrite(impl_->journals.save(journal));
}

ActivationResult Win32EndpointAutoConfigurePlatform::activateEndpoint(const std::string& endpointId,
                                                                      const Cancellation& cancellation,
                                                                      bool fullRestart) {
    return restartAudioEngine(*impl_->activation, endpointId, cancellation, ActivationTimings{}, fullRestart);
}

std::optional<EndpointInspection> Win32EndpointAutoConfigurePlatform::captureEndpointSnapshot(
    const std::string& endpointId) {
    return tryInspectEndpointEffects(endpointId, impl_->settings.direction, impl_->settings.classIds, true);
}

// The destructor calls this unconditionally, so it has to work with no session open.
void Win32EndpointAutoConfigurePlatform::endVerificationSession() {
    impl_->probe.reset();
    impl_->session.reset();
    impl_->sessionRecord = {};
    impl_->sessionCandidate = {};
}

std::uint64_t Win32EndpointAutoConfigurePlatform::monotonicMilliseconds() { return platform::tickCount64(); }

}  // namespace tallomir::windows
