// A configurator run that is ended abruptly: the real platform wrapped in a decorator that ends
// the process (no destructors, no cleanup) right after its n-th call, as a kill would.
//
//   configurator_kill_helper run <n> <endpoint id> <module token> <report file>
//       (n = 0: never; the report names the calls made and the outcome)
//   configurator_kill_helper suspend <endpoint id>                  (ends while the runtime is suspended)
//   configurator_kill_helper detach <n> <endpoint id> <report file>
//       a detach whose process is killed (SIGKILL) right after its n-th registry call (n = 0:
//       never; the report names the registry calls made and the outcome)
#include "tallomir/windows/endpoint_autoconfig/auto_configure_run.hpp"
#include "tallomir/windows/endpoint_autoconfig/journaled_detach.hpp"
#include "tallomir/windows/endpoint_platform/audio_service_restart.hpp"
#include "tallomir/windows/endpoint_platform/auto_configure_platform.hpp"
#include "tallomir/windows/machine_data_folder.hpp"
#include "killing_registry.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tallomir::windows;

namespace {

const std::array<std::string, 3> kClasses = {"{1D128F47-C151-425E-A388-153D958BBD7E}",
                                              "{4729880E-B181-4984-8801-BAA84F25FBFA}",
                                              "{8D4DA10A-44F5-4B38-8714-5B89127C6519}"};

// Forwards each call to the inner platform and counts it once it has returned. A kill at n
// therefore leaves the full effect of call n behind, while the run never sees its result and
// starts no call n + 1.
class KillingPlatform final : public IEndpointAutoConfigurePlatform {
public:
    KillingPlatform(IEndpointAutoConfigurePlatform& inner, unsigned killAfter) : inner_(inner), killAfter_(killAfter) {}
    unsigned calls() const { return calls_; }

    // The inner call is the argument of counted(), so it has finished before the count moves; the
    // other overrides that return a value rely on the same order.
    RestoreAttemptResult recoverInterruptedTransaction(const std::string& id) override {
        return counted(inner_.recoverInterruptedTransaction(id));
    }
    PlatformStatus beginTransaction(TransactionJournal& j) override { return counted(inner_.beginTransaction(j)); }
    PlatformStatus ensureEffectKey(const EndpointInspection& i, TransactionJournal& j) override {
        return counted(inner_.ensureEffectKey(i, j));
    }
    PlatformStatus restoreCreatedEffectKey(TransactionJournal& j) override {
        return counted(inner_.restoreCreatedEffectKey(j));
    }
    PlatformStatus retireEarlierCreatedEffectKey(const EndpointInspection& i) override {
        return counted(inner_.retireEarlierCreatedEffectKey(i));
    }
    JournaledApplyResult applyJournaled(const EndpointCandidate& c, const EndpointMutation& m,
                                        TransactionJournal& j) override {
        return counted(inner_.applyJournaled(c, m, j));
    }
    EffectClearResult clearAttachedEffects(const EndpointInspection& i, TransactionJournal& j) override {
        return counted(inner_.clearAttachedEffects(i, j));
    }
    std::optional<EndpointInspection> captureEndpointSnapshot(const std::string& id) override {
        return counted(inner_.captureEndpointSnapshot(id));
    }
    JournaledApplyResult applyProcessingModes(const EndpointCandidate& c, const EndpointMutation& m,
                                              TransactionJournal& j) override {
        return counted(inner_.applyProcessingModes(c, m, j));
    }
    SystemEffectsResult ensureSystemEffectsEnabled(const EndpointInspection& i, TransactionJournal& j) override {
        return counted(inner_.ensureSystemEffectsEnabled(i, j));
    }
    PlatformStatus updateTransaction(TransactionJournal& j) override { return counted(inner_.updateTransaction(j)); }
    PlatformStatus suspendRuntimeForProof(const EndpointInspection& i) override {
        return counted(inner_.suspendRuntimeForProof(i));
    }
    // A void result cannot pass through counted(), so the count is taken by hand, again after the
    // inner call.
    void resumeRuntime() override {
        inner_.resumeRuntime();
        count();
    }
    VerificationAttempt beginVerificationSession(const AutoConfigureRequest& r, const EndpointCandidate& c,
                                                 std::uint64_t stamp) override {
        return counted(inner_.beginVerificationSession(r, c, stamp));
    }
    ActivationResult activateEndpoint(const std::string& id, const Cancellation& c, bool full) override {
        return counted(inner_.activateEndpoint(id, c, full));
    }
    // Counts as one step however often the proof polls `c`, so no kill lands inside a proof.
    CandidateProofResult proveCandidate(const std::string& id, const VerificationExpectation& e,
                                        const std::vector<ExcludedProcess>& x, std::uint64_t t,
                                        const Cancellation& c) override {
        return counted(inner_.proveCandidate(id, e, x, t, c));
    }
    PlatformStatus commitPlacementPlan(const EndpointInspection& i, const EndpointCandidate& c,
                                       TransactionJournal& j) override {
        return counted(inner_.commitPlacementPlan(i, c, j));
    }
    RestoreAttemptResult restoreJournaled(TransactionJournal& j) override { return counted(inner_.restoreJournaled(j)); }
    PlatformStatus retireTransaction(TransactionJournal& j) override { return counted(inner_.retireTransaction(j)); }
    void endVerificationSession() override {
        inner_.endVerificationSession();
        count();
    }
    // Left out of the count: reading the clock changes nothing a recovery would have to undo, and
    // such reads would only shift the numbering of the steps.
    std::uint64_t monotonicMilliseconds() override { return inner_.monotonicMilliseconds(); }

private:
    // The increment comes first, so the first call is number 1 and a killAfter_ of 0 is not met.
    // _Exit skips destructors and exit handlers, which could otherwise tidy up what the recovery
    // is meant to find; the tests expect the code 70.
    void count() {
        if (++calls_ == killAfter_) std::_Exit(70);
    }
    template <typename T>
    T counted(T value) {
        count();
        return value;
    }
    // Not owned: the inner platform has to outlive this object, which main ensures by declaring
    // `real` first.
    IEndpointAutoConfigurePlatform& inner_;
    unsigned killAfter_;
    unsigned calls_ = 0;
};

// `moduleToken` is the identity of the effect library in a run, worked out by the test and passed
// in decimal; the other two modes get none on their command line and use fixed numbers.
Win32AutoConfigureSettings settings(std::uint64_t moduleToken) {
    Win32AutoConfigureSettings s;
    s.transactionsDirectory = machineDataDirectory() / kTransactionsFolder;
    s.classIds = kClasses;
    s.moduleToken = moduleToken;
    return s;
}

// The report of a run that was not killed: the calls it made and its outcome. 0, or 3 when the
// report cannot be written.
int writeReport(const char* path, unsigned calls, AutoConfigureOutcome outcome) {
    std::FILE* report = std::fopen(path, "w");
    if (!report) return 3;
    // The tests read this back with "%u %63s", for example "12 verified", so the outcome name has
    // to stay one word of at most 63 characters.
    std::fprintf(report, "%u %s\n", calls, std::string(autoConfigureOutcomeName(outcome)).c_str());
    std::fclose(report);
    return 0;
}

}  // namespace

// Exit codes: 0 for a finished run with its report written, whatever the outcome; 2 when the
// endpoint cannot be captured or suspended; 3 when the report cannot be written; 64 for wrong
// arguments; 70 for the deliberate end.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc == 6) {
        Win32EndpointAutoConfigurePlatform real(settings(std::strtoull(argv[4], nullptr, 10)));
        KillingPlatform platform(real, static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
        AutoConfigureRequest request;
        // Captured through `real`, not through the decorator, so that call 1 is the first one the
        // transaction itself makes.
        auto inspection = real.captureEndpointSnapshot(argv[3]);
        if (!inspection) return 2;
        request.inspection = *inspection;
        request.classIds = kClasses;
        request.generation = 1;
        const auto result = runAutoConfigureTransaction(platform, request);
        return writeReport(argv[5], platform.calls(), result.outcome);
    }
    if (mode == "detach" && argc == 5) {
        // Here the registry does the counting, so a kill can fall between two registry calls of a
        // single platform step. SIGKILL cannot be caught, and the parent sees a signal instead of
        // an exit code. The `false` leaves the security exchange working; the tests pass true to
        // make it fail.
        KillingRegistry registry(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), false,
                                 [] { std::raise(SIGKILL); });
        Win32EndpointAutoConfigurePlatform platform(settings(0), registry);
        DetachRequest request;
        auto inspection = platform.captureEndpointSnapshot(argv[3]);
        if (!inspection) return 2;
        request.inspection = *inspection;
        request.generation = 1;
        const auto result = runJournaledDetach(platform, request);
        // Reports the registry's count, which the test then uses as the upper bound for n.
        return writeReport(argv[4], registry.calls(), result.outcome);
    }
    if (mode == "suspend" && argc == 3) {
        Win32EndpointAutoConfigurePlatform real(settings(1));
        auto inspection = real.captureEndpointSnapshot(argv[2]);
        // The suspension has to succeed before the abrupt end; otherwise code 2 tells the test
        // that there is nothing to recover.
        if (!inspection || real.suspendRuntimeForProof(*inspection) != PlatformStatus::Ok) return 2;
        // Ends without resumeRuntime and without the destructor of `real`, so the endpoint stays
        // neutral until a later run recovers it.
        std::_Exit(70);
    }
    return 64;
}
