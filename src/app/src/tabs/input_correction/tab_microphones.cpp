#include <algorithm>

#include "tabs/input_correction/endpoint_tasks.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"

namespace zemb {

namespace {

bool validIndex(int index, std::size_t count) { return index >= 0 && index < static_cast<int>(count); }

}  // namespace

std::string InputCorrectionTab::selectedDeviceId() const {
    if (validIndex(selectedPresetIndex, presets.size())) {
        const InputCorrectionPreset& preset = presets[static_cast<std::size_t>(selectedPresetIndex)];
        if (preset.noDevice) return {};
        if (!preset.deviceId.empty()) return preset.deviceId;
    }
    if (validIndex(selectedDeviceIndex, devices.size())) return devices[static_cast<std::size_t>(selectedDeviceIndex)].id;
    return {};
}

std::string InputCorrectionTab::deviceDisplayName() const {
    const std::string id = selectedDeviceId();
    if (const int listed = findDevice(id); listed >= 0) {
        const AudioEndpointEntry& entry = devices[static_cast<std::size_t>(listed)];
        return entry.isDefault ? entry.name + " [Default]" : entry.name;
    }
    if (validIndex(selectedPresetIndex, presets.size())) {
        const InputCorrectionPreset& preset = presets[static_cast<std::size_t>(selectedPresetIndex)];
        if (preset.noDevice) return "None";
        if (!id.empty()) return (preset.deviceName.empty() ? std::string("Input device") : preset.deviceName) +
                                " (not connected)";
    }
    return "No input endpoint";
}

std::string InputCorrectionTab::selectedDeviceStatusText() const {
    if (!backend) return "No Tallomir backend";
    const std::string id = selectedDeviceId();
    if (id.empty()) return "No input endpoint selected";
    return backend->describeInputStatus(id);
}

int InputCorrectionTab::findDevice(const std::string& id) const {
    if (id.empty()) return -1;
    for (int i = 0; i < static_cast<int>(devices.size()); ++i)
        if (devices[static_cast<std::size_t>(i)].id == id) return i;
    return -1;
}

int InputCorrectionTab::presetUsingDevice(const std::string& id, int excluded) const {
    if (id.empty()) return -1;
    for (int i = 0; i < static_cast<int>(presets.size()); ++i)
        if (i != excluded && presets[static_cast<std::size_t>(i)].deviceId == id) return i;
    return -1;
}

std::string InputCorrectionTab::firstFreeDevice() const {
    for (const AudioEndpointEntry& entry : devices)
        if (presetUsingDevice(entry.id, -1) < 0) return entry.id;
    return {};
}

void InputCorrectionTab::selectDevice(int index) {
    if (!validIndex(index, devices.size())) return;
    const AudioEndpointEntry entry = devices[static_cast<std::size_t>(index)];
    if (!validIndex(selectedPresetIndex, presets.size())) {
        const std::string current = selectedDeviceId();
        if (isInputChainActive(eqEnabled, fxEnabled, humRemoval.enabled) && backend && !current.empty() &&
            current != entry.id)
            publicationQueue->submit(*backend, {current, std::nullopt, false});
        applyDeviceChange([this, index] { selectedDeviceIndex = index; });
    } else {
        InputCorrectionPreset& selected = presets[static_cast<std::size_t>(selectedPresetIndex)];
        if (selected.deviceId == entry.id) return;
        if (const int other = presetUsingDevice(entry.id, selectedPresetIndex); other >= 0)
            releaseDeviceFromPreset(other, entry.name);
        liftLivePreset(selected);
        applyDeviceChange([this, index, entry] {
            InputCorrectionPreset& preset = presets[static_cast<std::size_t>(selectedPresetIndex)];
            preset.deviceId = entry.id;
            preset.deviceName = entry.name;
            preset.noDevice = false;
            selectedDeviceIndex = index;
        });
        markPresetLive(selectedPresetIndex);
        saveLibrary();
    }
    publishRuntime();
}

void InputCorrectionTab::selectNoDevice() {
    if (!validIndex(selectedPresetIndex, presets.size())) return;
    if (presets[static_cast<std::size_t>(selectedPresetIndex)].noDevice) return;
    liftLivePreset(presets[static_cast<std::size_t>(selectedPresetIndex)]);
    applyDeviceChange([this] {
        InputCorrectionPreset& preset = presets[static_cast<std::size_t>(selectedPresetIndex)];
        preset.deviceId.clear();
        preset.deviceName.clear();
        preset.noDevice = true;
    });
    saveLibrary();
}

void InputCorrectionTab::releaseDeviceFromPreset(int index, const std::string& displayName) {
    if (!validIndex(index, presets.size())) return;
    InputCorrectionPreset& preset = presets[static_cast<std::size_t>(index)];
    preset.deviceId.clear();
    preset.deviceName.clear();
    preset.noDevice = true;
    statusLine.set(displayName + " moved here from " + preset.name + ", which is now set to None.");
}

void InputCorrectionTab::applyDeviceChange(const std::function<void()>& change) {
    const std::string before = selectedDeviceId();
    if (auditionBand >= 0) {
        auditionBand = -1;
        publishRuntime();
    }
    const bool loopbackWasRunning = monitoringRole->loopbackRunning();
    const bool probeWasOpen = !loopbackWasRunning && monitoringRole->meterProbeOpen();
    change();
    if (selectedDeviceId() == before) return;
    if (loopbackWasRunning) stopLoopback();
    if (probeWasOpen) stopMeterProbe();
    resetMeterLevels();
    microphoneStatusRole->forgetLastRead();
    if (loopbackWasRunning)
        startLoopback();
    else if (probeWasOpen)
        startMeterProbe();
}

void InputCorrectionTab::refreshInputDevices() {
    if (!backend) backend = makeBackend();
    const std::string previous = selectedDeviceId();
    const std::uint64_t count = deviceWatcher ? deviceWatcher->changeCount() : lastDeviceChangeCount;
    devices = backend ? backend->listInputEndpoints() : std::vector<AudioEndpointEntry>{};
    lastDeviceScanTime = now();
    lastDeviceChangeCount = count;
    selectedDeviceIndex = findDevice(previous);
    const int presetDevice = validIndex(selectedPresetIndex, presets.size())
                                 ? findDevice(presets[static_cast<std::size_t>(selectedPresetIndex)].deviceId)
                                 : -1;
    if (presetDevice >= 0) {
        selectedDeviceIndex = presetDevice;
    } else if (selectedDeviceIndex < 0) {
        const auto isDefault = std::find_if(devices.begin(), devices.end(),
                                            [](const AudioEndpointEntry& e) { return e.isDefault; });
        selectedDeviceIndex = isDefault == devices.end() ? 0 : static_cast<int>(isDefault - devices.begin());
    }
    microphoneStatusRole->forgetLastRead();
    if (devices.empty()) {
        selectedDeviceIndex = 0;
        statusLine.set("No active input devices found.");
    }
}

void InputCorrectionTab::updateDeviceDiscovery(bool enabled) {
    if (!enabled || !backend || !deviceWatcher) return;
    if (deviceWatcher->isListening()) {
        if (deviceWatcher->changeCount() != lastDeviceChangeCount && !endpointTasksRole->running())
            applyDeviceChange([this] { refreshInputDevices(); });
        return;
    }
    const double elapsed = now() - lastDeviceScanTime;
    if (elapsed >= 5.0) {
        if (!endpointTasksRole->running())
            applyDeviceChange([this] { refreshInputDevices(); });
        else
            askFrameAfter(0.5);
    } else {
        askFrameAfter(5.0 - elapsed);
    }
}

void InputCorrectionTab::setActive(bool active, bool visible) {
    if (active && visible) {
        if (!deviceWatcher) {
            std::function<void()> onChange = wake;
            deviceWatcher = makeWatcher(std::move(onChange));
            lastDeviceChangeCount = deviceWatcher ? deviceWatcher->changeCount() : 0;
            applyDeviceChange([this] { refreshInputDevices(); });
        }
    } else {
        deviceWatcher.reset();
        if (!active && auditionBand >= 0) {
            auditionBand = -1;
            publishRuntime();
        }
    }
    const double at = now();
    if (meterLevelsRole->followPage(active && visible && !endpointTasksRole->running(), at)) return;
    stopMeterProbe();
    resetMeterLevels();
    meterLevelsRole->forgetLastRead();
    if (const auto left = meterLevelsRole->delayLeft(at)) askFrameAfter(*left);
}

void InputCorrectionTab::refreshInputStatus(bool force, bool active) {
    if (endpointTasksRole->running()) return;
    if (!force && !(active && meterLevelsRole->delayElapsed())) return;
    const std::string id = selectedDeviceId();
    const double at = now();
    const double interval = statusPollingIsFast(at) ? 0.25 : 1.0;
    if (!force && microphoneStatusRole->fresh(id, at, interval)) return;
    const std::string statusText = selectedDeviceStatusText();
    const bool known = backend && !id.empty();
    input_correction::MicrophoneStatus::Reading reading;
    reading.active = known && backend->isInputActive(id);
    reading.attached = known && backend->isApoAttached(id, EndpointDirection::Capture);
    reading.awaitingAudio = known && !reading.active && backend->isInputAwaitingAudio(id);
    microphoneStatusRole->store(id, statusText, reading, at);
}

bool InputCorrectionTab::statusPollingIsFast(double at) const {
    const input_correction::MicrophoneStatus& status = *microphoneStatusRole;
    return status.statusDeviceId() == selectedDeviceId() && status.awaitingAudio() && status.startedRecently(at);
}

}  // namespace zemb
