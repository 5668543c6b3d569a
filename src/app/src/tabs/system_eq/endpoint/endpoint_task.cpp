#include <algorithm>
#include <chrono>
#include <exception>

#include "audio_backend/endpoint_apply_log.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

constexpr const char* kApplyLabel = "auto endpoint sequence";
constexpr double kTaskProgressSeconds = 0.1;

bool appliedOutcome(EndpointAutoConfigOutcome outcome) {
    return outcome == EndpointAutoConfigOutcome::AlreadyActive || outcome == EndpointAutoConfigOutcome::Verified;
}

}  // namespace

void SystemEQTab::refreshOutputEndpoints() {
    if (!backend) {
        statusText.set("No Tallomir backend");
        refreshBackendStatus();
        return;
    }
    if (endpointHeldByMeasurement) return;
    // Changes counted from here on are seen on the next frame, not lost to this listing.
    if (deviceWatcher) seenWatcherChange = deviceWatcher->changeCount();
    outputEndpoints = backend->listOutputEndpoints();
    lastEndpointListTime = now();
    if (outputEndpoints.empty()) {
        statusText.set("No output endpoints found");
        return;
    }
    const std::string before = endpointId;
    const auto resolution = tallomir::windows::reconcileEndpointSelection(savedEndpoint, outputEndpoints);
    endpointId = resolution.endpointId;
    savedEndpointMissing = resolution.usingFallback && !savedEndpoint.id.empty();
    if (outputEndpointChanged) outputEndpointChanged(endpointId);
    if (endpointId != before) publishPending = true;
    refreshBackendStatus();
    if (resolution.selectionChanged) saveLayout();
}

double SystemEQTab::refreshBackendStatus() {
    if (backend && !endpointId.empty()) {
        backendStatusText.set(backend->describeOutputStatus(endpointId));
        endpointDiagnosis = backend->diagnoseEndpoint(endpointId);
        endpointFormat = backend->queryEndpointDeviceFormat(endpointId);
        outputActive = backend->isOutputActive(endpointId);
    } else {
        backendStatusText.set(backend ? "No output endpoint" : "No Tallomir backend");
        endpointDiagnosis = {};
        endpointFormat = {};
        livePitchStatus = {};
        livePitchEndpointId.clear();
        livePitchTime = now();
        latencyReport = {};
        latencyReportEndpointId.clear();
        latencyReportTime = now();
        outputActive = false;
    }
    lastBackendStatusTime = now();
    return lastBackendStatusTime;
}

void SystemEQTab::selectOutputEndpoint(const std::string& id) {
    if (id == endpointId || endpointTaskRunning) return;
    for (const AudioEndpointEntry& entry : outputEndpoints) {
        if (entry.id != id) continue;
        savedEndpoint = {entry.id, entry.name};
        savedEndpointMissing = false;
        endpointId = entry.id;
        convolutionTracker.reset();
        if (outputEndpointChanged) outputEndpointChanged(endpointId);
        publishPending = true;
        refreshBackendStatus();
        saveLayout();
        return;
    }
}

bool SystemEQTab::startApply() {
    if (!backend || endpointId.empty() || endpointTaskRunning || endpointHeldByMeasurement) return false;
    if (!backend->canConfigureEndpoints()) {
        statusText.set(backend->canPublishRuntime() ? "This backend cannot attach Tallomir to endpoints"
                                                    : "Tallomir is read-only for this run");
        return false;
    }
    // An output unplugged since it was listed is not configured: the page moves on to what is
    // there now and says why nothing happened.
    const std::vector<AudioEndpointEntry> present = backend->listOutputEndpoints();
    const bool stillThere = std::any_of(present.begin(), present.end(),
                                        [&](const AudioEndpointEntry& entry) { return entry.id == endpointId; });
    if (!stillThere) {
        std::string name = "The output";
        for (const AudioEndpointEntry& entry : outputEndpoints)
            if (entry.id == endpointId) name = entry.name;
        refreshOutputEndpoints();
        statusText.set(name + " is no longer connected; nothing was changed.");
        return false;
    }
    if (endpointTaskThread.joinable()) endpointTaskThread.join();
    endpointTaskMailbox.clear();
    applyProgressText.set("");
    endpointTaskRunning = true;
    endpointTaskFinished = false;
    endpointTaskLabel = kApplyLabel;
    endpointTaskEndpointId = endpointId;
    std::promise<EndpointAutoConfigStatus> promise;
    endpointTaskFuture = promise.get_future();
    endpointTaskThread = std::thread([backend = backend, id = endpointId, mailbox = &endpointTaskMailbox, wake = wake,
                                      promise = std::move(promise)]() mutable {
        try {
            promise.set_value(backend->autoConfigureOutputWithProgress(id, [&](const EndpointAutoConfigProgress& p) {
                mailbox->post(p);
                if (wake) wake();
            }));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
        if (wake) wake();
    });
    statusText.set("Trying " + endpointTaskLabel);
    return true;
}

void SystemEQTab::pollEndpointTask() {
    if (!endpointTaskRunning) return;
    if (endpointTaskFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (const auto progress = endpointTaskMailbox.take())
            applyProgressText.set(tallomir::windows::autoConfigPhaseText(*progress));
        statusText.set(applyProgressText.text().empty() ? "Trying " + endpointTaskLabel : applyProgressText.text());
        return;
    }
    std::optional<EndpointAutoConfigStatus> result;
    try {
        result = endpointTaskFuture.get();
    } catch (...) {
        result.reset();
    }
    if (endpointTaskThread.joinable()) endpointTaskThread.join();
    endpointTaskRunning = false;
    endpointTaskFinished = true;
    endpointTaskSucceeded = result && appliedOutcome(result->outcome);
    applyProgressText.set("");
    requestLatencyReportRefresh();
    refreshBackendStatus();
    if (result)
        statusText.set(tallomir::windows::endpointConfigStatusText(*result));
    else
        statusText.set("Endpoint task failed safely.");
    if (endpointTaskSucceeded && outputActive) publishPending = true;
    applyStatusText.set(statusText.text());

    EndpointApplyLogEntry entry;
    entry.label = endpointTaskLabel;
    entry.endpointId = endpointTaskEndpointId;
    for (const AudioEndpointEntry& endpoint : outputEndpoints)
        if (endpoint.id == endpointTaskEndpointId) entry.endpointName = endpoint.name;
    entry.backendStatus = backendStatusText.text();
    entry.success = endpointTaskSucceeded;
    entry.exitCode = result ? result->exitCode : -1;
    entry.status = result;
    appendEndpointApplyLog(std::move(entry));

    endpointTaskLabel.clear();
    endpointTaskEndpointId.clear();
}

void SystemEQTab::updateRuntime() {
    updateDeviceDiscovery();
    refreshBackendStatusIfDue();
    updateLivePitchStatusAsync();
    updateLatencyReportAsync();
    const bool taskWasRunning = endpointTaskRunning;
    pollEndpointTask();
    pollArchiveImport();
    pollAutoEQBatch();
    pollRuntimePublish();
    pollConvolutionImport();
    if (endpointTaskRunning) {
        // Progress is read about ten times a second; edits wait for the task.
        requestFrameAfterSeconds(kTaskProgressSeconds);
        return;
    }
    // A successful APPLY publishes in this frame: an idle page draws no further frame that would
    // do it. Any other outcome stays the page's status.
    if (taskWasRunning && !endpointTaskSucceeded) return;
    publishRuntimeState();
}

}  // namespace zemb
