// The task thread of a tab's endpoint task, started through the shared endpoint task slot.
#include "audio_backend/endpoint_task_run.hpp"

#include <system_error>
#include <utility>

namespace zemb {

void EndpointTaskRun::begin(std::string target) {
    target_ = std::move(target);
    // Without this, takeProgress would hand out the previous task's last record until the new task
    // posts one.
    mailbox->clear();
    done_ = false;
    succeeded_ = false;
    phaseSeen_ = false;
}

std::string EndpointTaskRun::launch(std::function<EndpointConfigResult()> work) {
    try {
        // If the thread cannot start, the throw comes before the assignment, so the old task and
        // running_ stay as they were. A successful assignment first joins the old task's thread,
        // which can block.
        task = launchEndpointTaskAndWake(std::move(work), wake);
    } catch (const std::system_error& error) {
        return error.what();
    }
    running_ = true;
    return {};
}

EndpointAutoConfigProgressCallback EndpointTaskRun::progressCallback() const {
    return
        [box = std::weak_ptr<EndpointTaskMailbox>(mailbox), wake = wake](const EndpointAutoConfigProgress& progress) {
            if (const auto shared = box.lock()) shared->post(progress);
            if (wake) wake();
        };
}

EndpointConfigResult EndpointTaskRun::takeResult() {
    // Cleared first because take can rethrow the task's exception, which would skip anything after
    // it.
    running_ = false;
    return task.take();
}

std::optional<EndpointAutoConfigProgress> EndpointTaskRun::takeProgress() {
    std::optional<EndpointAutoConfigProgress> progress = mailbox->take();
    if (progress) {
        phase_ = static_cast<std::uint8_t>(progress->phase);
        phaseSeen_ = true;
    }
    return progress;
}

void EndpointTaskRun::markFinished() {
    done_ = true;
    phaseSeen_ = false;
}

void EndpointTaskRun::wait() {
    if (!task.valid()) return;
    try {
        task.take();
    } catch (...) {
        // Shutting down or a test's wait: the outcome is dropped with the task.
    }
}

void EndpointTaskRun::shutDown() {
    wait();
    running_ = false;
}

}  // namespace zemb
