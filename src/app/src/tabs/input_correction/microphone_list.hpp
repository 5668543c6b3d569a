#pragma once
// The microphones the audio system lists, which one the page selected, and the watcher that says
// when the list changed (without one that listens, the list is read again every 5 s). UI thread
// only; the watcher's callback may run on any thread and only wakes the frame loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_backend/audio_backend.hpp"
#include "audio_services/device_watcher.hpp"

namespace zemb::input_correction {

class MicrophoneList {
public:
    using WatcherFactory = std::function<std::unique_ptr<audioio::DeviceWatcher>(std::function<void()>)>;
    // An empty factory makes the system's watcher.
    explicit MicrophoneList(WatcherFactory makeWatcher);

    const std::vector<AudioEndpointEntry>& entries() const { return devices; }
    int selectedIndex() const { return selectedDeviceIndex; }
    void select(int index) { selectedDeviceIndex = index; }
    // The position of `id` in the list; -1 when it is not listed (or empty).
    int find(const std::string& id) const;
    // Reads the list again at `at`. The selection stays on `previous` when it is still listed,
    // moves to `presetDeviceId` when that is listed, else to the default microphone (the first
    // when none is the default).
    void rescan(AudioBackend* backend, const std::string& previous, const std::string& presetDeviceId, double at);

    // --- watcher ---
    // Makes the watcher unless there is one; true when it was made now.
    bool startWatching(std::function<void()> onChange);
    void stopWatching() { deviceWatcher.reset(); }
    bool watching() const { return deviceWatcher != nullptr; }
    bool watcherListening() const { return deviceWatcher && deviceWatcher->isListening(); }
    // The watcher counted a change since the last scan.
    bool changedSinceScan() const { return deviceWatcher && deviceWatcher->changeCount() != lastDeviceChangeCount; }
    double lastScanTime() const { return lastDeviceScanTime; }

private:
    WatcherFactory makeWatcher;
    std::vector<AudioEndpointEntry> devices;
    int selectedDeviceIndex = 0;
    std::unique_ptr<audioio::DeviceWatcher> deviceWatcher;
    std::uint64_t lastDeviceChangeCount = 0;
    double lastDeviceScanTime = -1e9;
};

}  // namespace zemb::input_correction
