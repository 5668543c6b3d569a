#pragma once
// The threads that hold a microphone open for the tab: the loopback monitor and the meter probe.
// The UI thread shares only atomic flags, a session counter and a result text written once before
// `done`; a stopped worker is retired and joined on a later frame once it reports done.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zemb {

struct MonitorFlags {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

struct LoopbackShared : MonitorFlags {
    std::atomic<std::uint32_t> sessions{0};  // sessions that started streaming
    std::string result;                      // written once before `done`
};

// One monitor thread with its flags and the microphone it holds.
struct MonitorWorker {
    std::shared_ptr<MonitorFlags> flags = std::make_shared<MonitorFlags>();
    std::thread thread;
    std::string endpointId;
};

// The bodies of the monitor threads. `loopback` returns an empty text when told to stop, else the
// failure text; `onSessionStarted` runs on the thread each time a session starts streaming.
struct MonitorRunners {
    std::function<std::string(const std::string& endpointId, const std::atomic<bool>& stop,
                              std::atomic<std::uint32_t>& sessions, const std::function<void()>& onSessionStarted)>
        loopback;
    std::function<void(const std::string& endpointId, const std::atomic<bool>& stop)> probe;
};

// The runners on the system's audio streams.
MonitorRunners audioMonitorRunners();

}  // namespace zemb
