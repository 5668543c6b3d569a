// The tab's endpoint tasks: each starts after the monitors that still hold its microphone are
// joined, and its result is collected through the shared endpoint task slot.
#include "tabs/input_correction/endpoint_tasks.hpp"

#include <exception>
#include <utility>

namespace zemb::input_correction {

void EndpointTasks::begin(InputEndpointTaskKind kind, std::string target) {
    kind_ = kind;
    run.begin(std::move(target));
}

// `handOver` must not be null, since the task thread dereferences it. Joining there rather than
// here keeps the caller from waiting for the monitors, and `task` starts only when all of them
// have ended.
std::string EndpointTasks::launch(std::function<EndpointConfigResult()> task,
                                  std::shared_ptr<std::vector<MonitorWorker>> handOver) {
    return run.launch([handOver, task = std::move(task)] {
        for (MonitorWorker& monitor : *handOver)
            if (monitor.thread.joinable()) monitor.thread.join();
        handOver->clear();
        return task();
    });
}

// An exception from the task becomes a result carrying only a message, so callers need no handler
// of their own.
EndpointConfigResult EndpointTasks::takeResult() {
    EndpointConfigResult result;
    try {
        result = run.takeResult();
    } catch (const std::exception& error) {
        result.message = std::string("Input endpoint task failed: ") + error.what();
    } catch (...) {
        result.message = "Input endpoint task failed unexpectedly.";
    }
    detail_ = result.message;
    // Back to the default kind, so a caller that needs the finished task's kind has to read it
    // before taking the result.
    kind_ = InputEndpointTaskKind::Configure;
    return result;
}

void EndpointTasks::snapshotChain(Preset chain, bool chainActive) {
    configuredChainSnapshot = std::move(chain);
    configuredChainActive = chainActive;
}

void EndpointTasks::setApplyItems(std::vector<MicrophoneApplyItem> items) {
    microphoneApplyItems = std::move(items);
    // A new list for each batch: a holder of the previous pointer cannot write into this one.
    microphoneApplyResults = std::make_shared<std::vector<EndpointAutoConfigStatus>>();
}

// Copies the statuses, since others may share the list, and drops this reference; a second call
// returns an empty list.
std::vector<EndpointAutoConfigStatus> EndpointTasks::takeApplyResults() {
    std::vector<EndpointAutoConfigStatus> statuses;
    if (microphoneApplyResults) statuses = *microphoneApplyResults;
    microphoneApplyResults.reset();
    return statuses;
}

}  // namespace zemb::input_correction
