// The loopback monitor and the level-meter probe on the UI thread's side: start, stop without
// waiting, retire stopped threads and join them once they report done.
#include "tabs/input_correction/microphone_monitors.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace zemb::input_correction {

MicrophoneMonitors::MicrophoneMonitors(MonitorRunners runners, std::function<void()> wake)
    : monitors(std::move(runners)), wake(std::move(wake)) {
    // Each empty runner is filled on its own, so a caller can replace one and keep the real other.
    if (!monitors.loopback || !monitors.probe) {
        const MonitorRunners audio = audioMonitorRunners();
        if (!monitors.loopback) monitors.loopback = audio.loopback;
        if (!monitors.probe) monitors.probe = audio.probe;
    }
    if (!this->wake) this->wake = [] {};
    loopbackStatus_.set("Loopback monitor is off.");
}

bool MicrophoneMonitors::startLoopback(const std::string& id) {
    if (id.empty()) {
        loopbackRunning_ = false;
        loopbackStatus_.set("Loopback monitor needs an input endpoint.");
        return false;
    }
    stopLoopback();
    // Each run gets its own block. A retired thread still holds the block it started with, so its
    // late result, session count or done flag cannot be mistaken for the new run's.
    auto shared = std::make_shared<LoopbackShared>();
    loopbackShared = shared;
    lastSeenLoopbackSessions = 0;
    loopbackRunning_ = true;
    loopbackDeviceId = id;
    loopbackStatus_.set("Starting loopback to the default playback endpoint...");
    try {
        loopbackWorker.flags = shared;
        loopbackWorker.endpointId = id;
        // Captures copies and the shared block but not this, so the thread does not depend on
        // which worker slot or list holds it after it is retired.
        loopbackWorker.thread = std::thread([shared, id, runner = monitors.loopback, wake = wake] {
            try {
                shared->result = runner(id, shared->stop, shared->sessions, wake);
            } catch (const std::exception& error) {
                shared->result = std::string("Loopback failed: ") + error.what();
            } catch (...) {
                shared->result = "Loopback failed unexpectedly.";
            }
            // Stored after result is written. pollLoopback reads result only once it has seen
            // done, which is what lets the string be shared without a lock. The wake comes last so
            // that the frame it brings finds the run finished.
            shared->done.store(true);
            wake();
        });
    } catch (const std::system_error& error) {
        // No thread exists here, so done would never be set; clearing the running flag keeps
        // pollLoopback from waiting for it.
        loopbackRunning_ = false;
        loopbackDeviceId.clear();
        loopbackStatus_.set(std::string("Loopback failed: ") + error.what());
    }
    return true;
}

// Signals the thread and moves it to the retired list instead of joining it, so the UI thread does
// not wait for the audio stream to close.
void MicrophoneMonitors::stopLoopback() {
    if (loopbackShared) loopbackShared->stop.store(true);
    if (loopbackWorker.thread.joinable()) {
        retiredMonitors.push_back(std::move(loopbackWorker));
        loopbackWorker = MonitorWorker{};
    }
    loopbackRunning_ = false;
    loopbackDeviceId.clear();
    // A failure text stays visible: the off message replaces only an empty text or one that
    // contains "active" or "Starting".
    const std::string& text = loopbackStatus_.text();
    if (text.empty() || text.find("active") != std::string::npos || text.find("Starting") != std::string::npos)
        loopbackStatus_.set("Loopback monitor is off.");
    joinFinishedMonitors();
}

MicrophoneMonitors::LoopbackPoll MicrophoneMonitors::pollLoopback() {
    LoopbackPoll poll;
    if (!loopbackRunning_ || !loopbackShared) return poll;
    if (!loopbackShared->done.load()) {
        const std::uint32_t sessions = loopbackShared->sessions.load();
        if (sessions == 0) return poll;
        // The first count seen is only a baseline: polls that read 1, 1, 2 report a restart on the
        // third.
        if (lastSeenLoopbackSessions != 0 && sessions != lastSeenLoopbackSessions) poll.sessionRestarted = true;
        lastSeenLoopbackSessions = sessions;
        loopbackStatus_.set("Loopback monitor active to the default playback endpoint.");
        return poll;
    }
    poll.ended = true;
    poll.result = loopbackShared->result;
    stopLoopback();
    // Written after stopLoopback, which may set the off message itself.
    loopbackStatus_.set(poll.result.empty() ? std::string("Loopback monitor stopped.") : poll.result);
    return poll;
}

std::uint32_t MicrophoneMonitors::loopbackSessions() const {
    return loopbackShared ? loopbackShared->sessions.load() : 0;
}

bool MicrophoneMonitors::startMeterProbe(const std::string& id) {
    if (meterProbe.thread.joinable() && meterProbe.endpointId == id) return false;
    stopMeterProbe();
    // Built aside and moved in once the thread runs, so a failed start leaves neither a probe nor
    // its endpoint id behind.
    MonitorWorker probe;
    probe.endpointId = id;
    try {
        probe.thread = std::thread([flags = probe.flags, id, runner = monitors.probe] {
            try {
                runner(id, flags->stop);
            } catch (...) {
                // The probe reports nothing: the meters show whatever the object reports.
            }
            flags->done.store(true);
        });
    } catch (const std::system_error&) {
        return false;
    }
    meterProbe = std::move(probe);
    return true;
}

void MicrophoneMonitors::stopMeterProbe() {
    if (meterProbe.thread.joinable()) {
        meterProbe.flags->stop.store(true);
        retiredMonitors.push_back(std::move(meterProbe));
        // The moved-from worker has lost its flags, and stopAllMeterProbes dereferences them even
        // when no probe is open, so a fresh one takes its place.
        meterProbe = MonitorWorker{};
        joinFinishedMonitors();
    } else {
        meterProbe.endpointId.clear();
    }
}

bool MicrophoneMonitors::meterProbeOpen() const { return meterProbe.thread.joinable(); }

// Blocks until the probe and every retired thread have ended, stopped loopbacks included; a
// loopback still running is left alone.
void MicrophoneMonitors::stopAllMeterProbes() {
    meterProbe.flags->stop.store(true);
    if (meterProbe.thread.joinable()) meterProbe.thread.join();
    meterProbe = MonitorWorker{};
    // All are told to stop before the first join, so they wind down together and the wait is near
    // the slowest one, not the sum.
    for (MonitorWorker& worker : retiredMonitors) worker.flags->stop.store(true);
    for (MonitorWorker& worker : retiredMonitors)
        if (worker.thread.joinable()) worker.thread.join();
    retiredMonitors.clear();
}

void MicrophoneMonitors::joinFinishedMonitors() {
    std::erase_if(retiredMonitors, [](MonitorWorker& worker) {
        // A worker that is not done stays listed for a later call, so the join below only waits
        // out a thread's last steps.
        if (!worker.flags->done.load()) return false;
        if (worker.thread.joinable()) worker.thread.join();
        return true;
    });
}

// The caller must join the returned threads or give them back, because destroying a joinable
// std::thread terminates the process.
std::vector<MonitorWorker> MicrophoneMonitors::takeRetired(const std::string& endpointId) {
    std::vector<MonitorWorker> handOver;
    std::vector<MonitorWorker> kept;
    for (MonitorWorker& worker : retiredMonitors)
        (worker.endpointId == endpointId ? handOver : kept).push_back(std::move(worker));
    retiredMonitors = std::move(kept);
    return handOver;
}

void MicrophoneMonitors::giveBackRetired(std::vector<MonitorWorker>& workers) {
    for (MonitorWorker& worker : workers) retiredMonitors.push_back(std::move(worker));
}

}  // namespace zemb::input_correction
