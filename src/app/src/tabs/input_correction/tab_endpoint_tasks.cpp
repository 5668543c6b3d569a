// Attaching the processing object to microphones and taking it off again: what each task does,
// what the status line says while it runs, and what its outcome publishes and logs.

#include "audio_backend/endpoint_apply_log.hpp"
#include "graph/microphone_presets.hpp"
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

namespace {

// Both the outcome and the exit code must agree: a Verified outcome with exit code 5 still counts
// as not applied.
bool statusApplied(const EndpointAutoConfigStatus& status) {
    return (status.outcome == EndpointAutoConfigOutcome::AlreadyActive ||
            status.outcome == EndpointAutoConfigOutcome::Verified) &&
           status.exitCode == 0;
}

}  // namespace

// Returns what lies between the first opening bracket and the first closing one after it. "Active
// (48 kHz)" has them at 7 and 14, so six characters from position 8 give "48 kHz". Missing or
// empty brackets give an empty string, and nesting is not followed: "a (b (c))" gives "b (c".
std::string parenthesizedText(const std::string& text) {
    const auto open = text.find('(');
    if (open == std::string::npos) return {};
    const auto close = text.find(')', open + 1);
    if (close == std::string::npos || close == open + 1) return {};
    return text.substr(open + 1, close - open - 1);
}

// The checks run in order of priority: waiting for audio, then a reason for not being configured,
// then active or bypassed, then inactive. The bracketed detail of the status text is carried over
// as a suffix, so a detail of "48 kHz" on an active input with no active chain ends in "(48 kHz)
// (bypassed)".
std::string describeInputApoState(const std::string& statusText, bool inputActive, bool chainActive,
                                  bool awaitingAudio) {
    const std::string inner = parenthesizedText(statusText);
    const std::string suffix = statusText.empty() || inner.empty() ? std::string() : " (" + inner + ")";
    if (awaitingAudio && !inputActive) return "Starting - waiting for microphone audio" + suffix;
    NotConfiguredInputs inputs;
    inputs.statusText = statusText;
    inputs.detailSuffix = suffix;
    inputs.isInput = true;
    // Backend and endpoint are declared present, so a reason returned here does not come from
    // either of them being absent.
    inputs.hasBackend = true;
    inputs.hasEndpoint = true;
    if (std::string reason = notConfiguredReason(inputs); !reason.empty()) return reason;
    if (inputActive)
        return chainActive ? "Active - Tallomir input APO" + suffix
                           : "Attached - Tallomir input APO" + suffix + " (bypassed)";
    return "Inactive";
}

void InputCorrectionTab::resetEndpointTaskState() { failureStatus.set(std::string()); }

// Common start of the single-microphone tasks. An empty result means the task was refused and the
// status line says why; otherwise the result is the endpoint to work on. The refusals come before
// monitoring is paused, so a refused request disturbs nothing.
std::string InputCorrectionTab::beginEndpointTask(InputEndpointTaskKind kind) {
    if (!backend || microphoneListRole->entries().empty()) {
        statusLine.set("No input device selected.");
        return {};
    }
    if (endpointTasksRole->running()) {
        statusLine.set("Input endpoint configuration already running.");
        return {};
    }
    const std::string id = selectedDeviceId();
    if (id.empty()) {
        statusLine.set("No input device selected.");
        return {};
    }
    pauseMonitoringForEndpointTask();
    endpointTasksRole->begin(kind, id);
    // The chain is captured now because the user may edit it or pick another microphone while the
    // task runs. The poll publishes this copy if the target is no longer the selected microphone.
    endpointTasksRole->snapshotChain(
        makeRuntimePreset(false),
        hasEnabledStage(editedChain().eqEnabled(), editedChain().fxEnabled(), editedChain().humRemoval().enabled));
    resetEndpointTaskState();
    return id;
}

void InputCorrectionTab::launchEndpointTask(std::function<EndpointConfigResult()> task) {
    // Monitors that still hold the target microphone are joined by the task before it runs.
    auto handOver =
        std::make_shared<std::vector<MonitorWorker>>(monitoringRole->takeRetired(endpointTasksRole->target()));
    // The workers are shared with the launcher rather than moved into it, so they can be given
    // back to the monitoring role if the launch fails.
    const std::string failure = endpointTasksRole->launch(std::move(task), handOver);
    if (!failure.empty()) {
        monitoringRole->giveBackRetired(*handOver);
        statusLine.set("Input endpoint task could not start: " + failure);
    }
}

// Attaches the object to the selected microphone. With publishAfter set, the poll that sees
// success also publishes the chain; without it the user is told to apply the correction as a
// separate step.
void InputCorrectionTab::startConfigureSelectedDevice(bool publishAfter) {
    const std::string id = beginEndpointTask(InputEndpointTaskKind::Configure);
    if (id.empty()) return;
    statusLine.set("Preparing Tallomir");
    endpointTasksRole->setDetail("Input endpoint configurator is running...");
    endpointTasksRole->setPublishAfter(publishAfter);
    // The task gets the raw backend pointer and copies of the rest, and never touches the tab. The
    // backend must therefore outlive it, which the destructor ensures by shutting the tasks down
    // before the members are destroyed.
    AudioBackend* target = backend.get();
    auto progress = endpointTasksRole->progressCallback();
    launchEndpointTask([target, id, progress] {
        EndpointConfigResult result;
        if (!target) {
            result.message = "No Tallomir backend.";
            return result;
        }
        const EndpointAutoConfigStatus status = target->autoConfigureEndpoint(id, EndpointDirection::Capture, progress);
        result.succeeded = statusApplied(status);
        result.exitCode = status.exitCode;
        result.message = endpointConfigStatusText(status);
        // The helper's own output follows after a blank line. The whole message ends up in the
        // apply log as helper output.
        if (!status.response.empty()) result.message += "\n\n" + status.response;
        result.autoConfig = status;
        return result;
    });
}

void InputCorrectionTab::startDetachSelectedDevice() {
    const std::string id = beginEndpointTask(InputEndpointTaskKind::Detach);
    if (id.empty()) return;
    statusLine.set("Removing APO...");
    endpointTasksRole->setDetail("Removing Tallomir from the input endpoint...");
    // Once the object is removed there is nothing on this endpoint to publish a chain to.
    endpointTasksRole->setPublishAfter(false);
    AudioBackend* target = backend.get();
    launchEndpointTask([target, id] {
        if (!target) {
            EndpointConfigResult result;
            result.message = "No Tallomir backend.";
            return result;
        }
        return target->detachEndpoint(id, EndpointDirection::Capture);
    });
}

// Attaches the object to every connected microphone matched with a preset, as one task. It makes
// its own checks instead of using the single-microphone start, because it needs a list of targets
// and not a selected one.
void InputCorrectionTab::startConfigureAllMicrophones() {
    if (!backend) {
        statusLine.set("No Tallomir backend.");
        return;
    }
    if (endpointTasksRole->running()) {
        statusLine.set("Input endpoint configuration already running.");
        return;
    }
    std::vector<std::string> deviceIds;
    for (const AudioEndpointEntry& entry : microphoneListRole->entries()) deviceIds.push_back(entry.id);
    std::vector<std::string> presetDeviceIds;
    for (const InputCorrectionPreset& preset : presetLibrary().presets()) presetDeviceIds.push_back(preset.deviceId);
    // The library records live presets by id, while the matching wants positions. If "mic1" is
    // live with preset "p7" and that preset is third in the list, live["mic1"] becomes 2. A device
    // whose preset id is no longer in the library is left out.
    std::map<std::string, std::int32_t> live;
    for (const auto& [device, presetId] : presetLibrary().livePresetByDevice())
        for (int i = 0; i < static_cast<int>(presetLibrary().presets().size()); ++i)
            if (presetLibrary().presets()[static_cast<std::size_t>(i)].id == presetId) {
                live[device] = i;
                break;
            }
    const std::string selected = selectedDeviceId();
    std::vector<input_correction::MicrophoneApplyItem> items;
    for (const MicrophonePresetMatch& entry : matchMicrophonePresets(deviceIds, presetDeviceIds, live)) {
        input_correction::MicrophoneApplyItem item;
        item.endpointId = entry.deviceId;
        if (const int listed = findDevice(entry.deviceId); listed >= 0)
            item.endpointName = microphoneListRole->entries()[static_cast<std::size_t>(listed)].name;
        // The selected microphone gets the chain as edited on the page, including changes not yet
        // saved to its preset. The others get their stored presets.
        if (entry.deviceId == selected) {
            item.chain = makeRuntimePreset(false);
            item.chainActive = hasEnabledStage(editedChain().eqEnabled(), editedChain().fxEnabled(),
                                               editedChain().humRemoval().enabled);
        } else {
            const InputCorrectionPreset& preset =
                presetLibrary().presets()[static_cast<std::size_t>(entry.presetIndex)];
            item.chain = makeInputRuntimePreset(preset);
            item.chainActive = hasEnabledStage(preset.eqEnabled, preset.fxEnabled, preset.humRemoval.enabled);
        }
        // Chains are captured per item, so later edits do not change what is published to the
        // microphones that are not selected.
        items.push_back(std::move(item));
    }
    if (items.empty()) {
        statusLine.set("No connected microphone has an Input Correction preset.");
        return;
    }
    pauseMonitoringForEndpointTask();
    endpointTasksRole->begin(InputEndpointTaskKind::ConfigureAll, selected);
    endpointTasksRole->setPublishAfter(false);
    resetEndpointTaskState();
    endpointTasksRole->setApplyItems(std::move(items));
    statusLine.set("Preparing Tallomir");
    endpointTasksRole->setDetail("Input endpoint configurator is running for every microphone...");

    std::vector<std::string> ids;
    for (const input_correction::MicrophoneApplyItem& item : endpointTasksRole->applyItems())
        ids.push_back(item.endpointId);
    AudioBackend* target = backend.get();
    // The per-endpoint results travel through this shared list, next to the single combined
    // result. The finishing step reads them once the task has reported its end.
    auto results = endpointTasksRole->applyResults();
    auto progress = endpointTasksRole->progressCallback();
    launchEndpointTask([target, ids, results, progress] {
        EndpointConfigResult result;
        *results = target->autoConfigureEndpoints(ids, EndpointDirection::Capture, progress);
        // An empty list counts as failure; otherwise one endpoint that was not applied is enough
        // to turn the combined result to false.
        result.succeeded = !results->empty();
        for (const EndpointAutoConfigStatus& status : *results) {
            if (!statusApplied(status)) result.succeeded = false;
            if (!result.message.empty()) result.message += "\n\n";
            result.message += status.endpointId + ": " + endpointConfigStatusText(status);
            if (!status.response.empty()) result.message += "\n" + status.response;
        }
        return result;
    });
}

// Called on every state pass. Until the result is ready it only updates the status line. On the
// pass where the result arrives it reports, publishes, logs, and then brings monitoring back.
void InputCorrectionTab::pollEndpointTask() {
    input_correction::EndpointTasks& tasks = *endpointTasksRole;
    if (!tasks.running() || !tasks.resultPending()) return;
    if (!tasks.resultReady()) {
        if (tasks.kind() == InputEndpointTaskKind::Detach) {
            statusLine.set("Removing APO...");
        } else if (const auto progress = tasks.takeProgress()) {
            statusLine.set(autoConfigPhaseText(*progress));
        } else {
            statusLine.set("Preparing Tallomir");
        }
        return;
    }
    const InputEndpointTaskKind kind = tasks.kind();
    const EndpointConfigResult result = tasks.takeResult();
    // This refers to the string inside the task role, so the target may be cleared only after the
    // last use below.
    const std::string& target = tasks.target();

    if (kind == InputEndpointTaskKind::ConfigureAll) {
        tasks.markFinished();
        microphoneStatusRole->noteMicrophoneStarted(now());
        finishConfigureAllMicrophones();
    } else {
        if (kind == InputEndpointTaskKind::Detach) {
            statusLine.set(result.succeeded ? "Tallomir removed from the input endpoint."
                                            : "Could not remove the APO. Open the last configure log.");
        } else if (result.succeeded) {
            statusLine.set("Input endpoint configured. Apply correction to publish runtime.");
        } else if (result.autoConfig) {
            statusLine.set("Input correction failed: " + endpointConfigStatusText(*result.autoConfig));
        } else if (!result.secondaryText.empty()) {
            statusLine.set("Input correction failed: " + result.secondaryText);
        } else {
            statusLine.set("Input endpoint configuration failed. Open the configure log for slot attempts.");
        }
        // Must come before the forced status refresh at the end, which does nothing while a task
        // counts as running.
        tasks.markFinished();
        tasks.setSucceeded(result.succeeded);
        if (result.succeeded && kind == InputEndpointTaskKind::Configure)
            microphoneStatusRole->noteMicrophoneStarted(now());
        // Without a detailed status the failure text is copied from the status line, so the
        // message has to be set above first.
        if (!result.succeeded)
            failureStatus.set(result.autoConfig ? endpointConfigStatusText(*result.autoConfig) : statusLine.text());
        // The selection may have moved during the task. If the target is still selected, the
        // current edits are published; otherwise the captured chain goes to the original target,
        // or a null chain if no stage was enabled.
        if (result.succeeded && tasks.publishAfter() && backend && !target.empty()) {
            if (selectedDeviceId() == target)
                publishRuntime();
            else
                publishTo(target, tasks.configuredChainIsActive() ? &tasks.configuredChain() : nullptr);
        }
        tasks.setPublishAfter(false);

        EndpointApplyLogEntry entry;
        entry.label = kind == InputEndpointTaskKind::Detach ? "input detach" : "input configure";
        entry.endpointId = target;
        if (const int listed = findDevice(target); listed >= 0)
            entry.endpointName = microphoneListRole->entries()[static_cast<std::size_t>(listed)].name;
        // Read after publishing, so the log shows the state that the task and the publish left
        // behind.
        entry.backendStatus = backend && !target.empty() ? backend->describeInputStatus(target)
                                                         : microphoneStatusRole->statusText().text();
        entry.success = result.succeeded;
        entry.exitCode = result.exitCode;
        entry.status = result.autoConfig;
        entry.helperOutput = result.message;
        appendEndpointApplyLog(std::move(entry));
    }
    tasks.clearTarget();
    // The request is cleared before the restart, so one pause leads to one restart.
    if (monitoringRole->restartLoopbackAfterTask()) {
        monitoringRole->restartLoopbackAfterTask() = false;
        startLoopback();
    }
    // Forced, because the task may have changed whether the object is attached and a recent
    // reading would otherwise still count as fresh.
    refreshInputStatus(true, true);
}

// Walks the requested items rather than the returned statuses, so a microphone the helper never
// got to is still logged and named as "not reached".
void InputCorrectionTab::finishConfigureAllMicrophones() {
    const std::vector<EndpointAutoConfigStatus> statuses = endpointTasksRole->takeApplyResults();
    std::size_t applied = 0;
    std::string notApplied;
    const std::string selected = selectedDeviceId();
    for (const input_correction::MicrophoneApplyItem& item : endpointTasksRole->applyItems()) {
        const EndpointAutoConfigStatus* found = nullptr;
        // Results are matched by endpoint id, so they need not come back in the order in which
        // they were requested.
        for (const EndpointAutoConfigStatus& status : statuses)
            if (status.endpointId == item.endpointId) {
                found = &status;
                break;
            }
        const bool ok = found && statusApplied(*found);
        EndpointApplyLogEntry entry;
        entry.label = "input configure (apply all)";
        entry.endpointId = item.endpointId;
        entry.endpointName = item.endpointName;
        entry.success = ok;
        if (found) {
            entry.exitCode = found->exitCode;
            entry.status = *found;
            entry.helperOutput = found->response;
        }
        appendEndpointApplyLog(std::move(entry));
        if (ok && backend) {
            ++applied;
            // The selected microphone gets the chain as it is now; the others get the chain
            // captured at the start, or null if none of its stages was enabled.
            if (item.endpointId == selected)
                publishRuntime();
            else
                publishTo(item.endpointId, item.chainActive ? &item.chain : nullptr);
        } else {
            if (!notApplied.empty()) notApplied += "; ";
            notApplied += (item.endpointName.empty() ? item.endpointId : item.endpointName) + ": " +
                          (found ? endpointConfigStatusText(*found) : std::string("not reached"));
        }
    }
    // The count is taken before the items are cleared. With two of three applied, the line reads
    // "Applied to 2 of 3 microphones. Not applied: " followed by the name and reason of the third.
    const std::size_t total = endpointTasksRole->applyItems().size();
    endpointTasksRole->clearApplyItems();
    endpointTasksRole->setSucceeded(applied == total);
    if (applied == total) {
        statusLine.set("Applied to " + std::to_string(applied) + (applied == 1 ? " microphone." : " microphones."));
    } else {
        statusLine.set("Applied to " + std::to_string(applied) + " of " + std::to_string(total) +
                       " microphones. Not applied: " + notApplied);
        failureStatus.set(statusLine.text());
    }
}

}  // namespace zemb
