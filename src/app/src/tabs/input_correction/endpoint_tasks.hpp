#pragma once
// The endpoint task under way for the tab: attaching the processing object to microphones or
// taking it off again. The task itself runs in the endpoint task slot both tabs share
// (audio_backend/endpoint_task_run.hpp); this object adds what the tab's tasks are (their kind),
// the detail the page shows, and what a finished task publishes. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "audio_backend/endpoint_task_run.hpp"
#include "system_eq_presets/preset.hpp"
#include "tabs/input_correction/monitor_workers.hpp"

namespace zemb {

enum class InputEndpointTaskKind : std::uint8_t { Configure = 0, Detach = 1, ConfigureAll = 2 };

namespace input_correction {

// One microphone of "apply to all": where it is, and the chain to publish there once attached.
struct MicrophoneApplyItem {
    std::string endpointId;
    std::string endpointName;
    Preset chain;
    bool chainActive = false;
};

class EndpointTasks {
public:
    explicit EndpointTasks(std::function<void()> wake) : run(std::move(wake)) {}
    EndpointTasks(const EndpointTasks&) = delete;
    EndpointTasks& operator=(const EndpointTasks&) = delete;

    // Names the task about to run and forgets the last one's outcome and progress.
    void begin(InputEndpointTaskKind kind, std::string target);
    // Runs `task` on its own thread once the stopped monitors in `handOver` (those still holding
    // the target microphone) are joined. The failure text when the thread could not start, else
    // empty.
    std::string launch(std::function<EndpointConfigResult()> task,
                       std::shared_ptr<std::vector<MonitorWorker>> handOver);
    // Progress reports of the task under way land in the mailbox.
    EndpointAutoConfigProgressCallback progressCallback() const { return run.progressCallback(); }

    // Whether the task finished, and its result (the task is then no longer running).
    bool resultReady() const { return run.resultReady(); }
    // A result is still to be collected (false once a wait dropped it).
    bool resultPending() const { return run.resultPending(); }
    EndpointConfigResult takeResult();
    // The newest progress report, remembered as the phase the page shows.
    std::optional<EndpointAutoConfigProgress> takeProgress() { return run.takeProgress(); }
    // Marks the task's outcome shown; the success of "apply to all" is set once it is counted.
    void markFinished() { run.markFinished(); }
    void setSucceeded(bool succeeded) { run.setSucceeded(succeeded); }
    void setDetail(std::string text) { detail_ = std::move(text); }
    void clearTarget() { run.clearTarget(); }
    // Waits for a task in flight and marks it ended (destruction).
    void shutDown() { run.shutDown(); }

    // --- what a finished task publishes ---
    // A single-microphone configure publishes the chain as it stood when the task began.
    void setPublishAfter(bool publish) { publishAfterConfigure = publish; }
    bool publishAfter() const { return publishAfterConfigure; }
    void snapshotChain(Preset chain, bool chainActive);
    const Preset& configuredChain() const { return configuredChainSnapshot; }
    bool configuredChainIsActive() const { return configuredChainActive; }
    // "Apply to all": the microphones and the statuses the task writes for them.
    void setApplyItems(std::vector<MicrophoneApplyItem> items);
    const std::vector<MicrophoneApplyItem>& applyItems() const { return microphoneApplyItems; }
    std::shared_ptr<std::vector<EndpointAutoConfigStatus>> applyResults() const { return microphoneApplyResults; }
    // The statuses written, once; the results are then forgotten.
    std::vector<EndpointAutoConfigStatus> takeApplyResults();
    void clearApplyItems() { microphoneApplyItems.clear(); }

    bool running() const { return run.running(); }
    InputEndpointTaskKind kind() const { return kind_; }
    const std::string& target() const { return run.target(); }
    bool done() const { return run.done(); }
    bool succeeded() const { return run.succeeded(); }
    std::uint8_t phase() const { return run.phase(); }
    bool phaseSeen() const { return run.phaseSeen(); }
    const std::string& detail() const { return detail_; }

private:
    EndpointTaskRun run;
    InputEndpointTaskKind kind_ = InputEndpointTaskKind::Configure;
    std::string detail_;
    bool publishAfterConfigure = false;
    Preset configuredChainSnapshot;
    bool configuredChainActive = false;
    std::vector<MicrophoneApplyItem> microphoneApplyItems;
    std::shared_ptr<std::vector<EndpointAutoConfigStatus>> microphoneApplyResults;
};

}  // namespace input_correction
}  // namespace zemb
