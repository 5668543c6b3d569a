// The endpoint runtime service's tasks and its frame step: how each task kind starts, what its
// thread does, and what poll decides when a result arrives or a retry falls due.
//
// Sections: construction | starting tasks | poll
#include "audio_backend/endpoint_runtime_service.hpp"

#include <exception>
#include <limits>

namespace zemb {

// =============================================================================================
// construction
// =============================================================================================

EndpointRuntimeService::EndpointRuntimeService(std::shared_ptr<AudioBackend> backend, EndpointRuntimeFrames frames)
    : backend_(std::move(backend)), frames_(std::move(frames)) {}

// Each wait has a try block of its own, so an exception reported by one task neither leaves the
// destructor nor skips the wait for the other two.
EndpointRuntimeService::~EndpointRuntimeService() {
    // Every running task is waited for; what it reports no longer matters.
    try {
        if (publishTask_.valid()) publishTask_.take();
    } catch (...) {}
    try {
        if (prewarmTask_.valid()) prewarmTask_.take();
    } catch (...) {}
    try {
        if (ownerClearTask_.valid()) ownerClearTask_.take();
    } catch (...) {}
}

// =============================================================================================
// starting tasks (mutex held; each closure carries copies, never the service)
// =============================================================================================

bool EndpointRuntimeService::startOwnerClear() {
    if (!ownerClearRequested_ || !ownerClearPending_ || endpoint_.empty() || ownerClearInFlight_ || !backend_)
        return true;
    // Remembers which endpoint this clear works on. endpoint_ may change while the task runs, and
    // a task that throws brings back no endpoint of its own.
    ownerClearEndpoint_ = endpoint_;
    ownerClearInFlight_ = true;
    // A thread that cannot start (resources exhausted) leaves the clear pending for a retry.
    try {
        ownerClearTask_ = launchEndpointTaskAndWake(
            [backend = backend_, endpoint = endpoint_, minimum = ownerClearMinimumGeneration_] {
                OwnerClearResult result{endpoint, 0, false};
                const PreparedAudioChannelStatus status = backend->readPreparedAudioChannel(endpoint);
                // Starts from the higher of the two numbers. With a minimum of 7 and a channel at
                // 5, the clear aims at 8; if that fails, takeOwnerClearResult raises the minimum
                // to 8 and the next attempt aims at 9 or higher.
                const std::uint64_t from = std::max(minimum, status.generation);
                // At the largest generation nothing can advance; every attempt reports so.
                if (from == std::numeric_limits<std::uint64_t>::max()) return result;
                // Recorded before the outcome is known, because takeOwnerClearResult needs the
                // attempted generation after a failure too.
                result.generation = from + 1;
                result.advanced = backend->advancePreparedAudioGeneration(endpoint, from + 1);
                // The channel should at least read as disabled.
                if (!result.advanced) backend->setPreparedAudioChannelState(endpoint, 0);
                return result;
            },
            frames_.wake);
    } catch (const std::exception&) {
        // The flag must fall again here: poll looks for a result only while it is set, and
        // startOwnerClear refuses to start under it. A failed start does not raise
        // ownerClearAttempts_, which counts only tasks that ran.
        ownerClearInFlight_ = false;
        ownerClearRetryDue_ = Clock::now() + kRetryDelay;
        requestRetryFrame();
    }
    return true;
}

// Replaces publishTask_ and inFlightPublish_, so callers must first make sure that no publish is
// in flight. A handle that fails isPublishHandle is dropped without a retry.
void EndpointRuntimeService::startPublish(const PreparedAudioArtifactHandle& handle, std::uint8_t enabled) {
    if (!backend_ || endpoint_.empty() || !isPublishHandle(handle)) return;
    inFlightPublish_ = handle;
    publishInFlight_ = true;
    try {
        publishTask_ = launchEndpointTaskAndWake(
            [backend = backend_, endpoint = endpoint_, handle, enabled] {
                PublishResult result;
                result.handle = handle;
                result.endpointId = endpoint;
                // Read before the write, so the result keeps the channel's state from before this
                // publish.
                result.statusBefore = backend->readPreparedAudioChannel(endpoint);
                result.enabledAtPublish = enabled;
                result.published = backend->writePreparedAudioFile(endpoint, handle, enabled != 0);
                return result;
            },
            frames_.wake);
    } catch (const std::exception&) {
        publishInFlight_ = false;
        inFlightPublish_ = {};
        // Only the handle is kept for the retry. startArtifactRetries passes the enabled flag as
        // it stands then, not the value given to this call.
        publishRetry_ = handle;
        publishRetryDue_ = Clock::now() + kRetryDelay;
        requestRetryFrame();
    }
}

// Follows the same pattern as startPublish and has the same precondition: no prewarm may be in
// flight. The handle travels inside the result, so takePrewarmResult can tell which artifact it
// belongs to.
void EndpointRuntimeService::startPrewarm(const PreparedAudioArtifactHandle& handle) {
    if (!backend_ || endpoint_.empty() || !isPrewarmHandle(handle)) return;
    prewarmInFlight_ = true;
    try {
        prewarmTask_ = launchEndpointTaskAndWake(
            [backend = backend_, endpoint = endpoint_, handle] {
                return PrewarmResult{handle, endpoint, backend->publishPreparedAudio(endpoint, handle)};
            },
            frames_.wake);
    } catch (const std::exception&) {
        prewarmInFlight_ = false;
        prewarmRetry_ = handle;
        prewarmRetryDue_ = Clock::now() + kRetryDelay;
        requestRetryFrame();
    }
}

void EndpointRuntimeService::requestRetryFrame() {
    if (frames_.requestFrameAfter) frames_.requestFrameAfter(std::chrono::duration<double>(kRetryDelay).count());
}

// =============================================================================================
// poll
// =============================================================================================

void EndpointRuntimeService::poll() {
    // One lock for the whole step: an extension call holding the service is a short backend write,
    // and the status queries run this step from their own threads.
    std::lock_guard lock(mutex_);
    // The order matters. Taking the clear's result first lets artifact retries that waited for it
    // start in this same step, while a clear started just below holds them back again.
    if (ownerClearInFlight_ && ownerClearTask_.ready()) takeOwnerClearResult();
    if (ownerClearRequested_ && ownerClearPending_ && ownerClearAttempts_ < kMaxAttempts &&
        Clock::now() >= ownerClearRetryDue_)
        startOwnerClear();
    // Comes before sendPendingRecords because a successful publish marks the stored records as
    // pending, and they can then go out in the same step.
    if (publishInFlight_ && publishTask_.ready()) takePublishResult();
    if (prewarmInFlight_ && prewarmTask_.ready()) takePrewarmResult();
    if (publishRetry_ || prewarmRetry_) startArtifactRetries(Clock::now());
    if (presentationPending_ || causalPresentationPending_ || gainsPending_) sendPendingRecords();
}

void EndpointRuntimeService::takeOwnerClearResult() {
    OwnerClearResult result{ownerClearEndpoint_, 0, false};
    try {
        result = ownerClearTask_.take();
    } catch (...) {
        // A task that threw counts as a failed attempt on the endpoint it worked on.
    }
    ownerClearInFlight_ = false;
    // Also after a failure, so each retry aims at least one generation higher.
    ownerClearMinimumGeneration_ = std::max(ownerClearMinimumGeneration_, result.generation);
    if (ownerClearRequested_) {
        // The endpoint changed while the clear ran, so this result settles nothing for the current
        // one: the clear stays pending and no attempt is counted.
        if (result.endpointId != endpoint_) return;
        if (result.advanced) {
            ownerClearPending_ = false;
            ownerClearAttempts_ = 0;
            return;
        }
        ++ownerClearAttempts_;
        ownerClearRetryDue_ = Clock::now() + kRetryDelay;
        // After the tenth failure no frame is requested, and the attempt check in poll keeps the
        // clear from starting again.
        if (ownerClearAttempts_ < kMaxAttempts) requestRetryFrame();
        return;
    }
    // The enabled flag was set while the clear ran: it is written now.
    if (enabledFlagSet_ && !endpoint_.empty() && backend_)
        backend_->setPreparedAudioChannelState(endpoint_, preparedAudioEnabled_);
}

void EndpointRuntimeService::takePublishResult() {
    PublishResult result;
    result.handle = inFlightPublish_;
    try {
        result = publishTask_.take();
    } catch (...) {
        // The prepared result names no endpoint, so it matches nothing and is not retried.
    }
    publishInFlight_ = false;
    inFlightPublish_ = {};
    // A result for an artifact or endpoint that is no longer the requested one is dropped without
    // touching the attempt counter or the retry.
    if (!(result.handle == requestedPublish_) || result.endpointId != endpoint_) return;
    if (result.published) {
        publishAttempts_ = 0;
        lastPublish_ = result;
        // The flag may have changed between launch and completion, so the current value replaces
        // the one the task was started with.
        lastPublish_->enabledAtPublish = preparedAudioEnabled_;
        lastPublish_->activationNotified = false;
        const auto& digest = result.handle.digest;
        // Records kept for this same graph are marked for sending, now that the artifact is handed
        // over. Records of another graph stay stored but are not pending.
        gainsPending_ = gains_ && gains_->graphId == digest;
        presentationPending_ = presentation_ && presentation_->graphId == digest;
        causalPresentationPending_ = causalPresentation_ && causalPresentation_->graphId == digest;
        return;
    }
    ++publishAttempts_;
    // Failures 1 to 9 each schedule a retry; the tenth records the handle in publishFailed_ and
    // ends the retries.
    if (publishAttempts_ < kMaxAttempts) {
        publishRetry_ = result.handle;
        publishRetryDue_ = Clock::now() + kRetryDelay;
        requestRetryFrame();
    } else {
        publishFailed_ = result.handle;
    }
}

void EndpointRuntimeService::takePrewarmResult() {
    PrewarmResult result{requestedPrewarm_, {}, false};
    try {
        result = prewarmTask_.take();
    } catch (...) {}
    prewarmInFlight_ = false;
    const bool matching = result.handle == requestedPrewarm_ && result.endpointId == endpoint_;
    // The list may have changed while the task ran. Without an entry for the digest there is
    // nowhere to count the outcome, so the result is dropped.
    const auto entry = findPrewarmEntry(result.handle.digest);
    if (entry == prewarmList_.end() || !matching) return;
    if (result.prepared) {
        entry->prepared = true;
        entry->failedAttempts = 0;
        entry->state = 1;
        return;
    }
    // Attempts are counted per list entry, unlike the single counter for publishes, so one failing
    // artifact does not use up the attempts of another.
    ++entry->failedAttempts;
    if (entry->failedAttempts < kMaxAttempts) {
        prewarmRetry_ = result.handle;
        prewarmRetryDue_ = Clock::now() + kRetryDelay;
        requestRetryFrame();
    } else {
        entry->state = 3;
        prewarmFailed_ = result.handle;
    }
}

void EndpointRuntimeService::startArtifactRetries(Clock::time_point now) {
    if (publishRetry_ && !publishInFlight_ && !ownerClearInFlight_ && !endpoint_.empty() && now >= publishRetryDue_) {
        // The handle is copied out and the retry cleared before the start. startPublish takes a
        // reference, which the reset would invalidate, and it fills publishRetry_ again if the
        // thread cannot start; a later reset would lose that.
        const PreparedAudioArtifactHandle handle = *publishRetry_;
        publishRetry_.reset();
        startPublish(handle, preparedAudioEnabled_);
    }
    // A publish goes first: when the block above has just started one, publishInFlight_ is set and
    // the prewarm waits for a later step.
    if (prewarmRetry_ && !prewarmInFlight_ && !publishInFlight_ && !ownerClearInFlight_ && !endpoint_.empty() &&
        now >= prewarmRetryDue_) {
        const PreparedAudioArtifactHandle handle = *prewarmRetry_;
        prewarmRetry_.reset();
        startPrewarm(handle);
    }
}

// Sends the records that wait for the requested artifact, but not while a publish is still
// running. A flag falls only when the backend accepts the record; after a refusal it stays set and
// the next poll tries again, without an attempt limit.
void EndpointRuntimeService::sendPendingRecords() {
    if (publishInFlight_ || !backend_ || endpoint_.empty()) return;
    const auto& digest = requestedPublish_.digest;
    if (presentationPending_ && presentation_ && presentation_->graphId == digest)
        presentationPending_ = !backend_->publishPresentRecord(endpoint_, *presentation_);
    if (causalPresentationPending_ && causalPresentation_ && causalPresentation_->graphId == digest)
        causalPresentationPending_ = !backend_->publishPrepcauRecord(endpoint_, *causalPresentation_);
    if (gainsPending_ && gains_ && gains_->graphId == digest)
        gainsPending_ = !backend_->submitPreparedAudioControl(endpoint_, *gains_);
}

}  // namespace zemb
