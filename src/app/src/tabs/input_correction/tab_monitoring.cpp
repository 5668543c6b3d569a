// The loopback monitor and the level-meter probe on the UI thread's side: start, stop without
// waiting, retire stopped threads and join them once they report done.
#include <exception>
#include <system_error>

#include "tabs/input_correction/input_correction_tab.hpp"

namespace zemb {

void InputCorrectionTab::startLoopback() {
    if (endpointTaskRunning) {
        restartLoopbackAfterTask = true;
        loopbackStatus.set("Loopback is waiting for input configuration.");
        return;
    }
    const std::string id = selectedDeviceId();
    if (id.empty()) {
        loopbackRunning = false;
        loopbackStatus.set("Loopback monitor needs an input endpoint.");
        return;
    }
    stopLoopback();
    auto shared = std::make_shared<LoopbackShared>();
    loopbackShared = shared;
    lastSeenLoopbackSessions = 0;
    loopbackRunning = true;
    loopbackDeviceId = id;
    lastMicrophoneStartTime = now();
    loopbackStatus.set("Starting loopback to the default playback endpoint...");
    try {
        loopbackWorker.flags = shared;
        loopbackWorker.endpointId = id;
        loopbackWorker.thread = std::thread([shared, id, runner = monitors.loopback, wake = wake] {
            try {
                shared->result = runner(id, shared->stop, shared->sessions, wake);
            } catch (const std::exception& error) {
                shared->result = std::string("Loopback failed: ") + error.what();
            } catch (...) {
                shared->result = "Loopback failed unexpectedly.";
            }
            shared->done.store(true);
            wake();
        });
    } catch (const std::system_error& error) {
        loopbackRunning = false;
        loopbackDeviceId.clear();
        loopbackStatus.set(std::string("Loopback failed: ") + error.what());
    }
}

void InputCorrectionTab::stopLoopback() {
    if (loopbackShared) loopbackShared->stop.store(true);
    if (loopbackWorker.thread.joinable()) {
        retiredMonitors.push_back(std::move(loopbackWorker));
        loopbackWorker = MonitorWorker{};
    }
    loopbackRunning = false;
    loopbackDeviceId.clear();
    const std::string& text = loopbackStatus.text();
    if (text.empty() || text.find("active") != std::string::npos || text.find("Starting") != std::string::npos)
        loopbackStatus.set("Loopback monitor is off.");
    joinFinishedMonitors();
}

void InputCorrectionTab::pollLoopback() {
    if (!loopbackRunning || !loopbackShared) return;
    if (!loopbackShared->done.load()) {
        const std::uint32_t sessions = loopbackShared->sessions.load();
        if (sessions == 0) return;
        if (lastSeenLoopbackSessions != 0 && sessions != lastSeenLoopbackSessions) lastMicrophoneStartTime = now();
        lastSeenLoopbackSessions = sessions;
        loopbackStatus.set("Loopback monitor active to the default playback endpoint.");
        return;
    }
    const std::string result = loopbackShared->result;
    stopLoopback();
    loopbackStatus.set(result.empty() ? std::string("Loopback monitor stopped.") : result);
    if (!result.empty()) statusLine.set(result);
}

void InputCorrectionTab::setLoopbackButton(bool on) {
    if (on) {
        stopMeterProbe();
        startLoopback();
    } else {
        restartLoopbackAfterTask = false;
        stopLoopback();
        startMeterProbe();
    }
}

void InputCorrectionTab::startMeterProbe() {
    if (loopbackRunning || !meterDelayDone || endpointTaskRunning) return;
    const std::string id = selectedDeviceId();
    if (id.empty()) return;
    if (meterProbe.thread.joinable() && meterProbe.endpointId == id) return;
    stopMeterProbe();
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
        return;
    }
    meterProbe = std::move(probe);
    lastMicrophoneStartTime = now();
}

void InputCorrectionTab::stopMeterProbe() {
    if (meterProbe.thread.joinable()) {
        meterProbe.flags->stop.store(true);
        retiredMonitors.push_back(std::move(meterProbe));
        meterProbe = MonitorWorker{};
        joinFinishedMonitors();
    } else {
        meterProbe.endpointId.clear();
    }
}

void InputCorrectionTab::ensureMeterProbe() {
    if (loopbackRunning || selectedDeviceId().empty()) {
        stopMeterProbe();
        return;
    }
    if (!meterProbe.thread.joinable() || meterProbe.endpointId != selectedDeviceId()) startMeterProbe();
}

void InputCorrectionTab::stopAllMeterProbes() {
    meterProbe.flags->stop.store(true);
    if (meterProbe.thread.joinable()) meterProbe.thread.join();
    meterProbe = MonitorWorker{};
    for (MonitorWorker& worker : retiredMonitors) worker.flags->stop.store(true);
    for (MonitorWorker& worker : retiredMonitors)
        if (worker.thread.joinable()) worker.thread.join();
    retiredMonitors.clear();
}

void InputCorrectionTab::joinFinishedMonitors() {
    std::erase_if(retiredMonitors, [](MonitorWorker& worker) {
        if (!worker.flags->done.load()) return false;
        if (worker.thread.joinable()) worker.thread.join();
        return true;
    });
}

void InputCorrectionTab::refreshMeterLevels() {
    const std::string id = selectedDeviceId();
    meterReport = backend && !id.empty() ? backend->readRuntimeReport(id) : RuntimeReport{};
}

void InputCorrectionTab::resetMeterLevels() { meterReport = RuntimeReport{}; }

void InputCorrectionTab::pauseMonitoringForEndpointTask() {
    if (loopbackRunning) {
        stopLoopback();
        restartLoopbackAfterTask = true;
    }
    stopMeterProbe();
}

}  // namespace zemb
