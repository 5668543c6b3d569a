// When the microphone monitors may run: not while an endpoint task holds the microphone, the
// meter probe only once the meter delay elapsed and no loopback runs.
#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"

namespace zemb {

void InputCorrectionTab::startLoopback() {
    // While an endpoint task runs the loopback is only asked for: the restart flag keeps the wish,
    // the status line tells the user, and no microphone start is noted because none happened.
    if (endpointTasksRole->running()) {
        monitoringRole->restartLoopbackAfterTask() = true;
        monitoringRole->loopbackStatus().set("Loopback is waiting for input configuration.");
        return;
    }
    if (monitoringRole->startLoopback(selectedDeviceId())) microphoneStatusRole->noteMicrophoneStarted(now());
}

void InputCorrectionTab::stopLoopback() { monitoringRole->stopLoopback(); }

void InputCorrectionTab::pollLoopback() {
    const input_correction::MicrophoneMonitors::LoopbackPoll poll = monitoringRole->pollLoopback();
    // A session that restarted by itself opened the microphone anew, so it is noted as a start
    // just like one made by startLoopback.
    if (poll.sessionRestarted) microphoneStatusRole->noteMicrophoneStarted(now());
    if (poll.ended && !poll.result.empty()) statusLine.set(poll.result);
}

void InputCorrectionTab::setLoopbackButton(bool on) {
    if (on) {
        // The probe gives way before the loopback opens. When an endpoint task defers the
        // loopback, neither monitor runs until later.
        stopMeterProbe();
        startLoopback();
    } else {
        // Clearing the flag withdraws a loopback still waiting for a task. The loopback must stop
        // before the probe starts, because startMeterProbe returns at once while a loopback runs.
        monitoringRole->restartLoopbackAfterTask() = false;
        stopLoopback();
        startMeterProbe();
    }
}

void InputCorrectionTab::startMeterProbe() {
    if (monitoringRole->loopbackRunning() || !meterLevelsRole->delayElapsed() || endpointTasksRole->running()) return;
    const std::string id = selectedDeviceId();
    if (id.empty()) return;
    if (monitoringRole->startMeterProbe(id)) microphoneStatusRole->noteMicrophoneStarted(now());
}

void InputCorrectionTab::stopMeterProbe() { monitoringRole->stopMeterProbe(); }

void InputCorrectionTab::ensureMeterProbe() {
    if (monitoringRole->loopbackRunning() || selectedDeviceId().empty()) {
        stopMeterProbe();
        return;
    }
    // A probe open on another endpoint than the selected one goes through startMeterProbe again,
    // with all its conditions; a probe already on the right endpoint is left alone.
    if (!monitoringRole->meterProbeOpen() || monitoringRole->meterProbeEndpoint() != selectedDeviceId())
        startMeterProbe();
}

void InputCorrectionTab::refreshMeterLevels() {
    const std::string id = selectedDeviceId();
    // Without a backend or a selected device an empty report replaces the last one, so levels of
    // an earlier microphone do not linger.
    meterLevelsRole->setReport(backend && !id.empty() ? backend->readRuntimeReport(id) : RuntimeReport{});
}

void InputCorrectionTab::resetMeterLevels() {
    meterLevelsRole->clearReport();
}

void InputCorrectionTab::pauseMonitoringForEndpointTask() {
    // The flag is set only here and never cleared, so a restart already requested by startLoopback
    // during a task survives this call.
    if (monitoringRole->loopbackRunning()) {
        stopLoopback();
        monitoringRole->restartLoopbackAfterTask() = true;
    }
    stopMeterProbe();
}

}  // namespace zemb
