#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "audio_backend/endpoint_apply_log.hpp"
#include "tabs/system_eq/autoeq/autoeq_runs.hpp"
#include "tabs/system_eq/endpoint/endpoint_reports.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/imports/file_imports.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/tiles/convolution_files.hpp"
#include "tabs/system_eq/views/page_views.hpp"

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

// What the page says when a task on an endpoint ends: an attach says its outcome with the attempts
// behind it; a removal that failed says so with the configurator's first paragraph (the endpoint's
// status would still read as before, as if nothing had been asked); otherwise the endpoint's status
// as it stands now speaks for the task.
std::string endpointTaskOutcome(const EndpointConfigResult& result, bool threw, bool attach, AudioBackend& backend,
                                const std::string& endpointId) {
    if (!threw && attach && result.autoConfig) {
        std::string text = tallomir::windows::endpointConfigStatusText(*result.autoConfig);
        if (!result.autoConfig->attempts.empty())
            text += " (" + tallomir::windows::proofSummaryText(*result.autoConfig) + ")";
        return text;
    }
    if (!threw && !attach && !result.succeeded) {
        std::string text = result.message.substr(0, result.message.find("\n\n"));
        if (text.empty()) text = "no answer from the configurator";
        if (result.exitCode > 0) text += " (exit code " + std::to_string(result.exitCode) + ")";
        return "Remove APO failed - " + text;
    }
    return backend.describeOutputStatus(endpointId);
}

}  // namespace

namespace system_eq {

void OutputEndpoint::refreshOutputEndpoints() {
    if (!tab.backend) {
        tab.statusText.set("No Tallomir backend");
        refreshBackendStatus();
        return;
    }
    // Changes counted from here on are seen on the next frame, not lost to this listing.
    const std::uint64_t count = deviceWatcher_ ? deviceWatcher_->changeCount() : seenWatcherChange;
    std::vector<AudioEndpointEntry> listed = tab.backend->listOutputEndpoints();
    seenWatcherChange = count;
    takeOutputEndpointListing(std::move(listed));
}

void OutputEndpoint::takeOutputEndpointListing(std::vector<AudioEndpointEntry> listed) {
    outputEndpoints_ = std::move(listed);
    lastEndpointListTime = tab.now();
    if (outputEndpoints_.empty()) {
        tab.statusText.set("No output endpoints found");
        return;
    }
    const std::string before = endpointId_;
    const auto resolution = tallomir::windows::reconcileEndpointSelection(savedEndpoint_, outputEndpoints_);
    endpointId_ = resolution.endpointId;
    savedEndpointMissing_ = resolution.usingFallback && !savedEndpoint_.id.empty();
    if (tab.outputEndpointChanged) tab.outputEndpointChanged(endpointId_);
    if (endpointId_ != before) tab.publisher().setPublishPending(true);
    refreshBackendStatus();
    if (resolution.selectionChanged) tab.saveLayout();
}

// The one already chosen too: picked on purpose, a stand-in for an unplugged output becomes the
// one remembered.
void OutputEndpoint::selectOutputEndpoint(const std::string& id) {
    for (const AudioEndpointEntry& entry : outputEndpoints_) {
        if (entry.id != id) continue;
        savedEndpoint_ = {entry.id, entry.name};
        savedEndpointMissing_ = false;
        if (endpointId_ != entry.id) tab.publisher().forgetConvolutionAsset();
        endpointId_ = entry.id;
        if (tab.outputEndpointChanged) tab.outputEndpointChanged(endpointId_);
        tab.publisher().setPublishPending(true);
        refreshBackendStatus();
        tab.saveLayout();
        return;
    }
}

std::string OutputEndpoint::endpointTaskRefusal(bool attach) const {
    if (attach && tab.publisher().endpointHeldByMeasurement()) return "The measurement suite is using this endpoint";
    if (!tab.backend || endpointId_.empty()) return "Select an output endpoint";
    if (task.running()) return "Endpoint configuration already running";
    return {};
}

bool OutputEndpoint::startApply() {
    if (const std::string refusal = endpointTaskRefusal(true); !refusal.empty()) {
        tab.statusText.set(refusal);
        return false;
    }
    tab.statusText.set(kPreparingText);
    endpointTaskLabel_ = kApplyLabel;
    applyProgressText_.set(kPreparingText);
    endpointTaskIsApply = true;
    auto gone = std::make_shared<std::optional<std::vector<AudioEndpointEntry>>>();
    // A machine that cannot take the object (none installed, or a run that only reads) is asked
    // all the same: the backend refuses without running the configurator, and its refusal is the
    // outcome the page tells and the apply log keeps.
    const bool started = launchEndpointTask([backend = tab.backend, id = endpointId_, progress = task.progressCallback(),
                                             gone] {
        // An output unplugged since it was listed is not configured: the outputs there now are
        // handed back and nothing is tried.
        std::vector<AudioEndpointEntry> present = backend->listOutputEndpoints();
        if (std::none_of(present.begin(), present.end(), [&](const AudioEndpointEntry& entry) { return entry.id == id; })) {
            *gone = std::move(present);
            return EndpointConfigResult{};
        }
        const EndpointAutoConfigStatus status =
            backend->autoConfigureOutputWithProgress(id, progress);
        EndpointConfigResult result;
        result.succeeded = appliedOutcome(status.outcome) && status.exitCode == 0;
        result.exitCode = status.exitCode;
        result.message = tallomir::windows::endpointConfigStatusText(status);
        if (!status.response.empty()) result.message += "\n\n" + status.response;
        result.autoConfig = status;
        return result;
    });
    if (started) endpointTaskOutputGone = std::move(gone);
    return started;
}

bool OutputEndpoint::detachFromDevice() {
    if (const std::string refusal = endpointTaskRefusal(false); !refusal.empty()) {
        tab.statusText.set(refusal);
        return false;
    }
    tab.statusText.set(kRemovingText);
    applyProgressText_.set(kRemovingText);
    endpointTaskIsApply = false;
    endpointTaskLabel_ = kRemoveLabel;
    return launchEndpointTask([backend = tab.backend, id = endpointId_] {
        return backend->detachEndpoint(id, EndpointDirection::Render);
    });
}

bool OutputEndpoint::launchEndpointTask(std::function<EndpointConfigResult()> work) {
    applyStatusText_.set("");
    task.begin(endpointId_);
    const std::string failure = task.launch(std::move(work));
    if (!failure.empty()) {
        tab.statusText.set("Endpoint task could not start: " + failure);
        applyProgressText_.set("");
        endpointTaskLabel_.clear();
        task.clearTarget();
        return false;
    }
    return true;
}

void OutputEndpoint::pollEndpointTask() {
    if (!task.running()) return;
    if (!task.resultReady()) {
        if (const auto progress = task.takeProgress(); progress && endpointTaskIsApply)
            applyProgressText_.set(tallomir::windows::autoConfigPhaseText(*progress));
        tab.statusText.set(applyProgressText_.text().empty() ? "Trying " + endpointTaskLabel_ : applyProgressText_.text());
        return;
    }
    // A task that threw is a failure whose message carries what it threw, for the apply log.
    EndpointConfigResult result;
    bool threw = false;
    try {
        result = task.takeResult();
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
    const std::string taskEndpointId = task.target();
    const auto gone = std::exchange(endpointTaskOutputGone, nullptr);
    if (gone && *gone) {
        // Nothing was tried: the page stands on the outputs there now and says why.
        std::string name = "The output";
        for (const AudioEndpointEntry& entry : outputEndpoints_)
            if (entry.id == taskEndpointId) name = entry.name;
        applyProgressText_.set("");
        endpointTaskIsApply = false;
        endpointTaskLabel_.clear();
        task.clearTarget();
        takeOutputEndpointListing(std::move(**gone));
        tab.statusText.set(name + " is no longer connected; nothing was changed.");
        return;
    }
    task.markFinished();
    task.setSucceeded(result.succeeded);
    applyProgressText_.set("");
    tab.endpointReports().requestLatencyReportRefresh();
    // The outcome speaks of the task's own output; the output list stays open while a task runs, so
    // the page's status below is that of the output chosen now.
    const bool onOutput = tab.backend && !taskEndpointId.empty();
    if (onOutput)
        tab.statusText.set(endpointTaskOutcome(result, threw, endpointTaskIsApply, *tab.backend, taskEndpointId));
    else
        tab.statusText.set(task.succeeded() ? "Endpoint task completed" : "Endpoint task failed");
    if (endpointTaskIsApply && task.succeeded() && onOutput && tab.backend->isOutputActive(taskEndpointId)) {
        // The attached object starts without the response: the next publication announces it again.
        tab.publisher().setPublishPending(true);
        tab.publisher().forgetConvolutionAsset();
    }
    applyStatusText_.set(tab.statusText.text());

    EndpointApplyLogEntry entry;
    entry.label = endpointTaskLabel_.empty() ? "endpoint task" : endpointTaskLabel_;
    entry.endpointId = taskEndpointId;
    for (const AudioEndpointEntry& endpoint : outputEndpoints_)
        if (endpoint.id == taskEndpointId) entry.endpointName = endpoint.name;
    entry.backendStatus = backendStatusText_.text();
    entry.success = task.succeeded();
    entry.exitCode = result.exitCode;
    entry.status = result.autoConfig;
    entry.helperOutput = result.message;
    appendEndpointApplyLog(std::move(entry));
    refreshBackendStatus();

    endpointTaskIsApply = false;
    endpointTaskLabel_.clear();
    task.clearTarget();
}

}  // namespace system_eq

void SystemEQTab::updateRuntime() {
    if (!loadNotices_.empty() && hooksRole->importFeedbackHandler) {
        std::string text = loadNotices_.front();
        if (loadNotices_.size() > 1)
            text += " " + std::to_string(loadNotices_.size() - 1) +
                    " more file(s) were not loaded; the log names them.";
        loadNotices_.clear();
        reportImportFeedback(2, std::move(text));
    }
    convolutionFilesRole->pollConvolutionImport();
    reportFileLocationFailures();
    autoEQRole->pollAutoEQBatch();
    fileImportsRole->pollArchiveImport();
    outputEndpointRole->updateDeviceDiscovery();
    outputEndpointRole->refreshBackendStatusIfDue();
    const std::string& endpointId = outputEndpointRole->endpointId();
    endpointReportsRole->updateLivePitchStatusAsync(endpointId, pageViewsRole->pageActive);
    endpointReportsRole->updateLatencyReportAsync(endpointId, pageViewsRole->pageActive, !publisherRole->publishPending() && !publisherRole->publishInFlight());
    const bool taskWasRunning = outputEndpointRole->endpointTaskBusy();
    outputEndpointRole->pollEndpointTask();
    publisherRole->pollRuntimePublish();
    if (outputEndpointRole->endpointTaskBusy()) {
        // Progress is read about ten times a second; edits wait for the task.
        requestFrameAfterSeconds(kTaskProgressSeconds);
        return;
    }
    // A successful APPLY publishes in this frame: an idle page draws no further frame that would
    // do it. Any other outcome stays the page's status for this frame: a publication to an output
    // without the object would write the output's status over the task's result.
    if (taskWasRunning && !outputEndpointRole->endpointTaskSucceeded()) return;
    publisherRole->publishRuntimeState();
}

}  // namespace zemb
