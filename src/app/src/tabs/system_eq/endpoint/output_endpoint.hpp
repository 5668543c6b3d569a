#pragma once
// The page's output endpoint: the outputs listed (at start-up, when the page opens and on the
// watcher's changes), the one chosen and the saved choice it follows, the endpoint's status, and
// the APPLY and "Remove APO" tasks that attach the processing object to it or take it off. Its
// state is private; the page reads it through the functions below. It asks the tab for the
// backend, the status line, the publication and the layout's saving. UI thread, except the
// endpoint tasks, which work on copies.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "audio_backend/endpoint_task_run.hpp"
#include "audio_services/device_watcher.hpp"
#include "audio_backend/system_eq_support.hpp"
#include "logging/logged_status.hpp"
#include "tabs/system_eq/endpoint/output_status.hpp"

namespace zemb {
class SystemEQTab;
}

namespace zemb::system_eq {

class OutputEndpoint {
public:
    using WatcherFactory = std::function<std::unique_ptr<audioio::DeviceWatcher>(std::function<void()>)>;

    OutputEndpoint(SystemEQTab& tab, std::function<void()> wake, WatcherFactory makeWatcher);
    ~OutputEndpoint();
    OutputEndpoint(const OutputEndpoint&) = delete;
    OutputEndpoint& operator=(const OutputEndpoint&) = delete;

    // --- The outputs and the chosen one ---
    // Lists the endpoints now (start-up, the page opening, a change the watcher saw) and takes the list.
    void refreshOutputEndpoints();
    // The list as it is now (also the one an APPLY whose output is gone brings): the saved choice
    // followed, the status read again.
    void takeOutputEndpointListing(std::vector<AudioEndpointEntry> listed);
    void selectOutputEndpoint(const std::string& endpointId);
    // Lists the endpoints again when the watcher saw a change, or every 5 s without notifications;
    // not while an endpoint task runs or a measurement holds the endpoint.
    void updateDeviceDiscovery();
    void ensureDeviceWatcher();
    // The page was hidden: the watcher ends unless it waits for the saved endpoint's return.
    void releaseDeviceWatcher();
    // The choice read from layout.json, and what is written back to it.
    void restoreSavedEndpoint(tallomir::windows::EndpointSelection saved);
    const tallomir::windows::EndpointSelection& savedEndpoint() const { return savedEndpoint_; }
    bool savedEndpointMissing() const { return savedEndpointMissing_; }
    const std::string& endpointId() const { return endpointId_; }
    void setEndpointId(std::string id) { endpointId_ = std::move(id); }  // for tests
    const std::vector<AudioEndpointEntry>& outputEndpoints() const { return outputEndpoints_; }
    void forgetOutputEndpoints() { outputEndpoints_.clear(); }  // for tests
    audioio::DeviceWatcher* deviceWatcher() const { return deviceWatcher_.get(); }

    // --- The endpoint's status (endpoint/status_read.cpp) ---
    // Reads the backend status of the endpoint in use now; the time of the read.
    double refreshBackendStatus();
    // Re-reads the backend status when a second has passed; the time of the last read, or the
    // time since it when none was due.
    double refreshBackendStatusIfDue();
    const LoggedStatus& backendStatusText() const { return backendStatusText_; }
    const EndpointDiagnosis& endpointDiagnosis() const { return endpointDiagnosis_; }
    const EndpointDeviceFormat& endpointFormat() const { return endpointFormat_; }
    bool outputActive() const { return outputActive_; }
    void setOutputActive(bool active) { outputActive_ = active; }  // for tests
    // The output bar's status line: whether the object is set up and active on the selected
    // endpoint, bypassed, or preparing a pitch shift; `backendStatus` is the backend's text.
    std::string outputStatusLine(const std::string& backendStatus) const;
    // The processing latency the output bar shows, by stage, from the last reports.
    LatencyBreakdown outputLatencyBreakdown() const;

    // --- APPLY and "Remove APO" (endpoint/endpoint_task.cpp) ---
    // Starts the attach of the processing object to the output endpoint on its own thread.
    bool startApply();
    // Starts taking the processing object off the output endpoint ("Remove APO") on its own thread.
    bool detachFromDevice();
    // Why a new endpoint task may not start now (attach or removal), or empty when it may.
    std::string endpointTaskRefusal(bool attach) const;
    // Runs the task on the endpoint task's thread; false, with the reason on the status line,
    // when no thread could be started.
    bool launchEndpointTask(std::function<EndpointConfigResult()> task);
    void pollEndpointTask();
    bool endpointTaskBusy() const { return task.running(); }
    bool endpointTaskFinished() const { return task.done(); }
    bool endpointTaskSucceeded() const { return task.succeeded(); }
    const std::string& endpointTaskLabel() const { return endpointTaskLabel_; }  // read by tests
    const LoggedStatus& applyProgressText() const { return applyProgressText_; }
    const LoggedStatus& applyStatusText() const { return applyStatusText_; }

    // Waits for the endpoint task's result (tests); the next frame takes it.
    void waitForTasks();

private:
    SystemEQTab& tab;
    std::function<void()> wake;
    WatcherFactory makeWatcher;

    std::vector<AudioEndpointEntry> outputEndpoints_;
    tallomir::windows::EndpointSelection savedEndpoint_;
    std::string endpointId_;
    bool savedEndpointMissing_ = false;  // the saved endpoint is not listed; another one stands in
    std::unique_ptr<audioio::DeviceWatcher> deviceWatcher_;
    std::uint64_t seenWatcherChange = 0;
    double lastEndpointListTime = 0.0;

    LoggedStatus backendStatusText_{"SystemEQ Tallomir"};
    EndpointDiagnosis endpointDiagnosis_;
    EndpointDeviceFormat endpointFormat_;
    bool outputActive_ = false;
    double lastBackendStatusTime = -1.0;

    EndpointTaskRun task;
    bool endpointTaskIsApply = false;
    std::string endpointTaskLabel_;
    LoggedStatus applyProgressText_{"SystemEQ apply"};
    LoggedStatus applyStatusText_{"SystemEQ apply"};
    // Set by an attach that found its output gone: the outputs listed instead.
    std::shared_ptr<std::optional<std::vector<AudioEndpointEntry>>> endpointTaskOutputGone;
};

}  // namespace zemb::system_eq
