#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "audio_backend/endpoint_apply_log.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"

namespace zemb {

namespace {

constexpr const char* kApplyLabel = "auto endpoint sequence";
constexpr const char* kPreparingText = "Preparing Tallomir";
constexpr const char* kRemoveLabel = "remove APO";
constexpr const char* kRemovingText = "Removing APO...";
constexpr double kTaskProgressSeconds = 0.1;

bool appliedOutcome(EndpointAutoConfigOutcome outcome) {
    return outcome == EndpointAutoConfigOutcome::AlreadyActive || outcome == EndpointAutoConfigOutcome::Verified;
}

// What the page says when a task on an endpoint ends: an attach says its outcome; a removal says
// it in its first paragraph (the backend adds its status after a blank line), as a failure when
// it failed; a task that threw leaves the endpoint's status to speak for it.
std::string endpointTaskOutcome(const EndpointConfigResult& result, bool threw, bool attach,
                                const std::string& backendStatus) {
    if (threw) return backendStatus.empty() ? "Endpoint task failed" : backendStatus;
    if (attach && result.autoConfig) return tallomir::windows::endpointConfigStatusText(*result.autoConfig);
    std::string text = result.message.substr(0, result.message.find("\n\n"));
    if (text.empty()) text = result.succeeded ? "Tallomir APO removed" : "no answer from the configurator";
    if (result.succeeded) return text;
    if (result.exitCode > 0) text += " (exit code " + std::to_string(result.exitCode) + ")";
    return "Remove APO failed - " + text;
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
    takeOutputEndpointListing(backend->listOutputEndpoints());
}

void SystemEQTab::takeOutputEndpointListing(std::vector<AudioEndpointEntry> listed) {
    outputEndpoints = std::move(listed);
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

std::string SystemEQTab::endpointTaskRefusal(bool attach) const {
    if (attach && endpointHeldByMeasurement) return "The measurement suite is using this endpoint";
    if (!backend || endpointId.empty()) return "Select an output endpoint";
    if (endpointTaskRunning) return "Endpoint configuration already running";
    return {};
}

bool SystemEQTab::startApply() {
    if (const std::string refusal = endpointTaskRefusal(true); !refusal.empty()) {
        statusText.set(refusal);
        return false;
    }
    statusText.set(kPreparingText);
    endpointTaskLabel = kApplyLabel;
    applyProgressText.set(kPreparingText);
    endpointTaskMailbox.clear();
    endpointTaskIsApply = true;
    auto gone = std::make_shared<std::optional<std::vector<AudioEndpointEntry>>>();
    auto refused = std::make_shared<std::string>();
    const bool started = launchEndpointTask([backend = backend, id = endpointId, mailbox = &endpointTaskMailbox,
                                             wake = frameHooks.waker(), gone, refused] {
        // Whether this machine can take the object at all is a question to the machine too: asked
        // here, it never holds a frame.
        if (!backend->canConfigureEndpoints()) {
            *refused = backend->canPublishRuntime() ? "This backend cannot attach Tallomir to endpoints"
                                                    : "Tallomir is read-only for this run";
            return EndpointConfigResult{};
        }
        // An output unplugged since it was listed is not configured: the outputs there now are
        // handed back and nothing is tried.
        std::vector<AudioEndpointEntry> present = backend->listOutputEndpoints();
        if (std::none_of(present.begin(), present.end(), [&](const AudioEndpointEntry& entry) { return entry.id == id; })) {
            *gone = std::move(present);
            return EndpointConfigResult{};
        }
        const EndpointAutoConfigStatus status =
            backend->autoConfigureOutputWithProgress(id, [&](const EndpointAutoConfigProgress& p) {
                mailbox->post(p);
                if (wake) wake();
            });
        EndpointConfigResult result;
        result.succeeded = appliedOutcome(status.outcome) && status.exitCode == 0;
        result.exitCode = status.exitCode;
        result.message = tallomir::windows::endpointConfigStatusText(status);
        if (!status.response.empty()) result.message += "\n\n" + status.response;
        result.autoConfig = status;
        return result;
    });
    if (started) {
        endpointTaskOutputGone = std::move(gone);
        endpointTaskRefused = std::move(refused);
    }
    return started;
}

bool SystemEQTab::detachFromDevice() {
    if (const std::string refusal = endpointTaskRefusal(false); !refusal.empty()) {
        statusText.set(refusal);
        return false;
    }
    statusText.set(kRemovingText);
    applyProgressText.set(kRemovingText);
    endpointTaskIsApply = false;
    endpointTaskLabel = kRemoveLabel;
    return launchEndpointTask([backend = backend, id = endpointId] {
        return backend->detachEndpoint(id, EndpointDirection::Render);
    });
}

bool SystemEQTab::launchEndpointTask(std::function<EndpointConfigResult()> task) {
    applyStatusText.set("");
    endpointTaskFinished = false;
    endpointTaskSucceeded = false;
    endpointTaskEndpointId = endpointId;
    if (endpointTaskThread.joinable()) endpointTaskThread.join();
    std::promise<EndpointConfigResult> promise;
    std::future<EndpointConfigResult> future = promise.get_future();
    // The endpoint's status after the task is read on its thread too, before the result is handed over.
    auto statusAfter = std::make_shared<std::optional<BackendStatusRead>>();
    try {
        endpointTaskThread =
            std::thread([task = std::move(task), wake = frameHooks.waker(), promise = std::move(promise),
                         backend = backend, id = endpointId, statusAfter]() mutable {
                std::optional<EndpointConfigResult> result;
                std::exception_ptr failure;
                try {
                    result = task();
                } catch (...) {
                    failure = std::current_exception();
                }
                try {
                    if (backend) *statusAfter = readBackendStatus(*backend, id);
                } catch (...) {
                    statusAfter->reset();
                }
                if (result)
                    promise.set_value(std::move(*result));
                else
                    promise.set_exception(failure);
                if (wake) wake();
            });
    } catch (const std::system_error& error) {
        statusText.set(std::string("Endpoint task could not start: ") + error.what());
        applyProgressText.set("");
        endpointTaskLabel.clear();
        endpointTaskEndpointId.clear();
        return false;
    }
    endpointTaskFuture = std::move(future);
    endpointTaskStatus = std::move(statusAfter);
    endpointTaskRunning = true;
    return true;
}

void SystemEQTab::pollEndpointTask() {
    if (!endpointTaskRunning) return;
    if (endpointTaskFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (const auto progress = endpointTaskMailbox.take(); progress && endpointTaskIsApply)
            applyProgressText.set(tallomir::windows::autoConfigPhaseText(*progress));
        statusText.set(applyProgressText.text().empty() ? "Trying " + endpointTaskLabel : applyProgressText.text());
        return;
    }
    // A task that threw is a failure whose message carries what it threw, for the apply log.
    EndpointConfigResult result;
    bool threw = false;
    try {
        result = endpointTaskFuture.get();
    } catch (const std::exception& error) {
        threw = true;
        const std::string what = error.what();
        result.message = what.empty() ? "Endpoint task failed safely." : "Endpoint task failed safely: " + what;
    } catch (...) {
        threw = true;
        result.message = "Endpoint task failed safely.";
    }
    if (threw) {
        result.succeeded = false;
        result.exitCode = -1;
    }
    if (endpointTaskThread.joinable()) endpointTaskThread.join();
    endpointTaskRunning = false;
    const auto gone = std::exchange(endpointTaskOutputGone, nullptr);
    const auto refused = std::exchange(endpointTaskRefused, nullptr);
    if ((gone && *gone) || (refused && !refused->empty())) {
        // Nothing was tried: the page says why (and stands on the outputs there now when the
        // chosen one is gone).
        std::string name = "The output";
        for (const AudioEndpointEntry& entry : outputEndpoints)
            if (entry.id == endpointTaskEndpointId) name = entry.name;
        applyProgressText.set("");
        endpointTaskStatus.reset();
        endpointTaskIsApply = false;
        endpointTaskLabel.clear();
        endpointTaskEndpointId.clear();
        if (refused && !refused->empty()) {
            statusText.set(*refused);
            return;
        }
        takeOutputEndpointListing(std::move(**gone));
        statusText.set(name + " is no longer connected; nothing was changed.");
        return;
    }
    endpointTaskFinished = true;
    endpointTaskSucceeded = result.succeeded;
    applyProgressText.set("");
    endpointReportsRole->requestLatencyReportRefresh();
    if (endpointTaskStatus && *endpointTaskStatus) {
        takeBackendStatus(**endpointTaskStatus);
        ++backendStatusGeneration;
        lastBackendStatusTime = now();
    } else {
        refreshBackendStatus();
    }
    endpointTaskStatus.reset();
    if (backend && !endpointTaskEndpointId.empty())
        statusText.set(endpointTaskOutcome(result, threw, endpointTaskIsApply, backendStatusText.text()));
    else
        statusText.set(endpointTaskSucceeded ? "Endpoint task completed" : "Endpoint task failed");
    if (endpointTaskSucceeded && outputActive) publishPending = true;
    applyStatusText.set(statusText.text());

    EndpointApplyLogEntry entry;
    entry.label = endpointTaskLabel.empty() ? "endpoint task" : endpointTaskLabel;
    entry.endpointId = endpointTaskEndpointId;
    for (const AudioEndpointEntry& endpoint : outputEndpoints)
        if (endpoint.id == endpointTaskEndpointId) entry.endpointName = endpoint.name;
    entry.backendStatus = backendStatusText.text();
    entry.success = endpointTaskSucceeded;
    entry.exitCode = result.exitCode;
    entry.status = result.autoConfig;
    entry.helperOutput = result.message;
    appendEndpointApplyLog(std::move(entry));

    endpointTaskIsApply = false;
    endpointTaskLabel.clear();
    endpointTaskEndpointId.clear();
}

void SystemEQTab::updateRuntime() {
    updateDeviceDiscovery();
    refreshBackendStatusIfDue();
    endpointReportsRole->updateLivePitchStatusAsync(endpointId, pageActive);
    endpointReportsRole->updateLatencyReportAsync(endpointId, pageActive, !publishPending && !publishInFlight);
    const bool taskWasRunning = endpointTaskRunning;
    pollEndpointTask();
    fileImportsRole->pollArchiveImport();
    autoEQRole->pollAutoEQBatch();
    pollRuntimePublish();
    convolutionFilesRole->pollConvolutionImport();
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
