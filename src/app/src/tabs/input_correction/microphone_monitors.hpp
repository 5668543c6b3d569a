#pragma once
// The threads that hold the selected microphone open for the tab: the loopback monitor and the
// meter probe, with the stopped ones waiting to be joined and the loopback's status text. The tab
// decides when a monitor may run (no endpoint task in flight, the meter delay elapsed); this
// object starts, stops, retires and joins the threads. UI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logging/logged_status.hpp"
#include "tabs/input_correction/monitor_workers.hpp"

namespace zemb::input_correction {

class MicrophoneMonitors {
public:
    MicrophoneMonitors(MonitorRunners runners, std::function<void()> wake);

    // --- loopback monitor ---
    // Starts the loopback on `endpointId` after stopping the one running; false (with the status
    // saying why) when there is no microphone, else true even when the thread could not start.
    bool startLoopback(const std::string& endpointId);
    void stopLoopback();
    struct LoopbackPoll {
        bool sessionRestarted = false;  // the stream started again after a first session
        bool ended = false;             // the thread finished; the monitor is stopped
        std::string result;             // the failure text when it ended, empty when it stopped
    };
    LoopbackPoll pollLoopback();
    bool loopbackRunning() const { return loopbackRunning_; }
    // The loopback monitor paused for an endpoint task starts again after it.
    bool& restartLoopbackAfterTask() { return restartLoopbackAfterTask_; }
    bool restartLoopbackAfterTask() const { return restartLoopbackAfterTask_; }
    // Sessions that started streaming since the loopback started (0 when none runs).
    std::uint32_t loopbackSessions() const;  // read by tests
    LoggedStatus& loopbackStatus() { return loopbackStatus_; }
    const LoggedStatus& loopbackStatus() const { return loopbackStatus_; }

    // --- meter probe ---
    // Opens a probe on `endpointId` unless one already holds it; true when a new probe started.
    bool startMeterProbe(const std::string& endpointId);
    void stopMeterProbe();
    bool meterProbeOpen() const;
    const std::string& meterProbeEndpoint() const { return meterProbe.endpointId; }
    void stopAllMeterProbes();

    // --- stopped threads ---
    void joinFinishedMonitors();
    // Hands over the stopped threads that still hold `endpointId` (an endpoint task joins them
    // before it touches the microphone), and takes them back when the task could not start.
    std::vector<MonitorWorker> takeRetired(const std::string& endpointId);
    void giveBackRetired(std::vector<MonitorWorker>& workers);

private:
    MonitorRunners monitors;
    std::function<void()> wake;
    LoggedStatus loopbackStatus_{"InputCorrection loopback"};
    bool loopbackRunning_ = false;
    bool restartLoopbackAfterTask_ = false;
    std::string loopbackDeviceId;
    std::shared_ptr<LoopbackShared> loopbackShared;
    std::uint32_t lastSeenLoopbackSessions = 0;
    MonitorWorker loopbackWorker;
    MonitorWorker meterProbe;
    std::vector<MonitorWorker> retiredMonitors;
};

}  // namespace zemb::input_correction
