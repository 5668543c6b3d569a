/*
 * Decides which microphone the tab works on and keeps everything tied to that choice in step. The
 * selected preset has the first say and the device list is the fallback, so a change may go
 * through either. Changes of device run through one wrapper that compares the effective microphone
 * before and after, and restarts monitoring only if it really moved. Discovery, page visibility
 * and status reading build on the same selection, and they hold back while an endpoint task is
 * running.
 */
#include <algorithm>

#include "tabs/input_correction/endpoint_tasks.hpp"
#include "graph/microphone_presets.hpp"
#include "tabs/input_correction/input_correction_tab.hpp"
#include "tabs/input_correction/microphone_list.hpp"
#include "tabs/input_correction/microphone_status.hpp"
#include "tabs/input_correction/meter_levels.hpp"
#include "tabs/input_correction/microphone_monitors.hpp"
#include "tabs/input_correction/edited_chain.hpp"
#include "tabs/input_correction/page_interaction.hpp"
#include "tabs/input_correction/preset_library.hpp"

namespace zemb {

namespace {

// Rejects -1, which stands for no selection, and any index when the list is empty. With three
// entries, 0 to 2 pass and 3 does not.
bool validIndex(int index, std::size_t count) { return index >= 0 && index < static_cast<int>(count); }

}  // namespace

// A preset set to None gives an empty id even if a device is selected in the list. A preset that
// names no device but is not set to None falls through to the list selection.
std::string InputCorrectionTab::selectedDeviceId() const {
    if (validIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) {
        const InputCorrectionPreset& preset =
            presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
        if (preset.noDevice) return {};
        if (!preset.deviceId.empty()) return preset.deviceId;
    }
    if (validIndex(microphoneListRole->selectedIndex(), microphoneListRole->entries().size()))
        return microphoneListRole->entries()[static_cast<std::size_t>(microphoneListRole->selectedIndex())].id;
    return {};
}

std::string InputCorrectionTab::deviceDisplayName() const {
    const std::string id = selectedDeviceId();
    if (const int listed = findDevice(id); listed >= 0) {
        const AudioEndpointEntry& entry = microphoneListRole->entries()[static_cast<std::size_t>(listed)];
        return entry.isDefault ? entry.name + " [Default]" : entry.name;
    }
    if (validIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) {
        const InputCorrectionPreset& preset =
            presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
        if (preset.noDevice) return "None";
        // Reached when the preset names a microphone that the current list does not contain, so
        // the name stored in the preset is shown instead.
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

int InputCorrectionTab::findDevice(const std::string& id) const { return microphoneListRole->find(id); }

// Returns the first preset that holds the device, or -1. Pass the preset being changed as excluded
// so it does not count as its own rival, or -1 to look at all of them.
int InputCorrectionTab::presetUsingDevice(const std::string& id, int excluded) const {
    if (id.empty()) return -1;
    for (int i = 0; i < static_cast<int>(presetLibrary().presets().size()); ++i)
        if (i != excluded && presetLibrary().presets()[static_cast<std::size_t>(i)].deviceId == id) return i;
    return -1;
}

std::string InputCorrectionTab::firstFreeDevice() const {
    for (const AudioEndpointEntry& entry : microphoneListRole->entries())
        if (presetUsingDevice(entry.id, -1) < 0) return entry.id;
    return {};
}

// Without a selected preset this only moves the list selection. With one, the device is written
// into the preset and the library is saved. Both ways end by publishing the chain to the new
// microphone.
void InputCorrectionTab::selectDevice(int index) {
    if (!validIndex(index, microphoneListRole->entries().size())) return;
    const AudioEndpointEntry entry = microphoneListRole->entries()[static_cast<std::size_t>(index)];
    if (!validIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) {
        const std::string current = selectedDeviceId();
        // The old microphone may still carry the edited chain, so it is sent a null chain before
        // the selection leaves it.
        if (hasEnabledStage(editedChain().eqEnabled(), editedChain().fxEnabled(), editedChain().humRemoval().enabled) &&
            backend && !current.empty() && current != entry.id)
            publishTo(current, nullptr);
        applyDeviceChange([this, index] { microphoneListRole->select(index); });
    } else {
        InputCorrectionPreset& selected =
            presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
        if (selected.deviceId == entry.id) return;
        // A microphone belongs to one preset at a time. If preset 0 holds it and preset 2 is
        // selected, preset 0 is set to None and preset 2 takes it over.
        if (const int other = presetUsingDevice(entry.id, presetLibrary().selectedPresetIndex()); other >= 0)
            releaseDeviceFromPreset(other, entry.name);
        // Done while the preset still names its old microphone, because the change below
        // overwrites that id.
        liftLivePreset(selected);
        applyDeviceChange([this, index, entry] {
            InputCorrectionPreset& preset =
                presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
            preset.deviceId = entry.id;
            preset.deviceName = entry.name;
            preset.noDevice = false;
            microphoneListRole->select(index);
        });
        markPresetLive(presetLibrary().selectedPresetIndex());
        saveLibrary();
    }
    publishRuntime();
}

void InputCorrectionTab::selectNoDevice() {
    if (!validIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())) return;
    if (presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())].noDevice) return;
    liftLivePreset(presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())]);
    applyDeviceChange([this] {
        InputCorrectionPreset& preset =
            presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())];
        preset.deviceId.clear();
        preset.deviceName.clear();
        preset.noDevice = true;
    });
    saveLibrary();
}

// Changes the preset in memory only; the caller saves the library afterwards.
void InputCorrectionTab::releaseDeviceFromPreset(int index, const std::string& displayName) {
    if (!validIndex(index, presetLibrary().presets().size())) return;
    InputCorrectionPreset& preset = presetLibrary().presets()[static_cast<std::size_t>(index)];
    preset.deviceId.clear();
    preset.deviceName.clear();
    preset.noDevice = true;
    statusLine.set(displayName + " moved here from " + preset.name + ", which is now set to None.");
}

// Wrapper for anything that may alter the effective microphone. The audition is ended before the
// change, so that publish still goes to the old microphone.
void InputCorrectionTab::applyDeviceChange(const std::function<void()>& change) {
    const std::string before = selectedDeviceId();
    if (pageInteraction().auditionBand() >= 0) {
        pageInteraction().auditionBand() = -1;
        publishRuntime();
    }
    const bool loopbackWasRunning = monitoringRole->loopbackRunning();
    // The probe is noted only when loopback is off, so at most one of the two is restarted.
    const bool probeWasOpen = !loopbackWasRunning && monitoringRole->meterProbeOpen();
    change();
    // A rescan that ends on the same microphone stops here and leaves running monitors alone.
    if (selectedDeviceId() == before) return;
    if (loopbackWasRunning) stopLoopback();
    if (probeWasOpen) stopMeterProbe();
    // Levels and the last status reading belong to the previous microphone and must not be shown
    // for the new one.
    resetMeterLevels();
    microphoneStatusRole->forgetLastRead();
    if (loopbackWasRunning)
        startLoopback();
    else if (probeWasOpen)
        startMeterProbe();
}

void InputCorrectionTab::refreshInputDevices() {
    if (!backend) backend = makeBackend();
    // Both ids are taken before the rescan replaces the entries, so the list can be asked to keep
    // the same microphone selected.
    const std::string previous = selectedDeviceId();
    const std::string presetDevice =
        validIndex(presetLibrary().selectedPresetIndex(), presetLibrary().presets().size())
            ? presetLibrary().presets()[static_cast<std::size_t>(presetLibrary().selectedPresetIndex())].deviceId
            : std::string();
    microphoneListRole->rescan(backend.get(), previous, presetDevice, now());
    microphoneStatusRole->forgetLastRead();
    if (microphoneListRole->entries().empty()) statusLine.set("No active input devices found.");
}

// A working watcher triggers a rescan only after a change. Without one the list is rescanned every
// 5 s: at 3.2 s since the last scan, a frame is requested in 1.8 s.
void InputCorrectionTab::updateDeviceDiscovery(bool enabled) {
    if (!enabled || !backend || !microphoneListRole->watching()) return;
    if (microphoneListRole->watcherListening()) {
        if (microphoneListRole->changedSinceScan() && !endpointTasksRole->running())
            applyDeviceChange([this] { refreshInputDevices(); });
        return;
    }
    const double elapsed = now() - microphoneListRole->lastScanTime();
    if (elapsed >= 5.0) {
        // A scan that falls due during a task is put off and tried again half a second later.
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
        if (microphoneListRole->startWatching(frameHooks.waker())) applyDeviceChange([this] { refreshInputDevices(); });
    } else {
        microphoneListRole->stopWatching();
        // Hiding the page while the tab stays active keeps the audition; it ends only when the tab
        // becomes inactive.
        if (!active && pageInteraction().auditionBand() >= 0) {
            pageInteraction().auditionBand() = -1;
            publishRuntime();
        }
    }
    const double at = now();
    // A true result means the meters need no reset. Otherwise they start over, and a frame is
    // requested for the moment the remaining delay runs out, since the state pass opens the probe
    // only after that.
    if (meterLevelsRole->followPage(active && visible && !endpointTasksRole->running(), at)) return;
    stopMeterProbe();
    resetMeterLevels();
    meterLevelsRole->forgetLastRead();
    if (const auto left = meterLevelsRole->delayLeft(at)) askFrameAfter(*left);
}

// Force skips the start delay and the freshness check, but not the wait for a running task.
void InputCorrectionTab::refreshInputStatus(bool force, bool active) {
    if (endpointTasksRole->running()) return;
    if (!force && !(active && meterLevelsRole->delayElapsed())) return;
    const std::string id = selectedDeviceId();
    const double at = now();
    const double interval = statusPollingIsFast(at) ? 0.25 : 1.0;
    if (!force && microphoneStatusRole->fresh(id, at, interval)) return;
    const std::string statusText = selectedDeviceStatusText();
    // Guards the queries below: without a backend or an id they are skipped and all three flags
    // are false. Waiting for audio is asked only if the input is not already active.
    const bool known = backend && !id.empty();
    input_correction::MicrophoneStatus::Reading reading;
    reading.active = known && backend->isInputActive(id);
    reading.attached = known && backend->isApoAttached(id, EndpointDirection::Capture);
    reading.awaitingAudio = known && !reading.active && backend->isInputAwaitingAudio(id);
    microphoneStatusRole->store(id, statusText, reading, at);
}

// Fast polling needs a stored reading for the selected microphone, so after a switch the slower
// interval applies until the new one has been read.
bool InputCorrectionTab::statusPollingIsFast(double at) const {
    const input_correction::MicrophoneStatus& status = *microphoneStatusRole;
    return status.statusDeviceId() == selectedDeviceId() && status.awaitingAudioRecently(at);
}

}  // namespace zemb
