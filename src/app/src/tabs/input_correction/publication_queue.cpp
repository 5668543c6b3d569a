/*
 * Hands runtime and bypass publications to a background worker one at a time and returns their
 * outcomes to the caller. A submitted request starts at once if nothing runs, otherwise it waits;
 * collect takes a finished outcome and starts the next request, so the queue advances only while
 * someone keeps calling collect or finish. In calling-thread mode, submit publishes directly and
 * only the finished list is used.
 */
#include "tabs/input_correction/publication_queue.hpp"

#include <algorithm>
#include <utility>

namespace zemb {

InputPublicationQueue::Outcome InputPublicationQueue::publish(const Queued& queued) {
    const Request& request = queued.request;
    Outcome outcome;
    outcome.bypass = !request.runtime;
    outcome.reportStatus = request.reportStatus;
    try {
        outcome.published = request.runtime ? queued.backend->publishInputRuntime(request.endpointId, &*request.runtime)
                                            : queued.backend->publishInputBypass(request.endpointId);
    } catch (...) {
        outcome.published = false;  // a failed publication, told as one
    }
    return outcome;
}

void InputPublicationQueue::submit(AudioBackend& backend, Request request) {
    if (onCallingThread_) {
        finished_.push_back(publish({&backend, std::move(request)}));
        return;
    }
    // The running request is not recalled, so an endpoint can have one publication running and one
    // waiting.
    std::erase_if(waiting_, [&](const Queued& q) { return q.request.endpointId == request.endpointId; });
    waiting_.push_back({&backend, std::move(request)});
    if (!running_.running()) startNext();
}

void InputPublicationQueue::startNext() {
    if (waiting_.empty()) return;
    Queued next = std::move(waiting_.front());
    waiting_.pop_front();
    running_.start([next = std::move(next)] { return publish(next); }, wake_);
}

std::vector<InputPublicationQueue::Outcome> InputPublicationQueue::collect() {
    if (running_.ready()) {
        if (auto outcome = running_.take()) finished_.push_back(*outcome);
        startNext();
    }
    return std::exchange(finished_, {});
}

void InputPublicationQueue::finish() {
    while (running_.running()) {
        if (auto outcome = running_.take(true)) finished_.push_back(*outcome);
        startNext();
    }
}

}  // namespace zemb
