#pragma once
// The input chain's publications, run off the UI thread: the backend's publication lock may be
// held by System EQ's worker through a whole response preparation, and no frame may wait for it.
// One publication runs at a time; a newer request for an endpoint replaces its waiting one, since
// only the latest chain counts. The UI thread collects what finished on a later frame.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "system_eq_presets/preset.hpp"
#include "ui/background_result.hpp"

namespace zemb {

class InputPublicationQueue {
public:
    struct Request {
        std::string endpointId;
        std::optional<Preset> runtime;  // empty: bypass
        bool reportStatus = false;      // the tab's status line tells the outcome
    };
    struct Outcome {
        bool published = false;
        bool bypass = false;
        bool reportStatus = false;
    };

    // `onCallingThread`: each publication runs inside submit (tests that script the backend).
    // `wake` is called from the worker when a publication has finished.
    InputPublicationQueue(bool onCallingThread, std::function<void()> wake)
        : onCallingThread_(onCallingThread), wake_(std::move(wake)) {}
    ~InputPublicationQueue() { finish(); }
    InputPublicationQueue(const InputPublicationQueue&) = delete;
    InputPublicationQueue& operator=(const InputPublicationQueue&) = delete;

    // Queues a publication through `backend`, which must outlive the queue's work.
    void submit(AudioBackend& backend, Request request);
    // The outcomes finished since the last call, in order; starts the next waiting publication.
    std::vector<Outcome> collect();
    // Runs everything queued to its end (the tab's end); the next collect gives the outcomes.
    void finish();
    // A publication runs or waits.
    bool busy() const { return running_.running() || !waiting_.empty(); }

private:
    struct Queued {
        AudioBackend* backend;
        Request request;
    };
    static Outcome publish(const Queued& queued);
    void startNext();

    bool onCallingThread_;
    std::function<void()> wake_;
    std::deque<Queued> waiting_;
    std::vector<Outcome> finished_;
    BackgroundResult<Outcome> running_;
};

}  // namespace zemb
