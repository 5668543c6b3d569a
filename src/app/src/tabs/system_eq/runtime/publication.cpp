/*
 * Decides when a changed equalizer state goes to the output and sends it there one publication at
 * a time. publishRuntimeState is the paced way in and requestRuntimePublish the immediate one;
 * both lead to requestRuntimePublishAsync, which copies the state into a snapshot and starts a
 * background task. pollRuntimePublish collects the outcome later, works out whether another
 * publication is due and sets the status line. The pending, in-flight and republish flags tie
 * these steps together. The tab's setters at the end either mark a change pending or ask for a
 * publication at once.
 */
#include <exception>

#include "audio_backend/endpoint_task_mailbox.hpp"
#include "storage/json_files.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/publish_snapshot.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/endpoint/output_endpoint.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/views/page_views.hpp"

namespace zemb {

namespace {

// In seconds, about 33 ms between starts. Only publishRuntimeState applies it, though immediate
// requests move lastPublishTime too.
constexpr double kPublishInterval = 1.0 / 30.0;

}  // namespace

namespace system_eq {

RuntimePublisher::RuntimePublisher(SystemEQTab& tabIn, std::function<void()> wakeIn)
    : tab(tabIn), wake(std::move(wakeIn)) {}

// Shutting down: the tasks still out are waited for as their holders go, their answers untold.
RuntimePublisher::~RuntimePublisher() = default;

void RuntimePublisher::waitForPublication() const {
    publication.wait();
}

void RuntimePublisher::publishRuntimeState() {
    // A held endpoint or a missing output leaves the change pending for a later call, whereas a
    // backend that cannot publish drops it below.
    if (endpointHeldByMeasurement_ || !publishPending_) return;
    if (!tab.backend || tab.outputEndpoint().endpointId().empty()) return;
    if (!tab.backend->canPublishRuntime()) {
        publishPending_ = false;
        republishRequested_ = false;
        return;
    }
    if (publishInFlight_) {
        republishRequested_ = true;
        return;
    }
    if (!tab.outputEndpoint().outputActive()) {
        // Says why nothing is heard yet; the change waits for the object.
        tab.statusText.set(tab.outputEndpoint().backendStatusText().text());
        return;
    }
    // A positive delay asks for a frame when the time has come, zero starts the publication now,
    // and a negative one does neither.
    const double delay = runtimePublishDelay(publishPending_, publishInFlight_, tab.now(), lastPublishTime, kPublishInterval);
    if (delay > 0.0)
        tab.requestFrameIn(delay);
    else if (delay == 0.0)
        requestRuntimePublishAsync();
}

// Skips the pacing and the wait for an active output that publishRuntimeState applies.
void RuntimePublisher::requestRuntimePublish() {
    publishPending_ = true;
    requestRuntimePublishAsync();
}

void RuntimePublisher::requestRuntimePublishAsync() {
    publishPending_ = true;
    if (!tab.backend || tab.outputEndpoint().endpointId().empty()) return;
    if (!tab.backend->canPublishRuntime()) {
        publishPending_ = false;
        return;
    }
    // Nothing is copied while a task is out. The next publication reads the state as it is then,
    // so several changes made during one run are covered by a single later snapshot.
    if (publishInFlight_) {
        republishRequested_ = true;
        return;
    }
    PublishChoices choices;
    choices.eqEnabled = tab.library().eqEnabled();
    choices.correctionEnabled = tab.library().correctionEnabled();
    choices.previewPreset = tab.pageViews().previewPreset;
    choices.previewWithoutEq = tab.pageViews().previewWithoutEq;
    choices.auditionBand = tab.pageViews().auditionBand;
    // With -1 the audition applies to a band of the preset instead of one of the correction's.
    choices.correctionSide = tab.library().editingCorrection() ? tab.library().correctionSide() : -1;
    choices.allowClippingOnPreview = tab.library().config().allowClippingOnPreview;
    const SystemEqEffects effects{tab.library().config().convolution, tab.library().config().additionalProcessing,
                                  tab.library().config().crossfeed, tab.library().config().vibrolan,
                                  tab.library().config().swapChannels};
    // The task works on this copy, so edits made to the profile while it runs do not reach it.
    RuntimePublishSnapshot snapshot =
        makePublishSnapshot(tab.outputEndpoint().endpointId(), tab.library().activeProfile(), choices, effects);
    displayedConvolutionLatencyMs =
        tab.library().config().convolution.enabled ? tab.library().config().convolution.latencyMs : 0.0f;

    // The flags are reset before the task starts, so a pending or republish flag found when the
    // outcome is collected was set during the run.
    publishInFlight_ = true;
    republishRequested_ = false;
    publishPending_ = false;
    if (convolutionTracker.observe(
            makeConvolutionAssetKey(tab.outputEndpoint().endpointId(), tab.library().config().convolution))) {
        // The wait for the former response ends here; otherwise its late load report could be
        // announced under the new name.
        awaitingConvolutionLoad_ = false;
        convolutionLoadSequence_ = 0;
        convolutionAssetName.clear();
        // The name stays empty when convolution is off or has no source, and pollRuntimePublish
        // takes an empty name to mean no convolution. A source "impulses/hall.wav" gives
        // "hall.wav".
        if (tab.library().config().convolution.enabled && !tab.library().config().convolution.sourcePath.empty())
            convolutionAssetName = pathToUtf8(utf8ToPath(tab.library().config().convolution.sourcePath).filename());
        if (!convolutionAssetName.empty()) tab.statusText.set("Preparing convolution asset: " + convolutionAssetName);
    }
    lastPublishTime = tab.now();
    ++publicationsStarted_;
    // The wake comes once the outcome is in place, so the frame it brings collects it even when
    // no other frame follows (a program in the background).
    publication.start(
        [backend = tab.backend, snapshot = std::move(snapshot)] {
            try {
                // The task function already catches what the publishing call throws; this handler
                // covers what is thrown outside that, and turns it into an unpublished outcome.
                return runRuntimePublishTask(*backend, snapshot);
            } catch (...) {
                return RuntimePublishOutcome{};
            }
        },
        wake);
}

void RuntimePublisher::pollRuntimePublish() {
    // Runs even when no publication is out, since the object may load a response long after its
    // publication was collected. A hand-off begun further down is read again at the next poll.
    collectConvolutionHandoff();
    if (!publishInFlight_ || !publication.ready()) return;
    RuntimePublishOutcome outcome;
    try {
        // A missing value counts as a refused publication.
        outcome = publication.take().value_or(RuntimePublishOutcome{});
    } catch (...) {
        outcome = {};
    }
    const bool published = outcome.published;
    publishInFlight_ = false;
    // Has to come before republishRequested_ is cleared at the end, as it weighs that request
    // together with the pending flag and the outcome.
    publishPending_ = rearmRuntimePublish(publishPending_, republishRequested_, published);
    // settle stands first so that the tracker hears of every collected outcome, even when the name
    // is empty and the && would stop there.
    const bool announced = convolutionTracker.settle(published) && !convolutionAssetName.empty();
    if (published) {
        // A named response that is not announced leaves the status line alone, on success as on
        // refusal.
        if (convolutionAssetName.empty()) {
            tab.statusText.set(apoDisplayName(tab.outputEndpoint().endpointDiagnosis().loadedVersion, tab.outputEndpoint().endpointDiagnosis().buildVersion));
        } else if (announced) {
            beginConvolutionHandoff();
        }
    } else {
        // Why it was refused: the chosen output's status, read now.
        if (convolutionAssetName.empty())
            tab.statusText.set(refusedPublicationStatus());
        else if (announced)
            tab.statusText.set("Convolution rejected; previous active response retained: " + convolutionAssetName);
    }
    republishRequested_ = false;
}

std::string RuntimePublisher::refusedPublicationStatus() const {
    if (!tab.backend || tab.outputEndpoint().endpointId().empty()) return "Tallomir offline";
    try {
        return tab.backend->describeOutputStatus(tab.outputEndpoint().endpointId());
    } catch (...) {
        return "Tallomir offline";  // a status that cannot be read says what an absent backend says
    }
}

void RuntimePublisher::setRuntimeSmoothing(bool enabled, float milliseconds) {
    runtimeSmoothingEnabled_ = enabled;
    // Held to 0 to 250 ms: -5 becomes 0 and 400 becomes 250.
    runtimeSmoothingMs_ = milliseconds < 0.0f ? 0.0f : (milliseconds > 250.0f ? 250.0f : milliseconds);
    if (tab.backend) tab.backend->setRuntimeTransition(runtimeSmoothingEnabled_, runtimeSmoothingMs_);
    // The backend has the new transition already; the pending flag makes a publication follow it.
    publishPending_ = true;
}

void RuntimePublisher::setEndpointHeldByMeasurement(bool held) {
    endpointHeldByMeasurement_ = held;
    // Taking the endpoint only blocks publishRuntimeState. Giving it back marks the state pending
    // and resets the tracker, so the response is announced anew, then tries to publish; the held
    // flag must be down by then or that call would return at once.
    if (held) return;
    publishPending_ = true;
    convolutionTracker.reset();
    publishRuntimeState();
}

}  // namespace system_eq

void SystemEQTab::setRuntimeSmoothing(bool enabled, float milliseconds) {
    publisherRole->setRuntimeSmoothing(enabled, milliseconds);
}

bool SystemEQTab::allowClippingOnPreview() const { return library().config().allowClippingOnPreview; }

void SystemEQTab::setAllowClippingOnPreview(bool allow) {
    // An unchanged value returns early, which spares a config write and a publication.
    if (library().config().allowClippingOnPreview == allow) return;
    library().config().allowClippingOnPreview = allow;
    writeSystemEqConfig(library().configPath(), library().config());
    publisherRole->requestRuntimePublish();
}

void SystemEQTab::setEqEnabled(bool enabled) {
    if (library().eqEnabled() == enabled) return;
    library().eqEnabled() = enabled;
    // Only marked pending, so quick toggling is paced by publishRuntimeState. The curves are
    // marked dirty as well because the graph depends on the switch.
    publisherRole->setPublishPending(true);
    curvesRole->setCurvesDirty(true);
    saveLayout();
}

void SystemEQTab::setCorrectionEnabled(bool enabled) {
    if (library().correctionEnabled() == enabled) return;
    library().correctionEnabled() = enabled;
    publisherRole->setPublishPending(true);
    curvesRole->setCurvesDirty(true);
    saveLayout();
}

}  // namespace zemb
