#pragma once
// One endpoint task of a tab (attaching the processing object to an endpoint or taking it off
// again), as System EQ and Input Correction both run it: one task at a time on a thread of its
// own, its progress through the mailbox, its result through the future the frame step polls, and
// what the page shows of it (running, done, succeeded, the last progress phase). The tab says what
// runs and what its outcome means. UI thread only; the task's thread touches only the mailbox.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_backend/audio_backend.hpp"
#include "audio_backend/endpoint_task_completion.hpp"
#include "audio_backend/endpoint_task_mailbox.hpp"

namespace zemb {

class EndpointTaskRun {
public:
    // `wake` (any thread; may be empty) asks for a frame when progress arrives or the task ends.
    explicit EndpointTaskRun(std::function<void()> wake) : wake(std::move(wake)) {}
    EndpointTaskRun(const EndpointTaskRun&) = delete;
    EndpointTaskRun& operator=(const EndpointTaskRun&) = delete;

    // Names the endpoint of the task about to run and forgets the last one's outcome and progress.
    void begin(std::string target);
    // Runs `task` on its own thread (the previous task's thread is joined first). The failure text
    // when the thread could not start, else empty.
    std::string launch(std::function<EndpointConfigResult()> task);
    // Progress reports of the task under way land in the mailbox (any thread).
    EndpointAutoConfigProgressCallback progressCallback() const;

    // Whether the task finished; never blocks.
    bool resultReady() const { return task.ready(); }
    // A result is still to be collected (false once a wait dropped it).
    bool resultPending() const { return task.valid(); }
    // The result, its thread joined; the task is then no longer running. What the task threw
    // passes on to the caller, which words the failure.
    EndpointConfigResult takeResult();
    // The newest progress report, remembered as the phase the page shows.
    std::optional<EndpointAutoConfigProgress> takeProgress();
    // Marks the task's outcome shown.
    void markFinished();
    void setSucceeded(bool succeeded) { succeeded_ = succeeded; }
    void clearTarget() { target_.clear(); }
    // Blocks until the task in flight finished, leaving its result to be collected.
    void waitForResult() const { task.waitReady(); }
    // Waits for a task in flight and drops its outcome (tests and destruction); `shutDown` also
    // marks it ended.
    void wait();
    void shutDown();

    bool running() const { return running_; }
    const std::string& target() const { return target_; }
    bool done() const { return done_; }
    bool succeeded() const { return succeeded_; }
    std::uint8_t phase() const { return phase_; }
    bool phaseSeen() const { return phaseSeen_; }

private:
    std::function<void()> wake;
    EndpointTask<EndpointConfigResult> task;
    std::shared_ptr<EndpointTaskMailbox> mailbox = std::make_shared<EndpointTaskMailbox>();
    bool running_ = false;
    std::string target_;
    bool done_ = false;
    bool succeeded_ = false;
    std::uint8_t phase_ = 0;
    bool phaseSeen_ = false;
};

}  // namespace zemb
