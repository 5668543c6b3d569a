// The endpoint runtime service's requests: what the System EQ tab, the shell and the extension
// host ask, recorded under the service's mutex and started at once or left for poll, and the two
// status queries that read the channel back.
//
// Sections: endpoint | enable and owner clear | artifacts | records | queries
#include "audio_backend/endpoint_runtime_service.hpp"

#include <algorithm>

namespace zemb {

// =============================================================================================
// endpoint
// =============================================================================================

void EndpointRuntimeService::setEndpoint(std::string endpointId) {
    // Copied under the lock and called after it is released, so that the callback can call into
    // the service without meeting its own caller's lock.
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        // Setting the same endpoint again restarts nothing and does not fire the callback.
        if (endpointId == endpoint_) return;
        endpoint_ = std::move(endpointId);
        // The new endpoint gets the enabled value only if a caller has chosen one. While a clear
        // is requested or running the write is left out, so that it does not cut across the clear.
        if (backend_ && !endpoint_.empty() && enabledFlagSet_ && !ownerClearRequested_ && !ownerClearInFlight_)
            backend_->setPreparedAudioChannelState(endpoint_, preparedAudioEnabled_);
        // A requested clear follows the endpoint: it starts afresh with no attempts counted and no
        // retry delay.
        if (ownerClearRequested_) {
            ownerClearPending_ = true;
            ownerClearAttempts_ = 0;
            ownerClearRetryDue_ = {};
            startOwnerClear();
        }
        // The stored gains and presentations are kept and marked as unsent, since the new endpoint
        // has not received them.
        gainsPending_ = gains_.has_value();
        presentationPending_ = presentation_.has_value();
        causalPresentationPending_ = causalPresentation_.has_value();
        // What failed or was published on the former endpoint does not carry over.
        lastPublish_.reset();
        publishFailed_.reset();
        prewarmFailed_.reset();
        publishAttempts_ = 0;
        publishRetryDue_ = {};
        prewarmRetryDue_ = {};
        // The requested artifact moves along with the endpoint. publishRetry_ marks a publish left
        // for poll, so it is emptied before one is started here; otherwise the same publish would
        // stay queued behind itself.
        if (isPublishHandle(requestedPublish_) && !endpoint_.empty()) {
            publishRetry_ = requestedPublish_;
            if (!publishInFlight_ && !ownerClearInFlight_) {
                publishRetry_.reset();
                startPublish(requestedPublish_, preparedAudioEnabled_);
            }
        }
        // A prewarm is only queued here, even when nothing is running, because the publish above
        // may just have started.
        if (isPrewarmHandle(requestedPrewarm_) && !endpoint_.empty()) prewarmRetry_ = requestedPrewarm_;
        callback = activationCallback_;
    }
    if (callback) callback();
}

std::string EndpointRuntimeService::currentEndpoint() const {
    std::lock_guard lock(mutex_);
    return endpoint_;
}

// =============================================================================================
// enable and owner clear
// =============================================================================================

bool EndpointRuntimeService::setPreparedAudioEnabled(bool enabled) {
    // The backend, endpoint and value are copied under the lock and used after it. The shared
    // pointer keeps the backend alive if the service lets go of it meanwhile.
    std::shared_ptr<AudioBackend> backend;
    std::string endpoint;
    std::uint8_t value = 0;
    {
        std::lock_guard lock(mutex_);
        if (!backend_) return false;
        preparedAudioEnabled_ = enabled ? 1 : 0;
        enabledFlagSet_ = true;
        // Either value, also false, withdraws a requested clear.
        ownerClearRequested_ = false;
        ownerClearPending_ = false;
        // artifactActivationState derives the state it waits for from this value: Active for 1,
        // ActiveSilenced for 0. Without the update it would wait for the state of the former
        // setting.
        if (lastPublish_) lastPublish_->enabledAtPublish = preparedAudioEnabled_;
        // poll writes the value when it takes the running clear's result.
        if (ownerClearInFlight_) return true;
        backend = backend_;
        endpoint = endpoint_;
        value = preparedAudioEnabled_;
    }
    // The value is stored, and setEndpoint writes it once an endpoint is chosen, so this counts as
    // success.
    if (endpoint.empty()) return true;
    return backend->setPreparedAudioChannelState(endpoint, value);
}

// Refused while an artifact is being published or prewarmed or is still requested. A requested
// prewarm has to be given back through releasePrewarmedArtifact first.
bool EndpointRuntimeService::requestOwnerClear() {
    std::lock_guard lock(mutex_);
    if (!backend_ || publishInFlight_ || prewarmInFlight_ || isPublishHandle(requestedPublish_) ||
        isPrewarmHandle(requestedPrewarm_))
        return false;
    // Asking again while a clear is already requested keeps its attempt count, so repeated calls
    // do not restart the retries.
    if (!ownerClearRequested_) {
        ownerClearRequested_ = true;
        ownerClearPending_ = true;
        ownerClearAttempts_ = 0;
    }
    preparedAudioEnabled_ = 0;
    enabledFlagSet_ = true;
    // Also true when the clear waits for an endpoint or for the clear already running.
    return startOwnerClear();
}

// =============================================================================================
// artifacts
// =============================================================================================

std::vector<EndpointRuntimeService::PrewarmEntry>::iterator EndpointRuntimeService::findPrewarmEntry(
    const std::array<std::uint8_t, 32>& digest) {
    // Compares the digest only, not the generation, so the list holds one entry per digest. The
    // caller must hold mutex_ for as long as it uses the iterator.
    return std::find_if(prewarmList_.begin(), prewarmList_.end(),
                        [&](const PrewarmEntry& entry) { return entry.handle.digest == digest; });
}

// True means that the request was recorded, not that it was published; artifactActivationState
// tells the outcome. A newer request replaces an older one, and it withdraws a requested clear.
bool EndpointRuntimeService::publishArtifact(PreparedAudioArtifactHandle handle) {
    if (!isPublishHandle(handle)) return false;
    std::lock_guard lock(mutex_);
    if (!backend_) return false;
    ownerClearRequested_ = false;
    ownerClearPending_ = false;
    requestedPublish_ = handle;
    // Clearing the last result and the last failure makes artifactActivationState answer NoAnswer
    // until this request has its own result, even when the same artifact is published again.
    lastPublish_.reset();
    publishFailed_.reset();
    publishAttempts_ = 0;
    publishRetryDue_ = {};
    // A publish has to wait for a running publish or clear and for an endpoint; until then it
    // stays in publishRetry_.
    if (publishInFlight_ || ownerClearInFlight_ || endpoint_.empty()) {
        publishRetry_ = std::move(handle);
    } else {
        publishRetry_.reset();
        startPublish(handle, preparedAudioEnabled_);
    }
    return true;
}

bool EndpointRuntimeService::prewarmArtifact(PreparedAudioArtifactHandle handle) {
    if (!isPrewarmHandle(handle)) return false;
    std::lock_guard lock(mutex_);
    if (!backend_) return false;
    ownerClearRequested_ = false;
    ownerClearPending_ = false;
    // A repeated request for a digest resets its existing entry instead of adding a second one.
    auto entry = findPrewarmEntry(handle.digest);
    if (entry == prewarmList_.end()) entry = prewarmList_.insert(prewarmList_.end(), PrewarmEntry{});
    *entry = PrewarmEntry{handle, 1, 0, false};
    requestedPrewarm_ = handle;
    prewarmFailed_.reset();
    prewarmRetryDue_ = {};
    // A prewarm also gives way to a running publish, whereas publishArtifact does not wait for a
    // prewarm.
    if (!prewarmInFlight_ && !publishInFlight_ && !ownerClearInFlight_ && !endpoint_.empty()) {
        prewarmRetry_.reset();
        startPrewarm(handle);
    } else {
        prewarmRetry_ = std::move(handle);
    }
    return true;
}

bool EndpointRuntimeService::releasePrewarmedArtifact(PreparedAudioArtifactHandle handle) {
    if (!isPrewarmHandle(handle)) return false;
    std::lock_guard lock(mutex_);
    if (!backend_) return false;
    const auto entry = findPrewarmEntry(handle.digest);
    // An artifact that is not in the list has nothing to give back, so releasing it twice succeeds
    // both times.
    if (entry == prewarmList_.end()) return true;
    // If the backend refuses, the entry stays in the list and the caller can try again. Without an
    // endpoint the backend is not asked and the entry is simply dropped.
    if (!endpoint_.empty() && !backend_->activatePreparedArtifact(endpoint_, entry->handle)) return false;
    prewarmList_.erase(entry);
    // The request is forgotten only if it names this artifact, so releasing an older one leaves a
    // newer prewarm and its retry alone.
    if (requestedPrewarm_.digest == handle.digest) {
        requestedPrewarm_ = {};
        prewarmRetry_.reset();
        prewarmFailed_.reset();
    }
    return true;
}

// =============================================================================================
// records (gains and presentations of the requested artifact)
// =============================================================================================

bool EndpointRuntimeService::belongsToRequestedArtifact(const std::array<std::uint8_t, 32>& identity) const {
    // A default (all-zero) requested handle names no artifact, so it claims no record.
    return (publishInFlight_ && inFlightPublish_.digest == identity) ||
           (isPublishHandle(requestedPublish_) && requestedPublish_.digest == identity);
}

// One path for the three record kinds: stored and pending are the service's own fields for that
// kind, and send is the backend method that delivers it. A record whose graphId is not that of the
// requested or running publish is refused without replacing the stored one.
template <typename Record>
bool EndpointRuntimeService::submitRecord(const Record& record, std::optional<Record>& stored, bool& pending,
                                          bool (AudioBackend::*send)(const std::string&, const Record&)) {
    std::lock_guard lock(mutex_);
    if (!backend_ || !belongsToRequestedArtifact(record.graphId)) return false;
    stored = record;
    pending = true;
    // While a publish runs the record waits for it; poll sends it after the publish succeeds.
    if (endpoint_.empty() || publishInFlight_) return true;
    // When sending fails the result is false, but the record stays stored and pending, so false
    // here does not mean it was discarded.
    const bool sent = ((*backend_).*send)(endpoint_, *stored);
    pending = !sent;
    return sent;
}

bool EndpointRuntimeService::submitGains(const PreparedAudioGains& gains) {
    return submitRecord(gains, gains_, gainsPending_, &AudioBackend::submitPreparedAudioControl);
}

bool EndpointRuntimeService::submitPresentation(const PreparedAudioPresentation& presentation) {
    // Checked before anything is stored, so an invalid record cannot replace a valid one that
    // still waits to be sent.
    if (!tallomir::windows::validatePreparedAudioPresentation(presentation)) return false;
    return submitRecord(presentation, presentation_, presentationPending_, &AudioBackend::publishPresentRecord);
}

bool EndpointRuntimeService::submitCausalPresentation(const PreparedAudioCausalPresentation& presentation) {
    if (!tallomir::windows::validatePreparedAudioCausalPresentation(presentation)) return false;
    return submitRecord(presentation, causalPresentation_, causalPresentationPending_,
                        &AudioBackend::publishPrepcauRecord);
}

// A call that has already copied the former callback may still run it after this returns, so what
// it captures must outlive that call.
void EndpointRuntimeService::setActivationCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    activationCallback_ = std::move(callback);
}

// =============================================================================================
// queries
// =============================================================================================

ArtifactActivation EndpointRuntimeService::artifactActivationState(const std::array<std::uint8_t, 32>& digest,
                                                                   std::uint64_t generation) {
    // poll runs first, and before the lock is taken, so that a publish that has just ended is
    // taken into account in this answer.
    poll();
    std::shared_ptr<AudioBackend> backend;
    std::string endpoint;
    PublishResult published;
    {
        std::lock_guard lock(mutex_);
        // Digest and generation must both match, so the failure of an earlier generation is not
        // reported for a later one.
        if (publishFailed_ && publishFailed_->digest == digest && publishFailed_->generation == generation)
            return ArtifactActivation::Failed;
        if (!lastPublish_ || !backend_ || endpoint_.empty() || lastPublish_->endpointId != endpoint_ ||
            lastPublish_->handle.digest != digest || lastPublish_->handle.generation != generation)
            return ArtifactActivation::NoAnswer;
        // The channel is read from copies after the lock is released, so a slow read does not hold
        // up other requests.
        backend = backend_;
        endpoint = endpoint_;
        published = *lastPublish_;
    }
    const PreparedAudioChannelStatus status = backend->readPreparedAudioChannel(endpoint);
    // The object has not answered since the publish, or answers about another request.
    if (status.statusSequence == published.statusBefore.statusSequence) return ArtifactActivation::NoAnswer;
    // With request 7 and acknowledged 6 the object has not taken the latest request yet. A request
    // sequence of 0 skips this test.
    if (status.requestSequence != 0 && status.acknowledgedSequence != status.requestSequence)
        return ArtifactActivation::NoAnswer;
    if (status.graphId != digest || status.generation != generation) return ArtifactActivation::NoAnswer;
    // Only the state that fits the enabled value is an answer: if the artifact was published
    // enabled and the channel reports ActiveSilenced, the result stays NoAnswer.
    const PreparedAudioGraphState expected =
        published.enabledAtPublish != 0 ? PreparedAudioGraphState::Active : PreparedAudioGraphState::ActiveSilenced;
    ArtifactActivation answer = ArtifactActivation::NoAnswer;
    if (status.state == PreparedAudioGraphState::Admitted)
        answer = ArtifactActivation::Loading;
    else if (status.state == PreparedAudioGraphState::Failed)
        answer = ArtifactActivation::Failed;
    else if (status.state == expected)
        answer = expected == PreparedAudioGraphState::Active ? ArtifactActivation::ActiveEnabled
                                                             : ArtifactActivation::ActiveDisabled;
    if (answer != ArtifactActivation::ActiveEnabled && answer != ArtifactActivation::ActiveDisabled) return answer;
    // The activation callback fires once per successful publish.
    std::function<void()> callback;
    {
        // The lock was released during the read, so lastPublish_ may be gone or belong to another
        // artifact by now. Testing and setting the flag under one lock lets only one of two
        // concurrent queries fire the callback.
        std::lock_guard lock(mutex_);
        if (lastPublish_ && lastPublish_->handle.digest == digest && lastPublish_->handle.generation == generation &&
            !lastPublish_->activationNotified) {
            lastPublish_->activationNotified = true;
            callback = activationCallback_;
        }
    }
    if (callback) callback();
    return answer;
}

PreparedAudioPrewarmStatus EndpointRuntimeService::prewarmStatus(const std::array<std::uint8_t, 32>& digest) {
    poll();
    std::shared_ptr<AudioBackend> backend;
    std::string endpoint;
    {
        std::lock_guard lock(mutex_);
        const auto entry = findPrewarmEntry(digest);
        if (entry == prewarmList_.end()) return {};
        PreparedAudioPrewarmStatus answer;
        answer.digest = digest;
        // A recorded failure is answered as state 3 without asking the backend.
        if (entry->state == 3 || (prewarmFailed_ && prewarmFailed_->digest == digest)) {
            answer.state = 3;
            return answer;
        }
        // State 1 is the answer for as long as the entry is not prepared, its prewarm is running
        // or queued, or there is no backend or endpoint to ask. Only after that does the backend's
        // own reading count.
        answer.state = 1;
        if (!entry->prepared) return answer;
        if ((prewarmInFlight_ || prewarmRetry_) && requestedPrewarm_.digest == digest) return answer;
        if (!backend_ || endpoint_.empty()) return answer;
        backend = backend_;
        endpoint = endpoint_;
    }
    PreparedAudioPrewarmStatus read = backend->readPreparedAudioEntries(endpoint, digest);
    // Set again so that the caller can match the answer to its question whatever the backend
    // filled in.
    read.digest = digest;
    return read;
}

PreparedAudioMemoryReport EndpointRuntimeService::preparedAudioStatusText() {
    // currentEndpoint takes mutex_ itself, so it is called before the lock below and not inside
    // it.
    const std::string endpoint = currentEndpoint();
    std::shared_ptr<AudioBackend> backend;
    {
        std::lock_guard lock(mutex_);
        backend = backend_;
    }
    if (!backend || endpoint.empty()) return {};
    return backend->describePreparedAudioMemory(endpoint);
}

}  // namespace zemb
