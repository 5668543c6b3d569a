// Attaching the object to endpoints by running the configurator in its automatic mode.
#include "audio_backend/configurator_location.hpp"
#include "audio_backend/configurator_runner.hpp"
#include "audio_backend/endpoint_readiness.hpp"
#include "audio_backend/windows_apo_backend.hpp"

#include "platform/clock.hpp"

#include <thread>

namespace zemb {

namespace tw = tallomir::windows;

namespace {

// Counts only capture endpoints that still need the configurator. If 18 such ids are passed, the
// first 16 run and the last 2 are refused.
constexpr std::size_t kMaxBatchEndpoints = 16;
// With the 50 ms pause this allows roughly 40 samples, fewer when a status query itself takes
// time.
constexpr std::uint64_t kActiveWaitMs = 2000;
constexpr int kActiveWaitPauseMs = 50;

// Builds a refusal without an exit code of its own; the direction and id are filled in so that a
// caller can still tell which endpoint it concerns.
EndpointAutoConfigStatus failureStatus(EndpointAutoConfigOutcome outcome, EndpointDirection direction,
                                       const std::string& endpointId, std::string message) {
    EndpointAutoConfigStatus status;
    status.outcome = outcome;
    status.direction = direction;
    status.endpointId = endpointId;
    status.message = std::move(message);
    return status;
}

EndpointAutoConfigStatus notLaunchedStatus(bool cancelled, std::uint32_t errorCode, EndpointDirection direction,
                                           const std::string& endpointId) {
    // Declined approval is reported before the error code is considered, so a user's refusal is
    // not shown as a Windows failure.
    if (cancelled) {
        return failureStatus(EndpointAutoConfigOutcome::Cancelled, direction, endpointId,
                             "Administrator approval was declined.");
    }
    return failureStatus(EndpointAutoConfigOutcome::InvalidResponse, direction, endpointId,
                         "Windows could not start the endpoint configurator (error " + std::to_string(errorCode) +
                             ").");
}

}  // namespace

// An empty optional means that configuration is still needed. A filled one is a finished success,
// letting both the single and the batch path skip the elevated run.
std::optional<EndpointAutoConfigStatus> WindowsAPOBackend::checkAlreadyActive(
    const std::string& endpointId, EndpointDirection direction, const EndpointAutoConfigProgressCallback& progress) {
    const EndpointInspection inspection = inspectEndpoint(endpointId, direction);
    if (!isAlreadyActive(inspection)) return std::nullopt;
    // Calling an empty std::function throws std::bad_function_call, so the callback is optional
    // only because of this test.
    if (progress) {
        EndpointAutoConfigProgress record;
        record.endpointId = endpointId;
        record.direction = direction;
        record.phase = tw::EndpointAutoConfigPhase::Active;
        record.candidateId = inspection.candidate.id;
        progress(record);
    }
    EndpointAutoConfigStatus status;
    status.outcome = EndpointAutoConfigOutcome::AlreadyActive;
    // The success rule requires exit code 0 even though no process was run.
    status.exitCode = 0;
    status.direction = direction;
    status.endpointId = endpointId;
    status.committedCandidateId = inspection.candidate.id;
    // No message is set here, so the conversion to a general result can fall back on this text.
    status.summary = "already-active";
    return status;
}

// Combines what the configurator claimed with what can be observed afterwards: parse the text,
// wait for the endpoint if needed, then let the observed state settle the outcome. Single and
// batch runs share it.
EndpointAutoConfigStatus WindowsAPOBackend::finishAutoConfigureResult(const std::string& resultText,
                                                                      std::int32_t exitCode,
                                                                      const std::string& endpointId,
                                                                      EndpointDirection direction) {
    EndpointAutoConfigStatus status = tw::parseAutoConfigureResult(resultText, exitCode, endpointId);
    // The parser is not given the direction, so it is filled in after parsing, before the status
    // is used further.
    status.direction = direction;
    const bool capture = direction == EndpointDirection::Capture;
    const auto active = [&] { return capture ? isInputActive(endpointId) : isOutputActive(endpointId); };
    bool endpointActive = active();
    // The wait is skipped when the parsed status and first sample need no confirmation, which
    // spares such runs the delay of up to two seconds.
    if (tw::awaitsActiveConfirmation(status, endpointActive)) {
        const std::uint64_t deadline = platform::tickCount64() + kActiveWaitMs;
        int positives = 0;
        for (;;) {
            if (endpointActive) {
                // One active sample may be momentary, so two in a row are required. The samples
                // active, inactive, active, active count 1, 0, 1, 2 and end the wait at the
                // fourth.
                if (++positives == 2) break;
            } else {
                positives = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kActiveWaitPauseMs));
            endpointActive = active();
            // Checked after the new sample is taken, so on a timeout endpointActive still holds
            // the latest observation for the steps below.
            if (platform::tickCount64() >= deadline) break;
        }
    }
    // Read after the wait, so the description belongs to the settled state and not to the moment
    // the configurator exited.
    const std::string statusText = capture ? describeInputStatus(endpointId) : describeOutputStatus(endpointId);
    status = tw::applyObservedActive(std::move(status), endpointActive, endpointId, statusText);
    // Fills in a text only where the earlier steps left none; a more specific message is kept.
    if (status.outcome == EndpointAutoConfigOutcome::InvalidResponse && status.message.empty()) {
        status.message = "The endpoint configurator returned no valid result.";
    }
    return status;
}

// The cheap refusals come first, then the check for an active endpoint, and only then the elevated
// run, so approval is not requested for work that is impossible or already done.
EndpointAutoConfigStatus WindowsAPOBackend::autoConfigureEndpoint(const std::string& endpointId,
                                                                  EndpointDirection direction,
                                                                  EndpointAutoConfigProgressCallback progress) {
    if (endpointId.empty()) {
        return failureStatus(EndpointAutoConfigOutcome::InvalidResponse, direction, endpointId,
                             direction == EndpointDirection::Capture ? "No selected capture endpoint."
                                                                     : "No selected render endpoint.");
    }
    if (!isApoPackageInstalled()) {
        return failureStatus(EndpointAutoConfigOutcome::Unsupported, direction, endpointId,
                             "Native Tallomir APO package is not installed.");
    }
    if (progress) {
        EndpointAutoConfigProgress record;
        record.endpointId = endpointId;
        record.direction = direction;
        record.phase = tw::EndpointAutoConfigPhase::Inspecting;
        progress(record);
    }
    if (auto active = checkAlreadyActive(endpointId, direction, progress)) return *active;
    // The configurator restarts the audio engine; the keep-alive would hold the old one open.
    const bool keepAlivePaused = pauseKeepAliveFor(endpointId, direction);
    const ElevatedAutoConfigureResult run =
        runElevatedAutoConfigurator(configuratorExecutablePath(), endpointId, direction, progress);
    if (!run.launched) {
        // The early return needs its own resume, or a failed start would leave the keep-alive
        // paused. The flag limits this to a pause made by this call.
        if (keepAlivePaused) resumeKeepAlive(endpointId);
        return notLaunchedStatus(run.cancelled, run.errorCode, direction, endpointId);
    }
    // Runs before the resume, so the endpoint is observed while the keep-alive is still paused.
    EndpointAutoConfigStatus status = finishAutoConfigureResult(run.resultText, run.exitCode, endpointId, direction);
    if (keepAlivePaused) resumeKeepAlive(endpointId);
    return status;
}

// Render endpoints are handled one by one, each with its own configurator run where needed.
// Capture endpoints that need work share a single run.
std::vector<EndpointAutoConfigStatus> WindowsAPOBackend::autoConfigureEndpoints(
    const std::vector<std::string>& endpointIds, EndpointDirection direction,
    EndpointAutoConfigProgressCallback progress) {
    std::vector<EndpointAutoConfigStatus> statuses;
    if (direction != EndpointDirection::Capture) {
        for (const std::string& id : endpointIds) statuses.push_back(autoConfigureEndpoint(id, direction, progress));
        return statuses;
    }
    // Sized up front so that results can be written by input index, although they become known in
    // a different order.
    statuses.resize(endpointIds.size());
    // Holds input positions, not ids. For the ids "a", "" and "b" with both named ones needing
    // work, it becomes 0 and 2.
    std::vector<std::size_t> batch;
    for (std::size_t i = 0; i < endpointIds.size(); ++i) {
        const std::string& id = endpointIds[i];
        if (id.empty()) {
            statuses[i] = failureStatus(EndpointAutoConfigOutcome::InvalidResponse, direction, "", "No endpoint.");
        } else if (!isApoPackageInstalled()) {
            statuses[i] = failureStatus(EndpointAutoConfigOutcome::Unsupported, direction, id,
                                        "Native Tallomir APO package is not installed.");
        } else if (auto active = checkAlreadyActive(id, direction, progress)) {
            statuses[i] = *active;
        } else if (batch.size() < kMaxBatchEndpoints) {
            batch.push_back(i);
        } else {
            statuses[i] = failureStatus(EndpointAutoConfigOutcome::InvalidResponse, direction, id,
                                        "Too many endpoints for one run; Apply this one on its own.");
        }
    }
    // Without this the configurator would be started for an empty list.
    if (batch.empty()) return statuses;
    std::vector<std::string> ids;
    for (std::size_t i : batch) ids.push_back(endpointIds[i]);
    const ElevatedAutoConfigureBatchResult run =
        runElevatedAutoConfiguratorBatch(configuratorExecutablePath(), ids, direction, progress);
    for (std::size_t i : batch) {
        const std::string& id = endpointIds[i];
        // One launch serves the whole batch, so its failure is recorded for each endpoint in it;
        // statuses settled earlier stay as they are.
        if (!run.launched) {
            statuses[i] = notLaunchedStatus(run.cancelled, run.errorCode, direction, id);
            continue;
        }
        // Matched by id, since the run may have stopped early and returned fewer results than were
        // requested. An id listed twice finds the same entry both times.
        const auto entry = std::find_if(run.results.begin(), run.results.end(),
                                        [&](const ElevatedAutoConfigureEndpointResult& r) { return r.endpointId == id; });
        statuses[i] = entry == run.results.end()
                          ? failureStatus(EndpointAutoConfigOutcome::InvalidResponse, direction, id,
                                          "The endpoint configurator stopped before this endpoint.")
                          : finishAutoConfigureResult(entry->resultJson, entry->exitCode, id, direction);
    }
    return statuses;
}

}  // namespace zemb
