// The task thread of the tab's endpoint tasks: one at a time, started after the monitors that
// still hold its microphone are joined, its result collected through the future.
#include "tabs/input_correction/endpoint_tasks.hpp"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace zemb::input_correction {

EndpointTasks::~EndpointTasks() {
    if (thread.joinable()) thread.join();
}

void EndpointTasks::begin(InputEndpointTaskKind kind, std::string target) {
    kind_ = kind;
    target_ = std::move(target);
    mailbox->clear();
    done_ = false;
    succeeded_ = false;
    phaseSeen_ = false;
}

std::string EndpointTasks::launch(std::function<EndpointConfigResult()> task,
                                  std::shared_ptr<std::vector<MonitorWorker>> handOver) {
    auto promise = std::make_shared<std::promise<EndpointConfigResult>>();
    std::future<EndpointConfigResult> started = promise->get_future();
    std::thread worker;
    try {
        worker = std::thread([handOver, promise, task = std::move(task), wake = wake] {
            try {
                for (MonitorWorker& monitor : *handOver)
                    if (monitor.thread.joinable()) monitor.thread.join();
                handOver->clear();
                promise->set_value(task());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            wake();
        });
    } catch (const std::system_error& error) {
        return error.what();
    }
    if (thread.joinable()) thread.join();
    thread = std::move(worker);
    future = std::move(started);
    running_ = true;
    return {};
}

EndpointAutoConfigProgressCallback EndpointTasks::progressCallback() const {
    return
        [box = std::weak_ptr<EndpointTaskMailbox>(mailbox), wake = wake](const EndpointAutoConfigProgress& progress) {
            if (const auto shared = box.lock()) shared->post(progress);
            wake();
        };
}

bool EndpointTasks::resultReady() const {
    return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

EndpointConfigResult EndpointTasks::takeResult() {
    EndpointConfigResult result;
    try {
        result = future.get();
    } catch (const std::exception& error) {
        result.message = std::string("Input endpoint task failed: ") + error.what();
    } catch (...) {
        result.message = "Input endpoint task failed unexpectedly.";
    }
    running_ = false;
    detail_ = result.message;
    kind_ = InputEndpointTaskKind::Configure;
    return result;
}

std::optional<EndpointAutoConfigProgress> EndpointTasks::takeProgress() {
    std::optional<EndpointAutoConfigProgress> progress = mailbox->take();
    if (progress) {
        phase_ = static_cast<std::uint8_t>(progress->phase);
        phaseSeen_ = true;
    }
    return progress;
}

void EndpointTasks::markFinished() {
    done_ = true;
    phaseSeen_ = false;
}

void EndpointTasks::wait() {
    if (future.valid()) {
        try {
            future.get();
        } catch (...) {
            // Shutting down or a test's wait: the outcome is dropped with the task.
        }
    }
    if (thread.joinable()) thread.join();
}

void EndpointTasks::snapshotChain(Preset chain, bool chainActive) {
    configuredChainSnapshot = std::move(chain);
    configuredChainActive = chainActive;
}

void EndpointTasks::setApplyItems(std::vector<MicrophoneApplyItem> items) {
    microphoneApplyItems = std::move(items);
    microphoneApplyResults = std::make_shared<std::vector<EndpointAutoConfigStatus>>();
}

std::vector<EndpointAutoConfigStatus> EndpointTasks::takeApplyResults() {
    std::vector<EndpointAutoConfigStatus> statuses;
    if (microphoneApplyResults) statuses = *microphoneApplyResults;
    microphoneApplyResults.reset();
    return statuses;
}

void EndpointTasks::shutDown() {
    wait();
    running_ = false;
}

}  // namespace zemb::input_correction
