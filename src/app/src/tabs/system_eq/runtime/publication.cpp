#include <chrono>
#include <exception>

#include "audio_backend/endpoint_task_mailbox.hpp"
#include "storage/json_files.hpp"
#include "tabs/system_eq/runtime/publish_snapshot.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"

namespace zemb {

namespace {

constexpr double kPublishInterval = 1.0 / 30.0;

bool futureReady(const std::future<RuntimePublishOutcome>& future) {
    return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

void SystemEQTab::publishRuntimeState() {
    if (endpointHeldByMeasurement || !publishPending) return;
    if (!backend || outputEndpointRole->endpointId().empty()) return;
    if (!backend->canPublishRuntime()) {
        publishPending = false;
        republishRequested = false;
        return;
    }
    if (publishInFlight) {
        republishRequested = true;
        return;
    }
    // The chosen output's status is still being read: the change waits for its answer.
    if (outputEndpointRole->statusPendingForChosenOutput()) return;
    if (!outputEndpointRole->outputActive()) {
        // Says why nothing is heard yet; the change waits for the object.
        statusText.set(outputEndpointRole->backendStatusText().text());
        return;
    }
    const double delay = runtimePublishDelay(publishPending, publishInFlight, now(), lastPublishTime, kPublishInterval);
    if (delay > 0.0)
        requestFrameAfterSeconds(delay);
    else if (delay == 0.0)
        requestRuntimePublishAsync();
}

void SystemEQTab::requestRuntimePublish() {
    publishPending = true;
    requestRuntimePublishAsync();
}

void SystemEQTab::requestRuntimePublishAsync() {
    publishPending = true;
    if (!backend || outputEndpointRole->endpointId().empty()) return;
    if (!backend->canPublishRuntime()) {
        publishPending = false;
        return;
    }
    if (publishInFlight) {
        republishRequested = true;
        return;
    }
    PublishChoices choices;
    choices.eqEnabled = eqEnabled;
    choices.correctionEnabled = correctionEnabled;
    choices.previewPreset = previewPreset;
    choices.previewWithoutEq = previewWithoutEq;
    choices.auditionBand = auditionBand;
    choices.correctionSide = editingCorrection() ? correctionSide : -1;
    choices.allowClippingOnPreview = config.allowClippingOnPreview;
    const SystemEqEffects effects{config.convolution, config.additionalProcessing, config.crossfeed, config.vibrolan,
                                  config.swapChannels};
    RuntimePublishSnapshot snapshot = makePublishSnapshot(outputEndpointRole->endpointId(), activeProfile(), choices, effects);
    displayedConvolutionLatencyMs = config.convolution.enabled ? config.convolution.latencyMs : 0.0f;

    publishInFlight = true;
    republishRequested = false;
    publishPending = false;
    if (convolutionTracker.observe(makeConvolutionAssetKey(outputEndpointRole->endpointId(), config.convolution))) {
        awaitingConvolutionLoad = false;
        convolutionLoadSequence = 0;
        ++convolutionHandoffGeneration;
        convolutionAssetName.clear();
        if (config.convolution.enabled && !config.convolution.sourcePath.empty())
            convolutionAssetName = pathToUtf8(utf8ToPath(config.convolution.sourcePath).filename());
        if (!convolutionAssetName.empty()) statusText.set("Preparing convolution asset: " + convolutionAssetName);
    }
    lastPublishTime = now();
    ++publicationsStarted;
    publishFuture = std::async(std::launch::async,
                               [backend = backend, snapshot = std::move(snapshot), wake = wake] {
                                   RuntimePublishOutcome outcome;
                                   try {
                                       outcome = runRuntimePublishTask(*backend, snapshot);
                                   } catch (...) {
                                       outcome = {false, snapshot.endpointId, "Tallomir offline"};
                                   }
                                   if (wake) wake();
                                   return outcome;
                               });
}

void SystemEQTab::pollRuntimePublish() {
    collectConvolutionHandoff();
    if (!publishInFlight || !futureReady(publishFuture)) return;
    RuntimePublishOutcome outcome;
    try {
        outcome = publishFuture.get();
    } catch (...) {
        outcome = {};
    }
    const bool published = outcome.published;
    publishInFlight = false;
    publishPending = rearmRuntimePublish(publishPending, republishRequested, published);
    const bool announced = convolutionTracker.settle(published) && !convolutionAssetName.empty();
    if (published) {
        if (convolutionAssetName.empty()) {
            statusText.set(apoDisplayName(outputEndpointRole->endpointDiagnosis().loadedVersion, outputEndpointRole->endpointDiagnosis().buildVersion));
        } else if (announced) {
            statusText.set("Convolution published; awaiting Tallomir preparation: " + convolutionAssetName);
            beginConvolutionHandoff();
        }
    } else {
        // The task read the endpoint's status; after a switch of output the last status of the
        // new one stands instead.
        if (convolutionAssetName.empty())
            statusText.set(!backend || outputEndpointRole->endpointId().empty() ? std::string("Tallomir offline")
                           : outcome.endpointId == outputEndpointRole->endpointId() ? outcome.failureStatus
                                                               : outputEndpointRole->backendStatusText().text());
        else if (announced)
            statusText.set("Convolution rejected; previous active response retained: " + convolutionAssetName);
    }
    republishRequested = false;
}

void SystemEQTab::setRuntimeSmoothing(bool enabled, float milliseconds) {
    runtimeSmoothingEnabled = enabled;
    runtimeSmoothingMs = milliseconds < 0.0f ? 0.0f : (milliseconds > 250.0f ? 250.0f : milliseconds);
    if (backend) backend->setRuntimeTransition(runtimeSmoothingEnabled, runtimeSmoothingMs);
    publishPending = true;
}

void SystemEQTab::setAllowClippingOnPreview(bool allow) {
    if (config.allowClippingOnPreview == allow) return;
    config.allowClippingOnPreview = allow;
    writeSystemEqConfig(configPath, config);
    requestRuntimePublish();
}

void SystemEQTab::setEndpointHeldByMeasurement(bool held) {
    endpointHeldByMeasurement = held;
    if (held) return;
    publishPending = true;
    convolutionTracker.reset();
    publishRuntimeState();
}

void SystemEQTab::setEqEnabled(bool enabled) {
    if (eqEnabled == enabled) return;
    eqEnabled = enabled;
    publishPending = true;
    curvesDirty = true;
    saveLayout();
}

void SystemEQTab::setCorrectionEnabled(bool enabled) {
    if (correctionEnabled == enabled) return;
    correctionEnabled = enabled;
    publishPending = true;
    curvesDirty = true;
    saveLayout();
}

}  // namespace zemb
